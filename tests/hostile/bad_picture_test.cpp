// The real viewer on pictures that crash, hang or exhaust FreeImage's decoders: the decode
// fails in its sandboxed child, the window appears and keeps being drawn, Escape ends the viewer
// with status 0, and standard output holds the one error line that says what happened.
#include "child_process.h"
#include "files.h"
#include "viewer_on_screen.h"
#include "viewer_limits.h"
#include "xclient.h"

#include <FreeImage.h>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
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

// An IFF picture whose one chunk claims a length of -8: FreeImage's chunk reader seeks back to
// the chunk's own start and reads it again, for ever. IFF has no header-only read, so the time
// allowed is that of the largest picture the pixel budget lets through: the runs below lower the
// budget to a megapixel (kSmallBudget), whose time is the floor of 3 s.
Bytes iffChunkLoop() {
    Bytes b = {'F', 'O', 'R', 'M'};
    putBig(b, 0x100, 4);
    for (char c : std::string("ILBMABCD")) {
        b.push_back(static_cast<unsigned char>(c));
    }
    putBig(b, 0xFFFFFFF8u, 4);
    b.resize(b.size() + 64, 0);
    return b;
}

const std::vector<std::string> kSmallBudget = {"--max-pixels", "1000000"};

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
    {"loop", iffChunkLoop,
     "OF_ERROR: ofImage - could not decode data/foo\\.png: the decoder took longer than 3 s\n"},
    {"huge_memory", [] { return photoshopRle(65535, 2); },
     "OF_ERROR: ofImage - could not decode data/foo\\.png: the decoder asked for more memory "
     "than its limit of [0-9]+ MiB\n"},
};

// What the decode failure of each bad picture says, after the file's name.
const char* const kCrashReason =
#ifdef SANITIZED_BUILD
    "the decoder (crashed \\(signal 11\\)|made a forbidden system call)";
#else
    "the decoder crashed \\(signal 11\\)";
#endif

void writeBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// A faulting decoder is reported by its signal, not by the sanitizer's fault handler.
void reportSignals(std::map<std::string, std::string>& env) {
#ifdef SANITIZED_BUILD
    const char* asan = std::getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":handle_segv=0";
#else
    (void)env;
#endif
}

// The real viewer with these arguments, started in `folder`.
ViewerOnScreen::Options viewerIn(const std::string& folder, std::vector<std::string> args) {
    ViewerOnScreen::Options o;
    o.args = std::move(args);
    o.workingDirectory = folder;
    reportSignals(o.env);
    return o;
}

void PrintTo(const BadPicture& c, std::ostream* os) {
    *os << c.name;
}

class BadPictureInViewer : public testing::TestWithParam<BadPicture> {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() /
                 ("viewer-bad-picture-" + std::to_string(getpid()) + "-" + GetParam().name);
        fs::create_directories(folder / "data");
        for (const char* shader : {"myShader.vert", "myShader.frag"}) {
            fs::copy_file(fs::path(SOURCE_DIR) / "data" / shader, folder / "data" / shader);
        }
        writeBytes(folder / "data" / "foo.png", GetParam().make());
    }

    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    fs::path folder;
};

TEST_P(BadPictureInViewer, WindowKeepsDrawingAndOneErrorLineSaysWhatHappened) {
    ViewerOnScreen run(viewerIn(folder.string(), kSmallBudget));
    ASSERT_TRUE(run.started()) << (run.process ? run.process->out() + run.process->err() : "");
    ChildProcess& viewer = *run.process;
    XClient& x = *run.x;
    const unsigned long window = run.window;

    using P = XClient::Image::Pixel;
    const P grey{200, 200, 200};
    auto drawn = [&] { return x.grab(window).at(1000, 700) == grey; };
    auto pumpFor = [&](std::chrono::milliseconds t) { run.pumpFor(t); };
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

// Watch mode: a good picture on screen is saved over with one whose decoder loops. While the
// decoder runs, the frame loop goes on (a key still changes the picture); the good picture stays,
// and the one error line comes when the decoder is stopped.
TEST(BadPictureInWatchMode, TheWindowKeepsDrawingWhileTheDecoderLoops) {
    TempDir dir;
    const fs::path data = fs::path(dir.path()) / "data";
    fs::create_directories(data);
    for (const char* name : {"myShader.vert", "myShader.frag", "foo.png"}) {
        fs::copy_file(fs::path(SOURCE_DIR) / "data" / name, data / name);
    }
    std::vector<std::string> args = kSmallBudget;
    args.push_back("--watch");
    ViewerOnScreen run(viewerIn(dir.path(), args));
    ASSERT_TRUE(run.started()) << (run.process ? run.process->out() + run.process->err() : "");
    ChildProcess& viewer = *run.process;
    XClient& x = *run.x;
    const unsigned long window = run.window;
    auto pumpFor = [&](std::chrono::milliseconds t) { run.pumpFor(t); };

    // A pixel of the picture's grey ramp, away from both ends so that brightness moves it.
    const int px = 10 + 256, py = 40 + 5;
    using P = XClient::Image::Pixel;
    P before{-1, -1, -1};
    for (int i = 0; i < 300; ++i) {
        before = x.grab(window).at(px, py);
        if (before.r > 40 && before.r < 200) {
            break;
        }
        pumpFor(100ms);
    }
    ASSERT_TRUE(before.r > 40 && before.r < 200) << "no picture drawn: " << before.r;

    const fs::path saved = data / "foo.png.new";
    writeBytes(saved, iffChunkLoop());
    fs::rename(saved, data / "foo.png");
    pumpFor(300ms);
    for (int i = 0; i < 10; ++i) {
        x.pressKey(window, "a");
    }
    // Ten steps of 0.01 are 25.5 levels, nine 23: a frame drawn halfway through the presses is
    // not the one that stays.
    const auto allTen = [&](const P& p) { return p.r >= before.r + 25; };
    P during = before;
    for (int i = 0; i < 20 && !allTen(during); ++i) {
        pumpFor(50ms);
        during = x.grab(window).at(px, py);
    }
    EXPECT_EQ(viewer.out(), "") << "the decoder was stopped before the frame loop was seen";
    EXPECT_TRUE(allTen(during)) << "no frame drawn while the decoder ran: " << before.r << " to "
                                << during.r;

    // A child spinning on a core of its own meets its processor-time limit as the clock's runs
    // out: the line is the clock's either way.
    const std::string line =
        "OF_ERROR: ofImage - could not decode data/foo.png: the decoder took longer than 3 s";
    EXPECT_TRUE(viewer.waitForLine(line, 20s)) << viewer.out();
    pumpFor(200ms);
    EXPECT_EQ(x.grab(window).at(px, py), during) << "the good picture did not stay";

    x.pressKey(window, "Escape");
    int status = -1, signal = 0;
    ASSERT_TRUE(viewer.waitExit(20s, &status, &signal));
    EXPECT_EQ(signal, 0) << viewer.err();
    EXPECT_EQ(status, 0) << viewer.err();
    EXPECT_EQ(viewer.out(), line + "\n");
}

// Export: the bad pictures between two good ones. Each bad one gets one line naming it, the good
// ones are written, and the run ends with status 1.
TEST(BadPictureInExport, TheBatchGoesOnAndEndsWithStatusOne) {
    TempDir dir;
    const fs::path folder = dir.path();
    std::vector<std::string> argv = {BINARY_DIR "/bin/viewer",
                                     "-s",
                                     SOURCE_DIR "/data/myShader",
                                     "-o",
                                     (folder / "out").string(),
                                     kSmallBudget[0],
                                     kSmallBudget[1]};
    fs::copy_file(fs::path(SOURCE_DIR) / "data" / "foo.png", folder / "first.png");
    argv.push_back((folder / "first.png").string());
    for (const BadPicture& bad : kBadPictures) {
        const fs::path path = folder / (std::string(bad.name) + ".png");
        writeBytes(path, bad.make());
        argv.push_back(path.string());
    }
    fs::copy_file(fs::path(SOURCE_DIR) / "data" / "foo.png", folder / "last.png");
    argv.push_back((folder / "last.png").string());

    ChildProcess::Options options;
    options.argv = argv;
    options.unsetEnv = {"DISPLAY"};
    reportSignals(options.env);
    ChildProcess exporter(options);
    ASSERT_TRUE(exporter.started());
    int status = -1, signal = 0;
    ASSERT_TRUE(exporter.waitExit(120s, &status, &signal));
    EXPECT_EQ(signal, 0) << exporter.err();
    EXPECT_EQ(status, 1) << exporter.err();
    EXPECT_EQ(exporter.out(), "");
    const std::string expected =
        "viewer: " + (folder / "crash.png").string() + ": " + kCrashReason + "\n" +
        "viewer: " + (folder / "loop.png").string() + ": the decoder took longer than 3 s\n" +
        "viewer: " + (folder / "huge_memory.png").string() +
        ": the decoder asked for more memory than its limit of [0-9]+ MiB\n";
    std::string err = exporter.err();
#ifdef SANITIZED_BUILD
    // Only the lines of the export itself: the sanitizer may add a report of its own.
    std::string own;
    for (std::size_t at = 0; at < err.size();) {
        const std::size_t end = err.find('\n', at);
        const std::string line = err.substr(at, end == std::string::npos ? end : end - at + 1);
        if (line.rfind("viewer: ", 0) == 0) {
            own += line;
        }
        at = end == std::string::npos ? err.size() : end + 1;
    }
    err = own;
#endif
    EXPECT_TRUE(std::regex_match(err, std::regex(expected))) << exporter.err();
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(folder / "out")) {
        written.push_back(entry.path().filename().string());
    }
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"first.png", "last.png"}));
}

// An 8-bit BMP of w x h pixels with a grey palette, run-length coded and ended at once: the
// pixels it leaves out are the first colour. About a kilobyte whatever its size.
Bytes greyRle8Bmp(std::uint32_t w, std::uint32_t h) {
    Bytes b;
    const auto put = [&b](std::uint32_t v, int size) {
        for (int i = 0; i < size; ++i) {
            b.push_back(static_cast<unsigned char>(v >> (8 * i)));
        }
    };
    const std::uint32_t offset = 14 + 40 + 256 * 4;
    b = {'B', 'M'};
    put(offset + 2, 4);
    put(0, 4);
    put(offset, 4);
    put(40, 4);
    put(w, 4);
    put(h, 4);
    put(1, 2);
    put(8, 2);
    put(1, 4); // RLE8
    put(2, 4);
    put(2835, 4);
    put(2835, 4);
    put(256, 4);
    put(0, 4);
    for (std::uint32_t i = 0; i < 256; ++i) {
        put(i * 0x010101u, 4);
    }
    b.push_back(0); // end of the picture
    b.push_back(1);
    return b;
}

// A w x h PNG of `bpp` grey bits (1 or 8), every row alike, written by FreeImage.
bool writeGreyPng(const std::string& path, unsigned w, unsigned h, unsigned bpp) {
    FIBITMAP* bitmap =
        FreeImage_Allocate(static_cast<int>(w), static_cast<int>(h), static_cast<int>(bpp));
    if (!bitmap) {
        return false;
    }
    RGBQUAD* palette = FreeImage_GetPalette(bitmap);
    for (unsigned i = 0; i < (1u << bpp); ++i) {
        const auto v = static_cast<BYTE>(i * 255 / ((1u << bpp) - 1));
        palette[i] = RGBQUAD{v, v, v, 0};
    }
    const bool saved = FreeImage_Save(FIF_PNG, bitmap, path.c_str(), PNG_Z_BEST_COMPRESSION);
    FreeImage_Unload(bitmap);
    return saved;
}

// The peak resident memory (KiB) of an export of `picture`, of the viewer and of the processes
// it waited for, and its exit status; -1 if it could not be run.
struct ExportPeak {
    pid_t pid = -1;
    long peakKiB = -1;
    int status = -1;
};

ExportPeak startExport(const std::string& picture, const std::string& out) {
    ExportPeak run;
    run.pid = fork();
    if (run.pid == 0) {
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        dup2(null, 0);
        dup2(null, 1);
        unsetenv("DISPLAY");
        execl(BINARY_DIR "/bin/viewer", "viewer", "-s", SOURCE_DIR "/data/myShader", "-o",
              out.c_str(), picture.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return run;
}

void finishExport(ExportPeak& run) {
    rusage usage{};
    int status = 0;
    if (run.pid > 0 && wait4(run.pid, &status, 0, &usage) == run.pid) {
        run.peakKiB = usage.ru_maxrss;
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
}

// Small files declaring about 120 megapixels, of the kinds kept at one byte a pixel (1-bit and
// 8-bit grey PNG, an RLE8 BMP with a grey palette): exporting one costs the program at most 5
// bytes a pixel above an export of a 16 x 16 picture, where the pixels taken from the decoder,
// the driver's texture and the written picture's rows could each be a picture's worth.
TEST(PictureMemory, SmallFilesOfHugeGreyPicturesCostAtMostFiveBytesAPixel) {
#ifdef SANITIZED_BUILD
    GTEST_SKIP() << "the sanitizers' shadow memory and quarantine are not the program's";
#endif
    FreeImage_Initialise(FALSE);
    TempDir dir;
    constexpr unsigned kSide = 11000;
    const struct {
        const char* name;
        unsigned side;
    } pictures[] = {
        {"idle.png", 16}, {"one-bit.png", kSide}, {"grey.png", kSide}, {"palette.bmp", kSide}};
    ASSERT_TRUE(writeGreyPng(dir.file("idle.png"), 16, 16, 8));
    ASSERT_TRUE(writeGreyPng(dir.file("one-bit.png"), kSide, kSide, 1));
    ASSERT_TRUE(writeGreyPng(dir.file("grey.png"), kSide, kSide, 8));
    writeBytes(dir.file("palette.bmp"), greyRle8Bmp(kSide, kSide));
    FreeImage_DeInitialise();
    ExportPeak runs[std::size(pictures)];
    for (std::size_t i = 0; i < std::size(pictures); ++i) {
        EXPECT_LT(fs::file_size(dir.file(pictures[i].name)), 200u << 10) << pictures[i].name;
        runs[i] = startExport(dir.file(pictures[i].name), dir.file(std::to_string(i) + ".png"));
    }
    for (ExportPeak& run : runs) {
        finishExport(run);
    }
    ASSERT_EQ(runs[0].status, 0);
    for (std::size_t i = 1; i < std::size(pictures); ++i) {
        SCOPED_TRACE(pictures[i].name);
        ASSERT_EQ(runs[i].status, 0);
        EXPECT_GT(fs::file_size(dir.file(std::to_string(i) + ".png")), 0u);
        const double perPixel = static_cast<double>(runs[i].peakKiB - runs[0].peakKiB) * 1024 /
                                (double(pictures[i].side) * pictures[i].side);
        EXPECT_LE(perPixel, 5.0) << runs[i].peakKiB << " KiB at the peak, " << runs[0].peakKiB
                                 << " KiB idle";
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, BadPictureInViewer, testing::ValuesIn(kBadPictures),
                         [](const testing::TestParamInfo<BadPicture>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
