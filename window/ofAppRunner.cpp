#include "window/ofAppRunner.h"

#include "graphics/ofImage.h"
#include "util/ofTime.h"

#include <cstdlib>
#include <ctime>

namespace {

ofAppBaseWindow* currentWindow = nullptr;
ofBaseApp* currentApp = nullptr;
bool exiting = false;

float backgroundColor[4] = {0, 0, 0, 1};

} // namespace

void ofSetupOpenGL(ofAppBaseWindow* window, int w, int h, int screenMode) {
    currentWindow = window;
    currentWindow->setupOpenGL(w, h, screenMode);
}

void ofRunApp(ofBaseApp* app) {
    currentApp = app;
    currentApp->mouseX = 0;
    currentApp->mouseY = 0;
    std::atexit(ofExitCallback);

    currentWindow->initializeWindow();

    // Nothing in this program draws random numbers; seeded as the kit always has been.
    std::srand(static_cast<unsigned>(ofGetSystemTimeMillis()));

    ofResetElapsedTimeCounter();
    currentWindow->runAppViaInfiniteLoop(currentApp);
}

ofBaseApp* ofGetAppPtr() {
    return currentApp;
}
ofAppBaseWindow* ofGetWindowPtr() {
    return currentWindow;
}

void ofSetFrameRate(int targetRate) {
    if (currentWindow) {
        currentWindow->setFrameRate(static_cast<float>(targetRate));
    }
}

float ofGetFrameRate() {
    return currentWindow ? currentWindow->getFrameRate() : 0.0f;
}
int ofGetFrameNum() {
    return currentWindow ? currentWindow->getFrameNum() : 0;
}

int ofGetKeyModifiers() {
    return currentWindow ? currentWindow->getKeyModifiers() : 0;
}

void ofSetWindowTitle(const std::string& title) {
    if (currentWindow) {
        currentWindow->setWindowTitle(title);
    }
}

void ofSetBackgroundColorf(float r, float g, float b, float a) {
    backgroundColor[0] = r;
    backgroundColor[1] = g;
    backgroundColor[2] = b;
    backgroundColor[3] = a;
}
const float* ofGetBackgroundColorf() {
    return backgroundColor;
}

bool ofIsExiting() {
    return exiting;
}

void ofExitCallback() {
    exiting = true;
    // Sound and video are never started by this program, so there is nothing to close for them.
    if (ofFreeImageInitialised()) {
        ofCloseFreeImage();
    }
    if (currentApp) {
        currentApp->exit();
        // The GL context is still current here: the toolkit's own teardown runs after us.
        delete currentApp;
        currentApp = nullptr;
    }
}
