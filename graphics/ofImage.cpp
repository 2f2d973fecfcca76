// Placeholder until picture loading lands.
#include "graphics/ofImage.h"

bool ofFreeImageInitialised() { return false; }
void ofCloseFreeImage() {}

ofImage::ofImage() {}
ofImage::~ofImage() {}
bool ofImage::loadImage(const std::string&) { return false; }
void ofImage::draw(float, float) {}
void ofImage::draw(float, float, float, float) {}
float ofImage::getHeight() { return static_cast<float>(height); }
float ofImage::getWidth() { return static_cast<float>(width); }
void ofImage::setUseTexture(bool useTexture) { bUseTexture = useTexture; }
ofTexture& ofImage::getTextureReference() { return tex; }
unsigned char* ofImage::getPixels() { return pixels; }
