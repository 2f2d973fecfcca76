// Decoding without a texture: no display needed.
#include "graphics/ofImage.h"
#include "picture/PictureDecode.h"
#include "picture/PictureLoader.h"
#include "log_capture.h"
#include "picture_files.h"
#include "util/ofLog.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using testpics::TempDir;

// The decode step alone: rows top first, 8 bits per channel in RGB(A) order, as the file holds
// them.
TEST(PictureDecode, APictureDecodesToItsPixelsTopRowFirst) {
    ofImage probe; // initialises FreeImage
    TempDir dir;
    for (const int bits : {24, 32}) {
        SCOPED_TRACE(bits);
        const std::string path = dir.file("p" + std::to_string(bits) + ".png");
        ASSERT_TRUE(testpics::writeRgb(path, FIF_PNG, 5, 3, bits, testpics::coordinatePattern));
        const DecodeResult result = decodePicture(path, DecodeLimit{});
        ASSERT_TRUE(result.ok) << result.message;
        const DecodedPicture& p = result.picture;
        ASSERT_EQ(p.width, 5u);
        ASSERT_EQ(p.height, 3u);
        ASSERT_EQ(p.bytesPerPixel, bits / 8u);
        ASSERT_EQ(p.pixels.size(), 5u * 3 * p.bytesPerPixel);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 5; ++x) {
                const unsigned char* got = p.pixels.data() + (y * 5 + x) * p.bytesPerPixel;
                const testpics::Rgba want = testpics::coordinatePattern(x, y);
                EXPECT_EQ(got[0], want.r) << x << "," << y;
                EXPECT_EQ(got[1], want.g) << x << "," << y;
                EXPECT_EQ(got[2], want.b) << x << "," << y;
                if (bits == 32) {
                    EXPECT_EQ(got[3], want.a) << x << "," << y;
                }
            }
        }
    }
}

// Files that hold no picture: the decode says why at verbose level, so a load prints nothing at
// the default threshold and the reason once the threshold is verbose.
TEST(PictureDecode, EachFailureGivesItsReasonAtVerboseLevel) {
    ofImage probe;
    TempDir dir;
    const std::string whole = dir.file("whole.png");
    ASSERT_TRUE(testpics::writeRgb(whole, FIF_PNG, 64, 64, 24, testpics::coordinatePattern));
    const std::string png = readFile(whole);
    const struct {
        const char* name;
        std::string bytes; // the file's content; none for "missing"
        DecodeError error;
        const char* reason;
    } cases[] = {
        {"missing.png", "", DecodeError::CannotOpen, "cannot be opened"},
        {"notes.xyz", "not a picture\n", DecodeError::NotAPicture,
         "not a picture format FreeImage knows"},
        {"truncated.png", png.substr(0, png.size() / 2), DecodeError::Corrupt,
         "FreeImage could not decode it"},
        {"empty.png", "", DecodeError::Corrupt, "FreeImage could not decode it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        if (c.name != std::string("missing.png")) {
            ASSERT_TRUE(writeFile(path, c.bytes));
        }
        const std::string message = "ofImage - " + path + ": " + c.reason;
        const DecodeResult result = decodePicture(path, DecodeLimit{});
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.level, OF_LOG_VERBOSE);
        EXPECT_EQ(result.reason, c.reason);
        EXPECT_EQ(result.message, message);
        EXPECT_FALSE(result.picture.pixels);

        ofImage img;
        img.setUseTexture(false);
        {
            LogCapture log;
            EXPECT_FALSE(img.loadImage(path));
            EXPECT_EQ(log.lines, std::vector<std::string>{});
        }
        {
            LogCapture log(OF_LOG_VERBOSE);
            EXPECT_FALSE(img.loadImage(path));
            EXPECT_EQ(log.lines, std::vector<std::string>{"OF_VERBOSE: " + message + "\n"});
        }
    }
}

struct TypedCase {
    const char* name;
    FREE_IMAGE_FORMAT format;
    FREE_IMAGE_TYPE type;
    int bpp;                   // of the loaded image
    std::vector<int> channels; // bytes expected for the sample 0x1234, 0x80FF, 0xFFFF
};

// 16 bits per sample arrive as their high byte, in 8-bit grey, RGB or RGBA.
TEST(ImageDecode, SixteenBitPicturesArriveWithEightBitsPerChannel) {
    ofImage probe; // initialises FreeImage
    TempDir dir;
    const std::vector<int> highBytes = {0x12, 0x80, 0xFF};
    const TypedCase cases[] = {
        {"grey16.png", FIF_PNG, FIT_UINT16, 8, {}},
        {"rgb16.png", FIF_PNG, FIT_RGB16, 24, {}},
        {"rgba16.png", FIF_PNG, FIT_RGBA16, 32, {}},
    };
    const int samples[] = {0x1234, 0x80FF, 0xFFFF};
    for (const TypedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Pixel x holds sample x in channel 0 and its neighbours in the others.
        ASSERT_TRUE(
            testpics::writeTyped(dir.file(c.name), c.format, c.type, 3, 2,
                                 [&](int x, int y, int ch) { return samples[(x + y + ch) % 3]; }));
        ofImage img;
        img.setUseTexture(false);
        ASSERT_TRUE(img.loadImage(dir.file(c.name)));
        EXPECT_EQ(img.width, 3);
        EXPECT_EQ(img.height, 2);
        ASSERT_EQ(img.bpp, c.bpp);
        const int bytes = c.bpp / 8;
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                for (int ch = 0; ch < bytes; ++ch) {
                    EXPECT_EQ(img.getPixels()[(y * 3 + x) * bytes + ch],
                              highBytes[(x + y + ch) % 3])
                        << x << "," << y << " channel " << ch;
                }
            }
        }
    }
}

// Floating-point pictures come down to 8 bits: black stays black, the brightest becomes white
// and the order of brightness is kept.
TEST(ImageDecode, FloatingPointPicturesComeDownToEightBits) {
    ofImage probe;
    TempDir dir;
    const struct {
        const char* name;
        FREE_IMAGE_FORMAT format;
        FREE_IMAGE_TYPE type;
        int bpp;
    } cases[] = {
        {"grey.pfm", FIF_PFM, FIT_FLOAT, 8},
        {"rgb.pfm", FIF_PFM, FIT_RGBF, 24},
        {"rgb.hdr", FIF_HDR, FIT_RGBF, 24},
        {"rgb.exr", FIF_EXR, FIT_RGBF, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(testpics::writeTyped(dir.file(c.name), c.format, c.type, 9, 1,
                                         [](int x, int, int) { return x * 0.5; }));
        ofImage img;
        img.setUseTexture(false);
        ASSERT_TRUE(img.loadImage(dir.file(c.name)));
        ASSERT_EQ(img.bpp, c.bpp);
        ASSERT_EQ(img.width, 9);
        const int n = c.bpp / 8;
        const unsigned char* p = img.getPixels();
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[8 * n], 255);
        for (int x = 1; x < 9; ++x) {
            EXPECT_GT(p[x * n], p[(x - 1) * n]) << x;
            for (int ch = 1; ch < n; ++ch) {
                EXPECT_EQ(p[x * n + ch], p[x * n]) << x; // grey stays grey
            }
        }
    }
}

// In a child process whose address space leaves no room for the picture's pixels: the load
// fails, and the image keeps the picture it had. The decoding itself happens in a decoder
// process, which this limit does not reach; what this process must hold is the pixels, once.
void loadUnderTightAddressSpace(const std::string& small, const std::string& big,
                                long pictureBytes) {
    ofImage img;
    img.setUseTexture(false);
    if (!img.loadImage(small)) {
        std::fprintf(stderr, "small picture did not load\n");
        _exit(2);
    }
    const std::vector<unsigned char> before(img.getPixels(), img.getPixels() + 3 * 2 * 3);

    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    const rlim_t hard = limit.rlim_max;
    limit.rlim_cur = static_cast<rlim_t>(procStatusKiB("VmSize") * 1024 + pictureBytes / 2);
    setrlimit(RLIMIT_AS, &limit);

    // The load fails, and says so at error level.
    std::vector<std::string> logged;
    {
        LogCapture log;
        if (img.loadImage(big)) {
            std::fprintf(stderr, "load succeeded under the limit\n");
            _exit(4);
        }
        logged = log.lines;
    }
    if (logged != std::vector<std::string>{
                      "OF_ERROR: ofImage - not enough memory for a picture of 4000x3000\n"}) {
        std::fprintf(stderr, "logged %zu lines: %s", logged.size(),
                     logged.empty() ? "\n" : logged.front().c_str());
        _exit(7);
    }
    if (img.width != 3 || img.height != 2 || img.bpp != 24 ||
        std::memcmp(before.data(), img.getPixels(), before.size()) != 0) {
        std::fprintf(stderr, "the image changed\n");
        _exit(5);
    }
    limit.rlim_cur = hard;
    setrlimit(RLIMIT_AS, &limit);
    if (!img.loadImage(big) || img.width != 4000) {
        std::fprintf(stderr, "the picture does not load even without the limit\n");
        _exit(6);
    }
    _exit(0);
}

TEST(ImageDecodeDeathTest, APictureWhosePixelsCannotBeAllocatedFailsToLoad) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer needs more address space than the test allows";
#endif
    ofImage probe;
    TempDir dir;
    const std::string small = dir.file("small.png");
    const std::string big = dir.file("big.png");
    ASSERT_TRUE(testpics::writeRgb(small, FIF_PNG, 3, 2, 24, testpics::coordinatePattern));
    ASSERT_TRUE(testpics::writeRgb(big, FIF_PNG, 4000, 3000, 24, [](int, int) {
        return testpics::Rgba{10, 20, 30, 255};
    }));
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(loadUnderTightAddressSpace(small, big, 4000L * 3000 * 3),
                testing::ExitedWithCode(0), "");
}

// A decode for a texture that holds them keeps 16-bit and float samples, through the sandboxed
// child and its shared memory, top row first and red first; 8-bit and paletted pictures stay as
// they were. Without float textures a float picture comes in 8 bits with a notice.
TEST(PictureDecode, DeepSamplesAreKeptWhereTheTextureHoldsThem) {
    ofImage probe;
    TempDir dir;
    DecodeLimit deep;
    deep.shortSamples = deep.floatSamples = true;
    DecodeLimit noFloat = deep;
    noFloat.floatSamples = false;
    // Each sample differs by pixel and channel; floats go beyond 1 and below 0.
    const auto sixteen = [](int x, int y, int ch) {
        return (x * 7919 + y * 104729 + ch * 21011) % 65536;
    };
    const auto floats = [](int x, int y, int ch) { return (x - 2) * 1.75 + y * 10.5 + ch * 0.125; };
    const struct {
        const char* name;
        FREE_IMAGE_FORMAT format;
        FREE_IMAGE_TYPE type;
        DecodeLimit limit;
        SampleType sample;
        unsigned channels;
        double tolerance; // relative, for the stored floats
    } cases[] = {
        {"grey16.png", FIF_PNG, FIT_UINT16, deep, SampleType::Short, 1, 0},
        {"rgb16.png", FIF_PNG, FIT_RGB16, deep, SampleType::Short, 3, 0},
        {"rgba16.png", FIF_PNG, FIT_RGBA16, deep, SampleType::Short, 4, 0},
        {"grey16.tif", FIF_TIFF, FIT_UINT16, deep, SampleType::Short, 1, 0},
        {"grey.pfm", FIF_PFM, FIT_FLOAT, deep, SampleType::Float, 1, 0},
        {"rgb.exr", FIF_EXR, FIT_RGBF, deep, SampleType::Float, 3, 0},
        {"rgba.exr", FIF_EXR, FIT_RGBAF, deep, SampleType::Float, 4, 0},
        {"rgb.tif", FIF_TIFF, FIT_RGBF, deep, SampleType::Float, 3, 0},
        {"rgb.hdr", FIF_HDR, FIT_RGBF, deep, SampleType::Float, 3, 0.01},
        {"narrowed.exr", FIF_EXR, FIT_RGBF, noFloat, SampleType::Byte, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool integer = c.type == FIT_UINT16 || c.type == FIT_RGB16 || c.type == FIT_RGBA16;
        const std::function<double(int, int, int)> sample =
            integer ? std::function<double(int, int, int)>(sixteen) : floats;
        // The HDR format has no negative values.
        const auto written = [&](int x, int y, int ch) {
            return c.format == FIF_HDR ? std::abs(sample(x, y, ch)) : sample(x, y, ch);
        };
        ASSERT_TRUE(testpics::writeTyped(dir.file(c.name), c.format, c.type, 5, 3, written));
        const DecodeResult r = startPictureDecode(dir.file(c.name), c.limit)->take();
        ASSERT_TRUE(r.ok) << r.message;
        const DecodedPicture& p = r.picture;
        ASSERT_EQ(p.sample, c.sample);
        ASSERT_EQ(p.channels(), c.channels);
        ASSERT_EQ(p.bytesPerPixel, c.channels * bytesPerSample(c.sample));
        ASSERT_EQ(p.pixels.size(), 15u * p.bytesPerPixel);
        if (c.sample == SampleType::Byte) {
            EXPECT_EQ(r.level, OF_LOG_NOTICE);
            EXPECT_NE(r.message.find("GL_ARB_texture_float"), std::string::npos) << r.message;
            continue;
        }
        EXPECT_EQ(r.message, "");
        int wrong = 0;
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 5; ++x) {
                for (unsigned ch = 0; ch < c.channels; ++ch) {
                    const std::size_t at = (y * 5 + x) * c.channels + ch;
                    const double want = written(x, y, static_cast<int>(ch));
                    double got;
                    if (integer) {
                        std::uint16_t v;
                        std::memcpy(&v, p.pixels.data() + at * 2, 2);
                        got = v;
                    } else {
                        float v;
                        std::memcpy(&v, p.pixels.data() + at * 4, 4);
                        got = v;
                    }
                    wrong += std::abs(got - want) > c.tolerance * std::max(1.0, std::abs(want));
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
    // An 8-bit picture decodes as it always did.
    ASSERT_TRUE(
        testpics::writeRgb(dir.file("rgb8.png"), FIF_PNG, 5, 3, 24, testpics::coordinatePattern));
    const DecodeResult plain = startPictureDecode(dir.file("rgb8.png"), DecodeLimit{})->take();
    const DecodeResult withDeep = startPictureDecode(dir.file("rgb8.png"), deep)->take();
    ASSERT_TRUE(plain.ok && withDeep.ok);
    EXPECT_EQ(withDeep.picture.sample, SampleType::Byte);
    ASSERT_EQ(withDeep.picture.pixels.size(), plain.picture.pixels.size());
    EXPECT_EQ(std::memcmp(withDeep.picture.pixels.data(), plain.picture.pixels.data(),
                          plain.picture.pixels.size()),
              0);
}

// FreeImage's state is process-wide, so the test runs in a fresh start of this program where no
// other test has made an image yet, whichever order the tests run in.
// A JPEG asked for by the area it is to be fitted into comes, through the decoder child, at the
// smallest eighth of its size no smaller than the fitted picture, and says its own upright size;
// a picture that fits, a format without DCT scaling, or no area comes whole and says nothing.
TEST(PictureDecode, AJpegForAnAreaComesReducedAndSaysItsOwnSize) {
    ofImage probe; // initialises FreeImage
    TempDir dir;
    ASSERT_TRUE(testpics::writeRgb(dir.file("big.jpg"), FIF_JPEG, 2008, 1436, 24,
                                   testpics::coordinatePattern));
    ASSERT_TRUE(testpics::writeRgb(dir.file("big.png"), FIF_PNG, 2008, 1436, 24,
                                   testpics::coordinatePattern));
    ASSERT_TRUE(testpics::writeRgb(dir.file("small.jpg"), FIF_JPEG, 800, 600, 24,
                                   testpics::coordinatePattern));
    // An APP1 EXIF block holding orientation 6 (turned a quarter) alone.
    const std::vector<unsigned char> exif = {
        0xFF, 0xE1, 0,    34,   'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8,
        0,    1,    0x01, 0x12, 0,   3,   0,   0,   0, 1, 0,   6,   0, 0,  0, 0, 0, 0};
    std::vector<unsigned char> turned = testpics::readBytes(dir.file("big.jpg"));
    turned.insert(turned.begin() + 2, exif.begin(), exif.end());
    ASSERT_TRUE(testpics::writeBytes(dir.file("turned.jpg"), turned));
    const struct {
        const char* file;
        unsigned areaW, areaH;
        unsigned width, height, fullWidth, fullHeight; // 0 x 0: not reduced
    } rows[] = {
        {"big.jpg", 1004, 718, 1004, 718, 2008, 1436},   // half fits exactly
        {"big.jpg", 1000, 700, 1004, 718, 2008, 1436},   // 0.4875: still four eighths
        {"big.jpg", 1005, 719, 1255, 898, 2008, 1436},   // just above half: five eighths
        {"big.jpg", 0, 0, 2008, 1436, 0, 0},             // no area: the whole picture
        {"turned.jpg", 1004, 718, 539, 753, 1436, 2008}, // fitted upright: three eighths
        {"big.png", 1004, 718, 2008, 1436, 0, 0},
        {"small.jpg", 1004, 718, 800, 600, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.file) + " in " + std::to_string(row.areaW) + "x" +
                     std::to_string(row.areaH));
        DecodeLimit limit;
        limit.coverWidth = row.areaW;
        limit.coverHeight = row.areaH;
        const DecodeResult result = startPictureDecode(dir.file(row.file), limit)->take();
        ASSERT_TRUE(result.ok) << result.message;
        EXPECT_EQ(result.picture.width, row.width);
        EXPECT_EQ(result.picture.height, row.height);
        EXPECT_EQ(result.picture.fullWidth, row.fullWidth);
        EXPECT_EQ(result.picture.fullHeight, row.fullHeight);
    }
}

TEST(ImageLifetimeDeathTest, FreeImageIsInitialisedByTheFirstImageAndClosedOnRequest) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "at start %d, ", ofFreeImageInitialised());
            { ofImage first; }
            std::fprintf(stderr, "after the first image %d, ", ofFreeImageInitialised());
            ofImage second;
            ofCloseFreeImage();
            std::fprintf(stderr, "closed %d.", ofFreeImageInitialised());
            std::fflush(stderr);
            _exit(0);
        },
        testing::ExitedWithCode(0), "^at start 0, after the first image 1, closed 0\\.$");
}

} // namespace
