// The message band as the real driver draws it, over whatever state its callers leave.
#include "gl_checks.h"
#include "graphics/MessageBand.h"
#include "graphics/ofGraphics.h"

#include <gtest/gtest.h>

namespace {

using glcheck::Pixel;

const Pixel kBand{kBandRed, kBandGreen, kBandBlue};
const Pixel kWhite{255, 255, 255};

TEST(MessageBand, LinesAreWhiteOnTheBandAtTheBottomAsManyAsFit) {
    std::vector<std::string> sixty, fitting;
    for (int i = 0; i < 60; ++i) {
        sixty.push_back("line " + std::to_string(i));
    }
    fitting.assign(sixty.begin(), sixty.begin() + 50);
    fitting.push_back("... and 10 more lines");
    struct Case {
        std::vector<std::string> lines;
        int top;
        std::vector<std::string> shown; // top to bottom, 14 rows apart, the last 6 above the edge
    } cases[] = {
        {{"first line", "second"}, gltest::kHeight - 34, {"first line", "second"}},
        // 51 lines fit under the value lines; the last one counts the rest.
        {sixty, gltest::kHeight - 51 * 14 - 6, fitting},
    };
    for (const Case& c : cases) {
        gltest::beginFrame();
        EXPECT_EQ(drawMessageBand(c.lines, gltest::kWidth, gltest::kHeight), c.top);
        const XClient::Image frame = gltest::readFrame();
        std::vector<bool> text(static_cast<std::size_t>(frame.width) * frame.height, false);
        for (std::size_t i = 0; i < c.shown.size(); ++i) {
            const auto baseline = static_cast<float>(gltest::kHeight - 6 -
                                                     14 * static_cast<int>(c.shown.size() - 1 - i));
            const std::vector<bool> one =
                glcheck::textMask(c.shown[i], 10, baseline, frame.width, frame.height);
            for (std::size_t p = 0; p < text.size(); ++p) {
                text[p] = text[p] || one[p];
            }
        }
        EXPECT_TRUE(glcheck::regionIs(
            frame, 0, c.top, frame.width, gltest::kHeight - c.top,
            [&](int x, int y) {
                return text[static_cast<std::size_t>(y + c.top) * frame.width + x] ? kWhite : kBand;
            }))
            << c.lines.size() << " lines";
    }
}

TEST(MessageBand, NothingToShowOrNoRoomDrawsNothing) {
    gltest::beginFrame();
    EXPECT_EQ(drawMessageBand({}, gltest::kWidth, gltest::kHeight), gltest::kHeight);
    // Too low a window for one line below the value lines.
    EXPECT_EQ(drawMessageBand({"no room"}, gltest::kWidth, 60), 60);
    EXPECT_TRUE(glcheck::frameIsBackground(gltest::readFrame()));
}

// A caller blending with a colour of its own and a texture enabled finds them as it left them,
// and the band is drawn opaque all the same.
TEST(MessageBand, KeepsTheCallersColourAndEnables) {
    gltest::beginFrame();
    glEnable(GL_BLEND);
    glBlendFunc(GL_ZERO, GL_ONE); // would leave the frame untouched
    glEnable(GL_TEXTURE_2D);
    ofSetColor(10, 20, 30, 40);
    drawMessageBand({"x"}, gltest::kWidth, gltest::kHeight);
    const XClient::Image frame = gltest::readFrame();
    EXPECT_EQ(frame.at(2, gltest::kHeight - 2), kBand);

    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    GLfloat colour[4];
    glGetFloatv(GL_CURRENT_COLOR, colour);
    EXPECT_FLOAT_EQ(colour[0], 10 / 255.0f);
    EXPECT_FLOAT_EQ(colour[1], 20 / 255.0f);
    EXPECT_FLOAT_EQ(colour[2], 30 / 255.0f);
    EXPECT_FLOAT_EQ(colour[3], 40 / 255.0f);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ZERO);
    ofSetColor(255, 255, 255);
}

} // namespace
