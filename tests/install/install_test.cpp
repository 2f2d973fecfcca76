// The installed viewer away from the source tree: exports from an empty folder equal the build
// tree's, its window shows the picture shaded, shader names find their files, and a binary
// copied alone runs as a plain run without data/ does.
#include "child_process.h"
#include "files.h"
#include "viewer_frame.h"
#include "viewer_on_screen.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kPicture = SOURCE_DIR "/data/foo.png";
const std::string kBuiltViewer = BINARY_DIR "/bin/viewer";
const std::string kInstalledViewer = INSTALL_PREFIX "/bin/viewer";

struct Exit {
    bool ended = false;
    int status = -1, signal = 0;
    std::string out, err;
    std::string describe() const {
        return "exit " + std::to_string(status) + " signal " + std::to_string(signal) +
               "\nstdout: " + out + "\nstderr: " + err;
    }
};

Exit runIn(const std::string& folder, const std::string& binary,
           const std::vector<std::string>& args) {
    ChildProcess::Options options;
    options.argv = {binary};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.workingDirectory = folder;
    options.unsetEnv = {"DISPLAY"};
    ChildProcess child(options);
    Exit run;
    run.ended = child.waitExit(60s, &run.status, &run.signal);
    run.out = child.out();
    run.err = child.err();
    return run;
}

// The build tree's export from the source folder, where data/ has the shader pair.
const std::string& referenceExport() {
    static TempDir dir;
    static const std::string file = dir.file("reference.png");
    static const Exit run =
        runIn(SOURCE_DIR, kBuiltViewer, {"-o", file, "-b", "0.1", "-c", "1.3", kPicture});
    EXPECT_EQ(run.status, 0) << run.describe();
    return file;
}

// A constant-colour shader pair, so that which pair was used shows in every pixel.
void writeFlatShader(const TempDir& dir, const std::string& base, const std::string& colour) {
    dir.write(base + ".vert", "void main() { gl_Position = ftransform(); }\n");
    dir.write(base + ".frag", "void main() { gl_FragColor = vec4(" + colour + "); }\n");
}

// "" when every pixel of the picture is `pixel`.
std::string allPixels(const viewer::Picture& picture, XClient::Image::Pixel pixel) {
    if (picture.width == 0) {
        return "no picture";
    }
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if (!(picture.at(x, y) == pixel)) {
                const auto p = picture.at(x, y);
                return "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " +
                       std::to_string(p.r) + " " + std::to_string(p.g) + " " + std::to_string(p.b);
            }
        }
    }
    return "";
}

TEST(InstalledViewer, ExportsFromAnEmptyFolderAsTheBuildTreeDoes) {
    const std::string reference = readFile(referenceExport());
    ASSERT_FALSE(reference.empty());

    // The whole prefix moved elsewhere finds its files too.
    TempDir moved;
    fs::copy(INSTALL_PREFIX, moved.file("prefix"), fs::copy_options::recursive);
    for (const std::string& binary : {kInstalledViewer, moved.file("prefix/bin/viewer")}) {
        TempDir work;
        const Exit run =
            runIn(work.path(), binary, {"-o", "out.png", "-b", "0.1", "-c", "1.3", kPicture});
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.status, 0) << binary << "\n" << run.describe();
        EXPECT_EQ(run.out + run.err, "") << binary;
        EXPECT_TRUE(readFile(work.file("out.png")) == reference) << binary << ": files differ";
    }
}

TEST(InstalledViewer, ShaderNamesWithAFolderAreTheCurrentFoldersAndDataComesFirst) {
    struct Case {
        std::string shaderFile; // written in the working folder
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"shaders/mine", {"-s", "shaders/mine"}},
        {"mine", {"-s", "./mine"}},
        {"mine", {"--shader=../work/mine"}},
        {"data/mine", {"-s", "mine"}},
        {"data/myShader", {}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFlatShader(dir, "work/" + c.shaderFile, "0.25, 0.5, 0.75, 1.0");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", "out.png", kPicture});
        const Exit run = runIn(dir.file("work"), kInstalledViewer, args);
        const std::string label = ::testing::PrintToString(c.args);
        ASSERT_TRUE(run.ended) << label;
        EXPECT_EQ(run.status, 0) << label << "\n" << run.describe();
        EXPECT_EQ(allPixels(viewer::loadPicture(dir.file("work/out.png")), {64, 128, 191}), "")
            << label;
    }
}

// The part of the window where the picture is drawn.
viewer::Picture pictureArea(const XClient::Image& shown, int width, int height) {
    viewer::Picture area;
    area.width = width;
    area.height = height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto p = shown.at(viewer::kPictureX + x, viewer::kPictureY + y);
            area.rgb.insert(area.rgb.end(), {static_cast<uint8_t>(p.r), static_cast<uint8_t>(p.g),
                                             static_cast<uint8_t>(p.b)});
        }
    }
    return area;
}

// Runs a binary in a window from an empty folder until its picture area shows `expected`;
// returns what it printed, or fails the test.
std::string showsInWindow(const std::string& binary, const std::vector<std::string>& args,
                          const viewer::Picture& expected) {
    TempDir work;
    ViewerOnScreen run({args, work.path(), "", {}, binary});
    EXPECT_TRUE(run.started()) << binary;
    if (!run.started()) {
        return "";
    }
    bool shown = false;
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         !shown && std::chrono::steady_clock::now() < deadline;) {
        shown = pictureArea(run.x->grab(run.window), expected.width, expected.height).rgb ==
                expected.rgb;
        if (!shown) {
            std::this_thread::sleep_for(30ms);
        }
    }
    EXPECT_TRUE(shown) << binary << ": the window never showed the expected picture\nstdout: "
                       << run.process->out();
    run.press("Escape");
    int status = -1, signal = 0;
    EXPECT_TRUE(run.process->waitExit(20s, &status, &signal)) << binary;
    EXPECT_EQ(status, 0) << binary;
    EXPECT_EQ(signal, 0) << binary;
    return run.process->out();
}

TEST(InstalledViewer, ItsWindowShowsThePictureShaded) {
    const viewer::Picture shaded = viewer::loadPicture(referenceExport());
    ASSERT_GT(shaded.width, 0);
    ASSERT_FALSE(shaded.rgb == viewer::loadPicture(kPicture).rgb) << "the values change nothing";
    EXPECT_EQ(showsInWindow(kInstalledViewer, {"-b", "0.1", "-c", "1.3", kPicture}, shaded), "");
}

TEST(InstalledViewer, ABinaryCopiedAloneRunsLikeAPlainRunWithoutData) {
    TempDir alone;
    fs::create_directories(alone.file("bin"));
    fs::copy_file(kBuiltViewer, alone.file("bin/viewer"));
    fs::permissions(alone.file("bin/viewer"), fs::perms::owner_exec, fs::perm_options::add);
    ASSERT_FALSE(fs::exists(alone.file("share")));

    // Unshaded, with the messages of a plain run from a folder without data/.
    const viewer::Picture unshaded = viewer::loadPicture(kPicture);
    const std::string plain = showsInWindow(kBuiltViewer, {"-b", "0.1", kPicture}, unshaded);
    EXPECT_NE(plain.find("OF_ERROR: Could not open myShader.frag\n"
                         "OF_ERROR: Could not open myShader.vert\n"),
              std::string::npos)
        << plain;
    EXPECT_EQ(showsInWindow(alone.file("bin/viewer"), {"-b", "0.1", kPicture}, unshaded), plain);
}

} // namespace
