// The export's plan (which files are read and written, and the refusals) and its PNG writer,
// checked without OpenGL: every written file is decoded again by FreeImage.
#include "export/formats/DeflatePiece.h"
#include "export/ExportDepth.h"
#include "export/ExportPlan.h"
#include "export/PictureWriter.h"
#include "export/formats/OutputFormats.h"
#include "export/formats/PngEncoder.h"
#include "picture_files.h"

#include <FreeImage.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <libdeflate.h>
#include <map>
#include <random>
#include <zlib.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testpics::TempDir;

// Checks the export in four groups: planning, writing files, cutting deflate streams, and choosing
// sample depths. The plan tests turn table rows into ViewerOptions and compare either the error
// text or the list of output paths from planExport. The writer tests fill a buffer bottom row
// first, pass it to writePicture or writePng, and compare the decoded file with the formula or
// buffer it came from. The deflate tests join pieces and inflate them with zlib, while the depth
// tests work in memory. The two fixtures start and stop FreeImage around each test and hold a
// temporary folder for its files.
ViewerOptions exportOf(const std::string& out, std::vector<std::string> pictures,
                       const std::string& format = "") {
    ViewerOptions options;
    options.output = out;
    options.pictures = std::move(pictures);
    options.format = format;
    return options;
}

struct PlanRow {
    const char* label;
    std::string out;
    std::vector<std::string> pictures;
    std::string format;
    std::string error; // a part of the usage error, "" for a plan
    // Compared as a whole vector, so the order must follow the pictures; not looked at when error
    // is set.
    std::vector<std::string> outputs;
};

class PlanTest : public ::testing::Test {
protected:
    void SetUp() override {
        FreeImage_Initialise(FALSE);
        for (const char* name : {"a.png", "b.jpg", "sub/a.png"}) {
            // Makes the folder "sub" for the third name; for the other two the parent already
            // exists, which create_directories accepts.
            fs::create_directories(fs::path(dir.file(name)).parent_path());
            // Three bytes are no picture, so the rows that expect a plan pass only while planning
            // gets by without decoding its inputs.
            ASSERT_TRUE(testpics::writeBytes(dir.file(name), {1, 2, 3}));
        }
        // A hard link gives one file two unrelated names. Comparing path strings cannot find that
        // a.png and hard.png are the same, so the refusal has to come from the identity of the
        // file.
        ASSERT_EQ(0, link(dir.file("a.png").c_str(), dir.file("hard.png").c_str()));
        // Has to exist before planning: the row with one picture and this output expects a file
        // inside it, whereas the same shape of path without a folder there is taken as a file name
        // with no extension.
        fs::create_directories(dir.file("existing"));
    }
    void TearDown() override { FreeImage_DeInitialise(); }
    TempDir dir;
};

TEST_F(PlanTest, OutputsAndRefusals) {
    const std::string d = dir.path();
    // The same output path means different things by row: d/out with two pictures is a folder to
    // fill, but with one picture it is a file whose format is missing. The upper-case JPG must be
    // recognised and kept as typed, and the trailing slash of "out/" must not be doubled in the
    // results.
    const std::vector<PlanRow> rows = {
        {"one picture to a file", d + "/out.JPG", {d + "/a.png"}, "", "", {d + "/out.JPG"}},
        {"several keep their base names",
         d + "/out",
         {d + "/a.png", d + "/b.jpg"},
         "tif",
         "",
         {d + "/out/a.tif", d + "/out/b.tif"}},
        {"png by default",
         d + "/out/",
         {d + "/a.png", d + "/b.jpg"},
         "",
         "",
         {d + "/out/a.png", d + "/out/b.png"}},
        {"one picture into an existing folder",
         d + "/existing",
         {d + "/b.jpg"},
         "",
         "",
         {d + "/existing/b.png"}},
        {"unknown extension",
         d + "/out.webm",
         {d + "/a.png"},
         "",
         "unknown output format 'webm'",
         {}},
        {"no extension", d + "/out", {d + "/a.png"}, "", "unknown output format ''", {}},
        {"unknown folder format",
         d + "/out",
         {d + "/a.png", d + "/b.jpg"},
         "gif",
         "unknown output format 'gif'",
         {}},
        {"two pictures, one name",
         d + "/out",
         {d + "/a.png", d + "/sub/a.png"},
         "",
         "would both be written to '" + d + "/out/a.png'",
         {}},
        {"the same picture twice",
         d + "/out",
         {d + "/a.png", d + "/a.png"},
         "",
         "would both be written",
         {}},
        {"the output is the input", d + "/a.png", {d + "/a.png"}, "", "is the picture", {}},
        {"the output is a hard link to the input",
         d + "/hard.png",
         {d + "/a.png"},
         "",
         "is the picture",
         {}},
        {"a folder output over an input",
         d,
         {d + "/a.png", d + "/b.jpg"},
         "png",
         "is the picture",
         {}},
    };
    for (const PlanRow& row : rows) {
        SCOPED_TRACE(row.label);
        ExportPlan plan;
        // The returned text is the verdict, empty for success; the plan itself comes back through
        // the second argument.
        const std::string error = planExport(exportOf(row.out, row.pictures, row.format), plan);
        if (!row.error.empty()) {
            // The row holds just a part of the message, so wording around it can change without
            // breaking the test; the full text is printed on a mismatch.
            EXPECT_NE(error.find(row.error), std::string::npos) << error;
            // After a refusal the plan's items are not examined, so nothing here fixes what they
            // hold then.
            continue;
        }
        EXPECT_EQ(error, "");
        std::vector<std::string> outputs;
        for (const ExportItem& item : plan.items) {
            outputs.push_back(item.output);
        }
        EXPECT_EQ(outputs, row.outputs);
    }
}

// A picture that shows any misplaced row or sample.
unsigned char sample(int x, int y, int c) {
    // Each coordinate has its own factor and the product term bends the pattern, so rows are not
    // plain shifts of each other. For example x=2, y=3, c=1 gives 146 + 453 + 89 + 0 = 688, and
    // the mask leaves 176.
    return static_cast<unsigned char>((x * 73 + y * 151 + c * 89 + ((x * y) >> 3)) & 0xFF);
}

// Fills a buffer with sample() in the layout the writer is given. Only the w * n sample bytes of
// each row are set here; if the pitch is larger, the rest of the row is left as allocated.
ExportPixels makePixels(int w, int h, bool alpha, bool blueFirst) {
    ExportPixels p;
    p.width = w;
    p.height = h;
    p.alpha = alpha;
    p.blueFirst = blueFirst;
    p.pitch = exportPitch(w, alpha);
    p.bytes = PixelBuffer::allocate(p.pitch * h);
    const int n = alpha ? 4 : 3;
    for (int y = 0; y < h; ++y) {
        // With h = 203, picture row 0 lands at 202 * pitch and row 202 at the start of the buffer.
        unsigned char* row = p.bytes.data() + (h - 1 - y) * p.pitch; // bottom row first
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < n; ++c) {
                // Swaps red and blue: channel 0 is stored at 2, 1 stays, 2 goes to 0, and alpha
                // stays at 3.
                const int stored = blueFirst && c < 3 ? 2 - c : c;
                row[x * n + stored] = sample(x, y, c);
            }
        }
    }
    return p;
}

// Differences between a written file and the pattern, as FreeImage reads the file.
std::string compareFile(const std::string& path, int w, int h, bool alpha) {
    FIBITMAP* bitmap = FreeImage_Load(FreeImage_GetFileType(path.c_str()), path.c_str());
    if (!bitmap) {
        return "FreeImage cannot read " + path;
    }
    std::string problem;
    // Must come before the sample loop: a non-empty problem keeps that loop from running, so a
    // smaller or shallower bitmap is not read past its rows.
    if (static_cast<int>(FreeImage_GetWidth(bitmap)) != w ||
        static_cast<int>(FreeImage_GetHeight(bitmap)) != h ||
        FreeImage_GetBPP(bitmap) != (alpha ? 32u : 24u)) {
        problem = "size or depth differ";
    }
    const int n = alpha ? 4 : 3;
    // FreeImage's byte order for colours depends on the platform, so its own index constants map
    // red, green, blue and alpha to their places in a pixel.
    const int order[4] = {FI_RGBA_RED, FI_RGBA_GREEN, FI_RGBA_BLUE, FI_RGBA_ALPHA};
    for (int y = 0; y < h && problem.empty(); ++y) {
        // FreeImage counts scan lines from the bottom, so picture row y is line h - 1 - y.
        const BYTE* row = FreeImage_GetScanLine(bitmap, h - 1 - y);
        for (int x = 0; x < w && problem.empty(); ++x) {
            for (int c = 0; c < n; ++c) {
                if (row[x * n + order[c]] != sample(x, y, c)) {
                    // The channel loop does not stop at a difference, so when several channels of
                    // a pixel are wrong the last one is named; the outer loops then end.
                    problem = "sample differs at (" + std::to_string(x) + ", " + std::to_string(y) +
                              ") channel " + std::to_string(c);
                }
            }
        }
    }
    // Mismatches are recorded rather than returned at once, so that every bitmap that was loaded
    // reaches this line.
    FreeImage_Unload(bitmap);
    return problem;
}

const OutputFormat& png() {
    return *findOutputFormat("png");
}

class WriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        FreeImage_Initialise(FALSE);
        // Done here so that it comes before every writePicture call in the test bodies.
        exportReadUmask();
    }
    void TearDown() override { FreeImage_DeInitialise(); }
    TempDir dir;
};

// The PNG pieces compressed by several threads must join into one valid stream whatever the
// split, and the rows given back while the rest is compressed must not be needed any more.
TEST_F(WriterTest, EveryPngSplitKeepsThePixels) {
    struct Row {
        const char* name;
        bool alpha;
        int threads;
        int width, height;
    };
    // The small pictures hold 301 * 203 * 3 = 183,309 bytes, or a third more with alpha; the large
    // ones about 6.1 and 4.6 million. That covers both little and much data, with one thread and
    // with several.
    const Row rows[] = {
        {"one.png", false, 1, 301, 203},
        {"three.png", true, 3, 301, 203},
        {"seven.png", false, 7, 301, 203},
        {"many-runs.png", true, 2, 1021, 1500},
        {"runs-in-turn.png", false, 1, 1021, 1500},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Built anew for each row because the writer may have given back the rows of the last one.
        ExportPixels pixels = makePixels(row.width, row.height, row.alpha, false);
        WriteSettings settings;
        settings.threads = row.threads;
        EXPECT_TRUE(writePicture(pixels, dir.file(row.name), png(), settings).ok());
        EXPECT_EQ(compareFile(dir.file(row.name), row.width, row.height, row.alpha), "");
    }
}

// Every row filter, and the per-row choice among them, must give back the same samples; the
// choice must beat unfiltered rows on a picture with smooth areas.
TEST_F(WriterTest, EveryRowFilterKeepsThePixels) {
    const struct {
        const char* name;
        PngFilter filter;
    } rows[] = {{"none", PngFilter::None},
                {"sub", PngFilter::Sub},
                {"up", PngFilter::Up},
                {"paeth", PngFilter::Paeth},
                {"adaptive", PngFilter::Adaptive}};
    // The width is one more than a byte can count, so the ramp across wraps to 0 in its last
    // column.
    const int w = 257, h = 190;
    ExportPixels pixels = makePixels(w, h, true, false);
    // The lower half smooth: ramps across, down and along the diagonal, which different filters
    // predict best.
    for (int y = h / 2; y < h; ++y) {
        // Follows the bottom-first order of makePixels, so picture rows 95 to 189 are the ones
        // replaced.
        unsigned char* row = pixels.bytes.data() + (h - 1 - y) * pixels.pitch;
        for (int x = 0; x < w; ++x) {
            // At x=10, y=100 the pixel becomes 10, 100, 110, 255. The sum wraps too: x=256, y=189
            // gives 445, stored as 189.
            const unsigned char ramp[4] = {static_cast<unsigned char>(x),
                                           static_cast<unsigned char>(y),
                                           static_cast<unsigned char>(x + y), 255};
            std::memcpy(row + 4 * x, ramp, 4);
        }
    }
    std::map<std::string, std::uintmax_t> sizes;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.file(std::string(row.name) + ".png");
        // Calls the encoder directly, since the filter is chosen in PngSettings. The image borrows
        // the buffer of pixels, which serves all five filters and then the comparison, so the
        // encoder must leave it unchanged.
        PngImage image;
        image.pixels = pixels.bytes.data();
        image.width = w;
        image.height = h;
        image.channels = 4;
        image.pitch = pixels.pitch;
        // Tells the encoder that the first row in memory is the bottom one; without it the file
        // would come out upside down and the comparison below would fail.
        image.bottomUp = true;
        PngSettings settings;
        settings.filter = row.filter;
        settings.threads = 2;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(writePng(image, settings, file), "");
        // Must be closed before the size is taken and the file is loaded, because stdio may still
        // hold the last bytes in its own buffer.
        std::fclose(file);
        sizes[row.name] = fs::file_size(path);
        // Only the upper half keeps the pattern; the lower half is checked against the ramps.
        FIBITMAP* bitmap = FreeImage_Load(FIF_PNG, path.c_str());
        ASSERT_NE(bitmap, nullptr);
        ASSERT_EQ(FreeImage_GetBPP(bitmap), 32u);
        for (int y = 0; y < h; ++y) {
            const BYTE* read = FreeImage_GetScanLine(bitmap, h - 1 - y);
            // FreeImage's lines and this buffer both start at the bottom, so the same row index
            // fits both.
            const unsigned char* wrote = pixels.bytes.data() + (h - 1 - y) * pixels.pitch;
            for (int x = 0; x < w; ++x) {
                const int order[4] = {FI_RGBA_RED, FI_RGBA_GREEN, FI_RGBA_BLUE, FI_RGBA_ALPHA};
                for (int c = 0; c < 4; ++c) {
                    ASSERT_EQ(read[4 * x + order[c]], wrote[4 * x + c])
                        << "at (" << x << ", " << y << ") channel " << c;
                }
            }
        }
        FreeImage_Unload(bitmap);
    }
    EXPECT_LT(sizes["adaptive"], sizes["none"]);
}

// One workspace serves a batch whose pictures change size, channels and thread count: each file
// must hold its own picture, not what the larger one before it left in the kept buffers.
TEST_F(WriterTest, AKeptWorkspaceServesPicturesOfAnySize) {
    // The order matters: the raw data goes from about 183 thousand bytes up to 8.4 million, down
    // to 9,603, up to 6.3 million and down to 512,000. Each small picture after a large one would
    // show leftovers, and the last one is also narrower yet taller than those before it.
    const struct {
        int width, height;
        bool alpha;
        int threads;
    } rows[] = {{301, 203, false, 2},
                {1500, 1400, true, 2},
                {97, 33, false, 1},
                {1500, 1400, false, 3},
                {64, 2000, true, 2}};
    // Lives outside the loop so that its buffers carry over from picture to picture; each row's
    // settings merely point to it.
    WriterWorkspace workspace;
    int n = 0;
    for (const auto& row : rows) {
        const std::string name = "kept" + std::to_string(n++) + ".png";
        SCOPED_TRACE(name);
        ExportPixels pixels = makePixels(row.width, row.height, row.alpha, false);
        WriteSettings settings;
        settings.threads = row.threads;
        settings.workspace = &workspace;
        EXPECT_TRUE(writePicture(pixels, dir.file(name), png(), settings).ok());
        EXPECT_EQ(compareFile(dir.file(name), row.width, row.height, row.alpha), "");
    }
}

TEST_F(WriterTest, JpegQualityChangesTheFile) {
    const OutputFormat& jpeg = *findOutputFormat("jpg");
    // Both buffers hold the same picture, one for each write, so that quality is the one thing
    // that differs between the files.
    ExportPixels low = makePixels(160, 120, false, jpeg.blueFirst);
    ExportPixels high = makePixels(160, 120, false, jpeg.blueFirst);
    WriteSettings settings;
    settings.quality = 10;
    ASSERT_TRUE(writePicture(low, dir.file("low.jpg"), jpeg, settings).ok());
    settings.quality = 95;
    ASSERT_TRUE(writePicture(high, dir.file("high.jpg"), jpeg, settings).ok());
    // Were the quality ignored, both files would have the same size and this would fail; the
    // factor of two asks for a clear difference.
    EXPECT_LT(fs::file_size(dir.file("low.jpg")) * 2, fs::file_size(dir.file("high.jpg")));
}

// A JPEG's bytes as FreeImage decodes them, top row first, without row padding.
std::vector<unsigned char> decodedJpeg(const std::string& path, int& w, int& h, int& channels) {
    // If the file cannot be read, the result is empty and the three outputs keep the caller's
    // values. The caller sets them to 0, so its size checks then fail.
    FIBITMAP* bitmap = FreeImage_Load(FIF_JPEG, path.c_str());
    std::vector<unsigned char> out;
    if (!bitmap) {
        return out;
    }
    w = static_cast<int>(FreeImage_GetWidth(bitmap));
    h = static_cast<int>(FreeImage_GetHeight(bitmap));
    channels = static_cast<int>(FreeImage_GetBPP(bitmap) / 8);
    for (int y = 0; y < h; ++y) {
        const BYTE* row = FreeImage_GetScanLine(bitmap, h - 1 - y);
        // FreeImage pads lines to a multiple of four bytes. For 203 colour pixels that is 609
        // bytes in a line of 612, and the last three are left out so that they cannot upset the
        // comparison.
        out.insert(out.end(), row, row + w * channels);
    }
    FreeImage_Unload(bitmap);
    return out;
}

// Looks for a marker among the header segments of a JPEG by hopping from one segment to the next,
// so a matching byte pair inside a segment's data is not mistaken for one.
bool hasMarker(const std::string& path, unsigned char marker) {
    const std::vector<unsigned char> bytes = testpics::readBytes(path);
    // Starts behind the two bytes of the start-of-image marker. A segment needs four readable
    // bytes, two for the marker and two for the length; a shorter rest or a byte other than 0xFF
    // ends the search.
    for (std::size_t i = 2; i + 4 <= bytes.size() && bytes[i] == 0xFF;) {
        if (bytes[i + 1] == marker) {
            return true;
        }
        // The scan starts here. Compressed data follows its header, so segment lengths can no
        // longer be chained.
        if (bytes[i + 1] == 0xDA) {
            break;
        }
        // The big-endian length counts its own two bytes but not the marker's two. A length of 4
        // therefore moves on by 6.
        i += 2 + (std::size_t(bytes[i + 2]) << 8 | bytes[i + 3]);
    }
    return false;
}

// The JPEG writer encodes a large picture in bands on several threads, joined by restart
// markers: the file must decode to exactly the pixels of the one a single thread writes, at full
// chroma and at 4:2:0, grey too, with a last band of any height, and keep the picture.
TEST_F(WriterTest, JpegBandsDecodeToTheSinglyEncodedPixels) {
    // None of the heights is a multiple of 8 (997, 1203 and 1001 leave 5, 3 and 1), so the last
    // row of JPEG blocks is partly filled in each picture.
    const struct {
        int width, height, quality;
        bool grey;
    } rows[] = {{203, 997, 95, false},
                {203, 997, 75, false},
                {640, 1203, 90, false},
                {333, 1001, 85, true}};
    const OutputFormat& jpeg = *findOutputFormat("jpg");
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height) + " q" +
                     std::to_string(row.quality) + (row.grey ? " grey" : ""));
        // Index 0 holds the result of one thread and index 1 that of six; the expression threads >
        // 1 picks the slot.
        std::vector<unsigned char> decoded[2];
        for (int threads : {1, 6}) {
            ExportPixels pixels;
            pixels.width = row.width;
            pixels.height = row.height;
            pixels.grey = row.grey;
            pixels.pitch = exportPitch(row.width, row.grey ? 1 : 3, SampleType::Byte);
            pixels.bytes = PixelBuffer::allocate(pixels.pitch * row.height);
            for (int y = 0; y < row.height; ++y) {
                unsigned char* p = pixels.bytes.data() + (row.height - 1 - y) * pixels.pitch;
                const int n = row.grey ? 1 : 3;
                for (int x = 0; x < row.width; ++x) {
                    for (int c = 0; c < n; ++c) {
                        // The waves stay within 128 ± 110, so 18 to 238, and the clamp below does
                        // not alter them. The phase c makes the channels differ, and the smooth
                        // shape keeps the JPEG error small.
                        const double v = 128 + 90 * std::sin(x * 0.05 + y * 0.031 + c) +
                                         20 * std::cos(x * 0.4 - y * 0.3);
                        p[x * n + c] = static_cast<unsigned char>(std::clamp(v, 0.0, 255.0));
                    }
                }
            }
            // Copied before the write, top row first and without padding, so that index i means
            // the same sample position as in decodedJpeg and does not depend on what the writer
            // does with its buffer.
            const std::vector<unsigned char> source = [&] {
                std::vector<unsigned char> top;
                for (int y = 0; y < row.height; ++y) {
                    const unsigned char* p =
                        pixels.bytes.data() + (row.height - 1 - y) * pixels.pitch;
                    top.insert(top.end(), p, p + row.width * (row.grey ? 1 : 3));
                }
                return top;
            }();
            WriteSettings settings;
            settings.quality = row.quality;
            settings.threads = threads;
            const std::string name = dir.file("t" + std::to_string(threads) + ".jpg");
            ASSERT_TRUE(writePicture(pixels, name, jpeg, settings).ok());
            // Restart markers (their interval, DRI) only where there are bands.
            EXPECT_EQ(hasMarker(name, 0xDD), threads > 1);
            int w = 0, h = 0, channels = 0;
            decoded[threads > 1] = decodedJpeg(name, w, h, channels);
            ASSERT_EQ(w, row.width);
            ASSERT_EQ(h, row.height);
            ASSERT_EQ(channels, row.grey ? 1 : 3);
            double error = 0;
            for (std::size_t i = 0; i < source.size(); i += channels) {
                // FreeImage's colour pixels are blue first.
                for (int c = 0; c < channels; ++c) {
                    const int stored =
                        channels == 3 && FREEIMAGE_COLORORDER == FREEIMAGE_COLORORDER_BGR ? 2 - c
                                                                                          : c;
                    error += std::abs(int(decoded[threads > 1][i + stored]) - int(source[i + c]));
                }
            }
            // The mean difference per sample, in levels of 0 to 255: 1.5 for the qualities 95 and
            // 90, 3.0 for 85 and 75. This catches a wrong picture that both thread counts would
            // produce alike.
            EXPECT_LT(error / source.size(), row.quality >= 90 ? 1.5 : 3.0);
        }
        // Exact equality is fair although JPEG is lossy: restart markers reset the entropy coding
        // and leave the quantised coefficients alone, so bands must not change a single pixel.
        EXPECT_TRUE(decoded[0] == decoded[1]);
    }
}

// libdeflate writes whole streams; pieces cut from one must join into a single raw deflate stream
// that inflates to the input, whatever block kinds libdeflate chose (stored for noise, fixed
// codes for small inputs, dynamic codes otherwise) and wherever the cuts fall.
TEST(DeflatePieceTest, PiecesJoinIntoOneStream) {
    // The fixed seed gives the same data on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<unsigned char> noise(3 << 20), text, ramp(3 << 20), zeros(1 << 20, 0);
    for (unsigned char& b : noise) {
        b = static_cast<unsigned char>(random());
    }
    const std::string words = "the picture is drawn through the shader into the framebuffer ";
    while (text.size() < (2u << 20)) {
        text.insert(text.end(), words.begin(), words.end());
        text.push_back(static_cast<unsigned char>('a' + random() % 26));
    }
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        // The slow ramp reaches at most 250 and the noise at most 4, so the sum of 254 fits a byte
        // without wrapping.
        ramp[i] = static_cast<unsigned char>(i / 3 % 251 + random() % 5);
    }
    struct Row {
        const char* name;
        const std::vector<unsigned char>* data;
        std::vector<std::size_t> cuts; // piece sizes; the rest is the last piece
    };
    // The cuts include single bytes, an empty piece and large ones. For zeros the sizes are
    // 300000, 0 and 1, which leaves 748,575 bytes for the last piece; without cuts the first piece
    // is also the last.
    const Row rows[] = {
        {"noise", &noise, {1 << 20, 1 << 20}},
        {"text", &text, {1, 100, 70000, 1 << 20}},
        {"noisy ramp", &ramp, {1 << 20, 5, 1 << 20}},
        {"zeros", &zeros, {300000, 0, 1}},
        {"one piece", &ramp, {}},
    };
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    ASSERT_NE(compressor, nullptr);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<unsigned char>& data = *row.data;
        std::vector<unsigned char> stream;
        std::size_t at = 0;
        // Runs once more than there are cuts; the extra round takes whatever is left and ends the
        // stream.
        for (std::size_t k = 0; k <= row.cuts.size(); ++k) {
            const bool last = k == row.cuts.size();
            const std::size_t size = last ? data.size() - at : row.cuts[k];
            // Sized by the bound for this piece alone, so a bound that is too low shows up as a
            // failed piece.
            std::vector<unsigned char> out(deflatePieceBound(compressor, size));
            const std::size_t written =
                deflatePiece(compressor, data.data() + at, size, last, out.data(), out.size());
            ASSERT_GT(written, 0u);
            if (!last) {
                // A sync point: an empty stored block closes the piece.
                ASSERT_GE(written, 4u);
                // A stored block holds its length and then the complement: an empty one ends in 00
                // 00 FF FF. It also ends on a whole byte, which is what lets the next piece be
                // appended directly.
                EXPECT_EQ(out[written - 2], 0xFF);
                EXPECT_EQ(out[written - 1], 0xFF);
            } else {
                std::size_t header = 0, end = 0;
                ASSERT_TRUE(deflateFinalBlock(out.data(), written, header, end));
                // The end is a bit position, rounded up to bytes: 17 bits would make 3. Equality
                // means that the final block reaches the last byte written, with nothing behind
                // it.
                EXPECT_EQ((end + 7) / 8, written);
            }
            // Takes the bytes really written, not the whole buffer, whose unused tail would
            // corrupt the joined stream.
            stream.insert(stream.end(), out.begin(), out.begin() + written);
            at += size;
        }
        // One byte more than expected, so a stream that inflates to too much shows up in
        // total_out.
        std::vector<unsigned char> back(data.size() + 1);
        z_stream z{};
        // Negative window bits select raw deflate, with no zlib header or checksum, and 15 allows
        // the full 32 KB window.
        ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
        z.next_in = stream.data();
        z.avail_in = static_cast<uInt>(stream.size());
        z.next_out = back.data();
        z.avail_out = static_cast<uInt>(back.size());
        // The whole input and enough room are given at once, so a good stream ends in this one
        // call. Unread input afterwards would mean that an earlier piece had been marked as the
        // final one.
        EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
        EXPECT_EQ(z.avail_in, 0u);
        EXPECT_EQ(z.total_out, data.size());
        inflateEnd(&z);
        back.resize(data.size());
        EXPECT_TRUE(back == data);
    }
    libdeflate_free_compressor(compressor);
}

TEST(DeflatePieceTest, MalformedStreamsAreRefused) {
    const std::vector<std::vector<unsigned char>> streams = {
        {},                             // nothing
        {0x07},                         // block type 3
        {0x01, 0x05, 0x00, 0x00, 0x00}, // stored block whose lengths disagree
        {0x01, 0x05, 0x00, 0xFA, 0xFF}, // stored block cut short
        {0x00, 0x00, 0x00, 0xFF, 0xFF}, // no final block
        {0x05, 0xFF, 0xFF, 0xFF},       // dynamic codes cut short
    };
    // The empty vector may have a null data pointer, so the size has to be tested before the first
    // byte is read.
    for (const auto& stream : streams) {
        std::size_t header = 0, end = 0;
        EXPECT_FALSE(deflateFinalBlock(stream.data(), stream.size(), header, end))
            << testing::PrintToString(stream);
    }
}

// Which depth each format writes for each kind of picture, and which --depth it refuses.
TEST(ExportDepth, EachFormatWritesTheDeepestItHoldsUpToThePicturesOwn) {
    using S = SampleType;
    // The three depth columns are the results for 8-bit, 16-bit and float pictures. PNG lowers a
    // float picture to 16 bits because it holds no floats, while EXR raises even an 8-bit picture
    // to float, the one depth it takes.
    const struct {
        const char* extension;
        S fromByte, fromShort, fromFloat;
        bool eight, sixteen, floats; // which --depth values it takes
    } rows[] = {
        {"png", S::Byte, S::Short, S::Short, true, true, false},
        {"tif", S::Byte, S::Short, S::Float, true, true, true},
        {"jpg", S::Byte, S::Byte, S::Byte, true, false, false},
        {"bmp", S::Byte, S::Byte, S::Byte, true, false, false},
        {"tga", S::Byte, S::Byte, S::Byte, true, false, false},
        {"exr", S::Float, S::Float, S::Float, false, false, true},
        {"pfm", S::Float, S::Float, S::Float, false, false, true},
        {"hdr", S::Float, S::Float, S::Float, false, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.extension);
        const OutputFormat& format = *findOutputFormat(row.extension);
        EXPECT_EQ(exportDepthFor(format, S::Byte, OutputDepth::Picture), row.fromByte);
        EXPECT_EQ(exportDepthFor(format, S::Short, OutputDepth::Picture), row.fromShort);
        EXPECT_EQ(exportDepthFor(format, S::Float, OutputDepth::Picture), row.fromFloat);
        // A refusal is a message and an empty one means accepted, hence the comparison of empty()
        // with the flag.
        EXPECT_EQ(exportDepthRefusal(format, OutputDepth::Eight).empty(), row.eight);
        EXPECT_EQ(exportDepthRefusal(format, OutputDepth::Sixteen).empty(), row.sixteen);
        EXPECT_EQ(exportDepthRefusal(format, OutputDepth::Float).empty(), row.floats);
        EXPECT_EQ(exportDepthRefusal(format, OutputDepth::Picture), "");
        // An explicit depth overrides the picture's own: a float picture is written with 16 bits
        // even to TIFF, which could hold the floats.
        if (row.sixteen) {
            EXPECT_EQ(exportDepthFor(format, S::Float, OutputDepth::Sixteen), S::Short);
        }
    }
}

// Read-back pixels with R = G = B everywhere become one grey channel in place; one coloured
// sample, or alpha, keeps them as they are.
TEST(ExportDepth, GreyPixelsBecomeOneChannel) {
    for (const SampleType type : {SampleType::Byte, SampleType::Short, SampleType::Float}) {
        SCOPED_TRACE(static_cast<int>(type));
        const int w = 5, h = 3, size = static_cast<int>(bytesPerSample(type));
        // Builds a picture whose channels all hold the same value in a pixel, alpha included.
        const auto make = [&](bool alpha) {
            ExportPixels p;
            p.width = w;
            p.height = h;
            p.alpha = alpha;
            p.sample = type;
            p.pitch = exportPitch(w, alpha ? 4 : 3, type);
            p.bytes = PixelBuffer::allocate(p.pitch * h);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    for (int c = 0; c < (alpha ? 4 : 3); ++c) {
                        unsigned char* at =
                            p.bytes.data() + y * p.pitch + (x * (alpha ? 4 : 3) + c) * size;
                        // Clears the sample and then sets its first byte, so one pattern serves
                        // all three types and a single byte identifies a pixel: x=4, y=2 gives 42.
                        std::memset(at, 0, size);
                        at[0] = static_cast<unsigned char>(x * 10 + y);
                    }
                }
            }
            return p;
        };
        ExportPixels grey = make(false);
        ASSERT_TRUE(exportMakeGrey(grey));
        EXPECT_TRUE(grey.grey);
        EXPECT_EQ(grey.channels(), 1);
        // The rows are packed closer together as well, so readers must use the new pitch, as the
        // loop below does.
        EXPECT_EQ(grey.pitch, exportPitch(w, 1, type));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                EXPECT_EQ(grey.bytes.data()[y * grey.pitch + x * size], x * 10 + y);
            }
        }
        ExportPixels coloured = make(false);
        // Flips the lowest bit of the very last sample, 42 to 43, so a check that stops early or
        // skips the last row would miss it.
        coloured.bytes.data()[2 * coloured.pitch + (4 * 3 + 2) * size] ^= 1; // blue of the last
        EXPECT_FALSE(exportMakeGrey(coloured));
        EXPECT_EQ(coloured.channels(), 3);
        ExportPixels withAlpha = make(true);
        // Alpha does not prevent the change: four channels become two, grey followed by alpha.
        ASSERT_TRUE(exportMakeGrey(withAlpha));
        EXPECT_EQ(withAlpha.channels(), 2);
        EXPECT_EQ(withAlpha.pitch, exportPitch(w, 2, type));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                for (int c = 0; c < 2; ++c) {
                    EXPECT_EQ(withAlpha.bytes.data()[y * withAlpha.pitch + (2 * x + c) * size],
                              x * 10 + y);
                }
            }
        }
        ExportPixels colouredAlpha = make(true);
        // One changed sample near the start is enough to refuse, and the picture must then still
        // have its four channels.
        colouredAlpha.bytes.data()[(4 + 1) * size] ^= 1; // green of the second pixel
        EXPECT_FALSE(exportMakeGrey(colouredAlpha));
        EXPECT_EQ(colouredAlpha.channels(), 4);
    }
}

} // namespace
