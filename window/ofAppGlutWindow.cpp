#include "window/ofAppGlutWindow.h"

#include "window/ofAppRunner.h"
#include "window/ofGlut.h"
#include "window/ofGlutInput.h"
#include "graphics/ofProjection.h"
#include "util/ofLog.h"
#include "util/ofTime.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Process-wide window state: there is one window per process.
struct WindowState {
    bool sizePending = true;
    int requestedWidth = 0;
    int requestedHeight = 0;
    int windowWidth = 0;
    int windowHeight = 0;
    int frameCount = 0;
    bool frameCapOn = false;
    int millisPerFrame = 0;
    uint32_t idleMark = 0;
    ofFrameRateMeter meter;
    int mouseButton = 0;
    int keyModifiers = 0;
};

WindowState state;

// The runner owns the app and deletes it in the exit handler; callbacks the toolkit still
// delivers after that (or during the app's own exit) find no app.
ofBaseApp* liveApp() {
    return ofIsExiting() ? nullptr : ofGetAppPtr();
}

} // namespace

ofAppGlutWindow::ofAppGlutWindow() {}

void ofAppGlutWindow::setGlutDisplayString(const std::string& s) {
    displayString = s;
}

// Full-screen and game modes are not used by this program: every screen mode opens a window.
void ofAppGlutWindow::setupOpenGL(int w, int h, int /*screenMode*/) {
    int argc = 1;
    char programName[] = "viewer";
    char* argv[] = {programName, nullptr};
    glutInit(&argc, argv);

    if (displayString.empty()) {
        glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_ALPHA | GLUT_DEPTH);
    } else {
        glutInitDisplayString(displayString.c_str());
    }

    state.sizePending = true;
    glutInitWindowSize(w, h);
    glutCreateWindow("");

    glEnableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisable(GL_BLEND);
    ofSetBackgroundColorf(200 / 255.0f, 200 / 255.0f, 200 / 255.0f, 1.0f);
    glColor4f(1, 1, 1, 1);

    state.requestedWidth = state.windowWidth = glutGet(GLUT_WINDOW_WIDTH);
    state.requestedHeight = state.windowHeight = glutGet(GLUT_WINDOW_HEIGHT);
}

void ofAppGlutWindow::initializeWindow() {
    glutMouseFunc(mouse);
    glutMotionFunc(motion);
    glutPassiveMotionFunc(passiveMotion);
    glutEntryFunc(entry);
    glutIdleFunc(idle);
    glutDisplayFunc(display);
    glutKeyboardFunc(keyboard);
    glutKeyboardUpFunc(keyboardUp);
    glutSpecialFunc(special);
    glutSpecialUpFunc(specialUp);
    glutReshapeFunc(reshape);
    // freeglut's default close action tears the context down first; ending through exit(0)
    // here lets the exit handler release GL objects while the context still works.
    glutCloseFunc(close);
}

void ofAppGlutWindow::pollEvents() {
    // freeglut handles no events for a window without a display callback.
    glutDisplayFunc([] {});
    glutMainLoopEvent();
}

void ofAppGlutWindow::runAppViaInfiniteLoop(ofBaseApp* app) {
    app->setup();
    app->update();
    glutMainLoop();
}

void ofAppGlutWindow::setFrameRate(float targetRate) {
    if (targetRate == 0) {
        state.frameCapOn = false;
        return;
    }
    state.frameCapOn = true;
    state.millisPerFrame = ofFrameCapPeriodMs(targetRate);
    state.meter.smoothedRate = targetRate;
}

float ofAppGlutWindow::getFrameRate() {
    return state.meter.smoothedRate;
}
int ofAppGlutWindow::getFrameNum() {
    return state.frameCount;
}

int ofAppGlutWindow::getKeyModifiers() {
    return state.keyModifiers;
}

void ofAppGlutWindow::setWindowTitle(const std::string& title) {
    glutSetWindowTitle(title.c_str());
}

namespace {

// GLUT answers glutGetModifiers only inside an input callback: it is kept for the app's handler.
void pressKey(ofBaseApp* app, int key) {
    state.keyModifiers = ofKeyModifiersFromGlut(glutGetModifiers());
    app->keyPressed(key);
    state.keyModifiers = 0;
}

} // namespace

void ofAppGlutWindow::display() {
    if (ofIsExiting()) {
        return;
    }
    // The first pass re-applies the size the window was created with.
    if (state.sizePending) {
        glutReshapeWindow(state.requestedWidth, state.requestedHeight);
        state.sizePending = false;
    }

    glViewport(0, 0, state.windowWidth, std::max(state.windowHeight, 1));

    const float* bg = ofGetBackgroundColorf();
    glClearColor(bg[0], bg[1], bg[2], bg[3]);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    ofSetupScreenPerspective(state.windowWidth, state.windowHeight);

    if (ofBaseApp* app = liveApp()) {
        app->draw();
    }

    glutSwapBuffers();

    state.meter.measure(ofGetElapsedTimeMillis() / 1000.0);
    state.frameCount++;
}

void ofAppGlutWindow::idle() {
    if (ofIsExiting()) {
        return;
    }
    if (state.frameCount != 0 && state.frameCapOn) {
        const int32_t elapsed = static_cast<int32_t>(ofGetSystemTimeMillis() - state.idleMark);
        ofSleepMillis(ofFrameCapSleepMs(state.frameCount, true, state.millisPerFrame, elapsed));
    }
    state.idleMark = ofGetSystemTimeMillis();

    if (ofBaseApp* app = liveApp()) {
        app->update();
    }
    glutPostRedisplay();
}

void ofAppGlutWindow::keyboard(unsigned char key, int, int) {
    if (ofIsExiting()) {
        return;
    }
    if (ofBaseApp* app = liveApp()) {
        pressKey(app, ofKeyFromGlut(key, false));
    }
    if (ofKeyFromGlut(key, false) == OF_KEY_ESC) {
        ofLog(OF_LOG_VERBOSE, "GLUT OF app is being terminated!");
        std::exit(0);
    }
}

void ofAppGlutWindow::keyboardUp(unsigned char key, int, int) {
    if (ofBaseApp* app = liveApp()) {
        app->keyReleased(ofKeyFromGlut(key, false));
    }
}

void ofAppGlutWindow::special(int key, int, int) {
    if (ofBaseApp* app = liveApp()) {
        pressKey(app, ofKeyFromGlut(key, true));
    }
}

void ofAppGlutWindow::specialUp(int key, int, int) {
    if (ofBaseApp* app = liveApp()) {
        app->keyReleased(ofKeyFromGlut(key, true));
    }
}

void ofAppGlutWindow::reshape(int w, int h) {
    if (ofIsExiting()) {
        return;
    }
    state.windowWidth = w;
    state.windowHeight = h;
    if (ofBaseApp* app = liveApp()) {
        app->windowResized(w, h);
    }
}

void ofAppGlutWindow::mouse(int glutButton, int buttonState, int x, int y) {
    ofBaseApp* app = liveApp();
    if (state.frameCount == 0 || !app) {
        return;
    }
    const int button = ofMouseButtonFromGlut(glutButton);
    app->mouseX = x;
    app->mouseY = y;
    state.keyModifiers = ofKeyModifiersFromGlut(glutGetModifiers());
    if (buttonState == GLUT_DOWN) {
        app->mousePressed(x, y, button);
    } else if (buttonState == GLUT_UP) {
        app->mouseReleased(x, y, button);
        app->mouseReleased();
    }
    state.keyModifiers = 0;
    state.mouseButton = button;
}

void ofAppGlutWindow::motion(int x, int y) {
    ofBaseApp* app = liveApp();
    if (state.frameCount == 0 || !app) {
        return;
    }
    app->mouseX = x;
    app->mouseY = y;
    app->mouseDragged(x, y, state.mouseButton);
}

void ofAppGlutWindow::passiveMotion(int x, int y) {
    ofBaseApp* app = liveApp();
    if (state.frameCount == 0 || !app) {
        return;
    }
    app->mouseX = x;
    app->mouseY = y;
    app->mouseMoved(x, y);
}

void ofAppGlutWindow::entry(int glutState) {
    ofBaseApp* app = liveApp();
    if (state.frameCount == 0 || !app) {
        return;
    }
    if (glutState == GLUT_ENTERED) {
        app->mouseEntered();
    } else if (glutState == GLUT_LEFT) {
        app->mouseExited();
    }
}

// Closing the window ends the process through the at-exit list. freeglut's own teardown, which
// runs after the exit handler, closes the window again: that second arrival must do nothing.
void ofAppGlutWindow::close() {
    if (ofIsExiting()) {
        return;
    }
    std::exit(0);
}
