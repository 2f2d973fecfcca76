/*
 * Checks the window's pixel coordinates by drawing small red rectangles and comparing the pixels
 * read back, without tolerance. The resize tests call reshape and then display before they query
 * the viewport or draw, since they check the state the display pass leaves in GL.
 */
#include "window/ofAppGlutWindow.h"
#include "gl_window.h"
#include "util/ofGL.h"

#include <gtest/gtest.h>

namespace {

using Pixel = XClient::Image::Pixel;
const Pixel kBackground{200, 200, 200};
const Pixel kRed{255, 0, 0};

void fillRect(float x, float y, float w, float h) {
    // Corners run round the rectangle, as the fan needs to split it into two triangles. GL keeps
    // only the pointer, so the array must outlive the draw call; GL_VERTEX_ARRAY must already be
    // enabled.
    const float corners[] = {x, y, x + w, y, x + w, y + h, x, y + h};
    glVertexPointer(2, GL_FLOAT, 0, corners);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

// A w x h rectangle drawn at (x, y) covers exactly those pixels, counted from the top-left.
void expectRectCoversExactly(const XClient::Image& img, int x, int y, int w, int h) {
    // Scans one pixel beyond each edge to catch spill. For the 1x1 square at (0, 0) that is nine
    // positions: five fall off the image and are skipped, one must be red and three background.
    for (int py = y - 1; py <= y + h; ++py) {
        for (int px = x - 1; px <= x + w; ++px) {
            if (px < 0 || py < 0 || px >= img.width || py >= img.height) {
                continue;
            }
            const bool inside = px >= x && px < x + w && py >= y && py < y + h;
            EXPECT_EQ(img.at(px, py), inside ? kRed : kBackground) << px << "," << py;
        }
    }
}

TEST(PixelProjection, OriginIsTheTopLeftPixelAndOneUnitIsOnePixel) {
    gltest::beginFrame();
    glColor4f(1, 0, 0, 1);
    fillRect(0, 0, 1, 1);
    fillRect(100, 50, 200, 100);
    fillRect(1023, 767, 1, 1);
    const XClient::Image img = gltest::readFrame();
    expectRectCoversExactly(img, 0, 0, 1, 1);
    expectRectCoversExactly(img, 100, 50, 200, 100);
    expectRectCoversExactly(img, 1023, 767, 1, 1);
}

TEST(PixelProjection, TheDisplayPassFollowsAResize) {
    ofAppGlutWindow::reshape(640, 480);
    ofAppGlutWindow::display();
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 640);
    EXPECT_EQ(viewport[3], 480);

    // Draw with the matrices the display pass left, into a fresh back buffer.
    glClear(GL_COLOR_BUFFER_BIT);
    glColor4f(1, 0, 0, 1);
    fillRect(0, 0, 1, 1);
    fillRect(639, 479, 1, 1);
    fillRect(300, 200, 20, 10);
    const XClient::Image img = gltest::readFrame();
    // The 640x480 viewport sits at the bottom of the 1024x768 buffer.
    auto at = [&](int x, int y) { return img.at(x, y + 768 - 480); };
    EXPECT_EQ(at(0, 0), kRed);
    EXPECT_EQ(at(1, 0), kBackground);
    EXPECT_EQ(at(0, 1), kBackground);
    EXPECT_EQ(at(639, 479), kRed);
    EXPECT_EQ(at(638, 479), kBackground);
    // The 20x10 rectangle spans x 300 to 319 and y 200 to 209; with the offset of 288, its first
    // row is image row 488.
    EXPECT_EQ(at(300, 200), kRed);
    EXPECT_EQ(at(319, 209), kRed);
    EXPECT_EQ(at(320, 209), kBackground);
    EXPECT_EQ(at(319, 210), kBackground);
}

TEST(PixelProjection, AHeightOfZeroGivesAViewportOfHeightOne) {
    // Zero must be raised to 1 before it reaches GL, as an orthographic projection of no height
    // would divide by zero.
    ofAppGlutWindow::reshape(1024, 0);
    ofAppGlutWindow::display();
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 0);
    EXPECT_EQ(viewport[1], 0);
    EXPECT_EQ(viewport[2], 1024);
    EXPECT_EQ(viewport[3], 1);
}

} // namespace
