#include "graphics/ofImage.h"

#include "graphics/ofTextureLayout.h"
#include "util/ofDataPath.h"
#include "util/ofLog.h"

#include <FreeImage.h>
#include <climits>
#include <cstdint>
#include <new>
#include <sys/mman.h>
#include <utility>

namespace {

bool freeImageInitialised = false;

struct BitmapDeleter {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapDeleter>;

// A pixel buffer is written end to end right after its allocation, and for a large picture the
// page faults of that first write cost more than the copy itself. Huge pages, and faulting the
// whole buffer in with one call, make them several times cheaper.
void prepareForWriting(unsigned char* buffer, std::size_t size) {
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(buffer);
#ifdef MADV_HUGEPAGE
    const std::uintptr_t huge = std::uintptr_t(2) << 20;
    const std::uintptr_t hugeBegin = (start + huge - 1) & ~(huge - 1);
    const std::uintptr_t hugeEnd = (start + size) & ~(huge - 1);
    if (hugeEnd > hugeBegin) {
        madvise(reinterpret_cast<void*>(hugeBegin), hugeEnd - hugeBegin, MADV_HUGEPAGE);
    }
#endif
#ifdef MADV_POPULATE_WRITE
    const std::uintptr_t page = 4096;
    const std::uintptr_t begin = (start + page - 1) & ~(page - 1);
    const std::uintptr_t end = (start + size) & ~(page - 1);
    if (end > begin) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    }
#endif
    (void)start;
}

// The driver's limit for the texture a load would create; no limit without a texture.
struct TextureLimit {
    bool applies = false;
    bool rectangle = false;
    int size = 0;
};

bool exceedsLimit(const TextureLimit& limit, unsigned w, unsigned h) {
    if (!limit.applies || ofTextureFits(w, h, limit.rectangle, static_cast<unsigned>(limit.size))) {
        return false;
    }
    ofLog(OF_LOG_ERROR, "ofImage - picture of " + std::to_string(w) + "x" + std::to_string(h) +
                            " exceeds the texture size limit " + std::to_string(limit.size));
    return true;
}

// A picture with 16-bit or floating-point samples, brought to 8 bits per channel; the bitmap
// itself when it has them already, null when FreeImage has no conversion for it.
Bitmap toEightBitsPerChannel(Bitmap bitmap) {
    switch (FreeImage_GetImageType(bitmap.get())) {
    case FIT_BITMAP:
        return bitmap;
    case FIT_UINT16: // keeps the high byte, so the picture looks as its 8-bit version would
        return Bitmap(FreeImage_ConvertTo8Bits(bitmap.get()));
    case FIT_RGB16:
        return Bitmap(FreeImage_ConvertTo24Bits(bitmap.get()));
    case FIT_RGBA16:
        return Bitmap(FreeImage_ConvertTo32Bits(bitmap.get()));
    case FIT_RGBF:
    case FIT_RGBAF:
        return Bitmap(FreeImage_ToneMapping(bitmap.get(), FITMO_DRAGO03));
    default:
        // Grey floats (which FreeImage's tone mapping would clip to 0..1) and other integer,
        // double and complex samples: scaled linearly from their smallest to their largest.
        return Bitmap(FreeImage_ConvertToStandardType(bitmap.get(), TRUE));
    }
}

// Grey pictures stay one byte per pixel; a palette (or an inverted grey ramp) and every depth
// other than 24 and 32 bits become 24-bit colour.
Bitmap toUploadableDepth(Bitmap bitmap) {
    const unsigned bits = FreeImage_GetBPP(bitmap.get());
    if (bits == 24 || bits == 32 ||
        (bits == 8 && FreeImage_GetColorType(bitmap.get()) == FIC_MINISBLACK)) {
        return bitmap;
    }
    return Bitmap(FreeImage_ConvertTo24Bits(bitmap.get()));
}

} // namespace

bool ofFreeImageInitialised() {
    return freeImageInitialised;
}

void ofCloseFreeImage() {
    if (freeImageInitialised) {
        FreeImage_DeInitialise();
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

bool ofImage::loadImage(const std::string& fileName) {
    const std::string path = ofToDataPath(fileName);
    FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
    if (format == FIF_UNKNOWN) {
        format = FreeImage_GetFIFFromFilename(path.c_str());
    }
    if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format)) {
        return false;
    }

    TextureLimit limit;
    if (bUseTexture) {
        limit.applies = true;
        limit.rectangle = ofTextureUsesRectangle();
        limit.size = ofTextureMaxSize();
    }
    // Refuse an oversized picture from its header, before its pixels cost memory and time.
    if (limit.applies && FreeImage_FIFSupportsNoPixels(format)) {
        const Bitmap header(FreeImage_Load(format, path.c_str(), FIF_LOAD_NOPIXELS));
        if (header && exceedsLimit(limit, FreeImage_GetWidth(header.get()),
                                   FreeImage_GetHeight(header.get()))) {
            return false;
        }
    }

    Bitmap bitmap(FreeImage_Load(format, path.c_str(), 0));
    if (!bitmap ||
        exceedsLimit(limit, FreeImage_GetWidth(bitmap.get()), FreeImage_GetHeight(bitmap.get()))) {
        return false;
    }
    bitmap = toEightBitsPerChannel(std::move(bitmap));
    if (!bitmap) {
        return false;
    }
    bitmap = toUploadableDepth(std::move(bitmap));
    if (!bitmap) {
        return false;
    }

    const unsigned w = FreeImage_GetWidth(bitmap.get());
    const unsigned h = FreeImage_GetHeight(bitmap.get());
    const unsigned bits = FreeImage_GetBPP(bitmap.get());
    const unsigned bytesPerPixel = bits / 8;
    std::size_t size = 0;
    if (w == 0 || h == 0 || w > INT_MAX || h > INT_MAX ||
        !ofPixelBufferSize(w, h, bytesPerPixel, size) ||
        static_cast<std::uint64_t>(w) * bytesPerPixel > INT_MAX) {
        return false;
    }
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[size]);
    if (!buffer) {
        return false;
    }
    prepareForWriting(buffer.get(), size);
    const int pitch = static_cast<int>(w * bytesPerPixel);
    FreeImage_ConvertToRawBits(buffer.get(), bitmap.get(), pitch, bits, 0xFF0000, 0x00FF00,
                               0x0000FF, TRUE);
    bitmap.reset();
#if FREEIMAGE_COLORORDER == FREEIMAGE_COLORORDER_BGR
    if (bytesPerPixel >= 3) {
        for (std::size_t i = 0; i < size; i += bytesPerPixel) {
            std::swap(buffer[i], buffer[i + 2]);
        }
    }
#endif

    if (bUseTexture) {
        const GLenum glFormat = bytesPerPixel == 1   ? GL_LUMINANCE
                                : bytesPerPixel == 3 ? GL_RGB
                                                     : GL_RGBA;
        tex.allocate(static_cast<int>(w), static_cast<int>(h), static_cast<int>(glFormat));
        tex.loadData(buffer.get(), static_cast<int>(w), static_cast<int>(h),
                     static_cast<int>(glFormat));
    }
    pixels = std::move(buffer);
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    bpp = static_cast<int>(bits);
    return true;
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
    bUseTexture = useTexture;
}

ofTexture& ofImage::getTextureReference() {
    if (!tex.bAllocated()) {
        ofLog(OF_LOG_WARNING, "ofImage - getTextureReference - texture is not allocated");
    }
    return tex;
}

unsigned char* ofImage::getPixels() {
    return pixels.get();
}
