#pragma once
#include "util/ofGL.h"

#include <cstddef>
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
    // uniforms set: shades the next `pixelBudget` pixels' worth of rows of `picture` that way
    // into the texture, and once every row is done makes its mipmaps and remembers `state` (the
    // program's state and the picture's revision) as what it holds. True once it holds `state`;
    // a new state starts over. False too when the driver cannot render a picture this large
    // into a texture.
    bool refresh(ofBaseDraws& picture, const std::vector<double>& state, std::size_t pixelBudget);
    // Whether the texture holds the picture as `state` describes it.
    bool holds(const std::vector<double>& state) const { return valid && state == key; }
    // Draws the cached picture with its top-left corner at (x, y), w x h pixels large. Drawn at
    // the same place two frames in a row, the scaled result is kept in a copy the size of the
    // window and copied from there: a picture at rest costs a copy, not the filtering.
    void draw(double x, double y, double w, double h);
    // The shaded red, green and blue of picture pixel (px, py).
    bool readPixel(int px, int py, unsigned char rgb[3]);
    // Deletes the texture and framebuffer; safe when there are none.
    void release();
    // The picture is shaded in linear light (--linear): held in floats, and read back encoded.
    void setLinear(bool on) {
        if (on != linear) {
            release();
            linear = on;
        }
    }

private:
    bool allocate(int w, int h);
    void drawQuad(double x, double y, double w, double h);
    bool keepShown(double x, double y, double w, double h, int viewW, int viewH);

    GLuint texture = 0;
    GLuint framebuffer = 0;
    int width = 0, height = 0;
    bool valid = false;
    bool linear = false;
    std::vector<double> key;
    std::vector<double> pending; // the state being shaded, band by band
    int pendingRow = 0;
    unsigned long generation = 0;

    // The last frame's scaled picture, the size of the window.
    GLuint shownTexture = 0;
    GLuint shownFramebuffer = 0;
    int shownW = 0, shownH = 0;
    bool shownValid = false;
    std::vector<double> lastDraw;
};

// The current program and the values of its uniforms, as numbers that change when any does.
std::vector<double> ofCurrentProgramState();
