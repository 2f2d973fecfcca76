#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// BMP files with the newer info headers (52, 56, 108 or 124 bytes, as ImageMagick and GIMP write
// them) and RLE-compressed ones, rewritten as the old-style file with the 40-byte header that
// every BMP reader takes: bytes in, bytes out, no file access and no picture library.

// What the header of such a file says, every size checked against the file's length.
struct BmpLayout {
    bool ok = false;
    std::string reason; // why the file cannot be rewritten, when !ok
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool topDown = false;
    unsigned bits = 0;
    std::uint32_t compression = 0;
    std::uint32_t masks[4] = {}; // red, green, blue, alpha; zero when the pixels have no masks
    std::uint32_t paletteOffset = 0;
    std::uint32_t paletteCount = 0;
    std::uint32_t pixelOffset = 0;
    std::uint64_t pixelBytes = 0; // stored (possibly compressed) pixel data
    std::int32_t xPixelsPerMeter = 0, yPixelsPerMeter = 0;
    // Bytes from the start of the file the picture occupies: all the rewrite needs to be given.
    std::uint64_t span = 0;
};

// The longest start of a file bmpReadLayout looks at.
inline constexpr std::size_t kBmpHeaderBytes = 14 + 124;

// True when `head` (the first bytes of a file) starts a BMP that bmpRewrite is meant for: a
// newer info header, or the 40-byte one with RLE pixels.
bool bmpWantsRewrite(const unsigned char* head, std::size_t size);

// Reads and checks the headers at the start of a file `fileSize` bytes long; `head` holds its
// first min(fileSize, kBmpHeaderBytes) bytes.
BmpLayout bmpReadLayout(const unsigned char* head, std::size_t size, std::uint64_t fileSize);

// True when the old-style file keeps the pixel data exactly as stored: palettes without RLE,
// 24 bits, 16-bit 5-5-5 and 5-6-5, 32-bit BGRA with alpha.
bool bmpKeepsPixels(const BmpLayout& layout);

// For such a file, everything of the old-style file before its pixels (headers, masks and the
// layout.paletteCount colours at `palette`); the file's layout.pixelBytes bytes at
// layout.pixelOffset follow unchanged. Empty for any other file.
std::vector<unsigned char> bmpClassicHead(const BmpLayout& layout, const unsigned char* palette);

// The equivalent old-style BMP from the first layout.span bytes of the file. Empty, with
// `reason` set, when the pixels cannot be had.
std::vector<unsigned char> bmpRewrite(const BmpLayout& layout, const unsigned char* file,
                                      std::size_t size, std::string* reason);
