/*
 * Settles which sample type an export is written in and converts pixels between types on the CPU.
 * The refusal check belongs before the choice of depth, because exportDepthFor returns an asked
 * depth without testing it against the format. For linear output the picture is turned into linear
 * floats before it is drawn, and the floats read back are encoded to sRGB afterwards. The grey
 * test comes after that encoding, so it compares samples as they will be written, already rounded.
 * Both steps on rendered pixels work inside the existing buffer and update its pitch.
 */
#include "export/ExportDepth.h"

#include "export/formats/OutputFormats.h"

#include <algorithm>
#include <cmath>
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
    // OutputDepth::Picture ends here; exportDepthRefusal returns before it would need a name for
    // it.
    default:
        return "";
    }
}

// Whatever is neither Eight nor Sixteen becomes Float, OutputDepth::Picture included, so callers
// must deal with Picture before they call this.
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
        // Formats share a group only when their whole bit masks are equal; the groups start in the
        // order in which outputFormats() first shows each mask.
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const Group& g) { return g.depths == format->depths; });
        if (group == groups.end()) {
            groups.push_back({format->depths, {}});
            // push_back may move the vector's storage and leave the old iterator dangling, so it
            // is taken again from the new end.
            group = groups.end() - 1;
        }
        group->names.push_back(format->name);
    }
    // Clearing the lowest set bit leaves 0 when just one bit was set: 4 & 3 is 0, so one depth,
    // while 3 & 2 is 2, so several.
    const auto single = [](unsigned depths) { return (depths & (depths - 1)) == 0; };
    std::stable_sort(groups.begin(), groups.end(), [&](const Group& a, const Group& b) {
        if (single(a.depths) != single(b.depths)) {
            return !single(a.depths);
        }
        // Two groups of several depths compare as equal here, and the stable sort then keeps them
        // in the order they were found. Deepest first among the single ones relies on deeper types
        // having higher bits.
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
        // The verb appears with the first group only and agrees with its number of names; later
        // groups follow as a comma, names and depths.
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

// An asked depth is returned as it is, so it must have passed exportDepthRefusal. Otherwise the
// picture's own type wins if the format holds it. For example, a float picture going to a format
// of 8 and 16 bits gets 16, and a 16-bit one going to an 8-bit format gets 8.
SampleType exportDepthFor(const OutputFormat& format, SampleType picture, OutputDepth asked) {
    if (asked != OutputDepth::Picture) {
        return sampleOf(asked);
    }
    if (format.holds(picture)) {
        return picture;
    }
    // Asking that Byte is missing keeps a 16-bit picture from growing to float in a format that
    // holds 8 bits and float; it falls through to 8 bits instead.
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
    // The whole picture is tested before a byte is moved, which is what leaves the pixels
    // unchanged on a false return. Samples are compared as raw bytes, so float 0.0 and -0.0 count
    // as different.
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
            // With 16-bit RGBA a pixel shrinks from 8 bytes to 4: grey goes from x * 8 to x * 4,
            // and alpha from x * 8 + 6 to x * 4 + 2. Going forwards, no write reaches a sample
            // still to be read. The first grey sample is copied onto itself, which memmove allows.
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

// The curve is applied to the magnitude and the sign put back, since pow of a negative base with a
// fractional exponent is NaN. Values above 1 follow the same power: 0.5 gives about 0.214, and
// -0.5 about -0.214.
float linearFromSrgb(float v) {
    const float a = std::fabs(v);
    const float linear = a <= 0.04045f ? a / 12.92f : std::pow((a + 0.055f) / 1.055f, 2.4f);
    return v < 0 ? -linear : linear;
}

float srgbFromLinear(float v) {
    const float a = std::fabs(v);
    const float encoded = a <= 0.0031308f ? a * 12.92f : 1.055f * std::pow(a, 1 / 2.4f) - 0.055f;
    return v < 0 ? -encoded : encoded;
}

bool pictureToLinearLight(DecodedPicture& picture) {
    const unsigned channels = picture.channels();
    const std::size_t count = std::size_t(picture.width) * picture.height * channels;
    PixelBuffer out = PixelBuffer::allocate(count * sizeof(float));
    // Both buffers are checked before the picture is touched, so a false return leaves it as it
    // was.
    if (!out || !picture.pixels) {
        return false;
    }
    // Integer samples through a table of every value they can take.
    std::vector<float> table;
    if (picture.sample != SampleType::Float) {
        const unsigned top = picture.sample == SampleType::Byte ? 255 : 65535;
        table.resize(top + 1);
        for (unsigned v = 0; v <= top; ++v) {
            table[v] = linearFromSrgb(static_cast<float>(v) / top);
        }
    }
    const unsigned char* in = picture.pixels.data();
    float* to = reinterpret_cast<float*>(out.data());
    for (std::size_t i = 0; i < count; ++i) {
        // Only a fourth channel is alpha, and it is scaled without the curve: byte 128 becomes
        // about 0.502 as alpha but about 0.216 as colour. The single running index needs rows
        // without padding between them.
        const bool alpha = channels == 4 && i % 4 == 3;
        float v = 0;
        switch (picture.sample) {
        case SampleType::Byte:
            v = alpha ? in[i] / 255.0f : table[in[i]];
            break;
        case SampleType::Short: {
            std::uint16_t s;
            std::memcpy(&s, in + 2 * i, 2);
            v = alpha ? s / 65535.0f : table[s];
            break;
        }
        case SampleType::Float:
            std::memcpy(&v, in + 4 * i, 4);
            v = alpha ? v : linearFromSrgb(v);
            break;
        }
        to[i] = v;
    }
    // The old buffer is released only now, because the loop reads from it to the end; sample type
    // and pixel size must change along with it.
    picture.pixels = std::move(out);
    picture.sample = SampleType::Float;
    picture.bytesPerPixel = channels * sizeof(float);
    return true;
}

// The pixels must hold 4-byte floats, red first, whatever their sample field says, since it is not
// checked here.
void exportEncodeSrgb(ExportPixels& pixels, SampleType sample, bool blueFirst) {
    const int channels = pixels.channels();
    const std::size_t pitch = exportPitch(pixels.width, channels, sample);
    const std::size_t size = bytesPerSample(sample);
    // 8-bit samples through a table over 16 bits of linear light, fine enough to round as the
    // curve does; 16-bit and float ones by the curve itself.
    std::vector<unsigned char> bytes;
    if (sample == SampleType::Byte) {
        bytes.resize(65536);
        for (unsigned i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<unsigned char>(std::lround(srgbFromLinear(i / 65535.0f) * 255));
        }
    }
    for (int y = 0; y < pixels.height; ++y) {
        const unsigned char* from = pixels.bytes.data() + std::size_t(y) * pixels.pitch;
        unsigned char* to = pixels.bytes.data() + std::size_t(y) * pitch;
        for (int x = 0; x < pixels.width; ++x) {
            // The pixel is copied out first because its output may cover its own input: at x = 0
            // of the first row both start at the same byte.
            float in[4];
            std::memcpy(in, from + std::size_t(x) * channels * 4, std::size_t(channels) * 4);
            for (int c = 0; c < channels; ++c) {
                const bool alpha = pixels.alpha && c == channels - 1;
                // Red and blue swap places; green, alpha and pictures of fewer than three channels
                // stay put.
                const int at = blueFirst && !alpha && channels >= 3 ? (c == 0   ? 2
                                                                       : c == 2 ? 0
                                                                                : c)
                                                                    : c;
                unsigned char* out = to + (std::size_t(x) * channels + at) * size;
                const float v = in[c];
                // NaN fails the first comparison and becomes 0, so the table index below stays
                // within 0..65535. Linear 0.5 gives index 32768 and byte 188, while alpha 0.5
                // gives 128.
                const float clamped = v > 0 ? (v < 1 ? v : 1.0f) : 0.0f;
                if (sample == SampleType::Byte) {
                    *out = alpha ? static_cast<unsigned char>(std::lround(clamped * 255))
                                 : bytes[static_cast<unsigned>(clamped * 65535 + 0.5f)];
                } else if (sample == SampleType::Short) {
                    const auto s = static_cast<std::uint16_t>(
                        std::lround((alpha ? clamped : srgbFromLinear(clamped)) * 65535));
                    std::memcpy(out, &s, 2);
                } else {
                    // Float output uses v, not the clamped value, so negative samples and those
                    // above 1 survive.
                    const float f = alpha ? v : srgbFromLinear(v);
                    std::memcpy(out, &f, 4);
                }
            }
        }
    }
    // The old pitch is needed until the last row has been read, so the new layout is recorded only
    // after the loops.
    pixels.pitch = pitch;
    pixels.sample = sample;
    pixels.blueFirst = blueFirst;
}
