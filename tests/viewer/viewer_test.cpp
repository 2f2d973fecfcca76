// The real viewer binary on a private X server: its window compared pixel by pixel with what
// it should show, keys typed through XTEST, its standard output and exit status, and the GL
// calls an apitrace recording of the run shows.
#include "child_process.h"
#include "gl_trace.h"
#include "viewer_frame.h"
#include "viewer_on_screen.h"
#include "xclient.h"
#include "xserver.h"

#include "graphics/ofBitmapFont.h"

#include <FreeImage.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace viewer {
namespace {

const std::string kSourceData = std::string(SOURCE_DIR) + "/data";

const Picture& fooPng() {
    static const Picture picture = loadPicture(kSourceData + "/foo.png");
    return picture;
}

// A fresh folder for one test's files (working folders, traces, failure pictures).
std::string testFolder() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    const fs::path dir = fs::path(BINARY_DIR) / "tests" / "viewer" / "runs" /
                         (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

// A working folder whose data/ holds the given files, each copied from the real data/ or
// written from the given text.
std::string makeWorkingFolder(const std::string& parent,
                              const std::vector<std::pair<std::string, std::string>>& files) {
    const fs::path data = fs::path(parent) / "work" / "data";
    fs::create_directories(data);
    for (const auto& [name, text] : files) {
        if (text.empty()) {
            fs::copy_file(fs::path(kSourceData) / name, data / name);
        } else {
            std::ofstream(data / name) << text;
        }
    }
    return (fs::path(parent) / "work").string();
}

// What the window should show: the picture drawn with one pair of values (none if `picture`
// is null) and the value lines showing another, so an unshaded picture can be described too.
struct Scene {
    const Picture* picture = &fooPng();
    Sampling sampling = Sampling::Texels;
    float pictureContrast = 1.0f, pictureBrightness = 0.0f;
    int tolerance = 0;
    std::string brightnessText = "0.0000000", contrastText = "1.0000000";
};

// One run of the viewer with its own X server.
class ViewerRun : public ViewerOnScreen {
public:
    struct Options {
        std::string workingDirectory = SOURCE_DIR;
        std::string traceFile; // record the GL calls with apitrace when set
        std::map<std::string, std::string> env;
    };

    ViewerRun(const std::string& folder, const Options& options)
        : ViewerOnScreen({{}, options.workingDirectory, options.traceFile, options.env}),
          folder(folder) {}

    // Waits until the window shows the scene; "" then, else what differed at the last look
    // (and the last grab and the expected frame are saved in the test's folder).
    std::string waitFor(const Scene& scene, std::chrono::milliseconds timeout = 10s) {
        const ExpectedFrame base = pictureOf(scene);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const XClient::Image shown = x->grab(window);
            ExpectedFrame expected = base;
            const std::string problem = differences(scene, shown, &expected);
            if (problem.empty()) {
                return "";
            }
            if (std::chrono::steady_clock::now() >= deadline || !process->running()) {
                const std::string stem = folder + "/mismatch" + std::to_string(++failures);
                shown.savePpm(stem + "-shown.ppm");
                expected.image().savePpm(stem + "-expected.ppm");
                return problem + "(see " + stem + "-shown.ppm and -expected.ppm)\n" +
                       "stdout: " + process->out();
            }
            std::this_thread::sleep_for(30ms);
        }
    }

    static ExpectedFrame pictureOf(const Scene& scene) {
        ExpectedFrame frame;
        if (scene.picture) {
            frame.drawPicture(*scene.picture, scene.pictureContrast, scene.pictureBrightness,
                              scene.sampling, scene.tolerance);
        }
        return frame;
    }

    // "" when the grab shows the scene. `expected` holds the picture part of the scene and
    // receives the text, read frame rate included.
    static std::string differences(const Scene& scene, const XClient::Image& shown,
                                   ExpectedFrame* expected) {
        static const std::regex fpsFormat(R"(\d+\.\d{7})");
        const std::string fps = readFpsText(shown);
        expected->drawText("fps: " + fps, 10, 18);
        expected->drawText("brightness (a/s) : " + scene.brightnessText, 10, 28);
        expected->drawText("contrast (z/x): " + scene.contrastText, 10, 38);
        if (!std::regex_match(fps, fpsFormat)) {
            return "unreadable frame rate \"" + fps + "\"\n";
        }
        return expected->mismatch(shown);
    }

    struct Exit {
        bool ended = false;
        int status = -1, signal = 0;
    };
    Exit waitExit() {
        Exit e;
        e.ended = process->waitExit(20s, &e.status, &e.signal);
        return e;
    }

private:
    std::string folder;
    int failures = 0;
};

void expectCleanExit(ViewerRun& run) {
    const ViewerRun::Exit e = run.waitExit();
    ASSERT_TRUE(e.ended) << "the viewer did not end";
    EXPECT_EQ(e.signal, 0);
    EXPECT_EQ(e.status, 0);
}

// The text each glRasterPos2f of the calls starts, as "x,y:text", read back from the glyph
// rows that glBitmap was given.
std::vector<std::string> textLines(const GlTrace& trace, const std::vector<GlCall>& calls,
                                   const std::string& blobFolder) {
    const std::map<long, std::string> blobs =
        trace.blobs(blobFolder, calls.front().number, calls.back().number);
    std::vector<std::string> lines;
    for (const GlCall& call : calls) {
        if (call.name == "glRasterPos2f") {
            lines.push_back(call.arg("x") + "," + call.arg("y") + ":");
        } else if (call.name == "glBitmap" && !lines.empty()) {
            const auto blob = blobs.find(call.number);
            char shown = '?';
            for (int code = 32; blob != blobs.end() && code < 127; ++code) {
                if (blob->second == std::string(reinterpret_cast<const char*>(ofBitmapFont[code]),
                                                OF_BITMAP_GLYPH_ROWS)) {
                    shown = static_cast<char>(code);
                    break;
                }
            }
            lines.back() += shown;
        }
    }
    return lines;
}

// A float as apitrace writes it (7 significant digits).
std::string traced(float value) {
    std::ostringstream out;
    out.precision(7);
    out << value;
    return out.str();
}

// Names the locations that glGetUniformLocation calls hand out.
class UniformNames {
public:
    void see(const GlCall& call) {
        if (call.name == "glGetUniformLocation") {
            std::string name = call.arg("name");
            name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
            names[call.result()] = name;
        }
    }
    // "name=value" for a glUniform1f call.
    std::string assignment(const GlCall& call) {
        return names[call.arg("location")] + "=" + call.arg("v0");
    }

private:
    std::map<std::string, std::string> names;
};

// For every frame: "contrast=..,brightness=.." from its glUniform1f calls.
std::vector<std::string> uniformsPerFrame(const GlTrace& trace) {
    UniformNames uniforms;
    std::vector<std::string> frames;
    std::string current;
    for (const GlCall& call : trace.all()) {
        uniforms.see(call);
        if (call.name == "glUniform1f") {
            current += (current.empty() ? "" : ",") + uniforms.assignment(call);
        } else if (call.name == "glXSwapBuffers") {
            frames.push_back(current);
            current.clear();
        }
    }
    return frames;
}

// After the last frame the picture's texture is deleted and then the shader program, both
// the ones the frames used, before anything could take the GL context away.
void expectReleasedAtExit(const GlTrace& trace) {
    const std::vector<size_t> swaps = trace.swaps();
    ASSERT_FALSE(swaps.empty());
    const std::vector<GlCall> last = trace.frame(swaps.size() - 1);
    std::string usedProgram, usedTexture;
    for (const GlCall& call : last) {
        if (call.name == "glUseProgram" && call.arg("program") != "0") {
            usedProgram = call.arg("program");
        } else if (call.name == "glBindTexture" && call.arg("texture") != "0") {
            usedTexture = call.arg("texture");
        }
    }
    const auto& calls = trace.all();
    const size_t texture = trace.find("glDeleteTextures", swaps.back());
    const size_t program = trace.find("glDeleteProgram", swaps.back());
    ASSERT_LT(texture, calls.size()) << "no glDeleteTextures after the last frame";
    ASSERT_LT(program, calls.size()) << "no glDeleteProgram after the last frame";
    EXPECT_LT(texture, program) << "the program was deleted before the picture's texture";
    const std::string deleted = calls[texture].arg("textures");
    EXPECT_TRUE(deleted == "&" + usedTexture || deleted == "{" + usedTexture + "}") << deleted;
    EXPECT_EQ(calls[program].arg("program"), usedProgram);
    for (size_t i = swaps.back(); i < program; ++i) {
        EXPECT_NE(calls[i].name, "glXDestroyContext") << calls[i].text;
        if (calls[i].name.rfind("glXMake", 0) == 0) {
            EXPECT_NE(calls[i].arg("ctx"), "NULL") << calls[i].text;
        }
    }
}

TEST(Viewer, FirstFrameShowsThePictureUnchangedUnderTheThreeLinesAndPrintsNothing) {
    const std::string folder = testFolder();
    ViewerRun run(folder, {SOURCE_DIR, folder + "/run.trace", {}});
    ASSERT_TRUE(run.started());
    ASSERT_GT(fooPng().width, 0) << "data/foo.png did not decode";

    // Background, the picture pixel for pixel at (10, 40), the lines above it, nothing else.
    EXPECT_EQ(run.waitFor(Scene{}), "");
    run.press("Escape");
    expectCleanExit(run);
    EXPECT_EQ(run.process->out(), "");

    const GlTrace trace(folder + "/run.trace");
    ASSERT_FALSE(trace.swaps().empty()) << "no frames recorded";
    const std::vector<GlCall> first = trace.frame(0);

    // The first frame's text, as drawn: the requested rate stands in for a measured one.
    EXPECT_EQ(
        textLines(trace, first, folder + "/blobs"),
        (std::vector<std::string>{"10,18:fps: 60.0000000", "10,28:brightness (a/s) : 0.0000000",
                                  "10,38:contrast (z/x): 1.0000000"}));

    // The display pass's draw: white, the program with both values set before the picture is
    // drawn, and no program current while the text is drawn.
    std::vector<std::string> steps;
    UniformNames uniforms;
    bool cleared = false;
    for (const GlCall& call : first) {
        uniforms.see(call);
        if (call.name == "glClear") {
            cleared = true;
            steps.clear();
        } else if (!cleared) {
            continue;
        } else if (call.name == "glColor4f") {
            steps.push_back("colour " + call.arg("red") + " " + call.arg("green") + " " +
                            call.arg("blue") + " " + call.arg("alpha"));
        } else if (call.name == "glUseProgram") {
            steps.push_back(call.arg("program") == "0" ? "no program" : "program");
        } else if (call.name == "glUniform1f") {
            steps.push_back(uniforms.assignment(call));
        } else if (call.name == "glDrawArrays") {
            steps.push_back("picture");
        } else if (call.name == "glRasterPos2f") {
            steps.push_back("text");
        }
    }
    EXPECT_EQ(steps,
              (std::vector<std::string>{"colour 1 1 1 1", "program", "contrast=1", "brightness=0",
                                        "picture", "no program", "text", "text", "text"}));

    expectReleasedAtExit(trace);
}

// Single-precision accumulation of the 0.01 step, the way each key press applies it.
float stepped(float value, int steps) {
    for (int i = 0; i < std::abs(steps); ++i) {
        value = steps > 0 ? value + 0.01f : value - 0.01f;
    }
    return value;
}

TEST(Viewer, KeysMoveBrightnessAndContrastOneStepPerPressInEitherCase) {
    const std::string folder = testFolder();
    ViewerRun run(folder, {});
    ASSERT_TRUE(run.started());
    ASSERT_EQ(run.waitFor(Scene{}), "");

    struct Step {
        std::vector<std::string> keys;
        int times;
        int brightnessSteps, contrastSteps;
    };
    const Step steps[] = {
        {{"a"}, 1, +1, 0},
        {{"s"}, 1, -1, 0}, // back to exactly 0
        {{"s"}, 1, -1, 0},
        {{"A"}, 1, +1, 0},
        // None of these change anything; the next step would show it if one did. (The arrows,
        // Tab and Return act on the shader's parameters: tests/params.)
        {{"b", "q", "1", "0", "space", "F1", "F12"}, 1, 0, 0},
        {{"a"}, 10, +10, 0},
        {{"S"}, 10, -10, 0},
        {{"z"}, 10, 0, +10},
        {{"X"}, 20, 0, -20},
        {{"Z"}, 1, 0, +1},
        {{"x"}, 1, 0, -1},
    };
    float brightness = 0.0f, contrast = 1.0f;
    for (const Step& step : steps) {
        for (int i = 0; i < step.times; ++i) {
            for (const std::string& key : step.keys) {
                run.press(key);
            }
        }
        brightness = stepped(brightness, step.brightnessSteps);
        contrast = stepped(contrast, step.contrastSteps);
        Scene scene;
        scene.pictureBrightness = brightness;
        scene.pictureContrast = contrast;
        scene.tolerance = 1;
        scene.brightnessText = sevenDecimals(brightness);
        scene.contrastText = sevenDecimals(contrast);
        ASSERT_EQ(run.waitFor(scene, 5s), "")
            << step.times << " x " << step.keys[0] << ": brightness " << scene.brightnessText
            << ", contrast " << scene.contrastText;

        // Spot checks in plain numbers: the mid-grey (128), white and black patches.
        const XClient::Image shown = run.x->grab(run.window);
        const XClient::Image::Pixel grey = shown.at(kPictureX + 32, kPictureY + 176);
        const XClient::Image::Pixel white = shown.at(kPictureX + 416, kPictureY + 128);
        const XClient::Image::Pixel black = shown.at(kPictureX + 480, kPictureY + 128);
        if (step.brightnessSteps == 10) { // brightness 0.1: mid tones 0.1 x 255 brighter
            EXPECT_NEAR(grey.r, 128 + 25.5, 1);
            EXPECT_EQ(white.r, 255);
            EXPECT_NEAR(black.r, 25.5, 1);
        }
        if (step.contrastSteps == 10) { // contrast 1.1: mid-grey stays, the ends clip
            EXPECT_EQ(grey.r, 128);
            EXPECT_EQ(white.r, 255);
            EXPECT_EQ(black.r, 0);
        }
        if (step.contrastSteps == -20) { // contrast 0.9: the ends move in by 0.05 x 255
            EXPECT_EQ(grey.r, 128);
            EXPECT_NEAR(white.r, 255 - 12.75, 1);
            EXPECT_NEAR(black.r, 12.75, 1);
        }
    }
    EXPECT_EQ(brightness, 0.0f) << "a then s, A then S must come back to exactly 0";

    // A held key repeats: each repeat is one more step.
    run.x->keyDown(run.window, "z");
    std::this_thread::sleep_for(1500ms);
    run.x->keyUp("z");
    std::this_thread::sleep_for(300ms);
    const XClient::Image shown = run.x->grab(run.window);
    int repeats = 0;
    for (int n = 1; n <= 200 && repeats == 0; ++n) {
        Scene scene;
        scene.pictureContrast = stepped(contrast, n);
        scene.tolerance = 1;
        scene.contrastText = sevenDecimals(scene.pictureContrast);
        ExpectedFrame expected = ViewerRun::pictureOf(scene);
        if (ViewerRun::differences(scene, shown, &expected).empty()) {
            repeats = n;
        }
    }
    EXPECT_GE(repeats, 5) << "holding z for 1.5 s should step the contrast several times";

    run.press("Escape");
    expectCleanExit(run);
    EXPECT_EQ(run.process->out(), "");
}

TEST(Viewer, ValuesAccumulateInSinglePrecisionAndAWindowCloseEndsTheRun) {
    const std::string folder = testFolder();
    ViewerRun run(folder, {SOURCE_DIR, folder + "/run.trace", {}});
    ASSERT_TRUE(run.started());
    ASSERT_EQ(run.waitFor(Scene{}), "");

    // Shown on screen, and the values the shader program received for that frame.
    struct Step {
        const char* key;
        int times;
        const char* brightnessText;
        const char* contrastText;
    };
    const Step steps[] = {
        {"a", 50, "0.4999998", "1.0000000"},
        {"a", 50, "0.9999993", "1.0000000"},
        {"x", 100, "0.9999993", "0.0000007"},
        {"x", 1, "0.9999993", "-0.0099993"},
    };
    float brightness = 0.0f, contrast = 1.0f;
    std::vector<std::string> expectedUniforms = {"contrast=1,brightness=0"};
    for (const Step& step : steps) {
        run.press(step.key, step.times);
        (step.key[0] == 'a' ? brightness : contrast) =
            stepped(step.key[0] == 'a' ? brightness : contrast,
                    step.key[0] == 'a' ? step.times : -step.times);
        Scene scene;
        scene.pictureBrightness = brightness;
        scene.pictureContrast = contrast;
        scene.tolerance = 1;
        scene.brightnessText = step.brightnessText;
        scene.contrastText = step.contrastText;
        ASSERT_EQ(run.waitFor(scene, 5s), "") << step.times << " x " << step.key;
        expectedUniforms.push_back("contrast=" + traced(contrast) +
                                   ",brightness=" + traced(brightness));
    }

    run.x->requestClose(run.window);
    expectCleanExit(run);
    EXPECT_EQ(run.process->out(), "");

    const GlTrace trace(folder + "/run.trace");
    const std::vector<std::string> frames = uniformsPerFrame(trace);
    ASSERT_FALSE(frames.empty()) << "no frames recorded";
    // Every frame sets both values; the ones shown above reach the program in this order.
    auto next = frames.begin();
    for (const std::string& values : expectedUniforms) {
        next = std::find(next, frames.end(), values);
        EXPECT_NE(next, frames.end()) << "no frame drew with " << values;
    }
    for (const std::string& values : frames) {
        EXPECT_EQ(values.rfind("contrast=", 0), 0u) << values;
        EXPECT_NE(values.find(",brightness="), std::string::npos) << values;
    }
    expectReleasedAtExit(trace);
}

TEST(Viewer, WithoutThePictureTheTextAndKeysStillWorkSilently) {
    const std::string folder = testFolder();
    const std::string work =
        makeWorkingFolder(folder, {{"myShader.vert", ""}, {"myShader.frag", ""}});
    ViewerRun run(folder, {work, "", {}});
    ASSERT_TRUE(run.started());

    Scene scene;
    scene.picture = nullptr;
    EXPECT_EQ(run.waitFor(scene), "");
    run.press("a");
    run.press("x");
    scene.brightnessText = "0.0100000";
    scene.contrastText = "0.9900000";
    EXPECT_EQ(run.waitFor(scene, 5s), "");

    run.press("Escape");
    expectCleanExit(run);
    EXPECT_EQ(run.process->out(), "");
}

TEST(Viewer, ABrokenShaderIsReportedAndThePictureIsDrawnUnshaded) {
    const std::string folder = testFolder();
    const std::string work = makeWorkingFolder(
        folder, {{"foo.png", ""},
                 {"myShader.vert", ""},
                 {"myShader.frag", "#version 110\n"
                                   "uniform float contrast;\n"
                                   "void main()\n"
                                   "{\n"
                                   "    gl_FragColor = vec4(contrast * brightnes);\n"
                                   "}\n"}});
    ViewerRun run(folder, {work, "", {}});
    ASSERT_TRUE(run.started());

    // The values change and show, the picture stays as it is in the file.
    EXPECT_EQ(run.waitFor(Scene{}), "");
    run.press("a", 10);
    run.press("z", 10);
    Scene scene;
    scene.brightnessText = sevenDecimals(stepped(0.0f, 10));
    scene.contrastText = sevenDecimals(stepped(1.0f, 10));
    EXPECT_EQ(run.waitFor(scene, 5s), "");

    run.press("Escape");
    expectCleanExit(run);
    // The compiler's report, with the line and name of the fault, under the viewer's lines.
    EXPECT_TRUE(std::regex_match(run.process->out(),
                                 std::regex("OF_ERROR: Fragment shader failed to compile\\.\n"
                                            "OF_ERROR: Fragment shader reports:\n"
                                            "0:5\\(\\d+\\): error: `brightnes' undeclared\n"
                                            "(0:5\\(\\d+\\): error: [^\n]*\n)*"
                                            "\n")))
        << run.process->out();
}

TEST(Viewer, WithoutRectangleTexturesTheShaderReadsThe2DTexture) {
    const std::string folder = testFolder();
    ViewerRun run(folder,
                  {SOURCE_DIR, "", {{"MESA_EXTENSION_OVERRIDE", "-GL_ARB_texture_rectangle"}}});
    ASSERT_TRUE(run.started());

    // A power-of-two texture drawn with its edge inset: filtered, so within 2 levels.
    Scene scene;
    scene.sampling = Sampling::EdgeInset;
    scene.tolerance = 2;
    EXPECT_EQ(run.waitFor(scene), "");
    run.press("a", 10);
    run.press("x", 10);
    scene.pictureBrightness = stepped(0.0f, 10);
    scene.pictureContrast = stepped(1.0f, -10);
    scene.brightnessText = sevenDecimals(scene.pictureBrightness);
    scene.contrastText = sevenDecimals(scene.pictureContrast);
    EXPECT_EQ(run.waitFor(scene, 5s), "");

    run.press("Escape");
    expectCleanExit(run);
    EXPECT_EQ(run.process->out(), "");
}

// The committed picture is the generator's output, 8-bit RGB, and fits the window below the
// text.
TEST(ViewerData, FooPngIsTheGeneratedEightBitRgbPictureAndFitsTheWindow) {
    const std::string folder = testFolder();
    ChildProcess generator({{BINARY_DIR "/bin/make_foo_png", folder + "/foo.png"}, "", {}, {}});
    int status = -1;
    ASSERT_TRUE(generator.waitExit(20s, &status));
    ASSERT_EQ(status, 0) << generator.err();

    const Picture generated = loadPicture(folder + "/foo.png");
    EXPECT_EQ(generated.rgb, fooPng().rgb) << "regenerate data/foo.png with the foo_png target";

    FIBITMAP* file = FreeImage_Load(FIF_PNG, (kSourceData + "/foo.png").c_str(), 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(FreeImage_GetBPP(file), 24u);
    EXPECT_EQ(FreeImage_GetColorType(file), FIC_RGB);
    FreeImage_Unload(file);
    EXPECT_LE(kPictureX + fooPng().width, kWindowWidth);
    EXPECT_LE(kPictureY + fooPng().height, kWindowHeight);
}

} // namespace
} // namespace viewer
