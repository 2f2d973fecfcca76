// The real viewer exporting 16-bit, float, grey, palette and 8-bit pictures into every format:
// each file's depth and channels, and its samples against the shader's arithmetic computed here;
// every format at every --depth; the precision a contrast stretch keeps; and the window showing a
// 16-bit picture from its full-depth texture.
#include "child_process.h"
#include "export/EglContext.h"
#include "export/formats/OutputFormats.h"
#include "picture_files.h"
#include "viewer_on_screen.h"

#include <FreeImage.h>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include "util/ofGL.h"

using namespace std::chrono_literals;
using testpics::TempDir;
namespace fs = std::filesystem;

namespace {

// One finished run of the viewer. `ended` stays false when the process outlives the wait, and
// `status` starts at -1 so that a run without an exit status cannot pass for success.
struct ViewerRun {
    bool ended = false;
    int status = -1;
    std::string out, err;
};

// Runs the viewer to its end and collects what it printed. DISPLAY is taken out of the child's
// environment, so an export that needed an X server would fail here. `env` is handed to the child
// alone and leaves the test process as it was.
ViewerRun runViewer(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env = {}) {
    ChildProcess::Options options;
    options.argv = {BINARY_DIR "/bin/viewer"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.workingDirectory = SOURCE_DIR;
    options.env = env;
    options.unsetEnv = {"DISPLAY"};
    ChildProcess child(options);
    ViewerRun run;
    int signal = 0;
    run.ended = child.waitExit(60s, &run.status, &signal);
    run.out = child.out();
    run.err = child.err();
    return run;
}

// What the shader pair in data/ does to one sample.
double shade(double v, double contrast, double brightness) {
    // Contrast turns around mid grey and nothing is clamped here; callers clamp where the file
    // holds integers. With contrast 1.5 and brightness 0.1, a sample of 0.9 gives 0.4 * 1.5 + 0.6
    // = 1.2.
    return (v - 0.5) * contrast + 0.5 + brightness;
}

// FreeImage is started for the test process itself, which writes the inputs and reads the results;
// the viewer is a separate process. gtest builds a new fixture for each test, so file names can
// repeat between tests without meeting.
class ExportDepthFiles : public ::testing::Test {
protected:
    void SetUp() override { FreeImage_Initialise(FALSE); }
    void TearDown() override { FreeImage_DeInitialise(); }
    TempDir dir;
};

// What the expectations need to know about an input: `depth` picks the column of the format table,
// while `grey` and `alpha` decide the channel count and which source channel a sample is compared
// with.
struct Kind {
    const char* file;
    int depth; // 8, 16 or 32 (float)
    bool grey;
    bool alpha;
};

// Every kind of picture written into every format, one batch per format: the file's depth and
// channels are what the format holds of the picture's, and each sample is the shader's result on
// the picture's own sample (clamped where the file holds integers, as it comes in floats).
TEST_F(ExportDepthFiles, EachPictureKindInEachFormat) {
    // The sizes are odd on purpose of the check's reach: 41 RGB pixels take 123 bytes, no multiple
    // of 4, so a mistake in row padding would shear the picture and fail the comparison.
    const int w = 41, h = 23;
    const float contrast = 1.5f, brightness = 0.1f;
    // Stays within 0.05..0.95, and the phase moves by 1.9 per channel so that swapped channels do
    // not match. Shaded with the values above it spans -0.075 to 1.275, which makes the integer
    // files clamp at both ends.
    const auto wave = [](int x, int y, int ch) {
        return 0.5 + 0.45 * std::sin(x * 0.13 + y * 0.09 + ch * 1.9);
    };
    const Kind kinds[] = {{"rgb8.png", 8, false, false},   {"grey16.png", 16, true, false},
                          {"rgba16.png", 16, false, true}, {"rgbf.exr", 32, false, false},
                          {"greyf.pfm", 32, true, false},  {"palette.png", 8, false, false}};
    ASSERT_TRUE(testpics::writeRgb(dir.file("rgb8.png"), FIF_PNG, w, h, 24, [&](int x, int y) {
        return testpics::Rgba{int(wave(x, y, 0) * 255), int(wave(x, y, 1) * 255),
                              int(wave(x, y, 2) * 255), 255};
    }));
    ASSERT_TRUE(
        testpics::writeTyped(dir.file("grey16.png"), FIF_PNG, FIT_UINT16, w, h,
                             [&](int x, int y, int) { return std::round(wave(x, y, 0) * 65535); }));
    ASSERT_TRUE(testpics::writeTyped(
        dir.file("rgba16.png"), FIF_PNG, FIT_RGBA16, w, h,
        [&](int x, int y, int ch) { return std::round(wave(x, y, ch) * 65535); }));
    // Floats beyond 0..1 on both sides.
    ASSERT_TRUE(testpics::writeTyped(dir.file("rgbf.exr"), FIF_EXR, FIT_RGBF, w, h,
                                     [&](int x, int y, int ch) { return wave(x, y, ch) * 6 - 2; }));
    // Spans -0.85 to 1.85, so a grey float picture also has samples that integer files must clamp
    // and float files must keep, HDR's negatives aside.
    ASSERT_TRUE(testpics::writeTyped(dir.file("greyf.pfm"), FIF_PFM, FIT_FLOAT, w, h,
                                     [&](int x, int y, int) { return wave(x, y, 0) * 3 - 1; }));
    // Entry 200 is (200, 55, 164). Red and green are i and 255 - i, which no whole i makes equal,
    // so the palette has no grey entry and the picture counts as colour: three channels are
    // expected of it.
    std::vector<testpics::Rgba> palette;
    for (int i = 0; i < 256; ++i) {
        palette.push_back({i, 255 - i, i / 2 + 64, 255});
    }
    // The index runs from 0 to 40 * 3 + 22 * 5 = 230, so much of the palette is used and the mask
    // never has to wrap it at this size.
    ASSERT_TRUE(testpics::writePaletted(dir.file("palette.png"), FIF_PNG, w, h, 8, palette,
                                        [](int x, int y) { return (x * 3 + y * 5) & 0xFF; }));
    std::vector<std::string> inputs;
    std::vector<testpics::Samples> sources;
    for (const Kind& k : kinds) {
        inputs.push_back(dir.file(k.file));
        // The expected values start from the input as read back, not from `wave`. Rounding done
        // when the input was written is therefore no error of the viewer's, and both sides come
        // through the same reader in the same units.
        sources.push_back(testpics::readSamples(dir.file(k.file)));
        ASSERT_EQ(sources.back().width, w) << k.file;
    }

    // What is expected when no --depth is given. The grey float picture, for example, becomes a
    // one-channel 16-bit PNG, a one-channel float TIFF, and a three-channel float HDR.
    const struct {
        const char* ext;
        int from8, from16, fromFloat; // the depth written for each depth of picture
        bool alpha, grey;             // whether it keeps alpha, and grey as one channel
    } formats[] = {
        {"png", 8, 16, 16, true, true},   {"tif", 8, 16, 32, true, true},
        {"jpg", 8, 8, 8, false, true},    {"bmp", 8, 8, 8, false, true},
        {"tga", 8, 8, 8, true, true},     {"exr", 32, 32, 32, true, true},
        {"pfm", 32, 32, 32, false, true}, {"hdr", 32, 32, 32, false, false},
    };
    for (const auto& f : formats) {
        SCOPED_TRACE(f.ext);
        // With several inputs, -o names a directory and each result keeps its input's stem:
        // rgb8.png written as TIFF is read back from out-tif/rgb8.tif.
        const std::string out = dir.file(std::string("out-") + f.ext);
        std::vector<std::string> args = {"-o",       out,
                                         "--format", f.ext,
                                         "-c",       std::to_string(contrast),
                                         "-b",       std::to_string(brightness)};
        args.insert(args.end(), inputs.begin(), inputs.end());
        const ViewerRun run = runViewer(args);
        ASSERT_TRUE(run.ended);
        ASSERT_EQ(run.status, 0) << run.err;
        // A successful export is silent, so a stray warning fails the test as well.
        EXPECT_EQ(run.out + run.err, "");
        for (std::size_t i = 0; i < std::size(kinds); ++i) {
            const Kind& k = kinds[i];
            SCOPED_TRACE(k.file);
            const std::string stem = std::string(k.file).substr(0, std::string(k.file).find('.'));
            const testpics::Samples file = testpics::readSamples(out + "/" + stem + "." + f.ext);
            ASSERT_EQ(file.width, w);
            ASSERT_EQ(file.height, h);
            const int depth = k.depth == 8 ? f.from8 : k.depth == 16 ? f.from16 : f.fromFloat;
            EXPECT_EQ(file.bits, depth);
            // Grey counts as one channel where the format keeps it and is spread over three where
            // it does not; alpha adds one where kept. rgba16.png gives 4 channels in PNG and 3 in
            // JPEG.
            const int channels = (k.grey && f.grey ? 1 : 3) + (k.alpha && f.alpha ? 1 : 0);
            ASSERT_EQ(file.channels, channels);
            const testpics::Samples& source = sources[i];
            // `worst` is the error as a multiple of what is allowed for that sample, so a single
            // bound of 1.0 serves every depth and format. `total` is the plain error, for the
            // average that JPEG is judged by.
            double worst = 0, total = 0;
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    // The brightest shaded channel of the pixel, needed for HDR: its three
                    // channels share one exponent, so a dim channel is stored in steps set by the
                    // brightest one. Starting from 0 keeps the tolerance from going negative when
                    // all three are below zero.
                    double largest = 0;
                    for (int c = 0; c < 3; ++c) {
                        largest = std::max(
                            largest, shade(source.at(x, y, k.grey ? 0 : c), contrast, brightness));
                    }
                    for (int c = 0; c < channels; ++c) {
                        // Index 3 exists only in a file with colour and alpha, and the shader is
                        // expected to pass alpha through without contrast or brightness.
                        const bool isAlpha = c == 3;
                        const double v = source.at(x, y, k.grey ? 0 : c);
                        double want = isAlpha ? v : shade(v, contrast, brightness);
                        // Floats: single-precision shading of neighbours that differ by up to 0.1
                        // (the stricter bound on smooth values is checked below).
                        double allowed = 1e-4 * std::max(1.0, std::abs(want));
                        // Integer files clamp to 0..1 before rounding, so the expectation does
                        // too. The tolerance is about one level at 8 bits and two levels at 16.
                        if (depth != 32) {
                            want = std::clamp(want, 0.0, 1.0);
                            allowed = depth == 8 ? 1.01 / 255 : 2.0 / 65535;
                        } else if (std::string(f.ext) == "hdr") {
                            // HDR cannot hold negative values. The brightest channel's 8-bit
                            // mantissa lies in 128..255, so one step is at most 1/128 of it, about
                            // 0.8 %, which the 1 % bound covers; the 1e-6 is for black pixels.
                            want = std::max(want, 0.0);
                            allowed = 0.01 * largest + 1e-6;
                        }
                        const double error = std::abs(file.at(x, y, c) - want);
                        total += error;
                        worst = std::max(worst, error / allowed);
                    }
                }
            }
            // JPEG is lossy: only its average error counts.
            if (std::string(f.ext) == "jpg") {
                // An average of 0.04 of the full range is about 10 of 255 levels, enough to catch
                // swapped channels or missing shading but not the codec's own loss.
                EXPECT_LT(total / (w * h * channels), 0.04);
            } else {
                EXPECT_LE(worst, 1.0);
            }
        }
    }
}

// A 16-bit grey ramp through all 65536 levels, stretched 16 times around mid grey into a 16-bit
// PNG: every sample within 2 levels of the exact result, and the stretched sixteenth keeps
// thousands of levels where an 8-bit path keeps 16.
TEST_F(ExportDepthFiles, AStretchedSixteenBitRampKeepsItsLevels) {
    // Row y, column x holds y * 256 + x, so each 16-bit value occurs exactly once.
    ASSERT_TRUE(testpics::writeTyped(dir.file("ramp.tif"), FIF_TIFF, FIT_UINT16, 256, 256,
                                     [](int x, int y, int) { return y * 256 + x; }));
    for (const char* depth : {"16", "8"}) {
        SCOPED_TRACE(depth);
        const std::string out = dir.file(std::string("ramp") + depth + ".png");
        const ViewerRun run =
            runViewer({"-o", out, "-c", "16", "--depth", depth, dir.file("ramp.tif")});
        ASSERT_TRUE(run.ended);
        ASSERT_EQ(run.status, 0) << run.err;
        const testpics::Samples file = testpics::readSamples(out);
        ASSERT_EQ(file.width, 256);
        ASSERT_EQ(file.channels, 1);
        const bool deep = std::string(depth) == "16";
        EXPECT_EQ(file.bits, deep ? 16 : 8);
        std::set<double> levels;
        double worst = 0;
        for (int y = 0; y < 256; ++y) {
            for (int x = 0; x < 256; ++x) {
                const double v = (y * 256 + x) / 65535.0;
                // The stretch maps 0.46875..0.53125, which is 0.5 plus or minus 1/32, onto 0..1;
                // everything outside ends up black or white.
                const double want = std::clamp((v - 0.5) * 16 + 0.5, 0.0, 1.0);
                worst = std::max(worst, std::abs(file.at(x, y, 0) - want));
                // Just the samples that are not clamped are counted. They are the inputs 30720 to
                // 34815, 4096 values, and neighbours among them lie 16 output levels apart, so an
                // error of 2 levels cannot merge two of them.
                if (v >= 0.46875 && v <= 0.53125) {
                    levels.insert(file.at(x, y, 0));
                }
            }
        }
        if (deep) {
            EXPECT_LE(worst * 65535, 2.0);
            EXPECT_GE(levels.size(), 4000u);
        } else {
            // Half a level plus a little slack: the 8-bit result has to be rounded to the nearest
            // level, since cutting the fraction off would be wrong by nearly a whole one.
            EXPECT_LE(worst * 255, 0.51);
            EXPECT_LE(levels.size(), 256u);
        }
    }
}

// Float values from 0 to 100, darkened by 1 into EXR: nothing clamps, every value kept to 1e-5.
TEST_F(ExportDepthFiles, AFloatPictureKeepsItsHighValues) {
    // The samples are numbered 0 to 64 * 64 * 3 - 1 = 12287, so they climb evenly from 0 to
    // exactly 100 and no two are alike.
    const auto value = [](int x, int y, int ch) { return ((y * 64 + x) * 3 + ch) * 100.0 / 12287; };
    ASSERT_TRUE(testpics::writeTyped(dir.file("bright.exr"), FIF_EXR, FIT_RGBF, 64, 64, value));
    const ViewerRun run =
        runViewer({"-o", dir.file("out.exr"), "-b", "-1", dir.file("bright.exr")});
    ASSERT_TRUE(run.ended);
    ASSERT_EQ(run.status, 0) << run.err;
    const testpics::Samples file = testpics::readSamples(dir.file("out.exr"));
    ASSERT_EQ(file.bits, 32);
    ASSERT_EQ(file.channels, 3);
    int wrong = 0;
    double highest = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            for (int c = 0; c < 3; ++c) {
                // Narrowed to float first because that is what the input file holds; the
                // subtraction is then done in double, so the reference adds no rounding of its
                // own.
                const double want = static_cast<float>(value(x, y, c)) - 1.0;
                // Relative above 1 and absolute below: a result of 99 may be off by about 0.001,
                // one near 0 by 0.00001. The brightest sample is held to a tighter bound after the
                // loop.
                wrong += std::abs(file.at(x, y, c) - want) > 1e-5 * std::max(1.0, std::abs(want));
                highest = std::max(highest, file.at(x, y, c));
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_NEAR(highest, 99.0, 1e-4);
}

// The formats named with the depths they hold in a refusal of --depth: "PNG holds 8 and 16,
// TIFF 8, 16 and float, ..." read as each name's list of depths.
std::map<std::string, std::vector<std::string>> depthsNamed(const std::string& list) {
    // Names wait in `names` until depths follow, and each depth is then given to all waiting
    // names. "PNG holds 8 and 16, TIFF 8" files PNG under 8, then under 8 and 16; TIFF, a name
    // after depths, starts a new group and gets 8 alone.
    std::map<std::string, std::vector<std::string>> held;
    std::vector<std::string> names, depths;
    std::istringstream words(list);
    for (std::string word; words >> word;) {
        if (!word.empty() && word.back() == ',') {
            word.pop_back();
        }
        if (word == "and" || word == "holds" || word == "hold") {
            continue;
        }
        // A name of two words.
        if (word == "XL" && !names.empty() && names.back() == "JPEG") {
            // The word JPEG has already been filed as a format of its own, so that entry goes and
            // the pair is filed under its full name. In "JPEG and JPEG XL hold 8" the plain JPEG
            // is still waiting in `names`, so the 8 brings its entry back.
            held.erase(names.back());
            names.back() += " XL";
            held[names.back()] = depths;
            continue;
        }
        const bool depth = word == "8" || word == "16" || word == "float";
        // A name that comes after depths closes the group before it. Without this, the next
        // format's depths would also be added to the earlier names.
        if (!depth && !depths.empty()) {
            names.clear();
            depths.clear();
        }
        (depth ? depths : names).push_back(word);
        // Stored again after every word, so a name is filed even before its first depth and its
        // list is complete once the group ends.
        for (const std::string& name : names) {
            held[name] = depths;
        }
    }
    return held;
}

// Every registered format at each --depth: the depths it holds are written at that depth, with
// the channels it keeps and the picture's samples; the others are refused with status 2 and one
// line that names what every format holds, before anything is written.
TEST_F(ExportDepthFiles, EveryFormatAtEveryDepth) {
    const int w = 29, h = 17;
    const auto wave = [](int x, int y, int ch) {
        return 0.5 + 0.45 * std::sin(x * 0.13 + y * 0.09 + ch * 1.9);
    };
    ASSERT_TRUE(testpics::writeRgb(dir.file("rgb8.png"), FIF_PNG, w, h, 24, [&](int x, int y) {
        return testpics::Rgba{int(wave(x, y, 0) * 255), int(wave(x, y, 1) * 255),
                              int(wave(x, y, 2) * 255), 255};
    }));
    ASSERT_TRUE(
        testpics::writeTyped(dir.file("grey16.png"), FIF_PNG, FIT_UINT16, w, h,
                             [&](int x, int y, int) { return std::round(wave(x, y, 0) * 65535); }));
    ASSERT_TRUE(testpics::writeTyped(
        dir.file("rgba16.png"), FIF_PNG, FIT_RGBA16, w, h,
        [&](int x, int y, int ch) { return std::round(wave(x, y, ch) * 65535); }));
    // One input for each layout: colour, grey, and colour with alpha. The 8-bit one has to be
    // widened for --depth 16 and float, and the 16-bit ones narrowed for --depth 8.
    const Kind kinds[] = {{"rgb8.png", 8, false, false},
                          {"grey16.png", 16, true, false},
                          {"rgba16.png", 16, false, true}};
    std::vector<std::string> inputs;
    std::vector<testpics::Samples> sources;
    for (const Kind& k : kinds) {
        inputs.push_back(dir.file(k.file));
        sources.push_back(testpics::readSamples(dir.file(k.file)));
    }
    // Ties the word on the command line to the sample type a format is asked about and to the bits
    // read back from the file. The order matters too: refusals are compared with depths listed in
    // this order.
    const struct {
        const char* arg;
        SampleType sample;
        int bits;
    } depths[] = {{"8", SampleType::Byte, 8},
                  {"16", SampleType::Short, 16},
                  {"float", SampleType::Float, 32}};

    // Goes through the registry, so a newly registered format is tested without a change here. A
    // lossy one must also be added to the names near the end of the loop, or its samples are held
    // to the exact bounds.
    for (const OutputFormat* format : outputFormats()) {
        const std::string name = format->name, ext = format->extensions[0];
        for (const auto& depth : depths) {
            SCOPED_TRACE(name + " --depth " + depth.arg);
            // Each format and depth has its own path, such as png-16, so the check that a refused
            // run left nothing behind cannot be upset by an earlier run.
            const std::string out = dir.file(ext + "-" + depth.arg);
            std::vector<std::string> args = {"-o", out, "--format", ext, "--depth", depth.arg};
            args.insert(args.end(), inputs.begin(), inputs.end());
            const ViewerRun run = runViewer(args);
            ASSERT_TRUE(run.ended);
            EXPECT_EQ(run.out, "");
            if (!format->holds(depth.sample)) {
                EXPECT_EQ(run.status, 2);
                const std::string start = "viewer: --depth " + std::string(depth.arg) +
                                          " cannot be written as " + name + ": ";
                const std::string end = "\nTry 'viewer --help' for more information.\n";
                // Searching backwards from position 0 can match there alone, which makes this a
                // test for the prefix.
                ASSERT_EQ(run.err.rfind(start, 0), 0u) << run.err;
                // Ensures there is a list between the two fixed parts, and keeps the unsigned
                // subtractions below from wrapping when the message is shorter than expected.
                ASSERT_GT(run.err.size(), start.size() + end.size());
                ASSERT_EQ(run.err.substr(run.err.size() - end.size()), end);
                const auto named = depthsNamed(
                    run.err.substr(start.size(), run.err.size() - start.size() - end.size()));
                // The equal count rules out names that are not registered, and the loop below
                // rules out missing ones; together they make the two sets the same.
                EXPECT_EQ(named.size(), outputFormats().size()) << run.err;
                for (const OutputFormat* other : outputFormats()) {
                    std::vector<std::string> held;
                    for (const auto& d : depths) {
                        if (other->holds(d.sample)) {
                            held.push_back(d.arg);
                        }
                    }
                    const auto found = named.find(other->name);
                    ASSERT_NE(found, named.end()) << other->name << " in " << run.err;
                    EXPECT_EQ(found->second, held) << other->name << " in " << run.err;
                }
                // The refusal has to come before the output directory is made, not just before the
                // first picture is written.
                EXPECT_FALSE(fs::exists(out));
                continue;
            }
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            for (std::size_t i = 0; i < std::size(kinds); ++i) {
                const Kind& k = kinds[i];
                SCOPED_TRACE(k.file);
                const std::string stem =
                    std::string(k.file).substr(0, std::string(k.file).find('.'));
                const testpics::Samples file = testpics::readSamples(out + "/" + stem + "." + ext);
                ASSERT_EQ(file.width, w);
                ASSERT_EQ(file.height, h);
                EXPECT_EQ(file.bits, depth.bits);
                const int channels = (k.grey && format->keeps(Layout::Grey) ? 1 : 3) +
                                     (k.alpha && format->keeps(Layout::Rgba) ? 1 : 0);
                ASSERT_EQ(file.channels, channels);
                const testpics::Samples& source = sources[i];
                // No contrast or brightness is given, so the samples are compared with the source
                // directly. Narrowing to 8 bits must round to the nearest level, 16 bits may be
                // one level off, and float is nearly exact.
                const double allowed = depth.bits == 8    ? 0.51 / 255
                                       : depth.bits == 16 ? 1.0 / 65535
                                                          : 1e-6;
                double total = 0;
                int wrong = 0;
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < w; ++x) {
                        double largest = 0;
                        for (int c = 0; c < 3; ++c) {
                            largest = std::max(largest, source.at(x, y, k.grey ? 0 : c));
                        }
                        for (int c = 0; c < channels; ++c) {
                            const double want = source.at(x, y, k.grey ? 0 : c);
                            const double error = std::abs(file.at(x, y, c) - want);
                            total += error;
                            wrong += error > (name == "HDR" ? 0.01 * largest + 1e-6 : allowed);
                        }
                    }
                }
                // The lossy formats lose detail: only their average error counts.
                if (name == "JPEG" || name == "WebP" || name == "AVIF" || name == "JPEG XL") {
                    EXPECT_LT(total / (w * h * channels), 0.04);
                } else {
                    EXPECT_EQ(wrong, 0);
                }
            }
        }
    }
}

// NaN and infinite samples go through the shader and into float files as the driver gives
// them: no crash, no refusal, nothing finite made of them. (The driver's linear filter turns an
// infinity into NaN: it interpolates as a + w(b - a).) Finite samples elsewhere are untouched.
TEST_F(ExportDepthFiles, NonFiniteSamplesComeThroughAsTheDriverGivesThem) {
    // HUGE_VAL is infinity in IEEE arithmetic. The odd samples stand five columns apart with plain
    // 1.0 between them, so filtering that reaches a neighbour does not carry one of them into the
    // next, or into the 2.5 in the last column.
    const double nan = std::nan(""), inf = HUGE_VAL;
    const auto value = [&](int x, int, int) {
        return x == 0 ? nan : x == 5 ? inf : x == 10 ? -inf : x == 15 ? 2.5 : 1.0;
    };
    ASSERT_TRUE(testpics::writeTyped(dir.file("odd.pfm"), FIF_PFM, FIT_FLOAT, 16, 1, value));
    for (const char* out : {"out.pfm", "out.exr"}) {
        SCOPED_TRACE(out);
        const ViewerRun run = runViewer({"-o", dir.file(out), dir.file("odd.pfm")});
        ASSERT_TRUE(run.ended);
        ASSERT_EQ(run.status, 0) << run.err;
        const testpics::Samples file = testpics::readSamples(dir.file(out));
        ASSERT_EQ(file.bits, 32);
        ASSERT_EQ(file.width, 16);
        EXPECT_TRUE(std::isnan(file.at(0, 0, 0))) << file.at(0, 0, 0);
        // Infinity may arrive as infinity or as NaN, so the test asks just that it has not turned
        // into a finite number. The NaN in column 0 must still be NaN.
        EXPECT_FALSE(std::isfinite(file.at(5, 0, 0))) << file.at(5, 0, 0);
        EXPECT_FALSE(std::isfinite(file.at(10, 0, 0))) << file.at(10, 0, 0);
        EXPECT_NEAR(file.at(15, 0, 0), 2.5, 1e-4);
    }
}

// A 16-bit grey picture one pixel wider than the driver's texture size is shaded in tiles and
// keeps its depth, its grey and every sample (the shader pair in data/ at contrast 1 passes
// them through), across the seam too.
TEST_F(ExportDepthFiles, ASixteenBitPictureBeyondTheTextureSizeKeepsItsSamples) {
    // The limit is asked of the driver through a context of the test's own, which ends with this
    // block, before the viewer is started.
    GLint most = 0;
    {
        EglContext context;
        std::string problem;
        ASSERT_TRUE(context.create(problem)) << problem;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &most);
    }
    ASSERT_GT(most, 0);
    // The smallest width that no longer fits one texture, so the last tile has very little picture
    // of its own and the seam lies near the right edge.
    const int w = most + 1;
    // 7919 is odd, so values repeat only after 65536 columns, and neighbours are thousands of
    // levels apart: column 9 holds 71271 - 65536 = 5735. A tile shifted by one pixel is therefore
    // far outside the one level allowed. The product fits an int up to a width of about 271,000.
    const auto sample = [](int x) { return (x * 7919) % 65536; };
    ASSERT_TRUE(testpics::writeTyped(dir.file("wide.png"), FIF_PNG, FIT_UINT16, w, 1,
                                     [&](int x, int, int) { return sample(x); }));
    const ViewerRun run = runViewer({"-o", dir.file("out.png"), dir.file("wide.png")});
    ASSERT_TRUE(run.ended);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    const testpics::Samples file = testpics::readSamples(dir.file("out.png"));
    ASSERT_EQ(file.width, w);
    EXPECT_EQ(file.bits, 16);
    EXPECT_EQ(file.channels, 1);
    int wrong = 0;
    // Stops after five wrong samples, so a shifted tile does not fill the log with thousands of
    // failures.
    for (int x = 0; x < w && wrong < 5; ++x) {
        if (std::abs(file.at(x, 0, 0) * 65535 - sample(x)) > 1) {
            ADD_FAILURE() << "x " << x << ": " << file.at(x, 0, 0) * 65535 << " for " << sample(x);
            ++wrong;
        }
    }
}

// Without float textures a float picture still exports, from its 8-bit conversion, with one
// notice line.
TEST_F(ExportDepthFiles, WithoutFloatTexturesOneNoticeAndEightBitSamples) {
    // Samples reach 15 * 0.5 + 2 = 9.5, so a result that never exceeds 1 shows that the 8-bit
    // conversion was used.
    ASSERT_TRUE(testpics::writeTyped(dir.file("f.exr"), FIF_EXR, FIT_RGBF, 16, 8,
                                     [](int x, int, int ch) { return x * 0.5 + ch; }));
    // Mesa reads this variable and hides the named extension, which gives the viewer a driver
    // without float textures. With another driver it has no effect.
    const ViewerRun run = runViewer({"-o", dir.file("out.exr"), dir.file("f.exr")},
                                    {{"MESA_EXTENSION_OVERRIDE", "-GL_ARB_texture_float"}});
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find("GL_ARB_texture_float"), std::string::npos) << run.err;
    const testpics::Samples file = testpics::readSamples(dir.file("out.exr"));
    ASSERT_EQ(file.bits, 32);
    // Tone-mapped into 0..1 before the shader, as before.
    EXPECT_LE(*std::max_element(file.values.begin(), file.values.end()), 1.0);
    // Rules out a black picture, which would meet the upper bound as well.
    EXPECT_GT(*std::max_element(file.values.begin(), file.values.end()), 0.5);
}

// The window draws a 16-bit picture from its 16-bit texture: a ramp over the sixteenth around
// mid grey, stretched 16 times, shows hundreds of screen levels where an 8-bit texture has 16.
TEST(ExportDepthWindow, AStretchedSixteenBitRampShowsNoBands) {
    FreeImage_Initialise(FALSE);
    TempDir dir;
    const int w = 1000;
    ASSERT_TRUE(
        testpics::writeTyped(dir.file("ramp.png"), FIF_PNG, FIT_UINT16, w, 8, [&](int x, int, int) {
            // Column 0 holds 0.46875 and column 999 holds 0.53125, which contrast 16 spreads over
            // 0..1. That is about four columns for each of the screen's 256 levels.
            return std::round((0.46875 + 0.0625 * x / (w - 1)) * 65535);
        }));
    FreeImage_DeInitialise();
    ViewerOnScreen::Options options;
    options.args = {"-c", "16", dir.file("ramp.png")};
    options.workingDirectory = SOURCE_DIR;
    ViewerOnScreen viewer(options);
    ASSERT_TRUE(viewer.started());
    std::set<int> levels;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    // The window may not have drawn the picture yet, so frames are grabbed until one shows enough
    // levels or 15 seconds are over.
    while (levels.size() < 200 && std::chrono::steady_clock::now() < deadline) {
        const XClient::Image frame = viewer.x->grab(viewer.window);
        // Levels are counted afresh for each frame; adding them up over several could reach 200
        // without any single frame showing that many.
        levels.clear();
        // The picture's left edge is at column 10, and row 44 lies inside its eight rows. The
        // minimum keeps the loop within a window narrower than the picture.
        for (int x = 10; x < std::min(frame.width, 10 + w); ++x) {
            levels.insert(frame.at(x, 44).r);
        }
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_GE(levels.size(), 200u);
}

} // namespace

namespace {

// --linear: samples through an identity shader come back exactly, at their own depth and kind;
// a shader that averages two neighbours averages their light (black and white give 188, not the
// 128 of their encoded values).
TEST_F(ExportDepthFiles, LinearLightRoundTripsAndBlendsLight) {
    // The stream is a temporary, closed at the end of the statement, so the shader is complete on
    // disk before the viewer opens it.
    std::ofstream(dir.file("id.frag"))
        << "uniform sampler2D tex;\n"
           "void main() { gl_FragColor = texture2D(tex, gl_TexCoord[0].xy); }\n";
    std::ofstream(dir.file("pair.frag"))
        << "#extension GL_ARB_texture_rectangle : enable\n"
           "uniform sampler2DRect tex;\n"
           "void main() { vec2 at = gl_TexCoord[0].xy;\n"
           "  gl_FragColor = 0.5 * (texture2DRect(tex, at) +\n"
           "                        texture2DRect(tex, at + vec2(1.0, 0.0))); }\n";
    ASSERT_TRUE(testpics::writeRgb(dir.file("rgb8.png"), FIF_PNG, 13, 7, 24, [](int x, int y) {
        return testpics::Rgba{(x * 37 + y * 11) % 256, (x * 5 + y * 90) % 256, (x * y) % 256, 255};
    }));
    // Multiples of 1/255, which at 16 bits are multiples of 257; the step of 5 per channel keeps
    // the channels apart.
    const auto level = [](int x, int y, int c) {
        return ((x * 37 + y * 11 + c * 5) % 256) / 255.0;
    };
    const struct {
        const char* name;
        FREE_IMAGE_TYPE type;
        int channels;
    } kinds[] = {{"rgb8.png", FIT_BITMAP, 3},
                 {"rgb16.png", FIT_RGB16, 3},
                 {"rgba16.png", FIT_RGBA16, 4},
                 {"grey16.png", FIT_UINT16, 1},
                 {"rgbf.tif", FIT_RGBF, 3}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(k.type == FIT_BITMAP ||
                    testpics::writeTyped(dir.file(k.name), k.name[4] == 'f' ? FIF_TIFF : FIF_PNG,
                                         k.type, 13, 7, [&](int x, int y, int c) {
                                             return k.type == FIT_RGBF ? level(x, y, c)
                                                                       : level(x, y, c) * 65535;
                                         }));
        // The output keeps the input's name and extension, so its format is the same and both bits
        // and channels can be required to match.
        const std::string out = dir.file(std::string("out-") + k.name);
        const ViewerRun run =
            runViewer({"-o", out, "--linear", "--frag", dir.file("id.frag"), dir.file(k.name)});
        ASSERT_EQ(run.status, 0) << run.err;
        const testpics::Samples want = testpics::readSamples(dir.file(k.name));
        const testpics::Samples got = testpics::readSamples(out);
        ASSERT_EQ(got.channels, want.channels);
        ASSERT_EQ(got.bits, want.bits);
        // A tenth of a 16-bit level means that integer samples must come back unchanged after
        // going to linear light and back; floats are allowed the rounding of those two
        // conversions.
        for (std::size_t i = 0; i < got.values.size(); ++i) {
            ASSERT_NEAR(got.values[i], want.values[i], k.type == FIT_RGBF ? 2e-6 : 0.1 / 65535)
                << i;
        }
    }

    // Black in even columns and white in odd ones, so a pixel and its right neighbour are always
    // one of each.
    ASSERT_TRUE(testpics::writeRgb(dir.file("stripes.png"), FIF_PNG, 8, 2, 24, [](int x, int) {
        const int v = x % 2 ? 255 : 0;
        return testpics::Rgba{v, v, v, 255};
    }));
    for (const bool linear : {false, true}) {
        SCOPED_TRACE(linear);
        std::vector<std::string> args = {"-o", dir.file("pair.png"), "--frag",
                                         dir.file("pair.frag"), dir.file("stripes.png")};
        if (linear) {
            args.push_back("--linear");
        }
        const ViewerRun run = runViewer(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const testpics::Samples got = testpics::readSamples(dir.file("pair.png"));
        // Column 2 is black and column 3 white. Averaging the encoded values gives 127.5, stored
        // as 128; averaging the light gives 0.5, which the sRGB curve encodes as about 0.735, or
        // 188 of 255.
        EXPECT_NEAR(got.at(2, 0, 0) * 255, linear ? 188 : 128, 0.5);
    }
}

} // namespace
