#pragma once
#include "graphics/ofBaseTypes.h"
#include "picture/PixelBuffer.h"
#include "util/ofGL.h"

// A picture as a 2D texture of its own size (non-power-of-two, as OpenGL 2.0 allows) drawn with
// texture coordinates 0..1: what a shader that samples it as a sampler2D expects. It follows
// GL's convention, as gl_FragCoord does: the texture's first row is the picture's bottom row, and
// (0,0) is the picture's bottom-left corner.
class PictureTexture : public ofBaseDraws {
public:
    PictureTexture() = default;
    ~PictureTexture() override;
    PictureTexture(const PictureTexture&) = delete;
    PictureTexture& operator=(const PictureTexture&) = delete;

    // Uploads w x h pixels, rows top first with no padding (stored bottom first), 1 (grey), 3 (RGB) or 4 (RGBA)
    // samples each of `bytesPerPixel` bytes in all, into a texture of the samples' depth. False,
    // with nothing kept, when the driver's 2D textures are smaller.
    bool load(const unsigned char* pixels, int w, int h, int bytesPerPixel,
              SampleType sample = SampleType::Byte);
    // Deletes the texture; safe when there is none.
    void clear();
    bool loaded() const { return id != 0; }
    GLuint textureId() const { return id; }

    using ofBaseDraws::draw;
    void draw(float x, float y) override;
    void draw(float x, float y, float w, float h) override;
    float getWidth() override { return static_cast<float>(width); }
    float getHeight() override { return static_cast<float>(height); }

private:
    GLuint id = 0;
    int width = 0;
    int height = 0;
};

// A picture-sized quad with texture coordinates 0..1, (0,0) at the bottom-left, and no texture:
// what a shader without a picture sampler is drawn with. With no program in use it draws
// `picture` instead (the picture unshaded).
class CoordinateQuad : public ofBaseDraws {
public:
    void setPicture(ofBaseDraws* drawn, int w, int h) {
        picture = drawn;
        width = w;
        height = h;
    }
    using ofBaseDraws::draw;
    void draw(float x, float y) override;
    void draw(float x, float y, float w, float h) override;
    float getWidth() override { return static_cast<float>(width); }
    float getHeight() override { return static_cast<float>(height); }

private:
    ofBaseDraws* picture = nullptr;
    int width = 0;
    int height = 0;
};
