// Samples reach the shader as stored: random 16-bit and float pictures through an identity shader
// (a sampler2DRect's texel coordinates or a sampler2D's 0..1 ones) come back exactly, in export
// and at 1:1 in the window, and a shader that samples between texels still gets their blend.
#include "child_process.h"
#include "picture_files.h"
#include "viewer_on_screen.h"

#include <FreeImage.h>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;
using testpics::TempDir;

namespace {

// A sample that has nothing to do with its neighbours' (0..65535).
std::uint32_t scramble(int x, int y, int c) {
    std::uint32_t v = static_cast<std::uint32_t>(x) * 73856093u ^
                      static_cast<std::uint32_t>(y) * 19349663u ^
                      static_cast<std::uint32_t>(c + 1) * 83492791u;
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    v ^= v >> 15;
    return v & 0xffff;
}

// How a shader reads the picture.
enum class Lookup {
    Rectangle,  // a sampler2DRect at texel coordinates
    Normalised, // a sampler2D at 0..1 coordinates (GLSL 1.10)
    Glsl330,    // the same in GLSL 3.30, through the pass chain
    Shadertoy,  // iChannel0 at fragCoord / iResolution
};

// A shader of that kind running `body` with `at` the fragment's own place in the lookup's
// coordinates, `texel` one texel's width in them and SAMPLE(c) the picture's lookup at c.
void writeLookupShader(const std::string& path, Lookup kind, int width, const std::string& body) {
    std::ofstream out(path);
    const std::string texel =
        "const vec2 texel = vec2(1.0 / " + std::to_string(width) + ".0, 0.0);\n";
    switch (kind) {
    case Lookup::Rectangle:
        out << "#extension GL_ARB_texture_rectangle : enable\nuniform sampler2DRect tex;\n"
               "const vec2 texel = vec2(1.0, 0.0);\n#define SAMPLE(c) texture2DRect(tex, c)\n"
               "void main() { vec2 at = gl_TexCoord[0].xy; ";
        break;
    case Lookup::Normalised:
        out << "uniform sampler2D tex;\n"
            << texel << "#define SAMPLE(c) texture2D(tex, c)\n"
            << "void main() { vec2 at = gl_TexCoord[0].xy; ";
        break;
    case Lookup::Glsl330:
        out << "#version 330\nuniform sampler2D tex;\nin vec2 v_texcoord;\nout vec4 colour;\n"
            << texel << "#define gl_FragColor colour\n#define SAMPLE(c) texture(tex, c)\n"
            << "void main() { vec2 at = v_texcoord; ";
        break;
    case Lookup::Shadertoy:
        out << texel << "#define gl_FragColor fragColor\n#define SAMPLE(c) texture(iChannel0, c)\n"
            << "void mainImage(out vec4 fragColor, in vec2 fragCoord) {\n"
               "vec2 at = fragCoord / iResolution.xy; ";
        break;
    }
    out << body << " }\n";
}

int exportWith(const std::vector<std::string>& args) {
    ChildProcess::Options options;
    options.argv = {BINARY_DIR "/bin/viewer"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.workingDirectory = SOURCE_DIR;
    options.unsetEnv = {"DISPLAY"};
    ChildProcess child(options);
    int status = -1, signal = 0;
    EXPECT_TRUE(child.waitExit(60s, &status, &signal));
    EXPECT_EQ(child.err(), "");
    return status;
}

struct DeepCase {
    const char* name;
    FREE_IMAGE_FORMAT format;
    FREE_IMAGE_TYPE type;
    const char* in;
    const char* out;
    int width, height, channels;
    bool floats; // samples scaled to 0..100 floats, else 16-bit integers
    Lookup lookup;
};

void PrintTo(const DeepCase& c, std::ostream* os) {
    *os << c.name;
}

class ExactSamples : public ::testing::TestWithParam<DeepCase> {
protected:
    void SetUp() override { FreeImage_Initialise(FALSE); }
    void TearDown() override { FreeImage_DeInitialise(); }
    TempDir dir;
};

double stored(const DeepCase& c, int x, int y, int ch) {
    const std::uint32_t v = scramble(x, y, ch);
    return c.floats ? static_cast<double>(static_cast<float>(v * (100.0 / 65535))) : v;
}

// What the file holds of a sample, in the units of `stored`.
double read(const DeepCase& c, const testpics::Samples& file, int x, int y, int ch) {
    return c.floats ? file.at(x, y, ch) : std::round(file.at(x, y, ch) * 65535);
}

TEST_P(ExactSamples, AnIdentityShaderGivesTheStoredSamplesAndAHalfTexelStepTheirMean) {
    const DeepCase& c = GetParam();
    const std::string picture = dir.file(std::string("random.") + c.in);
    ASSERT_TRUE(testpics::writeTyped(picture, c.format, c.type, c.width, c.height,
                                     [&](int x, int y, int ch) { return stored(c, x, y, ch); }));
    const std::string suffix = c.lookup == Lookup::Shadertoy ? ".glsl" : ".frag";
    const std::string identity = dir.file("identity" + suffix);
    const std::string between = dir.file("between" + suffix);
    writeLookupShader(identity, c.lookup, c.width, "gl_FragColor = SAMPLE(at);");
    writeLookupShader(between, c.lookup, c.width, "gl_FragColor = SAMPLE(at + 0.5 * texel);");
    const std::string same = dir.file(std::string("same.") + c.out);
    const std::string mean = dir.file(std::string("mean.") + c.out);
    ASSERT_EQ(exportWith({"-o", same, "--frag", identity, picture}), 0);
    ASSERT_EQ(exportWith({"-o", mean, "--frag", between, picture}), 0);

    const testpics::Samples a = testpics::readSamples(same), b = testpics::readSamples(mean);
    ASSERT_EQ(a.width, c.width);
    ASSERT_EQ(a.height, c.height);
    ASSERT_EQ(a.bits, c.floats ? 32 : 16);
    ASSERT_EQ(b.width, c.width);
    long wrong = 0, unblended = 0;
    std::string first;
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            for (int ch = 0; ch < c.channels; ++ch) {
                const double want = stored(c, x, y, ch), got = read(c, a, x, y, ch);
                if (got != want && (!c.floats || std::abs(got - want) > 1e-7 * std::abs(want))) {
                    if (wrong++ == 0) {
                        first = std::to_string(x) + "," + std::to_string(y) + ": " +
                                std::to_string(got) + " for " + std::to_string(want);
                    }
                }
                // The last column has no right neighbour: the edge texel is clamped.
                const double right = x + 1 < c.width ? stored(c, x + 1, y, ch) : want;
                const double blend = (want + right) / 2;
                // Between texels 0..1 coordinates are only within rounding of where they aim,
                // on both axes: a weight off by up to 1/512 (what a GPU's 8-bit filter weights
                // allow) of the full range still averages, where the nearest texel is off by
                // half the neighbours' difference.
                const double slack =
                    c.lookup != Lookup::Rectangle ? (c.floats ? 100.0 : 65535.0) / 512 : 0.0;
                unblended += std::abs(read(c, b, x, y, ch) - blend) >
                             slack + (c.floats ? 1e-5 * std::max(1.0, blend) : 1.0);
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "first at " << first;
    EXPECT_EQ(unblended, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Deep, ExactSamples,
    ::testing::Values(
        DeepCase{"Rgba16", FIF_PNG, FIT_RGBA16, "png", "png", 1000, 750, 4, false,
                 Lookup::Rectangle},
        DeepCase{"Grey16", FIF_TIFF, FIT_UINT16, "tif", "png", 1023, 67, 1, false,
                 Lookup::Rectangle},
        DeepCase{"RgbFloat", FIF_TIFF, FIT_RGBF, "tif", "tif", 997, 611, 3, true,
                 Lookup::Rectangle},
        // Normalised coordinates of texel centres are not exact in single precision here.
        DeepCase{"Rgb16Sampler2D", FIF_PNG, FIT_RGB16, "png", "png", 1000, 750, 3, false,
                 Lookup::Normalised},
        DeepCase{"RgbaFloatSampler2D", FIF_TIFF, FIT_RGBAF, "tif", "tif", 997, 611, 4, true,
                 Lookup::Normalised},
        DeepCase{"Grey16Sampler2D", FIF_PNG, FIT_UINT16, "png", "png", 1024, 5, 1, false,
                 Lookup::Normalised},
        DeepCase{"Rgb16Glsl330", FIF_PNG, FIT_RGB16, "png", "png", 1000, 750, 3, false,
                 Lookup::Glsl330},
        DeepCase{"RgbFloatShadertoy", FIF_TIFF, FIT_RGBF, "tif", "tif", 997, 611, 3, true,
                 Lookup::Shadertoy}),
    [](const ::testing::TestParamInfo<DeepCase>& info) { return std::string(info.param.name); });

// The window's 8 bits cannot show a 16-bit sample whole, so the shader shows its low byte: any
// blend with a neighbour moves it, one level of bleed per level shown.
class ExactSamplesWindow : public ::testing::TestWithParam<bool> {};

TEST_P(ExactSamplesWindow, AtOneToOneTheLowByteOfEachSampleShows) {
    FreeImage_Initialise(FALSE);
    TempDir dir;
    const int w = 600, h = 300;
    ASSERT_TRUE(testpics::writeTyped(dir.file("random.png"), FIF_PNG, FIT_RGB16, w, h,
                                     [](int x, int y, int ch) { return scramble(x, y, ch); }));
    FreeImage_DeInitialise();
    // Half a step up keeps each value away from fract's jump.
    writeLookupShader(
        dir.file("low.frag"), GetParam() ? Lookup::Normalised : Lookup::Rectangle, w,
        "gl_FragColor = vec4(fract(SAMPLE(at).rgb * (65535.0 / 256.0) + 1.0 / 512.0), "
        "1.0);");
    ViewerOnScreen::Options options;
    options.args = {"--frag", dir.file("low.frag"), dir.file("random.png")};
    options.workingDirectory = SOURCE_DIR;
    ViewerOnScreen viewer(options);
    ASSERT_TRUE(viewer.started());
    const auto wrongIn = [&](const XClient::Image& frame) {
        long wrong = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const auto shown = frame.at(10 + x, 40 + y);
                const int got[3] = {shown.r, shown.g, shown.b};
                for (int ch = 0; ch < 3; ++ch) {
                    const double want = (scramble(x, y, ch) % 256 + 0.5) / 256 * 255;
                    wrong += std::abs(got[ch] - want) > 1.0;
                }
            }
        }
        return wrong;
    };
    long wrong = -1;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (wrong != 0 && std::chrono::steady_clock::now() < deadline) {
        const XClient::Image frame = viewer.x->grab(viewer.window);
        wrong = frame.width >= 10 + w && frame.height >= 40 + h ? wrongIn(frame) : -1;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Samplers, ExactSamplesWindow, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Sampler2D" : "Sampler2DRect");
                         });

} // namespace
