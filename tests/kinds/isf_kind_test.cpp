// ISF filters through the real viewer: small filters written here, exported with no display
// and checked against the formula each computes on a picture of noise; their parameters as
// --list-params gives them; passes, persistent buffers and pictures; each bad input; and the
// window showing what export writes.
#include "child_process.h"
#include "picture_files.h"
#include "viewer_frame.h"
#include "viewer_on_screen.h"
#include "viewer_run.h"

#include <FreeImage.h>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testpics::TempDir;

namespace {

// Expected values further down are worked out from these sizes: a quarter of them is 16 x 12,
// "$WIDTH - 100" is -36 and "$HEIGHT * 100000" is 4800000. Changing either means changing those
// too.
constexpr int kW = 64, kH = 48;

// The colour depends on the position alone, so the picture written to disk and the expected values
// can be computed separately and still agree. Alpha is opaque throughout.
testpics::Rgba noise(int x, int y) {
    // The arithmetic is unsigned so that the multiplication wraps instead of overflowing, and the
    // final mask keeps each result within 0..255.
    const auto mix = [](unsigned v) {
        v ^= v >> 13;
        v *= 0x5bd1e995u;
        return static_cast<int>((v ^ (v >> 15)) & 0xFF);
    };
    // The products are taken before the exclusive or, and both coordinates are cast first so that
    // large products wrap as unsigned values.
    const unsigned seed =
        static_cast<unsigned>(x) * 2654435761u ^ static_cast<unsigned>(y) * 40503u;
    return {mix(seed), mix(seed + 7), mix(seed + 13), 255};
}

// The channels are plain ints, so differences between two pixels can go negative without wrapping
// before std::abs is applied.
struct Rgb {
    int r, g, b;
};
// RGB 0..255, top row first.
using Picture = std::vector<std::vector<Rgb>>;

// Turns samples in 0..1 back into whole levels, rounding to the nearest. A height of zero gives a
// picture with no rows, which differs() reports as a wrong size.
Picture readPicture(const std::string& path) {
    const testpics::Samples s = testpics::readSamples(path);
    Picture p(static_cast<std::size_t>(s.height));
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            // With fewer than three channels the first one serves for red, green and blue, so a
            // grey file compares like a colour one.
            const auto v = [&](int c) {
                return static_cast<int>(std::lround(s.at(x, y, s.channels >= 3 ? c : 0) * 255));
            };
            p[static_cast<std::size_t>(y)].push_back({v(0), v(1), v(2)});
        }
    }
    return p;
}

// Clamps before scaling, as a shader's output is clamped when stored in an ordinary 8-bit picture:
// 0.5 gives 128 (127.5 rounded up), and 1.08 gives 255 rather than 275.
int level(double v) {
    return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

// The input pixel as the filters should see it, recomputed from noise() instead of read back from
// pic.png, so a fault in reading the file cannot hide in both sides of a comparison.
Rgb source(int x, int y) {
    const testpics::Rgba s = noise(x, y);
    return {s.r, s.g, s.b};
}

// What a pixel should be, from its place (top-left origin).
using Want = std::function<Rgb(int x, int y)>;

// Returns an empty string for a match, otherwise the number of wrong pixels and the details of the
// first. A pixel is wrong when one channel is off by more than the tolerance; the default of one
// level allows for rounding in the shader's arithmetic.
std::string differs(const Picture& got, const Want& want, int tolerance = 1) {
    // The row count is tested first, so got[0] is read only when there are rows. Only the first
    // row's width is checked, which is enough because the pictures compared here are built with
    // rows of equal length.
    if (got.size() != static_cast<std::size_t>(kH) ||
        got[0].size() != static_cast<std::size_t>(kW)) {
        return "the picture is not " + std::to_string(kW) + "x" + std::to_string(kH);
    }
    int count = 0;
    std::string first;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const Rgb g = got[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
            const Rgb w = want(x, y);
            // The counter stands after the && so that it rises only for wrong pixels, and its old
            // value of zero marks the one whose details are kept.
            if (std::max({std::abs(g.r - w.r), std::abs(g.g - w.g), std::abs(g.b - w.b)}) >
                    tolerance &&
                count++ == 0) {
                first = "(" + std::to_string(x) + ", " + std::to_string(y) + "): got " +
                        std::to_string(g.r) + "," + std::to_string(g.g) + "," +
                        std::to_string(g.b) + " want " + std::to_string(w.r) + "," +
                        std::to_string(w.g) + "," + std::to_string(w.b);
            }
        }
    }
    return count ? std::to_string(count) + " pixels differ, first " + first : "";
}

// Lifts a function of one channel to a whole picture, for filters that leave pixels in place. The
// function is captured by value because the returned Want outlives this call.
Want each(std::function<int(int)> f) {
    return [f](int x, int y) {
        const Rgb s = source(x, y);
        return Rgb{f(s.r), f(s.g), f(s.b)};
    };
}

Want flat(Rgb colour) {
    return [colour](int, int) { return colour; };
}

// Standard deviation of the green channel, as the root of the mean square less the squared mean.
// Levels 0 and 200 in equal number give a mean of 100 and a mean square of 20000, so the result is
// 100. An empty picture gives NaN, which fails the comparisons made with it.
double deviation(const Picture& p) {
    double sum = 0, squares = 0, n = 0;
    for (const auto& row : p) {
        for (const Rgb& c : row) {
            sum += c.g;
            squares += static_cast<double>(c.g) * c.g;
            ++n;
        }
    }
    const double mean = sum / n;
    return std::sqrt(squares / n - mean * mean);
}

// A filter: the JSON header, then the body.
std::string isf(const std::string& header, const std::string& body) {
    return "/*" + header + "*/\n" + body;
}

// Spliced into the INPUTS arrays of other headers. It has to stay above kBlur, whose initialiser
// uses it: strings at this level are built in the order they are defined.
const std::string kImage = R"j({"NAME": "inputImage", "TYPE": "image"})j";

// Two passes: a horizontal then a vertical five-tap box, through a buffer of the picture's size.
const std::string kBlur =
    isf(R"j({"ISFVSN": "2", "INPUTS": [)j" + kImage + R"j(],
            "PASSES": [{"TARGET": "across", "WIDTH": "$WIDTH", "HEIGHT": "$HEIGHT"}, {}]})j",
        "void main() {\n"
        "    vec2 step = PASSINDEX == 0 ? vec2(1.0, 0.0) : vec2(0.0, 1.0);\n"
        "    vec4 sum = vec4(0.0);\n"
        "    for (int i = -2; i <= 2; ++i) {\n"
        "        vec2 at = gl_FragCoord.xy + step * float(i);\n"
        "        sum += PASSINDEX == 0 ? IMG_PIXEL(inputImage, at) : IMG_PIXEL(across, at);\n"
        "    }\n"
        "    gl_FragColor = sum / 5.0;\n"
        "}\n");

// GoogleTest builds a new fixture for each test, so files written to dir by one test are not seen
// by another. Cases looped over within one test do share the folder.
class IsfFilters : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests can rely on pic.png and
    // red.png being present.
    void SetUp() override {
        FreeImage_Initialise(FALSE);
        ASSERT_TRUE(testpics::writeRgb(dir.file("pic.png"), FIF_PNG, kW, kH, 24, noise));
        // Its size differs from that of pic.png, so the case that mixes the two also covers an
        // input image with dimensions of its own.
        ASSERT_TRUE(testpics::writeRgb(dir.file("red.png"), FIF_PNG, 8, 8, 24, [](int, int) {
            return testpics::Rgba{255, 0, 0, 255};
        }));
        // Left empty here: the test of good filters puts a picture in it, while the test of bad
        // ones relies on looks/gone.png not being there.
        fs::create_directories(dir.file("looks"));
    }
    void TearDown() override { FreeImage_DeInitialise(); }

    // Writes the given files, then runs the viewer inside dir, which is why the arguments can use
    // bare file names. The output and picture arguments are added last, after the caller's
    // options.
    Ran exportWith(const std::vector<std::pair<std::string, std::string>>& files,
                   std::vector<std::string> args) {
        for (const auto& [name, text] : files) {
            dir.write(name, text);
        }
        // Without this, a case that writes nothing would leave the previous case's picture for
        // result() and written() to find. Removing a file that does not exist is no error.
        fs::remove(dir.file("out.png"));
        args.insert(args.end(), {"-o", "out.png", "pic.png"});
        return runViewer(args, dir.path());
    }
    // Reads what the latest exportWith() left, so check the run's status first.
    Picture result() const { return readPicture(dir.file("out.png")); }
    bool written() const { return fs::exists(dir.file("out.png")); }

    TempDir dir;
};

// Each filter's output against its formula: the image functions and values, parameters with
// their DEFAULT and --set, passes, persistent buffers, pictures and the vertex stage.
TEST_F(IsfFilters, FiltersGiveTheirFormula) {
    // Declares both a DEFAULT and a range, and serves three cases: unset, set to 0.5, and as the
    // first link of a chain.
    const std::string gamma =
        isf(R"j({"INPUTS": [)j" + kImage + R"j(,
                {"NAME": "gamma", "TYPE": "float", "DEFAULT": 2.0, "MIN": 0.25, "MAX": 4.0}]})j",
            "void main() {\n    vec4 c = IMG_NORM_PIXEL(inputImage, isf_FragNormCoord);\n"
            "    gl_FragColor = vec4(pow(c.rgb, vec3(gamma)), c.a);\n}\n");
    // The input shares its name with the value that -c sets. At 1 the formula reduces to c, so the
    // case with "-c 1" expects the source unchanged, while the DEFAULT of 0.5 halves the distance
    // from mid-grey.
    const std::string contrast =
        isf(R"j({"INPUTS": [)j" + kImage + R"j(,
                {"NAME": "contrast", "TYPE": "float", "DEFAULT": 0.5}]})j",
            "void main() {\n    vec4 c = IMG_THIS_NORM_PIXEL(inputImage);\n"
            "    gl_FragColor = vec4((c.rgb - 0.5) * contrast + 0.5, 1.0);\n}\n");
    // Pass 0 draws its own size into a quarter-size buffer; pass 1 shows it and its index.
    const std::string sizes =
        isf(R"j({"PASSES": [{"TARGET": "small", "WIDTH": "floor($WIDTH / 4.0)",
                            "HEIGHT": "floor($HEIGHT / 4.0)", "FLOAT": true}, {}]})j",
            "void main() {\n"
            "    if (PASSINDEX == 0) gl_FragColor = vec4(RENDERSIZE / 255.0, 0.0, 1.0);\n"
            "    else gl_FragColor = IMG_THIS_PIXEL(small) +"
            " vec4(0.0, 0.0, (float(PASSINDEX) + IMG_SIZE(small).x) / 255.0, 0.0);\n}\n");
    // A persistent buffer that gains a quarter each frame.
    const std::string accumulate =
        isf(R"j({"PASSES": [{"TARGET": "sum", "PERSISTENT": true}, {}]})j",
            "void main() {\n"
            "    vec4 before = IMG_THIS_PIXEL(sum);\n"
            "    gl_FragColor = PASSINDEX == 0 ? vec4(before.rgb + 0.25, 1.0) : before;\n}\n");
    // Version 1's names: PERSISTENT_BUFFERS, vv_FragNormCoord and vv_vertShaderInit.
    const std::string oldFilter =
        isf(R"j({"INPUTS": [)j" + kImage + R"j(], "PERSISTENT_BUFFERS": ["last"],
                "PASSES": [{"TARGET": "last"}, {}]})j",
            "varying vec2 mirrored;\n"
            "void main() {\n"
            "    gl_FragColor = PASSINDEX == 0 ? IMG_NORM_PIXEL(inputImage, mirrored)"
            " + vec4(0.0, 0.0, float(FRAMEINDEX) * 0.1, 0.0) : IMG_NORM_PIXEL(last, "
            "vv_FragNormCoord);\n}\n");
    // Mirrors left to right: the centre of column 0 is at 0.5/64, which becomes 63.5/64, the
    // centre of column 63. If this vertex stage were not used, the picture would not come out
    // mirrored.
    const std::string oldVertex =
        "varying vec2 mirrored;\n"
        "void main() {\n    vv_vertShaderInit();\n"
        "    mirrored = vec2(1.0 - vv_FragNormCoord.x, vv_FragNormCoord.y);\n}\n";
    // Puts one clock value in each channel. Starting at 0.5 with three frames, the last has index
    // 2, so red is 0.5 + 2/60 (level 136), green is 1 when a frame lasts a sixtieth of a second,
    // and blue is 0.2 (level 51).
    const std::string timed =
        isf(R"j({})j", "void main() { gl_FragColor = vec4(TIME, TIMEDELTA * 60.0,"
                       " float(FRAMEINDEX) / 10.0, 1.0); }\n");
    // Each picture has its own share of the result: the two red pictures add a quarter each to
    // red, and blue is the source untouched. The sound is added at full weight, so a texture that
    // was not silent would show in red.
    const std::string mixed =
        isf(R"j({"INPUTS": [)j" + kImage + R"j(, {"NAME": "other", "TYPE": "image"},
                {"NAME": "sound", "TYPE": "audioFFT"}], "IMPORTED": {"grid": {"PATH": "looks/red.png"}}})j",
            "void main() {\n"
            "    vec4 a = IMG_THIS_PIXEL(inputImage), b = IMG_THIS_PIXEL(other),"
            " c = IMG_NORM_PIXEL(grid, vec2(0.5)), s = IMG_THIS_PIXEL(sound);\n"
            "    gl_FragColor = vec4(a.r * 0.5 + b.r * 0.25 + c.r * 0.25 + s.r, a.g * 0.5, a.b, "
            "1.0);\n}\n");
    // The IMPORTED path names this file, and the mixed case would stop with an unreadable picture
    // without it. It is a separate file from the red.png that --set names.
    ASSERT_TRUE(testpics::writeRgb(dir.file("looks/red.png"), FIF_PNG, 4, 4, 24, [](int, int) {
        return testpics::Rgba{255, 0, 0, 255};
    }));
    // Plain GLSL with its own uniform and varying names instead of the ISF ones, so the chain case
    // checks that one kind of filter can feed the other.
    const std::string invert = "#version 330 core\nuniform sampler2D image;\nin vec2 v_texcoord;\n"
                               "out vec4 c;\nvoid main() { vec4 s = texture(image, v_texcoord);"
                               " c = vec4(1.0 - s.rgb, 1.0); }\n";
    // The exponent is copied into the function because the Want stays in the table after this
    // call. With an exponent of 2, level 128 becomes 0.502 squared, or 0.252, which is level 64.
    const auto gammaOf = [](double g) {
        return each([g](int c) { return level(std::pow(c / 255.0, g)); });
    };
    // One export: the files to write as name and text, the options to pass, and the function
    // giving each expected pixel.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> args;
        Want want;
    };
    // In the sizes case red and green are 64/4 = 16 and 48/4 = 12, and blue is pass index 1 plus
    // width 16, so 17. The persistent buffer adds 63.75 levels a frame: rounded each time it holds
    // 64, 128, then 192. Rounded only at the end, three frames would give 191, still within the
    // tolerance. The flip case also shows that inputImage can be read without being declared in
    // INPUTS.
    const Case cases[] = {
        {"invert by IMG_THIS_PIXEL",
         {{"a.fs", isf("{\"INPUTS\": [" + kImage + "]}",
                       "void main() { vec4 c = IMG_THIS_PIXEL(inputImage);"
                       " gl_FragColor = vec4(1.0 - c.rgb, c.a); }\n")}},
         {"--frag", "a.fs"},
         each([](int c) { return 255 - c; })},
        {"flip by IMG_PIXEL and gl_FragCoord",
         {{"a.fs", isf("{}", "void main() { gl_FragColor = IMG_PIXEL(inputImage,"
                             " vec2(gl_FragCoord.x, RENDERSIZE.y - gl_FragCoord.y)); }\n")}},
         {"--frag", "a.fs"},
         [](int x, int y) { return source(x, kH - 1 - y); }},
        {"gamma at its DEFAULT", {{"a.fs", gamma}}, {"--frag", "a.fs"}, gammaOf(2.0)},
        {"gamma by --set",
         {{"a.fs", gamma}},
         {"--frag", "a.fs", "--set", "gamma=0.5"},
         gammaOf(0.5)},
        {"an input named contrast starts at its DEFAULT",
         {{"a.fs", contrast}},
         {"--frag", "a.fs"},
         each([](int c) { return level((c / 255.0 - 0.5) * 0.5 + 0.5); })},
        {"but -c wins", {{"a.fs", contrast}}, {"--frag", "a.fs", "-c", "1"}, source},
        {"sizes by expression and PASSINDEX",
         {{"a.fs", sizes}},
         {"--frag", "a.fs"},
         flat({16, 12, 17})},
        {"a persistent buffer, one frame",
         {{"a.fs", accumulate}},
         {"--frag", "a.fs"},
         flat({64, 64, 64})},
        {"a persistent buffer over three frames",
         {{"a.fs", accumulate}},
         {"--frag", "a.fs", "--frames", "3"},
         flat({192, 192, 192})},
        {"version 1 names and -s NAME with its .vs",
         {{"old.fs", oldFilter}, {"old.vs", oldVertex}},
         {"-s", "./old", "--frames", "2"},
         [](int x, int y) {
             const Rgb s = source(kW - 1 - x, y);
             // The second of two frames has index 1, so blue gains 0.1. The clamp in level()
             // matters here, since a source blue of 250 would otherwise come out above 255.
             return Rgb{s.r, s.g, level(s.b / 255.0 + 0.1)};
         }},
        {"TIME, TIMEDELTA and FRAMEINDEX",
         {{"a.fs", timed}},
         {"--frag", "a.fs", "--time", "0.5", "--frames", "3"},
         flat({level(0.5 + 2 / 60.0), 255, level(0.2)})},
        {"an image by --set, IMPORTED and a silent sound",
         {{"a.fs", mixed}},
         {"--frag", "a.fs", "--set", "other=red.png"},
         [](int x, int y) {
             const Rgb s = source(x, y);
             // Dividing by 510 halves a level, and the two red pictures add 0.5 to red: a source
             // red of 101 gives 50.5 + 127.5 = 178, while a green of 100 gives 50.
             return Rgb{level(s.r / 510.0 + 0.5), level(s.g / 510.0), s.b};
         }},
        {"a chain of ISF and GLSL",
         {{"a.fs", gamma}, {"b.frag", invert}},
         {"--frag", "a.fs", "--frag", "b.frag"},
         each([](int c) { return 255 - level(std::pow(c / 255.0, 2.0)); })},
    };
    // The index counts from zero over the whole INPUTS array, images included: inputImage is 0,
    // other is 1 and sound is 2.
    const std::string warning = "OF_WARNING: a.fs: INPUTS[2] 'sound' is audioFFT; the viewer has "
                                "no sound, so it reads a silent texture\n";
    for (const Case& c : cases) {
        const Ran run = exportWith(c.files, c.args);
        // Stops the whole test at the first failed export, because without an output picture there
        // is nothing for differs() to compare.
        ASSERT_EQ(run.status, 0) << c.name << "\n" << describe(run);
        // The sound input alone is said, once.
        const bool sound = std::string(c.name).find("sound") != std::string::npos;
        EXPECT_EQ(run.out + run.err, sound ? warning : "") << c.name;
        EXPECT_EQ(differs(result(), c.want), "") << c.name;
    }
}

// Two passes of a five-tap box blur take most of the noise away and keep its mean.
TEST_F(IsfFilters, ATwoPassBlurLowersTheNoise) {
    const Ran run = exportWith({{"blur.fs", kBlur}}, {"--frag", "blur.fs"});
    ASSERT_EQ(run.status, 0) << describe(run);
    const double before = deviation(readPicture(dir.file("pic.png")));
    // Evenly spread levels deviate by about 74. Averaging five independent samples divides that by
    // about 2.2, and both passes together by about 5, to near 15. The limit of a third lies
    // between the two, so a blur that ran only one of its passes would fail.
    const double after = deviation(result());
    EXPECT_GT(before, 60);
    EXPECT_LT(after, before / 3) << before << " to " << after;
}

// INPUTS as parameters: types, starts, ranges, labels, menus, events and points.
TEST_F(IsfFilters, ParametersAreListedWithRangesLabelsAndMenus) {
    // Covers differing shapes of input at once: a colour with three numbers instead of four, a
    // menu whose values are not consecutive, and a point whose range is given for each axis.
    dir.write("a.fs", isf(R"j({"INPUTS": [)j" + kImage + R"j(,
        {"NAME": "amount", "TYPE": "float", "DEFAULT": 0.25, "MIN": 0, "MAX": 2, "LABEL": "How much"},
        {"NAME": "mode", "TYPE": "long", "VALUES": [0, 1, 4], "LABELS": ["Off", "Soft", "Hard"], "DEFAULT": 4},
        {"NAME": "tint", "TYPE": "color", "DEFAULT": [1, 0.5, 0.25]},
        {"NAME": "centre", "TYPE": "point2D", "DEFAULT": [0.5, 0.25], "MIN": [0, 0], "MAX": [1, 1]},
        {"NAME": "flash", "TYPE": "event"},
        {"NAME": "on", "TYPE": "bool", "DEFAULT": true}]})j",
                          "void main() { gl_FragColor = IMG_THIS_PIXEL(inputImage) * amount; }\n"));
    const Ran run = runViewer({"--frag", "a.fs", "--list-params"}, dir.path());
    ASSERT_EQ(run.status, 0) << describe(run);
    // Parameters come in header order, but the image input comes last although it is declared
    // first. The colour gains an alpha of 1, the point's equal limits shrink to one number each,
    // and menu entries pair VALUES with LABELS by position, so the third is 4:Hard.
    EXPECT_EQ(run.out, "amount float 0.25 min=0 max=2 label='How much'\n"
                       "mode int 4 menu=0:Off,1:Soft,4:Hard\n"
                       "tint vec4 1,0.5,0.25,1\n"
                       "centre vec2 0.5,0.25 min=0 max=1 point\n"
                       "flash bool false event\n"
                       "on bool true\n"
                       "inputImage sampler2D\n");
    // The value 3 is above the MAX of 2. A bad option value ends with status 2, unlike the faulty
    // shader files in the next test, which end with 1.
    const Ran outside =
        runViewer({"--frag", "a.fs", "--list-params", "--set", "amount=3"}, dir.path());
    EXPECT_EQ(outside.status, 2) << describe(outside);
}

// Bad input: one line naming the file, the key and what is wrong; exit 1 and nothing written.
TEST_F(IsfFilters, BadInputIsOneLineAndNothingIsWritten) {
    // Keeps the shader text the same, so that in the cases using it the header or the options are
    // the only thing that can be wrong.
    const auto body = [](const std::string& header) {
        return isf(header, "void main() { gl_FragColor = IMG_THIS_PIXEL(inputImage); }\n");
    };
    // The expected text is compared as a prefix of stderr, so it may stop before parts that vary,
    // such as the driver's limit or its compiler's wording.
    struct Bad {
        const char* name;
        std::string text;
        std::vector<std::string> args;
        std::string firstLine;
    };
    // Sizes are worked out from the picture: 64 - 100 is -36 and 48 * 100000 is 4800000. Those two
    // messages begin with pic.png because the expression itself is valid and fails only for a
    // picture of this size. In the malformed JSON the comma is missing on the file's third line,
    // hence the 3.
    const Bad cases[] = {
        {"malformed JSON",
         "/*{\n  \"INPUTS\": [\n    {\"NAME\": \"a\" \"TYPE\": \"float\"}\n  ]\n}*/\nvoid main() "
         "{}\n",
         {},
         "viewer: a.fs:3: the JSON header does not parse: syntax error"},
        {"an unknown input type",
         body(R"j({"INPUTS": [{"NAME": "a", "TYPE": "vec3"}]})j"),
         {},
         "viewer: a.fs: INPUTS[0] 'a': unknown TYPE 'vec3'; the types are event, bool, long, "
         "float, point2D, color, image, audio and audioFFT"},
        {"a DEFAULT of the wrong shape",
         body(R"j({"INPUTS": [{"NAME": "a", "TYPE": "color", "DEFAULT": 1}]})j"),
         {},
         "viewer: a.fs: INPUTS[0] 'a': DEFAULT is not an array of 4 numbers"},
        {"a WIDTH that does not parse",
         body(R"j({"PASSES": [{"TARGET": "b", "WIDTH": "$WIDTH / (2"}, {}]})j"),
         {},
         "viewer: a.fs: PASSES[0] WIDTH: '$WIDTH / (2' does not evaluate:"},
        {"a WIDTH naming nothing",
         body(R"j({"PASSES": [{"TARGET": "b", "WIDTH": "$SIZE"}, {}]})j"),
         {},
         "viewer: a.fs: PASSES[0] WIDTH: '$SIZE' does not evaluate:"},
        {"a WIDTH that gives no pixels",
         body(R"j({"PASSES": [{"TARGET": "b", "WIDTH": "$WIDTH - 100"}, {}]})j"),
         {},
         "viewer: pic.png: a.fs PASSES[0]: the size '$WIDTH - 100' gives -36 pixels, outside 1 "
         "to the driver's"},
        {"a WIDTH beyond the texture limit",
         body(R"j({"PASSES": [{"TARGET": "b", "HEIGHT": "$HEIGHT * 100000"}, {}]})j"),
         {},
         "viewer: pic.png: a.fs PASSES[0]: the size '$HEIGHT * 100000' gives 4800000 pixels"},
        {"a missing IMPORTED picture",
         body(R"j({"IMPORTED": {"grid": {"PATH": "looks/gone.png"}}})j"),
         {},
         "viewer: a.fs: the picture looks/gone.png (IMPORTED 'grid') cannot be read"},
        {"an IMPORTED path leaving the folder",
         body(R"j({"IMPORTED": {"grid": {"PATH": "../pic.png"}}})j"),
         {},
         "viewer: a.fs: IMPORTED 'grid': the PATH '../pic.png' leaves the shader's folder"},
        {"an absolute IMPORTED path",
         body(R"j({"IMPORTED": {"grid": {"PATH": "/etc/passwd"}}})j"),
         {},
         "viewer: a.fs: IMPORTED 'grid': the PATH '/etc/passwd' leaves the shader's folder"},
        {"an image input with no --set",
         body(R"j({"INPUTS": [{"NAME": "other", "TYPE": "image"}]})j"),
         {},
         "viewer: a.fs: INPUTS[0] 'other': the image input is given no picture; give it one with "
         "--set other=FILE"},
        {"a --set picture that is missing",
         body(R"j({"INPUTS": [{"NAME": "other", "TYPE": "image"}]})j"),
         {"--set", "other=gone.png"},
         "viewer: a.fs: the picture gone.png cannot be read"},
        {"IMG_PIXEL of no image",
         isf("{}", "void main() {\n    gl_FragColor = IMG_PIXEL(nothing, gl_FragCoord.xy);\n}\n"),
         {},
         "viewer: a.fs:3: IMG_PIXEL reads 'nothing', which is no image of the shader"},
        {"a compile error keeps the file's line numbers",
         isf("{}", "void main() {\n    gl_FragColor = nothing;\n}\n"),
         {},
         "viewer: a.fs: the fragment shader does not compile:\n0:3("},
    };
    for (const Bad& c : cases) {
        std::vector<std::string> args{"--frag", "a.fs"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Ran run = exportWith({{"a.fs", c.text}}, args);
        // These are EXPECT checks, so one wrong message does not hide the results of the remaining
        // cases.
        EXPECT_EQ(run.status, 1) << c.name << "\n" << describe(run);
        // Taking a prefix of a shorter or empty stderr just yields what is there, so a run that
        // printed nothing fails the comparison instead of throwing.
        EXPECT_EQ(run.err.substr(0, c.firstLine.size()), c.firstLine) << c.name << "\n" << run.err;
        EXPECT_FALSE(written()) << c.name;
    }
}

// The window shows the two-pass blur as export writes it, and a filter of TIME moves.
TEST_F(IsfFilters, TheWindowShowsWhatExportWritesAndTimeMoves) {
    const Ran run = exportWith({{"blur.fs", kBlur}}, {"--frag", "blur.fs"});
    ASSERT_EQ(run.status, 0) << describe(run);
    // Kept in memory as the reference for the window, so the comparison is between the viewer's
    // two ways of drawing and not with a formula.
    const Picture exported = result();
    const Want want = [&](int x, int y) {
        return exported[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
    };
    // Cuts the picture's area out of the window grab, leaving the same shape that readPicture()
    // gives, so that differs() can take either.
    const auto shownPicture = [](const XClient::Image& shown) {
        Picture p(kH);
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const auto px = shown.at(viewer::kPictureX + x, viewer::kPictureY + y);
                p[static_cast<std::size_t>(y)].push_back({px.r, px.g, px.b});
            }
        }
        return p;
    };
    {
        // The inner block ends this viewer's object before the second one is created.
        ViewerOnScreen shown({{"--frag", "blur.fs", "pic.png"}, dir.path(), "", {}});
        ASSERT_TRUE(shown.started());
        std::string problem;
        // The first grabs may come before the picture is drawn, so a mismatch is retried for about
        // nine seconds and only the last one is reported.
        for (int tries = 0; tries < 300; ++tries) {
            problem = differs(shownPicture(shown.x->grab(shown.window)), want);
            if (problem.empty()) {
                break;
            }
            std::this_thread::sleep_for(30ms);
        }
        EXPECT_EQ(problem, "");
        EXPECT_EQ(shown.process->out(), "");
    }
    // The grey climbs from 0 to 1 and starts again every half second. It is the same across the
    // whole picture, so sampling a single pixel is enough.
    dir.write("clock.fs", isf("{}", "void main() { gl_FragColor = vec4(fract(TIME * 2.0)); }\n"));
    ViewerOnScreen clock({{"--frag", "clock.fs", "pic.png"}, dir.path(), "", {}});
    ASSERT_TRUE(clock.started());
    std::vector<int> seen;
    for (int tries = 0; tries < 100 && seen.size() < 3; ++tries) {
        const int grey =
            clock.x->grab(clock.window).at(viewer::kPictureX + 5, viewer::kPictureY + 5).r;
        // Only values not seen before are kept. Between samples 50 ms apart the grey moves by
        // about a tenth of its range, so three different values come quickly, while a stopped
        // clock gives one value and runs out of tries.
        if (std::find(seen.begin(), seen.end(), grey) == seen.end()) {
            seen.push_back(grey);
        }
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(seen.size(), 3u) << "the clock filter stood still";
}

// The e key sends an event one frame of true: a persistent buffer that gains a quarter on each
// fired frame shows two presses as a half, and no more while nothing is pressed.
TEST_F(IsfFilters, TheEventKeyFiresForOneFrame) {
    dir.write("count.fs",
              isf(R"j({"INPUTS": [{"NAME": "flash", "TYPE": "event"}],
                      "PASSES": [{"TARGET": "count", "PERSISTENT": true}, {}]})j",
                  "void main() {\n    vec4 before = IMG_THIS_PIXEL(count);\n"
                  "    gl_FragColor = PASSINDEX == 0 ? vec4(before.rgb + (flash ? 0.25 : 0.0), 1.0)"
                  " : before;\n}\n"));
    ViewerOnScreen shown({{"--frag", "count.fs", "pic.png"}, dir.path(), "", {}});
    ASSERT_TRUE(shown.started());
    const auto grey = [&] {
        return shown.x->grab(shown.window).at(viewer::kPictureX + 3, viewer::kPictureY + 3).r;
    };
    // Polls for about four seconds and returns the last level read, so a failure shows the actual
    // value. The match is exact: a counter that runs past the wanted level fails.
    const auto waitFor = [&](int want) {
        int got = -1;
        for (int tries = 0; tries < 200 && got != want; ++tries) {
            shown.pumpFor(20ms);
            got = grey();
        }
        return got;
    };
    // Black shows that the filter is on screen and its buffer starts empty, before a key is
    // pressed.
    EXPECT_EQ(waitFor(0), 0);
    shown.press("e");
    // One firing adds 0.25, which is level 64. Waiting for it before the next press keeps the two
    // presses in separate frames.
    EXPECT_EQ(waitFor(64), 64);
    shown.press("e");
    EXPECT_EQ(waitFor(128), 128);
    // Gives the viewer time for many more frames. If the event were still true, each of them would
    // add another quarter and the level would leave 128.
    shown.pumpFor(300ms);
    EXPECT_EQ(grey(), 128) << "the event stayed true after its frame";
}

// In the window a filter whose header goes bad keeps the last good one with the reason in the
// band, and a pass size this picture cannot have is said in the band too.
TEST_F(IsfFilters, TheWindowSaysWhatIsWrongInTheBand) {
    const XClient::Image::Pixel band{40, 0, 0};
    const std::string invert = isf("{}", "void main() { vec4 c = IMG_THIS_PIXEL(inputImage);"
                                         " gl_FragColor = vec4(1.0 - c.rgb, 1.0); }\n");
    dir.write("a.fs", invert);
    // With --watch the viewer picks up each rewrite of a.fs below while it runs, so the whole
    // sequence happens in one process.
    ViewerOnScreen shown({{"--watch", "--frag", "a.fs", "pic.png"}, dir.path(), "", {}});
    ASSERT_TRUE(shown.started());
    // Waits until the band is present or absent as asked. The second argument asks for the
    // inverted picture when true; when false the picture is not looked at, which is not the same
    // as requiring it to be plain.
    const auto look = [&](bool banded, bool inverted) {
        for (int tries = 0; tries < 200; ++tries) {
            shown.pumpFor(20ms);
            // Band and picture are read from the same grab, so the two conditions are met at one
            // moment and not in different frames.
            const XClient::Image screen = shown.x->grab(shown.window);
            const auto p = screen.at(viewer::kPictureX + 1, viewer::kPictureY + 1);
            const Rgb want = source(1, 1);
            const bool isInverted =
                std::abs(p.r - (255 - want.r)) <= 1 && std::abs(p.g - (255 - want.g)) <= 1;
            if ((screen.at(2, viewer::kWindowHeight - 1) == band) == banded &&
                (!inverted || isInverted)) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(look(false, true));
    // The array is closed by a brace, so the header cannot parse. The picture must stay inverted
    // while the band is up, which shows that the earlier filter is still in use.
    dir.write("a.fs", "/*{\"INPUTS\": [}*/\nvoid main() {}\n");
    EXPECT_TRUE(look(true, true)) << shown.process->out();
    EXPECT_NE(shown.process->out().find("a.fs:1: the JSON header does not parse"),
              std::string::npos)
        << shown.process->out();
    // Restoring the good text has to take the band away again; the next step needs that, or its
    // band could be left over from this error.
    dir.write("a.fs", invert);
    EXPECT_TRUE(look(false, true));
    // This header is valid JSON with a valid expression, and fails only once the size is computed
    // for a picture 64 wide. The picture's content is left unchecked here.
    dir.write("a.fs", isf(R"j({"PASSES": [{"TARGET": "b", "WIDTH": "$WIDTH - 100"}, {}]})j",
                          "void main() { gl_FragColor = IMG_THIS_PIXEL(b); }\n"));
    EXPECT_TRUE(look(true, false));
    EXPECT_NE(shown.process->out().find("a.fs PASSES[0]: the size '$WIDTH - 100' gives -36 pixels"),
              std::string::npos)
        << shown.process->out();
}

// Shift and the left button over the picture put a point2D input where the cursor is, the
// right way up.
TEST_F(IsfFilters, ShiftDragSetsAPoint) {
    // Paints a white disc of radius 3 around the point. Multiplying by RENDERSIZE turns the
    // normalised distance into pixels, so the disc is round although the picture is not square.
    // The default point of 0,0 is the bottom-left corner.
    dir.write("spot.fs",
              isf(R"j({"INPUTS": [{"NAME": "spot", "TYPE": "point2D", "DEFAULT": [0, 0],
                                   "MIN": [0, 0], "MAX": [1, 1]}]})j",
                  "void main() { gl_FragColor = vec4(vec3(length((isf_FragNormCoord - spot) *"
                  " RENDERSIZE) < 3.0 ? 1.0 : 0.0), 1.0); }\n"));
    ViewerOnScreen shown({{"--frag", "spot.fs", "pic.png"}, dir.path(), "", {}});
    ASSERT_TRUE(shown.started());
    // Row 10 is far from the middle, so an upside-down point would land on row 37, well clear of
    // the disc's radius. The default corner is also far enough away to be told apart.
    const int x = 20, y = 10; // picture pixels from the top-left
    shown.pumpFor(200ms);
    shown.x->keyDown(shown.window, "Shift_L"); // puts the pointer at the window's corner
    // The move has to come after the key press, which shifts the pointer, and before the button
    // goes down.
    shown.x->movePointer(shown.window, viewer::kPictureX + x, viewer::kPictureY + y);
    // Lets the viewer take in the key and the new pointer position before the click arrives.
    shown.pumpFor(50ms);
    shown.x->button(1, true);
    shown.x->button(1, false);
    // Shift is released only after the button, so it is held for the entire click.
    shown.x->keyUp("Shift_L");
    const auto grey = [&](int px, int py) {
        return shown.x->grab(shown.window).at(viewer::kPictureX + px, viewer::kPictureY + py).r;
    };
    int at = 0;
    // The other two checks read black, which an undrawn spot would also satisfy, so the loop first
    // waits for white under the cursor.
    for (int tries = 0; tries < 200 && at != 255; ++tries) {
        shown.pumpFor(20ms);
        at = grey(x, y);
    }
    EXPECT_EQ(at, 255) << "no spot under the cursor";
    EXPECT_EQ(grey(x, kH - 1 - y), 0) << "the spot is upside down";
    EXPECT_EQ(grey(0, kH - 1), 0) << "the spot stayed at its default";
}

} // namespace
