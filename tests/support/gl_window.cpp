/*
 * Prepares a cleared back buffer for a test to draw in, then returns its pixels as tightly packed
 * RGB with the top row first.
 */
#include "gl_window.h"

#include "window/ofAppGlutWindow.h"
#include "window/ofAppRunner.h"
#include "graphics/ofProjection.h"
#include "util/ofGL.h"

#include <algorithm>

namespace gltest {

void beginFrame(int width, int height) {
    glViewport(0, 0, width, std::max(height, 1));
    const float* bg = ofGetBackgroundColorf();
    glClearColor(bg[0], bg[1], bg[2], bg[3]);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    ofSetupScreenPerspective(width, height);
}

XClient::Image readFrame() {
    glFinish();
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    const int w = kWidth, h = kHeight;
    XClient::Image image;
    image.width = w;
    image.height = h;
    std::vector<uint8_t> bottomUp(static_cast<size_t>(w) * h * 3);
    // Rows are packed without padding; the default alignment of 4 could write past the buffer when
    // w * 3 is not a multiple of 4.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, bottomUp.data());
    image.rgb.resize(bottomUp.size());
    for (int y = 0; y < h; ++y) {
        // GL returns the bottom row first, so rows are flipped: with h = 4, row 0 comes from row
        // 3.
        std::copy_n(&bottomUp[static_cast<size_t>(h - 1 - y) * w * 3], w * 3,
                    &image.rgb[static_cast<size_t>(y) * w * 3]);
    }
    return image;
}

} // namespace gltest
