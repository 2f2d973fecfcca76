/*
 * Turns export pixels into a FreeImage bitmap and encodes it into an open file. saveWithFreeImage
 * runs both steps; a caller that must alter the bitmap in between can call them separately.
 * Failures come back as a WriteResult, and only the route through memory tells a failed file write
 * from a failed encoding.
 */
#include "export/formats/FreeImageSave.h"

#include "picture/FreeImageStream.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Covers Short and Float samples, as Byte is handled before the call. Any channel count but 1 and
// 3 counts as RGBA, so grey with alpha has to be turned away first.
FREE_IMAGE_TYPE freeImageType(const ExportPixels& pixels) {
    const int channels = pixels.channels();
    if (pixels.sample == SampleType::Short) {
        return channels == 1 ? FIT_UINT16 : channels == 3 ? FIT_RGB16 : FIT_RGBA16;
    }
    return channels == 1 ? FIT_FLOAT : channels == 3 ? FIT_RGBF : FIT_RGBAF;
}

} // namespace

FreeImageBitmap freeImageBitmap(const ExportPixels& pixels) {
    if (pixels.sample == SampleType::Byte) {
        // The final FALSE before the pixel data's type is not a copy: the bitmap borrows the
        // bytes, so `pixels` must outlive it.
        return FreeImageBitmap(FreeImage_ConvertFromRawBitsEx(
            FALSE, const_cast<unsigned char*>(pixels.bytes.data()), FIT_BITMAP, pixels.width,
            pixels.height, static_cast<int>(pixels.pitch), pixels.channels() * 8, FI_RGBA_RED_MASK,
            FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK, FALSE));
    }
    if (pixels.grey && pixels.alpha) {
        return nullptr;
    }
    FreeImageBitmap bitmap(FreeImage_AllocateT(freeImageType(pixels), pixels.width, pixels.height));
    if (!bitmap) {
        return nullptr;
    }
    const std::size_t rowBytes =
        static_cast<std::size_t>(pixels.width) * pixels.channels() * bytesPerSample(pixels.sample);
    // Rows run bottom first on both sides, so y matches, but the pitches may differ, hence a copy
    // per row.
    for (int y = 0; y < pixels.height; ++y) {
        std::memcpy(FreeImage_GetScanLine(bitmap.get(), y),
                    pixels.bytes.data() + static_cast<std::size_t>(y) * pixels.pitch, rowBytes);
    }
    return bitmap;
}

WriteResult saveFreeImageBitmap(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags,
                                std::FILE* file) {
    FreeImageIO io = freeImageStreamIO();
    if (!FreeImage_SaveToHandle(format, bitmap, &io, file, flags)) {
        return WriteResult::failed(WriteFailure::Encode, "FreeImage could not encode the picture");
    }
    return {};
}

WriteResult saveFreeImageBitmapThroughMemory(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags,
                                             std::FILE* file) {
    struct MemoryCloser {
        void operator()(FIMEMORY* memory) const { FreeImage_CloseMemory(memory); }
    };
    // Owns the buffer that `bytes` will point into, so it has to stay open until the write is
    // done.
    const std::unique_ptr<FIMEMORY, MemoryCloser> memory(FreeImage_OpenMemory());
    BYTE* bytes = nullptr;
    DWORD size = 0;
    if (!memory || !FreeImage_SaveToMemory(format, bitmap, memory.get(), flags) ||
        !FreeImage_AcquireMemory(memory.get(), &bytes, &size)) {
        return WriteResult::failed(WriteFailure::Encode, "FreeImage could not encode the picture");
    }
    // Keeps a short write from reporting a stale error; the value is saved before building the
    // message can change it.
    errno = 0;
    if (std::fwrite(bytes, 1, size, file) != size) {
        const int error = errno;
        return WriteResult::failed(WriteFailure::Io,
                                   std::string("cannot write: ") + std::strerror(error), error);
    }
    return {};
}

WriteResult saveWithFreeImage(const ExportPixels& pixels, FREE_IMAGE_FORMAT format, int flags,
                              std::FILE* file) {
    const FreeImageBitmap bitmap = freeImageBitmap(pixels);
    if (!bitmap) {
        return WriteResult::failed(WriteFailure::Encode, "FreeImage could not take the picture");
    }
    return saveFreeImageBitmap(bitmap.get(), format, flags, file);
}
