#pragma once
#include "graphics/ofBaseTypes.h"
#include "picture/PixelBuffer.h"
#include "util/ofGL.h"

// The texture's data record; ofTexture hands out copies of it.
struct ofTextureData {
    bool bAllocated = false;
    GLuint textureID = 0; // OpenGL name, 0 = none
    GLenum textureTarget = GL_TEXTURE_2D;
    GLint glTypeInternal = 0; // internal format given at allocation
    GLenum pixelType = GL_UNSIGNED_BYTE;
    float tex_t = 0; // texture-coordinate extent in s
    float tex_u = 0; // texture-coordinate extent in t
    float tex_w = 0; // storage width
    float tex_h = 0; // storage height
    float width = 0; // picture width
    float height = 0;
};

// Whether new textures are rectangle textures: the driver reports GL_ARB_texture_rectangle.
// Needs a current OpenGL context, as does everything below that touches OpenGL.
bool ofTextureUsesRectangle();
// The driver's largest texture side for the target new textures get.
int ofTextureMaxSize();
// The pixel format of a picture with 1 (grey), 3 (RGB) or 4 (RGBA) bytes per pixel.
GLenum ofTextureFormatFor(unsigned bytesPerPixel);
// Whether the driver has float textures (GL_ARB_texture_float).
bool ofTextureHasFloat();

// How a picture's pixels go into a texture: the storage, and the layout of the uploaded pixels.
struct ofTextureFormat {
    GLint internal = GL_RGB;
    GLenum format = GL_RGB;
    GLenum type = GL_UNSIGNED_BYTE;
};
// For 1 (grey), 3 (RGB) or 4 (RGBA) channels of 8-bit, 16-bit or float samples: 8-bit pictures get
// the unsized formats they always had, the others storage of their own depth (GL_RGB16,
// GL_LUMINANCE32F_ARB, ...).
ofTextureFormat ofTextureFormatFor(unsigned channels, SampleType sample);

class ofTexture : public ofBaseDraws {
public:
    ofTexture();
    // Deletes the OpenGL name if there is one.
    ~ofTexture() override;
    ofTexture(const ofTexture&) = delete;
    ofTexture& operator=(const ofTexture&) = delete;

    // Creates storage for a w x h picture of the given pixel format (GL_LUMINANCE, GL_RGB,
    // GL_RGBA): a rectangle texture when the driver offers one, else a power-of-two 2D texture.
    void allocate(int w, int h, int internalGlDataType);
    // Uploads a w x h picture, rows top first with no padding, into the allocated storage.
    void loadData(const unsigned char* data, int w, int h, int glDataType);
    // The same for samples of the given type (GL_UNSIGNED_BYTE, GL_UNSIGNED_SHORT, GL_FLOAT).
    void loadData(const void* data, int w, int h, GLenum glDataType, GLenum sampleType);
    // Deletes the OpenGL name; safe on a texture that was never allocated.
    void clear();

    using ofBaseDraws::draw;
    void draw(float x, float y) override;
    void draw(float x, float y, float w, float h) override;
    float getHeight() override;
    float getWidth() override;

    bool bAllocated() const;
    ofTextureData getTextureData();

private:
    ofTextureData texData;
};
