#pragma once
// How a picture's stored samples are meant to be seen: which way up, and in which colours. A
// decoder, or the scan of the file's own descriptions (PictureLookScan.cpp), fills a
// PictureLook; the look step (PictureLookStep.cpp) turns the pixels upright and converts them to
// sRGB by it, in the decoder child, before they leave it. No GL.
#include <cstddef>
#include <cstdint>
#include <vector>

// The most bytes of an embedded ICC profile taken; a larger one is ignored with a warning.
constexpr std::size_t kMaxIccBytes = std::size_t(4) << 20;

// PNG's colour chunks as stored: gAMA and cHRM values are times 100000.
struct PngColourChunks {
    bool srgb = false;
    bool hasGamma = false;
    std::uint32_t gamma = 0;
    bool hasChromaticities = false;
    std::uint32_t chromaticities[8] = {}; // white x, y, red x, y, green x, y, blue x, y
};

// ITU-T H.273 code points (HEIC and AVIF nclx, JPEG XL, PNG cICP).
struct CicpCode {
    bool present = false;
    std::uint8_t primaries = 2; // 2: unspecified
    std::uint8_t transfer = 2;
    std::uint8_t matrix = 2;
    bool fullRange = true;
};

struct PictureLook {
    // EXIF orientation: 1 upright, 2-8 the seven turns and mirrorings; 0 when the file says
    // nothing. A value outside 1-8 is kept as found, so that it can be named.
    std::uint32_t orientation = 0;
    std::vector<unsigned char> icc; // an embedded ICC profile
    bool iccTooLarge = false;
    PngColourChunks png;
    CicpCode cicp;
    bool hasChromaticities = false; // EXR's chromaticities attribute
    float chromaticities[8] = {};   // red x, y, green x, y, blue x, y, white x, y
};

// What the shader is given.
enum class ColourMode : std::uint32_t {
    Display = 0, // the picture's colours as sRGB values
    Stored = 1,  // the stored values, untouched
};

struct LookOptions {
    bool autoOrient = true;
    ColourMode colour = ColourMode::Display;
};

// What became of a picture's colours: nothing (it is sRGB, or says nothing, or was asked to be
// left alone), or converted from its own description to sRGB.
enum class PictureColour : std::uint32_t { AsStored = 0, ConvertedToSrgb = 1 };
