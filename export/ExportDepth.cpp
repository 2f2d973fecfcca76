#include "export/ExportDepth.h"

#include <cstring>

namespace {

const char* depthName(OutputDepth depth) {
    switch (depth) {
    case OutputDepth::Eight:
        return "8";
    case OutputDepth::Sixteen:
        return "16";
    case OutputDepth::Float:
        return "float";
    default:
        return "";
    }
}

const char* formatName(ExportFormat format) {
    switch (format) {
    case ExportFormat::Png:
        return "PNG";
    case ExportFormat::Jpeg:
        return "JPEG";
    case ExportFormat::Bmp:
        return "BMP";
    case ExportFormat::Tiff:
        return "TIFF";
    case ExportFormat::Tga:
        return "TGA";
    case ExportFormat::Exr:
        return "EXR";
    case ExportFormat::Pfm:
        return "PFM";
    case ExportFormat::Hdr:
        return "HDR";
    }
    return "";
}

SampleType sampleOf(OutputDepth depth) {
    return depth == OutputDepth::Eight     ? SampleType::Byte
           : depth == OutputDepth::Sixteen ? SampleType::Short
                                           : SampleType::Float;
}

} // namespace

bool exportFormatHolds(ExportFormat format, SampleType depth) {
    switch (format) {
    case ExportFormat::Png:
        return depth != SampleType::Float;
    case ExportFormat::Tiff:
        return true;
    case ExportFormat::Exr:
    case ExportFormat::Pfm:
    case ExportFormat::Hdr:
        return depth == SampleType::Float;
    default:
        return depth == SampleType::Byte;
    }
}

std::string exportDepthRefusal(ExportFormat format, OutputDepth depth) {
    if (depth == OutputDepth::Picture || exportFormatHolds(format, sampleOf(depth))) {
        return "";
    }
    return std::string("--depth ") + depthName(depth) + " cannot be written as " +
           formatName(format) + ": PNG holds 8 and 16, TIFF 8, 16 and float, EXR, PFM and HDR " +
           "float, JPEG, BMP and TGA 8";
}

SampleType exportDepthFor(ExportFormat format, SampleType picture, OutputDepth asked) {
    if (asked != OutputDepth::Picture) {
        return sampleOf(asked);
    }
    if (exportFormatHolds(format, picture)) {
        return picture;
    }
    if (exportFormatHolds(format, SampleType::Float) &&
        !exportFormatHolds(format, SampleType::Byte)) {
        return SampleType::Float;
    }
    return exportFormatHolds(format, SampleType::Short) ? SampleType::Short : SampleType::Byte;
}

bool exportFormatKeepsGrey(ExportFormat format) {
    return format != ExportFormat::Hdr;
}

bool exportMakeGrey(ExportPixels& pixels) {
    if (pixels.grey || pixels.alpha || !pixels.bytes) {
        return false;
    }
    const std::size_t sample = bytesPerSample(pixels.sample);
    const std::size_t pixel = 3 * sample;
    for (int y = 0; y < pixels.height; ++y) {
        const unsigned char* row = pixels.bytes.data() + static_cast<std::size_t>(y) * pixels.pitch;
        for (int x = 0; x < pixels.width; ++x) {
            const unsigned char* p = row + x * pixel;
            if (std::memcmp(p, p + sample, sample) != 0 ||
                std::memcmp(p, p + 2 * sample, sample) != 0) {
                return false;
            }
        }
    }
    // Rows only get shorter, so each one moves to a place before or at its own.
    const std::size_t pitch = exportPitch(pixels.width, 1, pixels.sample);
    for (int y = 0; y < pixels.height; ++y) {
        const unsigned char* from =
            pixels.bytes.data() + static_cast<std::size_t>(y) * pixels.pitch;
        unsigned char* to = pixels.bytes.data() + static_cast<std::size_t>(y) * pitch;
        for (int x = 0; x < pixels.width; ++x) {
            std::memmove(to + x * sample, from + x * pixel, sample);
        }
    }
    pixels.pitch = pitch;
    pixels.grey = true;
    return true;
}
