#pragma once
#include "util/ofGL.h"

#include <functional>
#include <string>

class ofBaseDraws;
class Shader;

// Draws a picture's texture through a shader at the picture's own size, exactly as the viewer's
// window would (the same texture draw, uniforms and pixel projection), into a framebuffer object
// with no window, and reads the pixels back. The picture is drawn in bands of rows through one
// small framebuffer, so its size costs no framebuffer memory. Needs a current GL context.
class OffscreenRenderer {
public:
    OffscreenRenderer() = default;
    // Deletes the framebuffer objects; the context must still be current.
    ~OffscreenRenderer();
    OffscreenRenderer(const OffscreenRenderer&) = delete;
    OffscreenRenderer& operator=(const OffscreenRenderer&) = delete;

    // Renders the picture (a texture, drawn at its own size with the shader current and
    // `setUniforms` called first) and writes it to `pixels`: rows bottom first, each starting
    // on a 4-byte boundary, in `format` (GL_RGB, GL_BGR, GL_RGBA or GL_BGRA) with samples of
    // `type`. The framebuffer has that depth: 8-bit for GL_UNSIGNED_BYTE, 16-bit (GL_RGBA16) for
    // GL_UNSIGNED_SHORT, float (GL_RGBA32F, nothing clamped) for GL_FLOAT, or 16-bit for GL_FLOAT
    // when the driver has no float textures. False with `error` set when the framebuffer cannot
    // be made. With `rowLength`, the rows are that many pixels apart (a tile of a larger picture
    // written into its place).
    bool render(ofBaseDraws& picture, Shader& shader, const std::function<void()>& setUniforms,
                unsigned char* pixels, GLenum format, GLenum type, std::string& error,
                int rowLength = 0);
    // Deletes the framebuffer objects; safe when there are none.
    void release();

private:
    bool prepare(int width, int rows, GLenum storage, std::string& error);

    GLuint framebuffer = 0;
    GLuint colour = 0;
    int bandWidth = 0;
    int bandRows = 0;
    GLenum bandStorage = 0;
};
