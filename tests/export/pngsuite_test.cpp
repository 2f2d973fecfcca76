// The PNG conformance suite through an identity shader: every valid file exports to exactly the
// samples libpng reads from it (palettes and tRNS as alpha, low-bit grey scaled, interlacing
// undone), in the kind it was stored as (grey stays grey, grey with transparency grey and alpha),
// and every damaged file is refused with one line naming it.
#include "child_process.h"
#include "picture_files.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using testpics::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kSuite = SOURCE_DIR "/tests/data/pngsuite";

// A PNG as libpng reads it with no gamma handling: every sample as 16-bit RGBA, and what the
// file's header and tRNS say of its kind.
struct Read {
    // Turns true only after the end chunk has been read, so a file that cannot be opened, or that
    // libpng gives up on, leaves it false.
    bool ok = false;
    unsigned width = 0, height = 0;
    int colourType = 0, depth = 0;
    bool transparency = false;
    std::vector<std::uint16_t> rgba;
};

Read readPng(const std::string& path) {
    Read r;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        return r;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    // libpng reports an error by jumping back to here with a non-zero value. The structs and the
    // file are released, and a fresh Read is returned because r may be half filled by then.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return Read{};
    }
    png_init_io(png, f);
    png_read_info(png, info);
    // The kind is taken before png_read_update_info, which rewrites info to describe the expanded
    // 16-bit RGBA rows.
    r.width = png_get_image_width(png, info);
    r.height = png_get_image_height(png, info);
    r.colourType = png_get_color_type(png, info);
    r.depth = png_get_bit_depth(png, info);
    r.transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_set_expand(png); // palette to RGB, 1-4 bit grey to 8 bits, tRNS to alpha
    // An 8-bit level v becomes v * 257, so 255 reads as 65535 and an 8-bit export compares equal
    // with a 4-bit source of the same grey.
    png_set_expand_16(png);
    png_set_gray_to_rgb(png);
    // Only pictures still without alpha get this opaque channel; alpha from the file or its tRNS
    // is kept.
    png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
    // PNG holds 16-bit samples high byte first; swapping gives a little-endian machine its own
    // order.
    png_set_swap(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    r.rgba.resize(std::size_t(r.width) * r.height * 4);
    for (unsigned y = 0; y < r.height; ++y) {
        // Each row takes width * 4 samples, so at width 32 row 1 starts at sample 128. The
        // pointers reach into r.rgba, which must not be resized from here on.
        rows.push_back(reinterpret_cast<png_bytep>(r.rgba.data() + std::size_t(y) * r.width * 4));
    }
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    r.ok = true;
    return r;
}

// Names starting with x are the damaged files. Sorting gives a fixed order, since a directory is
// listed in no particular one, and the damaged-file test pairs messages with names by position.
std::vector<std::string> suiteFiles(bool damaged) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(kSuite)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".png" && (name[0] == 'x') == damaged) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct Exported {
    int status = -1;
    std::string err;
};

Exported exportAll(const std::vector<std::string>& names, const std::string& out) {
    const std::string shader = out + "/identity.frag";
    // The temporary stream closes at the end of this statement, so the shader is complete on disk
    // before the child starts.
    std::ofstream(shader) << "uniform sampler2D tex;\n"
                             "void main() { gl_FragColor = texture2D(tex, gl_TexCoord[0].xy); }\n";
    ChildProcess::Options options;
    options.argv = {BINARY_DIR "/bin/viewer", "--frag", shader,   "--colour", "stored",
                    "--no-auto-orient",       "-o",     out + "/"};
    for (const std::string& name : names) {
        options.argv.push_back(kSuite + "/" + name);
    }
    options.unsetEnv = {"DISPLAY"};
    ChildProcess child(options);
    Exported run;
    int signal = 0;
    // An ASSERT cannot be used in a function that returns a value, so a timeout is recorded and
    // the run goes on to collect the error text.
    EXPECT_TRUE(child.waitExit(120s, &run.status, &signal));
    EXPECT_EQ(signal, 0);
    run.err = child.err();
    return run;
}

TEST(PngSuite, EveryValidFileExportsItsStoredSamplesInItsOwnKind) {
    TempDir dir;
    const std::vector<std::string> names = suiteFiles(false);
    // Without this an empty or missing suite would pass, as the loop would have nothing to
    // compare.
    ASSERT_GT(names.size(), 150u);
    const Exported run = exportAll(names, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const Read in = readPng(kSuite + "/" + name);
        const Read out = readPng(dir.path() + "/" + name);
        ASSERT_TRUE(in.ok);
        ASSERT_TRUE(out.ok);
        ASSERT_EQ(out.width, in.width);
        ASSERT_EQ(out.height, in.height);
        // A palette type carries the colour bit, so it counts as colour: a paletted file with tRNS
        // must come out as RGB with alpha.
        const bool grey = !(in.colourType & PNG_COLOR_MASK_COLOR);
        const bool alpha = (in.colourType & PNG_COLOR_MASK_ALPHA) || in.transparency;
        EXPECT_EQ(out.colourType, (grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB) |
                                      (alpha ? PNG_COLOR_MASK_ALPHA : 0));
        EXPECT_EQ(out.depth, in.depth == 16 ? 16 : 8);
        std::size_t wrong = 0, first = 0;
        for (std::size_t i = 0; i < in.rgba.size(); ++i) {
            // The count rises only on a mismatch, and first keeps the earliest index: 42 is
            // reported as pixel 10, channel 2.
            if (in.rgba[i] != out.rgba[i] && wrong++ == 0) {
                first = i;
            }
        }
        EXPECT_EQ(wrong, 0u) << "first at pixel " << first / 4 << " channel " << first % 4 << ": "
                             << in.rgba[first] << " stored, " << out.rgba[first] << " written";
    }
}

TEST(PngSuite, EveryDamagedFileIsRefusedWithOneLine) {
    TempDir dir;
    const std::vector<std::string> names = suiteFiles(true);
    ASSERT_GT(names.size(), 10u);
    const Exported run = exportAll(names, dir.path());
    EXPECT_EQ(run.status, 1);
    std::istringstream lines(run.err);
    std::vector<std::string> said;
    for (std::string line; std::getline(lines, line);) {
        said.push_back(line);
    }
    ASSERT_EQ(said.size(), names.size()) << run.err;
    // Line i must name file i, so the refusals have to come in argument order. The size check
    // above keeps said[i] in range.
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_NE(said[i].find(names[i]), std::string::npos) << said[i];
        EXPECT_FALSE(fs::exists(dir.path() + "/" + names[i]));
    }
}

} // namespace
