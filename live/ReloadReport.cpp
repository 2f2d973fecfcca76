/*
 * Reads shader files with checks that give a one-line reason on failure, and works out how
 * messages fit on screen. Message text goes through screenLines() to become rows, layoutBand()
 * decides how many rows the window has room for and where they sit, and capLines() shortens the
 * list to that number. The functions keep no state between calls.
 */
#include "live/ReloadReport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool readShaderSource(const std::string& path, std::string& text, std::string& problem) {
    text.clear();
    // Non-blocking, so that a FIFO put in the file's place cannot stall the frame loop.
    const int f = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (f < 0) {
        problem = path + ": " + std::strerror(errno);
        return false;
    }
    // The checks use the open descriptor, not the path, so they hold for the very file that is
    // read even if the path is replaced meanwhile. Zeroing st gives the message below a defined
    // mode to test when fstat() fails.
    struct stat st {};
    if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
        problem = path + (S_ISDIR(st.st_mode) ? ": is a folder, not a shader file"
                                              : ": is not a regular file");
        close(f);
        return false;
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(f, buffer, sizeof buffer);
        if (n > 0) {
            // Tested before appending, so text never grows past the limit. A file of exactly
            // kMaxShaderBytes is accepted.
            if (text.size() + static_cast<std::size_t>(n) > kMaxShaderBytes) {
                problem = path + ": larger than " + std::to_string(kMaxShaderBytes) +
                          " bytes, too large for a shader";
                close(f);
                text.clear();
                return false;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            problem = path + ": " + std::strerror(errno);
            close(f);
            text.clear();
            return false;
        }
    }
    close(f);
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        const auto line = 1 + std::count(text.begin(), text.begin() + nul, '\n');
        problem =
            path + ": holds a NUL byte on line " + std::to_string(line) + "; is it a shader file?";
        text.clear();
        return false;
    }
    return true;
}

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
            // A tab gives at least one space, then fills to the next multiple of 4: after "ab" it
            // adds two, after "abcd" four. It stops at the width, so a tab does not spill onto the
            // next row.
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
    // The closing line takes one of the places, so the lines it replaces count too. With 10 lines
    // and room for 4, three stay and the last reads "... and 7 more lines".
    const std::size_t more = lines.size() - (maxLines - 1);
    lines.resize(maxLines - 1);
    lines.push_back("... and " + std::to_string(more) + " more lines");
    return lines;
}

std::size_t bandCapacity(int windowHeight) {
    const int room = windowHeight - kBandMinTop - 2 * kBandPadding;
    // A window 480 high leaves 480 - 44 - 6 = 430 pixels, which is 30 lines. The test also catches
    // a negative room, which would turn into a huge count as a std::size_t.
    return room < kBandLineHeight ? 0 : static_cast<std::size_t>(room / kBandLineHeight);
}

BandLayout layoutBand(int windowHeight, std::size_t lines) {
    BandLayout band;
    const std::size_t shown = std::min(lines, bandCapacity(windowHeight));
    if (shown == 0) {
        return band;
    }
    // Two lines in a window 480 high give a height of 34, a top of 446 and baselines at 460 and
    // 474.
    band.height = static_cast<int>(shown) * kBandLineHeight + 2 * kBandPadding;
    band.top = windowHeight - band.height;
    // A glyph cell reaches 11 rows above its origin and 2 below.
    for (std::size_t i = 0; i < shown; ++i) {
        band.baselines.push_back(band.top + kBandPadding + 11 +
                                 static_cast<int>(i) * kBandLineHeight);
    }
    return band;
}
