// Pictures beyond the driver's texture size, exported by the real binary in tiles: with the
// limit forced down (VIEWER_MAX_TEXTURE_SIZE), the tiled file must equal the one-texture export
// of the same picture for filters whose reach is within --tile-margin, whatever coordinates the
// shader reads; and what cannot be tiled is one clear line.
#include "child_process.h"
#include "picture_files.h"

#include <fstream>
#include <gtest/gtest.h>
#include <map>

using namespace std::chrono_literals;

namespace {

struct ViewerRun {
    bool ended = false;
    int status = -1;
    std::string out, err;
};

ViewerRun runViewer(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env = {}) {
    ChildProcess::Options options;
    options.argv = {BINARY_DIR "/bin/viewer"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.workingDirectory = SOURCE_DIR;
    options.env = env;
    options.unsetEnv = {"DISPLAY", "VIEWER_MAX_TEXTURE_SIZE"};
    ChildProcess child(options);
    ViewerRun run;
    int signal = 0;
    run.ended = child.waitExit(60s, &run.status, &signal);
    run.out = child.out();
    run.err = child.err();
    return run;
}

// Samples that change from pixel to pixel, so a neighbour read from the wrong place shows.
testpics::Rgba noise(int x, int y) {
    const auto mix = [](unsigned v) {
        v ^= v >> 13;
        v *= 0x5bd1e995u;
        return static_cast<int>((v ^ (v >> 15)) & 0xFF);
    };
    const unsigned seed =
        static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u;
    return {mix(seed), mix(seed + 1), mix(seed + 2), 60 + mix(seed + 3) * 180 / 255};
}

// Samples of `a` that differ from `b`'s; -1 when the files differ in shape.
long differing(const testpics::Samples& a, const testpics::Samples& b) {
    if (a.width == 0 || a.width != b.width || a.height != b.height || a.channels != b.channels ||
        a.bits != b.bits) {
        return -1;
    }
    long count = 0;
    for (std::size_t i = 0; i < a.values.size(); ++i) {
        count += a.values[i] != b.values[i];
    }
    return count;
}

// A 5x5 box blur: reaches two pixels each way.
const char* kRectBlur = R"(#version 110
#extension GL_ARB_texture_rectangle : enable
uniform sampler2DRect picture;
void main() {
    vec4 sum = vec4(0.0);
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            sum += texture2DRect(picture, gl_TexCoord[0].st + vec2(float(dx), float(dy)));
    gl_FragColor = sum / 25.0;
}
)";

// The blur on a 2D texture, darkened towards the corners by the 0..1 coordinate.
const char* kVignetteBlur = R"(#version 120
uniform sampler2D picture;
uniform vec2 texel = vec2(1.0 / 202.0, 1.0 / 150.0);
void main() {
    vec4 sum = vec4(0.0);
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            sum += texture2D(picture, gl_TexCoord[0].st + vec2(float(dx), float(dy)) * texel);
    float d = distance(gl_TexCoord[0].st, vec2(0.5));
    gl_FragColor = vec4(sum.rgb / 25.0 * (1.0 - d), sum.a / 25.0);
}
)";

// No sampler: the coordinate alone.
const char* kCoordinates = R"(#version 110
void main() {
    gl_FragColor = vec4(gl_TexCoord[0].st, 1.0 - distance(gl_TexCoord[0].st, vec2(0.5)), 1.0);
}
)";

// A shader of another version, through the pass chain: the same vignette blur.
const char* kChainVignette = R"(#version 330
uniform sampler2D image;
uniform vec2 texel = vec2(1.0 / 202.0, 1.0 / 150.0);
in vec2 uv;
out vec4 colour;
void main() {
    vec4 sum = vec4(0.0);
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            sum += texture(image, uv + vec2(dx, dy) * texel);
    colour = vec4(sum.rgb / 25.0 * (1.0 - distance(uv, vec2(0.5))), sum.a / 25.0);
}
)";

// 8-pixel stripes by gl_FragCoord over the picture: a tile that counts its own pixels moves them.
const char* kFragCoordStripes = R"(#version 110
uniform sampler2D picture;
varying vec2 coord;
void main() {
    float stripe = mod(floor(gl_FragCoord.x / 8.0) + floor(gl_FragCoord.y / 8.0), 2.0);
    gl_FragColor = vec4(texture2D(picture, coord).rgb * (0.5 + 0.5 * stripe), 1.0);
}
)";

class TiledExport : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testpics::writeRgb(dir.file("pic.png"), FIF_PNG, 202, 150, 32, noise));
    }
    std::string shader(const std::string& name, const std::string& text) {
        dir.write(name, text);
        return dir.file(name);
    }
    testpics::TempDir dir;
};

// Under a limit of 64 the 202x150 picture is a grid of 4x3 tiles or more. Its sides are even, so
// that no pixel's 0..1 coordinate falls exactly between two 8-bit levels, where the rounding of
// the interpolation (which differs from tile to whole picture) would decide.
TEST_F(TiledExport, TilesEqualOneTextureForFiltersWithinTheMargin) {
    const struct {
        const char* name;
        const char* source;
        const char* margin;
        bool equal;
    } cases[] = {
        {"rect_blur.frag", kRectBlur, "2", true},
        {"rect_blur.frag", kRectBlur, "1", false}, // the blur reaches past a margin of 1
        {"vignette.frag", kVignetteBlur, "8", true},
        {"coordinates.frag", kCoordinates, "0", true},
        {"chain_vignette.frag", kChainVignette, "2", true},
        {"stripes.frag", kFragCoordStripes, "0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " margin " + c.margin);
        const std::string frag = shader(c.name, c.source);
        const ViewerRun whole =
            runViewer({"--frag", frag, "-o", dir.file("whole.png"), dir.file("pic.png")});
        ASSERT_TRUE(whole.ended);
        ASSERT_EQ(whole.status, 0) << whole.err;
        const ViewerRun tiled = runViewer({"--frag", frag, "--tile-margin", c.margin, "-o",
                                           dir.file("tiled.png"), dir.file("pic.png")},
                                          {{"VIEWER_MAX_TEXTURE_SIZE", "64"}});
        ASSERT_TRUE(tiled.ended);
        ASSERT_EQ(tiled.status, 0) << tiled.err;
        EXPECT_EQ(tiled.out + tiled.err, "");
        const long differ = differing(testpics::readSamples(dir.file("tiled.png")),
                                      testpics::readSamples(dir.file("whole.png")));
        ASSERT_GE(differ, 0) << "the files differ in size or layout";
        if (c.equal) {
            EXPECT_EQ(differ, 0);
        } else {
            EXPECT_GT(differ, 0);
        }
    }
}

// What cannot be drawn in tiles is one line naming why, exit status 1 and no file; the limit
// can only be lowered.
TEST_F(TiledExport, WhatCannotBeTiledIsOneLine) {
    const std::string sized = shader("sized.frag", R"(#version 330
uniform sampler2D image;
in vec2 uv;
out vec4 colour;
void main() { colour = texture(image, uv + 1.0 / vec2(textureSize(image, 0))); }
)");
    const std::string blur = shader("vignette.frag", kVignetteBlur);
    const struct {
        std::vector<std::string> args;
        std::string why;
    } cases[] = {
        {{"--tile-margin", "32"}, "--tile-margin"},
        {{"--frag", sized}, "textureSize"},
        {{"--frag", blur, "--frag", blur}, "several passes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", dir.file("out.png"), dir.file("pic.png")});
        const ViewerRun run = runViewer(args, {{"VIEWER_MAX_TEXTURE_SIZE", "64"}});
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find("202x150"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
        EXPECT_FALSE(std::ifstream(dir.file("out.png")).good());
    }
    // A figure above the driver's is no limit at all: one texture, as without it.
    const ViewerRun raised =
        runViewer({"--tile-margin", "100000", "-o", dir.file("out.png"), dir.file("pic.png")},
                  {{"VIEWER_MAX_TEXTURE_SIZE", "1000000"}});
    EXPECT_EQ(raised.status, 0) << raised.err;
}

} // namespace
