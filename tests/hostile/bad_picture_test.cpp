// The real viewer on pictures that crash, hang or exhaust FreeImage's decoders: the decode
// fails in its sandboxed child, the window appears and keeps being drawn, Escape ends the viewer
// with status 0, and standard output holds the one error line that says what happened.
#include "child_process.h"
#include "xclient.h"
#include "xserver.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

void putBig(Bytes& b, std::uint32_t v, int size) {
    for (int i = size - 1; i >= 0; --i) {
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
}

// A 24 x 16 RGB Photoshop picture with RLE-packed lines, each line a run of 24 zero bytes. A
// first line byte count of 155 where the data holds 2 makes FreeImage unpack past its line
// buffer; a channel count of 65535 makes it ask for gigabytes.
Bytes photoshopRle(std::uint32_t channels, std::uint32_t firstCount) {
    const std::uint32_t w = 24, h = 16, lines = 3 * h;
    Bytes b = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
    putBig(b, channels, 2);
    putBig(b, h, 4);
    putBig(b, w, 4);
    putBig(b, 8, 2); // bits per channel
    putBig(b, 3, 2); // RGB
    putBig(b, 0, 4); // no colour mode data, resources or layers
    putBig(b, 0, 4);
    putBig(b, 0, 4);
    putBig(b, 1, 2); // RLE
    for (std::uint32_t i = 0; i < lines; ++i) {
        putBig(b, i == 0 ? firstCount : 2, 2);
    }
    for (std::uint32_t i = 0; i < lines; ++i) {
        b.push_back(static_cast<unsigned char>(256 - (w - 1))); // repeat the next byte 24 times
        b.push_back(0);
    }
    return b;
}

// The first 8 bytes of an OpenEXR file, magic number and version: FreeImage's header reader
// loops on it for ever.
Bytes truncatedExr() {
    return {0x76, 0x2f, 0x31, 0x01, 0x02, 0x00, 0x00, 0x00};
}

struct BadPicture {
    const char* name;
    Bytes (*make)();
    const char* line; // the stdout, as a regular expression
};

const BadPicture kBadPictures[] = {
    {"crash", [] { return photoshopRle(3, 155); },
#ifdef SANITIZED_BUILD
     // The sanitizer's checked copies see the overflow first; its report then reads files,
     // which the sandbox does not allow.
     "OF_ERROR: ofImage - could not decode data/foo\\.png: the decoder (crashed \\(signal 11\\)|"
     "made a forbidden system call)\n"},
#else
     "OF_ERROR: ofImage - could not decode data/foo\\.png: the decoder crashed \\(signal 11\\)\n"},
#endif
    {"loop", truncatedExr,
     "OF_ERROR: ofImage - could not decode data/foo\\.png: the decoder took longer than 3 s to "
     "read the picture's header\n"},
    {"huge_memory", [] { return photoshopRle(65535, 2); },
     "OF_ERROR: ofImage - could not decode data/foo\\.png: the decoder asked for more memory "
     "than its limit of [0-9]+ MiB\n"},
};

void PrintTo(const BadPicture& c, std::ostream* os) {
    *os << c.name;
}

#ifdef SANITIZED_BUILD
constexpr long kPeakLimitKiB = 1024 * 1024;
#else
constexpr long kPeakLimitKiB = 400 * 1024;
#endif

long peakResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

class BadPictureInViewer : public testing::TestWithParam<BadPicture> {
protected:
    void SetUp() override {
        ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
        folder = fs::temp_directory_path() /
                 ("viewer-bad-picture-" + std::to_string(getpid()) + "-" + GetParam().name);
        fs::create_directories(folder / "data");
        for (const char* shader : {"myShader.vert", "myShader.frag"}) {
            fs::copy_file(fs::path(SOURCE_DIR) / "data" / shader, folder / "data" / shader);
        }
        const Bytes bytes = GetParam().make();
        std::ofstream(folder / "data" / "foo.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    PrivateXServer server;
    fs::path folder;
};

TEST_P(BadPictureInViewer, WindowKeepsDrawingAndOneErrorLineSaysWhatHappened) {
    ChildProcess::Options options;
    options.argv = {BINARY_DIR "/bin/viewer"};
    options.workingDirectory = folder.string();
    options.env["DISPLAY"] = server.display();
#ifdef SANITIZED_BUILD
    // A decoder that faults is reported by its signal, not by the sanitizer's fault handler.
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":handle_segv=0";
#endif
    ChildProcess viewer(options);
    ASSERT_TRUE(viewer.started());
    XClient x(server.display());
    ASSERT_TRUE(x.connected());
    const unsigned long window = x.waitForWindow(30s);
    ASSERT_NE(window, 0u) << viewer.out() << viewer.err();

    using P = XClient::Image::Pixel;
    const P grey{200, 200, 200};
    auto drawn = [&] { return x.grab(window).at(1000, 700) == grey; };
    auto pumpFor = [&](std::chrono::milliseconds t) {
        viewer.waitForOutput([](const std::string&) { return false; }, t);
    };
    for (int i = 0; i < 300 && !drawn() && viewer.running(); ++i) {
        pumpFor(100ms);
    }
    ASSERT_TRUE(drawn()) << "no frame\n" << viewer.out() << viewer.err();
    // Drawn again a second later: the frame loop goes on.
    x.pressKey(window, "a");
    pumpFor(1s);
    ASSERT_TRUE(viewer.running()) << viewer.out() << viewer.err();
    EXPECT_TRUE(drawn());

    const long peak = peakResidentKiB(viewer.id());
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, kPeakLimitKiB) << "peak resident memory " << peak << " KiB";

    x.pressKey(window, "Escape");
    int status = -1, signal = 0;
    ASSERT_TRUE(viewer.waitExit(20s, &status, &signal));
    EXPECT_EQ(signal, 0) << viewer.err();
    EXPECT_EQ(status, 0) << viewer.err();
    EXPECT_TRUE(std::regex_match(viewer.out(), std::regex(GetParam().line))) << viewer.out();
#ifndef SANITIZED_BUILD
    EXPECT_EQ(viewer.err(), "");
#endif
}

INSTANTIATE_TEST_SUITE_P(Pictures, BadPictureInViewer, testing::ValuesIn(kBadPictures),
                         [](const testing::TestParamInfo<BadPicture>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
