/*
 * Builds BMP files byte by byte next to the pictures they should decode to, and can write those
 * same pictures as PNG. A layout and a generated picture go through a direct-colour or a palette
 * path, which produces stored rows or RLE data, and the assembler then puts the headers and
 * palette in front. The same masks and palette encode the pixels and fill the headers, so the two
 * agree. Header values are written as given, without checks.
 */
#include "bmp_files.h"

#include <functional>

namespace testbmp {

using testpics::Rgba;

namespace {

// At 24 bits a row of 111 bytes gets 1 byte of padding, at 16 bits 74 gets 2, and at 8 bits 37
// gets 3; 32-bit rows need none.
constexpr int kWidth = 37, kHeight = 23; // an odd width, so rows need padding

// Appends the low byte first and drops anything above 16 bits, so a negative number cast to
// unsigned keeps its two's complement form.
void put16(std::vector<unsigned char>& out, std::uint32_t v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}
void put32(std::vector<unsigned char>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Stored rows: bottom row first unless top-down, each padded to 4 bytes.
std::vector<unsigned char>
rows(int w, int h, bool topDown,
     const std::function<void(std::vector<unsigned char>&, int, int)>& put) {
    std::vector<unsigned char> out;
    for (int s = 0; s < h; ++s) {
        // Maps the stored row to the picture row, which counts from the top. With 23 rows stored
        // bottom-up, the first one stored is picture row 22.
        const int y = topDown ? s : h - 1 - s;
        const std::size_t start = out.size();
        for (int x = 0; x < w; ++x) {
            put(out, x, y);
        }
        while ((out.size() - start) % 4) {
            out.push_back(0);
        }
    }
    return out;
}

// An 8-bit channel value scaled into a mask.
std::uint32_t pack(int value, std::uint32_t mask) {
    // A channel without a mask adds no bits. This must come before the search below, which needs a
    // set bit to stop.
    if (mask == 0) {
        return 0;
    }
    unsigned shift = 0;
    while (((mask >> shift) & 1) == 0) {
        ++shift;
    }
    const std::uint32_t max = mask >> shift;
    // Adding 127 rounds to the nearest level. For 200 in mask 0x07E0 the maximum is 63, (12600 +
    // 127) / 255 gives 49, and shifting by 5 gives 0x0620. An 8-bit mask keeps the value
    // unchanged.
    return ((static_cast<std::uint32_t>(value) * max + 127) / 255) << shift;
}

std::uint32_t packPixel(const Rgba& c, const std::uint32_t masks[4]) {
    return pack(c.r, masks[0]) | pack(c.g, masks[1]) | pack(c.b, masks[2]) | pack(c.a, masks[3]);
}

// Calls the colour function row by row from the top, the order in which the tests expect decoded
// pixels.
Picture makePicture(bool alpha, const std::function<Rgba(int, int)>& colour) {
    Picture p;
    p.width = kWidth;
    p.height = kHeight;
    p.alpha = alpha;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            p.pixels.push_back(colour(x, y));
        }
    }
    return p;
}

// Uses the full 8-bit range, so it suits only the formats that keep 8 bits per channel; narrower
// fields would round it and the exact comparison would fail.
Rgba colourful(int x, int y) {
    return {(x * 7 + y * 3) & 255, ((x * 13) ^ (y * 11)) & 255, (200 - x * 5 + y * 9) & 255,
            (x * 29 + y * 7) & 255};
}

// Channels at 0 or 255 only, which every way of widening 4-, 5- or 6-bit fields agrees on.
Rgba extremes(int x, int y) {
    // The channels change at different rates, so swapped masks still show although only two levels
    // occur.
    return {(x + y) % 2 * 255, (x / 2 + y) % 2 * 255, (x / 3 + y / 2) % 2 * 255,
            (x + 2 * y) % 3 ? 255 : 0};
}

std::vector<Rgba> makePalette(int count) {
    std::vector<Rgba> palette;
    for (int i = 0; i < count; ++i) {
        // The factor 37 is odd, so with up to 256 entries no two share a red value and a wrong
        // index shows as a wrong colour.
        palette.push_back({(i * 37 + 11) & 255, (i * 91) & 255, 255 - i * 255 / count, 255});
    }
    return palette;
}

// Runs of four equal indices after a stretch of distinct ones, so both RLE forms appear.
int paletteIndex(int x, int y, int count) {
    // In a row of 37, x from 12 to 35 gives six runs of four and x = 36 stands alone. The modulus
    // keeps indices inside small palettes.
    return (x < 12 ? x * 3 + y : x / 4 + y * 5) % count;
}

// RLE8 or RLE4 data for the index rows, bottom row first: runs, literals, row and file ends.
std::vector<unsigned char> encodeRle(int w, int h, int bits,
                                     const std::function<int(int, int)>& index) {
    std::vector<unsigned char> out;
    for (int s = 0; s < h; ++s) {
        const int y = h - 1 - s;
        std::vector<int> row;
        for (int x = 0; x < w; ++x) {
            row.push_back(index(x, y));
        }
        std::size_t i = 0;
        while (i < row.size()) {
            std::size_t run = 1;
            // The count has to fit in one byte, hence the limit of 255.
            while (i + run < row.size() && row[i + run] == row[i] && run < 255) {
                ++run;
            }
            std::size_t literal = 0;
            // Extends the literal while the next pixel differs, so it stops just before a run. The
            // last pixel of a row has no neighbour and always counts.
            while (i + literal < row.size() && literal < 254 &&
                   (i + literal + 1 == row.size() || row[i + literal] != row[i + literal + 1])) {
                ++literal;
            }
            // After a zero byte the values 0, 1 and 2 mean end of row, end of file and move, so a
            // literal shorter than 3 cannot be written. Such pixels go out as runs of one.
            if (run >= 2 || literal < 3) {
                out.push_back(static_cast<unsigned char>(run));
                out.push_back(
                    static_cast<unsigned char>(bits == 8 ? row[i] : row[i] << 4 | row[i]));
                i += run;
                continue;
            }
            out.push_back(0);
            // Counts pixels, not bytes: 12 four-bit pixels are announced as 12 but take 6 bytes.
            out.push_back(static_cast<unsigned char>(literal));
            std::vector<unsigned char> data;
            for (std::size_t k = 0; k < literal; ++k) {
                if (bits == 8) {
                    data.push_back(static_cast<unsigned char>(row[i + k]));
                } else if (k % 2 == 0) {
                    // At 4 bits the first pixel of each pair takes the high half of the byte and
                    // the second is merged into the low half.
                    data.push_back(static_cast<unsigned char>(row[i + k] << 4));
                } else {
                    data.back() |= static_cast<unsigned char>(row[i + k]);
                }
            }
            // Literal data must end on a 16-bit boundary. Five 4-bit pixels take 3 bytes and get 1
            // of padding, which the count leaves out.
            if (data.size() % 2) {
                data.push_back(0);
            }
            out.insert(out.end(), data.begin(), data.end());
            i += literal;
        }
        out.push_back(0);
        // The last row ends with the end-of-file mark in place of an end-of-row mark.
        out.push_back(s + 1 == h ? 1 : 0);
    }
    return out;
}

Case directColour(const std::string& name, Layout layout, const Picture& picture) {
    const int bytes = layout.bits / 8;
    const std::vector<unsigned char> pixels =
        rows(picture.width, picture.height, layout.topDown, [&](auto& out, int x, int y) {
            const Rgba& c = picture.at(x, y);
            // 24-bit pixels are always blue, green, red and ignore the masks; the other depths are
            // packed through them.
            if (bytes == 3) {
                out.insert(out.end(),
                           {static_cast<unsigned char>(c.b), static_cast<unsigned char>(c.g),
                            static_cast<unsigned char>(c.r)});
            } else if (bytes == 2) {
                put16(out, packPixel(c, layout.masks));
            } else {
                put32(out, packPixel(c, layout.masks));
            }
        });
    return {name, picture,
            assemble(layout, picture.width, picture.height, pixels,
                     static_cast<std::uint32_t>(pixels.size()))};
}

Case paletted(const std::string& name, Layout layout, int colours) {
    layout.palette = makePalette(colours);
    const auto index = [&](int x, int y) { return paletteIndex(x, y, colours); };
    // The expected picture and the stored data share one index function, so they cannot drift
    // apart.
    Picture picture = makePicture(false, [&](int x, int y) { return layout.palette[index(x, y)]; });
    std::vector<unsigned char> pixels;
    if (layout.compression == 0) {
        // Writes a whole byte per index, so uncompressed layouts here must be 8-bit. The RLE
        // branch always stores bottom-up, whatever the layout says.
        pixels = rows(kWidth, kHeight, layout.topDown, [&](auto& out, int x, int y) {
            out.push_back(static_cast<unsigned char>(index(x, y)));
        });
    } else {
        pixels = encodeRle(kWidth, kHeight, layout.bits, index);
    }
    return {name, picture,
            assemble(layout, kWidth, kHeight, pixels, static_cast<std::uint32_t>(pixels.size()))};
}

} // namespace

// Pixels are appended unchanged, so they must already be padded or encoded. The info header and
// palette are built first because the pixel offset in the file header depends on their lengths.
std::vector<unsigned char> assemble(const Layout& layout, int width, int height,
                                    const std::vector<unsigned char>& pixels,
                                    std::uint32_t imageSize) {
    std::vector<unsigned char> info;
    put32(info, layout.infoSize);
    put32(info, static_cast<std::uint32_t>(width));
    // A negative height marks rows stored from the top.
    put32(info, static_cast<std::uint32_t>(layout.topDown ? -height : height));
    put16(info, 1);
    put16(info, static_cast<std::uint32_t>(layout.bits));
    put32(info, layout.compression);
    put32(info, imageSize);
    put32(info, 2835);
    put32(info, 2835);
    put32(info, static_cast<std::uint32_t>(layout.palette.size()));
    put32(info, 0);
    // Stops at the declared header size: a 40-byte header gets no masks, a 56-byte one all four.
    for (int i = 0; i < 4 && info.size() < layout.infoSize; ++i) {
        put32(info, layout.masks[i]);
    }
    if (layout.infoSize >= 108) {
        put32(info, 0x73524742); // 'sRGB'
        info.resize(108, 0);     // end points and gamma, unused with sRGB
    }
    if (layout.infoSize >= 124) {
        put32(info, 4); // rendering intent: perceptual
        put32(info, 0);
        put32(info, 0);
        put32(info, 0);
    }
    std::vector<unsigned char> palette;
    // Entries are stored blue, green, red and a zero byte; the alpha is not written.
    for (const Rgba& c : layout.palette) {
        palette.insert(palette.end(),
                       {static_cast<unsigned char>(c.b), static_cast<unsigned char>(c.g),
                        static_cast<unsigned char>(c.r), 0});
    }
    // With a 124-byte header this is 138 without a palette and 1162 with 256 colours.
    const std::uint32_t offset = static_cast<std::uint32_t>(14 + info.size() + palette.size());
    std::vector<unsigned char> file = {'B', 'M'};
    put32(file, static_cast<std::uint32_t>(offset + pixels.size()));
    put32(file, 0);
    put32(file, offset);
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), palette.begin(), palette.end());
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

std::vector<Case> modernCases() {
    const Picture opaque = makePicture(false, colourful);
    const Picture translucent = makePicture(true, colourful);
    std::vector<Case> cases;
    Layout v5;
    cases.push_back(directColour("v5_24_bottom_up", v5, opaque));
    Layout topDown;
    topDown.topDown = true;
    cases.push_back(directColour("v5_24_top_down", topDown, opaque));

    Layout argb;
    argb.bits = 32;
    argb.compression = 3;
    argb.masks[0] = 0xFF0000, argb.masks[1] = 0xFF00, argb.masks[2] = 0xFF,
    argb.masks[3] = 0xFF000000;
    cases.push_back(directColour("v5_32_alpha", argb, translucent));
    Layout rgba = argb; // masks in an order a 40-byte header's reader would not expect
    rgba.masks[0] = 0xFF000000, rgba.masks[1] = 0xFF0000, rgba.masks[2] = 0xFF00,
    rgba.masks[3] = 0xFF;
    rgba.topDown = true;
    cases.push_back(directColour("v5_32_rgba_masks_top_down", rgba, translucent));
    Layout xrgb = argb;
    // The top byte is then stored as zero, so a reader that took it for alpha would show a
    // transparent picture.
    xrgb.masks[3] = 0;
    cases.push_back(directColour("v5_32_no_alpha", xrgb, opaque));

    Layout rgb565;
    rgb565.infoSize = 108;
    rgb565.bits = 16;
    rgb565.compression = 3;
    rgb565.masks[0] = 0xF800, rgb565.masks[1] = 0x07E0, rgb565.masks[2] = 0x001F;
    cases.push_back(directColour("v4_16_565", rgb565, makePicture(false, extremes)));
    Layout argb1555 = rgb565;
    argb1555.masks[0] = 0x7C00, argb1555.masks[1] = 0x03E0, argb1555.masks[3] = 0x8000;
    cases.push_back(directColour("v4_16_1555_alpha", argb1555, makePicture(true, extremes)));
    Layout v3 = rgb565; // the 56-byte header
    v3.infoSize = 56;
    v3.masks[0] = 0xF00, v3.masks[1] = 0xF0, v3.masks[2] = 0xF, v3.masks[3] = 0;
    cases.push_back(directColour("v3_16_444", v3, makePicture(false, extremes)));

    Layout pal8;
    pal8.bits = 8;
    cases.push_back(paletted("v5_8_palette", pal8, 256));
    Layout rle8 = pal8;
    rle8.compression = 1;
    // With 200 colours the palette is shorter than the 256 that 8 bits allow, so a reader has to
    // respect the stored count.
    cases.push_back(paletted("v5_rle8", rle8, 200));
    Layout rle4 = pal8;
    rle4.bits = 4;
    rle4.compression = 2;
    cases.push_back(paletted("v5_rle4", rle4, 16));
    return cases;
}

bool writePng(const std::string& path, const Picture& picture) {
    // The depth follows the alpha flag, so the PNG decodes to the same 3 or 4 bytes per pixel as
    // the BMP.
    return testpics::writeRgb(path, FIF_PNG, picture.width, picture.height, picture.alpha ? 32 : 24,
                              [&](int x, int y) { return picture.at(x, y); });
}

} // namespace testbmp
