#pragma once
// BMP files written byte by byte with the newer info headers, each with the picture it shows.
#include "picture_files.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testbmp {

struct Picture {
    int width = 0, height = 0;
    bool alpha = false;
    std::vector<testpics::Rgba> pixels; // top row first
    const testpics::Rgba& at(int x, int y) const { return pixels[y * width + x]; }
};

struct Case {
    std::string name;
    Picture picture;
    std::vector<unsigned char> bytes;
};

// How a file is laid out: the info header's size, the pixel format and the row order.
struct Layout {
    std::uint32_t infoSize = 124;
    int bits = 24;
    std::uint32_t compression = 0;
    bool topDown = false;
    std::uint32_t masks[4] = {};
    std::vector<testpics::Rgba> palette;
};

// Header, palette and `pixels` (stored rows) as one file; `imageSize` goes into biSizeImage.
std::vector<unsigned char> assemble(const Layout& layout, int width, int height,
                                    const std::vector<unsigned char>& pixels,
                                    std::uint32_t imageSize);

// The table: 24-bit bottom-up and top-down, 32-bit with alpha, 16-bit 5-6-5, 8-bit palette,
// RLE8 and a few more mask and header kinds.
std::vector<Case> modernCases();

// The picture as a PNG, RGBA when it has alpha.
bool writePng(const std::string& path, const Picture& picture);

} // namespace testbmp
