#include "picture/ColourManage.h"

#include <lcms2.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace {

struct ProfileCloser {
    void operator()(void* p) const { cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
struct TransformDeleter {
    void operator()(void* t) const { cmsDeleteTransform(t); }
};
using Transform = std::unique_ptr<void, TransformDeleter>;
struct CurveFree {
    void operator()(cmsToneCurve* c) const { cmsFreeToneCurve(c); }
};
using Curve = std::unique_ptr<cmsToneCurve, CurveFree>;

// lcms2 reports a malformed profile through its log; the caller says it once in its own words.
void quiet(cmsContext, cmsUInt32Number, const char*) {}

Curve srgbCurve() {
    const cmsFloat64Number p[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    return Curve(cmsBuildParametricToneCurve(nullptr, 4, p));
}

constexpr cmsCIExyY kD65 = {0.3127, 0.3290, 1};

// A matrix-shaper profile: these primaries and white, one curve for all three channels (or a
// grey profile with that curve).
Profile shaperProfile(bool grey, const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries,
                      const Curve& curve) {
    if (!curve) {
        return nullptr;
    }
    if (grey) {
        return Profile(cmsCreateGrayProfile(&white, curve.get()));
    }
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    return Profile(cmsCreateRGBProfile(&white, &primaries, curves));
}

Profile srgbProfile(bool grey) {
    if (!grey) {
        return Profile(cmsCreate_sRGBProfile());
    }
    const Curve curve = srgbCurve();
    return Profile(cmsCreateGrayProfile(&kD65, curve.get()));
}

bool nearly(double a, double b, double within) {
    return std::abs(a - b) <= within;
}

// PNG: cICP first, then iCCP, then sRGB, then gAMA with cHRM (the PNG specification's order).
// Null with `srgb` set when the picture is sRGB as it is; null without it when it says nothing
// usable (with the reason in `problem` when it said something wrong).
Profile sourceProfile(const PictureLook& look, bool grey, bool& srgb, std::string& problem) {
    srgb = false;
    if (look.cicp.present) {
        const CicpCode& c = look.cicp;
        cmsCIExyYTRIPLE primaries{};
        cmsCIExyY white = kD65;
        switch (c.primaries) {
        case 1:
        case 2:
            primaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
            break;
        case 5:
            primaries = {{0.64, 0.33, 1}, {0.29, 0.60, 1}, {0.15, 0.06, 1}};
            break;
        case 6:
            primaries = {{0.630, 0.340, 1}, {0.310, 0.595, 1}, {0.155, 0.070, 1}};
            break;
        case 9:
            primaries = {{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}};
            break;
        case 11:
        case 12:
            primaries = {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
            if (c.primaries == 11) {
                white = {0.314, 0.351, 1};
            }
            break;
        default:
            problem = "its colour primaries (code point " + std::to_string(c.primaries) +
                      ") are not known here";
            return nullptr;
        }
        Curve curve;
        switch (c.transfer) {
        case 2:
        case 13:
            curve = srgbCurve();
            break;
        case 1:
        case 6:
        case 14:
        case 15: {
            const cmsFloat64Number p[5] = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
            curve = Curve(cmsBuildParametricToneCurve(nullptr, 4, p));
            break;
        }
        case 4:
            curve = Curve(cmsBuildGamma(nullptr, 2.2));
            break;
        case 5:
            curve = Curve(cmsBuildGamma(nullptr, 2.8));
            break;
        case 8:
            curve = Curve(cmsBuildGamma(nullptr, 1.0));
            break;
        default:
            problem = "its transfer function (code point " + std::to_string(c.transfer) +
                      ") is not known here";
            return nullptr;
        }
        if ((c.primaries == 1 || c.primaries == 2) && (c.transfer == 2 || c.transfer == 13)) {
            srgb = true;
            return nullptr;
        }
        return shaperProfile(grey, white, primaries, curve);
    }
    if (look.iccTooLarge) {
        problem =
            "its colour profile is larger than " + std::to_string(kMaxIccBytes >> 20) + " MiB";
        return nullptr;
    }
    if (!look.icc.empty()) {
        Profile p(
            cmsOpenProfileFromMem(look.icc.data(), static_cast<cmsUInt32Number>(look.icc.size())));
        if (!p) {
            problem = "its colour profile cannot be read";
            return nullptr;
        }
        const cmsColorSpaceSignature space = cmsGetColorSpace(p.get());
        if (space != (grey ? cmsSigGrayData : cmsSigRgbData)) {
            problem =
                std::string("its colour profile is not for ") + (grey ? "grey" : "RGB") + " pixels";
            return nullptr;
        }
        return p;
    }
    const PngColourChunks& png = look.png;
    if (png.srgb) {
        srgb = true;
        return nullptr;
    }
    if (!png.hasGamma && !png.hasChromaticities) {
        return nullptr;
    }
    if (png.hasGamma && png.gamma == 0) {
        problem = "its gAMA is 0";
        return nullptr;
    }
    cmsCIExyY white = kD65;
    cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    bool srgbPrimaries = true;
    if (png.hasChromaticities) {
        double v[8];
        for (int i = 0; i < 8; ++i) {
            v[i] = png.chromaticities[i] / 100000.0;
        }
        const double want[8] = {0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
        for (int i = 0; i < 8; ++i) {
            srgbPrimaries = srgbPrimaries && nearly(v[i], want[i], 0.0015);
        }
        for (int i = 0; i < 8; i += 2) {
            if (v[i + 1] <= 0 || v[i] < 0 || v[i] + v[i + 1] > 1.0001) {
                problem = "its cHRM chromaticities are impossible";
                return nullptr;
            }
        }
        white = {v[0], v[1], 1};
        primaries = {{v[2], v[3], 1}, {v[4], v[5], 1}, {v[6], v[7], 1}};
    }
    // gAMA 1/2.2, as most writers store it beside sRGB primaries, is taken for sRGB.
    const bool srgbGamma = !png.hasGamma || nearly(png.gamma, 45455, 1);
    if (srgbGamma && (srgbPrimaries || grey)) {
        srgb = true;
        return nullptr;
    }
    const Curve curve =
        png.hasGamma ? Curve(cmsBuildGamma(nullptr, 100000.0 / png.gamma)) : srgbCurve();
    return shaperProfile(grey, white, primaries, curve);
}

cmsUInt32Number formatFor(unsigned channels, SampleType sample) {
    const bool grey = channels == 1, alpha = channels == 4;
    switch (sample) {
    case SampleType::Byte:
        return grey ? TYPE_GRAY_8 : alpha ? TYPE_RGBA_8 : TYPE_RGB_8;
    case SampleType::Short:
        return grey ? TYPE_GRAY_16 : alpha ? TYPE_RGBA_16 : TYPE_RGB_16;
    case SampleType::Float:
        break;
    }
    return grey ? TYPE_GRAY_FLT : alpha ? TYPE_RGBA_FLT : TYPE_RGB_FLT;
}

// A profile that maps every step of a 8-bit grid to itself changes nothing worth converting.
bool mapsToItself(void* source, void* target, bool grey) {
    const Transform t(cmsCreateTransform(source, grey ? TYPE_GRAY_8 : TYPE_RGB_8, target,
                                         grey ? TYPE_GRAY_8 : TYPE_RGB_8, INTENT_PERCEPTUAL,
                                         cmsFLAGS_NOCACHE));
    if (!t) {
        return false;
    }
    std::vector<unsigned char> in, out;
    if (grey) {
        for (int v = 0; v < 256; ++v) {
            in.push_back(static_cast<unsigned char>(v));
        }
    } else {
        for (int r = 0; r < 256; r += 15) {
            for (int g = 0; g < 256; g += 15) {
                for (int b = 0; b < 256; b += 15) {
                    in.insert(in.end(),
                              {static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                               static_cast<unsigned char>(b)});
                }
            }
        }
    }
    out.resize(in.size());
    cmsDoTransform(t.get(), in.data(), out.data(),
                   static_cast<cmsUInt32Number>(in.size() / (grey ? 1 : 3)));
    return in == out;
}

} // namespace

PictureColour convertToSrgb(unsigned char* pixels, unsigned w, unsigned h, unsigned channels,
                            SampleType sample, const PictureLook& look, std::string& problem) {
    if (!pixels || w == 0 || h == 0 || (channels != 1 && channels != 3 && channels != 4)) {
        return PictureColour::AsStored;
    }
    cmsSetLogErrorHandler(quiet);
    const bool grey = channels == 1;
    bool srgb = false;
    Profile source, target;
    // EXR's chromaticities describe linear light: the primaries change, the values stay linear.
    if (look.hasChromaticities && look.icc.empty() && !look.cicp.present && !grey) {
        const float* c = look.chromaticities;
        const double want[8] = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290};
        bool same = true;
        for (int i = 0; i < 8; ++i) {
            same = same && nearly(c[i], want[i], 0.0015);
        }
        if (same) {
            return PictureColour::AsStored;
        }
        if (c[7] <= 0 || c[1] <= 0 || c[3] <= 0 || c[5] <= 0) {
            problem = "its chromaticities are impossible";
            return PictureColour::AsStored;
        }
        const Curve linear(cmsBuildGamma(nullptr, 1.0));
        source = shaperProfile(false, {c[6], c[7], 1},
                               {{c[0], c[1], 1}, {c[2], c[3], 1}, {c[4], c[5], 1}}, linear);
        target =
            shaperProfile(false, kD65, {{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}}, linear);
    } else {
        source = sourceProfile(look, grey, srgb, problem);
        target = srgbProfile(grey);
    }
    if (!source) {
        return PictureColour::AsStored;
    }
    if (!target || mapsToItself(source.get(), target.get(), grey)) {
        return PictureColour::AsStored;
    }
    const cmsUInt32Number format = formatFor(channels, sample);
    const Transform transform(cmsCreateTransform(source.get(), format, target.get(), format,
                                                 INTENT_PERCEPTUAL,
                                                 cmsFLAGS_NOCACHE | cmsFLAGS_COPY_ALPHA));
    if (!transform) {
        problem = "its colour profile cannot be applied";
        return PictureColour::AsStored;
    }
    const std::size_t pitch = std::size_t(w) * channels * bytesPerSample(sample);
    // The cores this process may run on, from the call the sandbox allows (the C library's
    // count reads a file).
    cpu_set_t set;
    CPU_ZERO(&set);
    const unsigned cores =
        sched_getaffinity(0, sizeof set, &set) == 0 ? std::max(1, CPU_COUNT(&set)) : 1;
    const unsigned parts = std::max(1u, std::min(cores, h / 64));
    const auto convertRows = [&](unsigned first, unsigned end) {
        for (unsigned y = first; y < end; ++y) {
            unsigned char* row = pixels + std::size_t(y) * pitch;
            cmsDoTransform(transform.get(), row, row, w);
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < parts; ++i) {
        try {
            helpers.emplace_back(convertRows, h * i / parts, h * (i + 1) / parts);
        } catch (const std::system_error&) {
            convertRows(h * i / parts, h * (i + 1) / parts);
        }
    }
    convertRows(0, h / parts);
    for (std::thread& t : helpers) {
        t.join();
    }
    return PictureColour::ConvertedToSrgb;
}
