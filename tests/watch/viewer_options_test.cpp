// The command line as parsed in the process: which runs it asks for, with which values, and
// what a bad one writes.
#include "cli/ViewerOptions.h"

#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace {

// Everything one parse produces: the verdict, the options filled in, and what was written to each
// of the two streams.
struct Parsed {
    ViewerCommand command;
    ViewerOptions options;
    std::string out, err;
};

// Runs the parser on an argument list shaped like the one main receives. The list is taken by
// value because the argv pointers are non-const and point straight into its strings.
Parsed parse(std::vector<std::string> args) {
    // The program name goes in before any pointer is taken, since inserting moves the strings and
    // would leave earlier pointers dangling.
    args.insert(args.begin(), "viewer");
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    // A null pointer ends argv as in main, but it is not counted: args.size() below covers the
    // program name and the arguments only.
    argv.push_back(nullptr);
    Parsed p;
    std::ostringstream out, err;
    p.command = parseViewerOptions(static_cast<int>(args.size()), argv.data(), p.options, out, err);
    p.out = out.str();
    p.err = err.str();
    return p;
}

// Checks the defaults first, then one table where every row lists all five values, so an option
// that disturbs another one's value fails as well.
TEST(ViewerOptions, GoodCommandLinesSetTheirValuesAndNothingElse) {
    const Parsed none = parse({});
    EXPECT_EQ(none.command, ViewerCommand::Run);
    EXPECT_EQ(none.options.shader, "myShader");
    EXPECT_EQ(none.options.brightness, 0.0f);
    EXPECT_EQ(none.options.contrast, 1.0f);
    EXPECT_FALSE(none.options.watch);
    EXPECT_TRUE(none.options.pictures.empty());
    EXPECT_EQ(none.options.picturePath(), "foo.png") << "looked up in the data folder";
    EXPECT_EQ(none.out + none.err, "");

    struct Case {
        std::vector<std::string> args;
        std::string shader;
        float brightness, contrast;
        bool watch;
        std::vector<std::string> pictures;
    };
    // The rows cover the ways to attach a value: as the next argument, after '=', or directly
    // behind a short letter. In -wsother, w takes no value, so s follows it and takes the rest,
    // "other". A value may itself begin with a dash, as -0.5 does, while after -- a dash no longer
    // marks an option and -odd-name.png is a picture.
    const Case cases[] = {
        {{"-w"}, "myShader", 0, 1, true, {}},
        {{"--watch", "pic.png"}, "myShader", 0, 1, true, {"pic.png"}},
        {{"-s", "data/other"}, "data/other", 0, 1, false, {}},
        {{"--shader=/abs/x", "-b", "0.25"}, "/abs/x", 0.25f, 1, false, {}},
        {{"-b", "-0.5", "-c", "2"}, "myShader", -0.5f, 2, false, {}},
        {{"--brightness=1e-3", "--contrast", "0"}, "myShader", 0.001f, 0, false, {}},
        {{"-wsother", "-c1.5", "a.png"}, "other", 0, 1.5f, true, {"a.png"}},
        {{"--", "-odd-name.png"}, "myShader", 0, 1, false, {"-odd-name.png"}},
        {{"a.png", "shots", "b.png"}, "myShader", 0, 1, false, {"a.png", "shots", "b.png"}},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.args);
        const std::string label = ::testing::PrintToString(c.args);
        // Stops at the first row that is not a run, printing the parser's own error, since the
        // values of a refused line mean nothing.
        ASSERT_EQ(p.command, ViewerCommand::Run) << label << p.err;
        EXPECT_EQ(p.options.shader, c.shader) << label;
        // Compared exactly, without a tolerance: 1e-3 has to parse to the same float as the
        // literal 0.001f.
        EXPECT_EQ(p.options.brightness, c.brightness) << label;
        EXPECT_EQ(p.options.contrast, c.contrast) << label;
        EXPECT_EQ(p.options.watch, c.watch) << label;
        EXPECT_EQ(p.options.pictures, c.pictures) << label;
        EXPECT_EQ(p.out + p.err, "") << label;
    }
}

// The pixel budget is the same for the window and export, 128 megapixels unless given.
TEST(ViewerOptions, MaxPixelsSetsThePixelBudgetOfBothRuns) {
    // 134217728 is 128 x 1024 x 1024, so a megapixel here is a power of two, not a million.
    EXPECT_EQ(parse({}).options.maxPixels, std::uint64_t(134217728));
    // The values lie on both sides of the default, so the option can raise the budget as well as
    // lower it, and 1 is the smallest one accepted. The last row asks for an export with -o.
    const struct {
        std::vector<std::string> args;
        std::uint64_t maxPixels;
    } cases[] = {
        {{"--max-pixels", "1000"}, 1000},
        {{"--max-pixels=300000000", "a.png"}, 300000000},
        {{"-o", "out.png", "--max-pixels", "1", "a.png"}, 1},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.args);
        ASSERT_EQ(p.command, ViewerCommand::Run) << p.err;
        EXPECT_EQ(p.options.maxPixels, c.maxPixels);
    }
}

// Tiles of a picture beyond the texture limit read 128 pixels past their part unless told.
TEST(ViewerOptions, TileMarginIsAWholeNumberOfPixels) {
    EXPECT_EQ(parse({}).options.tileMargin, 128);
    // Zero is a valid margin, unlike a zero pixel budget. The second row sets the margin on an
    // export.
    for (const auto& [args, margin] : std::vector<std::pair<std::vector<std::string>, int>>{
             {{"--tile-margin", "0"}, 0}, {{"-o", "o.png", "--tile-margin=300", "a.png"}, 300}}) {
        const Parsed p = parse(args);
        ASSERT_EQ(p.command, ViewerCommand::Run) << p.err;
        EXPECT_EQ(p.options.tileMargin, margin);
    }
}

// A bare name is resolved against the current directory and becomes absolute: pic.png turns into
// <cwd>/pic.png. A name that is already absolute, or that starts with data/, comes back unchanged.
TEST(ViewerOptions, APictureFromTheCommandLineIsNotLookedUpInTheDataFolder) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(parse({"pic.png"}).options.picturePath(), std::string(cwd) + "/pic.png");
    EXPECT_EQ(parse({"/abs/pic.png"}).options.picturePath(), "/abs/pic.png");
    EXPECT_EQ(parse({"data/pic.png"}).options.picturePath(), "data/pic.png");
}

// Each row is refused with one line naming the fault, followed by the same pointer to the help
// text.
TEST(ViewerOptions, BadCommandLinesNameTheFaultAndPointToHelp) {
    // Begins with the newline that ends the fault line, so the rows below leave it out.
    const std::string hint = "\nTry 'viewer --help' for more information.\n";
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    // In a group of short options only the faulty letter is named: -wy reports -y. An unknown long
    // option is reported without its value, so --nope=3 gives --nope. Numbers must be used up to
    // their last character, which rules out 1.5x, and must fit their type: 1e39 is beyond the
    // largest float, about 3.4e38, and twenty nines are beyond 64 bits. A valid --depth is still
    // refused when no --output goes with it.
    const Case cases[] = {
        {{"--nope"}, "viewer: unknown option '--nope'"},
        {{"-y"}, "viewer: unknown option '-y'"},
        {{"-b"}, "viewer: option '-b' needs a value"},
        {{"--contrast"}, "viewer: option '--contrast' needs a value"},
        {{"-b", "bright"}, "viewer: invalid brightness 'bright': a finite number is needed"},
        {{"-b", "1.5x"}, "viewer: invalid brightness '1.5x': a finite number is needed"},
        {{"-b", ""}, "viewer: invalid brightness '': a finite number is needed"},
        {{"-c", "nan"}, "viewer: invalid contrast 'nan': a finite number is needed"},
        {{"-c", "inf"}, "viewer: invalid contrast 'inf': a finite number is needed"},
        {{"-c", "1e39"}, "viewer: invalid contrast '1e39': a finite number is needed"},
        {{"-s", ""}, "viewer: the shader name is empty"},
        {{""}, "viewer: a picture name is empty"},
        {{"--watch=yes"}, "viewer: option '--watch' takes no value"},
        {{"--nope=3"}, "viewer: unknown option '--nope'"},
        {{"-wy"}, "viewer: unknown option '-y'"},
        {{"-wb"}, "viewer: option '-b' needs a value"},
        {{"--max-pixels", "0"},
         "viewer: invalid pixel budget '0': a whole number above 0 is needed"},
        {{"--max-pixels=-5"},
         "viewer: invalid pixel budget '-5': a whole number above 0 is needed"},
        {{"--max-pixels", "1e6"},
         "viewer: invalid pixel budget '1e6': a whole number above 0 is needed"},
        {{"--max-pixels", "99999999999999999999"},
         "viewer: invalid pixel budget '99999999999999999999': a whole number above 0 is needed"},
        {{"--max-pixels"}, "viewer: option '--max-pixels' needs a value"},
        {{"-o", "x.png", "--depth", "12", "a.png"},
         "viewer: invalid depth '12': 8, 16 or float is needed"},
        {{"--depth", "16"}, "viewer: --depth only applies to an export (--output)"},
        {{"--tile-margin", "-1"},
         "viewer: invalid tile margin '-1': a whole number of pixels, 0 or more, is needed"},
        {{"--tile-margin=1.5"},
         "viewer: invalid tile margin '1.5': a whole number of pixels, 0 or more, is needed"},
        {{"--tile-margin", "x"},
         "viewer: invalid tile margin 'x': a whole number of pixels, 0 or more, is needed"},
        {{"--tile-margin"}, "viewer: option '--tile-margin' needs a value"},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.args);
        const std::string label = ::testing::PrintToString(c.args);
        EXPECT_EQ(p.command, ViewerCommand::Usage) << label;
        // The whole text is compared, so a second complaint about the same command line would fail
        // too.
        EXPECT_EQ(p.err, c.line + hint) << label;
        EXPECT_EQ(p.out, "") << label;
    }
}

// Both answers end the run with Done instead of Run and leave the error stream empty.
TEST(ViewerOptions, HelpAndVersionAnswerOnStandardOutput) {
    for (const char* help : {"-h", "--help"}) {
        // The unknown option after the help option must not be reported: help is answered as soon
        // as it is met.
        const Parsed p = parse({help, "--nope"});
        EXPECT_EQ(p.command, ViewerCommand::Done) << help;
        EXPECT_EQ(p.out, viewerUsage());
        EXPECT_EQ(p.err, "");
    }
    for (const char* option : {"-s", "-b", "-c", "-w", "--shader", "--brightness", "--contrast",
                               "--watch", "--depth", "--help", "--version", "--max-pixels"}) {
        EXPECT_NE(viewerUsage().find(option), std::string::npos) << option;
    }
    const Parsed v = parse({"--version"});
    EXPECT_EQ(v.command, ViewerCommand::Done);
    // rfind with position 0 can only match at the very start, which makes this a prefix test that
    // leaves the version number open.
    EXPECT_EQ(v.out.rfind("viewer ", 0), 0u) << v.out;
    EXPECT_EQ(v.out.back(), '\n');
    EXPECT_EQ(v.err, "");
}

} // namespace
