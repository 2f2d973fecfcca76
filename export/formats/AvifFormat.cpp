#include "export/formats/ModuleWrite.h"

// AVIF, through libheif's AV1 encoder: 8-bit or, from 16-bit samples, 12-bit colour with or
// without alpha; lossy at the quality asked for, lossless at 100.
namespace {

WriteResult write(ExportPixels& pixels, std::FILE* file, const WriteSettings& settings) {
    return writeThroughModule(FormatModuleKind::Heif, pixels, file, settings,
                              pixels.sample == SampleType::Short ? 12 : 8);
}

} // namespace

extern const OutputFormat avifFormat = {
    "AVIF",
    {"avif"},
    bitsOf({SampleType::Byte, SampleType::Short}),
    bitsOf({Layout::Rgb, Layout::Rgba}),
    false,
    true,
    write,
};
