#include "params/PictureTexture.h"

#include "graphics/ofTexture.h"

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
    while (glGetError() != GL_NO_ERROR) {
    }
    GLint limit = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    if (!pixels || w <= 0 || h <= 0 || w > limit || h > limit) {
        return false;
    }
    const ofTextureFormat format =
        ofTextureFormatFor(static_cast<unsigned>(bytesPerPixel) / bytesPerSample(sample), sample);
    GLint previousAlignment = 4, previousTexture = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexImage2D(GL_TEXTURE_2D, 0, format.internal, w, h, 0, format.format, format.type, pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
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
    const GLfloat texCoords[] = {0, 0, 1, 0, 1, 1, 0, 1};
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
