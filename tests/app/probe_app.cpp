// Reports every callback it receives, one flushed line each, so tests can follow the frame loop
// from outside. It draws a red 10x10 square at (20, 30) and one white pixel in each corner.
#include "app/ofAppGlutWindow.h"
#include "app/ofAppRunner.h"
#include "util/ofGL.h"

#include <cstdio>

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

class ProbeApp : public ofBaseApp {
public:
    ~ProbeApp() override { std::printf("destroyed %s\n", glState()); }
    void setup() override {
        ofSetFrameRate(60);
        report("setup");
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
    void exit() override { std::printf("exit %s\n", glState()); }
    void windowResized(int w, int h) override {
        width = w;
        height = h;
        reportNextDraw = true;
        report("windowResized %d %d", w, h);
    }
    void keyPressed(int key) override { report("keyPressed %d", key); }
    void keyReleased(int key) override { report("keyReleased %d", key); }

private:
    int frames = 0;
    int width = 1024;
    int height = 768;
    bool reportNextDraw = false;
};

} // namespace

int main() {
    ofAppGlutWindow window;
    ofSetupOpenGL(&window, 1024, 768, OF_WINDOW);
    ofRunApp(new ProbeApp());
    return 0;
}
