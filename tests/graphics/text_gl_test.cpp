#include "gl_checks.h"
#include "graphics/ofGraphics.h"
#include "graphics/ofImage.h"
#include "graphics/ofUtils.h"
#include "picture_files.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

using glcheck::frameShowsText;
using glcheck::Pixel;
using glcheck::Text;

const Pixel kRed{255, 0, 0};

TEST(BitmapText, AGlyphCellSpansThreeRowsBelowTheRasterLineAndElevenAbove) {
    gltest::beginFrame();
    ofSetColor(255, 0, 0);
    // '|' fills rows 1..11 of its cell, 'g' reaches the lowest, 'A' stands on the origin row.
    ofDrawBitmapString("|gA", 100, 50);
    const XClient::Image frame = gltest::readFrame();
    EXPECT_TRUE(frameShowsText(frame, {{"|gA", 100, 50}}, kRed));
    // Spelled out for '|' (cell rows 1..11) in column 103: pixel rows 51 up to 41.
    EXPECT_EQ(frame.at(103, 40), glcheck::kBackground);
    EXPECT_EQ(frame.at(103, 41), kRed);
    EXPECT_EQ(frame.at(103, 51), kRed);
    EXPECT_EQ(frame.at(103, 52), glcheck::kBackground);
    // 'A' stands on row 49, the row just above the raster line; its apex is 8 rows higher.
    EXPECT_EQ(frame.at(117, 49), kRed);
    EXPECT_EQ(frame.at(117, 50), glcheck::kBackground);
    EXPECT_EQ(frame.at(116, 41), glcheck::kBackground);
    EXPECT_EQ(frame.at(119, 41), kRed);
}

TEST(BitmapText, LineFeedsContinueThirteenAndTwentySevenPixelsLower) {
    gltest::beginFrame();
    ofSetColor(255, 0, 0);
    ofDrawBitmapString("AB\nCD\nE", 200, 100);
    EXPECT_TRUE(frameShowsText(gltest::readFrame(),
                               {{"AB", 200, 100}, {"CD", 200, 113}, {"E", 200, 127}}, kRed));
}

TEST(BitmapText, BytesOutsideThePrintableRangeDrawNothingAndLeaveNoGap) {
    gltest::beginFrame();
    ofSetColor(255, 0, 0);
    ofDrawBitmapString(std::string("A\x80\xff"
                                   "B\x01\tC\xc3\xa9",
                                   10),
                       300, 300);
    EXPECT_TRUE(frameShowsText(gltest::readFrame(), {{"ABC", 300, 300}}, kRed));
}

TEST(BitmapText, SetsItsOwnPixelStoreAndRestoresTheCallers) {
    // A caller's unpack state that would garble the glyph rows if it were used.
    glPixelStorei(GL_UNPACK_LSB_FIRST, 1);
    glPixelStorei(GL_UNPACK_SWAP_BYTES, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 3);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 2);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    gltest::beginFrame();
    ofSetColor(255, 0, 0);
    ofDrawBitmapString("R2", 40, 40);
    EXPECT_TRUE(frameShowsText(gltest::readFrame(), {{"R2", 40, 40}}, kRed));

    const std::pair<GLenum, GLint> expected[] = {
        {GL_UNPACK_LSB_FIRST, 1}, {GL_UNPACK_SWAP_BYTES, 1},  {GL_UNPACK_ROW_LENGTH, 3},
        {GL_UNPACK_SKIP_ROWS, 2}, {GL_UNPACK_SKIP_PIXELS, 1}, {GL_UNPACK_ALIGNMENT, 8}};
    for (const auto& [name, value] : expected) {
        GLint now = -1;
        glGetIntegerv(name, &now);
        EXPECT_EQ(now, value) << std::hex << name;
    }
    glPixelStorei(GL_UNPACK_LSB_FIRST, 0);
    glPixelStorei(GL_UNPACK_SWAP_BYTES, 0);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

TEST(Colour, ComponentsAreScaledClampedAndLeaveBlendingAlone) {
    glEnable(GL_BLEND);
    ofSetColor(300, -20, 51, 128);
    GLfloat c[4];
    glGetFloatv(GL_CURRENT_COLOR, c);
    EXPECT_FLOAT_EQ(c[0], 1.0f);
    EXPECT_FLOAT_EQ(c[1], 0.0f);
    EXPECT_FLOAT_EQ(c[2], 0.2f);
    EXPECT_FLOAT_EQ(c[3], 128 / 255.0f);
    const ofColorRecord rec = ofGetCurrentColor();
    EXPECT_FLOAT_EQ(rec.r, 255);
    EXPECT_FLOAT_EQ(rec.g, 0);
    EXPECT_FLOAT_EQ(rec.b, 51);
    EXPECT_FLOAT_EQ(rec.a, 128);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    glDisable(GL_BLEND);
    ofSetColor(0, 0, 0);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    glGetFloatv(GL_CURRENT_COLOR, c);
    EXPECT_FLOAT_EQ(c[3], 1.0f); // alpha defaults to opaque
}

// Every printable glyph, a pangram and the viewer's overlay, exactly as the font table says.
// With FONT_SHEET set to a file name, the frame (with a picture beside the text) is saved there
// as a PPM for a person to look at.
TEST(BitmapFont, EveryPrintableGlyphIsDrawnAsItsTableSays) {
    std::string sheet;
    for (int code = 32; code < 128; ++code) {
        sheet += static_cast<char>(code);
        if (code % 16 == 15) {
            sheet += '\n';
        }
    }
    const std::vector<Text> texts = {
        {sheet, 20, 30},
        {"The quick brown fox jumps over the lazy dog.", 20, 140},
        {"PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS! 0123456789", 20, 160},
        {"fps: " + ofToString(59.9400599, 7), 10, 198},
        {"brightness (a/s) : " + ofToString(0.01f, 7), 10, 208},
        {"contrast (z/x): " + ofToString(1.0, 7), 10, 218},
    };
    gltest::beginFrame();
    ofSetColor(0, 0, 0);
    for (const Text& t : texts) {
        ofDrawBitmapString(t.text, t.x, t.y);
    }
    const XClient::Image frame = gltest::readFrame();
    EXPECT_TRUE(frameShowsText(frame, texts, {0, 0, 0}));

    if (const char* path = std::getenv("FONT_SHEET")) {
        testpics::TempDir dir;
        ASSERT_TRUE(testpics::writeRgb(dir.file("p.png"), FIF_PNG, 160, 120, 24, [](int x, int y) {
            return testpics::Rgba{x * 255 / 159, y * 255 / 119, 160, 255};
        }));
        ofImage picture;
        ASSERT_TRUE(picture.loadImage(dir.file("p.png")));
        ofSetColor(255, 255, 255);
        picture.draw(460, 20);
        ASSERT_TRUE(gltest::readFrame().savePpm(path));
    }
}

} // namespace
