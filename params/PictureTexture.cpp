/*
 * Uploads a picture as a 2D texture and draws it as a quad, or draws the quad with coordinates
 * alone. load() stores the rows bottom first, so both quads put v = 1 on their upper edge to show
 * the picture upright. load() goes through clear() first and again on a GL error, so a failed call
 * leaves no texture and a size of 0. Whatever touches the texture needs the GL context current,
 * the destructor included.
 */
#include "params/PictureTexture.h"

#include "graphics/ofTexture.h"
#include "util/ofTextureLayout.h"

PictureTexture::~PictureTexture() {
    clear();
}

void PictureTexture::clear() {
    if (id != 0) {
        glDeleteTextures(1, &id);
        id = 0;
    }
    width = height = 0;
}

bool PictureTexture::load(const unsigned char* pixels, int w, int h, int bytesPerPixel,
                          SampleType sample) {
    clear();
    // Errors left by earlier GL calls are drained, so the check at the end reports only this
    // upload.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLint limit = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    limit = ofTextureSizeCap(limit);
    if (!pixels || w <= 0 || h <= 0 || w > limit || h > limit) {
        return false;
    }
    // The channel count is bytes per pixel over bytes per sample: 6 bytes of 2-byte samples make
    // 3.
    const ofTextureFormat format =
        ofTextureFormatFor(static_cast<unsigned>(bytesPerPixel) / bytesPerSample(sample), sample);
    GLint previousAlignment = 4, previousTexture = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    // Row r of the picture (top first) is texture row h - 1 - r.
    glTexImage2D(GL_TEXTURE_2D, 0, format.internal, w, h, 0, format.format, format.type, nullptr);
    const std::size_t pitch = static_cast<std::size_t>(w) * static_cast<std::size_t>(bytesPerPixel);
    // With h = 4, picture row 0 goes to texture row 3 and picture row 3 to texture row 0.
    for (int r = 0; r < h; ++r) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, h - 1 - r, w, 1, format.format, format.type,
                        pixels + static_cast<std::size_t>(r) * pitch);
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // GL's default minifying filter expects mipmaps; none are uploaded, so without this the
    // texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Binding and alignment are put back before the error check, so the failure path restores them
    // too.
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
    glPixelStorei(GL_UNPACK_ALIGNMENT, previousAlignment);
    if (glGetError() != GL_NO_ERROR) {
        clear();
        return false;
    }
    width = w;
    height = h;
    return true;
}

void PictureTexture::draw(float x, float y) {
    draw(x, y, static_cast<float>(width), static_cast<float>(height));
}

void PictureTexture::draw(float x, float y, float w, float h) {
    if (id == 0) {
        return;
    }
    // Top-left, top-right, bottom-right, bottom-left: the kit's y grows downwards.
    const GLfloat texCoords[] = {0, 1, 1, 1, 1, 0, 0, 0};
    const GLfloat corners[] = {0, 0, w, 0, w, h, 0, h};
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, id);
    glPushMatrix();
    glTranslatef(x, y, 0);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, 0, texCoords);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, corners);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glPopMatrix();
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
}

void CoordinateQuad::draw(float x, float y) {
    draw(x, y, static_cast<float>(width), static_cast<float>(height));
}

void CoordinateQuad::draw(float x, float y, float w, float h) {
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    // With no program in use there is no shader to read the coordinates, so the stored picture
    // draws itself. setPicture() keeps only a pointer, which must still be valid here.
    if (program == 0) {
        if (picture) {
            picture->draw(x, y, w, h);
        }
        return;
    }
    const GLfloat texCoords[] = {0, 1, 1, 1, 1, 0, 0, 0};
    const GLfloat corners[] = {x, y, x + w, y, x + w, y + h, x, y + h};
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, 0, texCoords);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, corners);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
}
