#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// The PNG files most pictures are (8- or 16-bit grey, RGB or RGBA, not interlaced, with no chunk
// that changes how their samples read) decoded with libdeflate, to exactly the samples FreeImage
// gives for them, in a fraction of its time: rows top first with no gap, 16-bit samples in the
// machine's byte order. Any other PNG, or one that is not well formed, is left to FreeImage,
// whose answer is then the program's. Free of OpenGL and of FreeImage.

struct PngLayout {
    unsigned width = 0;
    unsigned height = 0;
    unsigned channels = 0; // 1 grey, 3 RGB, 4 RGBA
    unsigned bitDepth = 0; // 8 or 16
    std::size_t rowBytes() const { return std::size_t(width) * channels * (bitDepth / 8); }
};

// Where the compressed rows are: the payload of each IDAT chunk, in order.
struct PngSpan {
    std::size_t offset = 0;
    std::size_t size = 0;
};

// True when the whole file in `file` is a PNG of the kinds above: its signature, chunk lengths
// and checksums are right, IHDR comes first and IEND last, and every other chunk is IDAT or one
// FreeImage does not apply to the samples (text, time, pixel size, chromaticities, background,
// the sRGB mark and its gamma).
bool pngScan(const unsigned char* file, std::size_t size, PngLayout& layout,
             std::vector<PngSpan>& idat);

// The width, height and kind from the first bytes of a file (at least 33), or false when they
// are not those of a PNG this decode takes: a caller can refuse or size its work before reading
// the rest.
bool pngPeek(const unsigned char* head, std::size_t size, PngLayout& layout);

// Inflates the IDAT payloads (moved together within `file`, which is changed) into `scratch`,
// layout.height * (layout.rowBytes() + 1) bytes: false unless they hold exactly the picture's
// rows, each with a known filter type.
bool pngInflate(unsigned char* file, const std::vector<PngSpan>& idat, const PngLayout& layout,
                unsigned char* scratch);

// The inflated rows in `rows` reconstructed in place: the picture's rows, top first with no gap,
// are left at its start (layout.height * layout.rowBytes() bytes).
void pngReconstruct(const PngLayout& layout, unsigned char* rows);

// One row's filter undone: `in` holds the filtered bytes (after the filter type), `above` the
// reconstructed row above or null for the first; `out` may be `in` or start before it
// (rows moved together as they are reconstructed). False for an unknown type.
bool pngUnfilterRow(unsigned type, const unsigned char* in, const unsigned char* above,
                    unsigned char* out, std::size_t bytes, unsigned bytesPerPixel);
