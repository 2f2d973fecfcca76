#pragma once

// Key codes keyPressed and keyReleased receive: ordinary keys as their 8-bit character code,
// GLUT's special keys (F1, arrows...) as their GLUT number plus the offset.
constexpr int OF_KEY_ESC = 27;
constexpr int OF_KEY_SPECIAL_OFFSET = 256;
// Modifier bits ofGetKeyModifiers() reports for the key being handled.
constexpr int OF_KEY_MODIFIER_SHIFT = 1;
constexpr int OF_KEY_MODIFIER_CTRL = 2;
constexpr int OF_KEY_MODIFIER_ALT = 4;

// The application interface the frame loop calls. Every callback is empty here.
class ofBaseApp {
public:
    virtual ~ofBaseApp() {}

    virtual void setup() {}
    virtual void update() {}
    virtual void draw() {}
    virtual void exit() {}

    virtual void windowResized(int /*w*/, int /*h*/) {}

    virtual void keyPressed(int /*key*/) {}
    virtual void keyReleased(int /*key*/) {}

    virtual void mouseMoved(int /*x*/, int /*y*/) {}
    virtual void mouseDragged(int /*x*/, int /*y*/, int /*button*/) {}
    virtual void mousePressed(int /*x*/, int /*y*/, int /*button*/) {}
    virtual void mouseReleased() {}
    virtual void mouseReleased(int /*x*/, int /*y*/, int /*button*/) {}

    virtual void audioReceived(float* /*input*/, int /*bufferSize*/, int /*nChannels*/) {}
    virtual void audioRequested(float* /*output*/, int /*bufferSize*/, int /*nChannels*/) {}

    int mouseX = 0;
    int mouseY = 0;
};
