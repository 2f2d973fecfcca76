#include "export/formats/FreeImageSave.h"

// TIFF at every depth, compressed without loss (LZW).
namespace {

WriteResult write(ExportPixels& pixels, std::FILE* file, const WriteSettings&) {
    return saveWithFreeImage(pixels, FIF_TIFF, TIFF_LZW, file);
}

} // namespace

extern const OutputFormat tiffFormat = {
    "TIFF",
    {"tif", "tiff"},
    bitsOf({SampleType::Byte, SampleType::Short, SampleType::Float}),
    bitsOf({Layout::Grey, Layout::Rgb, Layout::Rgba}),
    kFreeImageBlueFirst,
    true,
    write,
};
