/*
 * Keeps the shaded picture in a texture at its own size, so that the shader runs again only when
 * its inputs change. ofCurrentProgramState makes the key, refresh renders the texture in bands
 * over several calls until it is valid, and draw then scales it into the window. A placement that
 * repeats from one draw to the next is kept in a second, window-sized copy and blitted from there.
 * The GL context must be current throughout, destruction included.
 */
#include "view/ShadedCache.h"

#include "graphics/ofProjection.h"
#include "graphics/ofTexture.h"
#include "view/LinearFrame.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Flattens the program in use into numbers that can be compared with ==: its name, then 17 values
// for each uniform that has a location. Call it once the uniforms are set, since it reads back
// what GL holds at that moment.
std::vector<double> ofCurrentProgramState() {
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    std::vector<double> state{static_cast<double>(program)};
    if (program == 0) {
        return state;
    }
    const GLuint p = static_cast<GLuint>(program);
    GLint count = 0, longest = 0;
    glGetProgramiv(p, GL_ACTIVE_UNIFORMS, &count);
    glGetProgramiv(p, GL_ACTIVE_UNIFORM_MAX_LENGTH, &longest);
    std::vector<char> name(static_cast<std::size_t>(longest) + 1);
    for (GLint i = 0; i < count; ++i) {
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(p, static_cast<GLuint>(i), static_cast<GLsizei>(name.size()), nullptr,
                           &size, &type, name.data());
        const GLint location = glGetUniformLocation(p, name.data());
        // Built-in uniforms such as gl_ModelViewMatrix are listed as active but have no location
        // to read from.
        if (location < 0) {
            continue;
        }
        // Sixteen values cover every scalar, vector and matrix type of GLSL 1.10.
        GLfloat floats[16] = {};
        GLint ints[16] = {};
        const bool floating = type == GL_FLOAT || type == GL_FLOAT_VEC2 || type == GL_FLOAT_VEC3 ||
                              type == GL_FLOAT_VEC4 || type == GL_FLOAT_MAT2 ||
                              type == GL_FLOAT_MAT3 || type == GL_FLOAT_MAT4;
        // Integers, booleans and samplers are read as ints, which a double holds exactly; a
        // sampler gives its texture unit, not the texture's content.
        if (floating) {
            glGetUniformfv(p, location, floats);
        } else {
            glGetUniformiv(p, location, ints);
        }
        // The location goes in front of a fixed block of 16 values, unused ones left at zero, so
        // that equal values in different uniforms still make different keys.
        state.push_back(static_cast<double>(location));
        for (int k = 0; k < 16; ++k) {
            state.push_back(floating ? static_cast<double>(floats[k]) : ints[k]);
        }
    }
    return state;
}

ShadedCache::~ShadedCache() {
    release();
}

// Also puts the bookkeeping back to empty. pending and pendingRow may stay as they are: with width
// and height at 0, the next refresh takes the size as changed and starts from the first row. Each
// framebuffer goes before its texture, which would otherwise stay attached to it.
void ShadedCache::release() {
    if (shownFramebuffer != 0) {
        glDeleteFramebuffers(1, &shownFramebuffer);
        shownFramebuffer = 0;
    }
    if (shownTexture != 0) {
        glDeleteTextures(1, &shownTexture);
        shownTexture = 0;
    }
    shownW = shownH = 0;
    shownValid = false;
    lastDraw.clear();
    if (framebuffer != 0) {
        glDeleteFramebuffers(1, &framebuffer);
        framebuffer = 0;
    }
    if (texture != 0) {
        glDeleteTextures(1, &texture);
        texture = 0;
    }
    width = height = 0;
    valid = false;
    key.clear();
}

// Makes the picture-sized texture and its framebuffer, leaving the caller's bindings as they were.
// The format follows linear at this moment, so a later change of it takes effect only after a
// release. On failure everything is released again and the size stays 0, so the next refresh tries
// anew.
bool ShadedCache::allocate(int w, int h) {
    release();
    GLint previousTexture = 0, previousFramebuffer = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, linear ? GL_RGBA16F : GL_RGBA8, w, h, 0, GL_RGBA,
                 linear ? GL_FLOAT : GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // This filter needs the smaller levels, which exist only after refresh has finished the last
    // band; until then the texture must not be drawn.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
    if (!complete) {
        release();
        return false;
    }
    width = w;
    height = h;
    return true;
}

// Returns true once the texture holds the whole picture for this state, and false while bands are
// still due or the allocation failed; the caller repeats the call with the same state to get on.
// The shader must be in use with its values set. Only state and size are compared, so a change of
// the picture's content that shows in neither needs a release first.
bool ShadedCache::refresh(ofBaseDraws& picture, const std::vector<double>& state,
                          std::size_t pixelBudget) {
    const int w = static_cast<int>(picture.getWidth());
    const int h = static_cast<int>(picture.getHeight());
    if (w <= 0 || h <= 0) {
        return false;
    }
    if (valid && state == key && w == width && h == height) {
        return true;
    }
    // A new state starts over at row 0. The bands overwrite the texture in place, so the previous
    // result is given up at once, even if its state comes back before the new one is complete.
    if (state != pending || w != width || h != height || texture == 0) {
        valid = false;
        shownValid = false;
        pending = state;
        pendingRow = 0;
        if ((w != width || h != height || texture == 0) && !allocate(w, h)) {
            return false;
        }
    }
    // At least one row a call, however small the budget, so that the work ends. A picture of 4000
    // x 3000 with a budget of 1000000 pixels gets 250 rows a call and is done after 12.
    const int rows = static_cast<int>(std::clamp<std::size_t>(
        pixelBudget / static_cast<std::size_t>(w), 1, static_cast<std::size_t>(h - pendingRow)));

    GLint previousFramebuffer = 0, previousViewport[4] = {}, previousTexture = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    glGetIntegerv(GL_VIEWPORT, previousViewport);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    glPushAttrib(GL_SCISSOR_BIT | GL_ENABLE_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, w, h);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    ofSetupScreenOrtho(w, h);
    // One band of rows, top first; picture row r is framebuffer row h - 1 - r.
    glEnable(GL_SCISSOR_TEST);
    // The whole picture is drawn each time, but the scissor limits the shader's work to the band.
    // With h 100 and 25 rows a call, the first band is framebuffer rows 75 to 99, the next 50 to
    // 74.
    glScissor(0, h - pendingRow - rows, w, rows);
    picture.draw(0, 0);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
    glViewport(previousViewport[0], previousViewport[1], previousViewport[2], previousViewport[3]);
    pendingRow += rows;
    if (pendingRow < h) {
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
        return false;
    }
    // The smaller levels are made from the complete picture, once, after the last band.
    glBindTexture(GL_TEXTURE_2D, texture);
    glGenerateMipmap(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
    key = state;
    pending.clear();
    valid = true;
    // Part of what draw compares, so a new rendering at an unchanged place is not taken for the
    // old one.
    ++generation;
    return true;
}

// Takes the place in window pixels, y down from the top. A new place is drawn as a scaled quad;
// the second draw at the same place fills the window-sized copy, and later ones just blit it.
// While the picture is being moved or zoomed, no copy is made that the next frame would discard.
void ShadedCache::draw(double x, double y, double w, double h) {
    if (!valid) {
        return;
    }
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    const std::vector<double> now{x,
                                  y,
                                  w,
                                  h,
                                  static_cast<double>(viewport[2]),
                                  static_cast<double>(viewport[3]),
                                  static_cast<double>(generation)};
    const bool still = now == lastDraw;
    lastDraw = now;
    if (!still) {
        shownValid = false;
        drawQuad(x, y, w, h);
        return;
    }
    if (!shownValid && !keepShown(x, y, w, h, viewport[2], viewport[3])) {
        drawQuad(x, y, w, h);
        return;
    }
    // The picture's bounding box and a pixel around it: the copy holds the background there.
    const int left = std::max(0, static_cast<int>(std::floor(x)) - 1);
    const int right = std::min(viewport[2], static_cast<int>(std::ceil(x + w)) + 1);
    const int top = std::max(0, static_cast<int>(std::floor(y)) - 1);
    const int bottom = std::min(viewport[3], static_cast<int>(std::ceil(y + h)) + 1);
    if (left >= right || top >= bottom) {
        return;
    }
    GLint readFramebuffer = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, shownFramebuffer);
    // The copy is upside down (see keepShown), and the blit turns it over.
    const int y0 = viewport[3] - bottom, y1 = viewport[3] - top;
    // In a window 600 high, a box from top 99 to bottom 301 goes to rows 299 to 501. The source
    // runs from 301 down to 99, and this reversed order is what turns the rows over.
    glBlitFramebuffer(left, viewport[3] - y0, right, viewport[3] - y1, left, y0, right, y1,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
}

// Draws the scaled picture over the background into the window-sized copy.
bool ShadedCache::keepShown(double x, double y, double w, double h, int viewW, int viewH) {
    GLint previousFramebuffer = 0, previousTexture = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    if (shownW != viewW || shownH != viewH || shownFramebuffer == 0) {
        if (shownFramebuffer == 0) {
            glGenFramebuffers(1, &shownFramebuffer);
            glGenTextures(1, &shownTexture);
        }
        glBindTexture(GL_TEXTURE_2D, shownTexture);
        // Stored as the window is, so that the blit to it can be a copy.
        if (linear) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, viewW, viewH, 0, GL_RGBA, GL_FLOAT, nullptr);
        } else {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, viewW, viewH, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                         nullptr);
        }
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
        glBindFramebuffer(GL_FRAMEBUFFER, shownFramebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, shownTexture,
                               0);
        const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
        shownW = viewW;
        shownH = viewH;
        if (!complete) {
            return false;
        }
    }
    // The window's matrices and viewport apply, turned upside down: a framebuffer's rows run
    // the other way from the window's in the driver, and a blit that turns the copy over again
    // is a plain copy of rows there instead of a textured draw.
    glBindFramebuffer(GL_FRAMEBUFFER, shownFramebuffer);
    // Uses the clear colour in force, which must be the window's background, because the blit
    // carries the margin over as well.
    glClear(GL_COLOR_BUFFER_BIT);
    GLint matrixMode = GL_MODELVIEW;
    glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
    GLfloat projection[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // The flip is multiplied in before the projection, so it acts on the finished clip
    // coordinates: a corner at y 0.8 lands at -0.8, whatever the projection is.
    glScalef(1, -1, 1);
    glMultMatrixf(projection);
    drawQuad(x, y, w, h);
    glPopMatrix();
    glMatrixMode(static_cast<GLenum>(matrixMode));
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
    shownValid = true;
    return true;
}

// Draws through the fixed pipeline, so no program may be in use, or it would run over pixels that
// are already shaded. A picture 400 wide turns sharp from a width of 800, provided the height has
// doubled too.
void ShadedCache::drawQuad(double x, double y, double w, double h) {
    // Beyond 2x a picture pixel is a visible square; below that, smooth.
    const bool sharp = w >= 2.0 * width && h >= 2.0 * height;
    // The top corners take v 1, because the picture's first row is the framebuffer's last.
    const GLfloat texCoords[] = {0, 1, 1, 1, 1, 0, 0, 0};
    const GLfloat corners[] = {static_cast<GLfloat>(x),     static_cast<GLfloat>(y),
                               static_cast<GLfloat>(x + w), static_cast<GLfloat>(y),
                               static_cast<GLfloat>(x + w), static_cast<GLfloat>(y + h),
                               static_cast<GLfloat>(x),     static_cast<GLfloat>(y + h)};
    glPushAttrib(GL_ENABLE_BIT | GL_TEXTURE_BIT);
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_CULL_FACE); // drawn upside down too
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, sharp ? GL_NEAREST : GL_LINEAR);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, corners);
    glTexCoordPointer(2, GL_FLOAT, 0, texCoords);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glPopClientAttrib();
    glPopAttrib();
}

// Takes picture pixels, y down from the top, and reads the picture-sized texture, so zoom and pan
// have no effect on the value. A texture that is still being filled gives false, as does a point
// outside it.
bool ShadedCache::readPixel(int px, int py, unsigned char rgb[3]) {
    if (!valid || px < 0 || py < 0 || px >= width || py >= height) {
        return false;
    }
    GLint previousFramebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    if (linear) {
        float light[4] = {};
        glReadPixels(px, height - 1 - py, 1, 1, GL_RGBA, GL_FLOAT, light);
        // The texture holds linear light here, so the value is encoded into the bytes that the
        // caller expects.
        ofEncodeLinear(light, rgb);
    } else {
        unsigned char rgba[4] = {};
        glReadPixels(px, height - 1 - py, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        std::memcpy(rgb, rgba, 3);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
    return true;
}
