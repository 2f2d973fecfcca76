// Test main for in-process GL tests: one real kit window (and its context) for the whole run.
#include "window/ofAppGlutWindow.h"
#include "window/ofAppRunner.h"
#include "gl_window.h"
#include "xserver.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Test discovery only lists the tests: no X server, no window.
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }

    std::unique_ptr<PrivateXServer> server;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        server = std::make_unique<PrivateXServer>();
        setenv("DISPLAY", server->display().c_str(), 1);
    }

    static ofAppGlutWindow window;
    ofSetupOpenGL(&window, gltest::kWidth, gltest::kHeight, OF_WINDOW);
    for (int i = 0; i < 10; ++i) {
        ofAppGlutWindow::pollEvents();
    }

    const int result = RUN_ALL_TESTS();
    // Skip the toolkit's at-exit teardown ordering questions: the tests are done.
    std::fflush(nullptr);
    _Exit(result);
}
