/*
 * Lets the picture be drawn and blended as linear light, then puts it on the window sRGB-encoded.
 * A successful begin() redirects drawing into a float texture of the window's size; end() goes
 * back to the framebuffers begin() found and draws the given rectangle of that texture through the
 * encoding shader. The two work as a pair, since end() relies on the bindings and size begin()
 * stored. The GL objects are kept from frame to frame until release() or a failed setup.
 */
#include "view/LinearFrame.h"

#include "export/ExportDepth.h"

#include <algorithm>
#include <cmath>

namespace {

// Positions pass through untransformed, so the quad in end() is given in clip coordinates, -1 to
// 1.
const char* const kEncodeVertex = "void main() {\n"
                                  "    gl_Position = gl_Vertex;\n"
                                  "    gl_TexCoord[0] = gl_MultiTexCoord0;\n"
                                  "}\n";

// The sRGB curve per channel: step() picks the straight part (c * 12.92) below 0.0031308 and the
// power part from there on. Linear 0.5 comes out at about 0.735.
const char* const kEncodeFragment =
    "uniform sampler2D frame;\n"
    "void main() {\n"
    "    vec3 c = clamp(texture2D(frame, gl_TexCoord[0].xy).rgb, 0.0, 1.0);\n"
    "    vec3 high = 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055;\n"
    "    gl_FragColor = vec4(mix(c * 12.92, high, step(vec3(0.0031308), c)), 1.0);\n"
    "}\n";

} // namespace

void ofEncodeLinear(const float linear[3], unsigned char rgb[3]) {
    for (int c = 0; c < 3; ++c) {
        // Clamped before the curve, so light above 1 gives the same byte as 1 and the cast stays
        // within 0 to 255.
        const float v = std::clamp(linear[c], 0.0f, 1.0f);
        rgb[c] = static_cast<unsigned char>(std::lround(srgbFromLinear(v) * 255));
    }
}

LinearFrame::~LinearFrame() {
    release();
}

void LinearFrame::release() {
    // Names go back to 0 once deleted, so a repeated release, or the destructor after one, deletes
    // nothing twice. Needs the GL context current.
    if (framebuffer != 0) {
        glDeleteFramebuffers(1, &framebuffer);
        framebuffer = 0;
    }
    if (texture != 0) {
        glDeleteTextures(1, &texture);
        texture = 0;
    }
    width = height = 0;
    encode.unload();
    built = false;
}

bool LinearFrame::begin(int windowWidth, int windowHeight) {
    if (windowWidth <= 0 || windowHeight <= 0) {
        return false;
    }
    if (!built) {
        // Set before the build, so a shader that fails to build is not tried again on every frame,
        // only after release().
        built = true;
        encode.buildFromSource(kEncodeVertex, kEncodeFragment);
    }
    if (encode.program == 0) {
        return false;
    }
    // Draw and read bindings are saved separately because they can differ, and binding
    // GL_FRAMEBUFFER below replaces both.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previousDraw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
    if (framebuffer == 0 || windowWidth != width || windowHeight != height) {
        GLint previousTexture = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
        if (framebuffer == 0) {
            glGenFramebuffers(1, &framebuffer);
            glGenTextures(1, &texture);
        }
        glBindTexture(GL_TEXTURE_2D, texture);
        // Float samples keep dark linear steps that 8 bits would merge, at 16 bytes a pixel: about
        // 33 MB for 1920 x 1080.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, windowWidth, windowHeight, 0, GL_RGBA, GL_FLOAT,
                     nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previousDraw));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
        if (!complete) {
            // Zeroed names and size make the next begin() start from scratch; the caller's
            // framebuffers are already bound again.
            glDeleteFramebuffers(1, &framebuffer);
            glDeleteTextures(1, &texture);
            framebuffer = texture = 0;
            width = height = 0;
            return false;
        }
        width = windowWidth;
        height = windowHeight;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // The background the window was cleared to, as light, so that the picture blends with it
    // as light too.
    GLfloat clear[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    glClearColor(linearFromSrgb(clear[0]), linearFromSrgb(clear[1]), linearFromSrgb(clear[2]),
                 clear[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    return true;
}

void LinearFrame::end(int x, int y, int w, int h) {
    // Comes before the clipping, so that even a picture wholly outside the window leaves later
    // drawing aimed at the caller's framebuffer.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previousDraw));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
    // Clipped to the frame: x = -100 with w = 400 in an 800-wide window gives 0 to 300. Window
    // pixels outside the rectangle are left as they were.
    const int left = std::max(0, x), right = std::min(width, x + w);
    const int top = std::max(0, y), bottom = std::min(height, y + h);
    if (left >= right || top >= bottom) {
        return;
    }
    GLint previousProgram = 0, matrixMode = GL_MODELVIEW;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previousProgram);
    glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
    // Covers the enables, texture bindings and current coordinates; the program and matrix mode
    // are not in these groups, so they are saved by hand above.
    glPushAttrib(GL_ENABLE_BIT | GL_TEXTURE_BIT | GL_CURRENT_BIT);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glUseProgram(encode.program);
    glUniform1i(glGetUniformLocation(encode.program, "frame"), 0);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // GL's rows run bottom to top; each fragment reads its own texel's centre.
    const float s0 = static_cast<float>(left) / width, s1 = static_cast<float>(right) / width;
    // In a 600-high window, rows 150 to 450 from the top give t0 = 0.25 and t1 = 0.75, and clip y
    // from -0.5 to 0.5. Position and texture coordinate come from the same fraction, so the
    // picture lands where it was drawn.
    const float t0 = static_cast<float>(height - bottom) / height;
    const float t1 = static_cast<float>(height - top) / height;
    glBegin(GL_QUADS);
    glTexCoord2f(s0, t0);
    glVertex2f(2 * s0 - 1, 2 * t0 - 1);
    glTexCoord2f(s1, t0);
    glVertex2f(2 * s1 - 1, 2 * t0 - 1);
    glTexCoord2f(s1, t1);
    glVertex2f(2 * s1 - 1, 2 * t1 - 1);
    glTexCoord2f(s0, t1);
    glVertex2f(2 * s0 - 1, 2 * t1 - 1);
    glEnd();
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(static_cast<GLenum>(matrixMode));
    glUseProgram(static_cast<GLuint>(previousProgram));
    glPopAttrib();
}
