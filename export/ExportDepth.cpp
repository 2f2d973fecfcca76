#include "export/ExportDepth.h"

#include "export/formats/OutputFormats.h"

#include <algorithm>
#include <cstring>
#include <vector>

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

SampleType sampleOf(OutputDepth depth) {
    return depth == OutputDepth::Eight     ? SampleType::Byte
           : depth == OutputDepth::Sixteen ? SampleType::Short
                                           : SampleType::Float;
}

// "A, B and C", or the one name.
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return text;
}

// Which depths each format holds: "PNG holds 8 and 16, TIFF 8, 16 and float, EXR, PFM and HDR
// float, JPEG, BMP and TGA 8". Formats that hold the same depths are named together; those that
// hold several come first, then those of one depth, deepest first.
std::string depthsHeld() {
    struct Group {
        unsigned depths;
        std::vector<std::string> names;
    };
    std::vector<Group> groups;
    for (const OutputFormat* format : outputFormats()) {
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const Group& g) { return g.depths == format->depths; });
        if (group == groups.end()) {
            groups.push_back({format->depths, {}});
            group = groups.end() - 1;
        }
        group->names.push_back(format->name);
    }
    const auto single = [](unsigned depths) { return (depths & (depths - 1)) == 0; };
    std::stable_sort(groups.begin(), groups.end(), [&](const Group& a, const Group& b) {
        if (single(a.depths) != single(b.depths)) {
            return !single(a.depths);
        }
        return single(a.depths) && a.depths > b.depths;
    });
    std::string text;
    for (const Group& group : groups) {
        std::vector<std::string> depths;
        for (const OutputDepth depth :
             {OutputDepth::Eight, OutputDepth::Sixteen, OutputDepth::Float}) {
            if (group.depths & bitsOf({sampleOf(depth)})) {
                depths.push_back(depthName(depth));
            }
        }
        text += text.empty() ? joined(group.names) + (group.names.size() > 1 ? " hold " : " holds ")
                             : ", " + joined(group.names) + " ";
        text += joined(depths);
    }
    return text;
}

} // namespace

std::string exportDepthRefusal(const OutputFormat& format, OutputDepth depth) {
    if (depth == OutputDepth::Picture || format.holds(sampleOf(depth))) {
        return "";
    }
    return std::string("--depth ") + depthName(depth) + " cannot be written as " + format.name +
           ": " + depthsHeld();
}

SampleType exportDepthFor(const OutputFormat& format, SampleType picture, OutputDepth asked) {
    if (asked != OutputDepth::Picture) {
        return sampleOf(asked);
    }
    if (format.holds(picture)) {
        return picture;
    }
    if (format.holds(SampleType::Float) && !format.holds(SampleType::Byte)) {
        return SampleType::Float;
    }
    return format.holds(SampleType::Short) ? SampleType::Short : SampleType::Byte;
}

bool exportMakeGrey(ExportPixels& pixels) {
    if (pixels.grey || !pixels.bytes) {
        return false;
    }
    const std::size_t sample = bytesPerSample(pixels.sample);
    const std::size_t channels = pixels.alpha ? 4 : 3;
    const std::size_t pixel = channels * sample;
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
    const std::size_t kept = pixels.alpha ? 2 : 1;
    const std::size_t pitch = exportPitch(pixels.width, static_cast<int>(kept), pixels.sample);
    for (int y = 0; y < pixels.height; ++y) {
        const unsigned char* from =
            pixels.bytes.data() + static_cast<std::size_t>(y) * pixels.pitch;
        unsigned char* to = pixels.bytes.data() + static_cast<std::size_t>(y) * pitch;
        for (int x = 0; x < pixels.width; ++x) {
            std::memmove(to + x * kept * sample, from + x * pixel, sample);
            if (pixels.alpha) {
                std::memmove(to + (x * kept + 1) * sample, from + x * pixel + 3 * sample, sample);
            }
        }
    }
    pixels.pitch = pitch;
    pixels.grey = true;
    return true;
}
