// Placeholder until textures land.
#include "graphics/ofTexture.h"

ofTexture::ofTexture() {}
ofTexture::~ofTexture() {}
void ofTexture::allocate(int, int, int) {}
void ofTexture::loadData(const unsigned char*, int, int, int) {}
void ofTexture::clear() {}
void ofTexture::draw(float, float) {}
void ofTexture::draw(float, float, float, float) {}
float ofTexture::getHeight() { return texData.height; }
float ofTexture::getWidth() { return texData.width; }
bool ofTexture::bAllocated() const { return texData.bAllocated; }
ofTextureData ofTexture::getTextureData() { return texData; }
