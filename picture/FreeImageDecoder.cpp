// Every format FreeImage reads, through its handle-based calls on the file's stream: the family
// asked last, which takes any file.
#include "picture/FreeImageDecoder.h"

#include "picture/FreeImageStream.h"
#include "util/ofLog.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

// The scale of a PFM header ("PF", width, height, scale, each after white space), whose sign
// gives the byte order; empty when it is a number other than 0 and finite, else what it is (a
// space when there is none).
std::string badPfmScale(const unsigned char* head, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(head), size);
    std::size_t at = 2;
    for (int field = 0; field < 2; ++field) {
        at = text.find_first_not_of(" \t\r\n", at);
        at = at == std::string::npos ? at : text.find_first_of(" \t\r\n", at);
    }
    const std::size_t from = at == std::string::npos ? at : text.find_first_not_of(" \t\r\n", at);
    if (from == std::string::npos) {
        return " ";
    }
    const std::string token = text.substr(from, text.find_first_of(" \t\r\n", from) - from);
    char* end = nullptr;
    const double scale = std::strtod(token.c_str(), &end);
    return end != token.c_str() && *end == 0 && scale != 0 && std::isfinite(scale) ? "" : token;
}

FreeImageBitmap loadFrom(FILE* f, FREE_IMAGE_FORMAT format, int flags) {
    std::rewind(f);
    FreeImageIO io = freeImageStreamIO();
    return FreeImageBitmap(FreeImage_LoadFromHandle(format, &io, f, flags));
}

// A picture with 16-bit or floating-point samples, brought to 8 bits per channel; the bitmap
// itself when it has them already, null when FreeImage has no conversion for it.
FreeImageBitmap toEightBitsPerChannel(FreeImageBitmap bitmap) {
    switch (FreeImage_GetImageType(bitmap.get())) {
    case FIT_BITMAP:
        return bitmap;
    case FIT_UINT16: // keeps the high byte, so the picture looks as its 8-bit version would
        return FreeImageBitmap(FreeImage_ConvertTo8Bits(bitmap.get()));
    case FIT_RGB16:
        return FreeImageBitmap(FreeImage_ConvertTo24Bits(bitmap.get()));
    case FIT_RGBA16:
        return FreeImageBitmap(FreeImage_ConvertTo32Bits(bitmap.get()));
    case FIT_RGBF:
    case FIT_RGBAF:
        return FreeImageBitmap(FreeImage_ToneMapping(bitmap.get(), FITMO_DRAGO03));
    default:
        // Grey floats (which FreeImage's tone mapping would clip to 0..1) and other integer,
        // double and complex samples: scaled linearly from their smallest to their largest.
        return FreeImageBitmap(FreeImage_ConvertToStandardType(bitmap.get(), TRUE));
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
FreeImageBitmap toUploadableDepth(FreeImageBitmap bitmap) {
    const unsigned bits = FreeImage_GetBPP(bitmap.get());
    if (bits == 24 || bits == 32) {
        return bitmap;
    }
    const FREE_IMAGE_COLOR_TYPE colour = FreeImage_GetColorType(bitmap.get());
    if (bits <= 8 && (colour == FIC_MINISBLACK || colour == FIC_MINISWHITE)) {
        if (bits == 8 && colour == FIC_MINISBLACK) {
            return bitmap;
        }
        return FreeImageBitmap(FreeImage_ConvertToGreyscale(bitmap.get()));
    }
    return FreeImageBitmap(FreeImage_ConvertTo24Bits(bitmap.get()));
}

class FreeImageDecoder : public PictureDecoder {
public:
    DecoderStep readHeader(PictureFile& file, PictureHeader& header,
                           DecodeResult& result) override {
        FreeImageIO io = freeImageStreamIO();
        std::rewind(file.stream);
        format = FreeImage_GetFileTypeFromHandle(&io, file.stream, 0);
        if (format == FIF_UNKNOWN) {
            format = FreeImage_GetFIFFromFilename(file.name.c_str());
        }
        if (format == FIF_UNKNOWN) {
            result = decodeFailure(DecodeError::NotAPicture, file.name,
                                   "not a picture format FreeImage knows");
            return DecoderStep::Failed;
        }
        if (!FreeImage_FIFSupportsReading(format)) {
            result = decodeFailure(DecodeError::Unsupported, file.name,
                                   "FreeImage cannot read its format");
            return DecoderStep::Failed;
        }
        if (FreeImage_FIFSupportsNoPixels(format)) {
            const FreeImageBitmap bitmap = loadFrom(file.stream, format, FIF_LOAD_NOPIXELS);
            if (bitmap) {
                header.known = true;
                header.width = FreeImage_GetWidth(bitmap.get());
                header.height = FreeImage_GetHeight(bitmap.get());
                header.bitsPerPixel = FreeImage_GetBPP(bitmap.get());
                header.workBytes =
                    freeImageWorkBytes(header.width, header.height, header.bitsPerPixel);
            }
        }
        told = header;
        return DecoderStep::Done;
    }

    DecoderStep decode(PictureFile& file, const DecodeLimit& limit, PictureOutput& out,
                       DecodeResult& result) override {
        if (format == FIF_PFM) {
            const std::string scale = badPfmScale(file.head, file.headSize);
            if (!scale.empty()) {
                result = decodeFailure(DecodeError::Corrupt, file.name,
                                       scale == " " ? "its PFM header has no scale"
                                                    : "its PFM scale " + scale.substr(0, 24) +
                                                          " is not a finite number other than 0");
                return DecoderStep::Failed;
            }
        }
        out.begin(told);
        // Gamma is the look step's, for every kind of PNG alike.
        FreeImageBitmap bitmap =
            loadFrom(file.stream, format, format == FIF_PNG ? PNG_IGNOREGAMMA : 0);
        if (!bitmap) {
            result =
                decodeFailure(DecodeError::Corrupt, file.name, "FreeImage could not decode it");
            return DecoderStep::Failed;
        }
        // PFM stores its rows bottom first, as FreeImage's own bitmaps are, but FreeImage reads
        // them into its rows top first.
        if (format == FIF_PFM && !FreeImage_FlipVertical(bitmap.get())) {
            result = decodeFailure(DecodeError::OutOfMemory, file.name,
                                   "no memory to turn its rows the right way up");
            return DecoderStep::Failed;
        }
        return freeImagePixels(std::move(bitmap), file.name, limit, out, result);
    }

private:
    FREE_IMAGE_FORMAT format = FIF_UNKNOWN;
    PictureHeader told;
};

bool takesAny(const PictureFile&, const DecodeLimit&) {
    return true;
}

std::unique_ptr<PictureDecoder> make() {
    return std::make_unique<FreeImageDecoder>();
}

} // namespace

const PictureDecoderFamily kFreeImageDecoder = {"FreeImage", takesAny, make};

std::uint64_t freeImageWorkBytes(std::uint64_t w, std::uint64_t h, unsigned bits) {
    const std::uint64_t pitch = (w * bits + 31) / 32 * 4;
    const std::uint64_t copy = bits == 24 || bits == 32 ? 0 : w * h * 4;
    return pitch * h + copy;
}

DecoderStep freeImagePixels(FreeImageBitmap bitmap, const std::string& name,
                            const DecodeLimit& limit, PictureOutput& out, DecodeResult& result) {
    // The header may not have told the size, or told another one.
    if (pictureRefused(limit, FreeImage_GetWidth(bitmap.get()), FreeImage_GetHeight(bitmap.get()),
                       name, result)) {
        return DecoderStep::Failed;
    }
    unsigned channels = 0;
    const SampleType sample = keptSamples(bitmap.get(), limit, channels);
    // A caller that takes 16-bit samples but not float ones has a driver without float textures.
    const bool floatNarrowed = limit.shortSamples && !limit.floatSamples && isFloat(bitmap.get());
    if (sample == SampleType::Byte) {
        bitmap = toEightBitsPerChannel(std::move(bitmap));
        if (!bitmap) {
            result = decodeFailure(DecodeError::Unsupported, name,
                                   "its samples have no 8-bit conversion");
            return DecoderStep::Failed;
        }
        bitmap = toUploadableDepth(std::move(bitmap));
        if (!bitmap) {
            result = decodeFailure(DecodeError::Unsupported, name,
                                   "its pixels have no 24-bit conversion");
            return DecoderStep::Failed;
        }
        channels = FreeImage_GetBPP(bitmap.get()) / 8;
    }

    const unsigned w = FreeImage_GetWidth(bitmap.get());
    const unsigned h = FreeImage_GetHeight(bitmap.get());
    const unsigned bytesPerPixel = channels * bytesPerSample(sample);
    PixelBuffer buffer = out.allocate(w, h, bytesPerPixel, result);
    if (!buffer) {
        return DecoderStep::Failed;
    }
    const std::size_t size = buffer.size();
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

    result = DecodeResult();
    result.ok = true;
    result.picture.width = w;
    result.picture.height = h;
    result.picture.bytesPerPixel = bytesPerPixel;
    result.picture.sample = sample;
    result.picture.pixels = std::move(buffer);
    if (floatNarrowed) {
        decodeNotice(result, OF_LOG_NOTICE, name,
                     "float samples brought to 8 bits, the driver has no float textures "
                     "(GL_ARB_texture_float)");
    }
    return DecoderStep::Done;
}
