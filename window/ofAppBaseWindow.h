#pragma once
#include <string>

class ofBaseApp;

// The GLUT window opens a window in every mode: full screen and game mode are not used here.
enum ofWindowMode {
    OF_WINDOW = 0,
    OF_FULLSCREEN = 1,
    OF_GAME_MODE = 2,
};

class ofAppBaseWindow {
public:
    virtual ~ofAppBaseWindow() {}

    virtual void setupOpenGL(int /*w*/, int /*h*/, int /*screenMode*/) {}
    virtual void initializeWindow() {}
    virtual void runAppViaInfiniteLoop(ofBaseApp* /*app*/) {}

    virtual void setFrameRate(float /*targetRate*/) {}
    virtual float getFrameRate() { return 0; }
    virtual int getFrameNum() { return 0; }
    // The modifier keys (OF_KEY_MODIFIER_*) held with the key or mouse button being handled.
    virtual int getKeyModifiers() { return 0; }
    virtual void setWindowTitle(const std::string& /*title*/) {}
};
