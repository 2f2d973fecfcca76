// Run with GL_ARB_texture_rectangle switched off in the driver (MESA_EXTENSION_OVERRIDE), so
// pictures go to power-of-two GL_TEXTURE_2D storage.
#include "gl_checks.h"
#include "graphics/ofGraphics.h"
#include "graphics/ofImage.h"
#include "picture_files.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

using glcheck::Pixel;
using testpics::Rgba;
using testpics::TempDir;

// Writes a 300 x 200 gradient to a temporary PNG, loads it through ofImage and follows it to the
// screen. One test looks at the texture record, the driver's storage and the corners sent for
// drawing; the other compares the drawn pixels with the gradient. SetUp needs a current GL context
// for its extension query, and its fatal check keeps a test body from running when rectangle
// textures are available, since the picture would then take another path.
class PowerOfTwoFallback : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(epoxy_has_gl_extension("GL_ARB_texture_rectangle"))
            << "the driver still offers rectangle textures: run with "
               "MESA_EXTENSION_OVERRIDE=-GL_ARB_texture_rectangle";
    }
};

// A smooth picture, so that the small inset of the edge correction changes each pixel little.
Rgba gradient(int x, int y) {
    // 299 and 199 are the last column and row, so each ramp spans 0 to 255 exactly. Neighbouring
    // pixels differ by at most 2 in a channel.
    return {x * 255 / 299, y * 255 / 199, 255 - x * 255 / 299, 255};
}

TEST_F(PowerOfTwoFallback, A300By200PictureGetsA512By256TextureAndInsetCoordinates) {
    TempDir dir;
    ASSERT_TRUE(testpics::writeRgb(dir.file("p.png"), FIF_PNG, 300, 200, 24, gradient));
    ofImage img;
    ASSERT_TRUE(img.loadImage(dir.file("p.png")));
    const ofTextureData data = img.getTextureReference().getTextureData();
    EXPECT_EQ(data.textureTarget, static_cast<GLenum>(GL_TEXTURE_2D));
    EXPECT_EQ(data.tex_w, 512);
    EXPECT_EQ(data.tex_h, 256);
    EXPECT_FLOAT_EQ(data.tex_t, 300.0f / 512);
    EXPECT_FLOAT_EQ(data.tex_u, 200.0f / 256);

    // The storage the driver really holds.
    glBindTexture(GL_TEXTURE_2D, data.textureID);
    GLint w = 0, h = 0;
    // Both sizes start at 0, so a query that fails and writes nothing shows up as a mismatch.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 256);

    gltest::beginFrame();
    const auto vertices = glcheck::feedbackVertices([&] { img.draw(10, 40); });
    ASSERT_EQ(vertices.size(), 4u);
    const float s0 = 1.0f / 512, t0 = 1.0f / 256;
    const float s1 = 300.0f / 512 - 1.0f / 512, t1 = 200.0f / 256 - 1.0f / 256;
    // Feedback gives window coordinates counted from the bottom: in a window 768 high, the top
    // edge at 40 becomes 728 and the bottom edge at 240 becomes 528.
    const struct {
        float x, y, s, t;
    } corners[] = {{10, 728, s0, t0}, {310, 728, s1, t0}, {310, 528, s1, t1}, {10, 528, s0, t1}};
    for (const auto& c : corners) {
        // Corners are looked up by position, so the order in which they are sent does not matter.
        const glcheck::FeedbackVertex* v = glcheck::vertexAt(vertices, c.x, c.y);
        ASSERT_NE(v, nullptr) << c.x << "," << c.y;
        EXPECT_FLOAT_EQ(v->s, c.s) << c.x << "," << c.y;
        EXPECT_FLOAT_EQ(v->t, c.t) << c.x << "," << c.y;
    }
}

TEST_F(PowerOfTwoFallback, ThePictureIsDrawnUprightAtItsOwnSize) {
    TempDir dir;
    ASSERT_TRUE(testpics::writeRgb(dir.file("p.png"), FIF_PNG, 300, 200, 24, gradient));
    ofImage img;
    ASSERT_TRUE(img.loadImage(dir.file("p.png")));
    gltest::beginFrame();
    // With GL's default texture environment the current colour multiplies the texels; white leaves
    // them unchanged.
    ofSetColor(255, 255, 255);
    img.draw(10, 40);
    const XClient::Image frame = gltest::readFrame();
    // Linear filtering over the inset coordinates blends neighbouring texels: within a texel's
    // step of the picture, and the background exactly around it.
    int worst = 0;
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 300; ++x) {
            const Rgba want = gradient(x, y);
            const Pixel got = frame.at(10 + x, 40 + y);
            worst = std::max({worst, std::abs(got.r - want.r), std::abs(got.g - want.g),
                              std::abs(got.b - want.b)});
        }
    }
    // The inset stretches 298 texels over 300 pixels, so samples drift by up to about one texel at
    // the edges, where the steeper ramp changes by 255/199, about 1.3.
    EXPECT_LE(worst, 2);
    // The picture covers columns 10 to 309 and rows 40 to 239; this ring lies one pixel outside
    // it, corners included.
    for (int x = 9; x <= 310; ++x) {
        EXPECT_EQ(frame.at(x, 39), glcheck::kBackground) << x;
        EXPECT_EQ(frame.at(x, 240), glcheck::kBackground) << x;
    }
    for (int y = 39; y <= 240; ++y) {
        EXPECT_EQ(frame.at(9, y), glcheck::kBackground) << y;
        EXPECT_EQ(frame.at(310, y), glcheck::kBackground) << y;
    }
}

} // namespace
