#pragma once
#include "shader/Shader.h"
#include "util/ofGL.h"

// --linear in the window: the picture is drawn in linear light into a float framebuffer the size
// of the window, and goes from there onto the screen through sRGB's encoding. Needs a current GL
// context.
class LinearFrame {
public:
    LinearFrame() = default;
    ~LinearFrame();
    LinearFrame(const LinearFrame&) = delete;
    LinearFrame& operator=(const LinearFrame&) = delete;

    // Draws go to the float framebuffer, cleared to the background colour in linear light; false,
    // with draws going where they went, when the driver cannot make it.
    bool begin(int windowWidth, int windowHeight);
    // Draws go back where they went, and the part (x, y, w, h) of the frame, in window pixels
    // from the top left, goes onto it encoded (and opaque).
    void end(int x, int y, int w, int h);
    // Deletes the framebuffer, texture and program; safe when there are none.
    void release();

private:
    GLuint texture = 0, framebuffer = 0;
    int width = 0, height = 0;
    GLint previousDraw = 0, previousRead = 0;
    Shader encode;
    bool built = false;
};

// The window's 8-bit colour for linear-light red, green and blue, as LinearFrame encodes them.
void ofEncodeLinear(const float linear[3], unsigned char rgb[3]);
