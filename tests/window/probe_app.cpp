// Reports every callback it receives, one flushed line each, so tests can follow the frame loop
// from outside. It draws a red 10x10 square at (20, 30) and one white pixel in each corner.
//   --late-callbacks  after the kit's exit handler, delivers one of each window callback
//   --log-at-exit     logs through a sink set during setup from the app's exit and destructor
//   --report-mouse    also reports the mouse buttons and the pointer entering and leaving
#include "window/ofAppGlutWindow.h"
#include "window/ofAppRunner.h"
#include "window/ofGlut.h"
#include "util/ofLog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

namespace {

void report(const char* format, int a = 0, int b = 0, int c = 0) {
    std::printf(format, a, b, c);
    std::printf("\n");
    std::fflush(stdout);
}

// True while a GL context is current and answering.
const char* glState() {
    const GLubyte* version = glGetString(GL_VERSION);
    return version && glGetError() == GL_NO_ERROR ? "gl=ok" : "gl=gone";
}

void fillRect(float x, float y, float w, float h) {
    const float corners[] = {x, y, x + w, y, x + w, y + h, x, y + h};
    glVertexPointer(2, GL_FLOAT, 0, corners);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

bool logAtExit = false;
bool reportMouse = false;

// An input callback's values and the modifiers held: "keyPressed 97", "keyPressed 19 modifiers 2",
// "mousePressed 10 20 0".
void reportInput(const std::string& what, std::initializer_list<int> values) {
    std::string line = what;
    for (int value : values) {
        line += " " + std::to_string(value);
    }
    if (const int held = ofGetKeyModifiers()) {
        line += " modifiers " + std::to_string(held);
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class ProbeApp : public ofBaseApp {
public:
    ~ProbeApp() override {
        std::printf("destroyed %s\n", glState());
        if (logAtExit) {
            ofLog(OF_LOG_ERROR, "destroyed");
        }
    }
    void setup() override {
        ofSetFrameRate(60);
        report("setup");
        if (logAtExit) {
            // The sink's first use comes after the exit handler was registered. The prefix
            // makes the sink too large for std::function's inline storage.
            ofSetLogSink([prefix = std::string("sink: ")](const std::string& text) {
                std::printf("%s%s", prefix.c_str(), text.c_str());
            });
        }
    }
    void draw() override {
        if (frames++ == 0) {
            report("first draw");
        }
        glColor4f(1, 0, 0, 1);
        fillRect(20, 30, 10, 10);
        glColor4f(1, 1, 1, 1);
        fillRect(0, 0, 1, 1);
        fillRect(width - 1, 0, 1, 1);
        fillRect(0, height - 1, 1, 1);
        fillRect(width - 1, height - 1, 1, 1);
        if (reportNextDraw) {
            reportNextDraw = false;
            report("drawn %d %d", width, height);
        }
    }
    void exit() override {
        std::printf("exit %s\n", glState());
        if (logAtExit) {
            ofLog(OF_LOG_ERROR, "exit");
        }
    }
    void windowResized(int w, int h) override {
        width = w;
        height = h;
        reportNextDraw = true;
        report("windowResized %d %d", w, h);
    }
    void keyPressed(int key) override { reportInput("keyPressed", {key}); }
    void keyReleased(int key) override { report("keyReleased %d", key); }
    void mousePressed(int x, int y, int button) override {
        if (reportMouse) {
            reportInput("mousePressed", {x, y, button});
        }
    }
    using ofBaseApp::mouseReleased;
    void mouseReleased(int x, int y, int button) override {
        if (reportMouse) {
            reportInput("mouseReleased", {x, y, button});
        }
    }
    void mouseEntered() override {
        if (reportMouse) {
            report("mouseEntered");
        }
    }
    void mouseExited() override {
        if (reportMouse) {
            report("mouseExited");
        }
    }

private:
    int frames = 0;
    int width = 1024;
    int height = 768;
    bool reportNextDraw = false;
};

// Registered before the run, so it runs after the kit's exit handler: the toolkit may still
// deliver events then, and tests may drive the callbacks directly.
void deliverLateCallbacks() {
    glutPostRedisplay();
    glutMainLoopEvent();
    ofAppGlutWindow::display();
    ofAppGlutWindow::idle();
    ofAppGlutWindow::keyboard('a', 5, 5);
    ofAppGlutWindow::keyboardUp('a', 5, 5);
    ofAppGlutWindow::special(GLUT_KEY_F1, 5, 5);
    ofAppGlutWindow::specialUp(GLUT_KEY_F1, 5, 5);
    ofAppGlutWindow::reshape(640, 480);
    ofAppGlutWindow::mouse(GLUT_LEFT_BUTTON, GLUT_DOWN, 5, 5);
    ofAppGlutWindow::motion(6, 6);
    ofAppGlutWindow::passiveMotion(7, 7);
    ofAppGlutWindow::entry(GLUT_LEFT);
    std::printf("late callbacks delivered\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    bool lateCallbacks = false;
    for (int i = 1; i < argc; ++i) {
        lateCallbacks = lateCallbacks || std::strcmp(argv[i], "--late-callbacks") == 0;
        logAtExit = logAtExit || std::strcmp(argv[i], "--log-at-exit") == 0;
        reportMouse = reportMouse || std::strcmp(argv[i], "--report-mouse") == 0;
    }
    ofAppGlutWindow window;
    ofSetupOpenGL(&window, 1024, 768, OF_WINDOW);
    if (lateCallbacks) {
        std::atexit(deliverLateCallbacks);
    }
    ofRunApp(new ProbeApp());
    return 0;
}
