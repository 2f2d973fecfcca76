#pragma once
#include "window/ofAppBaseWindow.h"
#include "window/ofFrameTiming.h"

#include <string>

// The window and frame loop over GLUT. All window state is process-wide: one window per process.
class ofAppGlutWindow : public ofAppBaseWindow {
public:
    ofAppGlutWindow();

    void setupOpenGL(int w, int h, int screenMode) override;
    void initializeWindow() override;
    void runAppViaInfiniteLoop(ofBaseApp* app) override;

    void setFrameRate(float targetRate) override;
    float getFrameRate() override;
    int getFrameNum() override;
    int getKeyModifiers() override;
    void setWindowTitle(const std::string& title) override;

    // A non-empty string replaces the default display mode at window creation.
    void setGlutDisplayString(const std::string& displayString);

    // For a program that draws without the frame loop (a test): handles the window events
    // waiting, with no app and no display pass. Only before ofRunApp.
    static void pollEvents();

    // The GLUT callbacks, taking GLUT's numbers and handing the app the kit's codes; public so
    // that tests can drive a pass directly.
    static void display();
    static void idle();
    static void keyboard(unsigned char key, int x, int y);
    static void keyboardUp(unsigned char key, int x, int y);
    static void special(int key, int x, int y);
    static void specialUp(int key, int x, int y);
    static void reshape(int w, int h);
    static void mouse(int glutButton, int buttonState, int x, int y);
    static void motion(int x, int y);
    static void passiveMotion(int x, int y);
    static void entry(int glutState);
    static void close();

private:
    std::string displayString;
};
