/*
 * Reads BMP headers, decides whether the stored pixels can be kept, and writes the same picture
 * under a 40-byte info header. bmpReadLayout turns the header into a BmpLayout, and the other
 * functions work from that layout instead of reading the header again. bmpRewrite then takes one
 * of three paths: it copies the pixels behind bmpClassicHead's output, decodes RLE into 8-bit
 * rows, or pulls channels out through their masks into 24 or 32 bits. Failures come back as a
 * layout without ok, or as an empty vector.
 */
#include "picture/BmpHeader.h"

#include <algorithm>
#include <new>

namespace {

constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;
// With both sides held to 2^20, a row of 32-bit pixels is at most 2^22 bytes and the whole picture
// 2^42, so the 64-bit products below cannot overflow, and a height can be negated as a 32-bit
// integer.
constexpr std::uint32_t kMaxSide = 1u << 20;
// RLE pixels may describe a picture far larger than their bytes; this caps what they may claim.
constexpr std::uint64_t kMaxRlePixels = std::uint64_t(1) << 28;
constexpr std::size_t kFileHeader = 14, kInfoHeader = 40;
// What an old-style file's 32-bit size fields can hold, with room for headers and a palette.
constexpr std::uint64_t kMaxPixelBytes = 0xFFFFFFFFu - 2048;

// Put together byte by byte, so the result depends neither on the alignment of p nor on the byte
// order of the machine.
std::uint32_t get16(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}
std::uint32_t get32(const unsigned char* p) {
    return get16(p) | get16(p + 2) << 16;
}
void put16(std::vector<unsigned char>& out, std::uint32_t v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}
void put32(std::vector<unsigned char>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

bool newerInfoHeader(std::uint32_t size) {
    return size == 52 || size == 56 || size == 108 || size == 124;
}

// BMP rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32
// = 4 words, 16 bytes.
std::uint64_t rowBytes(std::uint64_t width, unsigned bits) {
    return (width * bits + 31) / 32 * 4;
}

// True when the set bits form one unbroken run. 0x7C00 shifts down to 0x1F, and 0x1F & 0x20 is 0;
// 0x5 gives 0x5 & 0x6 = 4 and fails. A mask of all 32 bits passes because mask + 1 wraps to 0.
bool contiguous(std::uint32_t mask) {
    // Zero means the channel is absent, which is allowed; it must leave here because the loop
    // below would never meet a set bit.
    if (mask == 0) {
        return true;
    }
    while ((mask & 1) == 0) {
        mask >>= 1;
    }
    return (mask & (mask + 1)) == 0;
}

BmpLayout refuse(const std::string& reason) {
    BmpLayout layout;
    layout.reason = reason;
    return layout;
}

// Checks the bit-field masks of 16- and 32-bit pixels: contiguous, inside the pixel, apart.
std::string maskProblem(const std::uint32_t masks[4], unsigned bits) {
    std::uint32_t seen = 0;
    for (int i = 0; i < 4; ++i) {
        if (!contiguous(masks[i])) {
            return "a bit-field mask is not contiguous";
        }
        if (bits == 16 && masks[i] > 0xFFFF) {
            return "a bit-field mask lies outside the 16-bit pixel";
        }
        // `seen` gathers the bits of the earlier channels, so each mask is compared with all of
        // those before it in one step.
        if (seen & masks[i]) {
            return "bit-field masks overlap";
        }
        seen |= masks[i];
    }
    // Alpha alone is not enough: at least one of red, green and blue must have bits.
    if ((masks[0] | masks[1] | masks[2]) == 0) {
        return "no colour bit-field mask";
    }
    return "";
}

// One channel of a pixel brought to 8 bits.
struct Channel {
    // For the mask 0x07E0 the constructor finds shift 5, max 63 and width 6. An absent channel
    // keeps max at 0, so of() has to return before it divides.
    std::uint32_t mask = 0;
    unsigned shift = 0;
    std::uint32_t max = 0;
    unsigned width = 0;

    explicit Channel(std::uint32_t m) : mask(m) {
        if (m == 0) {
            return;
        }
        while (((m >> shift) & 1) == 0) {
            ++shift;
        }
        max = m >> shift;
        for (std::uint32_t v = max; v; v >>= 1) {
            ++width;
        }
    }
    unsigned char of(std::uint32_t pixel) const {
        if (mask == 0) {
            return 0;
        }
        const std::uint32_t v = (pixel & mask) >> shift;
        // Fields of 8 bits or more keep their top 8 bits: the 10-bit value 1023 becomes 1023 >> 2
        // = 255. Narrower ones are scaled below so that their maximum reaches 255; the 5-bit value
        // 16 gives 16 * 255 / 31 = 131.
        if (width >= 8) {
            return static_cast<unsigned char>(v >> (width - 8));
        }
        // Rounded down, as FreeImage widens the 5-bit fields of the 16-bit files it reads.
        return static_cast<unsigned char>(v * 255 / max);
    }
};

// Appends the 54 bytes of both headers. `extra` and `paletteCount` only enter the pixel offset and
// the file size here; the caller must append exactly that many mask bytes and 4-byte colours next,
// and then the pixels, or the offset points to the wrong place.
void putHeaders(std::vector<unsigned char>& out, const BmpLayout& layout, std::int32_t height,
                unsigned bits, std::uint32_t compression, std::uint32_t extra,
                std::uint32_t paletteCount, std::uint64_t pixelBytes) {
    const std::uint32_t offset =
        static_cast<std::uint32_t>(kFileHeader + kInfoHeader + extra + paletteCount * 4);
    out.push_back('B');
    out.push_back('M');
    put32(out, static_cast<std::uint32_t>(offset + pixelBytes));
    put32(out, 0);
    put32(out, offset);
    put32(out, kInfoHeader);
    put32(out, layout.width);
    put32(out, static_cast<std::uint32_t>(height));
    put16(out, 1);
    put16(out, bits);
    put32(out, compression);
    put32(out, static_cast<std::uint32_t>(pixelBytes));
    put32(out, static_cast<std::uint32_t>(layout.xPixelsPerMeter));
    put32(out, static_cast<std::uint32_t>(layout.yPixelsPerMeter));
    put32(out, paletteCount);
    put32(out, 0);
}

// The sign of the height carries the row order, so rows can be written in the order they were
// stored, without flipping them.
std::int32_t storedHeight(const BmpLayout& layout) {
    return layout.topDown ? -static_cast<std::int32_t>(layout.height)
                          : static_cast<std::int32_t>(layout.height);
}

// RLE8 or RLE4 pixels decoded into bottom-up 8-bit rows; pixels the data skips keep index 0.
bool decodeRle(const BmpLayout& layout, const unsigned char* data, std::size_t size,
               unsigned char* rows, std::size_t stride, std::string* reason) {
    const bool four = layout.compression == kRle4;
    const std::uint64_t w = layout.width, h = layout.height;
    std::uint64_t x = 0, y = 0;
    // Pixels beyond the right edge or the last row are dropped, yet x still advances, so an
    // overlong run does not wrap into the next row.
    auto put = [&](unsigned index) {
        if (x < w && y < h) {
            rows[y * stride + x] = static_cast<unsigned char>(index);
        }
        ++x;
    };
    std::size_t i = 0;
    // Each step takes a pair of bytes. Data that ends without an end marker is accepted: the rows
    // not reached keep the zeros the caller filled in.
    while (i + 1 < size && y < h) {
        const unsigned count = data[i], value = data[i + 1];
        i += 2;
        // A nonzero first byte is a run. In RLE4 the value byte holds two indices used in turn:
        // count 3 with value 0x5A gives 5, 10, 5.
        if (count > 0) {
            for (unsigned k = 0; k < count; ++k) {
                put(four ? (k & 1 ? value & 0xF : value >> 4) : value);
            }
        } else if (value == 0) {
            // End of line: y goes up even when the row was not filled, and the rest of that row
            // stays 0.
            x = 0;
            ++y;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            if (i + 2 > size) {
                *reason = "RLE move runs past the pixel data";
                return false;
            }
            // A move adds to the current position. It may land outside the picture; put() then
            // drops what follows, or the loop ends once y reaches h.
            x += data[i];
            y += data[i + 1];
            i += 2;
        } else {
            // A literal of `value` (3 to 255) separate indices. RLE4 packs two per byte with the
            // high half first, so 5 pixels take 3 bytes.
            const std::size_t bytes = four ? (value + 1) / 2 : value;
            if (i + bytes > size) {
                *reason = "RLE literal runs past the pixel data";
                return false;
            }
            for (unsigned k = 0; k < value; ++k) {
                put(four ? (k & 1 ? data[i + k / 2] & 0xF : data[i + k / 2] >> 4) : data[i + k]);
            }
            // Literals are padded to an even length: 3 bytes advance i by 4. When the padding byte
            // is missing at the very end, i passes size and the loop condition stops there.
            i += bytes + (bytes & 1);
        }
    }
    return true;
}

} // namespace

// A quick test of signature, header size and compression. True does not promise success:
// bmpReadLayout may still refuse the file.
bool bmpWantsRewrite(const unsigned char* head, std::size_t size) {
    if (size < kFileHeader + kInfoHeader || head[0] != 'B' || head[1] != 'M') {
        return false;
    }
    const std::uint32_t info = get32(head + kFileHeader);
    const std::uint32_t compression = get32(head + 30);
    return newerInfoHeader(info) ||
           (info == kInfoHeader && (compression == kRle8 || compression == kRle4));
}

BmpLayout bmpReadLayout(const unsigned char* head, std::size_t size, std::uint64_t fileSize) {
    if (size < kFileHeader + 4 || size > fileSize || head[0] != 'B' || head[1] != 'M') {
        return refuse("not a BMP file");
    }
    const std::uint32_t info = get32(head + kFileHeader);
    if (info != kInfoHeader && !newerInfoHeader(info)) {
        return refuse("info header of " + std::to_string(info) + " bytes");
    }
    BmpLayout layout;
    layout.compression = get32(head + 30);
    const bool fields = layout.compression == kBitFields || layout.compression == kAlphaBitFields;
    // A 40-byte header keeps its masks right after it; the newer ones hold them inside.
    const std::size_t extra =
        info == kInfoHeader && fields ? (layout.compression == kBitFields ? 12 : 16) : 0;
    if (size < kFileHeader + info + extra) {
        return refuse("file shorter than its headers");
    }
    // Both are signed in the file, and a negative height means the rows run top-down. INT32_MIN is
    // refused before the negation, since its positive counterpart does not fit 32 bits.
    const auto width = static_cast<std::int32_t>(get32(head + 18));
    const auto height = static_cast<std::int32_t>(get32(head + 22));
    if (width <= 0 || height == 0 || height == INT32_MIN ||
        static_cast<std::uint32_t>(width) > kMaxSide ||
        static_cast<std::uint32_t>(height < 0 ? -height : height) > kMaxSide) {
        return refuse("size " + std::to_string(width) + "x" + std::to_string(height));
    }
    if (get16(head + 26) != 1) {
        return refuse("planes other than 1");
    }
    layout.width = static_cast<std::uint32_t>(width);
    layout.height = static_cast<std::uint32_t>(height < 0 ? -height : height);
    layout.topDown = height < 0;
    layout.bits = get16(head + 28);
    layout.xPixelsPerMeter = static_cast<std::int32_t>(get32(head + 38));
    layout.yPixelsPerMeter = static_cast<std::int32_t>(get32(head + 42));

    const unsigned bits = layout.bits;
    const std::uint32_t c = layout.compression;
    const bool supported = (c == kRgb && (bits == 1 || bits == 4 || bits == 8 || bits == 16 ||
                                          bits == 24 || bits == 32)) ||
                           (c == kRle8 && bits == 8) || (c == kRle4 && bits == 4) ||
                           (fields && (bits == 16 || bits == 32));
    if (!supported) {
        return refuse("compression " + std::to_string(c) + " with " + std::to_string(bits) +
                      " bits per pixel");
    }
    if ((c == kRle8 || c == kRle4) && layout.topDown) {
        return refuse("top-down RLE");
    }

    // Offset 54 serves both kinds of header: it is the first byte after a 40-byte info header (14
    // + 40) and also where the newer headers hold their masks.
    const unsigned char* maskBytes = head + 54;
    const std::uint32_t alphaMask =
        info >= 56 || extra == 16 ? get32(maskBytes + 12) : 0; // V2 headers have no alpha mask
    if (fields) {
        for (int i = 0; i < 3; ++i) {
            layout.masks[i] = get32(maskBytes + 4 * i);
        }
        layout.masks[3] = alphaMask;
    } else if (bits == 16) {
        // 16-bit pixels without bit fields are 5-5-5 with the top bit unused.
        layout.masks[0] = 0x7C00, layout.masks[1] = 0x03E0, layout.masks[2] = 0x001F;
    } else if (bits == 32) {
        // The fourth byte is alpha only when the header's alpha mask says so.
        layout.masks[0] = 0xFF0000, layout.masks[1] = 0xFF00, layout.masks[2] = 0xFF;
        layout.masks[3] = alphaMask == 0xFF000000 ? alphaMask : 0;
    }
    if (bits == 16 || bits == 32) {
        const std::string problem = maskProblem(layout.masks, bits);
        if (!problem.empty()) {
            return refuse(problem);
        }
    }

    const std::uint32_t offset = get32(head + 10);
    layout.paletteOffset = static_cast<std::uint32_t>(kFileHeader + info + extra);
    // The pixels may not start inside the headers. This also keeps both subtractions that use
    // `offset` below from wrapping around.
    if (offset < layout.paletteOffset || offset > fileSize) {
        return refuse("pixel data offset " + std::to_string(offset) + " outside the file");
    }
    layout.pixelOffset = offset;
    if (bits <= 8) {
        // A count of 0 stands for the full table of 2^bits colours, cut to what fits before the
        // pixels: with 4 bits and room for 10 entries the palette has 10. A count given outright
        // must fit, or the file is refused.
        const std::uint32_t used = get32(head + 46);
        const std::uint32_t room = (offset - layout.paletteOffset) / 4;
        if (used > (1u << bits) || used > room) {
            return refuse("palette of " + std::to_string(used) + " colours");
        }
        layout.paletteCount = used ? used : std::min(1u << bits, room);
        if (layout.paletteCount == 0) {
            return refuse("no palette");
        }
    }

    const std::uint64_t available = fileSize - offset;
    if (c == kRle8 || c == kRle4) {
        if (std::uint64_t(layout.width) * layout.height > kMaxRlePixels) {
            return refuse("RLE picture too large");
        }
        const std::uint32_t stored = get32(head + 34);
        if (stored > available) {
            return refuse("RLE data of " + std::to_string(stored) + " bytes overruns the file");
        }
        // A stored size of 0 means the data runs to the end of the file.
        layout.pixelBytes = stored ? stored : available;
        if (layout.pixelBytes < 2) {
            return refuse("no RLE data");
        }
    } else {
        // For uncompressed pixels the size is worked out from the dimensions, and the size field
        // of the header is not consulted.
        layout.pixelBytes = rowBytes(layout.width, bits) * layout.height;
        if (layout.pixelBytes > available) {
            return refuse("pixel data overruns the file");
        }
    }
    if (layout.pixelBytes > kMaxPixelBytes) {
        return refuse("pixel data too large");
    }
    layout.span = offset + layout.pixelBytes;
    layout.ok = true;
    return layout;
}

// 32-bit pixels without an alpha mask give false, so bmpRewrite turns them into 24-bit ones; so do
// 16-bit pixels with an alpha bit. RLE data must be decoded and is never kept.
bool bmpKeepsPixels(const BmpLayout& layout) {
    const std::uint32_t* m = layout.masks;
    switch (layout.bits) {
    case 1:
    case 4:
    case 8:
        return layout.compression == kRgb;
    case 24:
        return true;
    case 16: // 5-5-5 and 5-6-5
        return m[3] == 0 && m[2] == 0x1F &&
               ((m[0] == 0x7C00 && m[1] == 0x3E0) || (m[0] == 0xF800 && m[1] == 0x7E0));
    case 32: // BGRA
        return m[0] == 0xFF0000 && m[1] == 0xFF00 && m[2] == 0xFF && m[3] == 0xFF000000;
    default:
        return false;
    }
}

std::vector<unsigned char> bmpClassicHead(const BmpLayout& layout, const unsigned char* palette) {
    std::vector<unsigned char> out;
    if (!layout.ok || !bmpKeepsPixels(layout)) {
        return out;
    }
    const std::int32_t height = storedHeight(layout);
    if (layout.bits == 16) {
        // 16-bit files are written with bit fields, 5-5-5 ones too, so the masks are always
        // stated. The 12 announced here are the three masks that follow.
        putHeaders(out, layout, height, 16, kBitFields, 12, 0, layout.pixelBytes);
        for (int i = 0; i < 3; ++i) {
            put32(out, layout.masks[i]);
        }
    } else {
        // Above 8 bits no colours are copied, and `palette` is not read.
        const std::uint32_t colours = layout.bits <= 8 ? layout.paletteCount : 0;
        putHeaders(out, layout, height, layout.bits, kRgb, 0, colours, layout.pixelBytes);
        out.insert(out.end(), palette, palette + colours * 4);
    }
    return out;
}

std::vector<unsigned char> bmpRewrite(const BmpLayout& layout, const unsigned char* file,
                                      std::size_t size, std::string* reason) {
    std::vector<unsigned char> out;
    // The span covers the headers, the palette and the pixel data, so this one comparison bounds
    // the reads from `file` below.
    if (!layout.ok || size < layout.span) {
        *reason = "the file is shorter than its layout";
        return out;
    }
    const unsigned bits = layout.bits;
    const unsigned char* pixels = file + layout.pixelOffset;
    const std::int32_t height = storedHeight(layout);
    const std::uint32_t* m = layout.masks;
    try {
        if (bmpKeepsPixels(layout)) {
            const std::vector<unsigned char> head =
                bmpClassicHead(layout, file + layout.paletteOffset);
            out.reserve(head.size() + layout.pixelBytes);
            out.insert(out.end(), head.begin(), head.end());
            out.insert(out.end(), pixels, pixels + layout.pixelBytes);
            return out;
        }
        if (bits <= 8) {
            const unsigned char* palette = file + layout.paletteOffset;
            const std::uint32_t colours = layout.paletteCount;
            // RLE4 is also written out as 8 bits per pixel; the indices keep their values, so the
            // palette is copied as it is.
            const std::size_t stride = rowBytes(layout.width, 8);
            const std::size_t bytes = stride * layout.height;
            putHeaders(out, layout, height, 8, kRgb, 0, colours, bytes);
            out.insert(out.end(), palette, palette + colours * 4);
            const std::size_t start = out.size();
            // Zero fill gives skipped pixels index 0 and also clears the padding at the end of
            // each row.
            out.resize(start + bytes, 0);
            if (!decodeRle(layout, pixels, layout.pixelBytes, out.data() + start, stride, reason)) {
                return {};
            }
            return out;
        }
        // Any other masks: each channel taken out and widened to 8 bits, as BGR or BGRA.
        const unsigned outBits = m[3] ? 32 : 24;
        const std::size_t inStride = rowBytes(layout.width, bits);
        const std::size_t outStride = rowBytes(layout.width, outBits);
        const std::size_t bytes = outStride * layout.height;
        // Checked again because the output can be larger than the input: 16-bit pixels grow to 24
        // or 32 bits.
        if (bytes > kMaxPixelBytes) {
            *reason = "pixels too large";
            return {};
        }
        putHeaders(out, layout, height, outBits, kRgb, 0, 0, bytes);
        const std::size_t start = out.size();
        out.resize(start + bytes, 0);
        const Channel red(m[0]), green(m[1]), blue(m[2]), alpha(m[3]);
        for (std::size_t y = 0; y < layout.height; ++y) {
            const unsigned char* in = pixels + y * inStride;
            unsigned char* to = out.data() + start + y * outStride;
            for (std::size_t x = 0; x < layout.width; ++x) {
                const std::uint32_t v = bits == 16 ? get16(in + x * 2) : get32(in + x * 4);
                *to++ = blue.of(v);
                *to++ = green.of(v);
                *to++ = red.of(v);
                if (outBits == 32) {
                    *to++ = alpha.of(v);
                }
            }
        }
        return out;
    } catch (const std::bad_alloc&) {
        *reason = "not enough memory";
        // `out` may already hold headers or half the pixels, so a new empty vector is returned
        // instead to signal the failure.
        return {};
    }
}
