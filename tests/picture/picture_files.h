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
// FIT_RGBF, FIT_RGBAF): `sample(x, y, channel)` gives each sample (0..65535 for integers, any
// float). EXR files keep full float samples.
bool writeTyped(const std::string& path, FREE_IMAGE_FORMAT format, FREE_IMAGE_TYPE type, int w,
                int h, const std::function<double(int x, int y, int channel)>& sample);

// A PNG whose header claims w x h but whose data is a few bytes of nothing.
bool writePngHeaderOnly(const std::string& path, std::uint32_t w, std::uint32_t h);

bool writeBytes(const std::string& path, const std::vector<unsigned char>& bytes);

// A file read back with FreeImage, whatever its samples: their depth (8, 16 or 32 for float),
// their channels (1 grey, 3 RGB, 4 RGBA; a palette of greys counts as grey) and each sample as a
// number, 0..1 for integers, as stored for floats. Empty (width 0) when FreeImage cannot read it.
struct Samples {
    int width = 0, height = 0, bits = 0, channels = 0;
    std::vector<double> values; // rows top first, channels in R G B A order
    double at(int x, int y, int channel) const {
        return values[(static_cast<std::size_t>(y) * width + x) * channels + channel];
    }
};
// AVIF, HEIC, JPEG XL and WebP files are read through Debian's decoders (avifdec, heif-convert,
// djxl, dwebp) instead.
Samples readSamples(const std::string& path);
Samples readFreeImageSamples(const std::string& path);
std::vector<unsigned char> readBytes(const std::string& path);

} // namespace testpics
