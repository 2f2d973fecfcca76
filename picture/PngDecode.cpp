/*
 * Decodes a PNG held in memory in stages that share a PngLayout. pngPeek reads the header, pngScan
 * checks the chunks and lists the IDAT payloads, and pngInflate joins those payloads and inflates
 * them into rows, each led by its filter byte. From there pngReconstruct packs plain 8- or 16-bit
 * rows in place, or pngExpand writes pixels in the form pngOutput chose, which covers palettes,
 * small depths, transparency and interlacing. The last two ignore pngUnfilterRow's result, so they
 * depend on pngInflate having accepted the filter bytes.
 */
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

std::uint32_t get16(const unsigned char* p) {
    return std::uint32_t(p[0]) << 8 | p[1];
}

// Adam7's seven passes: where each starts and how far apart its pixels are; a picture that is
// not interlaced has one pass of every pixel.
struct Pass {
    unsigned x0, y0, dx, dy;
};
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr Pass kWhole = {0, 0, 1, 1};

// Calls `each(pass, w, h)` for every pass with pixels in it.
template <typename Each> void forEachPass(const PngLayout& layout, Each each) {
    const Pass* passes = layout.interlaced ? kAdam7 : &kWhole;
    for (int i = 0; i < (layout.interlaced ? 7 : 1); ++i) {
        const Pass& p = passes[i];
        // Rounded up: at width 5 the second Adam7 pass, starting at column 4, has (5 - 4 + 7) / 8
        // = 1 pixel a row, and at width 4 none. A pass without pixels must be skipped, as the
        // stream holds no rows and no filter bytes for it.
        const unsigned w = layout.width > p.x0 ? (layout.width - p.x0 + p.dx - 1) / p.dx : 0;
        const unsigned h = layout.height > p.y0 ? (layout.height - p.y0 + p.dy - 1) / p.dy : 0;
        if (w > 0 && h > 0) {
            each(p, w, h);
        }
    }
}

bool depthAllowed(unsigned colour, unsigned depth) {
    switch (colour) {
    case 0:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
        return depth == 8 || depth == 16;
    default:
        return false;
    }
}

// tRNS as the PNG format defines it; one that does not fit the colour type or the palette
// is ignored, as libpng does, and said.
void takeTransparency(PngLayout& layout, const unsigned char* data, std::uint32_t size,
                      bool afterPalette) {
    switch (layout.colourType) {
    case 0:
    case 2: {
        // The key takes 16 bits a sample at every depth: one sample for grey, three for RGB.
        const std::uint32_t want = layout.colourType == 0 ? 2 : 6;
        if (size != want) {
            layout.transparencyIgnored = true;
            return;
        }
        for (std::uint32_t i = 0; i < want / 2; ++i) {
            layout.key[i] = static_cast<std::uint16_t>(get16(data + 2 * i));
        }
        layout.transparent = true;
        return;
    }
    case 3:
        // Fewer alphas than colours is allowed: three bytes for ten colours leave entries 3 to 9
        // at the 0xFF pngScan gave them.
        if (!afterPalette || size > layout.paletteSize) {
            layout.transparencyIgnored = true;
            return;
        }
        for (std::uint32_t i = 0; i < size; ++i) {
            layout.palette[4 * i + 3] = data[i];
        }
        layout.transparent = true;
        return;
    default:
        return; // grey+alpha and RGBA carry their own: a tRNS there means nothing
    }
}

// a is left, b above and c above left; the one nearest to a + b - c is the prediction. The order
// of the tests settles ties, a before b before c, and must match the encoder's. For a = 100, b =
// 110, c = 105 the distances are 5, 5 and 0, so c is taken.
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
    // Copies just kBytes, so a 3-byte pixel at the end of a row does not read past it. Widening to
    // 16 bits leaves room for the signed differences.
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
        // Both comparisons are strict, so equal distances keep a over b, and either of them over
        // c, as in paeth.
        const __m128i takeB = _mm_cmplt_epi16(pb, pa);
        const __m128i nearer = _mm_or_si128(_mm_and_si128(takeB, b), _mm_andnot_si128(takeB, a));
        const __m128i takeC = _mm_cmplt_epi16(pc, _mm_min_epi16(pa, pb));
        const __m128i predicted =
            _mm_or_si128(_mm_and_si128(takeC, c), _mm_andnot_si128(takeC, nearer));
        // The mask makes the addition wrap at 256 as the filter needs: 200 + 100 gives 44. Without
        // it the packing below would saturate to 255.
        a = _mm_and_si128(_mm_add_epi16(predicted, x), _mm_set1_epi16(0xFF));
        const std::uint32_t v =
            static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(a, a)));
        // Writing four bytes for a 3-byte pixel would overwrite the next pixel's input when the
        // row is unfiltered in place.
        std::memcpy(out + i, &v, kBytes);
        c = b;
    }
}
#endif

void unpaeth(const unsigned char* in, const unsigned char* above, unsigned char* out,
             std::size_t bytes, unsigned bpp) {
#ifdef __SSE2__
    // Filters work on bytes, whatever the samples are, so a bpp of 4 serves 16-bit grey with alpha
    // as well as 8-bit RGBA.
    if (bpp == 3) {
        return unpaethPixels<3>(in, above, out, bytes);
    }
    if (bpp == 4) {
        return unpaethPixels<4>(in, above, out, bytes);
    }
#endif
    // The first pixel has nothing to its left, and with a and c both 0 Paeth predicts b, so these
    // bytes are plain Up.
    for (std::size_t i = 0; i < bpp && i < bytes; ++i) {
        out[i] = static_cast<unsigned char>(in[i] + above[i]);
    }
    for (std::size_t i = bpp; i < bytes; ++i) {
        out[i] = static_cast<unsigned char>(in[i] + paeth(out[i - bpp], above[i], above[i - bpp]));
    }
}

} // namespace

// `out` may be `in` itself or lie below it, overlapping: the copies use memmove, and the loops run
// forwards and read in[i] before writing out[i]. `above` must hold the finished bytes of the
// previous row, not its filtered ones. A type over 4 returns false and writes nothing.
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
            // The sum is made in unsigned, so it keeps its ninth bit before halving: 255 and 255
            // average to 255, and 101 and 50 to 75.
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

// One filter byte is added per row of each pass, so interlacing changes the total: 5 x 5 pixels of
// 8-bit grey take 30 bytes plain, and 36 in Adam7, whose passes have 11 rows between them.
std::size_t PngLayout::inflatedBytes() const {
    std::size_t bytes = 0;
    forEachPass(*this, [&](const Pass&, unsigned w, unsigned h) {
        bytes += (rowBytes(w) + 1) * std::size_t(h);
    });
    return bytes;
}

bool pngPeek(const unsigned char* head, std::size_t size, PngLayout& layout) {
    // 33 bytes are the signature (8) and a whole IHDR chunk: length 4, type 4, data 13, CRC 4. The
    // CRC is left to pngScan, and `layout` is not touched unless the header is accepted.
    if (size < 33 || std::memcmp(head, kSignature, 8) != 0 || get32(head + 8) != 13 ||
        !isType(head + 12, "IHDR")) {
        return false;
    }
    const unsigned char* h = head + 16;
    const std::uint32_t width = get32(h), height = get32(h + 4);
    const unsigned depth = h[8], colour = h[9];
    const bool known = h[10] == 0 && h[11] == 0 && h[12] <= 1; // deflate, filters, Adam7 or none
    if (!known || !depthAllowed(colour, depth) || width == 0 || height == 0 ||
        width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) {
        return false;
    }
    layout = PngLayout();
    layout.width = width;
    layout.height = height;
    layout.colourType = colour;
    layout.channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
    layout.bitDepth = depth;
    layout.interlaced = h[12] == 1;
    return true;
}

// Strict where the look scan is lenient: a bad CRC, a chunk out of place or bytes after IEND fail
// the whole file. `idat` receives offsets into `file`, so they hold for as long as that buffer is
// unchanged. On failure `layout` and `idat` may be partly filled.
bool pngScan(const unsigned char* file, std::size_t size, PngLayout& layout,
             std::vector<PngSpan>& idat) {
    idat.clear();
    if (!pngPeek(file, size, layout)) {
        return false;
    }
    bool ended = false, inData = false, afterData = false, palette = false;
    for (std::size_t at = 8; at < size;) {
        if (ended || size - at < 12) {
            return false; // bytes after IEND, or a chunk cut short
        }
        const std::uint32_t length = get32(file + at);
        // size - at is at least 12 here, so the subtraction cannot wrap, and a length that passes
        // keeps both the data and the CRC inside the file.
        if (length > 0x7FFFFFFFu || length > size - at - 12) {
            return false;
        }
        const unsigned char* type = file + at + 4;
        const unsigned char* data = type + 4;
        // The CRC covers the type and the data but not the length, and stands right after the
        // data.
        if (libdeflate_crc32(0, type, 4 + std::size_t(length)) != get32(file + at + 8 + length)) {
            return false;
        }
        const bool isData = isType(type, "IDAT");
        if (isData && afterData) {
            return false; // IDAT chunks must follow each other
        }
        afterData = afterData || (inData && !isData);
        inData = isData;
        if (isData) {
            if (!palette && layout.colourType == 3) {
                return false;
            }
            // Empty IDAT chunks are legal but leave no span, so pngInflate sees payloads with
            // bytes in them.
            if (length > 0) {
                idat.push_back({at + 8, length});
            }
        } else if (isType(type, "IEND")) {
            ended = true;
        } else if (isType(type, "PLTE")) {
            const std::uint32_t count = length / 3;
            if (palette || !idat.empty() || length % 3 != 0 || count == 0 || count > 256 ||
                layout.colourType == 0 || layout.colourType == 4 ||
                (layout.colourType == 3 && count > (1u << layout.bitDepth))) {
                return false;
            }
            palette = true;
            // An RGB picture may carry a palette as a hint; it is checked like any other and then
            // not stored.
            if (layout.colourType == 3) {
                layout.paletteSize = count;
                for (std::uint32_t i = 0; i < count; ++i) {
                    std::memcpy(layout.palette + 4 * i, data + 3 * i, 3);
                    layout.palette[4 * i + 3] = 0xFF;
                }
            }
        } else if (isType(type, "tRNS")) {
            if (idat.empty() && !layout.transparent) {
                takeTransparency(layout, data, length, palette);
            }
        } else if (at == 8 ? !isType(type, "IHDR") : !(type[0] & 0x20)) {
            // The 0x20 bit of the first letter, its lower case, marks a chunk that may be skipped:
            // gAMA has it, IHDR does not. The IHDR at offset 8 is let through by the other half of
            // the test.
            return false; // a second IHDR, or a critical chunk this decode does not know
        }
        at += 12 + std::size_t(length);
    }
    return ended && !idat.empty();
}

// Overwrites part of `file`, so the spans and chunks in it are no longer valid afterwards.
// `scratch` must hold layout.inflatedBytes().
bool pngInflate(unsigned char* file, const std::vector<PngSpan>& idat, const PngLayout& layout,
                unsigned char* scratch) {
    if (idat.empty()) {
        return false;
    }
    // The payloads, moved together over the chunk boundaries between them.
    std::size_t compressed = 0;
    // Spans come in file order and move towards the front, so no payload is overwritten before it
    // has been moved. With 100 bytes at 41 and 50 bytes at 153, the second goes to 141.
    for (const PngSpan& span : idat) {
        std::memmove(file + idat.front().offset + compressed, file + span.offset, span.size);
        compressed += span.size;
    }
    const std::size_t raw = layout.inflatedBytes();
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    if (!inflater) {
        return false;
    }
    std::size_t produced = 0;
    const libdeflate_result inflated = libdeflate_zlib_decompress(
        inflater, file + idat.front().offset, compressed, scratch, raw, &produced);
    libdeflate_free_decompressor(inflater);
    // Too much data fails for lack of space, but too little is still a success to libdeflate, so
    // the produced size is compared as well; otherwise the last rows would be read uninitialised.
    if (inflated != LIBDEFLATE_SUCCESS || produced != raw) {
        return false;
    }
    // Every row's filter byte is checked here, before pixels are made, so that later steps can
    // unfilter without a failure path. The walk must use the same passes and strides as
    // inflatedBytes, or `at` would land on pixel data.
    bool known = true;
    std::size_t at = 0;
    forEachPass(layout, [&](const Pass&, unsigned w, unsigned h) {
        const std::size_t stride = layout.rowBytes(w) + 1;
        for (unsigned y = 0; y < h; ++y, at += stride) {
            known = known && scratch[at] <= 4;
        }
    });
    return known;
}

// For pictures of one pass with 8 or 16 bits a sample; a smaller depth would make bpp 0. Finished
// rows close the gaps left by the filter bytes: with 6 bytes a row, row 2 is read from 15 and
// written at 12. The target stays behind the source, so the rows still to come are intact, and the
// pixels end up at the start of `rows`.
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
        // The finished row cannot serve as the one above, as its samples may have been swapped by
        // then; the copy keeps the stored byte order the filters work in.
        std::memcpy(storedAbove.data(), row + 1, bytes);
        for (std::size_t i = 0; i < bytes; i += 2) {
            const std::uint16_t sample = static_cast<std::uint16_t>(row[1 + i] << 8 | row[2 + i]);
            std::memcpy(target + i, &sample, 2);
        }
    }
}

// Grey with transparency becomes four channels, so the result has 1, 3 or 4 and not 2. Sixteen
// bits survive if the caller asks for them; otherwise pngExpand keeps the high byte of each
// sample.
PngOutput pngOutput(const PngLayout& layout, bool keepWide) {
    PngOutput out;
    out.wide = keepWide && layout.bitDepth == 16;
    const bool alpha = layout.transparent || layout.colourType == 4 || layout.colourType == 6;
    const bool grey = layout.colourType == 0 || layout.colourType == 4;
    out.channels = alpha ? 4 : grey ? 1 : 3;
    out.greyWithAlpha = grey && alpha;
    return out;
}

// Unfilters each row in place inside `rows`, which is used up by this, and spreads its samples
// over `pixels`. That buffer needs outRow bytes for every row of the full picture, as each pass
// writes to its final positions.
void pngExpand(const PngLayout& layout, unsigned char* rows, const PngOutput& output,
               unsigned char* pixels) {
    const unsigned depth = layout.bitDepth;
    // Below 8 bits several pixels share a byte and the filters look one whole byte back: 4-bit
    // grey gives 4 / 8 = 0, raised to 1.
    const unsigned bpp = std::max(1u, layout.channels * depth / 8);
    const unsigned top = (1u << depth) - 1;
    // Grey of 1, 2 or 4 bits is scaled to 0-255 (bit replication: 0xA -> 0xAA); palette
    // indices are not.
    const unsigned scale = depth < 8 && layout.colourType == 0 ? 255 / top : 1;
    const unsigned opaque = output.wide ? 0xFFFF : 0xFF;
    const std::size_t outPixel = output.bytesPerPixel();
    const std::size_t outRow = outPixel * layout.width;
    const auto put = [&](unsigned char* to, unsigned v) {
        if (output.wide) {
            const std::uint16_t s = static_cast<std::uint16_t>(v);
            std::memcpy(to, &s, 2);
        } else {
            *to = static_cast<unsigned char>(v);
        }
    };
    // A stored sample as the output holds it.
    const auto level = [&](unsigned v) { return depth == 16 && !output.wide ? v >> 8 : v * scale; };
    const unsigned char* above = nullptr;
    forEachPass(layout, [&](const Pass& pass, unsigned w, unsigned h) {
        const std::size_t bytes = layout.rowBytes(w);
        // Each pass is filtered as a picture of its own, so its first row has none above it.
        above = nullptr;
        for (unsigned y = 0; y < h; ++y) {
            unsigned char* row = rows + 1;
            pngUnfilterRow(rows[0], row, above, row, bytes, bpp);
            above = row;
            rows += bytes + 1;
            // Row y of a pass lands on its picture row: in the sixth pass, y = 1 goes to row 0 + 1
            // * 2 = 2, starting at column 1 and filling every second pixel.
            unsigned char* out =
                pixels + (pass.y0 + std::size_t(y) * pass.dy) * outRow + pass.x0 * outPixel;
            const std::size_t step = pass.dx * outPixel;
            for (unsigned x = 0; x < w; ++x, out += step) {
                unsigned s[4] = {};
                for (unsigned c = 0; c < layout.channels; ++c) {
                    const std::size_t i = std::size_t(x) * layout.channels + c;
                    if (depth == 16) {
                        s[c] = get16(row + 2 * i);
                    } else if (depth == 8) {
                        s[c] = row[i];
                    } else {
                        // Small samples are packed from the high bits down. At depth 2, sample 5
                        // starts at bit 10: byte 1, shifted right by 8 - 2 - 2 = 4.
                        const std::size_t bit = i * depth;
                        s[c] = (row[bit / 8] >> (8 - depth - bit % 8)) & top;
                    }
                }
                const std::size_t one = output.wide ? 2 : 1;
                switch (layout.colourType) {
                case 3: {
                    // An index past the end of the palette gives opaque black instead of reading
                    // entries that were not set. Palette pictures have at most 8 bits, so the
                    // output here is bytes and the entry can be copied as it is.
                    static const unsigned char kMissing[4] = {0, 0, 0, 0xFF};
                    const unsigned char* entry =
                        s[0] < layout.paletteSize ? layout.palette + 4 * s[0] : kMissing;
                    std::memcpy(out, entry, output.channels);
                    break;
                }
                case 0:
                case 4: {
                    const unsigned grey = level(s[0]);
                    put(out, grey);
                    if (output.channels == 4) {
                        put(out + one, grey);
                        put(out + 2 * one, grey);
                        // The key is compared with the sample as stored, before scaling or
                        // narrowing. In 1-bit grey a key of 1 matches the stored 1, not the 255
                        // written out.
                        const unsigned alpha = layout.colourType == 4  ? level(s[1])
                                               : s[0] == layout.key[0] ? 0
                                                                       : opaque;
                        put(out + 3 * one, alpha);
                    }
                    break;
                }
                default: { // RGB, RGBA
                    for (unsigned c = 0; c < 3; ++c) {
                        put(out + c * one, level(s[c]));
                    }
                    if (output.channels == 4) {
                        // All 16 bits count even when the output has 8, so two colours that look
                        // alike once narrowed can differ in alpha.
                        const bool keyed = layout.colourType == 2 && s[0] == layout.key[0] &&
                                           s[1] == layout.key[1] && s[2] == layout.key[2];
                        put(out + 3 * one, layout.colourType == 6 ? level(s[3])
                                           : keyed                ? 0
                                                                  : opaque);
                    }
                    break;
                }
                }
            }
        }
    });
}
