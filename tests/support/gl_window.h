#pragma once
#include "xclient.h"

// In-process GL tests share one kit window per test program, opened by gl_test_main before
// the tests run (on a private Xvfb when there is no DISPLAY).
namespace gltest {

inline constexpr int kWidth = 1024;
inline constexpr int kHeight = 768;

// Starts a frame the way the display pass does: viewport, clear to the background, pixel
// projection. Draw after it, then read the back buffer with readFrame().
void beginFrame(int width = kWidth, int height = kHeight);

// The back buffer's pixels, top row first, as the window would show them after the swap.
XClient::Image readFrame();

} // namespace gltest
