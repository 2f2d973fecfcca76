#include "export/formats/ModuleWrite.h"

// JPEG XL, through libjxl: 8-bit, 16-bit or float grey or colour, with or without alpha; lossy
// at the quality asked for (cjxl's mapping of quality to distance), lossless at 100 and for
// floats.
namespace {

WriteResult write(ExportPixels& pixels, std::FILE* file, const WriteSettings& settings) {
    return writeThroughModule(FormatModuleKind::Jxl, pixels, file, settings,
                              8 * bytesPerSample(pixels.sample));
}

} // namespace

extern const OutputFormat jxlFormat = {
    "JPEG XL",
    {"jxl"},
    bitsOf({SampleType::Byte, SampleType::Short, SampleType::Float}),
    bitsOf({Layout::Grey, Layout::GreyAlpha, Layout::Rgb, Layout::Rgba}),
    false,
    true,
    write,
};
