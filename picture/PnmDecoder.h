#pragma once
#include <cstddef>
#include <string>

// Netpbm's binary pictures, a decoder family (PictureDecoder.h): PGM (P5), PPM (P6) and PAM (P7:
// grey, grey with alpha, RGB, RGBA, black and white), any maximum value from 1 to 65535. Samples
// are scaled to the full 8- or 16-bit range; grey with alpha becomes RGBA. Free of OpenGL and of
// FreeImage.

struct PnmLayout {
    unsigned width = 0;
    unsigned height = 0;
    unsigned depth = 0; // samples a pixel in the file: 1 to 4
    unsigned maxValue = 0;
    std::size_t headerBytes = 0; // where the samples start
    unsigned sampleBytes() const { return maxValue > 255 ? 2 : 1; }
    unsigned channels() const { return depth == 2 ? 4 : depth; }
};

// The layout from the header at the start of `file`: false with `error` for a file that is not
// one of these or whose header is damaged.
bool pnmParse(const unsigned char* file, std::size_t size, PnmLayout& layout, std::string& error);

// Whether a file starting with these bytes is one this decode takes (P5, P6, P7).
bool pnmSniff(const unsigned char* head, std::size_t size);
