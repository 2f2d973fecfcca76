#include "export/formats/FreeImageSave.h"

// Radiance RGBE: float colour under an exponent shared by each pixel's three samples.
namespace {

WriteResult write(ExportPixels& pixels, std::FILE* file, const WriteSettings&) {
    const FreeImageBitmap bitmap = freeImageBitmap(pixels);
    if (!bitmap) {
        return WriteResult::failed(WriteFailure::Encode, "FreeImage could not take the picture");
    }
    // The shared-exponent samples hold no negative value (nor NaN): those become 0.
    for (int y = 0; y < pixels.height; ++y) {
        float* row = reinterpret_cast<float*>(FreeImage_GetScanLine(bitmap.get(), y));
        for (int i = 0; i < pixels.width * 3; ++i) {
            row[i] = row[i] > 0 ? row[i] : 0.0f;
        }
    }
    return saveFreeImageBitmap(bitmap.get(), FIF_HDR, 0, file);
}

} // namespace

extern const OutputFormat hdrFormat = {
    "HDR", {"hdr"}, bitsOf({SampleType::Float}), bitsOf({Layout::Rgb}), kFreeImageBlueFirst,
    true,  write,
};
