// Every registered output format, through the export's writer: each depth and channel layout it
// claims comes back from the file as written (read by FreeImage), each one it does not claim is
// refused, and a write the system cuts short leaves nothing behind.
#include "export/PictureWriter.h"
#include "export/formats/OutputFormats.h"
#include "picture_files.h"

#include <FreeImage.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;
using testpics::TempDir;

constexpr SampleType kDepths[] = {SampleType::Byte, SampleType::Short, SampleType::Float};
constexpr Layout kLayouts[] = {Layout::Grey, Layout::GreyAlpha, Layout::Rgb, Layout::Rgba};

int channelsOf(Layout layout) {
    return layout == Layout::Grey        ? 1
           : layout == Layout::GreyAlpha ? 2
           : layout == Layout::Rgb       ? 3
                                         : 4;
}

// A smooth picture whose channels and rows all differ, so that a swapped channel, a flipped or
// shifted row shows; floats reach beyond 0..1 on both sides.
double wanted(int x, int y, int c, SampleType depth) {
    const double v = 0.5 + 0.45 * std::sin(x * 0.13 + y * 0.09 + c * 1.9);
    return depth == SampleType::Byte    ? std::round(v * 255) / 255
           : depth == SampleType::Short ? std::round(v * 65535) / 65535
                                        : static_cast<float>(v * 6 - 2);
}

// The picture as the renderer leaves it: bottom row first, blue first where the format wants it.
ExportPixels makePixels(int w, int h, SampleType depth, Layout layout, bool blueFirst) {
    ExportPixels p;
    p.width = w;
    p.height = h;
    p.sample = depth;
    p.grey = layout == Layout::Grey || layout == Layout::GreyAlpha;
    p.alpha = layout == Layout::GreyAlpha || layout == Layout::Rgba;
    p.blueFirst = blueFirst && depth == SampleType::Byte && !p.grey;
    const int n = p.channels();
    const std::size_t size = bytesPerSample(depth);
    p.pitch = exportPitch(w, n, depth);
    p.bytes = PixelBuffer::allocate(p.pitch * h);
    for (int y = 0; y < h; ++y) {
        unsigned char* row = p.bytes.data() + (h - 1 - y) * p.pitch;
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < n; ++c) {
                const int stored = p.blueFirst && c < 3 ? 2 - c : c;
                unsigned char* at = row + (x * n + stored) * size;
                const double v = wanted(x, y, c, depth);
                if (depth == SampleType::Byte) {
                    *at = static_cast<unsigned char>(std::lround(v * 255));
                } else if (depth == SampleType::Short) {
                    const std::uint16_t s = static_cast<std::uint16_t>(std::lround(v * 65535));
                    std::memcpy(at, &s, 2);
                } else {
                    const float f = static_cast<float>(v);
                    std::memcpy(at, &f, 4);
                }
            }
        }
    }
    return p;
}

std::vector<std::string> folder(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

class OutputFormats : public ::testing::Test {
protected:
    void SetUp() override {
        FreeImage_Initialise(FALSE);
        exportReadUmask();
    }
    void TearDown() override { FreeImage_DeInitialise(); }
    TempDir dir;
};

TEST_F(OutputFormats, EachKeepsWhatItClaimsAndRefusesTheRest) {
    const int w = 67, h = 45;
    for (const OutputFormat* format : outputFormats()) {
        const std::string name = format->name;
        for (const SampleType depth : kDepths) {
            for (const Layout layout : kLayouts) {
                const int n = channelsOf(layout);
                SCOPED_TRACE(name + " " + std::to_string(8 << static_cast<int>(depth)) + "-bit, " +
                             std::to_string(n) + " channels");
                const std::string path = dir.file("out." + std::string(format->extensions[0]));
                ExportPixels pixels = makePixels(w, h, depth, layout, format->blueFirst);
                const WriteResult written = writePicture(pixels, path, *format);
                if (!format->holds(depth) || !format->keeps(layout)) {
                    EXPECT_EQ(written.failure, WriteFailure::Unsupported) << written.message;
                    EXPECT_EQ(folder(dir.path()), std::vector<std::string>());
                    continue;
                }
                ASSERT_TRUE(written.ok()) << written.message;
                const testpics::Samples read = testpics::readSamples(path);
                fs::remove(path);
                ASSERT_EQ(read.width, w);
                ASSERT_EQ(read.height, h);
                EXPECT_EQ(read.bits, 8 << static_cast<int>(depth));
                // FreeImage reads grey and alpha as RGBA.
                ASSERT_EQ(read.channels, layout == Layout::GreyAlpha ? 4 : n);
                const auto want = [&](int x, int y, int c) {
                    const int from = layout == Layout::GreyAlpha ? (c < 3 ? 0 : 1) : c;
                    return wanted(x, y, from, depth);
                };
                double total = 0;
                int wrong = 0;
                for (int y = 0; y < h; ++y) {
                    for (int x = 0; x < w; ++x) {
                        for (int c = 0; c < read.channels; ++c) {
                            const double got = read.at(x, y, c);
                            total += std::abs(got - want(x, y, c));
                            if (name == "HDR") {
                                // A mantissa of 8 bits under an exponent shared by the pixel's
                                // three samples, and no negative values.
                                const double largest =
                                    std::max({want(x, y, 0), want(x, y, 1), want(x, y, 2)});
                                wrong += std::abs(got - std::max(want(x, y, c), 0.0)) >
                                         0.01 * largest + 1e-6;
                            } else {
                                wrong += std::abs(got - want(x, y, c)) > 1e-9;
                            }
                        }
                    }
                }
                // The lossy formats lose detail: only their average error counts.
                if (name == "JPEG" || name == "WebP" || name == "AVIF" || name == "JPEG XL") {
                    EXPECT_LT(total / (w * h * read.channels), 0.04);
                } else {
                    EXPECT_EQ(wrong, 0);
                }
            }
        }
    }
}

// The first depth and layout a format holds, for tests that need any picture it takes.
ExportPixels anyPixels(const OutputFormat& format, int w, int h) {
    for (const SampleType depth : kDepths) {
        for (const Layout layout : {Layout::Rgb, Layout::Grey}) {
            if (format.holds(depth) && format.keeps(layout)) {
                return makePixels(w, h, depth, layout, format.blueFirst);
            }
        }
    }
    return {};
}

// A file the system will not let grow (a full disk, a quota) fails as an I/O failure with the
// system's reason, whatever the encoder makes of its short writes, and leaves no file.
TEST_F(OutputFormats, EachReportsAWriteCutShortAndLeavesNothing) {
    struct rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    for (const OutputFormat* format : outputFormats()) {
        SCOPED_TRACE(format->name);
        ExportPixels pixels = anyPixels(*format, 600, 400);
        ASSERT_TRUE(pixels.bytes);
        struct rlimit small = before;
        small.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const WriteResult written =
            writePicture(pixels, dir.file("big." + std::string(format->extensions[0])), *format);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
        EXPECT_EQ(written.failure, WriteFailure::Io) << written.message;
        EXPECT_EQ(written.error, EFBIG);
        EXPECT_EQ(written.message, std::string("cannot write: ") + std::strerror(EFBIG));
        EXPECT_EQ(folder(dir.path()), std::vector<std::string>());
    }
    std::signal(SIGXFSZ, previous);
}

// A missing folder is a failure to create the file; a folder in the output's place a failure of
// the rename, after which neither the output nor a temporary file is left.
TEST_F(OutputFormats, AFailedCreateOrRenameLeavesNothing) {
    const OutputFormat& png = *findOutputFormat("png");
    ExportPixels pixels = anyPixels(png, 64, 48);
    const std::string missing = dir.file("missing/out.png");
    const WriteResult created = writePicture(pixels, missing, png);
    EXPECT_EQ(created.failure, WriteFailure::Create);
    EXPECT_EQ(created.error, ENOENT);
    EXPECT_EQ(created.message,
              "cannot create a file in " + dir.file("missing/") + ": " + std::strerror(ENOENT));
    EXPECT_FALSE(fs::exists(missing));

    fs::create_directories(dir.file("taken.png"));
    ExportPixels again = anyPixels(png, 64, 48);
    const WriteResult renamed = writePicture(again, dir.file("taken.png"), png);
    EXPECT_EQ(renamed.failure, WriteFailure::Io);
    EXPECT_EQ(renamed.error, EISDIR);
    EXPECT_TRUE(fs::is_directory(dir.file("taken.png")));
    EXPECT_EQ(folder(dir.path()), std::vector<std::string>({"taken.png"}));
}

// Extensions are found in any case; each names one format, and no two formats share one.
TEST(OutputFormatTable, ExtensionsNameOneFormatEach) {
    std::vector<std::string> seen;
    for (const OutputFormat* format : outputFormats()) {
        SCOPED_TRACE(format->name);
        ASSERT_NE(format->extensions[0], nullptr);
        EXPECT_NE(format->depths, 0u);
        EXPECT_NE(format->layouts, 0u);
        for (const char* extension : format->extensions) {
            if (!extension) {
                continue;
            }
            EXPECT_EQ(std::find(seen.begin(), seen.end(), extension), seen.end()) << extension;
            seen.push_back(extension);
            std::string upper = extension;
            std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
            EXPECT_EQ(findOutputFormat(extension), format);
            EXPECT_EQ(findOutputFormat(upper), format);
        }
    }
    EXPECT_EQ(findOutputFormat(""), nullptr);
    EXPECT_EQ(findOutputFormat("gif"), nullptr);
    EXPECT_EQ(findOutputFormat(".png"), nullptr);
}

} // namespace
