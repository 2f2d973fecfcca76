#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// PNG files of every colour type, depth and interlacing decoded with libdeflate to their stored
// samples: rows top first with no gap, 16-bit samples in the machine's byte order. The common
// kinds (8- or 16-bit grey, RGB or RGBA, not interlaced, no transparency) keep their samples as
// stored; the others are widened (PngOutput). A PNG that is not well formed is left to FreeImage,
// whose answer is then the program's. Free of OpenGL and of FreeImage.

struct PngLayout {
    unsigned width = 0;
    unsigned height = 0;
    unsigned channels = 0; // samples a pixel stores: 1 grey or index, 2 grey+alpha, 3 RGB, 4 RGBA
    unsigned bitDepth = 0; // 1, 2, 4, 8 or 16
    unsigned colourType = 0;
    bool interlaced = false;
    // From PLTE and tRNS (pngScan): the palette as RGBA, or the colour that tRNS makes transparent.
    unsigned paletteSize = 0;
    unsigned char palette[256 * 4] = {};
    bool transparent = false;
    std::uint16_t key[3] = {};
    bool transparencyIgnored = false; // a tRNS that does not fit the picture
    std::size_t rowBytes(unsigned w) const {
        return (std::size_t(w) * channels * bitDepth + 7) / 8;
    }
    std::size_t rowBytes() const { return rowBytes(width); }
    // Kept exactly as stored, rows reconstructed in place (pngReconstruct).
    bool plain() const {
        return !interlaced && !transparent && bitDepth >= 8 && colourType != 3 && colourType != 4;
    }
    // The inflated bytes: every row of every pass, each with its filter byte.
    std::size_t inflatedBytes() const;
};

// What a layout that is not plain decodes to: grey, RGB, or RGBA (palette and key transparency
// as alpha; grey and alpha as RGBA with R = G = B), 8-bit samples (1- to 4-bit grey scaled to
// 0-255, 16-bit ones cut to their high byte unless kept wide).
struct PngOutput {
    unsigned channels = 0;
    bool wide = false;
    bool greyWithAlpha = false;
    unsigned bytesPerPixel() const { return channels * (wide ? 2 : 1); }
};
PngOutput pngOutput(const PngLayout& layout, bool keepWide);

// Where the compressed rows are: the payload of each IDAT chunk, in order.
struct PngSpan {
    std::size_t offset = 0;
    std::size_t size = 0;
};

// True when the whole file in `file` is a well-formed PNG: its signature, chunk lengths and
// checksums are right, IHDR comes first and IEND last, IDAT chunks follow each other, a palette
// picture has its PLTE, and no critical chunk is unknown. Ancillary chunks leave the samples
// alone (their colours are the look step's), except tRNS, which fills the layout.
bool pngScan(const unsigned char* file, std::size_t size, PngLayout& layout,
             std::vector<PngSpan>& idat);

// The width, height and kind from the first bytes of a file (at least 33), or false when they
// are not those of a PNG (a colour type and depth the format allows): a caller can refuse or
// size its work before reading the rest.
bool pngPeek(const unsigned char* head, std::size_t size, PngLayout& layout);

// Inflates the IDAT payloads (moved together within `file`, which is changed) into `scratch`,
// layout.inflatedBytes(): false unless they hold exactly the picture's rows, each with a known
// filter type.
bool pngInflate(unsigned char* file, const std::vector<PngSpan>& idat, const PngLayout& layout,
                unsigned char* scratch);

// The inflated rows in `rows` of a plain layout reconstructed in place: the picture's rows, top
// first with no gap, are left at its start (layout.height * layout.rowBytes() bytes).
void pngReconstruct(const PngLayout& layout, unsigned char* rows);

// The inflated rows of any layout (changed: reconstructed in place) written into `pixels` as
// `output` says, each pass's pixels at their places.
void pngExpand(const PngLayout& layout, unsigned char* rows, const PngOutput& output,
               unsigned char* pixels);

// One row's filter undone: `in` holds the filtered bytes (after the filter type), `above` the
// reconstructed row above or null for the first; `out` may be `in` or start before it
// (rows moved together as they are reconstructed). False for an unknown type.
bool pngUnfilterRow(unsigned type, const unsigned char* in, const unsigned char* above,
                    unsigned char* out, std::size_t bytes, unsigned bytesPerPixel);
