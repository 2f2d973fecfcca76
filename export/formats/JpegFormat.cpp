#include "export/formats/FreeImageSave.h"

// JPEG: 8-bit grey or colour, at the quality asked for.
namespace {

// FreeImage's JPEG writer leaks its row buffer when a write to the file fails, so it encodes
// into memory and the file is written from there.
WriteResult write(ExportPixels& pixels, std::FILE* file, const WriteSettings& settings) {
    const FreeImageBitmap bitmap = freeImageBitmap(pixels);
    if (!bitmap) {
        return WriteResult::failed(WriteFailure::Encode, "FreeImage could not take the picture");
    }
    return saveFreeImageBitmapThroughMemory(bitmap.get(), FIF_JPEG, settings.quality, file);
}

} // namespace

extern const OutputFormat jpegFormat = {
    "JPEG",
    {"jpg", "jpeg"},
    bitsOf({SampleType::Byte}),
    bitsOf({Layout::Grey, Layout::Rgb}),
    kFreeImageBlueFirst,
    true,
    write,
};
