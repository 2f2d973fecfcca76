// The real viewer binary exporting with no display: its files compared with what its own window
// shows for the same picture and values on a private X server, a batch with bad pictures among
// good ones, and every refusal and failure with its exit status and message.
#include "child_process.h"
#include "picture_files.h"
#include "xclient.h"
#include "xserver.h"

#include <FreeImage.h>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testpics::TempDir;

namespace {

constexpr int kWindowWidth = 1024, kWindowHeight = 768;
constexpr int kPictureX = 10, kPictureY = 40; // where the window draws the picture

struct ViewerRun {
    bool ended = false;
    int status = -1;
    int signal = 0;
    std::string out, err;
};

// Runs the viewer from the source folder (for data/myShader.*) with DISPLAY unset.
ViewerRun runViewer(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env = {}) {
    ChildProcess::Options options;
    options.argv = {BINARY_DIR "/bin/viewer"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.workingDirectory = SOURCE_DIR;
    options.env = env;
    options.unsetEnv = {"DISPLAY"};
    ChildProcess child(options);
    ViewerRun run;
    run.ended = child.waitExit(60s, &run.status, &run.signal);
    run.out = child.out();
    run.err = child.err();
    return run;
}

std::string describe(const ViewerRun& run) {
    return "exit " + std::to_string(run.status) + " signal " + std::to_string(run.signal) +
           "\nstdout: " + run.out + "\nstderr: " + run.err;
}

int lineCount(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Samples that change from pixel to pixel in every channel, so a pixel out of place shows.
testpics::Rgba noise(int x, int y) {
    const auto mix = [](unsigned v) {
        v ^= v >> 13;
        v *= 0x5bd1e995u;
        return static_cast<int>((v ^ (v >> 15)) & 0xFF);
    };
    const unsigned seed =
        static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u;
    return {mix(seed), mix(seed + 1), mix(seed + 2), 40 + mix(seed + 3) * 200 / 255};
}

// A file as RGBA, top row first.
struct Loaded {
    int width = 0, height = 0, bpp = 0;
    std::vector<uint8_t> rgba;
    const uint8_t* at(int x, int y) const {
        return &rgba[(static_cast<size_t>(y) * width + x) * 4];
    }
};

Loaded load(const std::string& path) {
    Loaded picture;
    FIBITMAP* file = FreeImage_Load(FreeImage_GetFileType(path.c_str()), path.c_str());
    if (!file) {
        return picture;
    }
    picture.bpp = static_cast<int>(FreeImage_GetBPP(file));
    FIBITMAP* bitmap = FreeImage_ConvertTo32Bits(file);
    FreeImage_Unload(file);
    picture.width = static_cast<int>(FreeImage_GetWidth(bitmap));
    picture.height = static_cast<int>(FreeImage_GetHeight(bitmap));
    picture.rgba.resize(static_cast<size_t>(picture.width) * picture.height * 4);
    for (int y = 0; y < picture.height; ++y) {
        const BYTE* row = FreeImage_GetScanLine(bitmap, picture.height - 1 - y);
        for (int x = 0; x < picture.width; ++x) {
            uint8_t* out = &picture.rgba[(static_cast<size_t>(y) * picture.width + x) * 4];
            out[0] = row[x * 4 + FI_RGBA_RED];
            out[1] = row[x * 4 + FI_RGBA_GREEN];
            out[2] = row[x * 4 + FI_RGBA_BLUE];
            out[3] = row[x * 4 + FI_RGBA_ALPHA];
        }
    }
    FreeImage_Unload(bitmap);
    return picture;
}

// Compares the window's picture area with the exported picture: "" when every channel is within
// one level, or, with `filtered`, within two levels and beyond one for at most 0.1% of the pixels.
// A filtered picture goes through different projections in the window (1024x768) and in the
// export (the picture's size); the driver snaps the slightly different corner positions to a
// 1/256-pixel grid, which moves the linear filter's weights a little, and a picture of noise
// turns that into an extra level here and there.
std::string windowMismatch(const XClient::Image& shown, const Loaded& exported, bool filtered) {
    const int w = std::min(exported.width, kWindowWidth - kPictureX);
    const int h = std::min(exported.height, kWindowHeight - kPictureY);
    if (shown.width != kWindowWidth || shown.height != kWindowHeight) {
        return "window is " + std::to_string(shown.width) + "x" + std::to_string(shown.height);
    }
    int beyondOne = 0, beyondTwo = 0;
    std::ostringstream first;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const XClient::Image::Pixel p = shown.at(kPictureX + x, kPictureY + y);
            const uint8_t* e = exported.at(x, y);
            const int d =
                std::max({std::abs(p.r - e[0]), std::abs(p.g - e[1]), std::abs(p.b - e[2])});
            if (d > 1 && beyondOne++ == 0) {
                first << "(" << x << ", " << y << "): window " << p.r << "," << p.g << "," << p.b
                      << " file " << int(e[0]) << "," << int(e[1]) << "," << int(e[2]);
            }
            beyondTwo += d > 2;
        }
    }
    const bool fine = filtered ? beyondTwo == 0 && beyondOne * 1000 <= w * h : beyondOne == 0;
    return fine ? ""
                : std::to_string(beyondOne) + " pixels beyond one level, " +
                      std::to_string(beyondTwo) + " beyond two, first " + first.str();
}

struct WindowCase {
    const char* name;
    int width, height, bitsPerPixel;
    float brightness, contrast;
    bool powerOfTwo; // GL_ARB_texture_rectangle hidden from both runs
};

void PrintTo(const WindowCase& c, std::ostream* os) {
    *os << c.name;
}

class ExportMatchesWindow : public ::testing::TestWithParam<WindowCase> {
protected:
    void SetUp() override { FreeImage_Initialise(FALSE); }
    void TearDown() override { FreeImage_DeInitialise(); }
    TempDir dir;
};

TEST_P(ExportMatchesWindow, SamePixelsAsTheViewerDraws) {
    const WindowCase& c = GetParam();
    const std::string picture = dir.file("picture.png");
    const std::string output = dir.file("out.png");
    ASSERT_TRUE(testpics::writeRgb(picture, FIF_PNG, c.width, c.height, c.bitsPerPixel, noise));
    std::map<std::string, std::string> env;
    if (c.powerOfTwo) {
        env["MESA_EXTENSION_OVERRIDE"] = "-GL_ARB_texture_rectangle";
    }
    const std::string b = std::to_string(c.brightness), k = std::to_string(c.contrast);

    const ViewerRun run = runViewer({"-o", output, "-b", b, "-c", k, picture}, env);
    ASSERT_TRUE(run.ended);
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    const Loaded exported = load(output);
    ASSERT_EQ(exported.width, c.width);
    ASSERT_EQ(exported.height, c.height);
    // A grey picture the shader leaves grey stays one grey channel.
    EXPECT_EQ(exported.bpp, c.bitsPerPixel == 24 ? 24 : c.bitsPerPixel);

    // On its own, without the window: the shader's arithmetic on each texel, and alpha as it was.
    if (!c.powerOfTwo) {
        int wrong = 0;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const testpics::Rgba s = noise(x, y);
                const int source[3] = {s.r, c.bitsPerPixel == 8 ? s.r : s.g,
                                       c.bitsPerPixel == 8 ? s.r : s.b};
                for (int ch = 0; ch < 3; ++ch) {
                    const double v = (source[ch] / 255.0 - 0.5) * c.contrast + 0.5 + c.brightness;
                    const long want = std::lround(std::clamp(v, 0.0, 1.0) * 255.0);
                    wrong += std::abs(exported.at(x, y)[ch] - want) > 1;
                }
                if (c.bitsPerPixel == 32) {
                    wrong += exported.at(x, y)[3] != s.a;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }

    PrivateXServer server;
    ASSERT_FALSE(server.display().empty());
    ChildProcess::Options window;
    window.argv = {BINARY_DIR "/bin/viewer", "-b", b, "-c", k, picture};
    window.workingDirectory = SOURCE_DIR;
    window.env = env;
    window.env["DISPLAY"] = server.display();
    ChildProcess viewer(window);
    XClient x(server.display());
    ASSERT_TRUE(x.connected());
    const unsigned long id = x.waitForWindow(30s);
    ASSERT_NE(id, 0u) << viewer.out();
    // A picture larger than the window opens fitted; 1 shows it texel for texel at the corner.
    x.pressKey(id, "1");
    // The first frames may still be on their way: look until they match or time runs out.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    std::string problem;
    for (;;) {
        problem = windowMismatch(x.grab(id), exported, c.powerOfTwo);
        if (problem.empty() || std::chrono::steady_clock::now() > deadline) {
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(problem, "");
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, ExportMatchesWindow,
    ::testing::Values(WindowCase{"Grey", 256, 160, 8, 0.1f, 1.2f, false},
                      WindowCase{"Rgba", 200, 150, 32, -0.05f, 1.5f, false},
                      WindowCase{"OddWidth", 333, 211, 24, 0.1f, 1.2f, false},
                      // Drawn in two bands of rows, both partly visible in the window.
                      WindowCase{"LargerThanWindow", 1400, 900, 24, 0.03f, 0.8f, false},
                      WindowCase{"PowerOfTwo", 301, 203, 24, 0.1f, 1.2f, true}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

class ExportFiles : public ::testing::Test {
protected:
    void SetUp() override { FreeImage_Initialise(FALSE); }
    void TearDown() override { FreeImage_DeInitialise(); }
    std::vector<std::string> folder(const std::string& path) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    TempDir dir;
};

// An unreadable picture and one beyond the pixel budget (the only limit of a picture's size:
// one beyond the texture limit is shaded in tiles) are named, one line each; the good ones
// around them are still written, into a folder made for them, and the status is 1.
TEST_F(ExportFiles, ABatchWritesTheGoodPicturesAndNamesTheBadOnes) {
    ASSERT_TRUE(testpics::writeRgb(dir.file("first.png"), FIF_PNG, 64, 48, 24, noise));
    ASSERT_TRUE(testpics::writeBytes(dir.file("broken.png"), {'n', 'o', 't', ' ', 'a'}));
    ASSERT_TRUE(testpics::writePngHeaderOnly(dir.file("huge.png"), 40000, 4000));
    ASSERT_TRUE(testpics::writeRgb(dir.file("last.bmp"), FIF_BMP, 31, 17, 32, noise));
    const std::string out = dir.file("made/here");

    // The oversized picture first: it is decoded while the context is being made.
    const ViewerRun run =
        runViewer({"-o", out, "--format", "tga", "-b", "0.1", dir.file("huge.png"),
                   dir.file("first.png"), dir.file("broken.png"), dir.file("last.bmp")});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 1) << describe(run);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(lineCount(run.err), 2) << run.err;
    EXPECT_NE(run.err.find("viewer: " + dir.file("broken.png") + ": "), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("viewer: " + dir.file("huge.png") + ": picture of 40000x4000 has"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(folder(out), std::vector<std::string>({"first.tga", "last.tga"}));
    const Loaded first = load(out + "/first.tga"), last = load(out + "/last.tga");
    EXPECT_EQ(first.width, 64);
    EXPECT_EQ(last.width, 31);
    EXPECT_EQ(last.bpp, 32); // TGA keeps the alpha of the 32-bit BMP
    ASSERT_FALSE(first.rgba.empty());
    const double v = noise(5, 7).r / 255.0 + 0.1;
    EXPECT_NEAR(first.at(5, 7)[0], std::lround(std::min(v, 1.0) * 255), 1);
}

// Even with a DISPLAY that names no server, export opens no window: a GLUT start would fail.
TEST_F(ExportFiles, NoWindowEvenWithADisplaySet) {
    ASSERT_TRUE(testpics::writeRgb(dir.file("in.png"), FIF_PNG, 40, 30, 24, noise));
    const ViewerRun run = runViewer({"-o", dir.file("out.jpg"), "-q", "75", dir.file("in.png")},
                                    {{"DISPLAY", ":4242"}});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(load(dir.file("out.jpg")).width, 40);
}

// The driver's on-disk shader cache keeps working for export: the first run stores the shader
// pair's compiled forms, a second run with the same shader finds them all and stores nothing.
TEST_F(ExportFiles, ASecondRunFindsItsShadersInTheDriversCache) {
    ASSERT_TRUE(testpics::writeRgb(dir.file("in.png"), FIF_PNG, 40, 30, 24, noise));
    const std::string cache = dir.file("shader-cache");
    const std::map<std::string, std::string> env = {{"MESA_SHADER_CACHE_DIR", cache},
                                                    {"MESA_SHADER_CACHE_DISABLE", "false"}};
    const auto entries = [&] {
        std::map<std::string, fs::file_time_type> found;
        if (fs::exists(cache)) {
            for (const auto& entry : fs::recursive_directory_iterator(cache)) {
                if (entry.is_regular_file() && entry.path().filename() != "index") {
                    found[entry.path().string()] = entry.last_write_time();
                }
            }
        }
        return found;
    };
    const ViewerRun first = runViewer({"-o", dir.file("first.png"), dir.file("in.png")}, env);
    ASSERT_TRUE(first.ended);
    ASSERT_EQ(first.status, 0) << describe(first);
    const auto stored = entries();
    EXPECT_FALSE(stored.empty()) << "nothing was stored in " << cache;
    const ViewerRun second =
        runViewer({"-o", dir.file("second.png"), "-c", "1.5", dir.file("in.png")}, env);
    ASSERT_TRUE(second.ended);
    ASSERT_EQ(second.status, 0) << describe(second);
    EXPECT_EQ(entries(), stored);
}

// The progress count goes to standard error only when it is a terminal, as `script` gives it.
TEST_F(ExportFiles, ProgressOnlyOnATerminal) {
    ASSERT_TRUE(testpics::writeRgb(dir.file("a.png"), FIF_PNG, 40, 30, 24, noise));
    ASSERT_TRUE(testpics::writeRgb(dir.file("b.png"), FIF_PNG, 30, 40, 24, noise));
    const std::string command = std::string(BINARY_DIR "/bin/viewer -o ") + dir.file("out") + " " +
                                dir.file("a.png") + " " + dir.file("b.png");

    const ViewerRun piped =
        runViewer({"-o", dir.file("piped"), dir.file("a.png"), dir.file("b.png")});
    ASSERT_TRUE(piped.ended);
    EXPECT_EQ(piped.status, 0) << describe(piped);
    EXPECT_EQ(piped.out + piped.err, "");

    ChildProcess::Options options;
    options.argv = {"script", "-qec", command, "/dev/null"};
    options.workingDirectory = SOURCE_DIR;
    options.unsetEnv = {"DISPLAY"};
    ChildProcess terminal(options);
    int status = -1;
    ASSERT_TRUE(terminal.waitExit(60s, &status));
    EXPECT_EQ(status, 0) << terminal.out() << terminal.err();
    EXPECT_NE(terminal.out().find("viewer: exported 1/2"), std::string::npos) << terminal.out();
    EXPECT_NE(terminal.out().find("viewer: exported 2/2"), std::string::npos) << terminal.out();
    EXPECT_EQ(folder(dir.file("out")), std::vector<std::string>({"a.png", "b.png"}));
}

struct BadRow {
    const char* name;
    std::vector<std::string> args; // "@" stands for the test's folder
    std::map<std::string, std::string> env;
    int status;
    std::string stderrPart; // "" when stderr must be empty
    std::string stdoutPart; // "" when stdout must be empty
};

void PrintTo(const BadRow& row, std::ostream* os) {
    *os << row.name;
}

class ExportRefuses : public ExportFiles, public ::testing::WithParamInterface<BadRow> {};

// Each refusal or failure: its status, one line saying what is wrong, and nothing written
// (the input untouched).
TEST_P(ExportRefuses, SaysWhyAndWritesNothing) {
    const BadRow& row = GetParam();
    ASSERT_TRUE(testpics::writeRgb(dir.file("in.png"), FIF_PNG, 40, 30, 24, noise));
    fs::create_directories(dir.file("sub"));
    ASSERT_TRUE(testpics::writeRgb(dir.file("sub/in.png"), FIF_PNG, 20, 10, 24, noise));
    const std::vector<unsigned char> before = testpics::readBytes(dir.file("in.png"));
    // A shader pair whose fragment shader does not compile, outside the checked folder.
    TempDir shaders;
    fs::copy_file(SOURCE_DIR "/data/myShader.vert", shaders.file("broken.vert"));
    ASSERT_TRUE(testpics::writeBytes(shaders.file("broken.frag"),
                                     {'v', 'o', 'i', 'd', ' ', 'm', 'a', 'i', 'n', '(',
                                      ')', '{', 'g', 'l', '_', 'F', 'r', 'a', 'g', '}'}));
    const auto expand = [&](std::string text) {
        for (std::size_t at; (at = text.find_first_of("@%")) != std::string::npos;) {
            text.replace(at, 1, text[at] == '@' ? dir.path() : shaders.path());
        }
        return text;
    };
    std::vector<std::string> args;
    for (const std::string& arg : row.args) {
        args.push_back(expand(arg));
    }
    const std::string stderrPart = expand(row.stderrPart);

    const ViewerRun run = runViewer(args, row.env);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, row.status) << describe(run);
    if (stderrPart.empty()) {
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_EQ(lineCount(run.err), row.status == 2 ? 2 : 1) << run.err;
        EXPECT_NE(run.err.find(stderrPart), std::string::npos) << run.err;
    }
    if (row.stdoutPart.empty()) {
        EXPECT_EQ(run.out, "");
    } else {
        EXPECT_NE(run.out.find(row.stdoutPart), std::string::npos) << run.out;
    }
    EXPECT_EQ(folder(dir.path()), std::vector<std::string>({"in.png", "sub"}));
    EXPECT_EQ(folder(dir.file("sub")), std::vector<std::string>({"in.png"}));
    EXPECT_EQ(testpics::readBytes(dir.file("in.png")), before);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ExportRefuses,
    ::testing::Values(
        BadRow{"OutputIsTheInput", {"-o", "@/in.png", "@/in.png"}, {}, 2, "is the picture", ""},
        BadRow{"FolderOutputOverAnInput",
               {"-o", "@/sub", "--format", "png", "@/sub/in.png"},
               {},
               2,
               "is the picture",
               ""},
        BadRow{"TwoPicturesOneName",
               {"-o", "@/out", "@/in.png", "@/sub/in.png"},
               {},
               2,
               "would both be written to",
               ""},
        BadRow{"UnknownExtension", {"-o", "@/out.xyz", "@/in.png"}, {}, 2, "'xyz'", ""},
        BadRow{"MissingFolder",
               {"-o", "@/no/such/out.png", "@/in.png"},
               {},
               1,
               "viewer: @/no/such/out.png: cannot create a file in",
               ""},
        BadRow{"ShaderDoesNotCompile",
               {"-o", "@/out.png", "-s", "%/broken", "@/in.png"},
               {},
               1,
               "",
               "OF_ERROR: Fragment shader failed to compile."},
        BadRow{"NoSurfacelessEgl",
               {"-o", "@/out.png", "@/in.png"},
               {{"__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/vendor.json"}},
               1,
               "viewer: cannot export: EGL has no surfaceless platform",
               ""}),
    [](const ::testing::TestParamInfo<BadRow>& info) { return std::string(info.param.name); });

} // namespace
