// The real viewer in watch mode on a private X server: files saved the ways editors and tools
// save them, each checked on the window's pixels; broken shaders and pictures keeping the last
// good ones with the reason in the message band; and the command line's answers.
#include "child_process.h"
#include "gl_trace.h"
#include "viewer_frame.h"
#include "viewer_on_screen.h"
#include "xclient.h"
#include "xserver.h"

#include "graphics/ofBitmapFont.h"

#include <FreeImage.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace viewer {
namespace {

const std::string kSourceData = std::string(SOURCE_DIR) + "/data";
const XClient::Image::Pixel kBand{40, 0, 0};
const XClient::Image::Pixel kWhite{255, 255, 255};

std::string testFolder() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    const fs::path dir = fs::path(BINARY_DIR) / "tests" / "watch" / "runs" /
                         (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void shell(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A w x h RGB picture with a pattern of its own, written as PNG.
void writePng(const std::string& path, int w, int h, int seed) {
    FIBITMAP* bitmap = FreeImage_Allocate(w, h, 24);
    for (int y = 0; y < h; ++y) {
        BYTE* line = FreeImage_GetScanLine(bitmap, h - 1 - y);
        for (int x = 0; x < w; ++x) {
            line[x * 3 + FI_RGBA_RED] = static_cast<BYTE>(x * 3 + seed);
            line[x * 3 + FI_RGBA_GREEN] = static_cast<BYTE>(y * 5 + seed * 7);
            line[x * 3 + FI_RGBA_BLUE] = static_cast<BYTE>((x ^ y) + seed * 31);
        }
    }
    FreeImage_Save(FIF_PNG, bitmap, path.c_str(), 0);
    FreeImage_Unload(bitmap);
}

// A picture of one colour, for shaders that draw one.
Picture solid(int w, int h, XClient::Image::Pixel c) {
    Picture p;
    p.width = w;
    p.height = h;
    for (int i = 0; i < w * h; ++i) {
        p.rgb.insert(p.rgb.end(), {static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g),
                                   static_cast<uint8_t>(c.b)});
    }
    return p;
}

// The lines of the message band, read back glyph by glyph ('?' where a cell is no glyph);
// `top` gets the band's first row, or the window's height when there is no band.
std::vector<std::string> readBand(const XClient::Image& screen, int* top) {
    int y = kWindowHeight;
    while (y > 0 && screen.at(2, y - 1) == kBand) {
        --y;
    }
    *top = y;
    std::vector<std::string> lines;
    for (int base = y + 3 + 11; base + 2 < kWindowHeight; base += 14) {
        std::string line;
        for (int penX = 10; penX + OF_BITMAP_GLYPH_WIDTH <= kWindowWidth - 8; penX += 8) {
            unsigned char seen[OF_BITMAP_GLYPH_ROWS] = {};
            bool clean = true;
            for (int row = 0; row < OF_BITMAP_GLYPH_ROWS; ++row) {
                for (int bit = 0; bit < OF_BITMAP_GLYPH_WIDTH; ++bit) {
                    const XClient::Image::Pixel p = screen.at(penX + bit, base + 2 - row);
                    if (p == kWhite) {
                        seen[row] |= 0x80 >> bit;
                    } else if (!(p == kBand)) {
                        clean = false;
                    }
                }
            }
            char found = '?';
            for (int code = 32; clean && code < 127; ++code) {
                if (std::equal(seen, seen + OF_BITMAP_GLYPH_ROWS, ofBitmapFont[code])) {
                    found = static_cast<char>(code);
                    break;
                }
            }
            line += found;
        }
        line.erase(line.find_last_not_of(' ') + 1);
        lines.push_back(line);
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) {
        text += l + "\n";
    }
    return text;
}

// What the window should show: a picture (as it should come out of the shader) at (10, 40),
// the value lines, and either no message band or one whose text matches `band`.
struct Look {
    const Picture* picture = nullptr;
    float contrast = 1.0f, brightness = 0.0f; // applied to the picture's colours
    int tolerance = 1;
    std::string brightnessText = "0.0000000", contrastText = "1.0000000";
    std::string band; // a regular expression for the band's text; empty for no band
};

// "" when the grab shows the look, else what differs.
std::string differences(const Look& look, const XClient::Image& shown) {
    ExpectedFrame expected;
    if (look.picture) {
        expected.drawPicture(*look.picture, look.contrast, look.brightness, Sampling::Texels,
                             look.tolerance);
    }
    const std::string fps = readFpsText(shown);
    if (!std::regex_match(fps, std::regex(R"(\d+\.\d{7})"))) {
        return "unreadable frame rate \"" + fps + "\"\n";
    }
    expected.drawText("fps: " + fps, 10, 18);
    expected.drawText("brightness (a/s) : " + look.brightnessText, 10, 28);
    expected.drawText("contrast (z/x): " + look.contrastText, 10, 38);
    if (!look.band.empty()) {
        int top = 0;
        const std::vector<std::string> lines = readBand(shown, &top);
        if (top >= kWindowHeight) {
            return "no message band\n";
        }
        if (!std::regex_match(joined(lines), std::regex(look.band))) {
            return "the band says:\n" + joined(lines) + "and not:\n" + look.band + "\n";
        }
        // The band and its glyphs, exactly, and nothing else changed above it.
        expected.fill(0, top, kWindowWidth, kWindowHeight - top, kBand.r, kBand.g, kBand.b);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            expected.drawText(lines[i], 10, top + 3 + 11 + static_cast<int>(i) * 14);
        }
    }
    return expected.mismatch(shown);
}

// The viewer with arguments, on its own X server, started in `work`.
class WatchRun : public ViewerOnScreen {
public:
    WatchRun(const std::string& folder, const std::string& work, std::vector<std::string> args,
             const std::string& traceFile = "")
        : ViewerOnScreen({std::move(args), work, traceFile, {}}), folder(folder) {}

    // Waits until the window shows the look: "" then, else the last difference (the grab
    // and the expectation saved in the test's folder).
    std::string waitFor(const Look& look, std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const XClient::Image shown = x->grab(window);
            const std::string problem = differences(look, shown);
            if (problem.empty()) {
                return "";
            }
            if (std::chrono::steady_clock::now() >= deadline || !process->running()) {
                const std::string file = folder + "/mismatch" + std::to_string(++failures) + ".ppm";
                shown.savePpm(file);
                return problem + "(see " + file + ")\nstdout: " + process->out();
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    void quit() {
        x->pressKey(window, "Escape");
        int status = -1, signal = 0;
        ASSERT_TRUE(process->waitExit(20s, &status, &signal)) << "the viewer did not end";
        EXPECT_EQ(signal, 0);
        EXPECT_EQ(status, 0);
    }

private:
    std::string folder;
    int failures = 0;
};

int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// A fragment shader drawing one colour from the two values; every version has the same length,
// so that an in-place write replaces all of it. Version n names itself in a comment.
std::string solidShader(int n) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "#version 110\n"
                  "// version %02d\n"
                  "uniform float contrast;\n"
                  "uniform float brightness;\n"
                  "void main()\n"
                  "{\n"
                  "    gl_FragColor = vec4(%.3f + brightness, 0.500 * contrast, %.3f, 1.0);\n"
                  "}\n",
                  n, 0.1 + 0.05 * n, n / 10.0);
    return text;
}

// Ten key presses of 0.01, added up in single precision as the viewer does.
float stepped(float value) {
    for (int i = 0; i < 10; ++i) {
        value += 0.01f;
    }
    return value;
}

// The colour version n draws after ten presses of a and of z.
XClient::Image::Pixel solidColour(int n) {
    const auto byte = [](double v) { return static_cast<int>(std::lround(v * 255.0)); };
    return {byte(0.1 + 0.05 * n + stepped(0.0f)), byte(0.5 * stepped(1.0f)), byte(n / 10.0)};
}

// Each style turns version n - 1 of the file into version n.
struct SaveStyle {
    const char* name;
    std::function<void(const std::string& file, int n)> save;
};

TEST(WatchMode, EverySaveStyleShowsAndKeepsTheValuesAndAnUnchangedSaveRebuildsNothing) {
    const std::string folder = testFolder();
    const fs::path data = fs::path(folder) / "work" / "data";
    fs::create_directories(data);
    fs::copy_file(kSourceData + "/foo.png", data / "foo.png");
    fs::copy_file(kSourceData + "/myShader.vert", data / "myShader.vert");
    const std::string frag = (data / "myShader.frag").string();
    writeFile(frag, solidShader(0));

    WatchRun run(folder, (fs::path(folder) / "work").string(), {"--watch"}, folder + "/run.trace");
    ASSERT_TRUE(run.started());
    run.press("a", 10);
    run.press("z", 10);
    Look look;
    look.brightnessText = sevenDecimals(stepped(0.0f));
    look.contrastText = sevenDecimals(stepped(1.0f));

    const SaveStyle styles[] = {
        {"in place",
         [](const std::string& file, int n) {
             const std::string text = solidShader(n);
             const int f = open(file.c_str(), O_WRONLY);
             ASSERT_GE(f, 0);
             ASSERT_EQ(write(f, text.data(), text.size()), static_cast<ssize_t>(text.size()));
             close(f);
         }},
        {"truncate, pause, write",
         [](const std::string& file, int n) {
             writeFile(file, "");
             std::this_thread::sleep_for(150ms);
             writeFile(file, solidShader(n));
         }},
        {"rename over",
         [](const std::string& file, int n) {
             writeFile(file + ".tmp", solidShader(n));
             ASSERT_EQ(rename((file + ".tmp").c_str(), file.c_str()), 0);
         }},
        {"delete then create",
         [](const std::string& file, int n) {
             ASSERT_EQ(unlink(file.c_str()), 0);
             writeFile(file, solidShader(n));
         }},
        {"sed -i",
         [](const std::string& file, int n) {
             const std::string from = solidShader(n - 1), to = solidShader(n);
             // The two versions differ in three places: the number and both constants.
             std::string script;
             for (std::size_t at = 0; at < from.size(); ++at) {
                 if (from[at] != to[at]) {
                     const std::size_t line = from.rfind('\n', at) + 1;
                     const std::size_t end = from.find('\n', at);
                     script +=
                         " -e '" +
                         std::to_string(1 + std::count(from.begin(), from.begin() + at, '\n')) +
                         "c\\" + to.substr(line, to.find('\n', at) - line) + "'";
                     at = end;
                 }
             }
             shell("sed -i" + script + " " + file);
         }},
        {"cp over",
         [](const std::string& file, int n) {
             writeFile(file + ".elsewhere", solidShader(n));
             shell("cp " + file + ".elsewhere " + file);
         }},
    };
    const Picture foo = loadPicture(kSourceData + "/foo.png");
    ASSERT_GT(foo.width, 0);
    int width = foo.width, height = foo.height;
    Picture shown = solid(width, height, solidColour(0));
    look.picture = &shown;
    ASSERT_EQ(run.waitFor(look), "") << "version 0 at start";
    int n = 0;
    for (const SaveStyle& style : styles) {
        ++n;
        style.save(frag, n);
        shown = solid(width, height, solidColour(n));
        ASSERT_EQ(run.waitFor(look), "") << style.name;
        if (n == 3) {
            // Touched with no change, then saved byte for byte: nothing to rebuild (the trace
            // below shows it). A picture of another size saved after them shows once their
            // quiet period is over too, and the shading stays.
            shell("touch " + frag);
            writeFile(frag, readFile(frag));
            writePng((data / "foo.png.tmp").string(), 256, 100, 5);
            fs::rename(data / "foo.png.tmp", data / "foo.png");
            width = 256, height = 100;
            shown = solid(width, height, solidColour(n));
            ASSERT_EQ(run.waitFor(look), "") << "a picture of a new size";
        }
    }

    // A broken edit keeps the last good shading, says why once on standard output and on
    // screen until it is fixed.
    std::string broken = solidShader(n);
    broken.replace(broken.find("brightness,"), 11, "brightnes, ");
    writeFile(frag, broken);
    Look failing = look;
    failing.band = "data/myShader\\.frag: the fragment shader failed to compile:\n"
                   "0:7\\(\\d+\\): error: `brightnes' undeclared\n"
                   "(0:7\\(\\d+\\): error: [^\n]*\n)*"
                   "The last good shader stays in use\\.\n";
    ASSERT_EQ(run.waitFor(failing), "");
    ++n;
    writeFile(frag, solidShader(n));
    shown = solid(width, height, solidColour(n));
    ASSERT_EQ(run.waitFor(look), "") << "the fix clears the band";
    run.quit();
    EXPECT_EQ(countOf(run.process->out(), "`brightnes' undeclared"), 1) << run.process->out();

    // Each version was built once: the touch and the unchanged save built nothing, and the
    // only other build is the empty file of the paused truncate.
    const GlTrace trace(folder + "/run.trace");
    std::vector<std::string> built;
    for (const GlCall& call : trace.all()) {
        if (call.name != "glShaderSource") {
            continue;
        }
        const std::size_t at = call.text.find("// version ");
        if (at != std::string::npos) {
            built.push_back(call.text.substr(at + 11, 2) +
                            (call.text.find("brightnes,") != std::string::npos ? " broken" : ""));
        } else if (call.text.find("ftransform") == std::string::npos) {
            built.push_back("other");
        }
    }
    std::vector<std::string> expected = {"00", "01", "other", "02",        "03",
                                         "04", "05", "06",    "06 broken", "07"};
    if (built.size() == expected.size() - 1) {
        // The viewer may not have looked during the pause of the truncate: then it built once.
        expected.erase(expected.begin() + 2);
    }
    EXPECT_EQ(built, expected);
    // One report per failed build: the broken edit, and the empty file if it was built.
    EXPECT_EQ(countOf(run.process->out(), "OF_ERROR: Fragment shader failed to compile."),
              expected.size() == 10 ? 2 : 1)
        << run.process->out();
}

TEST(WatchMode, WithoutAGoodProgramThePictureIsUnshadedAndBadShaderFilesNeverReplaceTheGoodOne) {
    const std::string folder = testFolder();
    const fs::path work = fs::path(folder) / "work";
    const fs::path data = work / "data";
    fs::create_directories(data);
    fs::copy_file(kSourceData + "/foo.png", data / "foo.png");
    fs::copy_file(kSourceData + "/myShader.vert", data / "myShader.vert");
    const std::string frag = (data / "myShader.frag").string();
    const std::string good = readFile(kSourceData + "/myShader.frag");
    writeFile(frag, "void main() { gl_FragColor = vec4(1.0) }\n");

    WatchRun run(folder, work.string(), {"-w", "-b", "0.1"});
    ASSERT_TRUE(run.started());
    const Picture foo = loadPicture(kSourceData + "/foo.png");
    ASSERT_GT(foo.width, 0);
    Look look;
    look.picture = &foo;
    look.brightnessText = "0.1000000";
    Look failing = look;
    failing.band = "data/myShader\\.frag: the fragment shader failed to compile:\n"
                   "0:1\\(\\d+\\): error: [^\n]*\n"
                   "(0:1\\(\\d+\\): error: [^\n]*\n)*"
                   "The picture is drawn unshaded until the shader builds\\.\n";
    ASSERT_EQ(run.waitFor(failing), "") << "unshaded, with the reason";

    writeFile(frag, good);
    look.brightness = 0.1f;
    ASSERT_EQ(run.waitFor(look), "") << "the start value applies once the shader builds";

    // Each of these leaves the good program in place and says why.
    struct Bad {
        const char* name;
        std::function<void()> make;
        std::string band;
    };
    const std::string kept = "The last good shader stays in use\\.\n";
    const Bad bad[] = {
        {"a folder",
         [&] {
             fs::remove(frag);
             fs::create_directory(frag);
         },
         "data/myShader\\.frag: is a folder, not a shader file\n" + kept},
        {"NUL bytes",
         [&] {
             fs::remove(frag);
             writeFile(frag, std::string("void main()\n{\n\0\0\0\n}\n", 19));
         },
         "data/myShader\\.frag: holds a NUL byte on line 3; is it a shader file\\?\n" + kept},
        {"several megabytes", [&] { writeFile(frag, good + std::string(3 << 20, ' ')); },
         "data/myShader\\.frag: larger than 1048576 bytes, too large for a shader\n" + kept},
        {"a failed link", [&] { writeFile(frag, "void helper();\nvoid main() { helper(); }\n"); },
         "The shader program failed to link:\n(.*\n)+" + kept},
        {"deleted", [&] { fs::remove(frag); },
         "data/myShader\\.frag: No such file or directory\n" + kept},
    };
    for (const Bad& b : bad) {
        b.make();
        failing = look;
        failing.band = b.band;
        ASSERT_EQ(run.waitFor(failing), "") << b.name;
    }

    // The folder moved away: the picture and the program stay, the band says watching waits.
    fs::rename(data, work / "away");
    failing.band = "data/myShader\\.frag: No such file or directory\n" + kept +
                   "watching paused: data is missing; waiting for it to appear\n";
    ASSERT_EQ(run.waitFor(failing), "") << "folder moved away";
    fs::rename(work / "away", data);
    failing.band = "data/myShader\\.frag: No such file or directory\n" + kept;
    ASSERT_EQ(run.waitFor(failing), "") << "folder back";

    // A symlink put in, then swapped to another target.
    writeFile(folder + "/plain.frag", good);
    std::string brighter = good;
    brighter.replace(brighter.find("+ brightness"), 12, "+ brightness + 0.1");
    writeFile(folder + "/brighter.frag", brighter);
    shell("ln -s " + folder + "/plain.frag " + frag);
    ASSERT_EQ(run.waitFor(look), "") << "link to the plain shader";
    shell("ln -sfn " + folder + "/brighter.frag " + frag);
    look.brightness = 0.2f;
    look.tolerance = 2;
    ASSERT_EQ(run.waitFor(look), "") << "link swapped";
    run.quit();
}

TEST(WatchMode, APictureFromTheCommandLineReloadsAtItsNewSizeAndABadOneKeepsTheLast) {
    const std::string folder = testFolder();
    // A short folder name, so that the messages naming the picture fit on one line.
    char pattern[] = "/tmp/pics-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path pictures = pattern;
    struct Cleanup {
        fs::path dir;
        ~Cleanup() { fs::remove_all(dir); }
    } cleanup{pictures};
    const std::string pic = (pictures / "pic.png").string();
    writePng(pic, 200, 150, 1);

    // Started in the source tree: the shader pair from its data folder, the picture from ours.
    // A budget that the good pictures keep to and the bad one does not (only the budget limits
    // what the window shows: a picture beyond the texture size is shown reduced).
    WatchRun run(folder, SOURCE_DIR, {"--watch", "--contrast=0.5", "--max-pixels=100000", pic});
    ASSERT_TRUE(run.started());
    Picture current = loadPicture(pic);
    Look look;
    look.picture = &current;
    look.contrast = 0.5f;
    look.contrastText = "0.5000000";
    ASSERT_EQ(run.waitFor(look), "") << "first picture";

    struct Step {
        const char* name;
        std::function<void()> save;
        std::string band; // empty: the file is good and shows
    };
    const std::string kept = "The last good picture stays on screen\\.\n";
    const std::string tmp = pic + ".part";
    const Step steps[] = {
        {"larger, renamed over",
         [&] {
             writePng(tmp, 300, 220, 2);
             fs::rename(tmp, pic);
         },
         ""},
        {"a text file", [&] { writeFile(pic, "this is not a picture\n"); },
         "ofImage - " + pic + ": [^\n]+\n" + kept},
        {"beyond the pixel budget",
         [&] {
             writePng(tmp, 40000, 3, 3);
             fs::rename(tmp, pic);
         },
         "ofImage - picture of 40000x3 has 120000 pixels, more than the budget of 100000 "
         "\\(--max-pixels N raises it\\)\n" +
             kept},
        {"deleted", [&] { fs::remove(pic); }, "ofImage - " + pic + ": cannot be opened\n" + kept},
        {"smaller, copied in",
         [&] {
             writePng(tmp, 64, 48, 4);
             shell("cp " + tmp + " " + pic);
         },
         ""},
    };
    for (const Step& step : steps) {
        step.save();
        Look expected = look;
        expected.band = step.band;
        if (step.band.empty()) {
            current = loadPicture(pic);
            ASSERT_GT(current.width, 0) << step.name;
        }
        ASSERT_EQ(run.waitFor(expected), "") << step.name;
    }
    run.quit();
    // Failures of the routine kind are said on screen only; the oversize one is an error.
    EXPECT_EQ(countOf(run.process->out(), "OF_ERROR: "), 1) << run.process->out();
    EXPECT_EQ(countOf(run.process->out(), "more than the budget"), 1);
}

// The command line, answered by the real binary. Its display cannot be opened: a run that got
// as far as a window would fail differently.
TEST(ViewerCommandLine, AnswersAndUsageErrorsComeBeforeAnyWindow) {
    const std::string hint = "Try 'viewer --help' for more information.\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err; // regular expressions
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage: viewer \\[OPTIONS\\] \\[PICTURE\\|FOLDER\\.\\.\\.\\]\n(.*\n)+", ""},
        {{"-h", "-b", "x"}, 0, "Usage: viewer (.*\n)+", ""},
        {{"--version"}, 0, "viewer \\d+\\.\\d+\\.\\d+\n", ""},
        {{"--bogus"}, 2, "", "viewer: unknown option '--bogus'\n" + hint},
        {{"-b", "1,5"},
         2,
         "",
         "viewer: invalid brightness '1,5': a finite number is needed\n" + hint},
        {{"--contrast", "nan"},
         2,
         "",
         "viewer: invalid contrast 'nan': a finite number is needed\n" + hint},
        {{"-w", "-c"}, 2, "", "viewer: option '-c' needs a value\n" + hint},
        {{"--watch=1"}, 2, "", "viewer: option '--watch' takes no value\n" + hint},
        {{"-s", ""}, 2, "", "viewer: the shader name is empty\n" + hint},
        {{"-q", "50", "a.png", "b.png"},
         2,
         "",
         "viewer: --quality only applies to an export \\(--output\\)\n" + hint},
    };
    for (const Case& c : cases) {
        ChildProcess::Options options;
        options.argv = {BINARY_DIR "/bin/viewer"};
        options.argv.insert(options.argv.end(), c.args.begin(), c.args.end());
        options.env["DISPLAY"] = ":nowhere";
        ChildProcess viewer(options);
        int status = -1, signal = 0;
        const std::string label = testing::PrintToString(c.args);
        ASSERT_TRUE(viewer.waitExit(20s, &status, &signal)) << label;
        EXPECT_EQ(signal, 0) << label;
        EXPECT_EQ(status, c.status) << label;
        EXPECT_TRUE(std::regex_match(viewer.out(), std::regex(c.out))) << label << viewer.out();
        EXPECT_TRUE(std::regex_match(viewer.err(), std::regex(c.err))) << label << viewer.err();
    }
}

} // namespace
} // namespace viewer
