// Reading a shader file with its checks, and the layout of the message band: no display.
#include "live/ReloadReport.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// Checks the reading, splitting, capping and placing of message text one function at a time, on
// real temporary files and plain values. Reading gives either the whole source or one problem
// line. Splitting and capping turn text into a bounded list of lines, and the layout turns a line
// count and a window height into pixel rows. The tests share no state, so their order does not
// matter.
TEST(ReadShaderSource, GoodFilesAreReadWholeAndBadOnesRefusedWithOneLine) {
    char pattern[] = "/tmp/shader-source-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string good = "void main()\n{\n    gl_FragColor = vec4(1.0);\n}";
    std::ofstream(dir + "/good.frag", std::ios::binary) << good;
    std::ofstream(dir + "/empty.frag");
    std::ofstream(dir + "/nul.frag", std::ios::binary) << std::string("void main()\n{\n\0}\n", 16);
    std::ofstream(dir + "/huge.frag", std::ios::binary)
        << std::string(5 << 20, ' ') << "void main() {}\n";
    // Exactly at the limit, which is still accepted.
    std::ofstream(dir + "/limit.frag", std::ios::binary) << std::string(kMaxShaderBytes, ' ');
    fs::create_directory(dir + "/folder.frag");
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so it
    // has to be refused without that wait or the test would hang.
    ASSERT_EQ(mkfifo((dir + "/fifo.frag").c_str(), 0644), 0);

    struct Case {
        const char* name;
        bool ok;
        std::string text; // the source, or the problem
    };
    const Case cases[] = {
        {"good.frag", true, good},
        {"empty.frag", true, ""},
        {"limit.frag", true, std::string(kMaxShaderBytes, ' ')},
        {"missing.frag", false, "/missing.frag: No such file or directory"},
        {"nul.frag", false, "/nul.frag: holds a NUL byte on line 3; is it a shader file?"},
        {"huge.frag", false, "/huge.frag: larger than 1048576 bytes, too large for a shader"},
        {"folder.frag", false, "/folder.frag: is a folder, not a shader file"},
        {"fifo.frag", false, "/fifo.frag: is not a regular file"},
    };
    for (const Case& c : cases) {
        // The old content shows that success replaces the text rather than appending, and that a
        // refusal clears it.
        std::string text = "left over", problem;
        const bool ok = readShaderSource(dir + "/" + c.name, text, problem);
        EXPECT_EQ(ok, c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(text, c.text) << c.name;
        } else {
            EXPECT_EQ(text, "") << c.name;
            EXPECT_EQ(problem, dir + c.text) << c.name;
        }
    }
    fs::remove_all(dir);
}

TEST(ScreenLines, SplitWrapAndMakePrintable) {
    struct Case {
        std::string text;
        std::size_t width;
        Lines lines;
    };
    // Trailing newlines add no lines, but a blank line between others stays. Tabs advance to the
    // next multiple of 4: in the tab row x lands in column 4 and y in column 8. Unprintable
    // characters are replaced byte by byte, so the two bytes c3 a9 give two question marks.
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
    // The counting line takes one of the 3 places, so 2 lines are kept and 2 are counted.
    EXPECT_EQ(capLines({"a", "b", "c", "d"}, 3), (Lines{"a", "b", "... and 2 more lines"}));
    EXPECT_EQ(capLines({"a"}, 0), Lines{});
}

TEST(LayoutBand, TheBandSitsAtTheBottomAndNeverReachesTheValueLines) {
    // The value lines' glyphs reach down to row 40.
    const int valueLinesBottom = 40;
    for (int height : {768, 600, 200, 60}) {
        const std::size_t capacity = bandCapacity(height);
        for (std::size_t lines : {std::size_t(1), std::size_t(3), capacity, capacity + 20}) {
            const BandLayout band = layoutBand(height, lines);
            ASSERT_EQ(band.baselines.size(), std::min(lines, capacity)) << height;
            // A height too small for one line gives an empty band, which has no position to check.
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
    // A band takes 14 rows a line plus 6: 51 lines need 720 and start at row 48, while 52 would
    // start at 34, inside the value lines.
    EXPECT_EQ(bandCapacity(768), 51u);
    EXPECT_EQ(bandCapacity(40), 0u);
    const BandLayout two = layoutBand(768, 2);
    EXPECT_EQ(two.top, 768 - 34);
    EXPECT_EQ(two.baselines, (std::vector<int>{768 - 34 + 14, 768 - 34 + 28}));
}

} // namespace
