// PNG files decoded without FreeImage: every kind and row filter against the samples written,
// and against FreeImage's own reading; the files it leaves to FreeImage, decoded as before.
#include "graphics/ofImage.h"
#include "picture/PictureDecode.h"
#include "picture/PngDecode.h"
#include "picture_files.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

void put32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<unsigned char>(v >> shift));
    }
}

void chunk(Bytes& out, const char* type, const Bytes& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
}

int predict(int filter, int a, int b, int c) {
    switch (filter) {
    case 1:
        return a;
    case 2:
        return b;
    case 3:
        return (a + b) / 2;
    case 4: {
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    }
    default:
        return 0;
    }
}

// A picture's stored bytes (16-bit samples high byte first) and how to write it.
struct Picture {
    int width = 0, height = 0, channels = 3, depth = 8, colourType = 2;
    Bytes stored;                            // rows top first, as PNG holds them unfiltered
    std::vector<int> filters{0, 1, 2, 3, 4}; // row y takes filters[y % size]
    std::size_t idatPiece = 97;              // compressed bytes per IDAT chunk
    std::vector<std::pair<std::string, Bytes>> extra; // chunks between IHDR and IDAT

    std::size_t rowBytes() const { return std::size_t(width) * channels * depth / 8; }
    int bpp() const { return std::max(1, channels * depth / 8); }
};

Picture randomPicture(int w, int h, int channels, int depth, unsigned seed) {
    Picture p;
    p.width = w;
    p.height = h;
    p.channels = channels;
    p.depth = depth;
    p.colourType = channels == 1 ? 0 : channels == 2 ? 4 : channels == 3 ? 2 : 6;
    std::mt19937 random(seed);
    p.stored.resize(p.rowBytes() * h);
    // Smooth runs with noise, so that every filter meets both small and large residuals.
    for (std::size_t i = 0; i < p.stored.size(); ++i) {
        p.stored[i] = static_cast<unsigned char>(random() % 4 == 0 ? random() : i * 7 / 5);
    }
    return p;
}

// The filtered rows, compressed and cut into IDAT chunks of `idatPiece` bytes.
Bytes idatPayload(const Picture& p) {
    Bytes raw;
    const std::size_t bytes = p.rowBytes();
    for (int y = 0; y < p.height; ++y) {
        const int filter = p.filters[static_cast<std::size_t>(y) % p.filters.size()];
        raw.push_back(static_cast<unsigned char>(filter));
        const unsigned char* row = p.stored.data() + y * bytes;
        const unsigned char* above = y > 0 ? row - bytes : nullptr;
        for (std::size_t i = 0; i < bytes; ++i) {
            const int a = i >= static_cast<std::size_t>(p.bpp()) ? row[i - p.bpp()] : 0;
            const int b = above ? above[i] : 0;
            const int c = above && i >= static_cast<std::size_t>(p.bpp()) ? above[i - p.bpp()] : 0;
            raw.push_back(static_cast<unsigned char>(row[i] - predict(filter, a, b, c)));
        }
    }
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    Bytes out(libdeflate_zlib_compress_bound(compressor, raw.size()));
    out.resize(
        libdeflate_zlib_compress(compressor, raw.data(), raw.size(), out.data(), out.size()));
    libdeflate_free_compressor(compressor);
    return out;
}

Bytes encode(const Picture& p, const Bytes& compressed, int interlace = 0) {
    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    put32(header, static_cast<std::uint32_t>(p.width));
    put32(header, static_cast<std::uint32_t>(p.height));
    header.insert(header.end(),
                  {static_cast<unsigned char>(p.depth), static_cast<unsigned char>(p.colourType), 0,
                   0, static_cast<unsigned char>(interlace)});
    chunk(file, "IHDR", header);
    for (const auto& [type, data] : p.extra) {
        chunk(file, type.c_str(), data);
    }
    for (std::size_t at = 0; at < compressed.size(); at += p.idatPiece) {
        const std::size_t n = std::min(p.idatPiece, compressed.size() - at);
        chunk(file, "IDAT", Bytes(compressed.begin() + at, compressed.begin() + at + n));
    }
    chunk(file, "IEND", {});
    return file;
}

Bytes encode(const Picture& p) {
    return encode(p, idatPayload(p));
}

DecodeLimit deepLimit() {
    DecodeLimit limit;
    limit.shortSamples = true;
    limit.floatSamples = true;
    // The stored samples, as FreeImage gives them: the look step is tested on its own.
    limit.look.colour = ColourMode::Stored;
    return limit;
}

// The stored samples as the decode gives them: 16-bit ones in the machine's byte order.
Bytes expectedPixels(const Picture& p) {
    if (p.depth == 8) {
        return p.stored;
    }
    Bytes out(p.stored.size());
    for (std::size_t i = 0; i < out.size(); i += 2) {
        const std::uint16_t v = static_cast<std::uint16_t>(p.stored[i] << 8 | p.stored[i + 1]);
        std::memcpy(out.data() + i, &v, 2);
    }
    return out;
}

// Both decodes agree: both fail, or both give the same samples (FreeImage's read directly).
void expectSameAsFreeImage(const std::string& path, const DecodeResult& result) {
    const testpics::Samples freeImage = testpics::readSamples(path);
    ASSERT_EQ(result.ok, freeImage.width > 0) << result.message;
    if (!result.ok) {
        return;
    }
    const DecodedPicture& p = result.picture;
    ASSERT_EQ(static_cast<int>(p.width), freeImage.width);
    ASSERT_EQ(static_cast<int>(p.height), freeImage.height);
    ASSERT_EQ(static_cast<int>(p.channels()), freeImage.channels);
    const bool wide = p.sample == SampleType::Short;
    ASSERT_EQ(wide ? 16 : 8, freeImage.bits);
    const double scale = wide ? 65535.0 : 255.0;
    for (std::size_t i = 0; i < freeImage.values.size(); ++i) {
        double got = 0;
        if (wide) {
            std::uint16_t v = 0;
            std::memcpy(&v, p.pixels.data() + 2 * i, 2);
            got = v;
        } else {
            got = p.pixels.data()[i];
        }
        ASSERT_EQ(got, std::round(freeImage.values[i] * scale)) << "sample " << i;
    }
}

// Every kind the decode takes, with every row filter (and the first row, which has none above,
// with each), in widths that leave odd bytes over, reads back to exactly the samples written:
// through the module and through the program's decode, and as FreeImage reads the same file.
TEST(PngDecode, EveryKindAndRowFilterReadsBackExactly) {
    ofImage probe; // initialises FreeImage
    TempDir dir;
    const struct {
        int channels, depth;
    } kinds[] = {{1, 8}, {3, 8}, {4, 8}, {1, 16}, {3, 16}, {4, 16}};
    const struct { int w, h; } sizes[] = {{1, 1}, {7, 6}, {33, 11}};
    unsigned seed = 1;
    for (const auto& kind : kinds) {
        for (const auto& size : sizes) {
            for (const int firstFilter : {0, 1, 2, 3, 4}) {
                SCOPED_TRACE(std::to_string(kind.channels) + "x" + std::to_string(kind.depth) +
                             " " + std::to_string(size.w) + "x" + std::to_string(size.h) +
                             " first row filter " + std::to_string(firstFilter));
                Picture p = randomPicture(size.w, size.h, kind.channels, kind.depth, seed++);
                p.filters = {firstFilter, 4, 3, 1, 2, 0, 4, 4};
                if (firstFilter == 4) {
                    // What common writers add: FreeImage applies none of it to the samples.
                    p.extra = {{"gAMA", {0, 0, 0xB1, 0x8F}},
                               {"cHRM", Bytes(32, 7)},
                               {"sRGB", {0}},
                               {"bKGD", Bytes(kind.channels == 1 ? 2 : 6, 0xFF)},
                               {"tEXt", {'k', 0, 'v'}}};
                }
                Bytes file = encode(p);

                PngLayout layout;
                std::vector<PngSpan> idat;
                ASSERT_TRUE(pngScan(file.data(), file.size(), layout, idat));
                Bytes rows(size.h * (p.rowBytes() + 1));
                Bytes copy = file;
                ASSERT_TRUE(pngInflate(copy.data(), idat, layout, rows.data()));
                pngReconstruct(layout, rows.data());
                rows.resize(size.h * p.rowBytes());
                ASSERT_EQ(rows, expectedPixels(p));

                const std::string path = dir.file("k" + std::to_string(seed) + ".png");
                ASSERT_TRUE(testpics::writeBytes(path, file));
                const DecodeResult result = decodePicture(path, deepLimit());
                ASSERT_TRUE(result.ok) << result.message;
                ASSERT_EQ(Bytes(result.picture.pixels.data(),
                                result.picture.pixels.data() + result.picture.pixels.size()),
                          expectedPixels(p));
                if (size.w == 33) {
                    expectSameAsFreeImage(path, result);
                }
            }
        }
    }
}

// Ancillary chunks, known or not, leave the stored samples alone (their colours are the look
// step's); files that are not well formed are FreeImage's to decode, with the results and
// refusals they had before. The other kinds (palettes, low-bit grey, tRNS, interlacing) are
// tested against libpng on the conformance suite (tests/export/pngsuite_test.cpp).
TEST(PngDecode, FilesNotWellFormedDecodeAsFreeImageDecodesThem) {
    ofImage probe;
    TempDir dir;
    const Picture rgb = randomPicture(9, 4, 3, 8, 99);
    const Bytes good = encode(rgb);
    const auto with = [&](const char* type, Bytes data) {
        Picture p = rgb;
        p.extra.push_back({type, std::move(data)});
        return encode(p);
    };
    for (const auto& [type, data] : std::vector<std::pair<const char*, Bytes>>{
             {"gAMA", {0, 0, 0x7A, 0x12}}, {"vpAg", {1, 2, 3, 4, 5, 6, 7, 8, 9}}}) {
        SCOPED_TRACE(type);
        const std::string path = dir.file(std::string(type) + ".png");
        ASSERT_TRUE(testpics::writeBytes(path, with(type, data)));
        const DecodeResult result = decodePicture(path, deepLimit());
        ASSERT_TRUE(result.ok) << result.message;
        EXPECT_EQ(Bytes(result.picture.pixels.data(),
                        result.picture.pixels.data() + result.picture.pixels.size()),
                  rgb.stored);
    }
    Bytes badCrc = good;
    badCrc[good.size() - 20] ^= 0x40; // inside the last IDAT's payload
    Bytes afterEnd = good;
    afterEnd.insert(afterEnd.end(), {0, 0, 0, 0});
    Bytes cut(good.begin(), good.end() - 30);
    Picture split = rgb;
    split.idatPiece = 20;
    Bytes splitFile = encode(split);
    // A text chunk between two IDAT chunks.
    Bytes interrupted(splitFile.begin(), splitFile.begin() + 33 + 32);
    chunk(interrupted, "tEXt", {'a', 0, 'b'});
    interrupted.insert(interrupted.end(), splitFile.begin() + 33 + 32, splitFile.end());
    Picture grey16 = randomPicture(5, 3, 1, 16, 9);

    const struct {
        const char* name;
        Bytes file;
    } rows[] = {
        {"unknown critical chunk", with("CRIT", {1, 2, 3})},
        {"damaged checksum", badCrc},
        {"bytes after the end", afterEnd},
        {"cut short", cut},
        {"chunk between data chunks", interrupted},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PngLayout layout;
        std::vector<PngSpan> idat;
        EXPECT_FALSE(pngScan(row.file.data(), row.file.size(), layout, idat));
        const std::string path = dir.file(std::string(row.name) + ".png");
        ASSERT_TRUE(testpics::writeBytes(path, row.file));
        expectSameAsFreeImage(path, decodePicture(path, deepLimit()));
    }

    // A 16-bit file for a caller that takes 8-bit samples only: the high bytes.
    const std::string wide = dir.file("grey16.png");
    ASSERT_TRUE(testpics::writeBytes(wide, encode(grey16)));
    const DecodeResult narrow = decodePicture(wide, DecodeLimit{});
    ASSERT_TRUE(narrow.ok) << narrow.message;
    ASSERT_EQ(narrow.picture.sample, SampleType::Byte);
    for (std::size_t i = 0; i < narrow.picture.pixels.size(); ++i) {
        EXPECT_EQ(narrow.picture.pixels.data()[i], grey16.stored[2 * i]) << i;
    }

    // Beyond the texture limit: the same refusal from the header as every other format.
    DecodeLimit small = deepLimit();
    small.applies = true;
    small.rectangle = true;
    small.size = 8;
    const std::string big = dir.file("big.png");
    ASSERT_TRUE(testpics::writeBytes(big, good));
    const DecodeResult refused = decodePicture(big, small);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, oversizeMessage(9, 4, 8));
}

// Checksums right but the compressed rows wrong (a damaged stream, a row with an unknown filter,
// rows missing): the picture's size is told once, and FreeImage gives its verdict.
TEST(PngDecode, WrongRowsBehindRightChecksumsAreToldOnceAndLeftToFreeImage) {
    ofImage probe;
    TempDir dir;
    const Picture p = randomPicture(12, 8, 3, 8, 5);
    Bytes damaged = idatPayload(p);
    for (std::size_t i = 10; i < damaged.size() - 6; i += 3) {
        damaged[i] ^= 0xA5;
    }
    Picture badFilter = p;
    badFilter.filters = {0, 0, 0, 7};
    Picture fewer = p;
    fewer.height = 7;
    Bytes shortRows = idatPayload(fewer);
    const struct {
        const char* name;
        Bytes file;
    } rows[] = {{"damaged stream", encode(p, damaged)},
                {"unknown filter", encode(badFilter)},
                {"rows missing", encode(p, shortRows)}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.file(std::string(row.name) + ".png");
        ASSERT_TRUE(testpics::writeBytes(path, row.file));
        int told = 0;
        DecodeHooks hooks;
        hooks.header = [&](const PictureHeader& header) {
            ++told;
            EXPECT_EQ(header.width, 12u);
            EXPECT_EQ(header.height, 8u);
            EXPECT_EQ(header.bitsPerPixel, 24u);
            EXPECT_TRUE(header.known);
        };
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const DecodeResult result = decodePictureFd(fd, path, deepLimit(), hooks);
        close(fd);
        EXPECT_EQ(told, 1);
        expectSameAsFreeImage(path, result);
    }
}

} // namespace
