/*
 * Turns messages into rows of printable characters and draws them on a band at the window's
 * bottom. bandLines wraps the text, layoutBand decides how many rows fit and where, and capLines
 * cuts the list to that number. drawMessageBand joins the last two and returns where the band
 * starts, so a caller knows what height is left above it.
 */
#include "graphics/MessageBand.h"

#include "graphics/ofGraphics.h"
#include "util/ofGL.h"

#include <algorithm>

std::vector<std::string> screenLines(const std::string& text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    auto flush = [&] {
        lines.push_back(line);
        line.clear();
    };
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\n') {
            flush();
            continue;
        }
        if (c == '\r') {
            continue;
        }
        if (c == '\t') {
            // A tab gives at least one space and runs to the next multiple of 4 columns, or to the
            // line's end: after "ab" it adds two.
            do {
                line += ' ';
            } while (line.size() % 4 != 0 && line.size() < width);
        } else {
            line += c >= 32 && c < 127 ? ch : '?';
        }
        if (line.size() >= width) {
            line.resize(width);
            flush();
        }
    }
    if (!line.empty()) {
        flush();
    }
    // Lines holding only spaces count as empty here; blank lines between others stay.
    while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos) {
        lines.pop_back();
    }
    return lines;
}

std::vector<std::string> capLines(std::vector<std::string> lines, std::size_t maxLines) {
    if (lines.size() <= maxLines) {
        return lines;
    }
    if (maxLines == 0) {
        return {};
    }
    // The notice takes one of the rows: 10 lines capped to 4 leave 3 and "... and 7 more lines".
    const std::size_t more = lines.size() - (maxLines - 1);
    lines.resize(maxLines - 1);
    lines.push_back("... and " + std::to_string(more) + " more lines");
    return lines;
}

std::size_t bandCapacity(int windowHeight) {
    const int room = windowHeight - kBandMinTop - 2 * kBandPadding;
    // A window 768 high has 718 pixels of room, so 51 lines. Room below one line, negative
    // included, must give 0 before the cast to an unsigned type.
    return room < kBandLineHeight ? 0 : static_cast<std::size_t>(room / kBandLineHeight);
}

// Two lines in a window 768 high give height 34, top 734 and baselines 748 and 762. When nothing
// fits, the baselines stay empty, which drawMessageBand takes as nothing to draw.
BandLayout layoutBand(int windowHeight, std::size_t lines) {
    BandLayout band;
    const std::size_t shown = std::min(lines, bandCapacity(windowHeight));
    if (shown == 0) {
        return band;
    }
    band.height = static_cast<int>(shown) * kBandLineHeight + 2 * kBandPadding;
    band.top = windowHeight - band.height;
    // A glyph cell reaches 11 rows above its origin and 2 below.
    for (std::size_t i = 0; i < shown; ++i) {
        band.baselines.push_back(band.top + kBandPadding + 11 +
                                 static_cast<int>(i) * kBandLineHeight);
    }
    return band;
}

std::vector<std::string> bandLines(const std::vector<std::string>& messages) {
    std::vector<std::string> lines;
    for (const std::string& message : messages) {
        for (std::string& line : screenLines(message, kBandLineWidth)) {
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

int drawMessageBand(const std::vector<std::string>& lines, int windowWidth, int windowHeight) {
    const BandLayout band = layoutBand(windowHeight, lines.size());
    if (band.baselines.empty()) {
        return windowHeight;
    }
    // Capped to the number of baselines, so one index serves both lists.
    const std::vector<std::string> shown = capLines(lines, band.baselines.size());

    glPushAttrib(GL_CURRENT_BIT | GL_ENABLE_BIT);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_TEXTURE_RECTANGLE_ARB);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glColor3ub(kBandRed, kBandGreen, kBandBlue);
    glRecti(0, band.top, windowWidth, band.top + band.height);
    glPopAttrib();

    // glColor3ub above bypassed ofSetColor, so this is still the caller's colour. The attribute
    // stack does not cover that record, hence the restoring by hand below.
    const ofColorRecord previous = ofGetCurrentColor();
    ofSetColor(255, 255, 255);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        ofDrawBitmapString(shown[i], 10, static_cast<float>(band.baselines[i]));
    }
    ofSetColor(static_cast<int>(previous.r), static_cast<int>(previous.g),
               static_cast<int>(previous.b), static_cast<int>(previous.a));
    return band.top;
}
