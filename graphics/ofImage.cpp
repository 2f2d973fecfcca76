/*
 * Keeps a decoded picture as pixels in memory and, unless textures are turned off, as an OpenGL
 * texture. Loading starts a decode job with the texture's limits, takes its result, uploads it and
 * then moves the pixels into the image through keep(). replaceFromDecoded does the same for a
 * picture that follows another, reusing the texture where it can. The first image constructed
 * initialises FreeImage for the whole process.
 */
#include "graphics/ofImage.h"

#include "graphics/ofTextureRows.h"
#include "picture/PictureLoader.h"
#include "util/ofDataPath.h"
#include "util/ofLog.h"

#include <FreeImage.h>
#include <utility>

namespace {

bool freeImageInitialised = false;

} // namespace

bool ofFreeImageInitialised() {
    return freeImageInitialised;
}

void ofCloseFreeImage() {
    if (freeImageInitialised) {
        FreeImage_DeInitialise();
        // Reset so that an image constructed later initialises FreeImage again.
        freeImageInitialised = false;
    }
}

ofImage::ofImage() {
    if (!freeImageInitialised) {
        FreeImage_Initialise(FALSE);
        freeImageInitialised = true;
    }
}

ofImage::~ofImage() {
    pixels.reset();
    tex.clear();
}

// Reads bUseTexture when the decode starts, so setUseTexture has to come before loading to affect
// the limits.
DecodeLimit ofImage::textureLimit() const {
    DecodeLimit limit;
    if (bUseTexture) {
        limit.applies = true;
        limit.rectangle = ofTextureUsesRectangle();
        limit.size = static_cast<unsigned>(ofTextureMaxSize());
        limit.shortSamples = true;
        limit.floatSamples = ofTextureHasFloat();
    }
    return limit;
}

bool ofImage::loadImage(const std::string& fileName) {
    // The temporary job lives until the inner loadImage has returned.
    return loadImage(*startPictureDecode(ofToDataPath(fileName), textureLimit()));
}

bool ofImage::loadImage(PictureJob& job) {
    DecodeResult result = job.take();
    // A successful decode can carry a message too, so it is logged before the result is checked.
    // On failure the image keeps its earlier picture.
    if (!result.message.empty()) {
        ofLog(result.level, result.message);
    }
    if (!result.ok) {
        return false;
    }
    setFromDecoded(std::move(result.picture));
    return true;
}

void ofImage::setFromDecoded(DecodedPicture&& picture) {
    const int w = static_cast<int>(picture.width);
    const int h = static_cast<int>(picture.height);
    if (bUseTexture) {
        const ofTextureFormat f = ofTextureFormatFor(picture.channels(), picture.sample);
        tex.allocate(w, h, f.internal);
        tex.loadData(picture.pixels.data(), w, h, f.format, f.type);
    }
    // Last, because it moves the pixels away that the upload reads.
    keep(std::move(picture));
}

// Unlike setFromDecoded, allocates a texture only when the size or internal format differs from
// the one held, so a run of like pictures shares one.
void ofImage::replaceFromDecoded(DecodedPicture&& picture) {
    if (!bUseTexture) {
        keep(std::move(picture));
        return;
    }
    const int w = static_cast<int>(picture.width);
    const int h = static_cast<int>(picture.height);
    const ofTextureFormat f = ofTextureFormatFor(picture.channels(), picture.sample);
    // 8-bit RGB is held as RGBA, which the driver takes without converting it.
    const bool widened = picture.sample == SampleType::Byte && picture.channels() == 3;
    // The comparison below must use the widened format: an 8-bit RGB picture is held as GL_RGBA,
    // and comparing with its own format would allocate anew each time.
    const GLint internal = widened ? GL_RGBA : f.internal;
    const ofTextureData held = tex.bAllocated() ? tex.getTextureData() : ofTextureData();
    if (!held.bAllocated || held.width != static_cast<float>(w) ||
        held.height != static_cast<float>(h) || held.glTypeInternal != internal) {
        tex.allocate(w, h, internal);
    }
    if (widened) {
        ofLoadRgbAsRgba(tex, picture.pixels.data(), w, h);
    } else {
        tex.loadData(picture.pixels.data(), w, h, f.format, f.type);
    }
    keep(std::move(picture));
}

void ofImage::keep(DecodedPicture&& picture) {
    pixels = std::move(picture.pixels);
    width = static_cast<int>(picture.width);
    height = static_cast<int>(picture.height);
    // Bits for the whole pixel, not per sample: 3 bytes give 24, and 16-bit RGBA with 8 bytes
    // gives 64.
    bpp = static_cast<int>(picture.bytesPerPixel * 8);
    // Goes up with each picture taken in, with or without a texture.
    ++taken;
    sample = picture.sample;
    greyWithAlpha = picture.greyWithAlpha;
}

void ofImage::draw(float x, float y) {
    draw(x, y, static_cast<float>(width), static_cast<float>(height));
}

void ofImage::draw(float x, float y, float w, float h) {
    if (bUseTexture) {
        tex.draw(x, y, w, h);
    }
}

float ofImage::getHeight() {
    return static_cast<float>(height);
}

float ofImage::getWidth() {
    return static_cast<float>(width);
}

void ofImage::setAnchorPercent(float xPct, float yPct) {
    if (bUseTexture) {
        tex.setAnchorPercent(xPct, yPct);
    }
}

void ofImage::setAnchorPoint(float x, float y) {
    if (bUseTexture) {
        tex.setAnchorPoint(x, y);
    }
}

void ofImage::resetAnchor() {
    if (bUseTexture) {
        tex.resetAnchor();
    }
}

void ofImage::setUseTexture(bool useTexture) {
    // Leaves an existing texture and the pixels alone; turning it on uploads nothing until the
    // next picture is set.
    bUseTexture = useTexture;
}

ofTexture& ofImage::getTextureReference() {
    // Only warns: the caller still gets the reference, and has to check the allocation itself.
    if (!tex.bAllocated()) {
        ofLog(OF_LOG_WARNING, "ofImage - getTextureReference - texture is not allocated");
    }
    return tex;
}

unsigned char* ofImage::getPixels() {
    // Points into the current buffer, which keep() replaces, so fetch it again after each load.
    return pixels.data();
}
