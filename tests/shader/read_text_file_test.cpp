// Reading shader sources needs no GL context: these run without a display.
#include "shader/Shader.h"
#include "shader_test_support.h"

#include <gtest/gtest.h>

namespace {

using shadertest::LogCapture;
using shadertest::ScratchDir;
using Lines = std::vector<std::string>;

TEST(ReadTextFile, EveryLineOfTheResultEndsInOneLineEnd) {
    using namespace std::string_literals;
    struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"abc", "abc\n"},
        {"abc\n", "abc\n\n"},
        {"", "\n"},
        {"a\n\nb", "a\n\nb\n"},
        {"\n", "\n\n"},
        // The text carries its own length: a zero byte does not cut it short.
        {"a\0b"s, "a\0b\n"s},
    };
    ScratchDir dir;
    dir.enter();
    Shader shader;
    for (const auto& c : cases) {
        dir.write("data/case.txt", c.bytes);
        LogCapture log(OF_LOG_VERBOSE);
        EXPECT_EQ(shader.readTextFile("case.txt"), c.text) << testing::PrintToString(c.bytes);
        EXPECT_EQ(log.lines, Lines{"OF_VERBOSE: Loaded case.txt, " + std::to_string(c.text.size()) +
                                   " characters.\n"});
    }
}

TEST(ReadTextFile, AMissingFileGivesAnEmptyTextAndOneErrorLine) {
    ScratchDir dir;
    dir.enter();
    Shader shader;
    LogCapture log;
    EXPECT_EQ(shader.readTextFile("absent.frag"), "");
    EXPECT_EQ(log.lines, Lines{"OF_ERROR: Could not open absent.frag\n"});
}

TEST(ReadTextFile, NamesResolveOnceUnderTheDataFolderAndAbsolutePathsStayAsGiven) {
    ScratchDir dir;
    dir.write("data/n.txt", "plain");
    // Reached only if "data/n.txt" were prefixed a second time.
    dir.write("data/data/n.txt", "doubled");
    dir.write("elsewhere/n.txt", "absolute");
    dir.enter();
    Shader shader;
    const std::string absolute = dir.file("elsewhere/n.txt");

    LogCapture log(OF_LOG_VERBOSE);
    EXPECT_EQ(shader.readTextFile("n.txt"), "plain\n");
    EXPECT_EQ(shader.readTextFile("data/n.txt"), "plain\n");
    EXPECT_EQ(shader.readTextFile(absolute), "absolute\n");
    // Messages name the file as it was asked for, not the resolved path.
    EXPECT_EQ(log.lines, (Lines{"OF_VERBOSE: Loaded n.txt, 6 characters.\n",
                                "OF_VERBOSE: Loaded data/n.txt, 6 characters.\n",
                                "OF_VERBOSE: Loaded " + absolute + ", 9 characters.\n"}));
}

} // namespace
