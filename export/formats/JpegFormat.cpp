#include "export/formats/FreeImageSave.h"

// JPEG: 8-bit grey or colour, at the quality asked for.
namespace {

WriteResult write(ExportPixels& pixels, std::FILE* file, const WriteSettings& settings) {
    return saveWithFreeImage(pixels, FIF_JPEG, settings.quality, file);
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
