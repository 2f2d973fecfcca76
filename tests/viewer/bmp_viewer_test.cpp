// The real viewer given a BMP with a newer info header on its command line: the window shows
// what it shows for the same picture saved as PNG, pixel for pixel, and a file whose header
// lies shows no picture at all.
#include "bmp_files.h"
#include "child_process.h"
#include "viewer_frame.h"
#include "xclient.h"
#include "xserver.h"

#include "graphics/ofImage.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace viewer {
namespace {

std::string testFolder() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    const fs::path dir = fs::path(BINARY_DIR) / "tests" / "viewer" / "runs" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

// Runs `viewer picture` until its window shows `picture` (none if null) under the three lines
// at their starting values; "" then, else what differed at the last look. Ends it with Escape
// and expects a silent, clean exit.
std::string showsAndEndsCleanly(const std::string& folder, const std::string& path,
                                const Picture* picture) {
    PrivateXServer server;
    if (server.display().empty()) {
        return "no X server";
    }
    ChildProcess::Options options;
    options.argv = {BINARY_DIR "/bin/viewer", path};
    options.workingDirectory = SOURCE_DIR;
    options.env["DISPLAY"] = server.display();
    ChildProcess process(options);
    XClient x(server.display());
    const unsigned long window = x.connected() ? x.waitForWindow(30s) : 0;
    if (!process.started() || window == 0) {
        return "the viewer did not show a window";
    }
    ExpectedFrame base;
    if (picture) {
        base.drawPicture(*picture, 1.0f, 0.0f, Sampling::Texels, 0);
    }
    static const std::regex fpsFormat(R"(\d+\.\d{7})");
    std::string problem;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        const XClient::Image shown = x.grab(window);
        ExpectedFrame expected = base;
        const std::string fps = readFpsText(shown);
        expected.drawOverlay(fps, 0.0f, 1.0f);
        problem = std::regex_match(fps, fpsFormat) ? expected.mismatch(shown)
                                                   : "unreadable frame rate \"" + fps + "\"\n";
        if (problem.empty()) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline || !process.running()) {
            shown.savePpm(folder + "/shown.ppm");
            expected.image().savePpm(folder + "/expected.ppm");
            return problem + "(see " + folder + "/shown.ppm and expected.ppm)";
        }
        std::this_thread::sleep_for(30ms);
    }
    x.pressKey(window, "Escape");
    int status = -1, signal = 0;
    if (!process.waitExit(20s, &status, &signal)) {
        return "the viewer did not end";
    }
    if (status != 0 || signal != 0) {
        return "exit status " + std::to_string(status) + ", signal " + std::to_string(signal);
    }
    if (!process.out().empty()) {
        return "it printed: " + process.out();
    }
    return "";
}

class ViewerBmp : public testing::TestWithParam<std::string> {};

// Only the kinds the window run adds something for; the decode test takes every kind.
const std::vector<std::string> kShownCases = {"v5_24_bottom_up", "v5_24_top_down", "v5_32_alpha",
                                              "v4_16_565",       "v5_8_palette",   "v5_rle8"};

TEST_P(ViewerBmp, ShowsExactlyAsTheSamePictureInPng) {
    ofImage probe; // initialises FreeImage for the PNG twin
    const std::string folder = testFolder();
    for (const testbmp::Case& c : testbmp::modernCases()) {
        if (c.name != GetParam()) {
            continue;
        }
        const std::string bmp = folder + "/" + c.name + ".bmp",
                          png = folder + "/" + c.name + ".png";
        ASSERT_TRUE(testpics::writeBytes(bmp, c.bytes));
        ASSERT_TRUE(testbmp::writePng(png, c.picture));
        const Picture twin = loadPicture(png);
        ASSERT_EQ(twin.width, c.picture.width);
        EXPECT_EQ(showsAndEndsCleanly(folder, bmp, &twin), "");
        return;
    }
    FAIL() << "no case " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Kinds, ViewerBmp, testing::ValuesIn(kShownCases),
                         [](const auto& info) { return info.param; });

TEST(ViewerBmpLie, AHeaderClaimingMoreRowsThanTheFileHoldsShowsNoPicture) {
    const std::string folder = testFolder();
    for (testbmp::Case c : testbmp::modernCases()) {
        if (c.name != "v5_24_bottom_up") {
            continue;
        }
        // Twice the rows: the header now promises pixels past the end of the file.
        const std::uint32_t rows = 2 * c.picture.height;
        for (int i = 0; i < 4; ++i) {
            c.bytes[22 + i] = static_cast<unsigned char>(rows >> (8 * i));
        }
        const std::string bmp = folder + "/overrun.bmp";
        ASSERT_TRUE(testpics::writeBytes(bmp, c.bytes));
        EXPECT_EQ(showsAndEndsCleanly(folder, bmp, nullptr), "");
        return;
    }
    FAIL() << "no 24-bit case";
}

} // namespace
} // namespace viewer
