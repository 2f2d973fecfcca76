/*
 * Holds one picture in an OpenGL texture and draws it as a quad through the fixed-function
 * pipeline. The calls share one record, texData: allocate() picks the target and creates the
 * storage, loadData() fills it and narrows the texture coordinates to the picture, and draw()
 * reads the result. That order matters, because loadData() checks sizes against the storage and
 * draw() uses the extents it left. The free functions tell what the driver offers and map channels
 * and sample types to OpenGL formats.
 */
#include "graphics/ofTexture.h"

#include "util/ofTextureLayout.h"
#include "util/ofLog.h"

bool ofTextureUsesRectangle() {
    return epoxy_has_gl_extension("GL_ARB_texture_rectangle");
}

int ofTextureMaxSize() {
    GLint size = 0;
    glGetIntegerv(
        ofTextureUsesRectangle() ? GL_MAX_RECTANGLE_TEXTURE_SIZE_ARB : GL_MAX_TEXTURE_SIZE, &size);
    return ofTextureSizeCap(size);
}

GLenum ofTextureFormatFor(unsigned bytesPerPixel) {
    // Any count other than 1 and 3 is taken as RGBA.
    return bytesPerPixel == 1 ? GL_LUMINANCE : bytesPerPixel == 3 ? GL_RGB : GL_RGBA;
}

bool ofTextureHasFloat() {
    return epoxy_has_gl_extension("GL_ARB_texture_float");
}

// Channels choose the layout and the sample type the depth: 3 channels of Short give format
// GL_RGB, storage GL_RGB16 and type GL_UNSIGNED_SHORT.
ofTextureFormat ofTextureFormatFor(unsigned channels, SampleType sample) {
    ofTextureFormat f;
    f.format = ofTextureFormatFor(channels);
    switch (sample) {
    case SampleType::Byte:
        f.internal = static_cast<GLint>(f.format);
        f.type = GL_UNSIGNED_BYTE;
        break;
    case SampleType::Short:
        f.internal = channels == 1 ? GL_LUMINANCE16 : channels == 3 ? GL_RGB16 : GL_RGBA16;
        f.type = GL_UNSIGNED_SHORT;
        break;
    case SampleType::Float:
        f.internal = channels == 1 ? GL_LUMINANCE32F_ARB : channels == 3 ? GL_RGB32F : GL_RGBA32F;
        f.type = GL_FLOAT;
        break;
    }
    return f;
}

ofTexture::ofTexture() = default;

ofTexture::~ofTexture() {
    clear();
}

void ofTexture::clear() {
    if (texData.textureID != 0) {
        glDeleteTextures(1, &texData.textureID);
    }
    // Resetting the whole record zeroes the name, so a second clear(), such as the destructor's,
    // deletes nothing, and the storage size of 0 makes loadData() refuse pictures until the next
    // allocate().
    texData = ofTextureData();
}

void ofTexture::allocate(int w, int h, int internalGlDataType) {
    if (ofTextureUsesRectangle()) {
        texData.textureTarget = GL_TEXTURE_RECTANGLE_ARB;
        // Rectangle textures are addressed in texels, so the extents are the picture's size; 2D
        // textures are addressed from 0 to 1.
        texData.tex_w = static_cast<float>(w);
        texData.tex_h = static_cast<float>(h);
        texData.tex_t = static_cast<float>(w);
        texData.tex_u = static_cast<float>(h);
    } else {
        texData.textureTarget = GL_TEXTURE_2D;
        texData.tex_w = static_cast<float>(ofNextPow2(static_cast<std::uint64_t>(w)));
        texData.tex_h = static_cast<float>(ofNextPow2(static_cast<std::uint64_t>(h)));
        texData.tex_t = 1;
        texData.tex_u = 1;
    }
    texData.width = static_cast<float>(w);
    texData.height = static_cast<float>(h);
    texData.glTypeInternal = internalGlDataType;
    texData.pixelType = GL_UNSIGNED_BYTE;

    // Allocating again replaces the old texture; without this its name would leak.
    if (texData.textureID != 0) {
        glDeleteTextures(1, &texData.textureID);
        texData.textureID = 0;
    }
    const GLenum target = texData.textureTarget;
    glGenTextures(1, &texData.textureID);
    glEnable(target);
    glBindTexture(target, texData.textureID);
    // With null data this only reserves storage, so the texels are undefined until loadData()
    // writes them.
    glTexImage2D(target, 0, internalGlDataType, static_cast<GLsizei>(texData.tex_w),
                 static_cast<GLsizei>(texData.tex_h), 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
    glTexParameterf(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // OpenGL's default minifying filter for 2D textures expects mipmaps; none are made here, and
    // the texture would count as incomplete.
    glTexParameterf(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameterf(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameterf(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisable(target);
    texData.bAllocated = true;
}

void ofTexture::loadData(const unsigned char* data, int w, int h, int glDataType) {
    loadData(data, w, h, static_cast<GLenum>(glDataType), GL_UNSIGNED_BYTE);
}

void ofTexture::loadData(const void* data, int w, int h, GLenum glDataType, GLenum sampleType) {
    // Checked against the storage, not the last picture, so a smaller picture may be followed by a
    // larger one that still fits. A refused picture leaves the record and texels as they were.
    if (w > texData.tex_w || h > texData.tex_h) {
        ofLog(OF_LOG_ERROR, "image data too big for allocated texture. not uploading...");
        return;
    }
    texData.width = static_cast<float>(w);
    texData.height = static_cast<float>(h);
    if (texData.textureTarget == GL_TEXTURE_RECTANGLE_ARB) {
        texData.tex_t = static_cast<float>(w);
        texData.tex_u = static_cast<float>(h);
    } else {
        // The picture fills only a corner of power-of-two storage: 600x400 in 1024x512 gives
        // extents of about 0.586 and 0.781.
        texData.tex_t = w / texData.tex_w;
        texData.tex_u = h / texData.tex_h;
    }
    texData.pixelType = sampleType;

    GLint previousAlignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);
    // Rows come without padding, while the default alignment of 4 would read a 5-pixel RGB row of
    // 15 bytes as 16 and skew the picture. The caller's value is put back afterwards.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const GLenum target = texData.textureTarget;
    glEnable(target);
    glBindTexture(target, texData.textureID);
    glTexSubImage2D(target, 0, 0, 0, w, h, glDataType, sampleType, data);
    glDisable(target);
    glPixelStorei(GL_UNPACK_ALIGNMENT, previousAlignment);
}

void ofTexture::draw(float x, float y) {
    draw(x, y, texData.width, texData.height);
}

void ofTexture::draw(float x, float y, float w, float h) {
    const GLenum target = texData.textureTarget;
    const ofTexCoords tc = ofTextureCoords(target == GL_TEXTURE_RECTANGLE_ARB, texData.tex_t,
                                           texData.tex_u, texData.tex_w, texData.tex_h);
    // Listed in the same order as the corners below, around the quad from (0, 0), as the triangle
    // fan needs.
    const GLfloat texCoords[] = {tc.s0, tc.t0, tc.s1, tc.t0, tc.s1, tc.t1, tc.s0, tc.t1};
    const GLfloat corners[] = {0, 0, w, 0, w, h, 0, h};

    glEnable(target);
    glBindTexture(target, texData.textureID);
    glPushMatrix();
    glTranslatef(x, y, 0);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, 0, texCoords);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, corners);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glPopMatrix();
    glDisable(target);
}

float ofTexture::getHeight() {
    return texData.height;
}

float ofTexture::getWidth() {
    return texData.width;
}

bool ofTexture::bAllocated() const {
    return texData.bAllocated;
}

ofTextureData ofTexture::getTextureData() {
    // Only logs: the caller still gets the record, whose textureID is then 0.
    if (!texData.bAllocated) {
        ofLog(OF_LOG_ERROR, "getTextureData() - texture has not been allocated");
    }
    return texData;
}
