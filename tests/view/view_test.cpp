// The picture window on the real viewer, on private X servers: fit, 1:1, wheel zoom and drag;
// browsing pictures and folders; the value line; the picture without the shader; Ctrl+S.
#include "child_process.h"
#include "files.h"
#include "picture_files.h"
#include "viewer_on_screen.h"
#include "xclient.h"

#include "graphics/ofBitmapFont.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Pixel = XClient::Image::Pixel;
const Pixel kGrey{200, 200, 200};

// Pictures of 16-pixel blocks, each of its own colour, so that a block can be told from its
// neighbours after any scaling.
constexpr int kBlock = 16;
testpics::Rgba blockColour(int x, int y) {
    const int bx = x / kBlock, by = y / kBlock;
    return {(bx * 37 + 20) & 255, (by * 53 + 10) & 255, ((bx + by) * 29) & 255, 255};
}
Pixel asPixel(const testpics::Rgba& c) {
    return {c.r, c.g, c.b};
}

bool near(const Pixel& a, const Pixel& b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

std::string describe(const Pixel& p) {
    return std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b);
}

class Viewer : public ViewerOnScreen {
public:
    Viewer(std::vector<std::string> args, const std::string& folder = SOURCE_DIR)
        : ViewerOnScreen({std::move(args), folder, "", {}}) {}

    // Waits until `check` holds for a grab of the window; "" then, else its last complaint.
    std::string waitUntil(const std::function<std::string(const XClient::Image&)>& check,
                          std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string problem;
        for (;;) {
            problem = check(x->grab(window));
            if (problem.empty() || std::chrono::steady_clock::now() > deadline) {
                return problem;
            }
            pumpFor(30ms);
        }
    }

    // Waits until the window pixel (x, y) is within `tolerance` of `want`.
    std::string waitPixel(int px, int py, const Pixel& want, int tolerance = 2,
                          std::chrono::milliseconds timeout = 10s) {
        return waitUntil(
            [&](const XClient::Image& shown) -> std::string {
                const Pixel got = shown.at(px, py);
                if (near(got, want, tolerance)) {
                    return "";
                }
                return "(" + std::to_string(px) + ", " + std::to_string(py) + ") is " +
                       describe(got) + ", not " + describe(want);
            },
            timeout);
    }

    void moveTo(int px, int py) {
        x->movePointer(window, px, py);
        pumpFor(50ms);
    }
};

// The text of the line whose glyphs stand on `baseline`, read back from white glyph pixels from
// x = 10 on; trailing blanks dropped.
std::string lineAt(const XClient::Image& shown, int baseline) {
    std::string text;
    for (int penX = 10; penX + OF_BITMAP_GLYPH_WIDTH <= shown.width; penX += 8) {
        unsigned char seen[OF_BITMAP_GLYPH_ROWS] = {};
        for (int row = 0; row < OF_BITMAP_GLYPH_ROWS; ++row) {
            for (int bit = 0; bit < OF_BITMAP_GLYPH_WIDTH; ++bit) {
                if (shown.at(penX + bit, baseline + 2 - row) == Pixel{255, 255, 255}) {
                    seen[row] |= 0x80 >> bit;
                }
            }
        }
        char found = 0;
        for (int code = 32; code < 127 && !found; ++code) {
            if (std::equal(seen, seen + OF_BITMAP_GLYPH_ROWS, ofBitmapFont[code])) {
                found = static_cast<char>(code);
            }
        }
        if (!found) {
            break;
        }
        text += found;
    }
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

constexpr int kValueBaseline = 768 - 6;

// Whether `text` is drawn white with its first glyph's origin at (10, baseline), judged on glyph
// rows first..last only (the overlay's lines overlap one another's cells).
bool showsText(const XClient::Image& shown, int baseline, const std::string& text, int first,
               int last) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char* glyph = ofBitmapFont[static_cast<unsigned char>(text[i])];
        for (int row = first; row <= last; ++row) {
            for (int bit = 0; bit < OF_BITMAP_GLYPH_WIDTH; ++bit) {
                const bool white = shown.at(10 + 8 * static_cast<int>(i) + bit,
                                            baseline + 2 - row) == Pixel{255, 255, 255};
                if (white != ((glyph[row] & (0x80 >> bit)) != 0)) {
                    return false;
                }
            }
        }
    }
    return true;
}

// A 2008 x 1436 picture fits the 1004 x 718 area at exactly half its size.
struct Zoomable : ::testing::Test {
    void SetUp() override {
        FreeImage_Initialise(FALSE);
        ASSERT_TRUE(testpics::writeRgb(picture, FIF_PNG, 2008, 1436, 24, blockColour));
    }
    void TearDown() override { FreeImage_DeInitialise(); }
    TempDir dir;
    const std::string picture = dir.file("blocks.png");
};

TEST_F(Zoomable, OpensFittedAndOneFitWheelAndDragMoveIt) {
    Viewer run({picture});
    ASSERT_TRUE(run.started());
    // Fitted: block (bx, by) at (10, 40) + 8 * (bx, by), nothing right of or below the picture.
    const auto fitted = [&](std::chrono::milliseconds timeout = 10s) {
        for (const auto& [bx, by] : {std::pair{0, 0}, {60, 40}, {124, 88}}) {
            const std::string p =
                run.waitPixel(10 + 8 * bx + 4, 40 + 8 * by + 4,
                              asPixel(blockColour(bx * kBlock, by * kBlock)), 2, timeout);
            if (!p.empty()) {
                return "fitted: " + p;
            }
        }
        const std::string p = run.waitPixel(1016, 300, kGrey, 0, timeout);
        return p.empty() ? run.waitPixel(300, 760, kGrey, 0, timeout) : p;
    };
    EXPECT_EQ(fitted(), "");
    // At rest the scaled picture is kept and copied to the window each frame: the same place.
    run.pumpFor(500ms);
    EXPECT_EQ(fitted(0ms), "");

    // 1:1 at the corner, texel for texel.
    run.press("1");
    for (const auto& [bx, by] : {std::pair{0, 0}, {30, 20}, {62, 44}}) {
        EXPECT_EQ(run.waitPixel(10 + kBlock * bx + 8, 40 + kBlock * by + 8,
                                asPixel(blockColour(bx * kBlock, by * kBlock)), 0),
                  "");
    }
    run.press("f");
    EXPECT_EQ(fitted(), "");

    // The wheel zooms in around the cursor: the picture point under it stays there, and the
    // rest moves away from it.
    run.moveTo(398, 300); // picture (777, 521): inside block (48, 32)
    run.x->click(4);
    EXPECT_EQ(run.waitPixel(398, 300, asPixel(blockColour(777, 521))), "");
    EXPECT_EQ(run.waitPixel(478, 300, asPixel(blockColour(777 + 128, 521))), "");

    // Beyond 2x, picture pixels are sharp squares: no colour between two blocks.
    for (int i = 0; i < 6; ++i) {
        run.x->click(4);
    }
    EXPECT_EQ(run.waitPixel(398, 300, asPixel(blockColour(777, 521))), "");
    EXPECT_EQ(run.waitUntil([&](const XClient::Image& shown) -> std::string {
        for (int px = 300; px < 500; ++px) {
            const Pixel p = shown.at(px, 300);
            if (!near(p, asPixel(blockColour(777 + 16 * ((px - 398) / 38), 521)), 1) &&
                !near(p, asPixel(blockColour(777 + 16 * ((px - 398) / 38 + 1), 521)), 1) &&
                !near(p, asPixel(blockColour(777 + 16 * ((px - 398) / 38 - 1), 521)), 1)) {
                return "a blend at x " + std::to_string(px) + ": " + describe(p);
            }
        }
        return "";
    }),
              "");

    // A left drag carries the picture along.
    run.x->button(1, true);
    for (int step = 1; step <= 5; ++step) {
        run.moveTo(398 + 20 * step, 300 + 10 * step);
    }
    run.x->button(1, false);
    EXPECT_EQ(run.waitPixel(498, 350, asPixel(blockColour(777, 521))), "");

    // A storm of wheel events in both directions, then f: the picture is fitted as before.
    for (int i = 0; i < 500; ++i) {
        run.x->click(4);
        run.x->click(5);
    }
    run.pumpFor(200ms);
    run.press("f");
    EXPECT_EQ(fitted(), "");
    EXPECT_TRUE(run.process->running());
}

// Fine detail that a reduced decode would lose: one-pixel stripes over coloured blocks.
testpics::Rgba detailed(int x, int y) {
    const testpics::Rgba c = blockColour(x, y);
    const int stripe = (x + y) % 2 ? 60 : 0;
    return {std::min(255, c.r + stripe), c.g, std::min(255, c.b + stripe), 255};
}

// A JPEG larger than the window's area opens from a reduced decode at once, and the full decode
// replaces it: then 1:1 shows the pixels export writes, and the value line the picture's own
// samples, for a single picture and for a neighbour decoded ahead while browsing.
TEST(FirstFrame, AReducedFirstFrameIsReplacedByTheFullPicture) {
    FreeImage_Initialise(FALSE);
    TempDir dir;
    // 2008 x 1436 fits the area at half its size: the first decode is at four eighths.
    ASSERT_TRUE(testpics::writeRgb(dir.file("a.jpg"), FIF_JPEG, 2008, 1436, 24, detailed));
    fs::copy_file(dir.file("a.jpg"), dir.file("b.jpg"));
    dir.write("id.frag", "#version 120\nuniform sampler2D image;\n"
                         "void main() { gl_FragColor = texture2D(image, gl_TexCoord[0].st); }\n");
    const auto exported = [&](const std::string& out, std::vector<std::string> shader) {
        ChildProcess::Options exporting;
        exporting.argv = {BINARY_DIR "/bin/viewer", "-o", dir.file(out)};
        exporting.argv.insert(exporting.argv.end(), shader.begin(), shader.end());
        exporting.argv.push_back(dir.file("a.jpg"));
        exporting.workingDirectory = SOURCE_DIR;
        ChildProcess exporter(exporting);
        int status = -1;
        EXPECT_TRUE(exporter.waitExit(60s, &status));
        EXPECT_EQ(status, 0) << exporter.err();
        return testpics::readSamples(dir.file(out));
    };
    const testpics::Samples shaded = exported("shaded.png", {});
    const testpics::Samples stored = exported("stored.png", {"--frag", dir.file("id.frag")});
    ASSERT_EQ(shaded.width, 2008);
    ASSERT_EQ(stored.width, 2008);
    const auto level = [](const testpics::Samples& s, int x, int y, int c) {
        return static_cast<int>(std::lround(s.at(x, y, c) * 255));
    };
    const struct {
        const char* label;
        std::vector<std::string> args;
    } cases[] = {{"one picture", {dir.file("a.jpg")}},
                 {"a neighbour decoded ahead", {dir.file("b.jpg"), dir.file("a.jpg")}}};
    FreeImage_DeInitialise();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Viewer run(c.args);
        ASSERT_TRUE(run.started());
        if (c.args.size() > 1) {
            run.pumpFor(1s);
            run.press("n");
        }
        run.press("1");
        EXPECT_EQ(run.waitUntil([&](const XClient::Image& shown) -> std::string {
            for (int y = 0; y < 700; y += 37) {
                for (int x = 0; x < 1000; x += 3) {
                    const Pixel want{level(shaded, x, y, 0), level(shaded, x, y, 1),
                                     level(shaded, x, y, 2)};
                    if (!near(shown.at(10 + x, 40 + y), want, 1)) {
                        return "picture (" + std::to_string(x) + ", " + std::to_string(y) +
                               ") shows " + describe(shown.at(10 + x, 40 + y)) + ", export " +
                               describe(want);
                    }
                }
            }
            return "";
        }),
                  "");
        run.moveTo(10 + 123, 40 + 45);
        const std::string line = "x 123 y 45  picture " +
                                 std::to_string(level(stored, 123, 45, 0)) + " " +
                                 std::to_string(level(stored, 123, 45, 1)) + " " +
                                 std::to_string(level(stored, 123, 45, 2)) + "  shaded ";
        EXPECT_EQ(run.waitUntil([&](const XClient::Image& shown) {
            const std::string text = lineAt(shown, kValueBaseline);
            return text.rfind(line, 0) == 0 ? "" : "line: " + text;
        }),
                  "");
    }
}

// A picture beyond the driver's texture size (forced down to 1024) opens fitted, from a copy
// reduced to fit one texture (half its size, which the fitted view is): all of it, each band of
// colour where it belongs, its one-pixel blue checker averaged, and no error line. At 1:1 the
// window draws the part it shows from tiles of the picture itself: the checker and every pixel
// as the tiled export writes them, and the value line the picture's own samples; Ctrl+S writes
// it as export does; through the shader pair, through a chain and in watch mode.
TEST(BeyondTheTextureSize, OpensFittedFromAReducedCopyAndShowsTilesAtOneToOne) {
    FreeImage_Initialise(FALSE);
    TempDir dir;
    const testpics::Rgba bands[] = {{250, 20, 0, 255},  {20, 250, 0, 255}, {20, 20, 0, 255},
                                    {250, 250, 0, 255}, {90, 180, 0, 255}, {180, 90, 0, 255},
                                    {120, 60, 0, 255},  {0, 60, 0, 255}};
    constexpr int kBand = 251;
    ASSERT_TRUE(
        testpics::writeRgb(dir.file("pano.png"), FIF_PNG, 8 * kBand, 300, 24, [&](int x, int y) {
            testpics::Rgba c = bands[x / kBand];
            c.b = (x + y) % 2 ? 250 : 0;
            return c;
        }));
    // The shader pair in a data folder of its own, where Ctrl+S writes too.
    fs::create_directories(dir.file("data"));
    for (const char* file : {"myShader.vert", "myShader.frag"}) {
        fs::copy_file(std::string(SOURCE_DIR) + "/data/" + file,
                      dir.file(std::string("data/") + file));
    }
    // A shader of another version goes through the pass chain: a 3x3 blur, darkened towards the
    // corners by the 0..1 coordinate.
    dir.write("chain.frag", "#version 330\nuniform sampler2D image;\nin vec2 uv;\n"
                            "out vec4 colour;\nvoid main() {\n"
                            "    vec2 texel = vec2(1.0 / 2008.0, 1.0 / 300.0);\n"
                            "    vec4 sum = vec4(0.0);\n"
                            "    for (int dy = -1; dy <= 1; ++dy)\n"
                            "        for (int dx = -1; dx <= 1; ++dx)\n"
                            "            sum += texture(image, uv + vec2(dx, dy) * texel);\n"
                            "    colour = vec4(sum.rgb / 9.0 * (1.0 - 0.5 * distance(uv, "
                            "vec2(0.5))), 1.0);\n}\n");
    const struct {
        const char* label;
        std::vector<std::string> shader;
        bool opensFitted;
        bool fitted;                     // the fitted view is the bands as they are
        std::vector<std::string> window; // more options of the window's
        const char* saved;
        bool linear = false; // --linear, in the window and the export it is held against
    } cases[] = {
        {"the shader pair", {}, true, true, {}, "pano-shaded.png"},
        {"a chain", {"--frag", dir.file("chain.frag")}, true, false, {}, "pano-shaded-1.png"},
        // Watch mode opens a picture at 1:1, as it always has.
        {"watch mode", {}, false, false, {"--watch"}, "pano-shaded-2.png"},
        {"linear light", {}, true, true, {}, "pano-shaded-3.png", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::map<std::string, std::string> forced{{"VIEWER_MAX_TEXTURE_SIZE", "1024"}};
        ChildProcess::Options exporting;
        exporting.argv = {BINARY_DIR "/bin/viewer", "--tile-margin", "2", "-o",
                          dir.file("tiled.png")};
        exporting.argv.insert(exporting.argv.end(), c.shader.begin(), c.shader.end());
        if (c.linear) {
            exporting.argv.push_back("--linear");
        }
        exporting.argv.push_back(dir.file("pano.png"));
        exporting.workingDirectory = SOURCE_DIR;
        exporting.env = forced;
        ChildProcess exporter(exporting);
        int status = -1;
        ASSERT_TRUE(exporter.waitExit(60s, &status));
        ASSERT_EQ(status, 0) << exporter.err();
        const testpics::Samples tiled = testpics::readSamples(dir.file("tiled.png"));
        ASSERT_EQ(tiled.width, 8 * kBand);

        std::vector<std::string> args = c.shader;
        args.insert(args.end(), c.window.begin(), c.window.end());
        if (c.linear) {
            args.push_back("--linear");
        }
        args.insert(args.end(), {"--tile-margin", "2", dir.file("pano.png")});
        ViewerOnScreen run({args, dir.path(), "", forced});
        ASSERT_TRUE(run.started());
        const auto waitFor = [&](const std::function<std::string(const XClient::Image&)>& check) {
            std::string problem;
            for (auto deadline = std::chrono::steady_clock::now() + 10s;;) {
                problem = check(run.x->grab(run.window));
                if (problem.empty() || std::chrono::steady_clock::now() > deadline) {
                    return problem;
                }
                run.pumpFor(30ms);
            }
        };
        EXPECT_EQ(waitFor([&](const XClient::Image& shown) -> std::string {
                      for (int i = 0; i < 8 && c.fitted; ++i) {
                          const int x = 10 + (kBand * i + kBand / 2) / 2;
                          for (int y : {42, 115, 188}) {
                              const Pixel want{bands[i].r, bands[i].g, 125};
                              if (!near(shown.at(x, y), want, 3)) {
                                  return "band " + std::to_string(i) + " at (" + std::to_string(x) +
                                         ", " + std::to_string(y) + ") shows " +
                                         describe(shown.at(x, y));
                              }
                          }
                      }
                      if (c.opensFitted && !near(shown.at(500, 200), kGrey, 0)) {
                          return "below the picture: " + describe(shown.at(500, 200));
                      }
                      return "";
                  }),
                  "");
        run.press("1");
        EXPECT_EQ(
            waitFor([&](const XClient::Image& shown) -> std::string {
                for (int y = 0; y < 300; y += 7) {
                    for (int x = 0; x < 1004; x += 3) {
                        const Pixel want{static_cast<int>(std::lround(tiled.at(x, y, 0) * 255)),
                                         static_cast<int>(std::lround(tiled.at(x, y, 1) * 255)),
                                         static_cast<int>(std::lround(tiled.at(x, y, 2) * 255))};
                        if (!near(shown.at(10 + x, 40 + y), want, 1)) {
                            return "picture (" + std::to_string(x) + ", " + std::to_string(y) +
                                   ") shows " + describe(shown.at(10 + x, 40 + y)) + ", export " +
                                   describe(want);
                        }
                    }
                }
                return "";
            }),
            "");
        // The value line gives the picture's own samples there, and the shaded colour shown.
        run.x->movePointer(run.window, 10 + 123, 40 + 45);
        const auto level = [&](int channel) {
            return std::to_string(std::lround(tiled.at(123, 45, channel) * 255));
        };
        const testpics::Rgba source = bands[123 / kBand];
        const std::string line = "x 123 y 45  picture " + std::to_string(source.r) + " " +
                                 std::to_string(source.g) + " " + ((123 + 45) % 2 ? "250" : "0") +
                                 "  shaded " + level(0) + " " + level(1) + " " + level(2);
        EXPECT_EQ(waitFor([&](const XClient::Image& shown) {
                      const std::string text = lineAt(shown, kValueBaseline);
                      return text == line ? "" : "line: " + text;
                  }),
                  "");
        // Ctrl+S shades the picture at its own size in tiles: the file export writes.
        const std::string saved = c.saved;
        run.x->pressKeyHere("Control+s");
        ASSERT_TRUE(run.process->waitForLine("saved " + saved, 20s)) << run.process->out();
        const testpics::Samples file = testpics::readSamples(dir.file(saved));
        ASSERT_EQ(file.width, tiled.width);
        ASSERT_EQ(file.height, tiled.height);
        EXPECT_TRUE(file.values == tiled.values);
        EXPECT_EQ(run.process->out(), "saved " + saved + "\n");
    }
    FreeImage_DeInitialise();
}

// Solid colours, told apart by one pixel inside the picture.
struct Browsing : ::testing::Test {
    void SetUp() override {
        FreeImage_Initialise(FALSE);
        for (const auto& [name, colour] :
             {std::pair{"shots/c2.png", testpics::Rgba{0, 255, 0, 255}},
              {"shots/c10.png", testpics::Rgba{0, 0, 255, 255}},
              {"red.png", testpics::Rgba{255, 0, 0, 255}}}) {
            fs::create_directories(fs::path(dir.file(name)).parent_path());
            ASSERT_TRUE(testpics::writeRgb(dir.file(name), FIF_PNG, 64, 48, 24,
                                           [c = colour](int, int) { return c; }));
        }
        dir.write("shots/notes.txt", "not a picture");
        dir.write("broken.png", "not a picture either");
    }
    void TearDown() override { FreeImage_DeInitialise(); }
    TempDir dir;
};

TEST_F(Browsing, KeysStepThroughPicturesAndFoldersAndABadOneShowsItsError) {
    Viewer run({dir.file("shots"), dir.file("red.png"), dir.file("broken.png")});
    ASSERT_TRUE(run.started());
    const Pixel green{0, 255, 0}, blue{0, 0, 255}, red{255, 0, 0}, band{40, 0, 0};
    struct Step {
        const char* key;
        const char* title;
        Pixel picture, bottom;
    };
    const Step steps[] = {
        {nullptr, "c2.png (1/4)", green, kGrey},    {"n", "c10.png (2/4)", blue, kGrey},
        {"space", "red.png (3/4)", red, kGrey},     {"Next", "broken.png (4/4)", kGrey, band},
        {"n", "c2.png (1/4)", green, kGrey},        {"p", "broken.png (4/4)", kGrey, band},
        {"BackSpace", "red.png (3/4)", red, kGrey}, {"Prior", "c10.png (2/4)", blue, kGrey},
        {"End", "broken.png (4/4)", kGrey, band},   {"Home", "c2.png (1/4)", green, kGrey},
    };
    for (const Step& step : steps) {
        const std::string label = step.key ? step.key : "start";
        if (step.key) {
            run.press(step.key);
        }
        EXPECT_EQ(run.waitPixel(40, 60, step.picture, 0), "") << label;
        EXPECT_EQ(run.waitPixel(500, 764, step.bottom, 0), "") << label;
        EXPECT_EQ(run.x->title(run.window), step.title) << label;
    }
    run.press("Escape");
    int status = -1;
    ASSERT_TRUE(run.process->waitExit(20s, &status));
    EXPECT_EQ(status, 0);
}

// Two steps at once on fitted pictures: the first picture shown for a moment only, the second
// decoded on demand, often into the memory the one before them left. What shows is the second,
// with the values of the moment, never a picture held or shaded before it.
TEST(BrowsingFitted, TwoStepsAtOnceShowTheSecondPicture) {
    TempDir dir;
    FreeImage_Initialise(FALSE);
    const std::vector<Pixel> colours{{255, 0, 0},   {0, 255, 0},   {0, 0, 255}, {255, 255, 0},
                                     {0, 255, 255}, {255, 0, 255}, {128, 0, 0}, {0, 128, 0}};
    std::vector<std::string> files;
    for (std::size_t i = 0; i < colours.size(); ++i) {
        files.push_back(dir.file("c" + std::to_string(i) + ".png"));
        const testpics::Rgba c{colours[i].r, colours[i].g, colours[i].b, 255};
        ASSERT_TRUE(
            testpics::writeRgb(files.back(), FIF_PNG, 1600, 1200, 24, [c](int, int) { return c; }));
    }
    FreeImage_DeInitialise();
    Viewer run(files);
    ASSERT_TRUE(run.started());
    ASSERT_EQ(run.waitPixel(40, 60, colours[0], 0), "");
    // Brightness up by 0.1 in the last round: the pictures decoded before then show it too.
    const auto brighter = [](const Pixel& p) {
        const auto up = [](int c) { return c == 255 ? 255 : c + 26; };
        return Pixel{up(p.r), up(p.g), up(p.b)};
    };
    for (std::size_t step = 1; step <= 4; ++step) {
        const std::size_t at = 2 * step % colours.size();
        if (step == 4) {
            run.press("a", 10);
            ASSERT_EQ(run.waitPixel(
                          40, 60, brighter(colours[(at + colours.size() - 2) % colours.size()]), 1),
                      "");
        }
        const Pixel want = step == 4 ? brighter(colours[at]) : colours[at];
        const int tolerance = step == 4 ? 1 : 0;
        // At rest long enough for the picture to be shaded at its own resolution.
        run.pumpFor(500ms);
        run.press("n", 2);
        EXPECT_EQ(run.waitPixel(40, 60, want, tolerance), "") << at;
        // It stays: nothing drawn later replaces it.
        run.pumpFor(400ms);
        EXPECT_EQ(run.waitPixel(40, 60, want, tolerance, 0ms), "") << at;
    }
}

TEST_F(Browsing, AnEmptyFolderSaysSoOnceAndTheKeysStillWork) {
    fs::create_directories(dir.file("empty"));
    Viewer run({dir.file("empty")});
    ASSERT_TRUE(run.started());
    const std::string message = dir.file("empty") + ": no pictures in this folder";
    EXPECT_EQ(run.waitUntil([&](const XClient::Image& shown) {
        const std::string line = lineAt(shown, kValueBaseline);
        return line == message ? "" : "band: " + line;
    }),
              "");
    run.press("a");
    // The second value line's glyph rows 4 to 9 are its own.
    EXPECT_EQ(run.waitUntil([](const XClient::Image& shown) {
        return showsText(shown, 28, "brightness (a/s) : 0.0100000", 4, 9) ? ""
                                                                          : "no new brightness";
    }),
              "");
    run.press("n");
    run.press("Escape");
    int status = -1;
    ASSERT_TRUE(run.process->waitExit(20s, &status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(run.process->out(), "OF_ERROR: " + message + "\n");
}

// A picture deleted while the list is shown: its step shows its error band, the others still show.
TEST_F(Browsing, APictureDeletedWhileListedIsAnErrorAndBrowsingGoesOn) {
    ASSERT_TRUE(testpics::writeRgb(dir.file("yellow.png"), FIF_PNG, 64, 48, 24, [](int, int) {
        return testpics::Rgba{255, 255, 0, 255};
    }));
    Viewer run({dir.file("shots"), dir.file("red.png"), dir.file("yellow.png")});
    ASSERT_TRUE(run.started());
    const Pixel green{0, 255, 0}, blue{0, 0, 255}, yellow{255, 255, 0}, band{40, 0, 0};
    EXPECT_EQ(run.waitPixel(40, 60, green, 0), "");
    // Not among the pictures decoded ahead of the first (the second and the last).
    fs::remove(dir.file("red.png"));
    run.press("n");
    EXPECT_EQ(run.waitPixel(40, 60, blue, 0), "");
    run.press("n");
    EXPECT_EQ(run.waitPixel(500, 764, band, 0), "");
    EXPECT_EQ(run.x->title(run.window), "red.png (3/4)");
    run.press("n");
    EXPECT_EQ(run.waitPixel(40, 60, yellow, 0), "");
    EXPECT_EQ(run.waitPixel(500, 764, kGrey, 0), "");
    EXPECT_TRUE(run.process->running());
}

// A folder nothing can be written into, for root too (the immutable attribute) or else by its
// mode; writable again when the object goes, so that it can be removed.
class Unwritable {
public:
    explicit Unwritable(std::string folder) : folder(std::move(folder)) {
        root = geteuid() == 0;
        ok = root ? std::system(("chattr +i '" + this->folder + "'").c_str()) == 0
                  : chmod(this->folder.c_str(), 0555) == 0;
    }
    ~Unwritable() {
        if (root) {
            std::system(("chattr -i '" + folder + "'").c_str());
        } else {
            chmod(folder.c_str(), 0755);
        }
    }
    bool ok = false;

private:
    std::string folder;
    bool root = false;
};

// The value line, the picture without the shader and Ctrl+S on a small picture at 1:1.
struct Values : ::testing::Test {
    void SetUp() override {
        FreeImage_Initialise(FALSE);
        ASSERT_TRUE(
            testpics::writeRgb(picture, FIF_PNG, 300, 200, 24, testpics::coordinatePattern));
        fs::create_directories(dir.file("work/data"));
        for (const char* name : {"myShader.vert", "myShader.frag"}) {
            fs::copy_file(std::string(SOURCE_DIR) + "/data/" + name, dir.file("work/data/") + name);
        }
    }
    void TearDown() override { FreeImage_DeInitialise(); }
    TempDir dir;
    const std::string picture = dir.file("pattern.png");
};

int shadedLevel(int c, float contrast, float brightness) {
    const double v = (c / 255.0 - 0.5) * contrast + 0.5 + brightness;
    return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

TEST_F(Values, TheLineUnderTheCursorTheUnshadedPictureAndCtrlS) {
    const float contrast = 1.3f, brightness = 0.05f;
    Viewer run({"-b", "0.05", "-c", "1.3", picture}, dir.file("work"));
    ASSERT_TRUE(run.started());
    const testpics::Rgba c = testpics::coordinatePattern(123, 45);
    const std::string picturePart = "x 123 y 45  picture " + std::to_string(c.r) + " " +
                                    std::to_string(c.g) + " " + std::to_string(c.b);
    // Nothing at the bottom until the cursor is over the picture.
    EXPECT_EQ(run.waitPixel(12, kValueBaseline, kGrey, 0), "");
    run.moveTo(10 + 123, 40 + 45);
    std::string line;
    EXPECT_EQ(run.waitUntil([&](const XClient::Image& shown) {
        line = lineAt(shown, kValueBaseline);
        return line.rfind(picturePart + "  shaded ", 0) == 0 ? "" : "line: " + line;
    }),
              "");
    std::smatch shaded;
    ASSERT_TRUE(std::regex_search(line, shaded, std::regex(R"(shaded (\d+) (\d+) (\d+)$)")))
        << line;
    const int want[3] = {shadedLevel(c.r, contrast, brightness),
                         shadedLevel(c.g, contrast, brightness),
                         shadedLevel(c.b, contrast, brightness)};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(std::stoi(shaded[k + 1]), want[k], 1) << line;
    }
    // It is the colour on screen there.
    EXPECT_EQ(run.waitPixel(10 + 123, 40 + 45,
                            {std::stoi(shaded[1]), std::stoi(shaded[2]), std::stoi(shaded[3])}, 0),
              "");

    // \ shows the picture as it is and says so in the line's place, and back.
    run.x->pressKeyHere("backslash");
    EXPECT_EQ(run.waitPixel(10 + 123, 40 + 45, {c.r, c.g, c.b}, 0), "");
    EXPECT_EQ(lineAt(run.x->grab(run.window), kValueBaseline), "unshaded  " + picturePart);
    run.moveTo(700, 300);
    EXPECT_EQ(run.waitUntil([&](const XClient::Image& shown) {
        line = lineAt(shown, kValueBaseline);
        return line == "unshaded (\\ to shade)" ? "" : "line: " + line;
    }),
              "");
    run.x->pressKeyHere("backslash");
    EXPECT_EQ(run.waitPixel(10 + 123, 40 + 45, {want[0], want[1], want[2]}, 1), "");
    EXPECT_EQ(run.waitPixel(12, kValueBaseline, kGrey, 0), "") << "no line off the picture";
    // Nor once the cursor has left the window from over the picture.
    run.moveTo(10 + 123, 40 + 45);
    EXPECT_EQ(run.waitUntil([&](const XClient::Image& shown) {
        line = lineAt(shown, kValueBaseline);
        return line.rfind(picturePart, 0) == 0 ? "" : "line: " + line;
    }),
              "");
    run.moveTo(1100, 900);
    EXPECT_EQ(run.waitPixel(12, kValueBaseline, kGrey, 0, 3s), "") << "no line off the window";
    // Keys go to the window under the pointer.
    run.moveTo(700, 300);

    // Ctrl+S writes what export writes, never over an earlier save.
    run.x->pressKeyHere("Control+s");
    ASSERT_TRUE(run.process->waitForLine("saved pattern-shaded.png", 20s)) << run.process->out();
    run.x->pressKeyHere("Control+s");
    ASSERT_TRUE(run.process->waitForLine("saved pattern-shaded-1.png", 20s)) << run.process->out();
    EXPECT_EQ(run.waitUntil([&](const XClient::Image& shown) {
        line = lineAt(shown, kValueBaseline);
        return line == "saved pattern-shaded-1.png" ? "" : "line: " + line;
    }),
              "");

    ChildProcess::Options exporting;
    exporting.argv = {BINARY_DIR "/bin/viewer",
                      "-o",
                      dir.file("exported.png"),
                      "-b",
                      "0.05",
                      "-c",
                      "1.3",
                      picture};
    exporting.workingDirectory = dir.file("work");
    ChildProcess exporter(exporting);
    int status = -1;
    ASSERT_TRUE(exporter.waitExit(60s, &status));
    ASSERT_EQ(status, 0) << exporter.err();
    for (const char* saved : {"work/pattern-shaded.png", "work/pattern-shaded-1.png"}) {
        const std::vector<unsigned char> a = testpics::readBytes(dir.file(saved));
        ASSERT_FALSE(a.empty()) << saved;
        FIBITMAP* mine = FreeImage_Load(FIF_PNG, dir.file(saved).c_str(), 0);
        FIBITMAP* theirs = FreeImage_Load(FIF_PNG, dir.file("exported.png").c_str(), 0);
        ASSERT_TRUE(mine && theirs);
        ASSERT_EQ(FreeImage_GetWidth(mine), 300u);
        ASSERT_EQ(FreeImage_GetHeight(mine), 200u);
        ASSERT_EQ(FreeImage_GetBPP(mine), FreeImage_GetBPP(theirs));
        int beyond = 0;
        const unsigned bytes = FreeImage_GetLine(mine);
        for (unsigned y = 0; y < 200; ++y) {
            const BYTE* p = FreeImage_GetScanLine(mine, static_cast<int>(y));
            const BYTE* q = FreeImage_GetScanLine(theirs, static_cast<int>(y));
            for (unsigned i = 0; i < bytes; ++i) {
                beyond += std::abs(p[i] - q[i]) > 1;
            }
        }
        EXPECT_EQ(beyond, 0) << saved;
        FreeImage_Unload(mine);
        FreeImage_Unload(theirs);
    }
    EXPECT_TRUE(run.process->running());
}

// Ctrl+S where nothing can be written: one line on standard output and on screen, and the
// window goes on; once the folder can be written again, the next save is written.
TEST_F(Values, CtrlSInAFolderThatCannotBeWrittenIsOneLine) {
    Viewer run({picture}, dir.file("work"));
    ASSERT_TRUE(run.started());
    {
        Unwritable locked(dir.file("work"));
        ASSERT_TRUE(locked.ok);
        run.x->pressKeyHere("Control+s");
        std::string line;
        EXPECT_EQ(run.waitUntil([&](const XClient::Image& shown) {
            line = lineAt(shown, kValueBaseline);
            return line.rfind("cannot save pattern-shaded.png: ", 0) == 0 ? "" : "line: " + line;
        }),
                  "");
        run.pumpFor(300ms);
        EXPECT_EQ(run.process->out(), "OF_ERROR: " + line + "\n");
        EXPECT_FALSE(fs::exists(dir.file("work/pattern-shaded.png")));
    }
    run.press("a");
    run.x->pressKeyHere("Control+s");
    ASSERT_TRUE(run.process->waitForLine("saved pattern-shaded.png", 20s)) << run.process->out();
    EXPECT_TRUE(fs::exists(dir.file("work/pattern-shaded.png")));
    EXPECT_TRUE(run.process->running());
}

// --linear in the window: the shader gets linear light, and what it draws is encoded back for the
// screen.
struct LinearLight : ::testing::Test {
    void SetUp() override {
        FreeImage_Initialise(FALSE);
        fs::create_directories(dir.file("work"));
        const char* const rect = "#extension GL_ARB_texture_rectangle : enable\n"
                                 "uniform sampler2DRect tex;\n";
        std::ofstream(dir.file("id.frag"))
            << rect << "void main() { gl_FragColor = texture2DRect(tex, gl_TexCoord[0].xy); }\n";
        std::ofstream(dir.file("pair.frag"))
            << rect
            << "void main() { vec2 at = gl_TexCoord[0].xy;\n"
               "  gl_FragColor = 0.5 * (texture2DRect(tex, at) +\n"
               "                        texture2DRect(tex, at + vec2(1.0, 0.0))); }\n";
    }
    void TearDown() override { FreeImage_DeInitialise(); }
    TempDir dir;
};

// Black and white averaged are the light halfway between them, 188, not the 128 of their codes:
// through the shader pair's path and through the pass chain.
TEST_F(LinearLight, AnAverageOfBlackAndWhiteIsTheLightBetween) {
    ASSERT_TRUE(testpics::writeRgb(dir.file("stripes.png"), FIF_PNG, 8, 2, 24, [](int x, int) {
        const int v = x % 2 ? 255 : 0;
        return testpics::Rgba{v, v, v, 255};
    }));
    std::ofstream(dir.file("chain.frag"))
        << "#version 330\nuniform sampler2D image;\nin vec2 uv;\nout vec4 colour;\n"
           "void main() { colour = 0.5 * (texture(image, uv) +\n"
           "                              texture(image, uv + vec2(1.0 / 8.0, 0.0))); }\n";
    for (const char* shader : {"pair.frag", "chain.frag"}) {
        SCOPED_TRACE(shader);
        Viewer run({"--linear", "--frag", dir.file(shader), dir.file("stripes.png")},
                   dir.file("work"));
        ASSERT_TRUE(run.started());
        EXPECT_EQ(run.waitUntil([&](const XClient::Image& shown) -> std::string {
            for (int px = 0; px < 7; ++px) {
                if (!near(shown.at(10 + px, 41), {188, 188, 188}, 1)) {
                    return "x " + std::to_string(px) + " shows " + describe(shown.at(10 + px, 41));
                }
            }
            return "";
        }),
                  "");
    }
}

// Through an identity shader the stored values show unchanged, fitted (from the shaded texture)
// and at 1:1; the value line gives the stored samples, and Ctrl+S writes what export writes.
TEST_F(LinearLight, AnIdentityShaderShowsTheStoredValues) {
    const std::string picture = dir.file("blocks.png");
    ASSERT_TRUE(testpics::writeRgb(picture, FIF_PNG, 2008, 1436, 24, blockColour));
    Viewer run({"--linear", "--frag", dir.file("id.frag"), picture}, dir.file("work"));
    ASSERT_TRUE(run.started());
    // Fitted at half size: block (bx, by) at (10, 40) + 8 * (bx, by).
    for (const auto& [bx, by] : {std::pair{0, 0}, {60, 40}, {124, 88}}) {
        EXPECT_EQ(run.waitPixel(10 + 8 * bx + 4, 40 + 8 * by + 4,
                                asPixel(blockColour(bx * kBlock, by * kBlock)), 1),
                  "");
    }
    run.press("1");
    EXPECT_EQ(run.waitUntil([&](const XClient::Image& shown) -> std::string {
        for (int y = 0; y < 718; ++y) {
            for (int x = 0; x < 1004; ++x) {
                const Pixel got = shown.at(10 + x, 40 + y);
                if (!near(got, asPixel(blockColour(x, y)), 1)) {
                    return "picture (" + std::to_string(x) + ", " + std::to_string(y) + ") shows " +
                           describe(got);
                }
            }
        }
        return "";
    }),
              "");

    const testpics::Rgba c = blockColour(123, 45);
    const std::string stored =
        std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b);
    run.moveTo(10 + 123, 40 + 45);
    std::string line;
    EXPECT_EQ(run.waitUntil([&](const XClient::Image& shown) {
        line = lineAt(shown, kValueBaseline);
        return line.rfind("x 123 y 45  picture " + stored + "  shaded ", 0) == 0 ? ""
                                                                                 : "line: " + line;
    }),
              "");
    std::smatch shaded;
    ASSERT_TRUE(std::regex_search(line, shaded, std::regex(R"(shaded (\d+) (\d+) (\d+)$)")))
        << line;
    EXPECT_TRUE(
        near({std::stoi(shaded[1]), std::stoi(shaded[2]), std::stoi(shaded[3])}, asPixel(c), 1))
        << line;

    // Ctrl+S writes what the export that Enter prints writes.
    run.x->pressKeyHere("Control+s");
    ASSERT_TRUE(run.process->waitForLine("saved blocks-shaded.png", 30s)) << run.process->out();
    run.x->pressKeyHere("Return");
    ASSERT_TRUE(run.process->waitForOutput(
        [](const std::string& out) {
            return out.find("viewer -o") != std::string::npos && out.back() == '\n';
        },
        10s));
    const std::string out = run.process->out();
    const std::string command = out.substr(out.find("viewer -o"));
    ASSERT_NE(command.find(" --linear "), std::string::npos) << command;
    ASSERT_EQ(std::system(("cd '" + dir.file("work") + "' && env -u DISPLAY " BINARY_DIR "/bin/" +
                           command.substr(0, command.size() - 1) + " >/dev/null 2>&1")
                              .c_str()),
              0)
        << command;
    const testpics::Samples saved = testpics::readSamples(dir.file("work/blocks-shaded.png"));
    const testpics::Samples exported = testpics::readSamples(dir.file("work/out.png"));
    ASSERT_EQ(saved.width, 2008);
    ASSERT_EQ(saved.height, 1436);
    EXPECT_EQ(saved.bits, exported.bits);
    EXPECT_EQ(saved.channels, exported.channels);
    EXPECT_EQ(saved.values, exported.values);
    EXPECT_TRUE(run.process->running());
}

// The value line gives a picture's samples as its kind has them: one for grey, two for grey with
// alpha (held as RGBA for drawing), at 8 and 16 bits.
TEST(GreyValues, TheValueLineGivesGreyAndAlphaAlone) {
    FreeImage_Initialise(FALSE);
    const std::string suite = std::string(SOURCE_DIR) + "/tests/data/pngsuite/";
    const char* const names[] = {"basn0g08.png", "basn4a08.png", "basn4a16.png"};
    std::vector<std::string> args = {"--colour", "stored"};
    for (const char* name : names) {
        args.push_back(suite + name);
    }
    TempDir dir;
    Viewer run(args, dir.file("."));
    ASSERT_TRUE(run.started());
    // The pointer stays over the picture, where the keys go too.
    run.moveTo(10 + 5, 40 + 7);
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const testpics::Samples want = testpics::readFreeImageSamples(suite + name);
        ASSERT_GT(want.width, 5);
        const double top = want.bits == 16 ? 65535 : 255;
        std::string samples = std::to_string(std::lround(want.at(5, 7, 0) * top));
        if (want.channels == 2 || want.channels == 4) {
            samples += " " + std::to_string(std::lround(want.at(5, 7, want.channels - 1) * top));
        }
        const std::string start = "x 5 y 7  picture " + samples + "  shaded ";
        std::string line;
        EXPECT_EQ(run.waitUntil([&](const XClient::Image& shown) {
            line = lineAt(shown, kValueBaseline);
            return line.rfind(start, 0) == 0 ? "" : "line: " + line + ", not " + start;
        }),
                  "");
        run.x->pressKeyHere("n");
    }
    FreeImage_DeInitialise();
}

} // namespace
