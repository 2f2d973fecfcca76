#include "export/formats/FreeImageSave.h"

// OpenEXR with full float samples (not half), compressed without loss.
namespace {

WriteResult write(ExportPixels& pixels, std::FILE* file, const WriteSettings&) {
    return saveWithFreeImage(pixels, FIF_EXR, EXR_FLOAT | EXR_ZIP, file);
}

} // namespace

extern const OutputFormat exrFormat = {
    "EXR",
    {"exr"},
    bitsOf({SampleType::Float}),
    bitsOf({Layout::Grey, Layout::Rgb, Layout::Rgba}),
    kFreeImageBlueFirst,
    true,
    write,
};
