#include "export/formats/FreeImageSave.h"

// Portable float maps: float grey or colour, no alpha.
namespace {

WriteResult write(ExportPixels& pixels, std::FILE* file, const WriteSettings&) {
    return saveWithFreeImage(pixels, FIF_PFM, 0, file);
}

} // namespace

extern const OutputFormat pfmFormat = {
    "PFM",
    {"pfm"},
    bitsOf({SampleType::Float}),
    bitsOf({Layout::Grey, Layout::Rgb}),
    kFreeImageBlueFirst,
    true,
    write,
};
