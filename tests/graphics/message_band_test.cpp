// The message band's lines and layout: no display.
#include "graphics/MessageBand.h"

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

TEST(ScreenLines, SplitWrapAndMakePrintable) {
    struct Case {
        // The case with a zero byte is built with an explicit length of 6, since a plain literal
        // would end at that byte.
        std::string text;
        std::size_t width;
        Lines lines;
    };
    // Trailing empty lines go but inner ones stay. Tabs fill to the next multiple of 4 columns, so
    // the one after x adds 3 spaces. Unprintable bytes become one '?' each, two for a two-byte
    // UTF-8 character.
    const Case cases[] = {
        {"", 10, {}},
        {"one\ntwo\n\n\n", 10, {"one", "two"}},
        {"0:5(12): error: x\r\n", 80, {"0:5(12): error: x"}},
        {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
        {"\tx\ty", 80, {"    x   y"}},
        {std::string("a\0b\x01\xc3\xa9", 6), 80, {"a?b???"}},
        {"a\n\nb", 80, {"a", "", "b"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(screenLines(c.text, c.width), c.lines) << c.text;
    }
}

TEST(CapLines, TheLastLineCountsWhatDidNotFit) {
    EXPECT_EQ(capLines({"a", "b"}, 2), (Lines{"a", "b"}));
    // The counting line takes a place itself: 4 lines in 3 places show 2 and count 2.
    EXPECT_EQ(capLines({"a", "b", "c", "d"}, 3), (Lines{"a", "b", "... and 2 more lines"}));
    EXPECT_EQ(capLines({"a"}, 0), Lines{});
}

TEST(LayoutBand, TheBandSitsAtTheBottomAndNeverReachesTheValueLines) {
    // The value lines' glyphs reach down to row 40.
    const int valueLinesBottom = 40;
    for (int height : {768, 600, 200, 60}) {
        const std::size_t capacity = bandCapacity(height);
        // At height 60 the capacity is 0: one line needs 20 rows, which would put the top at row
        // 40, not below it.
        for (std::size_t lines : {std::size_t(1), std::size_t(3), capacity, capacity + 20}) {
            const BandLayout band = layoutBand(height, lines);
            ASSERT_EQ(band.baselines.size(), std::min(lines, capacity)) << height;
            if (band.baselines.empty()) {
                continue;
            }
            EXPECT_EQ(band.top + band.height, height) << "flush with the bottom";
            EXPECT_GT(band.top, valueLinesBottom) << height << " " << lines;
            for (std::size_t i = 0; i < band.baselines.size(); ++i) {
                // Each glyph cell (origin - 11 to origin + 2) inside the band, 14 rows apart.
                EXPECT_GE(band.baselines[i] - 11, band.top);
                EXPECT_LT(band.baselines[i] + 2, band.top + band.height);
                if (i > 0) {
                    EXPECT_EQ(band.baselines[i] - band.baselines[i - 1], 14);
                }
            }
        }
    }
    // 51 lines take 51 * 14 + 6 = 720 rows, so the top is row 48; a 52nd would move it to 34.
    EXPECT_EQ(bandCapacity(768), 51u);
    EXPECT_EQ(bandCapacity(40), 0u);
    const BandLayout two = layoutBand(768, 2);
    EXPECT_EQ(two.top, 768 - 34);
    // The last baseline, 762, leaves 6 rows to the edge.
    EXPECT_EQ(two.baselines, (std::vector<int>{768 - 34 + 14, 768 - 34 + 28}));
}

TEST(BandLines, EachMessageWrapsOnItsOwnAtTheBandsWidth) {
    // The five left over get a row of their own, which the next message does not fill up.
    const std::string longOne(kBandLineWidth + 5, 'x');
    EXPECT_EQ(bandLines({"one", longOne, "two\nthree"}),
              (Lines{"one", std::string(kBandLineWidth, 'x'), "xxxxx", "two", "three"}));
}

} // namespace
