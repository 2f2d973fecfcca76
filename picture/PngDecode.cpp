#include "picture/PngDecode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <libdeflate.h>

namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t get32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
           std::uint32_t(p[3]);
}

bool isType(const unsigned char* type, const char* name) {
    return std::memcmp(type, name, 4) == 0;
}

// Chunks FreeImage keeps as the picture's metadata at most, never applying them to the samples:
// text, time, pixel size, chromaticities, background colour, the sRGB mark, and the gamma of
// sRGB (1/2.2), for which the correction to the 2.2 display gamma FreeImage asks for is none.
bool leavesSamplesAlone(const unsigned char* type, const unsigned char* data, std::uint32_t size) {
    static const char* const kinds[] = {"tEXt", "zTXt", "iTXt", "tIME",
                                        "pHYs", "cHRM", "bKGD", "sRGB"};
    for (const char* kind : kinds) {
        if (isType(type, kind)) {
            return true;
        }
    }
    return isType(type, "gAMA") && size == 4 && get32(data) == 45455;
}

unsigned char paeth(unsigned char a, unsigned char b, unsigned char c) {
    const int pa = std::abs(int(b) - int(c));
    const int pb = std::abs(int(a) - int(c));
    const int pc = std::abs(int(a) + int(b) - 2 * int(c));
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

#ifdef __SSE2__
// Paeth's reconstruction for 3- and 4-byte pixels, one pixel per step in 16-bit lanes: each
// pixel depends on the one to its left, so the pixels cannot go side by side.
template <unsigned kBytes>
void unpaethPixels(const unsigned char* in, const unsigned char* above, unsigned char* out,
                   std::size_t bytes) {
    const __m128i zero = _mm_setzero_si128();
    const auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    const auto load = [&](const unsigned char* p) {
        std::uint32_t v = 0;
        std::memcpy(&v, p, kBytes);
        return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), zero);
    };
    __m128i a = zero, c = zero;
    for (std::size_t i = 0; i + kBytes <= bytes; i += kBytes) {
        const __m128i b = load(above + i);
        const __m128i x = load(in + i);
        const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
        const __m128i pa = abs16(bc), pb = abs16(ac), pc = abs16(_mm_add_epi16(bc, ac));
        const __m128i takeB = _mm_cmplt_epi16(pb, pa);
        const __m128i nearer = _mm_or_si128(_mm_and_si128(takeB, b), _mm_andnot_si128(takeB, a));
        const __m128i takeC = _mm_cmplt_epi16(pc, _mm_min_epi16(pa, pb));
        const __m128i predicted =
            _mm_or_si128(_mm_and_si128(takeC, c), _mm_andnot_si128(takeC, nearer));
        a = _mm_and_si128(_mm_add_epi16(predicted, x), _mm_set1_epi16(0xFF));
        const std::uint32_t v =
            static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(a, a)));
        std::memcpy(out + i, &v, kBytes);
        c = b;
    }
}
#endif

void unpaeth(const unsigned char* in, const unsigned char* above, unsigned char* out,
             std::size_t bytes, unsigned bpp) {
#ifdef __SSE2__
    if (bpp == 3) {
        return unpaethPixels<3>(in, above, out, bytes);
    }
    if (bpp == 4) {
        return unpaethPixels<4>(in, above, out, bytes);
    }
#endif
    for (std::size_t i = 0; i < bpp && i < bytes; ++i) {
        out[i] = static_cast<unsigned char>(in[i] + above[i]);
    }
    for (std::size_t i = bpp; i < bytes; ++i) {
        out[i] = static_cast<unsigned char>(in[i] + paeth(out[i - bpp], above[i], above[i - bpp]));
    }
}

} // namespace

bool pngUnfilterRow(unsigned type, const unsigned char* in, const unsigned char* above,
                    unsigned char* out, std::size_t bytes, unsigned bpp) {
    // The first row's missing row above reads as zeros: Up is None, Average halves the left
    // byte, Paeth always predicts from the left, which is Sub.
    if (!above) {
        type = type == 2 ? 0 : type == 4 ? 1 : type;
    }
    switch (type) {
    case 0:
        std::memmove(out, in, bytes);
        return true;
    case 1:
        std::memmove(out, in, std::min<std::size_t>(bpp, bytes));
        for (std::size_t i = bpp; i < bytes; ++i) {
            out[i] = static_cast<unsigned char>(in[i] + out[i - bpp]);
        }
        return true;
    case 2:
        for (std::size_t i = 0; i < bytes; ++i) {
            out[i] = static_cast<unsigned char>(in[i] + above[i]);
        }
        return true;
    case 3:
        for (std::size_t i = 0; i < bytes; ++i) {
            const unsigned left = i >= bpp ? out[i - bpp] : 0;
            const unsigned up = above ? above[i] : 0;
            out[i] = static_cast<unsigned char>(in[i] + ((left + up) >> 1));
        }
        return true;
    case 4:
        unpaeth(in, above, out, bytes, bpp);
        return true;
    default:
        return false;
    }
}

bool pngPeek(const unsigned char* head, std::size_t size, PngLayout& layout) {
    if (size < 33 || std::memcmp(head, kSignature, 8) != 0 || get32(head + 8) != 13 ||
        !isType(head + 12, "IHDR")) {
        return false;
    }
    const unsigned char* h = head + 16;
    const std::uint32_t width = get32(h), height = get32(h + 4);
    const unsigned depth = h[8], colour = h[9];
    const bool plain = h[10] == 0 && h[11] == 0 && h[12] == 0; // deflate, filters, no interlace
    const unsigned channels = colour == 0 ? 1 : colour == 2 ? 3 : colour == 6 ? 4 : 0;
    if (!plain || channels == 0 || (depth != 8 && depth != 16) || width == 0 || height == 0 ||
        width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) {
        return false;
    }
    layout.width = width;
    layout.height = height;
    layout.channels = channels;
    layout.bitDepth = depth;
    return true;
}

bool pngScan(const unsigned char* file, std::size_t size, PngLayout& layout,
             std::vector<PngSpan>& idat) {
    idat.clear();
    if (!pngPeek(file, size, layout)) {
        return false;
    }
    bool ended = false, inData = false, afterData = false;
    for (std::size_t at = 8; at < size;) {
        if (ended || size - at < 12) {
            return false; // bytes after IEND, or a chunk cut short
        }
        const std::uint32_t length = get32(file + at);
        if (length > 0x7FFFFFFFu || length > size - at - 12) {
            return false;
        }
        const unsigned char* type = file + at + 4;
        if (libdeflate_crc32(0, type, 4 + std::size_t(length)) != get32(file + at + 8 + length)) {
            return false;
        }
        const bool data = isType(type, "IDAT");
        if (data && afterData) {
            return false; // IDAT chunks must follow each other
        }
        afterData = afterData || (inData && !data);
        inData = data;
        if (data) {
            if (length > 0) {
                idat.push_back({at + 8, length});
            }
        } else if (isType(type, "IEND")) {
            ended = true;
        } else if (at != 8 && !leavesSamplesAlone(type, type + 4, length)) {
            return false;
        }
        at += 12 + std::size_t(length);
    }
    return ended && !idat.empty();
}

bool pngInflate(unsigned char* file, const std::vector<PngSpan>& idat, const PngLayout& layout,
                unsigned char* scratch) {
    if (idat.empty()) {
        return false;
    }
    // The payloads, moved together over the chunk boundaries between them.
    std::size_t compressed = 0;
    for (const PngSpan& span : idat) {
        std::memmove(file + idat.front().offset + compressed, file + span.offset, span.size);
        compressed += span.size;
    }
    const std::size_t stride = layout.rowBytes() + 1;
    const std::size_t raw = stride * layout.height;
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    if (!inflater) {
        return false;
    }
    std::size_t produced = 0;
    const libdeflate_result inflated = libdeflate_zlib_decompress(
        inflater, file + idat.front().offset, compressed, scratch, raw, &produced);
    libdeflate_free_decompressor(inflater);
    if (inflated != LIBDEFLATE_SUCCESS || produced != raw) {
        return false;
    }
    for (std::size_t y = 0; y < layout.height; ++y) {
        if (scratch[y * stride] > 4) {
            return false;
        }
    }
    return true;
}

void pngReconstruct(const PngLayout& layout, unsigned char* rows) {
    const std::size_t bytes = layout.rowBytes();
    const std::size_t stride = bytes + 1;
    const unsigned bpp = layout.channels * (layout.bitDepth / 8);
    std::vector<unsigned char> storedAbove(layout.bitDepth == 16 ? bytes : 0);
    for (std::size_t y = 0; y < layout.height; ++y) {
        unsigned char* row = rows + y * stride;
        unsigned char* target = rows + y * bytes;
        if (layout.bitDepth == 8) {
            pngUnfilterRow(row[0], row + 1, y > 0 ? target - bytes : nullptr, target, bytes, bpp);
            continue;
        }
        // 16-bit rows are reconstructed high byte first, as stored and as the next row needs
        // them, then turned into the machine's order.
        pngUnfilterRow(row[0], row + 1, y > 0 ? storedAbove.data() : nullptr, row + 1, bytes, bpp);
        std::memcpy(storedAbove.data(), row + 1, bytes);
        for (std::size_t i = 0; i < bytes; i += 2) {
            const std::uint16_t sample = static_cast<std::uint16_t>(row[1 + i] << 8 | row[2 + i]);
            std::memcpy(target + i, &sample, 2);
        }
    }
}
