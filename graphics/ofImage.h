#pragma once
#include "graphics/ofBaseTypes.h"
#include "graphics/ofTexture.h"

#include <string>

// FreeImage is initialised by the first ofImage construction and closed by the exit handler.
bool ofFreeImageInitialised();
void ofCloseFreeImage();

class ofImage : public ofBaseImage {
public:
    ofImage();
    ~ofImage() override;
    ofImage(const ofImage&) = delete;
    ofImage& operator=(const ofImage&) = delete;

    // Loads a picture from the data folder; false (and the image unchanged) on any failure.
    bool loadImage(const std::string& fileName);

    using ofBaseDraws::draw;
    void draw(float x, float y) override;
    void draw(float x, float y, float w, float h) override;
    float getHeight() override;
    float getWidth() override;

    void setUseTexture(bool useTexture) override;
    ofTexture& getTextureReference() override;
    unsigned char* getPixels() override;

    int width = 0;
    int height = 0;
    int bpp = 0;

private:
    unsigned char* pixels = nullptr;
    bool bUseTexture = true;
    ofTexture tex;
};
