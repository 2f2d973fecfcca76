/*
 * Builds the viewer's value line, turning raw sample bytes into decimal text, and picks a free
 * file name for a saved picture by asking the caller's predicate.
 */
#include "view/ViewerText.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

std::string sampleText(const unsigned char* picture, unsigned i, SampleType sample) {
    if (sample == SampleType::Byte) {
        return std::to_string(picture[i]);
    }
    if (sample == SampleType::Short) {
        std::uint16_t v;
        // The index counts samples, not bytes, so sample 3 starts at byte 6; memcpy because a byte
        // pointer may not be aligned for a wider type.
        std::memcpy(&v, picture + 2 * i, 2);
        return std::to_string(v);
    }
    float v;
    std::memcpy(&v, picture + 4 * i, 4);
    char text[32];
    // %g keeps six significant digits: 0.12345678 shows as 0.123457.
    std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    return text;
}

} // namespace

std::string pixelValueLine(int x, int y, const unsigned char* picture, unsigned channels,
                           const unsigned char shaded[3], bool unshaded, SampleType sample) {
    std::string line = unshaded ? "unshaded  " : "";
    line += "x " + std::to_string(x) + " y " + std::to_string(y) + "  picture";
    for (unsigned i = 0; i < channels; ++i) {
        line += " " + sampleText(picture, i, sample);
    }
    // `shaded` is read only here, so its contents don't matter when `unshaded` is true.
    if (!unshaded) {
        line += "  shaded";
        for (int i = 0; i < 3; ++i) {
            line += " " + std::to_string(shaded[i]);
        }
    }
    return line;
}

std::string shadedFileName(const std::string& picturePath,
                           const std::function<bool(const std::string&)>& taken) {
    std::string stem = std::filesystem::path(picturePath).stem().string();
    // A path that is empty or ends in a slash has no stem.
    if (stem.empty()) {
        stem = "picture";
    }
    std::string name = stem + "-shaded.png";
    // Ends only once `taken` returns false; with cat-shaded.png and cat-shaded-1.png in use, k
    // reaches 2 and cat-shaded-2.png is returned.
    for (unsigned long k = 1; taken(name); ++k) {
        name = stem + "-shaded-" + std::to_string(k) + ".png";
    }
    return name;
}
