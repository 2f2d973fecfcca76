#include "export/formats/FreeImageSave.h"

// Windows bitmaps, 8-bit grey (a palette of greys) and colour, uncompressed.
namespace {

WriteResult write(ExportPixels& pixels, std::FILE* file, const WriteSettings&) {
    return saveWithFreeImage(pixels, FIF_BMP, 0, file);
}

} // namespace

extern const OutputFormat bmpFormat = {
    "BMP",
    {"bmp"},
    bitsOf({SampleType::Byte}),
    bitsOf({Layout::Grey, Layout::Rgb}),
    kFreeImageBlueFirst,
    true,
    write,
};
