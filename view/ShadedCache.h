#pragma once
#include "util/ofGL.h"

#include <vector>

class ofBaseDraws;

// The picture as shaded, at its own resolution, in a mipmapped texture: remade only when the
// picture, the program or a uniform's value changes, then drawn at any scale (minified through
// the mipmaps, magnified beyond 2x as sharp pixels). Needs a current GL context.
class ShadedCache {
public:
    ShadedCache() = default;
    ~ShadedCache();
    ShadedCache(const ShadedCache&) = delete;
    ShadedCache& operator=(const ShadedCache&) = delete;

    // With the program to shade with already in use (or none, for the picture as it is) and its
    // uniforms set: makes the texture hold `picture` drawn that way, unless it already does for
    // this picture revision, program and uniform values. False when the driver cannot render
    // a picture this large into a texture.
    bool refresh(ofBaseDraws& picture, unsigned long long pictureRevision);
    // Draws the cached picture with its top-left corner at (x, y), w x h pixels large.
    void draw(double x, double y, double w, double h);
    // The shaded red, green and blue of picture pixel (px, py).
    bool readPixel(int px, int py, unsigned char rgb[3]);
    // Deletes the texture and framebuffer; safe when there are none.
    void release();

private:
    bool allocate(int w, int h);

    GLuint texture = 0;
    GLuint framebuffer = 0;
    int width = 0, height = 0;
    bool valid = false;
    std::vector<double> key;
};

// The current program and the values of its uniforms, as numbers that change when any does.
std::vector<double> ofCurrentProgramState();
