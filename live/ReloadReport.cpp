/*
 * Turns message text into lines that fit a band along the bottom of the window, using only strings
 * and pixel arithmetic. Wrapping and shortening work on the text alone, while the layout needs
 * just a line count and the window height. Nothing is drawn here; the caller gets positions.
 */
#include "live/ReloadReport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
            // At least one space, then on to the next multiple of 4, so a tab at column 5 ends at
            // 8; reaching the width ends it early.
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
    // The notice takes the last slot, so the line it displaces counts as hidden too: 10 lines with
    // a limit of 4 keep 3 and report 7.
    const std::size_t more = lines.size() - (maxLines - 1);
    lines.resize(maxLines - 1);
    lines.push_back("... and " + std::to_string(more) + " more lines");
    return lines;
}

std::size_t bandCapacity(int windowHeight) {
    // A height of 100 leaves 50 pixels, room for 3 lines; layoutBand then gives height 48, top 52
    // and baselines 66, 80 and 94.
    const int room = windowHeight - kBandMinTop - 2 * kBandPadding;
    return room < kBandLineHeight ? 0 : static_cast<std::size_t>(room / kBandLineHeight);
}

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
