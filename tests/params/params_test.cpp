// Shaders with parameters and samplers of their own, through the real viewer: --list-params and
// export with no display, the window on a private X server (pixels from screenshots, keys
// through XTEST, GL calls recorded by apitrace), watch-mode reloads, and every bad input.
#include "child_process.h"
#include "gl_trace.h"
#include "picture_files.h"
#include "viewer_frame.h"
#include "viewer_on_screen.h"

#include "graphics/ofBitmapFont.h"

#include <FreeImage.h>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testpics::TempDir;
using viewer::kPictureX;
using viewer::kPictureY;
using Pixel = XClient::Image::Pixel;

namespace {

// The size is used three times: to write the picture, to cut it out of a window grab and to check
// an export. differs() refuses other sizes before it looks at pixels.
constexpr int kW = 64, kH = 48; // the test picture

// The defaults describe a run that has not ended, so a viewer that hangs cannot be taken for one
// that exited with 0.
struct Ran {
    bool ended = false;
    int status = -1;
    std::string out, err;
};

std::string describe(const Ran& run) {
    return "exit " + std::to_string(run.status) + "\nstdout: " + run.out + "\nstderr: " + run.err;
}

// The viewer with no display, in `folder`.
Ran runViewer(const std::vector<std::string>& args, const std::string& folder) {
    ChildProcess::Options options;
    options.argv = {BINARY_DIR "/bin/viewer"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.workingDirectory = folder;
    // With DISPLAY removed, a run that tried to open a window could not borrow the developer's own
    // display.
    options.unsetEnv = {"DISPLAY"};
    ChildProcess child(options);
    Ran run;
    // The limit keeps a hanging viewer from blocking the whole suite. The output is collected
    // afterwards either way, so a failure message can show it.
    run.ended = child.waitExit(60s, &run.status);
    run.out = child.out();
    run.err = child.err();
    return run;
}

void write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    // The stream is a temporary, closed at the end of this statement, so a viewer started next
    // reads the complete file. Truncation lets a test write the same shader name again for its
    // next case.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Samples that change from pixel to pixel in every channel.
testpics::Rgba noise(int x, int y) {
    // Works on unsigned numbers because the multiplication is meant to wrap around, which is well
    // defined for them and would not be for int.
    const auto mix = [](unsigned v) {
        v ^= v >> 13;
        v *= 0x5bd1e995u;
        return static_cast<int>((v ^ (v >> 15)) & 0xFF);
    };
    const unsigned seed =
        static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u;
    // The samples depend on nothing but x and y, so expected pictures are computed again without
    // reading the file. At (0, 0) the seed is 0, which gives red 0, green 54 and blue 109.
    return {mix(seed), mix(seed + 1), mix(seed + 2), 255};
}

// An exported file as RGB, top row first.
struct Picture {
    int width = 0, height = 0;
    std::vector<Pixel> pixels;
    // No bounds check: the caller must keep x and y inside the picture. differs() compares the
    // size first for this reason.
    Pixel at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// A file that is missing or cannot be read gives a 0x0 picture, which differs() then reports as a
// wrong size, so callers need no check of their own.
Picture loadPicture(const std::string& path) {
    Picture picture;
    FIBITMAP* file = FreeImage_Load(FreeImage_GetFileType(path.c_str()), path.c_str());
    if (!file) {
        return picture;
    }
    // The conversion makes a separate bitmap, so the loaded one can be freed at once and the new
    // one has to be freed at the end.
    FIBITMAP* bitmap = FreeImage_ConvertTo24Bits(file);
    FreeImage_Unload(file);
    picture.width = static_cast<int>(FreeImage_GetWidth(bitmap));
    picture.height = static_cast<int>(FreeImage_GetHeight(bitmap));
    for (int y = 0; y < picture.height; ++y) {
        const BYTE* row = FreeImage_GetScanLine(bitmap, picture.height - 1 - y);
        for (int x = 0; x < picture.width; ++x) {
            // The order of the bytes in a pixel depends on the platform, so the channels are read
            // through FreeImage's own offsets.
            picture.pixels.push_back(
                {row[x * 3 + FI_RGBA_RED], row[x * 3 + FI_RGBA_GREEN], row[x * 3 + FI_RGBA_BLUE]});
        }
    }
    FreeImage_Unload(bitmap);
    return picture;
}

// The picture's area of a window grab.
Picture windowPicture(const XClient::Image& shown) {
    Picture picture;
    picture.width = kW;
    picture.height = kH;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            picture.pixels.push_back(shown.at(kPictureX + x, kPictureY + y));
        }
    }
    return picture;
}

// "" when every channel of every pixel is within `tolerance` of `want(x, y)`.
std::string differs(const Picture& got, const std::function<Pixel(int, int)>& want,
                    int tolerance = 1) {
    // Comes first because at() does not check its arguments; a picture of another size is reported
    // here and never indexed.
    if (got.width != kW || got.height != kH) {
        return "picture is " + std::to_string(got.width) + "x" + std::to_string(got.height);
    }
    int count = 0;
    std::string first;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const Pixel g = got.at(x, y), w = want(x, y);
            // The order of the two conditions matters: the counter goes up just for pixels beyond
            // the tolerance, and the text is built for the first of these alone. A pixel counts
            // once even if all three channels differ.
            if (std::max({std::abs(g.r - w.r), std::abs(g.g - w.g), std::abs(g.b - w.b)}) >
                    tolerance &&
                count++ == 0) {
                first = "(" + std::to_string(x) + ", " + std::to_string(y) + "): got " +
                        std::to_string(g.r) + "," + std::to_string(g.g) + "," +
                        std::to_string(g.b) + " want " + std::to_string(w.r) + "," +
                        std::to_string(w.g) + "," + std::to_string(w.b);
            }
        }
    }
    return count ? std::to_string(count) + " pixels differ, first " + first : "";
}

// Values outside 0..1 are clamped as they are when written to the screen, then rounded: 0.5 gives
// 127.5 and so 128. Rounding in OpenGL may land one level away, which the default tolerance of
// differs() allows for.
int level(double v) {
    return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

// The picture through rgb = f(rgb), each channel 0..1.
std::function<Pixel(int, int)> through(const std::function<double(double, int)>& f) {
    // The function is copied into the result, but what it captured by reference is not. A lambda
    // that captures a local tint array must be used while that array is still alive.
    return [f](int x, int y) {
        const testpics::Rgba s = noise(x, y);
        return Pixel{level(f(s.r / 255.0, 0)), level(f(s.g / 255.0, 1)), level(f(s.b / 255.0, 2))};
    };
}

// Whether `text` is drawn in white at (x, y) in the bitmap font over `background`.
std::string textAt(const XClient::Image& shown, const std::string& text, int x, int y,
                   Pixel background) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The cast keeps characters above 127 from becoming negative indices into the font.
        const unsigned char ch = static_cast<unsigned char>(text[i]);
        for (int row = 0; row < OF_BITMAP_GLYPH_ROWS; ++row) {
            for (int bit = 0; bit < OF_BITMAP_GLYPH_WIDTH; ++bit) {
                // The highest bit of a font row is its leftmost pixel.
                const bool on = ofBitmapFont[ch][row] & (0x80 >> bit);
                const Pixel want = on ? Pixel{255, 255, 255} : background;
                const int sx = x + static_cast<int>(i) * OF_BITMAP_GLYPH_WIDTH + bit;
                // Font rows run from the bottom up while window rows run down, so row 0 is two
                // pixels below y and each later row is one pixel higher.
                if (!(shown.at(sx, y + 2 - row) == want)) {
                    return "'" + text + "' at (" + std::to_string(x) + ", " + std::to_string(y) +
                           "): character " + std::to_string(i) + " differs";
                }
            }
        }
    }
    return "";
}

// The exact colours textAt() expects behind white text: grey behind the parameter list, dark red
// behind the notes at the bottom.
const Pixel kGrey{200, 200, 200};
const Pixel kBand{40, 0, 0};

// The parameter list's lines at the top right: right-aligned as a block, 14 pixels apart.
std::string listShows(const XClient::Image& shown, const std::vector<std::string>& lines) {
    std::size_t widest = 0;
    for (const std::string& line : lines) {
        widest = std::max(widest, line.size());
    }
    // The longest line fixes the left edge of them all at 8 pixels per character. The tint line of
    // the keys test has 40 characters, so the block starts 330 pixels left of the window's right
    // edge. Leaving the longest line out of the expectation would move the others too.
    const int x = viewer::kWindowWidth - 10 - static_cast<int>(widest) * 8;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string problem =
            textAt(shown, lines[i], x, 18 + static_cast<int>(i) * 14, kGrey);
        if (!problem.empty()) {
            return problem;
        }
    }
    return "";
}

// Grabs the window until `check` is satisfied ("" back) or 10 s pass; the last problem then.
std::string waitUntil(ViewerOnScreen& run,
                      const std::function<std::string(const XClient::Image&)>& check,
                      const std::string& failurePicture) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::string problem;
    for (;;) {
        const XClient::Image shown = run.x->grab(run.window);
        problem = check(shown);
        if (problem.empty()) {
            return "";
        }
        // Tested after the check, so at least one grab is judged and the picture saved is the one
        // that failed. A viewer that has exited ends the wait early, since its window will not
        // change any more.
        if (std::chrono::steady_clock::now() > deadline || !run.process->running()) {
            shown.savePpm(failurePicture);
            return problem + " (see " + failurePicture + ")\nstdout: " + run.process->out();
        }
        std::this_thread::sleep_for(30ms);
    }
}

// Each test gets a folder of its own with a fresh picture, so shaders and exports of the same name
// do not meet. FreeImage is initialised before the picture is written and released after the test
// body.
class Params : public ::testing::Test {
protected:
    void SetUp() override {
        FreeImage_Initialise(FALSE);
        // ASSERT and not EXPECT: without the picture the test body is skipped, as each comparison
        // in it would fail for the wrong reason.
        ASSERT_TRUE(testpics::writeRgb(dir.file("pic.png"), FIF_PNG, kW, kH, 24, noise));
    }
    void TearDown() override { FreeImage_DeInitialise(); }

    std::string picture() const { return dir.file("pic.png"); }

    // Appends the picture as the last argument and starts the viewer in the test's folder, so
    // shaders can be given by bare file name. The arguments are taken by value, so the caller's
    // list stays as it was.
    ViewerOnScreen window(std::vector<std::string> args) {
        args.push_back(picture());
        return ViewerOnScreen({args, dir.path(), "", {}});
    }

    TempDir dir;
};

// Written as rect.vert beside rect.frag, because -s takes a pair by its common name. It hands on
// texture coordinate 0, which the fragment shader reads.
const char* const kPassThrough = "#version 110\n"
                                 "void main() {\n"
                                 "    gl_TexCoord[0] = gl_MultiTexCoord0;\n"
                                 "    gl_Position = ftransform();\n"
                                 "}\n";

// The usual image filter: a sampler2D read at gl_TexCoord[0], coordinates 0..1.
const char* const kInvert2D = "#version 110\n"
                              "uniform sampler2D image;\n"
                              "void main() {\n"
                              "    vec4 c = texture2D(image, gl_TexCoord[0].st);\n"
                              "    gl_FragColor = vec4(1.0 - c.rgb, 1.0);\n"
                              "}\n";
// The same filter on a rectangle texture, texel coordinates.
const char* const kInvertRect = "#version 110\n"
                                "#extension GL_ARB_texture_rectangle : enable\n"
                                "uniform sampler2DRect image;\n"
                                "void main() {\n"
                                "    vec4 c = texture2DRect(image, gl_TexCoord[0].st);\n"
                                "    gl_FragColor = vec4(1.0 - c.rgb, 1.0);\n"
                                "}\n";

// Version 1.20 is needed because 1.10 does not allow a uniform to have an initial value. Each
// start value differs from 0 and from 1, so a viewer that ignored them would give a visibly
// different picture.
const char* const kGammaTint =
    "#version 120\n"
    "uniform sampler2D image;\n"
    "uniform float gamma = 2.2; // min=0.1 max=5 step=0.05\n"
    "uniform vec3 tint = vec3(1.0, 0.5, 0.25);\n"
    "void main() {\n"
    "    vec4 c = texture2D(image, gl_TexCoord[0].st);\n"
    "    gl_FragColor = vec4(pow(c.rgb, vec3(1.0 / gamma)) * tint, 1.0);\n"
    "}\n";

// All factors start at 1, so the picture is unchanged at first. The steps are large, 0.25 and 0.5,
// so a single key press moves the pixels well beyond the tolerance. The range of tint has a step
// but no bounds.
const char* const kGainTint = "#version 120\n"
                              "uniform sampler2D image;\n"
                              "uniform float gain = 1.0; // min=0 max=2 step=0.25\n"
                              "uniform vec3 tint = vec3(1.0); // step=0.5\n"
                              "void main() {\n"
                              "    vec4 c = texture2D(image, gl_TexCoord[0].st);\n"
                              "    gl_FragColor = vec4(c.rgb * gain * tint, 1.0);\n"
                              "}\n";

TEST_F(Params, ListParamsPrintsEachDeclarationWithTypeStartValueAndRange) {
    struct Case {
        const char* declaration;
        const char* use; // an expression of type float that keeps the uniform active
        const char* line;
        const char* warning; // expected on standard error after the file's name, "" for none
    };
    // Numbers come out in short form, so 1e-3 is listed as 0.001. Words may stand before a range,
    // but one bad entry discards the whole comment: with min=abc the valid max=5 is gone too. A
    // matrix has no values to show.
    const Case cases[] = {
        {"uniform float gamma;", "gamma", "gamma float 0", ""},
        {"uniform float gamma = 2.2;", "gamma", "gamma float 2.2", ""},
        {"uniform vec3 tint = vec3(1.0, 0.5, 0.25);", "tint.y", "tint vec3 1,0.5,0.25", ""},
        {"uniform vec2 at = vec2(-3.5, 1e-3);", "at.x", "at vec2 -3.5,0.001", ""},
        {"uniform vec4 v;", "v.w", "v vec4 0,0,0,0", ""},
        {"uniform int count = 3;", "float(count)", "count int 3", ""},
        {"uniform bool on = true;", "float(on)", "on bool true", ""},
        {"uniform float gamma = 2.2; // min=0.1 max=5 step=0.05", "gamma",
         "gamma float 2.2 min=0.1 max=5 step=0.05", ""},
        {"uniform float g = 1.0; // brighter, min=-1", "g", "g float 1 min=-1", ""},
        {"uniform float g = 1.0; // min=abc max=5", "g", "g float 1",
         ":3: range comment ignored ('min=abc': min needs a finite "
         "number): uniform float g = 1.0; // min=abc max=5\n"},
        {"uniform mat3 m;", "m[0][0]", "m mat3", ""},
    };
    for (const Case& c : cases) {
        write(dir.file("shader.frag"), std::string("#version 120\n"
                                                   "uniform sampler2D image;\n") +
                                           c.declaration +
                                           "\nvoid main() {\n"
                                           "    gl_FragColor = texture2D(image, "
                                           "gl_TexCoord[0].st) * " +
                                           c.use + ";\n}\n");
        const Ran run = runViewer({"--list-params", "--frag", "shader.frag"}, dir.path());
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.status, 0) << c.declaration << "\n" << describe(run);
        // The whole of standard output is compared. The sampler is declared first and therefore
        // listed first, so the order of declaration is checked as well.
        EXPECT_EQ(run.out, std::string("image sampler2D\n") + c.line + "\n") << c.declaration;
        // The file is given as shader.frag, yet the warning names it by its full path. Comparing
        // the whole text also shows that the other cases print nothing here.
        EXPECT_EQ(run.err, *c.warning ? "OF_WARNING: " + dir.file("shader.frag") + c.warning : "")
            << c.declaration;
    }

    // The viewer's own pair: the picture's sampler, and contrast and brightness at the
    // viewer's start values, which -c and -b change.
    const Ran plain = runViewer({"--list-params", "-c", "1.5"}, SOURCE_DIR);
    EXPECT_EQ(plain.status, 0) << describe(plain);
    // The 1.5 given with -c appears as the start value of contrast; brightness keeps its 0.
    EXPECT_EQ(plain.out, "picture sampler2DRect\ncontrast float 1.5\nbrightness float 0\n");

    // A shader that does not build: the build report, exit 1.
    write(dir.file("broken.frag"), "void main() { gl_FragColor = vec4(nothing); }\n");
    const Ran broken = runViewer({"--list-params", "--frag", "broken.frag"}, dir.path());
    // A shader that does not build exits with 1, unlike a bad --set, which exits with 2 in the
    // tests below. The report goes to standard output.
    EXPECT_EQ(broken.status, 1) << describe(broken);
    EXPECT_NE(broken.out.find("OF_ERROR: Fragment shader failed to compile."), std::string::npos);
}

TEST_F(Params, ExportAppliesSetValuesExactlyAsTheFormula) {
    write(dir.file("gt.frag"), kGammaTint);
    const Ran run = runViewer({"-o", "out.png", "--frag", "gt.frag", "--set", "gamma=0.45", "--set",
                               "tint=1,0.75,0.25", picture()},
                              dir.path());
    // Stops here on failure, since comparing a file that was not written would just add noise.
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(run.out + run.err, "");
    // The middle factor 0.75 is not the declared 0.5, and gamma differs from 2.2 too, so an export
    // that ignored --set could not pass.
    const float tint[3] = {1.0f, 0.75f, 0.25f};
    // A green sample of 128 is 0.502; raised to 1/0.45 it is about 0.216, and times 0.75 it gives
    // level 41.
    EXPECT_EQ(differs(loadPicture(dir.file("out.png")), through([&](double v, int ch) {
                          return std::pow(v, 1.0 / 0.45) * tint[ch];
                      })),
              "");

    // Without --set: the start values the program declares.
    const Ran start = runViewer({"-o", "start.png", "--frag", "gt.frag", picture()}, dir.path());
    ASSERT_EQ(start.status, 0) << describe(start);
    // The same formula with the numbers from the shader text: gamma 2.2 and tint 1, 0.5, 0.25.
    const float startTint[3] = {1.0f, 0.5f, 0.25f};
    EXPECT_EQ(differs(loadPicture(dir.file("start.png")), through([&](double v, int ch) {
                          return std::pow(v, 1.0 / 2.2) * startTint[ch];
                      })),
              "");
}

TEST_F(Params, Sampler2DAndSampler2DRectFiltersGiveTheSamePixelsInTheWindowAndInExport) {
    write(dir.file("rect.vert"), kPassThrough);
    write(dir.file("rect.frag"), kInvertRect);
    write(dir.file("plain.frag"), kInvert2D);
    // Each channel becomes 255 minus the sample, so 54 turns into 201. Both filters are held to
    // this one formula, which proves them equal to each other, and a picture that is flipped or
    // shifted by a texel fails because neighbouring samples differ.
    const auto inverted = through([](double v, int) { return 1.0 - v; });

    // The sampler2D filter is a fragment shader alone: the viewer's own vertex shader.
    const std::vector<std::vector<std::string>> shaders = {{"-s", dir.file("rect")},
                                                           {"--frag", "plain.frag"}};
    for (const auto& shader : shaders) {
        // A copy, so that the same list without -o can open the window further down.
        std::vector<std::string> args = shader;
        args.insert(args.end(), {"-o", "out.png", picture()});
        const Ran run = runViewer(args, dir.path());
        ASSERT_EQ(run.status, 0) << shader[1] << "\n" << describe(run);
        EXPECT_EQ(run.out + run.err, "");
        EXPECT_EQ(differs(loadPicture(dir.file("out.png")), inverted), "") << shader[1];

        ViewerOnScreen shown = window(shader);
        ASSERT_TRUE(shown.started());
        EXPECT_EQ(
            waitUntil(
                shown,
                [&](const XClient::Image& grab) { return differs(windowPicture(grab), inverted); },
                dir.file("window.ppm")),
            "")
            << shader[1];
        // Silence matters as much as the pixels: a warning about the sampler would show up here.
        EXPECT_EQ(shown.process->out(), "");
    }
}

TEST_F(Params, KeysSelectChangeWithinBoundsAndResetAndEnterPrintsAnExportOfWhatIsShown) {
    write(dir.file("gain.frag"), kGainTint);
    ViewerOnScreen run = window({"--frag", "gain.frag"});
    ASSERT_TRUE(run.started());
    // One row of a script. The keys act on the state the row before left behind, and the other
    // fields are the whole state expected afterwards, so rows cannot be reordered or removed
    // alone.
    struct Step {
        std::vector<std::string> keys;
        float gain;
        std::array<float, 3> tint;
        std::vector<std::string> list;
    };
    const std::string tint1 = "  tint = 1.0000000, 1.0000000, 1.0000000";
    // Gain goes 1, 1.25, then 2 where it is held at max, then 0 where the extra Left cannot go
    // lower, and r puts it back to 1. Down and Tab then reach the second component of tint, which
    // one step of 0.5 lowers to 0.5. Up returns to gain and leaves tint as it is.
    const Step steps[] = {
        {{}, 1, {1, 1, 1}, {"  gain = 1.0000000", tint1}},
        {{"Down", "Right"}, 1.25f, {1, 1, 1}, {"> gain = 1.2500000", tint1}},
        {{"Shift+Right"}, 2, {1, 1, 1}, {"> gain = 2.0000000", tint1}},
        {{"Shift+Left", "Left"}, 0, {1, 1, 1}, {"> gain = 0.0000000", tint1}},
        {{"r"}, 1, {1, 1, 1}, {"> gain = 1.0000000", tint1}},
        {{"Down", "Tab", "Left"},
         1,
         {1, 0.5f, 1},
         {"  gain = 1.0000000", "> tint = 1.0000000, [0.5000000], 1.0000000"}},
        {{"Up", "Right"},
         1.25f,
         {1, 0.5f, 1},
         {"> gain = 1.2500000", "  tint = 1.0000000, 0.5000000, 1.0000000"}},
    };
    for (const Step& step : steps) {
        for (const std::string& key : step.keys) {
            // Shift has to be down while the key is pressed and is released at once, or it would
            // change the next key as well. The prefix has 6 characters, which substr removes.
            if (key.rfind("Shift+", 0) == 0) {
                run.x->keyDown(run.window, "Shift_L");
                run.x->pressKey(run.window, key.substr(6));
                run.x->keyUp("Shift_L");
            } else {
                run.press(key);
            }
        }
        const auto want = through([&](double v, int ch) { return v * step.gain * step.tint[ch]; });
        // The pixels are compared first and the list just when they match, both in the same grab,
        // so the text cannot run ahead of the picture unnoticed.
        EXPECT_EQ(waitUntil(
                      run,
                      [&](const XClient::Image& shown) {
                          const std::string pixels = differs(windowPicture(shown), want);
                          return pixels.empty() ? listShows(shown, step.list) : pixels;
                      },
                      dir.file("keys.ppm")),
                  "")
            << (step.keys.empty() ? "start" : step.keys.front());
    }

    // Enter: one line on standard output that, run as it is, exports what the window shows.
    run.press("Return");
    // Waits for the line end, as the output may arrive in pieces and half a command would be
    // compared otherwise.
    ASSERT_TRUE(run.process->waitForOutput(
        [](const std::string& out) { return out.find('\n') != std::string::npos; }, 10s));
    const std::string line = run.process->out().substr(0, run.process->out().find('\n'));
    // Both changed parameters appear with all their components, while -b and -c are written even
    // at their start values. The shader keeps the relative name it was given.
    EXPECT_EQ(line, "viewer -o out.png --frag gain.frag --set gain=1.25 --set tint=1,0.5,1 "
                    "-b 0 -c 1 " +
                        picture());
    const XClient::Image shown = run.x->grab(run.window);
    // The printed line begins with the program's name, so putting the folder in front of it gives
    // a full path. The shell runs it in the test's folder because gain.frag and out.png are
    // relative, and without DISPLAY, as an export needs none.
    const std::string command =
        "cd '" + dir.path() + "' && env -u DISPLAY " BINARY_DIR "/bin/" + line + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const Picture exported = loadPicture(dir.file("out.png"));
    const Picture onScreen = windowPicture(shown);
    // The export is compared with the grab and not with the formula, so this holds the two ways of
    // drawing to each other.
    EXPECT_EQ(differs(exported, [&](int x, int y) { return onScreen.at(x, y); }), "");

    // R: everything back at its start.
    run.press("R");
    EXPECT_EQ(waitUntil(
                  run,
                  [&](const XClient::Image& grab) {
                      return differs(windowPicture(grab), through([](double v, int) { return v; }));
                  },
                  dir.file("reset.ppm")),
              "");
    run.press("Escape");
    int status = -1;
    EXPECT_TRUE(run.process->waitExit(10s, &status));
    EXPECT_EQ(status, 0);
}

TEST_F(Params, EveryBadInputIsOneLineAndExitsBeforeAnythingIsWritten) {
    write(dir.file("gt.frag"), kGammaTint);
    write(dir.file("cube.frag"), "uniform samplerCube env;\n"
                                 "void main() { gl_FragColor = textureCube(env, vec3(1.0)); }\n");
    write(dir.file("two.frag"), "uniform sampler2D a;\nuniform sampler2D b;\n"
                                "void main() { gl_FragColor = texture2D(a, vec2(0.5)) + "
                                "texture2D(b, vec2(0.5)); }\n");
    // Malformed settings end with this hint. Those refused by the built shader do not have it,
    // since the form of the command line was right.
    const std::string usage = "\nTry 'viewer --help' for more information.\n";
    struct Case {
        std::vector<std::string> args;
        bool shaderDependent; // found only once the shader is built
        std::string message;
    };
    // The four malformed settings come first and the three that need the shader after them. The
    // window part further down takes entries 4 to 6 by index, so a case added among the first ones
    // would shift them.
    const Case cases[] = {
        {{"--set", "gamma"}, false, "viewer: invalid --set 'gamma': NAME=VALUE is needed" + usage},
        {{"--set", "=1"}, false, "viewer: invalid --set '=1': the name is empty" + usage},
        {{"--set", "gamma=nan"},
         false,
         "viewer: invalid --set 'gamma=nan': 'nan' is not a finite number, true or false" + usage},
        {{"--set", "gamma=abc"},
         false,
         "viewer: invalid --set 'gamma=abc': 'abc' is not a finite number, true or false" + usage},
        {{"--set", "tint=1,0.5"},
         true,
         "viewer: --set tint=1,0.5: 'tint' is a vec3 of 3 components, 2 given\n"},
        {{"--set", "gamma=9"},
         true,
         "viewer: --set gamma=9: '9' is outside the range of 'gamma' (min=0.1 max=5 "
         "step=0.05)\n"},
        {{"--set", "gama=1"},
         true,
         "viewer: --set gama=1: the shader has no parameter 'gama'; it has: gamma, tint\n"},
    };
    for (const Case& c : cases) {
        // Both modes must refuse the same setting with the same words. The listing takes no
        // picture, which is why the picture is added for the export alone.
        for (const bool list : {false, true}) {
            std::vector<std::string> args = {"--frag", "gt.frag"};
            if (list) {
                args.push_back("--list-params");
            } else {
                args.insert(args.end(), {"-o", "out.png"});
            }
            args.insert(args.end(), c.args.begin(), c.args.end());
            if (!list) {
                args.push_back(picture());
            }
            const Ran run = runViewer(args, dir.path());
            EXPECT_EQ(run.status, 2) << c.args[1] << "\n" << describe(run);
            EXPECT_EQ(run.err, c.message) << c.args[1];
            EXPECT_EQ(run.out, "") << c.args[1];
            // The file must not exist even after a refused export: the settings are judged before
            // anything is written.
            EXPECT_FALSE(fs::exists(dir.file("out.png"))) << c.args[1];
        }
        if (!c.shaderDependent) {
            // The window refuses a malformed value before it opens.
            const Ran run = runViewer({"--frag", "gt.frag", c.args[0], c.args[1]}, dir.path());
            // There is no display in this run, so an attempt to open the window would end in some
            // other message. Getting exactly this one shows that the setting was refused earlier.
            EXPECT_EQ(run.status, 2) << describe(run);
            EXPECT_EQ(run.err, c.message);
        }
    }

    // A sampler the picture cannot be bound to, or two: export says so and writes nothing.
    const std::pair<const char*, const char*> samplers[] = {
        {"cube.frag", "OF_WARNING: the shader's sampler 'env' is a samplerCube; the picture can "
                      "be bound only to a sampler2D or a sampler2DRect\n"},
        {"two.frag", "OF_WARNING: the shader has more than one sampler: a (sampler2D), b "
                     "(sampler2D); the picture can be bound to one sampler only\n"},
    };
    for (const auto& [shader, warning] : samplers) {
        const Ran run = runViewer({"--frag", shader, "-o", "out.png", picture()}, dir.path());
        // Exit 1 with the warning on standard output, in contrast to a bad setting, which exits
        // with 2 and writes to standard error.
        EXPECT_EQ(run.status, 1) << describe(run);
        EXPECT_EQ(run.out, warning);
        EXPECT_EQ(run.err, "");
        EXPECT_FALSE(fs::exists(dir.file("out.png")));
    }
    {
        // The window says it once and runs on.
        ViewerOnScreen cube = window({"--frag", "cube.frag"});
        ASSERT_TRUE(cube.started());
        // Long enough for many frames to be drawn, so a warning repeated for each frame would show
        // in the exact comparison below.
        cube.pumpFor(1500ms);
        EXPECT_TRUE(cube.process->running());
        EXPECT_EQ(cube.process->out(), samplers[0].second);
    }

    // The window: what depends on the shader is one warning each and a note in the band at the
    // bottom, and the picture is drawn with the start values.
    ViewerOnScreen shown =
        window({"--frag", "gt.frag", "--set", "tint=1,0.5", "--set", "gamma=9", "--set", "gama=1"});
    ASSERT_TRUE(shown.started());
    std::vector<std::string> notes;
    // Entries 4, 5 and 6 are in the same order as the --set arguments given to this window, and
    // the notes and warnings are expected in that order too.
    for (std::size_t i = 4; i < 7; ++i) {
        // Cuts "viewer: ", 8 characters, from the front and the line end from the back, 9 in all.
        // What remains is the text shared by the note and the warning.
        notes.push_back(cases[i].message.substr(8, cases[i].message.size() - 9));
    }
    const float tint[3] = {1.0f, 0.5f, 0.25f};
    // All three settings were refused, so gamma stays at 2.2 and tint at 1, 0.5, 0.25.
    const auto want = through([&](double v, int ch) { return std::pow(v, 1.0 / 2.2) * tint[ch]; });
    EXPECT_EQ(waitUntil(
                  shown,
                  [&](const XClient::Image& grab) {
                      std::string problem = differs(windowPicture(grab), want);
                      // Stops at the first problem, so a wrong picture is reported before a wrong
                      // note. The notes stand at y = 734, 748 and 762, 14 pixels apart.
                      for (std::size_t i = 0; i < notes.size() && problem.empty(); ++i) {
                          problem =
                              textAt(grab, notes[i], 10, 734 + static_cast<int>(i) * 14, kBand);
                      }
                      return problem;
                  },
                  dir.file("notes.ppm")),
              "");
    // The result is not tested because the comparison below reports missing lines with their text.
    // The short pause after it gives a surplus fourth line time to arrive.
    shown.process->waitForOutput(
        [](const std::string& out) { return std::count(out.begin(), out.end(), '\n') >= 3; }, 5s);
    shown.pumpFor(200ms);
    EXPECT_EQ(shown.process->out(), "OF_WARNING: " + notes[0] + "\nOF_WARNING: " + notes[1] +
                                        "\nOF_WARNING: " + notes[2] + "\n");
}

TEST_F(Params, AWatchModeReloadKeepsChangedValuesStartsNewOnesAndAppliesAWaitingSet) {
    write(dir.file("gain.frag"), kGainTint);
    ViewerOnScreen run = window({"--watch", "--frag", "gain.frag", "--set", "lift=0.5"});
    ASSERT_TRUE(run.started());
    // lift is not there yet: one warning, and a note in the band at the bottom.
    ASSERT_TRUE(run.process->waitForOutput(
        [](const std::string& out) { return out.find('\n') != std::string::npos; }, 10s));
    EXPECT_EQ(run.process->out(), "OF_WARNING: --set lift=0.5: the shader has no parameter "
                                  "'lift'; it has: gain, tint\n");
    // Moves gain away from its start. A value still at 1 could not show whether the reload kept it
    // or started it afresh.
    run.press("Down");
    run.press("Right");
    const std::string tint1 = "  tint = 1.0000000, 1.0000000, 1.0000000";
    EXPECT_EQ(waitUntil(
                  run,
                  [&](const XClient::Image& shown) {
                      std::string problem = differs(
                          windowPicture(shown), through([](double v, int) { return v * 1.25; }));
                      if (problem.empty()) {
                          problem = listShows(shown, {"> gain = 1.2500000", tint1});
                      }
                      // The notes begin at x = 10, so the pixel at x = 5 is clear of their letters
                      // and shows the plain colour of the band.
                      if (problem.empty() && !(shown.at(5, viewer::kWindowHeight - 2) == kBand)) {
                          problem = "no band at the bottom";
                      }
                      return problem;
                  },
                  dir.file("before.ppm")),
              "");

    // gain survives with its value, tint goes, lift arrives and takes the waiting value, drop is
    // new and starts at its start value; the note goes with the problem.
    write(dir.file("next.frag"), "#version 120\n"
                                 "uniform sampler2D image;\n"
                                 "uniform float gain = 1.0; // min=0 max=2 step=0.25\n"
                                 "uniform float lift = 0.25;\n"
                                 "uniform float drop = 0.125;\n"
                                 "void main() {\n"
                                 "    vec4 c = texture2D(image, gl_TexCoord[0].st);\n"
                                 "    gl_FragColor = vec4(c.rgb * gain + lift - drop, 1.0);\n"
                                 "}\n");
    // Renaming within one folder replaces the file in a single step, so the watching viewer cannot
    // read a half-written shader.
    fs::rename(dir.file("next.frag"), dir.file("gain.frag"));
    EXPECT_EQ(waitUntil(
                  run,
                  [&](const XClient::Image& shown) {
                      // Lift adds the waiting 0.5 and not the declared 0.25, and drop takes away
                      // its start value. A sample of 0 becomes 0.375, level 96, and bright samples
                      // are clamped at 255.
                      std::string problem =
                          differs(windowPicture(shown),
                                  through([](double v, int) { return v * 1.25 + 0.5 - 0.125; }));
                      if (problem.empty()) {
                          // The mark is still on gain, so the selection survived the reload, and
                          // the lines follow the new order of declaration.
                          problem = listShows(shown, {"> gain = 1.2500000", "  lift = 0.5000000",
                                                      "  drop = 0.1250000"});
                      }
                      if (problem.empty() && shown.at(5, viewer::kWindowHeight - 2) == kBand) {
                          problem = "the band is still there";
                      }
                      return problem;
                  },
                  dir.file("after.ppm")),
              "");
    // The one line is the warning from the start: the reload that solved the problem printed
    // nothing more. The pause lets a late line arrive before the count.
    run.pumpFor(200ms);
    EXPECT_EQ(std::count(run.process->out().begin(), run.process->out().end(), '\n'), 1)
        << run.process->out();
}

// A program with more parameters than fit lists those around the selected one and how many more.
TEST_F(Params, TwoHundredParametersListAsManyAsFitAndCountTheRest) {
    std::string source = "#version 120\nuniform sampler2D image;\n";
    std::string sum = "0.0";
    // Each value equals the parameter's index, so a line of the list can be checked by its number.
    // All of them go into the sum, because a uniform that is not used may be dropped from the
    // program.
    for (int i = 0; i < 200; ++i) {
        source += "uniform float p" + std::to_string(i) + " = " + std::to_string(i) + ".0;\n";
        sum += " + p" + std::to_string(i);
    }
    // The values add up to 19900; times 1e-9 this is about 0.00002, far less than one colour
    // level, so the picture looks untouched.
    source += "void main() { gl_FragColor = texture2D(image, gl_TexCoord[0].st) + vec4(" + sum +
              ") * 1e-9; }\n";
    write(dir.file("many.frag"), source);
    ViewerOnScreen run = window({"--frag", "many.frag"});
    ASSERT_TRUE(run.started());
    // 768 pixels: 52 lines from y = 18 at 14 apart, the last one the count.
    std::vector<std::string> lines;
    // 51 parameters and the count make the 52 lines, the last of them at y = 18 + 51 * 14 = 732.
    // 200 - 51 leaves 149.
    for (int i = 0; i < 51; ++i) {
        lines.push_back("  p" + std::to_string(i) + " = " + std::to_string(i) + ".0000000");
    }
    lines.push_back("  (149 more)");
    EXPECT_EQ(waitUntil(
                  run, [&](const XClient::Image& shown) { return listShows(shown, lines); },
                  dir.file("many.ppm")),
              "");
    run.press("Up"); // the last one, p199
    lines.clear();
    // The list has moved just far enough to show the selection: p149 to p198 and the selected p199
    // are again 51 lines. The count stays at the bottom and now stands for the 149 parameters
    // above.
    for (int i = 149; i < 199; ++i) {
        lines.push_back("  p" + std::to_string(i) + " = " + std::to_string(i) + ".0000000");
    }
    lines.push_back("> p199 = 199.0000000");
    lines.push_back("  (149 more)");
    EXPECT_EQ(waitUntil(
                  run, [&](const XClient::Image& shown) { return listShows(shown, lines); },
                  dir.file("last.ppm")),
              "");
}

// The viewer's own pair: every frame makes exactly the calls it always made, and nothing new is
// drawn until a parameter key is pressed; then contrast and brightness are listed and changed
// like any parameter, and a/s still change brightness.
TEST(DefaultShader, FramesMakeTheSameCallsAndTheListAppearsOnlyWithAParameterKey) {
    const TempDir dir;
    const viewer::Picture foo = viewer::loadPicture(SOURCE_DIR "/data/foo.png");
    ASSERT_GT(foo.width, 0);
    // Given no shader and no picture, so the viewer falls back on its own, which it finds by
    // running in the source folder. The OpenGL calls are recorded for the last part of the test.
    ViewerOnScreen run({{}, SOURCE_DIR, dir.file("run.trace"), {}});
    ASSERT_TRUE(run.started());
    const auto frameShows = [&](float contrast, float brightness,
                                const std::vector<std::string>& list) {
        // The numbers and the list are copied because the returned function outlives this call.
        // The picture is captured by reference and lives until the end of the test.
        return [&, contrast, brightness, list](const XClient::Image& shown) {
            viewer::ExpectedFrame expected;
            expected.drawPicture(foo, contrast, brightness, viewer::Sampling::Texels, 1);
            // The frame rate differs from run to run, so it is read from the grab and drawn into
            // the expected frame. All the rest is predicted.
            expected.drawOverlay(viewer::readFpsText(shown), brightness, contrast);
            std::size_t widest = 0;
            for (const std::string& line : list) {
                widest = std::max(widest, line.size());
            }
            for (std::size_t i = 0; i < list.size(); ++i) {
                // The same layout as in listShows(), but here it becomes part of a whole expected
                // frame, so a list that appears when none is wanted is a mismatch too.
                expected.drawText(list[i], viewer::kWindowWidth - 10 - static_cast<int>(widest) * 8,
                                  18 + static_cast<int>(i) * 14);
            }
            return expected.mismatch(shown);
        };
    };
    EXPECT_EQ(waitUntil(run, frameShows(1, 0, {}), dir.file("plain.ppm")), "");
    // Lets several frames pass before the first key. The trace check below reads frames 1 to 3,
    // which have to be without a parameter list.
    run.pumpFor(300ms);
    run.press("Down");
    run.press("Right");
    EXPECT_EQ(
        waitUntil(run, frameShows(1.01f, 0, {"> contrast = 1.0100000", "  brightness = 0.0000000"}),
                  dir.file("contrast.ppm")),
        "");
    // The key a raises brightness to 0.01 without touching the selection. Down then moves from
    // contrast to brightness, and two steps left end at -0.01.
    run.press("a");
    run.press("Down");
    run.press("Left");
    run.press("Left");
    // Written as the same three steps the viewer takes, so the float carries the same rounding as
    // the one on screen.
    EXPECT_EQ(waitUntil(run,
                        frameShows(1.01f, 0.01f - 0.01f - 0.01f,
                                   {"  contrast = 1.0100000", "> brightness = -0.0100000"}),
                        dir.file("brightness.ppm")),
              "");
    run.press("Return");
    run.press("Escape");
    int status = -1;
    // The viewer has to be gone before the trace is opened, so that the recording is finished.
    ASSERT_TRUE(run.process->waitExit(10s, &status));
    EXPECT_EQ(status, 0);
    // The viewer's own two parameters are exported as -b and -c, with no --set for either.
    EXPECT_EQ(run.process->out(), "viewer -o out.png -s myShader -b -0.01 -c 1.01 data/foo.png\n")
        << "the default picture as the window opened it";

    // Each frame before the keys, from the clear to the swap, call by call (the glyphs of a line
    // counted as one), with contrast and brightness set as always.
    const GlTrace trace(dir.file("run.trace"));
    const std::vector<size_t> swaps = trace.swaps();
    // Frames 1 to 3 are compared below, so there must be more than four swaps for them to lie well
    // inside the recording.
    ASSERT_GT(swaps.size(), 4u);
    std::string expected;
    // The calls in order from the clear to the end of the picture. The two uniforms carry their
    // names and values, so setting them in the other order or to other numbers would fail.
    for (const char* name : {"glClear",
                             "glMatrixMode",
                             "glLoadIdentity",
                             "glMultMatrixd",
                             "glMatrixMode",
                             "glLoadIdentity",
                             "glMultMatrixf",
                             "glTranslated",
                             "glScalef",
                             "glTranslatef",
                             "glColor4f",
                             "glUseProgram",
                             "glGetUniformLocation(contrast)",
                             "glUniform1f(1)",
                             "glGetUniformLocation(brightness)",
                             "glUniform1f(0)",
                             "glEnable",
                             "glBindTexture",
                             "glPushMatrix",
                             "glTranslatef",
                             "glEnableClientState",
                             "glEnableClientState",
                             "glTexCoordPointer",
                             "glVertexPointer",
                             "glDrawArrays",
                             "glDisableClientState",
                             "glPopMatrix",
                             "glDisable",
                             "glUseProgram"}) {
        expected += std::string(name) + " ";
    }
    // Three lines of overlay text are drawn in each frame, with one glBitmap standing for all the
    // glyphs of a line. A fourth block would mean that something new is drawn before a key is
    // pressed.
    for (int line = 0; line < 3; ++line) {
        expected += "glPushClientAttrib glPixelStorei glPixelStorei glPixelStorei glPixelStorei "
                    "glPixelStorei glPixelStorei glRasterPos2f glBitmap glPopClientAttrib ";
    }
    expected += "glFlush glXSwapBuffers ";
    for (size_t i = 1; i < 4; ++i) {
        std::string calls;
        bool cleared = false;
        for (const GlCall& call : trace.frame(i)) {
            // Calls before the clear are left out, so work done between the swap and the clear
            // does not enter the comparison.
            cleared |= call.name == "glClear";
            // The text "glBitmap " has 9 characters. If the list already ends with it, this glyph
            // continues the same line and is dropped, so the length of the frame rate text makes
            // no difference. The size test comes first so that the subtraction cannot go below
            // zero.
            if (!cleared || (call.name == "glBitmap" && calls.size() >= 9 &&
                             calls.compare(calls.size() - 9, 9, "glBitmap ") == 0)) {
                continue;
            }
            std::string name = call.name;
            if (name == "glGetUniformLocation") {
                // The trace holds the name in quotes, which are removed to match the expected
                // text. Together with the value of glUniform1f this ties each number to its
                // uniform.
                std::string uniform = call.arg("name");
                uniform.erase(std::remove(uniform.begin(), uniform.end(), '"'), uniform.end());
                name += "(" + uniform + ")";
            } else if (name == "glUniform1f") {
                name += "(" + call.arg("v0") + ")";
            }
            calls += name + " ";
        }
        EXPECT_EQ(calls, expected) << "frame " << i;
    }
}

} // namespace
