// How a picture is meant to be seen: turned upright by its EXIF orientation, its colours converted
// to sRGB from its profile or PNG colour chunks, and what happens when those are wrong.
#include "picture/PictureDecode.h"
#include "util/ofLog.h"
#include "child_process.h"
#include "picture_files.h"

#include <FreeImage.h>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using testpics::TempDir;
using Bytes = std::vector<unsigned char>;

namespace {

// Each test gets its own fixture object, and with it its own directory, so file names can repeat
// between tests. FreeImage is initialised before the test body and released after it, because the
// tests call the library directly as well as through decodePicture.
class Look : public ::testing::Test {
protected:
    void SetUp() override { FreeImage_Initialise(FALSE); }
    void TearDown() override { FreeImage_DeInitialise(); }
    TempDir dir;
};

// Appends the most significant byte first, the order PNG uses for lengths, checksums and gAMA
// values and the order that "MM" announces in a TIFF structure. For example, 45455 is appended as
// 00 00 B1 8F.
void put32(Bytes& b, std::uint32_t v) {
    b.insert(b.end(), {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                       static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)});
}

// A PNG's bytes with one more chunk just after its header.
Bytes withChunk(const Bytes& png, const char* type, const Bytes& data) {
    Bytes chunk;
    // The length field counts the data alone: neither the type, the checksum nor the field itself.
    put32(chunk, static_cast<std::uint32_t>(data.size()));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    // A PNG chunk's checksum covers its type and data but not its length, hence the four bytes
    // skipped at the front.
    put32(chunk, libdeflate_crc32(0, chunk.data() + 4, chunk.size() - 4));
    // The first 33 bytes are the 8-byte signature and the whole IHDR chunk: 4 for length, 4 for
    // type, 13 of data and 4 of checksum. Inserting here puts the chunk ahead of PLTE and IDAT,
    // where gAMA and iCCP have to be.
    Bytes out(png.begin(), png.begin() + 33);
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.begin() + 33, png.end());
    return out;
}

// An EXIF block (big-endian TIFF structure) holding only an orientation.
Bytes exifWith(std::uint32_t orientation) {
    // The result is the bare TIFF structure, 26 bytes long. A PNG eXIf chunk takes it as it is;
    // for a JPEG the caller first puts the "Exif" identifier and two zero bytes in front.
    Bytes b = {'M', 'M', 0, 42};
    // The offset of the first directory, counted from the "MM": it follows directly on this 8-byte
    // header.
    put32(b, 8);
    // A directory of one entry: tag 0x0112, the orientation, of type 3, a 16-bit number. The count
    // of values comes next.
    b.insert(b.end(), {0, 1, 0x01, 0x12, 0, 3});
    put32(b, 1);
    // A 16-bit value sits at the front of the entry's four-byte value field and the rest is
    // padding, so orientation 6 is written as 00 06 00 00.
    b.insert(b.end(), {static_cast<unsigned char>(orientation >> 8),
                       static_cast<unsigned char>(orientation), 0, 0});
    // A zero offset to the next directory ends the list.
    put32(b, 0);
    return b;
}

// A JPEG's bytes with an APP segment just after its start.
Bytes withSegment(const Bytes& jpeg, unsigned char marker, const Bytes& body) {
    // The segment goes directly behind the two-byte start-of-image marker, before whatever
    // segments the file already has.
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    // The segment's length includes its own two bytes but not the marker. A 32-byte body, the
    // identifier plus the 26 bytes of exifWith, gives 34, written 00 22. The field has 16 bits, so
    // a body may have at most 65533 bytes.
    out.insert(out.end(), {0xff, marker, static_cast<unsigned char>((body.size() + 2) >> 8),
                           static_cast<unsigned char>(body.size() + 2)});
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// Spells the picture out by its red samples, one character a pixel and "/" between rows, so that a
// whole layout compares as one string. It steps three bytes a pixel and therefore suits only 8-bit
// RGB results.
std::string pixelsOf(const DecodeResult& r) {
    std::string s;
    for (unsigned y = 0; y < r.picture.height; ++y) {
        for (unsigned x = 0; x < r.picture.width; ++x) {
            s += static_cast<char>(r.picture.pixels.data()[(y * r.picture.width + x) * 3]);
        }
        // The separator goes between rows and not after the last, so a picture 2 wide and 3 high
        // reads "AD/BE/CF".
        s += y + 1 < r.picture.height ? "/" : "";
    }
    return s;
}

// Reads the first pixel only, which is enough for pictures of a single colour. The picture must
// have 8-bit samples and at least one pixel. The element type is long, the type std::lround
// returns.
std::vector<long> rgbOf(const DecodeResult& r) {
    const unsigned char* p = r.picture.pixels.data();
    return {p[0], p[1], p[2]};
}

// Both deep sample types are allowed so that a 16-bit picture is compared at its own depth instead
// of being narrowed to bytes first. The defaults ask for the turned and colour-converted picture;
// tests pass the other values to get at what the file stores.
DecodeLimit lookLimit(bool autoOrient = true, ColourMode colour = ColourMode::Display) {
    DecodeLimit limit;
    limit.shortSamples = limit.floatSamples = true;
    limit.look.autoOrient = autoOrient;
    limit.look.colour = colour;
    return limit;
}

// Each of the eight orientations on a 3 x 2 picture whose red samples spell ABC over DEF: the
// upright picture as the EXIF definition draws it.
TEST_F(Look, EachOrientationTurnsThePictureUpright) {
    const std::string plain = dir.file("plain.png");
    // Pixel (x, y) gets the letter 'A' + y * 3 + x, so (0, 0) is A and (2, 1) is F. PNG is
    // lossless, so the letters can be compared exactly.
    ASSERT_TRUE(testpics::writeRgb(plain, FIF_PNG, 3, 2, 24, [](int x, int y) {
        return testpics::Rgba{'A' + y * 3 + x, 0, 0, 255};
    }));
    const Bytes png = testpics::readBytes(plain);
    const struct {
        std::uint32_t orientation;
        // Orientation 6 as an example: a quarter turn clockwise makes the left column, read from
        // the bottom up, the top row. Out of ABC/DEF that column gives DA, then EB and FC follow.
        const char* upright;
    } rows[] = {{1, "ABC/DEF"},  {2, "CBA/FED"},  {3, "FED/CBA"},  {4, "DEF/ABC"},
                {5, "AD/BE/CF"}, {6, "DA/EB/FC"}, {7, "FC/EB/DA"}, {8, "CF/BE/AD"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.orientation);
        const std::string path = dir.file("o" + std::to_string(row.orientation) + ".png");
        ASSERT_TRUE(testpics::writeBytes(path, withChunk(png, "eXIf", exifWith(row.orientation))));
        const DecodeResult turned = decodePicture(path, lookLimit());
        ASSERT_TRUE(turned.ok) << turned.message;
        EXPECT_EQ(pixelsOf(turned), row.upright);
        EXPECT_EQ(turned.picture.orientation, row.orientation);
        EXPECT_EQ(turned.message, "");
        // The same file with turning switched off must give the stored order, which shows that the
        // turn comes from the option and was not already in the pixels.
        const DecodeResult stored = decodePicture(path, lookLimit(false));
        ASSERT_TRUE(stored.ok);
        EXPECT_EQ(pixelsOf(stored), "ABC/DEF");
    }
}

// A JPEG's APP1 EXIF orientation, and a value outside 1-8, which leaves the picture as stored
// with one warning naming the file.
TEST_F(Look, AJpegIsTurnedByItsExifAndABadOrientationIsNamed) {
    const std::string plain = dir.file("plain.jpg");
    // The colours meet at x = 16, a multiple of the 8-pixel JPEG block, so no block has to encode
    // an edge between red and blue.
    ASSERT_TRUE(testpics::writeRgb(plain, FIF_JPEG, 32, 16, 24, [](int x, int) {
        return x < 16 ? testpics::Rgba{250, 0, 0, 255} : testpics::Rgba{0, 0, 250, 255};
    }));
    const Bytes jpeg = testpics::readBytes(plain);
    // In an APP1 segment this identifier comes before the TIFF structure and marks the segment as
    // EXIF.
    Bytes exif = {'E', 'x', 'i', 'f', 0, 0};
    const Bytes six = exifWith(6), nine = exifWith(9);
    Bytes app6 = exif, app9 = exif;
    app6.insert(app6.end(), six.begin(), six.end());
    app9.insert(app9.end(), nine.begin(), nine.end());
    const std::string turned = dir.file("six.jpg"), bad = dir.file("nine.jpg");
    ASSERT_TRUE(testpics::writeBytes(turned, withSegment(jpeg, 0xe1, app6)));
    ASSERT_TRUE(testpics::writeBytes(bad, withSegment(jpeg, 0xe1, app9)));

    const DecodeResult r = decodePicture(turned, lookLimit());
    ASSERT_TRUE(r.ok) << r.message;
    // Width and height have changed places: the file is 32 wide and 16 high.
    ASSERT_EQ(r.picture.width, 16u);
    ASSERT_EQ(r.picture.height, 32u);
    // Turned a quarter clockwise: the red left half is now the top.
    EXPECT_GT(r.picture.pixels.data()[0], 200);
    // The blue sample of the first pixel in the last row, where the right half ends up after the
    // turn. The threshold of 200 leaves room for JPEG loss on the 250 that was written.
    EXPECT_GT(r.picture.pixels.data()[(31 * 16) * 3 + 2], 200);

    // An unusable orientation is no decode failure: the result is still ok, keeps the stored
    // 32-pixel width and carries the warning in its message.
    const DecodeResult b = decodePicture(bad, lookLimit());
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.picture.width, 32u);
    EXPECT_EQ(b.level, OF_LOG_WARNING);
    EXPECT_EQ(b.message, "ofImage - " + bad +
                             ": its EXIF orientation 9 is not one of 1-8; shown "
                             "as stored");
}

// A wide-gamut RGB profile made with lcms2 (Adobe RGB's primaries and gamma).
Bytes wideProfile() {
    const cmsCIExyY white = {0.3127, 0.3290, 1};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    // 563 / 256 is 2.19921875, a gamma that the 8.8 fixed-point number of an ICC curve holds
    // exactly.
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 563.0 / 256);
    // One curve serves all three channels, so it is freed once and not three times.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsUInt32Number size = 0;
    // The call without a buffer only reports the size needed; the second call fills a buffer of
    // that size.
    cmsSaveProfileToMem(p, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(p, bytes.data(), &size);
    cmsCloseProfile(p);
    cmsFreeToneCurve(curve);
    return bytes;
}

// lcms2's own conversion of one colour, in doubles, to 0..1 sRGB.
std::vector<double> expectedSrgb(const Bytes& icc, const double rgb[3]) {
    cmsHPROFILE from = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    cmsHPROFILE to = cmsCreate_sRGBProfile();
    // Doubles at both ends keep rounding to 8 or 16 bits out of the reference value.
    cmsHTRANSFORM t =
        cmsCreateTransform(from, TYPE_RGB_DBL, to, TYPE_RGB_DBL, INTENT_PERCEPTUAL, 0);
    double in[3] = {rgb[0], rgb[1], rgb[2]}, out[3] = {};
    cmsDoTransform(t, in, out, 1);
    cmsDeleteTransform(t);
    cmsCloseProfile(from);
    cmsCloseProfile(to);
    // A saturated wide-gamut colour can lie outside sRGB and come out below 0 or above 1, which
    // the integer samples of a picture cannot hold. The reference is therefore limited to the same
    // range before it is compared.
    return {std::clamp(out[0], 0.0, 1.0), std::clamp(out[1], 0.0, 1.0),
            std::clamp(out[2], 0.0, 1.0)};
}

// The primaries and their mixtures press against the edge of the gamut, where clamping matters;
// the muted colours, the light grey and black check the inside.
const double kPatches[][3] = {{1, 0, 0},       {0, 1, 0}, {0, 0, 1},          {1, 1, 0},
                              {0, 1, 1},       {1, 0, 1}, {0.5, 0.25, 0.125}, {0.1, 0.8, 0.35},
                              {0.9, 0.9, 0.9}, {0, 0, 0}};
constexpr int kPatchCount = sizeof kPatches / sizeof kPatches[0];

// Saturated and mid patches under an embedded profile, 8-bit in PNG and JPEG and 16-bit in PNG:
// within 2 levels (8-bit) of lcms2's own transform, and as stored with --colour stored.
TEST_F(Look, AnEmbeddedProfileIsConvertedToSrgbAtThePicturesDepth) {
    const Bytes icc = wideProfile();
    const struct {
        const char* name;
        FREE_IMAGE_FORMAT format;
        FREE_IMAGE_TYPE type;
        double within; // of 1
    } rows[] = {{"p8.png", FIF_PNG, FIT_BITMAP, 2 / 255.0},
                {"p16.png", FIF_PNG, FIT_RGB16, 16 / 65535.0},
                {"p.jpg", FIF_JPEG, FIT_BITMAP, 2 / 255.0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const bool wide = row.type == FIT_RGB16;
        // Patches 8 pixels square, in a row.
        FIBITMAP* dib = wide ? FreeImage_AllocateT(FIT_RGB16, 8 * kPatchCount, 8)
                             : FreeImage_Allocate(8 * kPatchCount, 8, 24);
        ASSERT_NE(dib, nullptr);
        for (unsigned y = 0; y < 8; ++y) {
            // FreeImage stores scan lines bottom row first. Here all rows are alike, so the order
            // makes no difference.
            BYTE* line = FreeImage_GetScanLine(dib, y);
            for (int x = 0; x < 8 * kPatchCount; ++x) {
                const double* c = kPatches[x / 8];
                if (wide) {
                    // A 16-bit pixel is a struct with named channels, while the order of the bytes
                    // in a 24-bit pixel depends on the platform and has to go through the FI_RGBA_
                    // indices.
                    auto* p = reinterpret_cast<FIRGB16*>(line) + x;
                    p->red = static_cast<WORD>(std::lround(c[0] * 65535));
                    p->green = static_cast<WORD>(std::lround(c[1] * 65535));
                    p->blue = static_cast<WORD>(std::lround(c[2] * 65535));
                } else {
                    line[x * 3 + FI_RGBA_RED] = static_cast<BYTE>(std::lround(c[0] * 255));
                    line[x * 3 + FI_RGBA_GREEN] = static_cast<BYTE>(std::lround(c[1] * 255));
                    line[x * 3 + FI_RGBA_BLUE] = static_cast<BYTE>(std::lround(c[2] * 255));
                }
            }
        }
        // The profile is attached before saving so that the file written below carries it. The
        // cast is needed because the parameter is not const.
        FreeImage_CreateICCProfile(dib, const_cast<unsigned char*>(icc.data()),
                                   static_cast<long>(icc.size()));
        const std::string path = dir.file(row.name);
        ASSERT_TRUE(FreeImage_Save(row.format, dib, path.c_str(),
                                   row.format == FIF_JPEG ? JPEG_QUALITYSUPERB : 0));
        FreeImage_Unload(dib);

        const DecodeResult managed = decodePicture(path, lookLimit());
        // The second decode of the same file leaves its colours alone and supplies the input for
        // the reference conversion below.
        const DecodeResult stored = decodePicture(path, lookLimit(true, ColourMode::Stored));
        ASSERT_TRUE(managed.ok) << managed.message;
        ASSERT_TRUE(stored.ok);
        EXPECT_EQ(managed.picture.colour, PictureColour::ConvertedToSrgb);
        EXPECT_EQ(stored.picture.colour, PictureColour::AsStored);
        ASSERT_EQ(managed.picture.sample, wide ? SampleType::Short : SampleType::Byte);
        // Reads one channel on row 4 as a fraction of 1, so both depths compare on one scale. The
        // picture is 80 pixels wide, so x = 12, inside the second patch, has its red sample at
        // (320 + 12) * 3 = 996.
        const auto sample = [&](const DecodeResult& r, int x, int ch) {
            const std::size_t i = (std::size_t(4) * 8 * kPatchCount + x) * 3 + ch;
            if (wide) {
                std::uint16_t v;
                // The pixels are held as bytes, so a 16-bit sample is copied out, with its byte
                // offset twice the sample index.
                std::memcpy(&v, r.picture.pixels.data() + 2 * i, 2);
                return v / 65535.0;
            }
            return r.picture.pixels.data()[i] / 255.0;
        };
        for (int p = 0; p < kPatchCount; ++p) {
            SCOPED_TRACE(p);
            // The stored value as the file holds it (JPEG's is near the patch), then its sRGB.
            double held[3];
            for (int ch = 0; ch < 3; ++ch) {
                // The reference starts from the value the file really holds, read 4 pixels into
                // the patch and away from its neighbours. JPEG loss then does not count as an
                // error of the conversion.
                held[ch] = sample(stored, p * 8 + 4, ch);
                // A lossless file may be off by half a level from rounding alone; JPEG is allowed
                // 0.05, about 13 levels of 255.
                EXPECT_NEAR(held[ch], kPatches[p][ch],
                            row.format == FIF_JPEG ? 0.05
                            : wide                 ? 0.5 / 65535
                                                   : 0.5 / 255);
            }
            const std::vector<double> want = expectedSrgb(icc, held);
            for (int ch = 0; ch < 3; ++ch) {
                EXPECT_NEAR(sample(managed, p * 8 + 4, ch), want[ch], row.within) << ch;
            }
        }
    }
}

// PNG's chunks by one rule for every colour type: gAMA 1.0 gives the same colours as RGB and as
// palettes of 2 and 8 bits; gAMA 1/2.2 is sRGB and changes nothing; gAMA 0 and a broken iCCP are
// one warning each, with the stored values.
TEST_F(Look, PngColourChunksFollowOneRuleForEveryKind) {
    // Every pixel of the paletted pictures uses entry 0, so they show the same colour as the RGB
    // picture and the same expected values hold for all of them.
    const std::vector<testpics::Rgba> palette = {{64, 128, 192, 255}, {0, 0, 0, 255}};
    const std::string rgbPath = dir.file("rgb.png"), pal2 = dir.file("pal2.png"),
                      pal8 = dir.file("pal8.png");
    ASSERT_TRUE(testpics::writeRgb(rgbPath, FIF_PNG, 4, 4, 24, [](int, int) {
        return testpics::Rgba{64, 128, 192, 255};
    }));
    ASSERT_TRUE(
        testpics::writePaletted(pal8, FIF_PNG, 4, 4, 8, palette, [](int, int) { return 0; }));
    ASSERT_TRUE(
        testpics::writePaletted(pal2, FIF_PNG, 4, 4, 4, palette, [](int, int) { return 0; }));
    // gAMA stores the exponent times 100000: 100000 stands for 1.0 and 45455 for 1 / 2.2.
    const auto gama = [](std::uint32_t g) {
        Bytes b;
        put32(b, g);
        return b;
    };
    // sRGB's encoding of the linear values 64, 128 and 192 out of 255.
    const auto encode = [](double v) {
        v /= 255;
        return std::lround(255 *
                           (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055));
    };
    for (const std::string& base : {rgbPath, pal2, pal8}) {
        SCOPED_TRACE(base);
        const Bytes png = testpics::readBytes(base);
        const std::string linear = base + ".linear.png", srgb = base + ".srgb.png",
                          zero = base + ".zero.png";
        ASSERT_TRUE(testpics::writeBytes(linear, withChunk(png, "gAMA", gama(100000))));
        ASSERT_TRUE(testpics::writeBytes(srgb, withChunk(png, "gAMA", gama(45455))));
        ASSERT_TRUE(testpics::writeBytes(zero, withChunk(png, "gAMA", gama(0))));
        const DecodeResult l = decodePicture(linear, lookLimit());
        ASSERT_TRUE(l.ok) << l.message;
        const std::vector<long> shown = rgbOf(l);
        for (int ch = 0; ch < 3; ++ch) {
            // 64 * (ch + 1) gives the stored 64, 128 and 192 for red, green and blue; one level is
            // left for rounding.
            EXPECT_NEAR(shown[ch], encode(64 * (ch + 1)), 1) << ch;
        }
        // With stored colours the gAMA chunk has no effect, even though it would change the
        // picture in display mode.
        EXPECT_EQ(rgbOf(decodePicture(linear, lookLimit(true, ColourMode::Stored))),
                  (std::vector<long>{64, 128, 192}));
        const DecodeResult s = decodePicture(srgb, lookLimit());
        EXPECT_EQ(rgbOf(s), (std::vector<long>{64, 128, 192}));
        // Equal pixels alone could also come from a conversion that happened to change nothing;
        // this checks that the picture is reported as not converted.
        EXPECT_EQ(s.picture.colour, PictureColour::AsStored);
        const DecodeResult z = decodePicture(zero, lookLimit());
        ASSERT_TRUE(z.ok);
        EXPECT_EQ(rgbOf(z), (std::vector<long>{64, 128, 192}));
        EXPECT_EQ(z.message, "ofImage - " + zero + ": its gAMA is 0; colours as stored");
    }

    const Bytes png = testpics::readBytes(rgbPath);
    const std::string broken = dir.file("broken-iccp.png"), junk = dir.file("junk-icc.png");
    // iCCP data is a profile name ended by a zero, a compression method byte, and a zlib stream.
    // The bytes 1, 2, 3, 4 cannot start such a stream: the low four bits of its first byte would
    // have to be 8.
    ASSERT_TRUE(testpics::writeBytes(broken, withChunk(png, "iCCP", {'x', 0, 0, 1, 2, 3, 4})));
    // Unpacks, but is no profile.
    Bytes packed(64);
    const Bytes nonsense(200, 0x5a);
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    // 200 equal bytes pack into far less than the 64 bytes provided. The buffer is then cut to the
    // size returned, so that no padding follows the stream.
    packed.resize(libdeflate_zlib_compress(c, nonsense.data(), nonsense.size(), packed.data(), 64));
    libdeflate_free_compressor(c);
    // The same name and method bytes as in the broken chunk, this time before a valid stream, so
    // unpacking succeeds and the failure comes from reading the profile.
    Bytes iccp = {'x', 0, 0};
    iccp.insert(iccp.end(), packed.begin(), packed.end());
    ASSERT_TRUE(testpics::writeBytes(junk, withChunk(png, "iCCP", iccp)));
    const struct {
        const std::string& path;
        const char* problem;
    } bad[] = {{broken, "its iCCP profile cannot be unpacked"},
               {junk, "its colour profile cannot be read"}};
    for (const auto& row : bad) {
        const DecodeResult r = decodePicture(row.path, lookLimit());
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(rgbOf(r), (std::vector<long>{64, 128, 192}));
        EXPECT_EQ(r.message, "ofImage - " + row.path + ": " + row.problem + "; colours as stored");
    }

    // A tRNS after the palette with more entries than any palette holds: the colours opaque,
    // and one warning.
    const Bytes paletted = testpics::readBytes(pal8);
    // The search finds the chunk's type, and the chunk begins four bytes earlier with its length.
    // Inserting there puts tRNS after PLTE and before the pixel data, as PNG requires.
    const std::size_t idat =
        std::search(paletted.begin(), paletted.end(), "IDAT", "IDAT" + 4) - paletted.begin() - 4;
    Bytes trns;
    // One more than the 256 entries a PNG palette can have.
    put32(trns, 257);
    trns.insert(trns.end(), {'t', 'R', 'N', 'S'});
    // Zero is fully transparent, so applying these entries would show in the result.
    trns.resize(trns.size() + 257, 0);
    // The checksum is correct, so the number of entries is what the decoder has to object to, not
    // a damaged chunk.
    put32(trns, libdeflate_crc32(0, trns.data() + 4, trns.size() - 4));
    Bytes longFile(paletted.begin(), paletted.begin() + idat);
    longFile.insert(longFile.end(), trns.begin(), trns.end());
    longFile.insert(longFile.end(), paletted.begin() + idat, paletted.end());
    const std::string longer = dir.file("long-trns.png");
    ASSERT_TRUE(testpics::writeBytes(longer, longFile));
    const DecodeResult t = decodePicture(longer, lookLimit());
    ASSERT_TRUE(t.ok) << t.message;
    // Three channels mean that no alpha was made from the rejected chunk.
    EXPECT_EQ(t.picture.channels(), 3u);
    EXPECT_EQ(rgbOf(t), (std::vector<long>{64, 128, 192}));
    EXPECT_EQ(t.message,
              "ofImage - " + longer + ": its tRNS chunk does not fit its palette; shown opaque");
}

// Through the real binary and its sandboxed decoder: a JPEG turned by its EXIF and converted from
// its profile exports upright and in sRGB, and as stored with both options.
TEST_F(Look, ExportWritesThePictureUprightAndInSrgb) {
    const std::string plain = dir.file("plain.jpg");
    FIBITMAP* dib = FreeImage_Allocate(32, 16, 24);
    ASSERT_NE(dib, nullptr);
    for (unsigned y = 0; y < 16; ++y) {
        BYTE* line = FreeImage_GetScanLine(dib, y);
        for (unsigned x = 0; x < 32; ++x) {
            // Left half a mid orange, right half black.
            line[x * 3 + FI_RGBA_RED] = x < 16 ? 200 : 0;
            line[x * 3 + FI_RGBA_GREEN] = x < 16 ? 120 : 0;
            line[x * 3 + FI_RGBA_BLUE] = x < 16 ? 40 : 0;
        }
    }
    const Bytes icc = wideProfile();
    FreeImage_CreateICCProfile(dib, const_cast<unsigned char*>(icc.data()),
                               static_cast<long>(icc.size()));
    ASSERT_TRUE(FreeImage_Save(FIF_JPEG, dib, plain.c_str(), JPEG_QUALITYSUPERB));
    FreeImage_Unload(dib);
    Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
    const Bytes six = exifWith(6);
    app1.insert(app1.end(), six.begin(), six.end());
    const std::string photo = dir.file("photo.jpg");
    ASSERT_TRUE(testpics::writeBytes(photo, withSegment(testpics::readBytes(plain), 0xe1, app1)));

    // Runs the viewer on the photo and returns the samples of the file it wrote. The extra options
    // go between the output path and the picture, and DISPLAY is removed so that the export has to
    // work without a display.
    const auto exportOf = [&](const std::vector<std::string>& extra, const std::string& out) {
        ChildProcess::Options options;
        options.argv = {VIEWER_BINARY, "-o", out};
        options.argv.insert(options.argv.end(), extra.begin(), extra.end());
        options.argv.push_back(photo);
        options.workingDirectory = SOURCE_DIR;
        options.unsetEnv = {"DISPLAY"};
        ChildProcess child(options);
        int status = -1, signal = 0;
        // These checks are EXPECT and not ASSERT because the lambda returns a value, and a fatal
        // GoogleTest assertion can only be used where the function returns void.
        EXPECT_TRUE(child.waitExit(std::chrono::seconds(60), &status, &signal));
        EXPECT_EQ(status, 0) << child.err();
        // Even a warning fails the test: a successful export of this picture must leave standard
        // error empty.
        EXPECT_EQ(child.err(), "");
        return testpics::readSamples(out);
    };
    const testpics::Samples shown = exportOf({}, dir.file("shown.png"));
    const testpics::Samples stored =
        exportOf({"--no-auto-orient", "--colour", "stored"}, dir.file("stored.png"));
    ASSERT_EQ(shown.width, 16);
    ASSERT_EQ(shown.height, 32);
    ASSERT_EQ(stored.width, 32);
    ASSERT_EQ(stored.height, 16);
    // The orange half is on top once turned; its colour is the profile's, in sRGB.
    double held[3], want[3];
    for (int ch = 0; ch < 3; ++ch) {
        // Column 4 of row 8 lies well inside the orange left half of the unturned picture.
        held[ch] = stored.at(4, 8, ch);
    }
    const std::vector<double> srgb = expectedSrgb(icc, held);
    for (int ch = 0; ch < 3; ++ch) {
        want[ch] = srgb[ch];
        // A clockwise quarter turn moves stored (x, y) to (15 - y, x), so the sample at (4, 8)
        // goes to (7, 4), beside the one read here and in the same flat area. Row 28 in the next
        // check comes from stored column 28, in the black half.
        EXPECT_NEAR(shown.at(8, 4, ch), want[ch], 2 / 255.0) << ch;
        EXPECT_LT(shown.at(8, 28, ch), 0.05) << ch;
    }
    // A colour the conversion moves well beyond the tolerance.
    double moved = 0;
    for (int ch = 0; ch < 3; ++ch) {
        moved = std::max(moved, std::abs(want[ch] - held[ch]));
    }
    // Without this, an export that skipped the conversion could pass if the profile hardly changed
    // the colour. The shift must exceed five times the tolerance used above.
    EXPECT_GT(moved, 10 / 255.0);
    // The colours written are marked sRGB (PNG's chunk, TIFF's profile), the stored ones not.
    exportOf({}, dir.file("shown.tif"));
    // Only the colour option is given, so this picture is still turned upright; the check on it
    // concerns the profile alone.
    exportOf({"--colour", "stored"}, dir.file("stored.tif"));
    // Looks for the four characters anywhere in the file's bytes, so the text passed in must be at
    // least four long.
    const auto has = [&](const std::string& file, const char* what) {
        const Bytes b = testpics::readBytes(file);
        return std::search(b.begin(), b.end(), what, what + 4) != b.end();
    };
    EXPECT_TRUE(has(dir.file("shown.png"), "sRGB"));
    // Stored samples are still in the photo's own colour space, so an sRGB mark on them would make
    // other programs show them wrongly.
    EXPECT_FALSE(has(dir.file("stored.png"), "sRGB"));
    EXPECT_TRUE(has(dir.file("shown.tif"), "acsp")); // an ICC profile's signature
    EXPECT_FALSE(has(dir.file("stored.tif"), "acsp"));
}

} // namespace
