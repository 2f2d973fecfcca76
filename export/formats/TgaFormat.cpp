#include "export/formats/FreeImageSave.h"

// Truevision TGA: 8-bit grey, colour and colour with alpha, uncompressed.
namespace {

WriteResult write(ExportPixels& pixels, std::FILE* file, const WriteSettings&) {
    return saveWithFreeImage(pixels, FIF_TARGA, 0, file);
}

} // namespace

extern const OutputFormat tgaFormat = {
    "TGA",
    {"tga"},
    bitsOf({SampleType::Byte}),
    bitsOf({Layout::Grey, Layout::Rgb, Layout::Rgba}),
    kFreeImageBlueFirst,
    true,
    write,
};
