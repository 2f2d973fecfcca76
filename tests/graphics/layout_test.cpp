// Text and texture arithmetic, checked without a display.
#include "graphics/ofBitmapFont.h"
#include "util/TileGrid.h"
#include "util/ofTextureLayout.h"
#include "util/ofWidenRgb.h"

#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Step = ofBitmapTextStep;

// Writes one line per step, such as "move 10.500000,18.000000" or "glyph 65 10.000000,18.000000",
// so that a failed comparison shows the whole layout. The code is printed for glyphs only.
std::string describe(const std::vector<Step>& steps) {
    std::string out;
    for (const Step& s : steps) {
        out += (s.kind == Step::MoveTo ? "move "
                                       : std::string("glyph ") + std::to_string(s.code) + " ") +
               std::to_string(s.x) + "," + std::to_string(s.y) + "\n";
    }
    return out;
}

// Lays out the text and compares it step by step with the expected list. Positions are compared
// exactly, not within a tolerance. The code of a move is not compared, so the 0 given for moves in
// the tables below is only a filler.
void expectSteps(const std::string& text, float x, float y, const std::vector<Step>& expected) {
    const std::vector<Step> steps = ofBitmapTextLayout(text, x, y);
    // A fatal check, because the loop indexes both lists by the same i and would read past the
    // shorter one. It leaves only this helper; the calling test goes on.
    ASSERT_EQ(steps.size(), expected.size()) << describe(steps);
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].kind, expected[i].kind) << i << "\n" << describe(steps);
        EXPECT_EQ(steps[i].x, expected[i].x) << i << "\n" << describe(steps);
        EXPECT_EQ(steps[i].y, expected[i].y) << i << "\n" << describe(steps);
        if (expected[i].kind == Step::Glyph) {
            EXPECT_EQ(steps[i].code, expected[i].code) << i;
        }
    }
}

// The first step moves the pen to the start, and the first glyph is drawn there without an
// advance: 10, then 18, then 26.
TEST(TextLayout, GlyphsAdvanceEightPixelsFromTheStart) {
    expectSteps("Ab~", 10, 18,
                {{Step::MoveTo, 0, 10, 18},
                 {Step::Glyph, 'A', 10, 18},
                 {Step::Glyph, 'b', 18, 18},
                 {Step::Glyph, '~', 26, 18}});
}

// The offset is rounded from the total distance, not line by line: 18 + 27 = 45 for the third
// line, where adding 13 twice would give 44. The empty third line still produces its move, and the
// fraction in x is kept because only the vertical offset is rounded.
TEST(TextLayout, LineFeedsStartLinesAtWholePixelsBelow) {
    // 13.6, 27.2 and 40.8 pixels down, rounded toward zero; the pen returns to x.
    expectSteps("a\nb\n\nc", 10.5f, 18,
                {{Step::MoveTo, 0, 10.5f, 18},
                 {Step::Glyph, 'a', 10.5f, 18},
                 {Step::MoveTo, 0, 10.5f, 31},
                 {Step::Glyph, 'b', 10.5f, 31},
                 {Step::MoveTo, 0, 10.5f, 45},
                 {Step::MoveTo, 0, 10.5f, 58},
                 {Step::Glyph, 'c', 10.5f, 58}});
}

// The literal is split before B because B is a hex digit and would otherwise be read as part of
// the \x7f escape. The five skipped bytes leave no gap, so 127 lands at 8, directly after the A,
// and its own advance puts B at 16.
TEST(TextLayout, BytesOutsideThePrintableRangeAreSkippedWithoutAGap) {
    // DEL (127) has a blank glyph and advances; control bytes and 128..255 draw nothing.
    expectSteps(std::string("A\x80\x01\t\r\xff\x7f"
                            "B",
                            8),
                0, 100,
                {{Step::MoveTo, 0, 0, 100},
                 {Step::Glyph, 'A', 0, 100},
                 {Step::Glyph, 127, 8, 100},
                 {Step::Glyph, 'B', 16, 100}});
    // The explicit length keeps the leading zero byte in the string, which a plain C string would
    // end at. That byte is skipped, while the space counts as a glyph and stays at the starting x.
    expectSteps(std::string("\0 ", 2), 5, 5, {{Step::MoveTo, 0, 5, 5}, {Step::Glyph, ' ', 5, 5}});
}

TEST(BitmapFontTable, KeepsTheCellMetrics) {
    // Bottom row and top two rows empty, 127 blank, and the three rows fixed by the design.
    for (int code = 0; code < 128; ++code) {
        // Rows are stored from the bottom up, so index 0 is the lowest row of the cell and 12 and
        // 13 are the highest.
        EXPECT_EQ(ofBitmapFont[code][0], 0) << code;
        EXPECT_EQ(ofBitmapFont[code][12], 0) << code;
        EXPECT_EQ(ofBitmapFont[code][13], 0) << code;
    }
    const std::vector<unsigned char> blank(14, 0);
    EXPECT_EQ(std::vector<unsigned char>(ofBitmapFont[127], ofBitmapFont[127] + 14), blank);
    // Read from the bottom, the A has its feet in row 3, its crossbar (0x7E) in row 6 and its tip
    // (0x18) in row 11. The g below starts in row 1, since it hangs under the origin row.
    const std::vector<unsigned char> a = {0,    0,    0,    0x42, 0x42, 0x42, 0x7E,
                                          0x42, 0x42, 0x42, 0x24, 0x18, 0,    0};
    const std::vector<unsigned char> g = {0,    0x3C, 0x42, 0x3C, 0x40, 0x38, 0x44,
                                          0x44, 0x3A, 0,    0,    0,    0,    0};
    const std::vector<unsigned char> zero = {0,    0,    0,    0x18, 0x24, 0x42, 0x42,
                                             0x42, 0x42, 0x42, 0x24, 0x18, 0,    0};
    EXPECT_EQ(std::vector<unsigned char>(ofBitmapFont['A'], ofBitmapFont['A'] + 14), a);
    EXPECT_EQ(std::vector<unsigned char>(ofBitmapFont['g'], ofBitmapFont['g'] + 14), g);
    EXPECT_EQ(std::vector<unsigned char>(ofBitmapFont['0'], ofBitmapFont['0'] + 14), zero);
}

TEST(BitmapFontTable, PrintableGlyphsAreDistinctAndStandOnTheOriginRow) {
    const std::string descenders = "gjpqy,;_|";
    for (int code = 33; code < 127; ++code) {
        const unsigned char* glyph = ofBitmapFont[code];
        // Finds the first row from the bottom that has a pixel set. The loop stops as soon as
        // lowest is no longer -1, so a completely blank glyph keeps -1.
        int lowest = -1;
        for (int row = 0; row < 14 && lowest < 0; ++row) {
            lowest = glyph[row] ? row : -1;
        }
        // Three groups: descenders must reach below row 3, marks that float or sit at mid-height
        // are exempt, and every other glyph must start exactly in row 3. A new glyph shape that
        // breaks this has to be moved to the right list.
        if (descenders.find(static_cast<char>(code)) != std::string::npos) {
            EXPECT_LT(lowest, 3) << static_cast<char>(code);
        } else if (std::string("-=*+~^'\"`<>").find(static_cast<char>(code)) == std::string::npos) {
            EXPECT_EQ(lowest, 3) << static_cast<char>(code);
        }
        // Comparing only with lower codes covers each pair once. Starting at 32 also requires
        // every visible glyph to differ from the space.
        for (int other = 32; other < code; ++other) {
            EXPECT_NE(std::vector<unsigned char>(glyph, glyph + 14),
                      std::vector<unsigned char>(ofBitmapFont[other], ofBitmapFont[other] + 14))
                << static_cast<char>(code) << " looks like " << static_cast<char>(other);
        }
    }
}

// A power of two maps to itself and 0 maps to 1. Above 2^63 the next power does not fit in 64
// bits, and the result is 0, which callers have to treat as "no such size".
TEST(TextureLayout, PowersOfTwo) {
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 1},     {1, 1},         {2, 2},
        {3, 4},     {200, 256},     {256, 256},
        {300, 512}, {16385, 32768}, {(1ull << 63) + 1, 0}};
    for (const auto& [n, p] : cases) {
        EXPECT_EQ(ofNextPow2(n), p) << n;
    }
}

TEST(TextureLayout, CoordinatesOfTheCorners) {
    // With the rectangle flag set, coordinates are in texels and run over the full picture without
    // an inset.
    const ofTexCoords rect = ofTextureCoords(true, 300, 200, 300, 200);
    EXPECT_EQ(rect.s0, 0);
    EXPECT_EQ(rect.t0, 0);
    EXPECT_EQ(rect.s1, 300);
    EXPECT_EQ(rect.t1, 200);

    // 300 x 200 in 512 x 256 storage, one texel in from every edge.
    const ofTexCoords pow2 = ofTextureCoords(false, 300.0f / 512, 200.0f / 256, 512, 256);
    // Without the flag, coordinates are fractions of the storage. One texel is 1/512 across and
    // 1/256 down, so s runs from 1/512 to 299/512 and t from 1/256 to 199/256.
    EXPECT_FLOAT_EQ(pow2.s0, 1.0f / 512);
    EXPECT_FLOAT_EQ(pow2.t0, 1.0f / 256);
    EXPECT_FLOAT_EQ(pow2.s1, 300.0f / 512 - 1.0f / 512);
    EXPECT_FLOAT_EQ(pow2.t1, 200.0f / 256 - 1.0f / 256);

    // A texture without storage gives a point, never a division by zero.
    const ofTexCoords none = ofTextureCoords(false, 0, 0, 0, 0);
    // Exact comparison also catches a NaN from 0/0, which is equal to nothing.
    EXPECT_EQ(none.s0, 0);
    EXPECT_EQ(none.s1, 0);
    EXPECT_EQ(none.t0, 0);
    EXPECT_EQ(none.t1, 0);
}

TEST(TextureLayout, FitsTheDriverLimit) {
    // The limit itself is allowed, and each side is held to it separately. For 2D textures, 9000
    // rounds up to 16384 and still fits. UINT64_MAX has no next power of two, so ofNextPow2 gives
    // 0 for it, and that 0 must not pass as a small size.
    const struct {
        std::uint64_t w, h;
        bool rectangle;
        bool fits;
    } cases[] = {
        {16384, 16384, true, true},  {16385, 1, true, false},      {1, 16385, true, false},
        {9000, 1, false, true},      {16384, 2, false, true},      {16385, 1, false, false},
        {60000, 60000, true, false}, {60000, 60000, false, false}, {UINT64_MAX, 1, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ofTextureFits(c.w, c.h, c.rectangle, 16384), c.fits)
            << c.w << "x" << c.h << (c.rectangle ? " rectangle" : " 2D");
    }
}

// Lengths on both sides of the 16-pixel rounds and of the bytes a round reads past its pixels.
TEST(TextureLayout, RgbWidensToOpaqueRgbaAtEveryLength) {
    for (std::size_t count : {0, 1, 15, 16, 17, 18, 33, 34, 35, 64, 1001}) {
        SCOPED_TRACE(count);
        // The extra last byte is a guard. Filling everything with 7 also reveals an alpha byte
        // that was never written, because it would not be 255.
        std::vector<unsigned char> rgb(3 * count), rgba(4 * count + 1, 7);
        for (std::size_t i = 0; i < rgb.size(); ++i) {
            // Neighbouring bytes differ (11, 48, 85, ...), so swapped channels or a pixel taken
            // from the wrong offset show up.
            rgb[i] = static_cast<unsigned char>(i * 37 + 11);
        }
        ofWidenRgb(rgb.data(), count, rgba.data());
        // Bad pixels are counted so that each length reports one failure instead of up to 1001.
        int wrong = 0;
        for (std::size_t i = 0; i < count; ++i) {
            wrong += rgba[4 * i] != rgb[3 * i] || rgba[4 * i + 1] != rgb[3 * i + 1] ||
                     rgba[4 * i + 2] != rgb[3 * i + 2] || rgba[4 * i + 3] != 255;
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(rgba[4 * count], 7) << "written past the end";
    }
}

TEST(PixelBuffer, SizeIsExactOrRefused) {
    std::size_t size = 1;
    // 32768 x 32768 x 4 is 4 GiB: past any 32-bit count, still a real size.
    ASSERT_TRUE(ofPixelBufferSize(32768, 32768, 4, size));
    EXPECT_EQ(size, std::size_t{1} << 32);
    // 46341 squared is 2147488281, just above the largest signed 32-bit value, 2147483647.
    ASSERT_TRUE(ofPixelBufferSize(46341, 46341, 1, size));
    EXPECT_EQ(size, std::size_t{46341} * 46341);
    // (2^32 - 1) squared is 2^64 - 2^33 + 1, which still fits in 64 bits; four times that does
    // not, and is refused below.
    ASSERT_TRUE(ofPixelBufferSize(0xFFFFFFFFull, 0xFFFFFFFFull, 1, size));
    EXPECT_EQ(size, std::size_t{0xFFFFFFFF} * 0xFFFFFFFF);

    // A marker value: a refused request must leave size untouched. The product 2^32 x 2^32 would
    // wrap to exactly 0, so the overflow has to be detected rather than read off the result.
    size = 7;
    EXPECT_FALSE(ofPixelBufferSize(0xFFFFFFFFull, 0xFFFFFFFFull, 4, size));
    EXPECT_FALSE(ofPixelBufferSize(1ull << 32, 1ull << 32, 1, size));
    EXPECT_EQ(size, 7u);
}

// The forced limit only ever lowers the driver's figure; anything else is no limit at all.
TEST(TextureLayout, AForcedLimitOnlyLowersTheDriversFigure) {
    // Only a string that is entirely a positive decimal number counts. A suffix, an exponent, a
    // leading space, an empty string, zero or a negative number leaves the driver's 16384 in
    // force, as does a number above it.
    const struct {
        const char* forced; // null: unset
        int limit;
    } cases[] = {{nullptr, 16384}, {"64", 64},     {"1", 1},      {"16384", 16384},
                 {"99999", 16384}, {"0", 16384},   {"-8", 16384}, {"64px", 16384},
                 {"", 16384},      {"1e3", 16384}, {" 64", 16384}};
    for (const auto& c : cases) {
        if (c.forced) {
            // The final 1 overwrites the value left by the previous case. The cap has to follow
            // the environment at each call, since all cases run in one process.
            setenv("VIEWER_MAX_TEXTURE_SIZE", c.forced, 1);
        } else {
            unsetenv("VIEWER_MAX_TEXTURE_SIZE");
        }
        EXPECT_EQ(ofTextureSizeCap(16384), c.limit) << (c.forced ? c.forced : "unset");
    }
    // Keeps the last forced value from leaking into tests that run later in the same process.
    unsetenv("VIEWER_MAX_TEXTURE_SIZE");
}

// Every pixel is written by exactly one tile, and every tile's texture holds its part with the
// margin wherever the picture goes on, within the limit.
TEST(TileGrid, TilesCoverThePictureOnceAndReadTheirMarginWithinTheLimit) {
    // The counts follow from a step of limit minus two margins along a side longer than the limit.
    // For 202 x 150 with limit 64 and margin 2 the step is 60, giving 4 x 3 tiles; with margin 31
    // it shrinks to 2, giving 101 x 75. A side within the limit is not split.
    const struct {
        int w, h, limit, margin;
        std::size_t tiles;
    } cases[] = {
        {100, 50, 100, 10, 1},    {101, 50, 100, 10, 2},        {20000, 600, 16384, 128, 2},
        {202, 150, 64, 2, 4 * 3}, {202, 150, 64, 31, 101 * 75}, {7, 300, 64, 0, 5},
        {65, 65, 64, 20, 3 * 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " limit " +
                     std::to_string(c.limit) + " margin " + std::to_string(c.margin));
        std::vector<Tile> tiles;
        std::string why;
        ASSERT_TRUE(planTiles(c.w, c.h, c.limit, c.margin, tiles, why)) << why;
        EXPECT_EQ(tiles.size(), c.tiles);
        std::vector<int> written(static_cast<std::size_t>(c.w) * c.h);
        for (const Tile& t : tiles) {
            EXPECT_LE(t.inWidth, c.limit);
            EXPECT_LE(t.inHeight, c.limit);
            // x, y, width and height are the part a tile writes; the in fields are the larger area
            // it reads. The margin is cut off at the picture's edges, so a tile at x = 0 reads
            // from 0.
            EXPECT_EQ(t.inX, std::max(0, t.x - c.margin));
            EXPECT_EQ(t.inY, std::max(0, t.y - c.margin));
            EXPECT_EQ(t.inX + t.inWidth, std::min(c.w, t.x + t.width + c.margin));
            EXPECT_EQ(t.inY + t.inHeight, std::min(c.h, t.y + t.height + c.margin));
            for (int y = t.y; y < t.y + t.height; ++y) {
                for (int x = t.x; x < t.x + t.width; ++x) {
                    ++written[static_cast<std::size_t>(y) * c.w + x];
                }
            }
        }
        // Counting the pixels written exactly once finds gaps and overlaps alike, as both lower
        // the count.
        EXPECT_EQ(std::count(written.begin(), written.end(), 1), c.w * c.h);
    }
    // What a window shows of a picture: only that part is written, its margin read around it.
    const struct {
        // Position and size of the visible part within a 300 x 70 picture. The last case has a
        // step of 64 - 8 = 56, so 200 x 60 needs 4 x 2 tiles.
        int x, y, w, h, limit, margin;
        std::size_t tiles;
    } parts[] = {{0, 0, 300, 70, 256, 64, 3}, {100, 10, 50, 20, 256, 64, 1},
                 {40, 5, 200, 60, 64, 4, 4 * 2}};
    for (const auto& c : parts) {
        SCOPED_TRACE("part " + std::to_string(c.x) + "," + std::to_string(c.y) + " " +
                     std::to_string(c.w) + "x" + std::to_string(c.h));
        std::vector<Tile> tiles;
        std::string why;
        ASSERT_TRUE(planPartTiles(300, 70, c.x, c.y, c.w, c.h, c.limit, c.margin, tiles, why))
            << why;
        EXPECT_EQ(tiles.size(), c.tiles);
        long area = 0;
        for (const Tile& t : tiles) {
            area += static_cast<long>(t.width) * t.height;
            EXPECT_GE(t.x, c.x);
            EXPECT_LE(t.x + t.width, c.x + c.w);
            EXPECT_LE(t.inWidth, c.limit);
            EXPECT_LE(t.inHeight, c.limit);
            // The margin is clamped to the picture, not to the part. For the part at x = 100 with
            // width 50 and margin 64, the tile reads from 36 to 214.
            EXPECT_EQ(t.inX, std::max(0, t.x - c.margin));
            EXPECT_EQ(t.inX + t.inWidth, std::min(300, t.x + t.width + c.margin));
        }
        EXPECT_EQ(area, static_cast<long>(c.w) * c.h);
    }
    std::vector<Tile> tiles;
    std::string why;
    // Two margins of 32 use up the whole limit of 64 and leave no pixels to write, so planning
    // fails, and the message must name the option to change.
    EXPECT_FALSE(planTiles(202, 150, 64, 32, tiles, why));
    EXPECT_NE(why.find("--tile-margin"), std::string::npos) << why;
    // Within the limit the margin does not matter.
    EXPECT_TRUE(planTiles(64, 64, 64, 32, tiles, why));
    EXPECT_EQ(tiles.size(), 1u);
}

} // namespace
