/*
 * Converts decoded pixels to sRGB in place, using the colour description that came with the
 * picture. convertToSrgb first settles on a source profile, from EXR chromaticities or through
 * sourceProfile, and a target with the same number of colour channels. It stops early when there
 * is no source or when a trial shows that nothing would change. 8-bit RGB between matrix-shaper
 * profiles goes through the tables of ShaperToShaper, everything else through an lcms2 transform,
 * and both are run over bands of rows by acrossCores.
 */
#include "picture/ColourManage.h"

#include "picture/AcrossCores.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// lcms2 hands out profiles and transforms as plain void pointers; separate deleter types keep the
// two kinds of owner from being mixed up.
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

// lcms2's parametric type 4 takes g, a, b, c, d and gives (a*x + b)^g from d upwards and c*x below
// it. It runs from stored value to linear light: 0.5 becomes about 0.214.
Curve srgbCurve() {
    const cmsFloat64Number p[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    return Curve(cmsBuildParametricToneCurve(nullptr, 4, p));
}

constexpr cmsCIExyY kD65 = {0.3127, 0.3290, 1};

// A matrix-shaper profile: these primaries and white, one curve for all three channels (or a
// grey profile with that curve).
Profile shaperProfile(bool grey, const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries,
                      const Curve& curve) {
    // A curve that could not be built yields a null profile, which convertToSrgb treats like a
    // picture without a source.
    if (!curve) {
        return nullptr;
    }
    if (grey) {
        return Profile(cmsCreateGrayProfile(&white, curve.get()));
    }
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    return Profile(cmsCreateRGBProfile(&white, &primaries, curves));
}

// The target must have the channel layout of the pixels, so grey pictures get a grey profile with
// the sRGB curve instead of an RGB one.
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

// PNG: cICP first, then iCCP, then sRGB, then gAMA with cHRM (the order PNG's own rules give).
// Null with `srgb` set when the picture is sRGB as it is; null without it when it says nothing
// usable (with the reason in `problem` when it said something wrong).
Profile sourceProfile(const PictureLook& look, bool grey, bool& srgb, std::string& problem) {
    srgb = false;
    // Once cICP is present, every path in this block returns. A code point that is not handled is
    // reported, and the picture does not fall back to its ICC profile or the other chunks.
    if (look.cicp.present) {
        const CicpCode& c = look.cicp;
        cmsCIExyYTRIPLE primaries{};
        cmsCIExyY white = kD65;
        switch (c.primaries) {
        // Code 2 is given the same primaries as code 1.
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
            // 11 and 12 share their primaries and differ only in the white point; 12 keeps the D65
            // set above.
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
            // The inverse of the camera curve with its linear foot: the two pieces meet at 0.081,
            // which 1 / 4.5 takes to 0.018.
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
        // Tested only after both switches, so an unknown code point is still reported. A null
        // result with `srgb` set means the values are already right.
        if ((c.primaries == 1 || c.primaries == 2) && (c.transfer == 2 || c.transfer == 13)) {
            srgb = true;
            return nullptr;
        }
        return shaperProfile(grey, white, primaries, curve);
    }
    // As with an unreadable profile, the search ends here: gAMA or cHRM are not used in place of a
    // profile that was present but could not be used.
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
        // The transform reads one channel or three, so a profile for another colour space, CMYK
        // for example, cannot describe these pixels.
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
    // Must come before the gamma curve is built, which divides by this value.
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
            // PNG stores chromaticities as integers times 100000, white first and then red, green
            // and blue, each x before y: 31270 becomes 0.3127.
            v[i] = png.chromaticities[i] / 100000.0;
        }
        const double want[8] = {0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
        for (int i = 0; i < 8; ++i) {
            srgbPrimaries = srgbPrimaries && nearly(v[i], want[i], 0.0015);
        }
        for (int i = 0; i < 8; i += 2) {
            // y is a divisor when xyY is turned into XYZ, so it must be above 0. x + y may not
            // exceed 1; the extra 0.0001 leaves room for rounded values.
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
    // Grey pixels have no primaries, so only the gamma counts for them. Without gAMA the curve is
    // taken as sRGB's, so a grey picture with cHRM alone stays as it is.
    if (srgbGamma && (srgbPrimaries || grey)) {
        srgb = true;
        return nullptr;
    }
    // gAMA holds the encoding exponent times 100000, and the curve needs its inverse: 55556 gives
    // about 1.8.
    const Curve curve =
        png.hasGamma ? Curve(cmsBuildGamma(nullptr, 100000.0 / png.gamma)) : srgbCurve();
    return shaperProfile(grey, white, primaries, curve);
}

// The same format is used for input and output. Float leaves the switch and is handled by the last
// line.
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
    // No transform here is not taken as "no change": the caller goes on to the conversion proper,
    // which reports the problem if lcms2 fails again.
    if (!t) {
        return false;
    }
    std::vector<unsigned char> in, out;
    if (grey) {
        for (int v = 0; v < 256; ++v) {
            in.push_back(static_cast<unsigned char>(v));
        }
    } else {
        // Steps of 15 from 0 to 255 give 18 values per channel, so 18 * 18 * 18 = 5832 colours are
        // tried, both ends included. Grey tries all 256 values.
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
    // Equality is exact: one sample that moves by a single step is enough for the picture to be
    // converted.
    return in == out;
}

// 8-bit colour between two matrix-shaper profiles (what cameras, Adobe RGB, Display P3 and PNG's
// colour chunks are): each stored value to linear light by a table, the 3x3 matrix between the
// two sets of primaries, and back through a table of the target's curve fine enough (16 bits of
// linear light) to round as lcms2 does. Several times faster than lcms2's general 8-bit path.
class ShaperToShaper {
public:
    // False when either profile is not a matrix-shaper one or their matrix cannot be inverted.
    bool build(void* source, void* target) {
        // lcms2 also calls a grey profile with a curve a matrix-shaper, hence the separate test
        // for RGB.
        if (!cmsIsMatrixShaper(source) || !cmsIsMatrixShaper(target) ||
            cmsGetColorSpace(source) != cmsSigRgbData ||
            cmsGetColorSpace(target) != cmsSigRgbData) {
            return false;
        }
        double from[9], to[9];
        // These pointers belong to the profiles and must not be freed; they are used only inside
        // build(), while the caller still holds both profiles.
        const cmsToneCurve* curves[3];
        const cmsToneCurve* targetCurves[3];
        if (!colorants(source, from, curves) || !colorants(target, to, targetCurves)) {
            return false;
        }
        double inverse[9];
        if (!invert(to, inverse)) {
            return false;
        }
        // The product inverse(to) * from, stored by rows: linear source RGB to XYZ, then XYZ to
        // linear target RGB, in a single step per pixel.
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                matrix[3 * r + c] =
                    static_cast<float>(inverse[3 * r] * from[c] + inverse[3 * r + 1] * from[3 + c] +
                                       inverse[3 * r + 2] * from[6 + c]);
            }
        }
        for (int ch = 0; ch < 3; ++ch) {
            for (int v = 0; v < 256; ++v) {
                linear[ch][v] = cmsEvalToneCurveFloat(curves[ch], static_cast<float>(v / 255.0));
            }
            // The same pointer means one curve shared by several channels, so reversing it and
            // filling 65536 entries happens once. table[] points into the buffers of encode[],
            // which must not be resized afterwards.
            if (ch > 0 && targetCurves[ch] == targetCurves[ch - 1]) {
                table[ch] = table[ch - 1]; // one curve for all three, as sRGB has
                continue;
            }
            const Curve back(cmsReverseToneCurve(targetCurves[ch]));
            if (!back) {
                return false;
            }
            // One entry more than kSteps, because full light lands on index kSteps itself.
            encode[ch].resize(kSteps + 1);
            for (unsigned i = 0; i <= kSteps; ++i) {
                const float v = cmsEvalToneCurveFloat(back.get(), static_cast<float>(i) / kSteps);
                encode[ch][i] =
                    static_cast<unsigned char>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
            }
            table[ch] = encode[ch].data();
        }
        return true;
    }

    // Works in place and only reads the members, so several threads can share one object on
    // separate rows. With 4 channels the pointer steps over alpha, which keeps its value.
    void convert(unsigned char* pixels, std::size_t count, unsigned channels) const {
        // Copies in locals: a store through the pixels' char pointer could alias the members.
        const float m0 = matrix[0], m1 = matrix[1], m2 = matrix[2], m3 = matrix[3], m4 = matrix[4],
                    m5 = matrix[5], m6 = matrix[6], m7 = matrix[7], m8 = matrix[8];
        const float *lr = linear[0], *lg = linear[1], *lb = linear[2];
        const unsigned char *er = table[0], *eg = table[1], *eb = table[2];
        // Colours outside the target's gamut come out of the matrix below 0 or above 1 and are
        // clipped, which keeps the index within the table: 0.5 gives 32768, and 1 or more gives
        // 65535.
        const auto step = [](float v) {
            // NaN, from a curve that has no value there, goes to 0 too.
            return static_cast<unsigned>((v > 0 ? (v < 1 ? v : 1.0f) : 0.0f) * kSteps + 0.5f);
        };
        for (std::size_t i = 0; i < count; ++i, pixels += channels) {
            const float r = lr[pixels[0]], g = lg[pixels[1]], b = lb[pixels[2]];
            const unsigned outR = step(m0 * r + m1 * g + m2 * b);
            const unsigned outG = step(m3 * r + m4 * g + m5 * b);
            const unsigned outB = step(m6 * r + m7 * g + m8 * b);
            pixels[0] = er[outR];
            pixels[1] = eg[outG];
            pixels[2] = eb[outB];
        }
    }

private:
    static constexpr unsigned kSteps = 65535;

    // The profile's primaries as the columns of an RGB-to-XYZ matrix, and its three curves.
    static bool colorants(void* profile, double m[9], const cmsToneCurve* curves[3]) {
        // ICC colorants are given relative to the white of the connection space, so the source and
        // target matrices can be joined without another white point adaptation.
        const cmsTagSignature xyz[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                        cmsSigBlueColorantTag};
        const cmsTagSignature trc[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
        for (int c = 0; c < 3; ++c) {
            const auto* p = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, xyz[c]));
            curves[c] = static_cast<const cmsToneCurve*>(cmsReadTag(profile, trc[c]));
            if (!p || !curves[c]) {
                return false;
            }
            m[c] = p->X;
            m[3 + c] = p->Y;
            m[6 + c] = p->Z;
        }
        return true;
    }

    // Inverse by cofactors over the determinant. `out` must not be the same array as m, which is
    // still read while out is being filled. A determinant near 0 means the primaries do not span a
    // colour space.
    static bool invert(const double m[9], double out[9]) {
        const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                           m[2] * (m[3] * m[7] - m[4] * m[6]);
        if (!std::isfinite(det) || std::abs(det) < 1e-9) {
            return false;
        }
        out[0] = (m[4] * m[8] - m[5] * m[7]) / det;
        out[1] = (m[2] * m[7] - m[1] * m[8]) / det;
        out[2] = (m[1] * m[5] - m[2] * m[4]) / det;
        out[3] = (m[5] * m[6] - m[3] * m[8]) / det;
        out[4] = (m[0] * m[8] - m[2] * m[6]) / det;
        out[5] = (m[2] * m[3] - m[0] * m[5]) / det;
        out[6] = (m[3] * m[7] - m[4] * m[6]) / det;
        out[7] = (m[1] * m[6] - m[0] * m[7]) / det;
        out[8] = (m[0] * m[4] - m[1] * m[3]) / det;
        return true;
    }

    float matrix[9] = {};
    // Indexed by channel and then by stored byte; an 8-bit sample has only 256 values, so the
    // curve is never evaluated per pixel.
    float linear[3][256] = {};
    std::vector<unsigned char> encode[3];
    const unsigned char* table[3] = {};
};

} // namespace

// When AsStored is returned the pixels have not been touched; `problem` then tells a picture that
// needed nothing from one whose colour description could not be used.
PictureColour convertToSrgb(unsigned char* pixels, unsigned w, unsigned h, unsigned channels,
                            SampleType sample, const PictureLook& look, std::string& problem) {
    if (!pixels || w == 0 || h == 0 || (channels != 1 && channels != 3 && channels != 4)) {
        return PictureColour::AsStored;
    }
    // Set before the first profile is opened. This is lcms2's handler for its default context, so
    // it holds for the whole process and not just for this call.
    cmsSetLogErrorHandler(quiet);
    const bool grey = channels == 1;
    bool srgb = false;
    Profile source, target;
    // EXR's chromaticities describe linear light: the primaries change, the values stay linear.
    if (look.hasChromaticities && look.icc.empty() && !look.cicp.present && !grey) {
        const float* c = look.chromaticities;
        // The order here is red, green, blue, white; the PNG list in sourceProfile starts with
        // white, so the two arrays cannot be swapped.
        const double want[8] = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290};
        bool same = true;
        for (int i = 0; i < 8; ++i) {
            same = same && nearly(c[i], want[i], 0.0015);
        }
        if (same) {
            return PictureColour::AsStored;
        }
        // Each y is a divisor in the conversion to XYZ, including that of the white point.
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
        // Covers a picture that is already sRGB, one that says nothing about its colours, and one
        // whose description was rejected with a reason in `problem`.
        return PictureColour::AsStored;
    }
    if (!target || mapsToItself(source.get(), target.get(), grey)) {
        return PictureColour::AsStored;
    }
    // Rows are taken to follow one another without padding: 100 RGBA pixels of 16 bits make 800
    // bytes.
    const std::size_t pitch = std::size_t(w) * channels * bytesPerSample(sample);
    if (sample == SampleType::Byte && !grey) {
        ShaperToShaper fast;
        if (fast.build(source.get(), target.get())) {
            // Capturing locals by reference works because acrossCores joins its threads before it
            // returns, and the bands of rows do not overlap.
            acrossCores(h, [&](unsigned first, unsigned end) {
                fast.convert(pixels + std::size_t(first) * pitch, std::size_t(end - first) * w,
                             channels);
            });
            return PictureColour::ConvertedToSrgb;
        }
    }
    const cmsUInt32Number format = formatFor(channels, sample);
    // One transform serves all threads, so lcms2's one-pixel cache is turned off. Alpha has to be
    // copied by request, as lcms2 does not otherwise carry extra channels over.
    const Transform transform(cmsCreateTransform(source.get(), format, target.get(), format,
                                                 INTENT_PERCEPTUAL,
                                                 cmsFLAGS_NOCACHE | cmsFLAGS_COPY_ALPHA));
    if (!transform) {
        problem = "its colour profile cannot be applied";
        return PictureColour::AsStored;
    }
    acrossCores(h, [&](unsigned first, unsigned end) {
        for (unsigned y = first; y < end; ++y) {
            unsigned char* row = pixels + std::size_t(y) * pitch;
            // Input and output are the same row, which works because both have the same format and
            // sample size.
            cmsDoTransform(transform.get(), row, row, w);
        }
    });
    return PictureColour::ConvertedToSrgb;
}
