#include "picture/PictureDecode.h"

#include "picture/PictureLookScan.h"
#include "picture/PictureLookStep.h"

#include "picture/BmpLoad.h"
#include "picture/FreeImageStream.h"
#include "picture/PngDecode.h"
#include "util/ofTextureLayout.h"
#include "util/ofLog.h"

#include <FreeImage.h>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <utility>

namespace {

struct BitmapDeleter {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using Bitmap = std::unique_ptr<FIBITMAP, BitmapDeleter>;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

Bitmap loadFrom(FILE* f, FREE_IMAGE_FORMAT format, int flags) {
    std::rewind(f);
    FreeImageIO io = freeImageStreamIO();
    return Bitmap(FreeImage_LoadFromHandle(format, &io, f, flags));
}

DecodeResult failure(int level, std::string message) {
    DecodeResult result;
    result.level = level;
    result.message = std::move(message);
    return result;
}

DecodeResult why(const std::string& name, const std::string& reason) {
    return failure(OF_LOG_VERBOSE, "ofImage - " + name + ": " + reason);
}

DecodeResult noRoomFor(unsigned w, unsigned h) {
    return failure(OF_LOG_ERROR, "ofImage - not enough memory for a picture of " +
                                     std::to_string(w) + "x" + std::to_string(h));
}

bool exceedsLimit(const DecodeLimit& limit, unsigned w, unsigned h) {
    return limit.applies && !ofTextureFits(w, h, limit.rectangle, limit.size);
}

bool exceedsBudget(const DecodeLimit& limit, unsigned w, unsigned h) {
    return std::uint64_t(w) * h > limit.maxPixels;
}

// The line for a picture beyond either limit, or "" when it is within both.
std::string refusal(const DecodeLimit& limit, unsigned w, unsigned h) {
    if (exceedsLimit(limit, w, h)) {
        return oversizeMessage(w, h, limit.size);
    }
    if (exceedsBudget(limit, w, h)) {
        return pixelBudgetMessage(w, h, limit.maxPixels);
    }
    return "";
}

std::uint64_t maxPicturePixels = kDefaultMaxPixels;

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

// The samples a picture keeps when the limit lets them through (Byte: it goes to 8 bits), and its
// channels.
SampleType keptSamples(FIBITMAP* bitmap, const DecodeLimit& limit, unsigned& channels) {
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap);
    switch (type) {
    case FIT_UINT16:
    case FIT_RGB16:
    case FIT_RGBA16:
        channels = type == FIT_UINT16 ? 1 : type == FIT_RGB16 ? 3 : 4;
        return limit.shortSamples ? SampleType::Short : SampleType::Byte;
    case FIT_FLOAT:
    case FIT_RGBF:
    case FIT_RGBAF:
        channels = type == FIT_FLOAT ? 1 : type == FIT_RGBF ? 3 : 4;
        return limit.floatSamples ? SampleType::Float : SampleType::Byte;
    default:
        return SampleType::Byte;
    }
}

bool isFloat(FIBITMAP* bitmap) {
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap);
    return type == FIT_FLOAT || type == FIT_RGBF || type == FIT_RGBAF;
}

// Grey pictures become (or stay) one byte per pixel, whatever their depth and whichever way
// their ramp runs: a 1-bit picture widened to colour would cost three bytes a pixel for one
// bit. A colour palette and every other depth than 24 and 32 bits become 24-bit colour.
Bitmap toUploadableDepth(Bitmap bitmap) {
    const unsigned bits = FreeImage_GetBPP(bitmap.get());
    if (bits == 24 || bits == 32) {
        return bitmap;
    }
    const FREE_IMAGE_COLOR_TYPE colour = FreeImage_GetColorType(bitmap.get());
    if (bits <= 8 && (colour == FIC_MINISBLACK || colour == FIC_MINISWHITE)) {
        if (bits == 8 && colour == FIC_MINISBLACK) {
            return bitmap;
        }
        return Bitmap(FreeImage_ConvertToGreyscale(bitmap.get()));
    }
    return Bitmap(FreeImage_ConvertTo24Bits(bitmap.get()));
}

enum class PngPath { NotTaken, HeaderTold, Done };

// A PNG of the common kinds decoded without FreeImage, to the same samples in a fraction of the
// time. NotTaken leaves the file to FreeImage untouched; HeaderTold too, once `hooks.header` has
// heard the picture's size (a file whose compressed rows turn out wrong); Done with `result`,
// a picture or a refusal.
PngPath decodeCommonPng(FILE* f, const DecodeLimit& limit, const DecodeHooks& hooks,
                        DecodeResult& result) {
    unsigned char head[33];
    PngLayout layout;
    std::rewind(f);
    if (std::fread(head, 1, sizeof head, f) != sizeof head || !pngPeek(head, sizeof head, layout) ||
        (layout.bitDepth == 16 && !limit.shortSamples)) {
        return PngPath::NotTaken;
    }
    const std::string refused = refusal(limit, layout.width, layout.height);
    if (!refused.empty()) {
        result = failure(OF_LOG_ERROR, refused);
        return PngPath::Done;
    }
    std::size_t scratchSize = 0, size = 0;
    struct stat info {};
    if (__builtin_mul_overflow(layout.rowBytes() + 1, std::size_t(layout.height), &scratchSize) ||
        !ofPixelBufferSize(layout.width, layout.height, layout.channels * (layout.bitDepth / 8),
                           size) ||
        layout.rowBytes() > INT_MAX || fstat(fileno(f), &info) != 0 || info.st_size < 33 ||
        static_cast<std::uint64_t>(info.st_size) > scratchSize + scratchSize / 8 + 65536) {
        return PngPath::NotTaken; // sizes out of the ordinary: FreeImage decides
    }
    const std::size_t fileSize = static_cast<std::size_t>(info.st_size);
    PixelBuffer file = PixelBuffer::allocate(fileSize);
    std::vector<PngSpan> idat;
    std::rewind(f);
    if (!file || std::fread(file.data(), 1, fileSize, f) != fileSize ||
        !pngScan(file.data(), fileSize, layout, idat)) {
        return PngPath::NotTaken;
    }
    const bool delivered = static_cast<bool>(hooks.deliver);
    if (hooks.header) {
        hooks.header(layout.width, layout.height, layout.channels * layout.bitDepth, true,
                     delivered);
    }
    PixelBuffer scratch = PixelBuffer::allocate(scratchSize);
    const bool inflated = scratch && pngInflate(file.data(), idat, layout, scratch.data());
    file.reset();
    if (!inflated) {
        return PngPath::HeaderTold;
    }
    pngReconstruct(layout, scratch.data());
    PixelBuffer buffer;
    bool kept = false;
    if (delivered) {
        kept = hooks.deliver(scratch.data(), size);
    } else {
        buffer = hooks.allocate ? hooks.allocate(size) : PixelBuffer::allocate(size);
        if (buffer) {
            std::memcpy(buffer.data(), scratch.data(), size);
            kept = true;
        }
    }
    if (!kept) {
        result = noRoomFor(layout.width, layout.height);
        return PngPath::Done;
    }
    result.ok = true;
    result.picture.width = layout.width;
    result.picture.height = layout.height;
    result.picture.bytesPerPixel = layout.channels * (layout.bitDepth / 8);
    result.picture.sample = layout.bitDepth == 16 ? SampleType::Short : SampleType::Byte;
    result.picture.pixels = std::move(buffer);
    return PngPath::Done;
}

} // namespace

std::string oversizeMessage(unsigned w, unsigned h, unsigned limit) {
    return "ofImage - picture of " + std::to_string(w) + "x" + std::to_string(h) +
           " exceeds the texture size limit " + std::to_string(limit);
}

std::string pixelBudgetMessage(unsigned w, unsigned h, std::uint64_t maxPixels) {
    return "ofImage - picture of " + std::to_string(w) + "x" + std::to_string(h) + " has " +
           std::to_string(std::uint64_t(w) * h) + " pixels, more than the budget of " +
           std::to_string(maxPixels) + " (--max-pixels N raises it)";
}

void setPictureMaxPixels(std::uint64_t maxPixels) {
    maxPicturePixels = maxPixels;
}

std::uint64_t pictureMaxPixels() {
    return maxPicturePixels;
}

namespace {
LookOptions lookOptions;
}

void setPictureLookOptions(const LookOptions& options) {
    lookOptions = options;
}

LookOptions pictureLookOptions() {
    return lookOptions;
}

DecodeResult decodePicture(const std::string& path, const DecodeLimit& limit) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return why(path, "cannot be opened");
    }
    DecodeResult result = decodePictureFd(fd, path, limit);
    close(fd);
    return result;
}

DecodeResult decodePictureFd(int fd, const std::string& name, const DecodeLimit& limit) {
    return decodePictureFd(fd, name, limit, DecodeHooks{});
}

namespace {

DecodeResult decodeStoredFd(int fd, const std::string& name, const DecodeLimit& limit,
                            const DecodeHooks& hooks) {
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    File file(own >= 0 ? fdopen(own, "rb") : nullptr);
    if (!file) {
        if (own >= 0) {
            close(own);
        }
        return why(name, "cannot be read");
    }
    FILE* f = file.get();

    FreeImageIO io = freeImageStreamIO();
    std::rewind(f);
    FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromHandle(&io, f, 0);
    if (format == FIF_UNKNOWN) {
        format = FreeImage_GetFIFFromFilename(name.c_str());
    }
    if (format == FIF_UNKNOWN) {
        return why(name, "not a picture format FreeImage knows");
    }
    if (!FreeImage_FIFSupportsReading(format)) {
        return why(name, "FreeImage cannot read its format");
    }

    bool headerKnown = false;
    if (format == FIF_PNG) {
        DecodeResult result;
        const PngPath path = decodeCommonPng(f, limit, hooks, result);
        if (path == PngPath::Done) {
            return result;
        }
        headerKnown = path == PngPath::HeaderTold;
    }

    // Refuse an oversized picture or a decompression bomb from its header, before its pixels
    // cost memory and time.
    if (!headerKnown && FreeImage_FIFSupportsNoPixels(format)) {
        const Bitmap header = loadFrom(f, format, FIF_LOAD_NOPIXELS);
        if (header) {
            const unsigned w = FreeImage_GetWidth(header.get());
            const unsigned h = FreeImage_GetHeight(header.get());
            const std::string refused = refusal(limit, w, h);
            if (!refused.empty()) {
                return failure(OF_LOG_ERROR, refused);
            }
            if (hooks.header) {
                hooks.header(w, h, FreeImage_GetBPP(header.get()), true, false);
                headerKnown = true;
            }
        }
    }
    if (hooks.header && !headerKnown) {
        hooks.header(0, 0, 0, false, false);
    }

    // Gamma is the look step's, for every kind of PNG alike.
    Bitmap bitmap = loadFrom(f, format, format == FIF_PNG ? PNG_IGNOREGAMMA : 0);
    if (!bitmap && format == FIF_BMP) {
        DecodeResult failed;
        bitmap = Bitmap(loadModernBmp(f, name, limit, &failed));
        if (!bitmap && !failed.message.empty()) {
            return failed;
        }
    }
    file.reset();
    if (!bitmap) {
        return why(name, "FreeImage could not decode it");
    }
    const std::string refused =
        refusal(limit, FreeImage_GetWidth(bitmap.get()), FreeImage_GetHeight(bitmap.get()));
    if (!refused.empty()) {
        return failure(OF_LOG_ERROR, refused);
    }
    unsigned channels = 0;
    const SampleType sample = keptSamples(bitmap.get(), limit, channels);
    // A caller that takes 16-bit samples but not float ones has a driver without float textures.
    const bool floatNarrowed = limit.shortSamples && !limit.floatSamples && isFloat(bitmap.get());
    if (sample == SampleType::Byte) {
        bitmap = toEightBitsPerChannel(std::move(bitmap));
        if (!bitmap) {
            return why(name, "its samples have no 8-bit conversion");
        }
        bitmap = toUploadableDepth(std::move(bitmap));
        if (!bitmap) {
            return why(name, "its pixels have no 24-bit conversion");
        }
        channels = FreeImage_GetBPP(bitmap.get()) / 8;
    }

    const unsigned w = FreeImage_GetWidth(bitmap.get());
    const unsigned h = FreeImage_GetHeight(bitmap.get());
    const unsigned bytesPerPixel = channels * bytesPerSample(sample);
    std::size_t size = 0;
    if (w == 0 || h == 0 || w > INT_MAX || h > INT_MAX ||
        !ofPixelBufferSize(w, h, bytesPerPixel, size) ||
        static_cast<std::uint64_t>(w) * bytesPerPixel > INT_MAX) {
        return why(name,
                   "its size " + std::to_string(w) + "x" + std::to_string(h) + " cannot be held");
    }
    PixelBuffer buffer = hooks.allocate ? hooks.allocate(size) : PixelBuffer::allocate(size);
    if (!buffer) {
        return noRoomFor(w, h);
    }
    const int pitch = static_cast<int>(w * bytesPerPixel);
    if (sample == SampleType::Byte) {
        const unsigned bits = bytesPerPixel * 8;
        FreeImage_ConvertToRawBits(buffer.data(), bitmap.get(), pitch, bits, 0xFF0000, 0x00FF00,
                                   0x0000FF, TRUE);
#if FREEIMAGE_COLORORDER == FREEIMAGE_COLORORDER_BGR
        if (bytesPerPixel >= 3) {
            unsigned char* p = buffer.data();
            for (std::size_t i = 0; i < size; i += bytesPerPixel) {
                std::swap(p[i], p[i + 2]);
            }
        }
#endif
    } else {
        // FreeImage's 16-bit and float pixels are red first in any colour order; its rows are
        // bottom first.
        for (unsigned y = 0; y < h; ++y) {
            std::memcpy(buffer.data() + static_cast<std::size_t>(y) * pitch,
                        FreeImage_GetScanLine(bitmap.get(), static_cast<int>(h - 1 - y)),
                        static_cast<std::size_t>(pitch));
        }
    }
    bitmap.reset();

    DecodeResult result;
    result.ok = true;
    result.picture.width = w;
    result.picture.height = h;
    result.picture.bytesPerPixel = bytesPerPixel;
    result.picture.sample = sample;
    result.picture.pixels = std::move(buffer);
    if (floatNarrowed) {
        result.level = OF_LOG_NOTICE;
        result.message = "ofImage - " + name +
                         ": float samples brought to 8 bits, the driver has no float textures "
                         "(GL_ARB_texture_float)";
    }
    return result;
}

} // namespace

void decodeLook(int fd, const std::string& name, const DecodeLimit& limit, DecodeResult& result,
                const std::function<unsigned char*()>& pixels) {
    if (!result.ok || (limit.look.colour == ColourMode::Stored && !limit.look.autoOrient)) {
        return;
    }
    std::string problem;
    const PictureLook look = scanPictureLook(fd, problem);
    const bool nothing = look.orientation == 0 && look.icc.empty() && !look.iccTooLarge &&
                         !look.cicp.present && !look.png.hasGamma && !look.png.hasChromaticities &&
                         problem.empty();
    unsigned char* at = nothing ? nullptr : pixels();
    if (!at) {
        return;
    }
    std::string warning;
    applyPictureLook(result.picture, at, look, limit.look, warning);
    if (!problem.empty() && limit.look.colour == ColourMode::Display) {
        warning = problem + "; colours as stored" + (warning.empty() ? "" : "; " + warning);
    }
    if (!warning.empty()) {
        const std::string line = "ofImage - " + name + ": " + warning;
        result.message = result.message.empty() ? line : result.message + "; " + line;
        result.level = std::max(result.level, static_cast<int>(OF_LOG_WARNING));
    }
}

DecodeResult decodePictureFd(int fd, const std::string& name, const DecodeLimit& limit,
                             const DecodeHooks& hooks) {
    DecodeResult result = decodeStoredFd(fd, name, limit, hooks);
    decodeLook(fd, name, limit, result, [&result] { return result.picture.pixels.data(); });
    return result;
}
