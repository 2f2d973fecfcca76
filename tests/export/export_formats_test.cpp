// HEIC, AVIF, JPEG XL, PAM/PNM, QOI and JPEG pictures made by Debian's own encoders, exported by
// the real viewer through an identity shader and compared with their source (lossless files) or
// with an independent decoder's pixels (lossy ones); and their damaged and hostile versions
// refused with one line each while the rest of a batch is written.
#include "child_process.h"
#include "picture_files.h"

#include <FreeImage.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <jxl/encode.h>
#include <libheif/heif.h>

#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

using namespace std::chrono_literals;
using testpics::TempDir;
namespace fs = std::filesystem;

namespace {

struct ViewerRun {
    int status = -1;
    std::string out, err;
};

ViewerRun viewer(const std::vector<std::string>& args) {
    ChildProcess::Options options;
    options.argv = {BINARY_DIR "/bin/viewer"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.workingDirectory = SOURCE_DIR;
    options.unsetEnv = {"DISPLAY"};
    ChildProcess child(options);
    ViewerRun run;
    int signal = 0;
    EXPECT_TRUE(child.waitExit(60s, &run.status, &signal));
    run.out = child.out();
    run.err = child.err();
    return run;
}

bool shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// ImageMagick by its full name: an earlier `convert` on PATH may be something else.
const std::string kMagick = "/usr/bin/convert";

const char* kIdentity = "#version 120\n"
                        "uniform sampler2D image;\n"
                        "void main() { gl_FragColor = texture2D(image, gl_TexCoord[0].st); }\n";

// Smooth, different in every channel, odd-sized: lossy coders keep it well, and a channel
// swap, a row stride or a turn shows.
double wave(int x, int y, int c) {
    return 0.5 + 0.4 * std::sin(x * 0.21 + y * 0.07 + c * 2.1) * std::cos(y * 0.15 - c * 0.4);
}

class ExportFormats : public ::testing::Test {
protected:
    void SetUp() override {
        FreeImage_Initialise(FALSE);
        ASSERT_TRUE(writeFile(dir.file("id.frag"), kIdentity));
        const auto sample = [](int x, int y, int c) {
            return c == 3 ? (x * 7 + y * 3) % 256 * 257.0 : std::round(wave(x, y, c) * 65535);
        };
        ASSERT_TRUE(testpics::writeTyped(dir.file("rgb16.png"), FIF_PNG, FIT_RGB16, w, h, sample));
        // The 8-bit sources are the 16-bit ones rounded by ImageMagick.
        ASSERT_TRUE(
            shell(kMagick + " " + dir.file("rgb16.png") + " -depth 8 " + dir.file("rgb8.png")));
        ASSERT_TRUE(
            testpics::writeTyped(dir.file("rgba16.png"), FIF_PNG, FIT_RGBA16, w, h, sample));
        ASSERT_TRUE(
            shell(kMagick + " " + dir.file("rgba16.png") + " -depth 8 " + dir.file("rgba8.png")));
        ASSERT_TRUE(shell(kMagick + " " + dir.file("rgba16.png") +
                          " -colorspace gray -depth 16 PNG64:" + dir.file("greya16.png")));
        // Grey and alpha as such, for a PAM of that tuple type.
        ASSERT_TRUE(shell(kMagick + " " + dir.file("rgba16.png") +
                          " -colorspace gray -depth 8 PNG:" + dir.file("greya8.png")));
    }
    void TearDown() override { FreeImage_DeInitialise(); }

    // The file exported at the given depth through the identity shader.
    testpics::Samples exported(const std::string& file, const std::string& depth) {
        const std::string out = dir.file(file + ".out.png");
        const ViewerRun run =
            viewer({"-o", out, "--depth", depth, "--frag", dir.file("id.frag"), dir.file(file)});
        EXPECT_EQ(run.status, 0) << file << ": " << run.err;
        return testpics::readSamples(out);
    }

    // The QOI file of an 8-bit PNG, made by the reference encoder.
    void writeQoi(const std::string& png, const std::string& qoi) {
        const testpics::Samples s = testpics::readSamples(dir.file(png));
        ASSERT_EQ(s.bits, 8);
        std::vector<unsigned char> pixels;
        for (double v : s.values) {
            pixels.push_back(static_cast<unsigned char>(std::lround(v * 255)));
        }
        const qoi_desc desc{static_cast<unsigned>(s.width), static_cast<unsigned>(s.height),
                            static_cast<unsigned char>(s.channels), QOI_SRGB};
        int size = 0;
        void* bytes = qoi_encode(pixels.data(), &desc, &size);
        ASSERT_NE(bytes, nullptr);
        ASSERT_TRUE(testpics::writeBytes(
            dir.file(qoi), std::vector<unsigned char>(static_cast<unsigned char*>(bytes),
                                                      static_cast<unsigned char*>(bytes) + size)));
        std::free(bytes);
    }

    const int w = 37, h = 23;
    TempDir dir;
};

struct Case {
    const char* file;   // made in the test folder
    const char* make;   // the encoder's command: {in} and {out} are the test folder's files
    const char* source; // the picture it was made from
    const char* expect; // what the export is compared with ({out} made by an independent
                        // decoder for lossy files, or the source itself)
    const char* depth;  // exported at
    double tolerance;   // in units of the exported depth
};

std::string substitute(std::string command, const std::string& in, const std::string& out) {
    for (std::size_t at; (at = command.find("{in}")) != std::string::npos;) {
        command.replace(at, 4, in);
    }
    for (std::size_t at; (at = command.find("{out}")) != std::string::npos;) {
        command.replace(at, 5, out);
    }
    return command;
}

// Each format at each depth it holds, with and without alpha: lossless files equal their source
// within the encoder's own rounding (HEIC's lossless mode is one level off in places; 10- and
// 12-bit samples are the source rounded to their steps); lossy ones equal the reference decoder's
// pixels of the same file.
TEST_F(ExportFormats, EachFormatMatchesItsSource) {
    const Case cases[] = {
        {"lossless.heic", "heif-enc -L -p chroma=444 --matrix_coefficients=0 {in} -o {out}",
         "rgb8.png", nullptr, "8", 1},
        {"lossy.heic", "heif-enc -q 80 {in} -o {out}", "rgb8.png", "heif-convert {file} {out}", "8",
         1},
        {"alpha.heic", "heif-enc -L -p chroma=444 --matrix_coefficients=0 {in} -o {out}",
         "rgba8.png", nullptr, "8", 1},
        {"deep10.heic", "heif-enc -b 10 -L -p chroma=444 --matrix_coefficients=0 {in} -o {out}",
         "rgb16.png", nullptr, "16", 2 * 65535.0 / 1023},
        {"lossless.avif", "avifenc -l {in} {out}", "rgb8.png", nullptr, "8", 0},
        {"alpha.avif", "avifenc -l {in} {out}", "rgba8.png", nullptr, "8", 0},
        {"deep12.avif", "avifenc -l -d 12 {in} {out}", "rgb16.png", nullptr, "16", 65535.0 / 4095},
        {"lossy.avif", "avifenc --min 20 --max 30 {in} {out}", "rgb8.png", "avifdec {file} {out}",
         "8", 1},
        {"deep16.jxl", "cjxl -d 0 {in} {out}", "rgb16.png", nullptr, "16", 0},
        {"alpha16.jxl", "cjxl -d 0 {in} {out}", "rgba16.png", nullptr, "16", 0},
        {"alpha.jxl", "cjxl -d 0 {in} {out}", "rgba8.png", nullptr, "8", 0},
        // djxl renders XYB samples in floats and rounds them itself; libjxl's own 8-bit output
        // rounds inside its transform: they part by up to 9 levels on this picture.
        {"lossy.jxl", "cjxl -d 1 {in} {out}", "rgb8.png", "djxl {file} {out}", "8", 10},
        {"rgba.pam", "/usr/bin/convert {in} {out}", "rgba8.png", nullptr, "8", 0},
        {"greya16.pam", "/usr/bin/convert {in} {out}", "greya16.png", nullptr, "16", 0},
        {"greya8.pam", "/usr/bin/convert {in} {out}", "greya8.png", nullptr, "8", 0},
        {"rgb16.ppm", "/usr/bin/convert {in} {out}", "rgb16.png", nullptr, "16", 0},
        {"grey.pgm", "/usr/bin/convert {in} -colorspace gray {out}", "rgb8.png",
         "/usr/bin/convert {file} {out}", "8", 0},
        {"photo.jpg", "/usr/bin/convert {in} -quality 92 {out}", "rgb8.png",
         "/usr/bin/convert {file} {out}", "8", 0},
        {"grey.jpg", "/usr/bin/convert {in} -colorspace gray -quality 92 {out}", "rgb8.png",
         "/usr/bin/convert {file} {out}", "8", 0},
    };
    writeQoi("rgba8.png", "alpha.qoi");
    writeQoi("rgb8.png", "colour.qoi");
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.push_back({"alpha.qoi", nullptr, "rgba8.png", nullptr, "8", 0});
    all.push_back({"colour.qoi", nullptr, "rgb8.png", nullptr, "8", 0});
    for (const Case& c : all) {
        SCOPED_TRACE(c.file);
        const std::string file = dir.file(c.file);
        if (c.make) {
            ASSERT_TRUE(shell(substitute(c.make, dir.file(c.source), file))) << c.make;
        }
        std::string expected = dir.file(c.source);
        if (c.expect) {
            expected = file + ".ref.png";
            std::string command = substitute(c.expect, "", expected);
            command.replace(command.find("{file}"), 6, file);
            ASSERT_TRUE(shell(command)) << command;
        }
        const testpics::Samples want = testpics::readSamples(expected);
        const testpics::Samples got = exported(c.file, c.depth);
        ASSERT_EQ(got.width, want.width);
        ASSERT_EQ(got.height, want.height);
        // Every file keeps its channels, grey and alpha too.
        ASSERT_EQ(got.channels, want.channels);
        ASSERT_EQ(got.bits, std::atoi(c.depth));
        const double unit = got.bits == 16 ? 65535 : 255;
        double worst = 0;
        for (int y = 0; y < got.height; ++y) {
            for (int x = 0; x < got.width; ++x) {
                for (int ch = 0; ch < got.channels; ++ch) {
                    worst = std::max(worst, std::fabs(got.at(x, y, ch) - want.at(x, y, ch)));
                }
            }
        }
        EXPECT_LE(worst * unit, c.tolerance + 1e-6);
    }
}

// The file's bytes with `at` overwritten by `bytes`.
std::vector<unsigned char> patched(std::vector<unsigned char> file, std::size_t at,
                                   const std::vector<unsigned char>& bytes) {
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
    return file;
}

std::size_t find(const std::vector<unsigned char>& file, const std::string& what) {
    const std::vector<unsigned char> needle(what.begin(), what.end());
    const auto at = std::search(file.begin(), file.end(), needle.begin(), needle.end());
    return at == file.end() ? std::string::npos : static_cast<std::size_t>(at - file.begin());
}

// Truncated, corrupt and bomb files of each format in one batch with a good picture: one line
// each on standard error naming the file, nothing written for them, the good one written, exit
// status 1. The bombs are small files declaring pictures of gigapixels, refused from the header.
TEST_F(ExportFormats, BadFilesAreOneLineEachAndTheBatchGoesOn) {
    ASSERT_TRUE(shell("heif-enc -q 60 " + dir.file("rgb8.png") + " -o " + dir.file("p.heic")));
    ASSERT_TRUE(shell("avifenc " + dir.file("rgb8.png") + " " + dir.file("p.avif")));
    ASSERT_TRUE(shell("cjxl -d 1 " + dir.file("rgb8.png") + " " + dir.file("p.jxl")));
    ASSERT_TRUE(shell(kMagick + " " + dir.file("rgba8.png") + " " + dir.file("p.pam")));
    ASSERT_TRUE(shell(kMagick + " " + dir.file("rgb8.png") + " " + dir.file("p.jpg")));
    ASSERT_TRUE(shell(kMagick + " " + dir.file("rgb8.png") + " -interlace Plane " +
                      dir.file("progressive.jpg")));
    writeQoi("rgb8.png", "p.qoi");
    std::vector<std::string> bad;
    const auto add = [&](const std::string& name, const std::vector<unsigned char>& bytes) {
        ASSERT_TRUE(testpics::writeBytes(dir.file(name), bytes));
        bad.push_back(name);
    };
    for (const char* format : {"heic", "avif", "jxl", "pam", "jpg", "qoi"}) {
        const std::vector<unsigned char> file =
            testpics::readBytes(dir.file(std::string("p.") + format));
        ASSERT_GT(file.size(), 64u);
        add(std::string("truncated-") + format + "." + format,
            std::vector<unsigned char>(file.begin(), file.begin() + file.size() * 2 / 3));
    }
    const std::vector<unsigned char> heic = testpics::readBytes(dir.file("p.heic"));
    const std::vector<unsigned char> avif = testpics::readBytes(dir.file("p.avif"));
    const std::vector<unsigned char> jpg = testpics::readBytes(dir.file("p.jpg"));
    const std::vector<unsigned char> qoi = testpics::readBytes(dir.file("p.qoi"));
    // Bombs of 16000 x 16000 (256 megapixels, twice the budget, within the texture limit). The
    // image spatial extents box (ispe) of the primary picture:
    const std::vector<unsigned char> huge = {0, 0, 0x3E, 0x80, 0, 0, 0x3E, 0x80};
    ASSERT_NE(find(heic, "ispe"), std::string::npos);
    const auto everyIspe = [&](std::vector<unsigned char> file) {
        for (std::size_t at = find(file, "ispe"); at != std::string::npos;) {
            file = patched(file, at + 8, huge);
            const std::size_t next =
                find(std::vector<unsigned char>(file.begin() + at + 4, file.end()), "ispe");
            at = next == std::string::npos ? next : at + 4 + next;
        }
        return file;
    };
    add("bomb-heic.heic", everyIspe(heic));
    add("bomb-avif.avif", everyIspe(avif));
    // A JPEG frame header:
    const std::size_t sof = find(jpg, "\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    add("bomb-jpg.jpg", patched(jpg, sof + 5, {0x3E, 0x80, 0x3E, 0x80}));
    add("bomb-qoi.qoi", patched(qoi, 4, huge));
    const std::string pam = "P7\nWIDTH 16000\nHEIGHT 16000\nDEPTH 4\nMAXVAL 255\nENDHDR\n";
    add("bomb-pam.pam", std::vector<unsigned char>(pam.begin(), pam.end()));
    // A JPEG XL codestream's size header and default metadata, nothing more.
    add("bomb-jxl.jxl", {0xFF, 0x0A, 0xFC, 0xF3, 0x01, 0xFE, 0xF9, 0x10});
    add("garbage-jxl.jxl", {0xFF, 0x0A, 0x13, 0x37, 0xDE, 0xAD, 0xBE, 0xEF});
    add("garbage-heic.heic", patched(heic, heic.size() / 2, std::vector<unsigned char>(64, 0xA5)));
    add("garbage-avif.avif", patched(avif, avif.size() / 2, std::vector<unsigned char>(64, 0xA5)));
    // A frame header of seven components, which no JPEG has.
    add("garbage-jpg.jpg", patched(jpg, sof + 9, {7}));
    const std::vector<unsigned char> progressive = testpics::readBytes(dir.file("progressive.jpg"));
    add("truncated-progressive.jpg",
        std::vector<unsigned char>(progressive.begin(),
                                   progressive.begin() + progressive.size() / 2));
    add("header-pam.pam", {'P', '7', '\n', 'W', 'I', 'D', 'T', 'H', ' ', 'x', '\n'});
    // PFM scales that say no byte order: zero, not finite, none.
    for (const char* scale : {"0.0", "nan", "inf", ""}) {
        std::string pfm = std::string("Pf\n2 1\n") + scale + "\n";
        pfm.append(8, '\0');
        add(std::string("scale-") + (*scale ? scale : "none") + ".pfm",
            std::vector<unsigned char>(pfm.begin(), pfm.end()));
    }

    std::vector<std::string> args = {"-o", dir.file("out/"), "--frag", dir.file("id.frag"),
                                     dir.file("rgb8.png")};
    for (const std::string& name : bad) {
        args.push_back(dir.file(name));
    }
    const ViewerRun run = viewer(args);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(fs::exists(dir.file("out/rgb8.png")));
    std::size_t lines = 0;
    for (char c : run.err) {
        lines += c == '\n';
    }
    EXPECT_EQ(lines, bad.size()) << run.err;
    for (const std::string& name : bad) {
        SCOPED_TRACE(name);
        EXPECT_NE(run.err.find("viewer: " + dir.file(name) + ": "), std::string::npos) << run.err;
        const std::string stem = name.substr(0, name.rfind('.'));
        EXPECT_FALSE(fs::exists(dir.file("out/" + stem + ".png")));
        if (name.rfind("bomb", 0) == 0) {
            const std::size_t line = run.err.find("viewer: " + dir.file(name));
            EXPECT_NE(run.err.find("--max-pixels", line), std::string::npos) << run.err;
        }
    }
}

// The writers at -q 100 are lossless: the file read back by Debian's own decoder (dwebp, avifdec,
// djxl) holds the source's samples, to AVIF's 12 bits for a 16-bit picture.
TEST_F(ExportFormats, WritersAtQualityHundredAreLossless) {
    const struct {
        const char* source;
        const char* out;
        const char* depth;
        double tolerance; // in units of the depth written
    } cases[] = {
        {"rgba8.png", "rgba.webp", "8", 0},
        {"rgb8.png", "rgb.webp", "8", 0},
        {"rgba8.png", "rgba.avif", "8", 0},
        {"rgb16.png", "rgb16.avif", "16", 65535.0 / 4095 / 2 + 8},
        {"rgba8.png", "rgba.jxl", "8", 0},
        {"rgba16.png", "rgba16.jxl", "16", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        const ViewerRun run = viewer({"-o", dir.file(c.out), "-q", "100", "--depth", c.depth,
                                      "--frag", dir.file("id.frag"), dir.file(c.source)});
        ASSERT_EQ(run.status, 0) << run.err;
        const testpics::Samples want = testpics::readSamples(dir.file(c.source));
        const testpics::Samples got = testpics::readSamples(dir.file(c.out));
        ASSERT_EQ(got.width, want.width);
        ASSERT_EQ(got.height, want.height);
        ASSERT_EQ(got.channels, want.channels);
        ASSERT_EQ(got.bits, std::atoi(c.depth));
        double worst = 0;
        for (std::size_t i = 0; i < got.values.size(); ++i) {
            worst = std::max(worst, std::fabs(got.values[i] - want.values[i]));
        }
        EXPECT_LE(worst * (got.bits == 16 ? 65535 : 255), c.tolerance + 1e-6);
    }
}

// PFM rows run bottom to top and a float RGBA TIFF marks its alpha, as ImageMagick reads them:
// its PFM of a picture exports as that picture, and the viewer's PFM and float TIFF read back,
// without a warning, as the picture they were made from.
TEST_F(ExportFormats, PfmAndFloatTiffReadAsImageMagickReadsThem) {
    ASSERT_TRUE(shell(kMagick + " " + dir.file("rgb16.png") +
                      " -depth 32 -define quantum:format=floating-point " +
                      dir.file("magick.pfm")));
    const struct {
        const char* source;
        const char* out; // written by the viewer, then read by ImageMagick
    } cases[] = {{"magick.pfm", nullptr}, {"rgb16.png", "rgb.pfm"}, {"rgba16.png", "rgba.tif"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string source = c.out ? dir.file(c.source) : dir.file("rgb16.png");
        std::string read = dir.file(c.source) + ".out.png";
        if (c.out) {
            const ViewerRun run = viewer({"-o", dir.file(c.out), "--depth", "float", "--frag",
                                          dir.file("id.frag"), dir.file(c.source)});
            ASSERT_EQ(run.status, 0) << run.err;
            ChildProcess::Options options;
            options.argv = {kMagick, dir.file(c.out), "-depth", "16",
                            std::string(c.out[3] == 'a' ? "PNG64:" : "PNG48:") + read};
            ChildProcess magick(options);
            int status = -1;
            ASSERT_TRUE(magick.waitExit(30s, &status));
            ASSERT_EQ(status, 0);
            EXPECT_EQ(magick.err(), "");
        } else {
            const ViewerRun run =
                viewer({"-o", read, "--frag", dir.file("id.frag"), dir.file(c.source)});
            ASSERT_EQ(run.status, 0) << run.err;
        }
        const testpics::Samples want = testpics::readSamples(source);
        const testpics::Samples got = testpics::readSamples(read);
        ASSERT_EQ(got.width, want.width);
        ASSERT_EQ(got.height, want.height);
        ASSERT_EQ(got.channels, want.channels);
        double worst = 0;
        for (std::size_t i = 0; i < got.values.size(); ++i) {
            worst = std::max(worst, std::fabs(got.values[i] - want.values[i]));
        }
        EXPECT_LE(worst * 65535, 0.5);
    }
}

// Where the displayed pixel (x, y) of a picture stored w x h with that EXIF orientation comes
// from.
void storedPixel(int orientation, int w, int h, int x, int y, int& sx, int& sy) {
    switch (orientation) {
    case 2:
        sx = w - 1 - x, sy = y;
        break;
    case 3:
        sx = w - 1 - x, sy = h - 1 - y;
        break;
    case 4:
        sx = x, sy = h - 1 - y;
        break;
    case 5:
        sx = y, sy = x;
        break;
    case 6:
        sx = y, sy = h - 1 - x;
        break;
    case 7:
        sx = w - 1 - y, sy = h - 1 - x;
        break;
    case 8:
        sx = w - 1 - y, sy = x;
        break;
    default:
        sx = x, sy = y;
        break;
    }
}

// A HEIC (lossless, 4:4:4, RGB kept as it is) whose irot/imir boxes say `orientation`, by
// libheif's own encoder.
bool writeOrientedHeic(const std::string& path, const testpics::Samples& s, int orientation) {
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    bool ok = heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code ==
                  heif_error_Ok &&
              heif_image_create(s.width, s.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                                &image)
                      .code == heif_error_Ok &&
              heif_image_add_plane(image, heif_channel_interleaved, s.width, s.height, 8).code ==
                  heif_error_Ok;
    if (ok) {
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (int y = 0; y < s.height; ++y) {
            for (int x = 0; x < s.width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    plane[y * stride + x * 3 + c] =
                        static_cast<std::uint8_t>(std::lround(s.at(x, y, c) * 255));
                }
            }
        }
        heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
        nclx->matrix_coefficients = heif_matrix_coefficients_RGB_GBR;
        nclx->full_range_flag = 1;
        heif_image_set_nclx_color_profile(image, nclx);
        heif_nclx_color_profile_free(nclx);
        heif_encoder_set_lossless(encoder, 1);
        heif_encoder_set_parameter(encoder, "chroma", "444");
        heif_encoding_options* options = heif_encoding_options_alloc();
        options->image_orientation = static_cast<heif_orientation>(orientation);
        ok = heif_context_encode_image(context, image, encoder, options, nullptr).code ==
                 heif_error_Ok &&
             heif_context_write_to_file(context, path.c_str()).code == heif_error_Ok;
        heif_encoding_options_free(options);
    }
    if (image) {
        heif_image_release(image);
    }
    if (encoder) {
        heif_encoder_release(encoder);
    }
    heif_context_free(context);
    return ok;
}

// A lossless JPEG XL whose header says `orientation`, by libjxl's own encoder.
bool writeOrientedJxl(const std::string& path, const testpics::Samples& s, int orientation) {
    std::vector<std::uint8_t> pixels;
    for (double v : s.values) {
        pixels.push_back(static_cast<std::uint8_t>(std::lround(v * 255)));
    }
    JxlEncoder* encoder = JxlEncoderCreate(nullptr);
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = static_cast<std::uint32_t>(s.width);
    info.ysize = static_cast<std::uint32_t>(s.height);
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    info.uses_original_profile = JXL_TRUE;
    info.orientation = static_cast<JxlOrientation>(orientation);
    JxlColorEncoding colour;
    JxlColorEncodingSetToSRGB(&colour, JXL_FALSE);
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    JxlEncoderFrameSettings* settings = nullptr;
    bool ok =
        JxlEncoderSetBasicInfo(encoder, &info) == JXL_ENC_SUCCESS &&
        JxlEncoderSetColorEncoding(encoder, &colour) == JXL_ENC_SUCCESS &&
        (settings = JxlEncoderFrameSettingsCreate(encoder, nullptr)) != nullptr &&
        JxlEncoderSetFrameLossless(settings, JXL_TRUE) == JXL_ENC_SUCCESS &&
        JxlEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()) == JXL_ENC_SUCCESS;
    JxlEncoderCloseInput(encoder);
    std::vector<unsigned char> out(1 << 20);
    std::uint8_t* next = out.data();
    std::size_t room = out.size();
    ok = ok && JxlEncoderProcessOutput(encoder, &next, &room) == JXL_ENC_SUCCESS;
    JxlEncoderDestroy(encoder);
    out.resize(static_cast<std::size_t>(next - out.data()));
    return ok && testpics::writeBytes(path, out);
}

// Every orientation of HEIC (irot/imir) and JPEG XL (its header) comes out upright, and as
// stored with --no-auto-orient.
TEST_F(ExportFormats, HeicAndJxlOrientationsComeUpright) {
    const testpics::Samples source = testpics::readSamples(dir.file("rgb8.png"));
    ASSERT_EQ(source.channels, 3);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        for (const char* ext : {"heic", "jxl"}) {
            SCOPED_TRACE(std::string(ext) + " orientation " + std::to_string(orientation));
            const std::string name = "o" + std::to_string(orientation) + "." + ext;
            ASSERT_TRUE(ext == std::string("heic")
                            ? writeOrientedHeic(dir.file(name), source, orientation)
                            : writeOrientedJxl(dir.file(name), source, orientation));
            for (const bool upright : {true, false}) {
                const std::string out = dir.file(name + (upright ? ".up.png" : ".stored.png"));
                std::vector<std::string> args = {"-o", out, "--frag", dir.file("id.frag"),
                                                 dir.file(name)};
                if (!upright) {
                    args.push_back("--no-auto-orient");
                }
                const ViewerRun run = viewer(args);
                ASSERT_EQ(run.status, 0) << run.err;
                const testpics::Samples got = testpics::readSamples(out);
                const int shown = upright ? orientation : 1;
                const bool swapped = shown >= 5;
                ASSERT_EQ(got.width, swapped ? source.height : source.width);
                ASSERT_EQ(got.height, swapped ? source.width : source.height);
                double worst = 0;
                for (int y = 0; y < got.height; ++y) {
                    for (int x = 0; x < got.width; ++x) {
                        int sx = 0, sy = 0;
                        storedPixel(shown, source.width, source.height, x, y, sx, sy);
                        for (int c = 0; c < 3; ++c) {
                            worst =
                                std::max(worst, std::fabs(got.at(x, y, c) - source.at(sx, sy, c)));
                        }
                    }
                }
                // HEVC's lossless mode is a level off in places (as in the table above).
                EXPECT_LE(worst * 255, 1 + 1e-6);
            }
        }
    }
}

// The APP segments of a JPEG before its scan, as marker and the identifier they start with.
std::vector<std::pair<int, std::string>> appSegments(const std::vector<unsigned char>& jpeg) {
    std::vector<std::pair<int, std::string>> found;
    for (std::size_t i = 2; i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA;) {
        const std::size_t length = std::size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (jpeg[i + 1] >= 0xE0 && jpeg[i + 1] <= 0xEF) {
            const auto begin = jpeg.begin() + static_cast<std::ptrdiff_t>(i + 4);
            found.emplace_back(jpeg[i + 1],
                               std::string(begin, std::find(begin, begin + (length - 2), 0)));
        }
        i += 2 + length;
    }
    return found;
}

// A written JPEG says its colours are sRGB with an ICC profile, unless the stored values were
// asked for; it carries no EXIF, so no orientation of the source's can turn the upright pixels
// again. ImageMagick reads the file at the upright size and takes the profile for sRGB.
TEST_F(ExportFormats, JpegIsMarkedSrgbAndCarriesNoOrientation) {
    ASSERT_TRUE(shell(kMagick + " " + dir.file("rgb8.png") + " -quality 92 " + dir.file("p.jpg")));
    // An APP1 EXIF block (big-endian TIFF) holding orientation 6 alone, after the start marker.
    const std::vector<unsigned char> exif = {
        0xFF, 0xE1, 0,    34,   'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8,
        0,    1,    0x01, 0x12, 0,   3,   0,   0,   0, 1, 0,   6,   0, 0,  0, 0, 0, 0};
    std::vector<unsigned char> turned = testpics::readBytes(dir.file("p.jpg"));
    turned.insert(turned.begin() + 2, exif.begin(), exif.end());
    ASSERT_TRUE(testpics::writeBytes(dir.file("turned.jpg"), turned));
    ASSERT_TRUE(shell(kMagick + " " + dir.file("rgb8.png") + " -colorspace gray -quality 92 " +
                      dir.file("grey.jpg")));
    // An RGB profile would not fit a grey file: a grey one is written unmarked, as sRGB's grey.
    const struct {
        const char* out;
        std::vector<std::string> options;
        const char* in;
        bool marked, swapped;
    } cases[] = {
        {"display.jpg", {}, "turned.jpg", true, true},
        {"stored.jpg", {"--colour", "stored", "--no-auto-orient"}, "turned.jpg", false, false},
        {"grey-out.jpg", {}, "grey.jpg", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        std::vector<std::string> args = {"-o", dir.file(c.out), "--frag", dir.file("id.frag")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir.file(c.in));
        const ViewerRun run = viewer(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto segments = appSegments(testpics::readBytes(dir.file(c.out)));
        const bool icc = std::count(segments.begin(), segments.end(),
                                    std::make_pair(0xE2, std::string("ICC_PROFILE"))) == 1;
        EXPECT_EQ(icc, c.marked);
        for (const auto& segment : segments) {
            EXPECT_NE(segment.second, "Exif");
        }
        const testpics::Samples got = testpics::readSamples(dir.file(c.out));
        EXPECT_EQ(got.width, c.swapped ? h : w);
        if (c.marked) {
            ASSERT_EQ(std::system(("/usr/bin/identify -format '%[icc:description]' " +
                                   dir.file(c.out) + " > " + dir.file("icc.txt"))
                                      .c_str()),
                      0);
            const std::vector<unsigned char> text = testpics::readBytes(dir.file("icc.txt"));
            EXPECT_NE(std::string(text.begin(), text.end()).find("sRGB"), std::string::npos);
        }
    }
}

} // namespace
