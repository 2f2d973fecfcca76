#include "view/ShadedCache.h"

#include "graphics/ofProjection.h"
#include "graphics/ofTexture.h"

#include <cstring>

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
        if (location < 0) {
            continue;
        }
        // Sixteen values cover every scalar, vector and matrix type of GLSL 1.10.
        GLfloat floats[16] = {};
        GLint ints[16] = {};
        const bool floating = type == GL_FLOAT || type == GL_FLOAT_VEC2 || type == GL_FLOAT_VEC3 ||
                              type == GL_FLOAT_VEC4 || type == GL_FLOAT_MAT2 ||
                              type == GL_FLOAT_MAT3 || type == GL_FLOAT_MAT4;
        if (floating) {
            glGetUniformfv(p, location, floats);
        } else {
            glGetUniformiv(p, location, ints);
        }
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

void ShadedCache::release() {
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

bool ShadedCache::allocate(int w, int h) {
    release();
    GLint previousTexture = 0, previousFramebuffer = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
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

bool ShadedCache::refresh(ofBaseDraws& picture, unsigned long long pictureRevision) {
    const int w = static_cast<int>(picture.getWidth());
    const int h = static_cast<int>(picture.getHeight());
    if (w <= 0 || h <= 0) {
        return false;
    }
    std::vector<double> now = ofCurrentProgramState();
    now.push_back(static_cast<double>(pictureRevision));
    if (valid && now == key && w == width && h == height) {
        return true;
    }
    if ((w != width || h != height || texture == 0) && !allocate(w, h)) {
        return false;
    }

    GLint previousFramebuffer = 0, previousViewport[4] = {}, previousTexture = 0;
    GLfloat previousClear[4] = {};
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    glGetIntegerv(GL_VIEWPORT, previousViewport);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, previousClear);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, w, h);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    ofSetupScreenPerspective(w, h);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    picture.draw(0, 0);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
    glViewport(previousViewport[0], previousViewport[1], previousViewport[2], previousViewport[3]);
    glClearColor(previousClear[0], previousClear[1], previousClear[2], previousClear[3]);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGenerateMipmap(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
    key = std::move(now);
    valid = true;
    return true;
}

void ShadedCache::draw(double x, double y, double w, double h) {
    if (!valid) {
        return;
    }
    // Beyond 2x a picture pixel is a visible square; below that, smooth.
    const bool sharp = w >= 2.0 * width && h >= 2.0 * height;
    const GLfloat texCoords[] = {0, 1, 1, 1, 1, 0, 0, 0};
    const GLfloat corners[] = {static_cast<GLfloat>(x),     static_cast<GLfloat>(y),
                               static_cast<GLfloat>(x + w), static_cast<GLfloat>(y),
                               static_cast<GLfloat>(x + w), static_cast<GLfloat>(y + h),
                               static_cast<GLfloat>(x),     static_cast<GLfloat>(y + h)};
    glPushAttrib(GL_ENABLE_BIT | GL_TEXTURE_BIT);
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glEnable(GL_TEXTURE_2D);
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

bool ShadedCache::readPixel(int px, int py, unsigned char rgb[3]) {
    if (!valid || px < 0 || py < 0 || px >= width || py >= height) {
        return false;
    }
    GLint previousFramebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    unsigned char rgba[4] = {};
    glReadPixels(px, height - 1 - py, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
    std::memcpy(rgb, rgba, 3);
    return true;
}
