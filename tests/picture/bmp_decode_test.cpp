// BMP files with the newer info headers: decoded as their PNG twins are, and every size their
// headers claim checked against the file.
#include "bmp_files.h"
#include "picture/BmpHeader.h"
#include "graphics/ofImage.h"
#include "picture/PictureDecode.h"
#include "util/ofLog.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

namespace {

using testbmp::Case;
using testpics::TempDir;

// Checks how BMP files with newer info headers or RLE data are recognised, measured, rewritten and
// decoded. bmpWantsRewrite picks the files, bmpReadLayout judges the header bytes against the file
// size, and bmpRewrite turns the span that the layout asks for into a file with a 40-byte header.
// The later tests build a valid file with v5 and spoil single fields with set32 and set16, while
// other tests go through decodePicture and compare pixels or messages. A layout must be ok before
// its span is used.
std::vector<unsigned char> expectedBytes(const testbmp::Picture& picture) {
    std::vector<unsigned char> bytes;
    for (const testpics::Rgba& c : picture.pixels) {
        bytes.insert(bytes.end(), {static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g),
                                   static_cast<unsigned char>(c.b)});
        if (picture.alpha) {
            bytes.push_back(static_cast<unsigned char>(c.a));
        }
    }
    return bytes;
}

// A result without pixels gives an empty vector, so a comparison fails in the ordinary way instead
// of doing arithmetic on a null pointer.
std::vector<unsigned char> pixelsOf(const DecodeResult& result) {
    const unsigned char* p = result.picture.pixels.data();
    return p ? std::vector<unsigned char>(p, p + result.picture.pixels.size())
             : std::vector<unsigned char>();
}

TEST(BmpDecode, NewerHeadersDecodeToTheSamePixelsAsTheSamePictureInPng) {
    ofImage probe; // initialises FreeImage
    TempDir dir;
    for (const Case& c : testbmp::modernCases()) {
        // Adds the case name to failures inside the loop, which would otherwise not tell which
        // picture was at fault.
        SCOPED_TRACE(c.name);
        const std::string bmp = dir.file(c.name + ".bmp"), png = dir.file(c.name + ".png");
        ASSERT_TRUE(testpics::writeBytes(bmp, c.bytes));
        ASSERT_TRUE(testbmp::writePng(png, c.picture));
        const DecodeResult fromBmp = decodePicture(bmp, {});
        const DecodeResult fromPng = decodePicture(png, {});
        // Both decodes have to succeed before their pictures are looked at, so a failure here ends
        // the whole test and not just this case.
        ASSERT_TRUE(fromBmp.ok) << fromBmp.message;
        ASSERT_TRUE(fromPng.ok) << fromPng.message;
        EXPECT_EQ(fromBmp.picture.width, static_cast<unsigned>(c.picture.width));
        EXPECT_EQ(fromBmp.picture.height, static_cast<unsigned>(c.picture.height));
        // The picture's own alpha flag decides the pixel size, so a BMP without alpha must not
        // come out with a fourth channel.
        EXPECT_EQ(fromBmp.picture.bytesPerPixel, c.picture.alpha ? 4u : 3u);
        EXPECT_EQ(fromBmp.picture.bytesPerPixel, fromPng.picture.bytesPerPixel);
        const std::vector<unsigned char> shown = pixelsOf(fromBmp);
        // Comparing inside EXPECT_TRUE keeps the pixel bytes out of the failure message. The BMP
        // is checked against the source pixels as well as the PNG, so an error common to both
        // decodes would still show.
        EXPECT_TRUE(shown == expectedBytes(c.picture)) << "pixels differ from the picture";
        EXPECT_TRUE(shown == pixelsOf(fromPng)) << "pixels differ from the PNG";
    }
}

// Fields narrower than 8 bits that the rewrite widens come out as FreeImage widens the 5-5-5
// pixels of an old-style file: a 1-5-5-5 ramp shows the colours of the same 5-5-5 ramp.
TEST(BmpDecode, WidenedFieldsMatchFreeImagesOwnWidening) {
    ofImage probe;
    TempDir dir;
    std::vector<unsigned char> ramp;
    for (std::uint32_t v = 0; v < 32; ++v) {
        // The top bit is set for alpha, red rises, green falls, and blue goes through all 32
        // levels in mixed order because 7 and 32 share no factor. For v = 1 this gives 0x8000 +
        // 0x0400 + 0x03C0 + 7 = 0x87C7, stored low byte first as C7 87. The 32 pixels take 64
        // bytes, a multiple of 4, so the row needs no padding.
        const std::uint32_t pixel = 0x8000 | v << 10 | (31 - v) << 5 | (v * 7 % 32);
        ramp.push_back(static_cast<unsigned char>(pixel));
        ramp.push_back(static_cast<unsigned char>(pixel >> 8));
    }
    testbmp::Layout old; // 40 bytes, 5-5-5 without masks: FreeImage reads it itself
    old.infoSize = 40;
    old.bits = 16;
    // The same pixel bytes are described a second time, now with explicit masks: five bits for
    // each colour and the single top bit for alpha. What differs between the two decodes then
    // comes from the headers and the path taken.
    testbmp::Layout v4 = old;
    v4.infoSize = 108;
    v4.compression = 3;
    v4.masks[0] = 0x7C00, v4.masks[1] = 0x03E0, v4.masks[2] = 0x001F, v4.masks[3] = 0x8000;
    ASSERT_TRUE(testpics::writeBytes(dir.file("old.bmp"),
                                     testbmp::assemble(old, 32, 1, ramp, ramp.size())));
    ASSERT_TRUE(
        testpics::writeBytes(dir.file("v4.bmp"), testbmp::assemble(v4, 32, 1, ramp, ramp.size())));
    const DecodeResult fromOld = decodePicture(dir.file("old.bmp"), {});
    const DecodeResult fromV4 = decodePicture(dir.file("v4.bmp"), {});
    ASSERT_TRUE(fromOld.ok) << fromOld.message;
    ASSERT_TRUE(fromV4.ok) << fromV4.message;
    // The sizes differ because the mask for the top bit adds an alpha channel, while the old
    // header leaves that bit unused. The loop therefore steps 3 bytes through one picture and 4
    // through the other.
    ASSERT_EQ(fromOld.picture.bytesPerPixel, 3u);
    ASSERT_EQ(fromV4.picture.bytesPerPixel, 4u);
    for (int x = 0; x < 32; ++x) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(fromV4.picture.pixels.data()[x * 4 + k],
                      fromOld.picture.pixels.data()[x * 3 + k])
                << "pixel " << x << " channel " << k;
        }
        // A one-bit alpha has to widen to the full 255, not stay at 1.
        EXPECT_EQ(fromV4.picture.pixels.data()[x * 4 + 3], 255) << "pixel " << x;
    }
}

// The rewrite gets exactly the bytes the layout asks for (so a sanitized build sees any read
// beyond them) and gives no more than a 40-byte header, masks, palette and 32-bit rows.
TEST(BmpDecode, TheRewriteReadsOnlyTheSpanAndAllocatesOnlyThePicture) {
    for (const Case& c : testbmp::modernCases()) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(bmpWantsRewrite(c.bytes.data(), c.bytes.size()));
        // bmpReadLayout gets at most kBmpHeaderBytes of data, with the full file size as a
        // separate number, so it can judge the claims without seeing the pixels.
        const std::size_t head = std::min(c.bytes.size(), kBmpHeaderBytes);
        const BmpLayout layout = bmpReadLayout(c.bytes.data(), head, c.bytes.size());
        ASSERT_TRUE(layout.ok) << layout.reason;
        // This must hold before the next line, where begin() + span would otherwise run past the
        // end of the vector.
        ASSERT_LE(layout.span, c.bytes.size());
        const std::vector<unsigned char> span(c.bytes.begin(), c.bytes.begin() + layout.span);
        std::string reason;
        const std::vector<unsigned char> out =
            bmpRewrite(layout, span.data(), span.size(), &reason);
        ASSERT_FALSE(out.empty()) << reason;
        // The bound assumes the widest output, 4 bytes per pixel, where rows need no padding.
        const std::size_t rows = (c.picture.width * 4u) * c.picture.height;
        // In order: the file header, the info header, three masks of 4 bytes and a palette of 256
        // entries of 4 bytes.
        EXPECT_LE(out.size(), 14u + 40 + 12 + 256 * 4 + rows);
        // The info header follows the 14-byte file header and begins with its own size, low byte
        // first, so byte 14 holds the 40.
        EXPECT_EQ(out[14], 40) << "not a 40-byte info header";
    }
}

// Builds a file whose headers and pixel data agree, as a base for the tests to spoil. Up to 8 bits
// it gets a full palette; 16 bits get 5-6-5 masks and 32 bits get 8-8-8. RLE callers must pass
// their own data, since the default filling is plain rows.
std::vector<unsigned char> v5(int bits, std::uint32_t compression, int width = 5, int height = 3,
                              std::vector<unsigned char> pixels = {}) {
    testbmp::Layout layout;
    layout.bits = bits;
    layout.compression = compression;
    if (bits <= 8) {
        layout.palette.assign(std::size_t(1) << bits, {1, 2, 3, 255});
    }
    if (bits == 16 || bits == 32) {
        layout.masks[0] = bits == 16 ? 0xF800 : 0xFF0000;
        layout.masks[1] = bits == 16 ? 0x07E0 : 0xFF00;
        layout.masks[2] = bits == 16 ? 0x001F : 0xFF;
    }
    if (pixels.empty()) {
        // Rows are padded to 4 bytes. For 5 pixels of 24 bits that is (120 + 31) / 32 * 4 = 16
        // bytes, so the default 3 rows take 48. The filling value 7 is also a valid index into an
        // 8-bit palette.
        pixels.assign(((width * bits + 31) / 32 * 4) * std::size_t(height), 7);
    }
    return testbmp::assemble(layout, width, height, pixels,
                             static_cast<std::uint32_t>(pixels.size()));
}

// Overwrites four bytes in place, low byte first as BMP stores numbers: 3000 becomes B8 0B 00 00.
// The vector is not grown, so at + 3 must lie inside it.
void set32(std::vector<unsigned char>& file, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        file[at + i] = static_cast<unsigned char>(v >> (8 * i));
    }
}
// The two-byte form, for the planes and bits-per-pixel fields; higher bits of v are dropped.
void set16(std::vector<unsigned char>& file, std::size_t at, std::uint32_t v) {
    file[at] = static_cast<unsigned char>(v);
    file[at + 1] = static_cast<unsigned char>(v >> 8);
}

// Header fields that lie, each refused from the headers alone with the reason named.
TEST(BmpLayout, LyingHeadersAreRefusedFromTheHeadersAlone) {
    const std::vector<unsigned char> rgb = v5(24, 0), pal = v5(8, 0), rle = v5(8, 1, 5, 3, {0, 1});
    // The 5-6-5 masks sit at offsets 54, 58 and 62, with alpha at 66. A green mask of 0x0FE0
    // shares bit 0x0800 with red's 0xF800, and a blue mask of 0x0015 is binary 10101, which has
    // gaps.
    const std::vector<unsigned char> rgb16 = v5(16, 3), rgb32 = v5(32, 3);
    // spoil may change fields or shorten the file, and reason is a piece of text that the refusal
    // must contain.
    struct Lie {
        const char* what;
        std::vector<unsigned char> file;
        std::function<void(std::vector<unsigned char>&)> spoil;
        const char* reason;
    };
    // The first lie shows the arithmetic: a width of 6 needs rows of (144 + 31) / 32 * 4 = 20
    // bytes, so 3 rows want 60 where the file has 48. A height may be negative for a top-down
    // picture, but 0x80000000 has no positive counterpart in 32 bits.
    const Lie lies[] = {
        {"width beyond the pixels", rgb, [](auto& f) { set32(f, 18, 6); }, "overruns"},
        {"height beyond the pixels", rgb, [](auto& f) { set32(f, 22, 4); }, "overruns"},
        {"huge width", rgb, [](auto& f) { set32(f, 18, 0x7FFFFFFF); }, "size"},
        {"huge top-down height", rgb, [](auto& f) { set32(f, 22, 0x80000001); }, "size"},
        {"most negative height", rgb, [](auto& f) { set32(f, 22, 0x80000000); }, "size"},
        {"zero height", rgb, [](auto& f) { set32(f, 22, 0); }, "size"},
        {"negative width", rgb, [](auto& f) { set32(f, 18, 0xFFFFFFFB); }, "size"},
        {"pixel offset past the end", rgb, [](auto& f) { set32(f, 10, f.size() + 1); }, "offset"},
        {"pixel offset inside the headers", rgb, [](auto& f) { set32(f, 10, 100); }, "offset"},
        {"pixel offset pushing rows past the end", rgb, [](auto& f) { set32(f, 10, 14 + 124 + 4); },
         "overruns"},
        {"cut inside the pixels", rgb, [](auto& f) { f.pop_back(); }, "overruns"},
        {"cut inside the headers", rgb, [](auto& f) { f.resize(100); }, "shorter"},
        {"info header of 64 bytes", rgb, [](auto& f) { set32(f, 14, 64); }, "info header"},
        {"two planes", rgb, [](auto& f) { set16(f, 26, 2); }, "planes"},
        {"7 bits per pixel", rgb, [](auto& f) { set16(f, 28, 7); }, "bits per pixel"},
        {"JPEG inside", rgb, [](auto& f) { set32(f, 30, 4); }, "compression 4"},
        {"RLE8 at 24 bits", rgb, [](auto& f) { set32(f, 30, 1); }, "compression 1"},
        {"palette of 257 colours", pal, [](auto& f) { set32(f, 46, 257); }, "palette"},
        {"palette past the pixel offset", pal,
         [](auto& f) {
             // The pixel offset leaves space for 16 palette entries of 4 bytes, one fewer than the
             // 17 claimed.
             set32(f, 10, 14 + 124 + 16 * 4);
             set32(f, 46, 17);
         },
         "palette"},
        {"no room for a palette", pal,
         [](auto& f) {
             // The pixels now start right after the headers. A colour count of 0 does not mean no
             // palette: it stands for the full 256 colours of an 8-bit picture, which have no
             // space here.
             set32(f, 10, 14 + 124);
             set32(f, 46, 0);
         },
         "palette"},
        {"RLE size beyond the file", rle, [](auto& f) { set32(f, 34, 3); }, "overruns"},
        {"top-down RLE", rle, [](auto& f) { set32(f, 22, 0xFFFFFFFD); }, "top-down"},
        {"RLE claiming a huge picture", rle,
         [](auto& f) {
             // RLE data may be far shorter than the picture it describes, so the file size can't
             // expose this claim of 2^40 pixels; a limit on the picture itself has to.
             set32(f, 18, 1u << 20);
             set32(f, 22, 1u << 20);
         },
         "too large"},
        {"overlapping masks", rgb16, [](auto& f) { set32(f, 58, 0x0FE0); }, "overlap"},
        {"mask with a gap", rgb16, [](auto& f) { set32(f, 62, 0x0015); }, "contiguous"},
        {"mask outside 16 bits", rgb16, [](auto& f) { set32(f, 66, 0x10000); }, "outside"},
        {"no colour masks", rgb32,
         [](auto& f) {
             // All three colour masks are cleared, which would leave a picture with no colour to
             // read.
             set32(f, 54, 0);
             set32(f, 58, 0);
             set32(f, 62, 0);
         },
         "no colour"},
    };
    for (const Lie& lie : lies) {
        SCOPED_TRACE(lie.what);
        std::vector<unsigned char> file = lie.file;
        {
            const std::size_t head = std::min(file.size(), kBmpHeaderBytes);
            // The file must pass before it is spoiled; otherwise the refusal below could come from
            // a mistake in v5 and prove nothing about the lie.
            ASSERT_TRUE(bmpReadLayout(file.data(), head, file.size()).ok) << "the honest file";
        }
        lie.spoil(file);
        // Measured again because some lies shorten the file: after the cut to 100 bytes the old
        // length would read past its end.
        const std::size_t head = std::min(file.size(), kBmpHeaderBytes);
        const BmpLayout layout = bmpReadLayout(file.data(), head, file.size());
        EXPECT_FALSE(layout.ok);
        // Checking the reason shows that the intended check caught the lie, not another one that
        // happened to fail as well.
        EXPECT_NE(layout.reason.find(lie.reason), std::string::npos) << layout.reason;
    }
}

// RLE data that runs out in the middle of an instruction fails; it never reads on.
TEST(BmpLayout, RleDataCutInsideAnInstructionFailsCleanly) {
    const struct {
        const char* what;
        std::vector<unsigned char> data;
        const char* reason;
    } cuts[] = {
        {"literal of 5 with 2 bytes", {0, 5, 1, 2}, "literal"},
        {"move with one byte", {0, 2, 1}, "move"},
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.what);
        const std::vector<unsigned char> file = v5(8, 1, 5, 3, cut.data);
        const BmpLayout layout =
            bmpReadLayout(file.data(), std::min(file.size(), kBmpHeaderBytes), file.size());
        // The headers are honest, so the layout passes; the broken instruction can come to light
        // only when bmpRewrite walks through the data.
        ASSERT_TRUE(layout.ok) << layout.reason;
        const std::vector<unsigned char> span(file.begin(), file.begin() + layout.span);
        std::string reason;
        // Failure is reported as an empty result together with a reason.
        EXPECT_TRUE(bmpRewrite(layout, span.data(), span.size(), &reason).empty());
        EXPECT_NE(reason.find(cut.reason), std::string::npos) << reason;
    }
}

// Only BMPs FreeImage turns away are meant for the rewrite.
TEST(BmpLayout, OnlyNewerHeadersAndRleAreRewritten) {
    std::vector<unsigned char> old = v5(24, 0);
    // Changing the size field alone is enough, as the choice depends on what the headers say; the
    // bytes of the longer header stay in the file.
    set32(old, 14, 40);
    std::vector<unsigned char> oldRle = v5(8, 1, 5, 3, {0, 1});
    set32(oldRle, 14, 40);
    std::vector<unsigned char> png = v5(24, 0);
    // The first byte is no longer the B of the BM signature, so the newer header behind it must
    // not count.
    png[0] = 0x89;
    std::vector<unsigned char> v4 = v5(24, 0);
    set32(v4, 14, 108);
    EXPECT_FALSE(bmpWantsRewrite(old.data(), old.size()));
    EXPECT_FALSE(bmpWantsRewrite(png.data(), png.size()));
    // Forty bytes end before a 14-byte file header and a 40-byte info header are complete, so the
    // length has to be respected here.
    EXPECT_FALSE(bmpWantsRewrite(old.data(), 40));
    // The header is old, but the RLE compression is reason enough for a rewrite.
    EXPECT_TRUE(bmpWantsRewrite(oldRle.data(), oldRle.size()));
    EXPECT_TRUE(bmpWantsRewrite(v4.data(), v4.size()));
}

// Through the decode step: a lying file fails with its reason at verbose level and no picture;
// a picture beyond the texture limit is refused from its header, before its pixels are made.
TEST(BmpDecode, LyingAndOversizedFilesFailCleanlyInTheDecodeStep) {
    ofImage probe;
    TempDir dir;
    // The file holds 30 rows of 120 bytes, 3600 in all, while the changed height asks for 360000.
    std::vector<unsigned char> overrun = v5(24, 0, 40, 30);
    set32(overrun, 22, 3000);
    ASSERT_TRUE(testpics::writeBytes(dir.file("overrun.bmp"), overrun));
    const DecodeResult lying = decodePicture(dir.file("overrun.bmp"), {});
    EXPECT_FALSE(lying.ok);
    // The level is part of the result: a lying file is reported quietly, whereas the oversized
    // picture below is an error.
    EXPECT_EQ(lying.level, OF_LOG_VERBOSE);
    EXPECT_NE(lying.message.find("overruns the file"), std::string::npos) << lying.message;
    EXPECT_FALSE(lying.picture.pixels);

    // Two bytes of RLE (the end mark) may claim any size: the limit refuses it first.
    std::vector<unsigned char> wide = v5(8, 1, 20000, 2, {0, 1});
    ASSERT_TRUE(testpics::writeBytes(dir.file("wide.bmp"), wide));
    // The width of 20000 is above the limit and the height of 2 is far below it, so one side alone
    // must be enough for refusal.
    DecodeLimit limit;
    limit.applies = true;
    limit.size = 16384;
    const DecodeResult oversize = decodePicture(dir.file("wide.bmp"), limit);
    EXPECT_FALSE(oversize.ok);
    EXPECT_EQ(oversize.level, OF_LOG_ERROR);
    // The whole message is compared, so it must carry the size claimed in the header and the
    // limit, not a complaint about the short RLE data.
    EXPECT_EQ(oversize.message, oversizeMessage(20000, 2, 16384));
}

} // namespace
