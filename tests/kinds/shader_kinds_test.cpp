// Shaders of every kind through the real viewer: export and --list-params with no display, the
// window on a private X server, and each bad input. The shaders are small ones written here,
// each checked against the formula it computes on a picture of noise.
#include "child_process.h"
#include "picture_files.h"
#include "viewer_frame.h"
#include "viewer_on_screen.h"
#include "viewer_run.h"

#include <FreeImage.h>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testpics::TempDir;

namespace {

// The cases lean on these sizes: both fit in one byte, because some shaders return a size divided
// by 255 as a colour, and the 128.0 and 96.0 written into the `mixed` shader below are twice these
// values. Changing either means changing that text too.
constexpr int kW = 64, kH = 48;

// The colour depends on nothing but x and y, so the picture written to disk and the expected
// values come from the same function without reading a file back. Neighbouring pixels are
// unrelated, which makes a shift, a flip or swapped channels show up as many differing pixels.
// Pixel (0, 0) has seed 0 and comes out as 0, 54, 109.
testpics::Rgba noise(int x, int y) {
    const auto mix = [](unsigned v) {
        // The arithmetic is unsigned on purpose: the multiplication overflows for most inputs, and
        // unsigned overflow wraps by definition where signed overflow would be undefined.
        v ^= v >> 13;
        v *= 0x5bd1e995u;
        return static_cast<int>((v ^ (v >> 15)) & 0xFF);
    };
    // `*` binds tighter than `^`, so each coordinate is multiplied by its own constant before the
    // two are combined; with equal constants (x, y) and (y, x) would get the same colour.
    const unsigned seed =
        static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u;
    // Neighbouring seeds feed the three channels, so red, green and blue differ from each other
    // and a mix-up between them is noticed.
    return {mix(seed), mix(seed + 1), mix(seed + 2), 255};
}

// A picture as RGB 0..255, top row first.
struct Rgb {
    int r, g, b;
};
// Pixels are stored row by row from the top, width * height of them; both functions that fill a
// Picture push them in that order, and `at` depends on it.
struct Picture {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    // There is no bounds check, so a caller has to know the size first; `differs` compares width
    // and height before its first call.
    Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Turns a decoded file into the 0..255 values the formulas are written in. A picture with fewer
// than three channels gets its channel 0 repeated into red, green and blue, so a grey file can be
// compared as well.
Picture readPicture(const std::string& path) {
    const testpics::Samples s = testpics::readSamples(path);
    Picture p;
    p.width = s.width;
    p.height = s.height;
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            const auto v = [&](int c) {
                // Rounding matters here: a stored 54 can come back as slightly less than 54/255,
                // and a plain cast would then give 53.
                return static_cast<int>(std::lround(s.at(x, y, s.channels >= 3 ? c : 0) * 255));
            };
            p.pixels.push_back({v(0), v(1), v(2)});
        }
    }
    return p;
}

// Cuts the picture out of a grab of the whole window. The size is set to kW x kH whatever was
// grabbed, so for window pictures the size check in `differs` cannot fail; a picture drawn at
// another place or scale shows up as differing pixels instead.
Picture windowPicture(const XClient::Image& shown) {
    Picture p;
    p.width = kW;
    p.height = kH;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const auto px = shown.at(viewer::kPictureX + x, viewer::kPictureY + y);
            p.pixels.push_back({px.r, px.g, px.b});
        }
    }
    return p;
}

// Does what writing a colour to an 8-bit target does: clamp to 0..1, scale, round. 1.2 gives 255,
// and 0.5 gives 127.5, which rounds away from zero to 128; a driver that rounds it to 127 still
// passes through the tolerance in `differs`.
int level(double v) {
    return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

// What a pixel should be: from its place (top-left origin) and the picture there.
using Want = std::function<Rgb(int x, int y)>;

// Has the signature of Want, so it can be given directly as the expected picture of a shader that
// should change nothing.
Rgb source(int x, int y) {
    const testpics::Rgba s = noise(x, y);
    return {s.r, s.g, s.b};
}

// Gives "" when the pictures agree, so a test can compare with "" and have the reason printed on
// failure. The tolerance is per channel: one level either way is accepted, because the shader
// computes in float and rounds on the GPU while the formula rounds in `level`.
std::string differs(const Picture& got, const Want& want, int tolerance = 1) {
    // This returns before any pixel is read, since the loops below run to kW and kH and would
    // index outside a smaller picture.
    if (got.width != kW || got.height != kH) {
        return "picture is " + std::to_string(got.width) + "x" + std::to_string(got.height);
    }
    int count = 0;
    std::string first;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const Rgb g = got.at(x, y), w = want(x, y);
            // The order of the two conditions counts: `count++` is reached just for a pixel beyond
            // the tolerance, and its old value is 0 for the first such pixel alone. So all bad
            // pixels are counted but one is described.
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

// What the window shows, waited for until it is `want` (for up to about nine seconds): "" or
// the difference last seen.
std::string untilShown(ViewerOnScreen& shown, const Want& want) {
    // The window is drawn by another process, so a single grab could come too early. The loop
    // stops at the first grab that matches, which means it proves that the picture appeared, not
    // that it stays. If the wanted picture is already on screen it returns at once, so a test
    // expecting no change needs some other event to wait for first.
    std::string problem;
    for (int tries = 0; tries < 300; ++tries) {
        problem = differs(windowPicture(shown.x->grab(shown.window)), want);
        if (problem.empty()) {
            break;
        }
        // 300 tries of 30 ms make up the nine seconds; the time spent in the grabs comes on top.
        std::this_thread::sleep_for(30ms);
    }
    return problem;
}

// The 0..1 coordinate of a pixel's centre, (0,0) at the bottom-left.
double u(int x) {
    // The half moves from the pixel's edge to its centre, where a fragment shader is evaluated: x
    // = 0 gives 0.5 / 64, about 0.0078, and as a colour level that is 2, not 0.
    return (x + 0.5) / kW;
}
// Rows count from the top while texture coordinates count from the bottom, hence the subtraction:
// the top row y = 0 gives 47.5 / 48, level 252, and the bottom row y = 47 gives 0.5 / 48, level 3.
double v(int y) {
    return (kH - y - 0.5) / kH;
}

// A libretro one-file shader: the vertex stage every pass here shares, and a fragment stage
// computing `colour` from the lines of `body` (GLSL 1.10, TEX0 the 0..1 coordinate).
std::string libretro(const std::string& declarations, const std::string& body,
                     const std::string& pragmas = "") {
    return pragmas +
           "#if defined(VERTEX)\n"
           "attribute vec4 VertexCoord;\nattribute vec4 COLOR;\n"
           "attribute vec4 TexCoord;\nattribute vec4 OrigTexCoord;\n"
           "varying vec4 TEX0;\nvarying vec4 ORIG;\nuniform mat4 MVPMatrix;\n"
           "void main() {\n    gl_Position = MVPMatrix * VertexCoord;\n"
           "    TEX0 = TexCoord;\n    ORIG = OrigTexCoord * COLOR;\n}\n"
           "#elif defined(FRAGMENT)\n"
           "uniform sampler2D Texture;\nvarying vec4 TEX0;\nvarying vec4 ORIG;\n" +
           declarations + "void main() {\n    vec4 colour;\n" + body +
           "    gl_FragColor = colour;\n}\n#endif\n";
}

// After the label come start, minimum, maximum and step, the same numbers the --list-params test
// expects back.
const char* const kInvert = "#pragma parameter AMOUNT \"Invert amount\" 1.0 0.0 1.0 0.25\n";
// The fallback constant equals the start value in kInvert, so a plain invert looks the same
// whether or not the uniform is used. It takes the cases that set AMOUNT to 0 to show that the
// value really arrives through the uniform.
const char* const kAmount = "#ifdef PARAMETER_UNIFORM\nuniform float AMOUNT;\n#else\n"
                            "#define AMOUNT 1.0\n#endif\n";
// Needs kAmount among the declarations, or AMOUNT is undefined. With AMOUNT 1 a level of 200
// becomes 55, with 0 it stays 200, so one shader serves both as an invert and as a pass that
// changes nothing.
const char* const kInvertBody = "    vec4 c = texture2D(Texture, TEX0.xy);\n"
                                "    colour = vec4(mix(c.rgb, 1.0 - c.rgb, AMOUNT), 1.0);\n";

// Flips by pixel position instead of TEX0. The result is right just when gl_FragCoord starts at 0
// at the corner of the pass's own output and OutputSize is the size of that output, so an offset
// left over from placing the picture in a window would shift the image.
const std::string kFragCoordFlip = libretro(
    "uniform vec2 OutputSize;\n", "    vec2 p = gl_FragCoord.xy / OutputSize;\n"
                                  "    colour = texture2D(Texture, vec2(p.x, 1.0 - p.y));\n");

// The expected result of kInvertBody at AMOUNT 1. As 1 - c / 255 is (255 - c) / 255, whole levels
// map to whole levels and no rounding is needed.
Rgb inverted(int x, int y) {
    const Rgb s = source(x, y);
    return {255 - s.r, 255 - s.g, 255 - s.b};
}

// Each test gets its own directory holding the noise picture as pic.png. Within one test the
// directory is shared by all its cases, so files written for one case are still there for the
// next.
class ShaderKinds : public ::testing::Test {
protected:
    void SetUp() override {
        // FreeImage has to be initialised before the picture is written on the next line. If that
        // write fails, the fatal assertion in SetUp makes GoogleTest skip the test body.
        FreeImage_Initialise(FALSE);
        ASSERT_TRUE(testpics::writeRgb(dir.file("pic.png"), FIF_PNG, kW, kH, 24, noise));
    }
    void TearDown() override { FreeImage_DeInitialise(); }

    // Writes the files and exports the picture through them; the result is out.png.
    Ran exportWith(const std::vector<std::pair<std::string, std::string>>& files,
                   std::vector<std::string> args) {
        // Files are added or overwritten and never cleared away, so a call with no files runs on
        // what earlier calls or the test itself have written.
        for (const auto& [name, text] : files) {
            dir.write(name, text);
        }
        // Without this a failed run would leave the previous case's picture in place, and both
        // `written` and `result` would report on the wrong run.
        fs::remove(dir.file("out.png"));
        // The output and the input picture are appended here, so callers pass just the options
        // that differ. The names are relative, which is why the run is given the test's directory.
        args.insert(args.end(), {"-o", "out.png", "pic.png"});
        return runViewer(args, dir.path());
    }
    // Call this after a run whose status was checked; it reads out.png whether or not the viewer
    // wrote one.
    Picture result() const { return readPicture(dir.file("out.png")); }
    bool written() const { return fs::exists(dir.file("out.png")); }

    TempDir dir;
};

// One export to try: files to write first, options to add, and the formula the result must follow.
// `name` appears in failure messages, as the cases of a test share one loop.
struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> args;
    Want want;
};

// Plain GLSL of other versions: each gets a vertex stage of its own version, texture
// coordinates and gl_FragCoord agree with (0,0) at the picture's bottom-left, a shader with no
// sampler gets 0..1 coordinates, and the Book of Shaders' names are given.
TEST_F(ShaderKinds, FragmentShadersOfEveryVersionGiveTheirFormula) {
    // Most of these shaders depend on a direction or a value that is easy to get wrong. The 1.20
    // one adds u_time to the colour, so it gives the plain source just while an export without
    // --time leaves the time at zero.
    const Case cases[] = {
        {"330 core invert",
         {{"a.frag", "#version 330 core\nuniform sampler2D image;\nin vec2 v_texcoord;\n"
                     "out vec4 colour;\nvoid main() {\n"
                     "    colour = vec4(1.0 - texture(image, v_texcoord).rgb, 1.0);\n}\n"}},
         {"--frag", "a.frag"},
         [](int x, int y) {
             // The same formula as `inverted`, worked in whole levels.
             const Rgb s = source(x, y);
             return Rgb{255 - s.r, 255 - s.g, 255 - s.b};
         }},
        {"300 es upside down by gl_FragCoord",
         {{"a.frag", "#version 300 es\nprecision highp float;\nuniform sampler2D image;\n"
                     "uniform vec2 u_resolution;\nout vec4 colour;\nvoid main() {\n"
                     "    vec2 p = gl_FragCoord.xy / u_resolution;\n"
                     "    colour = texture(image, vec2(p.x, 1.0 - p.y));\n}\n"}},
         {"--frag", "a.frag"},
         [](int x, int y) { return source(x, kH - 1 - y); }},
        {"Book of Shaders names, 1.20",
         {{"a.frag", "#version 120\nuniform sampler2D u_tex0;\nuniform vec2 u_resolution;\n"
                     "uniform float u_time;\nvoid main() {\n"
                     "    gl_FragColor = texture2D(u_tex0, gl_FragCoord.xy / u_resolution) + "
                     "u_time;\n}\n"}},
         {"--frag", "a.frag"},
         source},
        {"150 generator",
         {{"a.frag", "#version 150\nin vec2 v_texcoord;\nout vec4 colour;\n"
                     "void main() { colour = vec4(v_texcoord, 0.0, 1.0); }\n"}},
         {"--frag", "a.frag"},
         [](int x, int y) {
             // Red grows to the right and green upwards, so the top-left pixel is 2, 252, 0. A
             // coordinate that started at the top would turn the green ramp round.
             return Rgb{level(u(x)), level(v(y)), 0};
         }},
        {"1.10 with no sampler: 0..1 in gl_TexCoord[0]",
         {{"a.frag", "void main() { gl_FragColor = vec4(gl_TexCoord[0].st, 0.0, 1.0); }\n"}},
         {"--frag", "a.frag"},
         [](int x, int y) {
             return Rgb{level(u(x)), level(v(y)), 0};
         }},
        {"100 with a second picture by --set",
         {{"a.frag", "#version 100\nprecision highp float;\nuniform sampler2D image;\n"
                     "uniform sampler2D other;\nvarying vec2 v_texcoord;\nvoid main() {\n"
                     "    gl_FragColor = texture2D(image, v_texcoord) * 0.5 + "
                     "texture2D(other, v_texcoord) * 0.5;\n}\n"}},
         {"--frag", "a.frag", "--set", "other=flat.png"},
         [](int x, int y) {
             // Dividing by 510 is dividing by 255 and halving. The second picture is pure red, so
             // it adds 0.5 to red and nothing to the others: a source of 101, 100, 0 gives 178,
             // 50, 0.
             const Rgb s = source(x, y);
             return Rgb{level(s.r / 510.0 + 0.5), level(s.g / 510.0), level(s.b / 510.0)};
         }},
        {"the shader's own contrast start wins",
         {{"a.frag", "#version 120\nuniform sampler2D image;\nuniform float contrast = 0.5;\n"
                     "void main() { vec4 c = texture2D(image, gl_TexCoord[0].st);\n"
                     "    gl_FragColor = vec4((c.rgb - 0.5) * contrast + 0.5, 1.0); }\n"}},
         {"--frag", "a.frag"},
         [](int x, int y) {
             // At contrast 0.5 the range shrinks towards the middle: 0 becomes 64 and 255 becomes
             // 191. Were the uniform set to 1 instead, the formula would return the source
             // unchanged, which is what the next case expects when -c 1 is given.
             const Rgb s = source(x, y);
             const auto f = [](int c) { return level((c / 255.0 - 0.5) * 0.5 + 0.5); };
             return Rgb{f(s.r), f(s.g), f(s.b)};
         }},
        {"but not over -c",
         {{"a.frag", "#version 120\nuniform sampler2D image;\nuniform float contrast = 0.5;\n"
                     "void main() { vec4 c = texture2D(image, gl_TexCoord[0].st);\n"
                     "    gl_FragColor = vec4((c.rgb - 0.5) * contrast + 0.5, 1.0); }\n"}},
         {"--frag", "a.frag", "-c", "1"},
         source},
    };
    // The picture for the case that passes other=flat.png; it has to exist before the loop starts
    // the viewer.
    ASSERT_TRUE(testpics::writeRgb(dir.file("flat.png"), FIF_PNG, kW, kH, 24, [](int, int) {
        return testpics::Rgba{255, 0, 0, 255};
    }));
    for (const Case& c : cases) {
        // A nonzero status ends the test, because there may be no out.png for `result` to read.
        // The other two checks let the remaining cases run. Any output at all counts as a failure,
        // so a warning printed during a good export is caught as well.
        const Ran run = exportWith(c.files, c.args);
        ASSERT_EQ(run.status, 0) << c.name << "\n" << describe(run);
        EXPECT_EQ(run.out + run.err, "") << c.name;
        EXPECT_EQ(differs(result(), c.want), "") << c.name;
    }
}

// Shadertoy shaders: mainImage in GLSL ES 3.00 with the picture as iChannel0 the right way up,
// another picture by --set, the sizes of both, and in export a still moment: iTime from --time,
// frame 0, the mouse at zero, today's date with its month from 0.
TEST_F(ShaderKinds, ShadertoyShadersGiveTheirFormula) {
    // In the texel fetch case fragCoord lies at pixel centres: in the bottom row p.y is 0.5, 48 -
    // 0.5 is 47.5, and ivec2 cuts it to 47, the top row of the texture. The flip therefore hits
    // whole texels with no filtering involved.
    const Case cases[] = {
        {"invert",
         {{"toy.glsl", "void mainImage(out vec4 fragColor, in vec2 fragCoord) {\n"
                       "    vec2 uv = fragCoord / iResolution.xy;\n"
                       "    fragColor = vec4(1.0 - texture(iChannel0, uv).rgb, 1.0);\n}\n"}},
         {"--frag", "toy.glsl"},
         [](int x, int y) {
             const Rgb s = source(x, y);
             return Rgb{255 - s.r, 255 - s.g, 255 - s.b};
         }},
        {"flip, by texel fetch",
         {{"toy.glsl", "void mainImage(out vec4 o, in vec2 p) {\n"
                       "    ivec2 at = ivec2(p.x, iResolution.y - p.y);\n"
                       "    o = texelFetch(iChannel0, at, 0);\n}\n"}},
         {"--frag", "toy.glsl"},
         [](int x, int y) { return source(x, kH - 1 - y); }},
        {"a second picture and both sizes",
         {{"toy.glsl", "void mainImage(out vec4 o, in vec2 p) {\n"
                       "    vec4 red = texture(iChannel1, p / iResolution.xy);\n"
                       "    o = vec4(iChannelResolution[1].xy, iChannelResolution[0].x, 0.0) /\n"
                       "        255.0 + vec4(0.0, 0.0, 0.0, red.r);\n}\n"}},
         {"--frag", "toy.glsl", "--set", "iChannel1=small.png"},
         [](int, int) {
             // The shader divides the sizes by 255, so they come back as plain levels: 32 and 16
             // from the second picture, 64 from the first. The red of the second picture goes into
             // alpha, which makes the shader read iChannel1 and leaves alpha at 1.
             return Rgb{32, 16, kW};
         }},
        {"a still moment in export",
         {{"toy.glsl", "uniform vec4 iMouse; // declared by the shader itself\n"
                       "void mainImage(out vec4 o, in vec2 p) {\n"
                       "    float still = abs(iMouse.x) + abs(iMouse.y) + abs(iMouse.z) +\n"
                       "                  abs(iMouse.w) + float(iFrame) + iTimeDelta;\n"
                       "    bool today = iDate.x >= 2024.0 && iDate.y <= 11.0 && iDate.z >= 1.0;\n"
                       "    o = vec4(iTime / 10.0, still, today ? 1.0 : 0.0, 1.0);\n}\n"}},
         {"--frag", "toy.glsl", "--time", "2"},
         [](int, int) {
             // --time 2 gives 2 / 10 = 0.2, level 51. Green sums the mouse, the frame number and
             // the time step, so a nonzero mouse position, frame or step would lift it above 0.
             // Blue is 255 when the date is in range.
             return Rgb{51, 0, 255};
         }},
        {"a chain: Shadertoy, then GLSL 3.30",
         {{"toy.glsl", "void mainImage(out vec4 o, in vec2 p) {\n"
                       "    o = vec4(1.0 - texture(iChannel0, p / iResolution.xy).rgb, 1.0);\n}\n"},
          {"flip.frag", "#version 330 core\nuniform sampler2D image;\nin vec2 v_texcoord;\n"
                        "out vec4 c;\nvoid main() {\n"
                        "    c = texture(image, vec2(v_texcoord.x, 1.0 - v_texcoord.y));\n}\n"}},
         {"--frag", "toy.glsl", "--frag", "flip.frag"},
         [](int x, int y) {
             // The second shader flips what the first has inverted, so the value is taken from the
             // mirrored row and then inverted. It also shows that the picture passed between two
             // kinds of shader keeps its way up.
             const Rgb s = source(x, kH - 1 - y);
             return Rgb{255 - s.r, 255 - s.g, 255 - s.b};
         }},
    };
    // 32 x 16 differs from the main picture and has unequal sides, so mixing up the two pictures
    // or width and height changes the result.
    ASSERT_TRUE(testpics::writeRgb(dir.file("small.png"), FIF_PNG, 32, 16, 24, [](int, int) {
        return testpics::Rgba{255, 0, 0, 255};
    }));
    for (const Case& c : cases) {
        const Ran run = exportWith(c.files, c.args);
        ASSERT_EQ(run.status, 0) << c.name << "\n" << describe(run);
        EXPECT_EQ(run.out + run.err, "") << c.name;
        EXPECT_EQ(differs(result(), c.want), "") << c.name;
    }
}

// libretro shaders and presets: sections and #pragma parameter values (the preset's, --set's),
// the sizes they are told, a preset's passes with their scale, filter, buffer format, wrap mode
// and frame count, the textures of the picture and of passes before, LUT pictures relative to
// the preset, and #reference relative to the preset that names it.
TEST_F(ShaderKinds, LibretroShadersAndPresetsGiveTheirFormula) {
    // These texts are built once because several cases share them; each case still lists the files
    // it needs under its own names.
    const std::string invert = libretro(kAmount, kInvertBody, kInvert);
    // Reports sizes as colours: red is TextureSize.x, green OutputSize.y, and blue InputSize.y
    // plus the frame number times its direction. Packing two values into blue works as long as the
    // sum stays within 255.
    const std::string sizes =
        libretro("uniform vec2 TextureSize, InputSize, OutputSize;\nuniform int FrameCount, "
                 "FrameDirection;\n",
                 "    colour = vec4(TextureSize.x, OutputSize.y, InputSize.y, 0.0) / 255.0 +\n"
                 "             vec4(0.0, 0.0, float(FrameCount * FrameDirection) / 255.0, 1.0);\n");
    const std::string flip =
        libretro("", "    colour = texture2D(Texture, vec2(TEX0.x, 1.0 - TEX0.y));\n");
    // The factor TextureSize / (128, 96) is 1 when the pass before was drawn at twice 64 x 48. At
    // the plain size it would be 0.5 and red would be read from the wrong place, so the scale is
    // tested through the picture itself. Each channel comes from a different texture.
    const std::string mixed =
        libretro("uniform sampler2D OrigTexture, PassPrev2Texture;\nuniform vec2 TextureSize;\n",
                 "    vec2 at = TEX0.xy * TextureSize / vec2(128.0, 96.0);\n"
                 "    colour = vec4(texture2D(Texture, at).r, texture2D(OrigTexture, ORIG.xy).g,\n"
                 "                  texture2D(PassPrev2Texture, TEX0.xy).b, 1.0);\n");
    // `four` and `quarter` cancel out just when the buffer between them holds values above 1. A
    // level of 100 becomes about 1.57; clamped to 1 by an 8-bit buffer it would come back as 64
    // instead of 100.
    const std::string four = libretro("", "    colour = texture2D(Texture, TEX0.xy) * 4.0;\n");
    const std::string quarter =
        libretro("", "    colour = vec4(texture2D(Texture, TEX0.xy).rgb / 4.0, 1.0);\n");
    // Pushes half of the coordinates on each axis past 1. With repeat, column 40 reads 40.5 / 64 +
    // 0.5 = 1.13, which wraps to column 8. A shift of exactly half gives the same result upwards
    // and downwards, so the expected formula needs no flip.
    const std::string shifted =
        libretro("", "    colour = texture2D(Texture, TEX0.xy + vec2(0.5, 0.5));\n");
    // Blue is replaced by half of the LUT's red, while red and green still show what AMOUNT did.
    // One picture therefore checks both the LUT and the parameter.
    const std::string lut = libretro(
        std::string(kAmount) + "uniform sampler2D lut;\n",
        std::string(kInvertBody) + "    colour.b = texture2D(lut, TEX0.xy).r * 0.5;\n", kInvert);
    // The order of the cases matters: they share one directory, and the case that gives the LUT
    // another picture writes no files of its own but uses top.glslp and the `sub` folder from the
    // case before it.
    const Case cases[] = {
        {"one file: an invert", {{"inv.glsl", invert}}, {"--frag", "inv.glsl"}, inverted},
        {"one file: --set of a parameter",
         {{"inv.glsl", invert}},
         {"--frag", "inv.glsl", "--set", "AMOUNT=0"},
         source},
        {"one file: gl_FragCoord counts the output's pixels",
         {{"fc.glsl", kFragCoordFlip}},
         {"--frag", "fc.glsl"},
         [](int x, int y) { return source(x, kH - 1 - y); }},
        {"one file: sizes, and frames by --frames",
         {{"sizes.glsl", sizes}},
         {"--frag", "sizes.glsl", "--frames", "4"},
         [](int, int) {
             // Frames count from 0, so after --frames 4 the exported one is number 3 and blue is
             // 48 + 3 = 51.
             return Rgb{kW, kH, kH + 3};
         }},
        {"preset: a pass at twice its source, unfiltered; Orig and PassPrev2",
         {{"flip.glsl", flip},
          {"mixed.glsl", mixed},
          {"two.glslp", "shaders = 2\nshader0 = flip.glsl\nscale_type0 = source\n"
                        "scale0 = 2.0\nfilter_linear0 = false\n"
                        "shader1 = \"mixed.glsl\" # the second\nfilter_linear1 = false\n"}},
         {"--frag", "two.glslp"},
         [](int x, int y) {
             // Pass 0 is flipped at double size, so each source pixel fills a 2 x 2 block. Pass 1
             // samples on the border between two texels of a block, and both hold the same value.
             // Filtering the input of pass 0 would blend neighbours and break this. PassPrev2 seen
             // from the second pass is the picture itself.
             const Rgb s = source(x, y);
             return Rgb{source(x, kH - 1 - y).r, s.g, s.b};
         }},
        {"preset: an absolute size per axis",
         {{"four.glsl", four},
          {"sizes.glsl", sizes},
          {"a.glslp", "shaders = 2\nshader0 = four.glsl\nscale_type0 = absolute\n"
                      "scale_x0 = 16\nscale_y0 = 8\nshader1 = sizes.glsl\n"}},
         {"--frag", "a.glslp"},
         [](int, int) {
             // The second pass sees the 16 x 8 output of the first as its input but still draws at
             // the picture's height. No --frames is given, so the frame number adds nothing to
             // blue.
             return Rgb{16, kH, 8};
         }},
        {"preset: an alias, PassN, and PassPrevN reaching back to the picture",
         {{"inv.glsl", invert},
          {"flip.glsl", flip},
          {"three.glsl",
           libretro("uniform sampler2D INVTexture, Pass2Texture, PassPrev3Texture;\n",
                    "    colour = vec4(texture2D(INVTexture, TEX0.xy).r,\n"
                    "                  texture2D(Pass2Texture, TEX0.xy).g,\n"
                    "                  texture2D(PassPrev3Texture, TEX0.xy).b, 1.0);\n")},
          {"t.glslp", "shaders = 3\nshader0 = inv.glsl\nalias0 = INV\nshader1 = flip.glsl\n"
                      "shader2 = three.glsl\n"}},
         {"--frag", "t.glslp"},
         [](int x, int y) {
             // INV is the output of the first pass. Pass2 counts from one, so it is the flip of
             // the inverted picture, and PassPrev3 steps back from the third pass to the untouched
             // source.
             return Rgb{inverted(x, y).r, inverted(x, kH - 1 - y).g, source(x, y).b};
         }},
        {"preset: a float buffer keeps values above 1",
         {{"four.glsl", four},
          {"quarter.glsl", quarter},
          {"f.glslp", "shaders = 2\nshader0 = four.glsl\nfloat_framebuffer0 = true\n"
                      "shader1 = quarter.glsl\n"}},
         {"--frag", "f.glslp"},
         source},
        {"preset: the wrap mode of a pass's input",
         {{"shifted.glsl", shifted},
          {"w.glslp", "shaders = 1\nshader0 = shifted.glsl\nwrap_mode0 = repeat\n"}},
         {"--frag", "w.glslp"},
         [](int x, int y) { return source((x + kW / 2) % kW, (y + kH / 2) % kH); }},
        {"preset: the frame count modulo frame_count_mod",
         {{"sizes.glsl", sizes},
          {"m.glslp", "shaders = 1\nshader0 = sizes.glsl\nframe_count_mod0 = 2\n"}},
         {"--frag", "m.glslp", "--frames", "4"},
         [](int, int) {
             // The same shader and --frames 4 as in the one-file case, but frame 3 modulo 2 is 1,
             // so blue is 49 instead of 51.
             return Rgb{kW, kH, kH + 1};
         }},
        {"preset: a #reference in a folder, its value overridden, a LUT beside it",
         {{"sub/lut.glsl", lut},
          {"sub/base.glslp", "shaders = 1\nshader0 = lut.glsl\ntextures = \"lut\"\n"
                             "lut = flat.png\nlut_linear = false\nAMOUNT = 1.0\n"},
          {"top.glslp", "#reference \"sub/base.glslp\"\nAMOUNT = 0.0\n"}},
         {"--frag", "top.glslp"},
         [](int x, int y) {
             // The top preset's AMOUNT of 0 has to win over the base's 1, or red and green would
             // be inverted. The LUT is pure red, and half of it is 127.5, rounded to 128.
             const Rgb s = source(x, y);
             return Rgb{s.r, s.g, 128};
         }},
        {"preset: --set gives a LUT another picture",
         {},
         {"--frag", "top.glslp", "--set", "lut=pic.png"},
         [](int x, int y) {
             // The LUT is now the noise picture, so blue is half of the source's red: 200 gives
             // 100. Red and green stay as they were, which shows that --set changed the LUT and
             // nothing else.
             const Rgb s = source(x, y);
             return Rgb{s.r, s.g, level(s.r / 510.0)};
         }},
        {"a chain: a libretro preset, then Shadertoy",
         {{"inv.glsl", invert},
          {"one.glslp", "shaders = 1\nshader0 = inv.glsl\n"},
          {"toy.glsl", "void mainImage(out vec4 o, in vec2 p) {\n"
                       "    o = texture(iChannel0, vec2(p.x, iResolution.y - p.y) / "
                       "iResolution.xy);\n}\n"}},
         {"--frag", "one.glslp", "--frag", "toy.glsl"},
         [](int x, int y) { return inverted(x, kH - 1 - y); }},
    };
    // The folder has to exist before flat.png is saved into it. That picture is one flat colour,
    // so its 4 x 4 size and the filtering do not affect what the LUT returns.
    fs::create_directories(dir.file("sub"));
    ASSERT_TRUE(testpics::writeRgb(dir.file("sub/flat.png"), FIF_PNG, 4, 4, 24, [](int, int) {
        return testpics::Rgba{255, 0, 0, 255};
    }));
    for (const Case& c : cases) {
        const Ran run = exportWith(c.files, c.args);
        ASSERT_EQ(run.status, 0) << c.name << "\n" << describe(run);
        EXPECT_EQ(run.out + run.err, "") << c.name;
        EXPECT_EQ(differs(result(), c.want), "") << c.name;
    }
}

// --list-params gives a libretro parameter its label, range and step, and the preset's value.
TEST_F(ShaderKinds, LibretroParametersAreListedWithTheirLabelsAndRanges) {
    dir.write("inv.glsl", libretro(kAmount, kInvertBody, kInvert));
    dir.write("p.glslp", "shaders = 1\nshader0 = inv.glsl\nAMOUNT = 0.5\n");
    for (const auto& [file, start] :
         {std::pair<const char*, const char*>{"inv.glsl", "1"}, {"p.glslp", "0.5"}}) {
        const Ran run = runViewer({"--list-params", "--frag", file}, dir.path());
        ASSERT_EQ(run.status, 0) << describe(run);
        EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
                  std::string("AMOUNT float ") + start +
                      " min=0 max=1 step=0.25 label='Invert amount'")
            << file;
    }
}

// A shader the viewer cannot give what it asks for is one line naming the file and what is
// wrong (the decoder's own reason may follow), and nothing is written; a compile error keeps
// the file's own line numbers.
TEST_F(ShaderKinds, WhatAShaderCannotBeGivenIsOneLineAndNothingIsWritten) {
    // `firstLine` is the beginning the first line of the error output must have, not all of it.
    // `status` is 2 in the two cases where --set names a picture input the shader does not have,
    // and 1 in the rest.
    struct Bad {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> args;
        int status;
        std::string firstLine;
    };
    // The names starting with gone must not exist in the directory, or their cases would stop
    // failing. Several cases put the mistake below the first line, so that a line number of 1, or
    // one counted in text the viewer adds, would be noticed. The compile error has to stay the
    // last case that writes a.frag, as the check after the loop runs that file again.
    const Bad cases[] = {
        {"an input no vertex stage gives",
         {{"a.frag", "#version 330 core\nin vec2 uv;\nin vec3 normal;\nout vec4 c;\n"
                     "void main() { c = vec4(normal, uv.x); }\n"}},
         {"--frag", "a.frag"},
         1,
         "viewer: a.frag:3: the input 'normal' (vec3) is given by no vertex stage here: a "
         "fragment shader alone gets only vec2 inputs, the picture coordinate 0..1"},
        {"a second sampler with no picture",
         {{"a.frag", "#version 330 core\nuniform sampler2D image;\nuniform sampler2D lut;\n"
                     "in vec2 v_texcoord;\nout vec4 c;\nvoid main() {\n"
                     "    c = texture(image, v_texcoord) + texture(lut, v_texcoord);\n}\n"}},
         {"--frag", "a.frag"},
         1,
         "viewer: a.frag: the sampler 'lut' is given no picture; give it one with --set "
         "lut=FILE"},
        {"a cube sampler",
         {{"a.frag", "#version 330 core\nuniform samplerCube sky;\nout vec4 c;\n"
                     "void main() { c = texture(sky, vec3(1.0)); }\n"}},
         {"--frag", "a.frag"},
         1,
         "viewer: a.frag: the sampler 'sky' is not a sampler2D; the viewer gives pictures to "
         "sampler2D uniforms only"},
        {"a --set picture that is missing",
         {{"a.frag", "#version 330 core\nuniform sampler2D image;\nuniform sampler2D lut;\n"
                     "in vec2 v_texcoord;\nout vec4 c;\nvoid main() {\n"
                     "    c = texture(image, v_texcoord) + texture(lut, v_texcoord);\n}\n"}},
         {"--frag", "a.frag", "--set", "lut=gone.png"},
         1,
         "viewer: a.frag: the picture gone.png cannot be read"},
        {"a --set picture for an input the shader lacks",
         {{"a.frag", "#version 330 core\nuniform sampler2D image;\nin vec2 v_texcoord;\n"
                     "out vec4 c;\nvoid main() { c = texture(image, v_texcoord); }\n"}},
         {"--frag", "a.frag", "--set", "lut=pic.png"},
         2,
         "viewer: --set lut=pic.png: the shader has no picture input 'lut'; it has: image"},
        {"a Shadertoy buffer the viewer does not have",
         {{"toy.glsl", "void mainImage(out vec4 o, in vec2 p) {\n    o = texture(iChannel0, p) +\n"
                       "        texture(iChannel2, p);\n}\n"}},
         {"--frag", "toy.glsl"},
         1,
         "viewer: toy.glsl:3: iChannel2 is read, and this viewer gives it no buffer, sound or "
         "cube map; give it a picture with --set iChannel2=FILE"},
        {"a --set picture for a channel the Shadertoy shader does not read",
         {{"toy.glsl", "void mainImage(out vec4 o, in vec2 p) { o = texture(iChannel0, p); }\n"}},
         {"--frag", "toy.glsl", "--set", "iChannel1=pic.png"},
         2,
         "viewer: --set iChannel1=pic.png: the shader has no picture input 'iChannel1'; it has: "
         "iChannel0"},
        {"a preset naming a pass it lacks",
         {{"inv.glsl", libretro(kAmount, kInvertBody, kInvert)},
          {"bad.glslp", "shaders = 2\nshader0 = inv.glsl\n"}},
         {"--frag", "bad.glslp"},
         1,
         "viewer: bad.glslp: shader1 is missing; the preset has shaders = 2"},
        {"a preset's pass file that is missing",
         {{"bad.glslp", "shaders = 1\nshader0 = gone.glsl\n"}},
         {"--frag", "bad.glslp"},
         1,
         "viewer: bad.glslp:2: shader0 = gone.glsl: No such file or directory"},
        {"presets referring to each other",
         {{"a.glslp", "#reference \"b.glslp\"\n"}, {"b.glslp", "\n#reference a.glslp\n"}},
         {"--frag", "a.glslp"},
         1,
         "viewer: b.glslp:2: #reference a.glslp loops back to a preset that refers to it"},
        {"a #reference to a preset that is missing",
         {{"bad.glslp", "// below\n#reference \"gone.glslp\"\n"}},
         {"--frag", "bad.glslp"},
         1,
         "viewer: bad.glslp:2: #reference gone.glslp: gone.glslp: No such file or directory"},
        {"a LUT picture that is missing",
         {{"inv.glsl", libretro(kAmount, kInvertBody, kInvert)},
          {"bad.glslp", "shaders = 1\nshader0 = inv.glsl\ntextures = lut\nlut = gone.png\n"}},
         {"--frag", "bad.glslp"},
         1,
         "viewer: bad.glslp: the picture gone.png cannot be read"},
        {"a LUT no key gives",
         {{"inv.glsl", libretro(kAmount, kInvertBody, kInvert)},
          {"bad.glslp", "shaders = 1\nshader0 = inv.glsl\ntextures = \"lut;grain\"\n"
                        "lut = pic.png\n"}},
         {"--frag", "bad.glslp"},
         1,
         "viewer: bad.glslp:3: textures = lut;grain: no 'grain = FILE' line gives the picture "
         "'grain'"},
        {"a scale type the preset format lacks",
         {{"inv.glsl", libretro(kAmount, kInvertBody, kInvert)},
          {"bad.glslp", "shaders = 1\nshader0 = inv.glsl\nscale_type0 = huge\n"}},
         {"--frag", "bad.glslp"},
         1,
         "viewer: bad.glslp:3: scale_type0 = huge: not source, viewport or absolute"},
        {"a malformed #pragma parameter",
         {{"bad.glsl", libretro(kAmount, kInvertBody,
                                "// a parameter\n#pragma parameter AMOUNT \"Amount\" 1.0\n")}},
         {"--frag", "bad.glsl"},
         1,
         "viewer: bad.glsl:2: the #pragma parameter is not NAME \"label\" start min max step "
         "(with min no more than max)"},
        {"a malformed #pragma parameter in a preset's pass",
         {{"sub/bad.glsl",
           libretro(kAmount, kInvertBody, "#pragma parameter AMOUNT \"Amount\" 1.0 2.0 0.0 0.1\n")},
          {"bad.glslp", "shaders = 1\nshader0 = sub/bad.glsl\n"}},
         {"--frag", "bad.glslp"},
         1,
         "viewer: sub/bad.glsl:1: the #pragma parameter is not NAME \"label\" start min max "
         "step (with min no more than max)"},
        {"a compile error",
         {{"a.frag", "#version 330 core\nout vec4 c;\n\nvoid main() {\n    c = nothing;\n}\n"}},
         {"--frag", "a.frag"},
         1,
         "viewer: a.frag: the fragment shader does not compile:"},
    };
    // One case writes its pass as sub/bad.glsl, so the folder is made before the loop.
    fs::create_directories(dir.file("sub"));
    for (const Bad& c : cases) {
        const Ran run = exportWith(c.files, c.args);
        // These checks do not end the test, so one wrong message does not hide the others; nothing
        // after them needs a written picture.
        EXPECT_EQ(run.status, c.status) << c.name << "\n" << describe(run);
        const std::string first = run.err.substr(0, run.err.find('\n'));
        // Cutting the line to the length of the expected text is what lets a longer reason follow.
        // If the line is shorter, the whole of it is compared and the check fails.
        EXPECT_EQ(first.substr(0, c.firstLine.size()), c.firstLine) << c.name;
        EXPECT_FALSE(written()) << c.name;
    }
    const Ran compile = exportWith({}, {"--frag", "a.frag"});
    EXPECT_NE(compile.err.find("0:5("), std::string::npos) << compile.err;
}

// The window draws what export writes, with texture coordinates and gl_FragCoord agreeing.
TEST_F(ShaderKinds, TheWindowShowsWhatExportWrites) {
    // x comes from gl_FragCoord and y from v_texcoord, so the two must agree for the picture to
    // come out whole. In the window the picture starts at an offset, and an uncorrected
    // gl_FragCoord would shift the columns.
    dir.write("flip.frag", "#version 300 es\nprecision highp float;\nuniform sampler2D image;\n"
                           "uniform vec2 u_resolution;\nin vec2 v_texcoord;\nout vec4 colour;\n"
                           "void main() {\n    vec2 p = gl_FragCoord.xy / u_resolution;\n"
                           "    colour = texture(image, vec2(p.x, 1.0 - v_texcoord.y));\n}\n");
    const Want flipped = [](int x, int y) { return source(x, kH - 1 - y); };
    // Export is checked against the same formula first, so a failure further down points to the
    // window and not to the shader.
    const Ran run = exportWith({}, {"--frag", "flip.frag"});
    ASSERT_EQ(run.status, 0) << describe(run);
    EXPECT_EQ(differs(result(), flipped), "");

    ViewerOnScreen shown({{"--frag", "flip.frag", "pic.png"}, dir.path(), "", {}});
    ASSERT_TRUE(shown.started());
    EXPECT_EQ(untilShown(shown, flipped), "");
    // Checked after the picture has appeared, so that messages printed while loading are included.
    EXPECT_EQ(shown.process->out(), "");
}

// The window draws a two-pass preset as export writes it, its last pass's gl_FragCoord counting
// the picture's pixels where the window places it, and keeps it through a bad edit of a pass.
TEST_F(ShaderKinds, TheWindowShowsALibretroPresetAndKeepsItThroughABadEdit) {
    // The flip is the last pass, so its gl_FragCoord is the one affected by where the window
    // places the picture. The pass before it is sized by the viewport rather than by its source.
    dir.write("inv.glsl", libretro(kAmount, kInvertBody, kInvert));
    dir.write("flip.glsl", kFragCoordFlip);
    dir.write("p.glslp", "shaders = 2\nshader0 = inv.glsl\nscale_type0 = viewport\n"
                         "shader1 = flip.glsl\n");
    const Want want = [](int x, int y) { return inverted(x, kH - 1 - y); };
    // Of the window tests here this is the one that passes -w, and the one that edits a file while
    // the viewer runs.
    ViewerOnScreen shown({{"-w", "--frag", "p.glslp", "pic.png"}, dir.path(), "", {}});
    ASSERT_TRUE(shown.started());
    EXPECT_EQ(untilShown(shown, want), "");
    // The new text replaces a pass that is in use and cannot compile, as `nothing` is not
    // declared. The preset file itself stays untouched, so the edit has to be noticed through the
    // pass it names.
    dir.write("inv.glsl", libretro("", "    colour = nothing;\n"));
    const std::string said = "p.glslp shader0 inv.glsl: the fragment shader does not compile:";
    // Waiting for the message first is what gives the last check its meaning: the old picture is
    // still on screen, so `untilShown` would succeed at once even if the edit had not been read
    // yet.
    EXPECT_TRUE(shown.process->waitForOutput(
        [&](const std::string& out) { return out.find(said) != std::string::npos; }, 10s))
        << shown.process->out();
    EXPECT_EQ(untilShown(shown, want), "");
}

// In the window, iMouse follows the cursor over the picture while the left button is down, y up
// from the picture's bottom, and keeps where it was pressed.
TEST_F(ShaderKinds, ShadertoyMouseIsTheWindowsCursorOverThePicture) {
    // Red is drawn left of iMouse.x and above iMouse.w, that is, using the current x and the y of
    // the press, and just while iMouse.z is positive. One rectangle thus checks three components.
    dir.write("toy.glsl", "void mainImage(out vec4 o, in vec2 p) {\n"
                          "    bool left = iMouse.z > 0.0 && p.x < iMouse.x && p.y > iMouse.w;\n"
                          "    o = left ? vec4(1.0, 0.0, 0.0, 1.0) :\n"
                          "               texture(iChannel0, p / iResolution.xy);\n}\n");
    ViewerOnScreen shown({{"--frag", "toy.glsl", "pic.png"}, dir.path(), "", {}});
    ASSERT_TRUE(shown.started());
    // Waits for the unchanged picture before sending input. It shows that the window is ready and
    // that iMouse.z is not positive before a press.
    EXPECT_EQ(untilShown(shown, source), "");
    // Pressed 20 pixels from the left and 12 from the top: (20, 36) with y up.
    shown.x->movePointer(shown.window, viewer::kPictureX + 20, viewer::kPictureY + 12);
    shown.x->button(1, true);
    EXPECT_EQ(untilShown(shown,
                         [](int x, int y) {
                             // Pixel centres decide the edge: column 19 lies at 19.5, below 20,
                             // and row 11 lies at 48 - 11.5 = 36.5, above 36, while row 12 at 35.5
                             // is not. That makes exactly 20 columns and 12 rows red.
                             return x < 20 && y < 12 ? Rgb{255, 0, 0} : source(x, y);
                         }),
              "");
    // The pointer stays where it is, so the red can go away just because the button was released.
    shown.x->button(1, false);
    EXPECT_EQ(untilShown(shown, source), "");
}

// The Book of Shaders' u_mouse is the cursor over the picture in its pixels, y up, button or
// not; off the picture it is zero.
TEST_F(ShaderKinds, BookOfShadersMouseIsTheCursorOverThePicture) {
    // With u_mouse at zero no pixel has p.x below it, so the plain picture means the cursor is
    // reported as off the picture. The file has no #version line and is therefore GLSL 1.10.
    dir.write("book.frag",
              "uniform sampler2D u_tex0;\nuniform vec2 u_mouse;\n"
              "uniform vec2 u_resolution;\nvoid main() {\n"
              "    vec2 p = gl_FragCoord.xy;\n"
              "    gl_FragColor = p.x < u_mouse.x && p.y > u_mouse.y ?\n"
              "        vec4(1.0, 0.0, 0.0, 1.0) : texture2D(u_tex0, p / u_resolution);\n"
              "}\n");
    ViewerOnScreen shown({{"--frag", "book.frag", "pic.png"}, dir.path(), "", {}});
    ASSERT_TRUE(shown.started());
    EXPECT_EQ(untilShown(shown, source), "");
    // No button is pressed in this test; moving the pointer has to be enough to change the
    // drawing.
    shown.x->movePointer(shown.window, viewer::kPictureX + 20, viewer::kPictureY + 12);
    EXPECT_EQ(untilShown(shown,
                         [](int x, int y) {
                             return x < 20 && y < 12 ? Rgb{255, 0, 0} : source(x, y);
                         }),
              "");
    // Five pixels beyond the right and bottom edges. Had u_mouse kept its last value the rectangle
    // would stay, and had it simply followed the cursor to (69, -5) the whole picture would be
    // red, so the plain source shows that it went back to zero.
    shown.x->movePointer(shown.window, viewer::kPictureX + kW + 5, viewer::kPictureY + kH + 5);
    EXPECT_EQ(untilShown(shown, source), "");
}

} // namespace
