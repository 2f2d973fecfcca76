#pragma once
#include "graphics/ofBaseTypes.h"
#include "picture/PictureDecode.h"
#include "picture/PictureLoader.h"
#include "graphics/ofTexture.h"

#include <string>

// FreeImage is initialised by the first ofImage construction and closed by the exit handler.
bool ofFreeImageInitialised();
void ofCloseFreeImage();

class ofImage : public ofBaseImage {
public:
    ofImage();
    // Frees the pixels and deletes the texture; does not use FreeImage.
    ~ofImage() override;
    ofImage(const ofImage&) = delete;
    ofImage& operator=(const ofImage&) = delete;

    // Loads a picture from the data folder in any format FreeImage reads, to 1 (grey), 3 (RGB)
    // or 4 (RGBA) channels (16-bit and float samples kept as far as the driver's textures hold
    // them when the texture is used, 8 bits otherwise), and with the use-texture flag on uploads it
    // to the texture. False, with the image unchanged, on any failure; a picture too large for the
    // driver's textures is refused with an error line, before its pixels are decoded when the
    // format allows reading the header alone.
    bool loadImage(const std::string& fileName);
    // Ends a load started with startPictureDecode (for this image's textureLimit()), as
    // loadImage does: false with the image unchanged and the decode's message logged, or the
    // picture taken in. Lets a caller do other set-up while the picture decodes.
    bool loadImage(PictureJob& job);
    // The upload step of a load: takes a decoded picture's pixels and, with the use-texture flag
    // on, puts them into the texture. Needs the GL context when the flag is on.
    void setFromDecoded(DecodedPicture&& picture);
    // The same for the next of a series of pictures: one of the size and kind of the picture held
    // goes into the texture's storage as it is, which spares the driver fresh memory (on a
    // software driver the larger part of an upload); any other picture gets storage of its own.
    // 8-bit RGB is held as RGBA, which the driver takes in without converting it.
    void replaceFromDecoded(DecodedPicture&& picture);
    // The limit a decode for this image must respect: the driver's texture size, or none without
    // a texture. Asks the GL context when the use-texture flag is on.
    DecodeLimit textureLimit() const;

    using ofBaseDraws::draw;
    // Draws the picture with its top-left corner at (x, y), at its own size by default.
    void draw(float x, float y) override;
    void draw(float x, float y, float w, float h) override;
    float getHeight() override;
    float getWidth() override;

    void setAnchorPercent(float xPct, float yPct) override;
    void setAnchorPoint(float x, float y) override;
    void resetAnchor() override;

    void setUseTexture(bool useTexture) override;
    ofTexture& getTextureReference() override;
    // Rows top first with no gap between them; null while nothing is loaded.
    unsigned char* getPixels() override;
    // Counts the pictures taken in, so that a copy made from the pixels can tell it is stale.
    unsigned long revision() const { return taken; }

    int width = 0;
    int height = 0;
    int bpp = 0; // bits per pixel, all channels
    SampleType sample = SampleType::Byte;
    bool greyWithAlpha = false; // RGBA of a grey file (DecodedPicture)

private:
    void keep(DecodedPicture&& picture);

    PixelBuffer pixels;
    bool bUseTexture = true;
    ofTexture tex;
    unsigned long taken = 0;
};
