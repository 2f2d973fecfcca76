#pragma once
// Test pictures written at run time with FreeImage, into a private temporary folder.
#include "files.h"

#include <FreeImage.h>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testpics {

struct Rgba {
    int r, g, b, a;
    bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

using TempDir = ::TempDir;

// Colour of pixel (x, y), counted from the top-left corner.
using Pattern = std::function<Rgba(int x, int y)>;

// A colour that differs between neighbouring pixels in x and y for pictures up to 2048 wide.
Rgba coordinatePattern(int x, int y);

// Writes a w x h picture in `format` with the given bits per pixel: 24 or 32 take the pattern's
// colours (and alpha), 8 without a palette takes the pattern's red as grey. Returns false if
// FreeImage could not write it.
bool writeRgb(const std::string& path, FREE_IMAGE_FORMAT format, int w, int h, int bitsPerPixel,
              const Pattern& pattern);

// An 8-bit (or 4-bit, or 1-bit) paletted picture: index(x, y) picks an entry of `palette`.
bool writePaletted(const std::string& path, FREE_IMAGE_FORMAT format, int w, int h,
                   int bitsPerPixel, const std::vector<Rgba>& palette,
                   const std::function<int(int x, int y)>& index);

// A picture with 16 or 32-bit float samples (FIT_UINT16, FIT_RGB16, FIT_RGBA16, FIT_FLOAT,
// FIT_RGBF): `sample(x, y, channel)` gives each sample (0..65535 for integers, any float).
bool writeTyped(const std::string& path, FREE_IMAGE_FORMAT format, FREE_IMAGE_TYPE type, int w,
                int h, const std::function<double(int x, int y, int channel)>& sample);

// A PNG whose header claims w x h but whose data is a few bytes of nothing.
bool writePngHeaderOnly(const std::string& path, std::uint32_t w, std::uint32_t h);

bool writeBytes(const std::string& path, const std::vector<unsigned char>& bytes);
std::vector<unsigned char> readBytes(const std::string& path);

} // namespace testpics
