#include "export/OffscreenRenderer.h"

#include "graphics/ofProjection.h"
#include "graphics/ofBaseTypes.h"
#include "graphics/ofTexture.h"
#include "shader/Shader.h"

#include <algorithm>
#include <cstddef>

namespace {

// Bands of about 4 MiB: few enough draws, little framebuffer memory.
constexpr std::size_t kBandBytes = std::size_t(4) << 20;

std::size_t sampleBytes(GLenum type) {
    return type == GL_UNSIGNED_BYTE ? 1 : type == GL_UNSIGNED_SHORT ? 2 : 4;
}

std::size_t rowPitch(int width, GLenum format, GLenum type) {
    const std::size_t channels = format == GL_RGBA || format == GL_BGRA ? 4 : 3;
    return (static_cast<std::size_t>(width) * channels * sampleBytes(type) + 3) & ~std::size_t(3);
}

// A driver without float textures has no float framebuffer either: floats are then read back
// from a 16-bit one.
GLenum storageFor(GLenum type) {
    if (type == GL_FLOAT && ofTextureHasFloat()) {
        return GL_RGBA32F;
    }
    return type == GL_UNSIGNED_BYTE ? GL_RGBA8 : GL_RGBA16;
}

} // namespace

OffscreenRenderer::~OffscreenRenderer() {
    release();
}

void OffscreenRenderer::release() {
    if (framebuffer != 0) {
        glDeleteFramebuffers(1, &framebuffer);
        framebuffer = 0;
    }
    if (colour != 0) {
        glDeleteRenderbuffers(1, &colour);
        colour = 0;
    }
    bandWidth = bandRows = 0;
    bandStorage = 0;
}

bool OffscreenRenderer::prepare(int width, int rows, GLenum storage, std::string& error) {
    if (framebuffer != 0 && width == bandWidth && rows == bandRows && storage == bandStorage) {
        return true;
    }
    if (framebuffer == 0) {
        glGenFramebuffers(1, &framebuffer);
        glGenRenderbuffers(1, &colour);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, storage, width, rows);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        error = "the driver cannot render into a framebuffer of " + std::to_string(width) + "x" +
                std::to_string(rows);
        release();
        return false;
    }
    bandWidth = width;
    bandRows = rows;
    bandStorage = storage;
    return true;
}

bool OffscreenRenderer::render(ofBaseDraws& picture, Shader& shader,
                               const std::function<void()>& setUniforms, unsigned char* pixels,
                               GLenum format, GLenum type, std::string& error, int rowLength) {
    const int width = static_cast<int>(picture.getWidth());
    const int height = static_cast<int>(picture.getHeight());
    const std::size_t pitch = rowPitch(rowLength > 0 ? rowLength : width, format, type);
    const int rows = static_cast<int>(std::clamp<std::size_t>(
        kBandBytes / (static_cast<std::size_t>(width) * 4 * sampleBytes(type)), 1,
        static_cast<std::size_t>(height)));

    GLint previousFramebuffer = 0, previousAlignment = 4, previousViewport[4] = {};
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    glGetIntegerv(GL_PACK_ALIGNMENT, &previousAlignment);
    glGetIntegerv(GL_VIEWPORT, previousViewport);
    if (!prepare(width, rows, storageFor(type), error)) {
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
        return false;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    if (rowLength > 0) {
        glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
    }
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    ofSetupScreenOrtho(width, height);
    glColor4f(1, 1, 1, 1);
    glClearColor(0, 0, 0, 0);

    // Each band is the picture's whole viewport shifted down, so every pixel is drawn with the
    // same projection and the same window coordinates relative to the picture.
    for (int first = 0; first < height; first += rows) {
        const int count = std::min(rows, height - first);
        glViewport(0, -first, width, height);
        glClear(GL_COLOR_BUFFER_BIT);
        shader.begin();
        setUniforms();
        picture.draw(0, 0);
        shader.end();
        glReadPixels(0, 0, width, count, format, type,
                     pixels + static_cast<std::size_t>(first) * pitch);
    }

    // The driver keeps the last draw's texture until another draw replaces it, which would
    // hold a deleted picture's texture memory until the next picture is drawn: one untextured
    // pixel, drawn after the read-back, lets it go now.
    glRectf(0, 0, 1, 1);
    glFinish();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPixelStorei(GL_PACK_ALIGNMENT, previousAlignment);
    if (rowLength > 0) {
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    }
    glViewport(previousViewport[0], previousViewport[1], previousViewport[2], previousViewport[3]);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
    return true;
}
