// The parameter model with no OpenGL: range comments, --set values against declared types and
// bounds, values kept across rebuilds, the keys' stepping and the reproducing command line.
#include "cli/ParamSetting.h"
#include "params/ParamModel.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>

namespace {

// Builds parameters by hand and drives the parameter model through them, from scanning shader text
// to printing a command line. Params made by make go into a ParamSet, whose rebuild takes a new
// parameter list and whose select, step, reset and fire calls then act on it; settings parsed by
// setting wait in the set or are checked against one Param. A Param from make starts with value
// equal to start, and components left out are zero, which later whole-array comparisons rely on.
// The ParamSet tests are sequences: a check depends on the selection and values left by the calls
// before it.
Param make(const std::string& name, const std::string& type, ParamKind kind, int components,
           std::array<float, 4> start = {}) {
    Param p;
    p.name = name;
    p.type = type;
    p.kind = kind;
    p.components = components;
    p.start = p.value = start;
    return p;
}

// Parses a text the caller expects to be well formed. It uses EXPECT rather than ASSERT because a
// fatal assertion can't be used in a function that returns a value, so after a parse failure the
// test is marked failed and goes on with whatever s holds.
ParamSetting setting(const std::string& text) {
    ParamSetting s;
    std::string problem;
    EXPECT_TRUE(parseParamSetting(text, s, problem)) << text << ": " << problem;
    return s;
}

TEST(RangeComments, DeclarationsGiveOrderAndRangesAndMalformedOnesAWarningNamingTheLine) {
    UniformDeclarations d;
    scanUniformDeclarations("#version 120\n"
                            "uniform sampler2D tex; // the picture\n"
                            "uniform float gamma = 2.2; // min=0.1 max=5 step=0.05\n"
                            "uniform highp vec3 tint = vec3(1.0, 0.5, 0.25), other; // max=2\n"
                            "uniform int count; // min=1 max=0\n"
                            "uniform float x; // min=0 maxx=1\n"
                            "uniform float y; // step=0\n"
                            "uniform float z; // min=nan\n"
                            "uniform float w; // min=1 min=2\n"
                            "float uniformish = 1.0; // min=0 max=1\n",
                            "a.frag", d);
    EXPECT_EQ(d.order, (std::vector<std::string>{"tex", "gamma", "tint", "other", "count", "x", "y",
                                                 "z", "w"}));
    // The ranges belong to gamma, tint and other; the last two share one comment. A malformed
    // comment loses its valid parts too: x has a good min=0 beside the unknown maxx, yet gets no
    // range. The plain words after tex give neither a range nor a warning.
    ASSERT_EQ(d.ranges.size(), 3u);
    const ParamRange& gamma = d.ranges.at("gamma");
    EXPECT_TRUE(gamma.hasMin && gamma.hasMax && gamma.hasStep);
    EXPECT_EQ(gamma.min, 0.1f);
    EXPECT_EQ(gamma.max, 5.0f);
    EXPECT_EQ(gamma.step, 0.05f);
    EXPECT_TRUE(d.ranges.at("tint").hasMax && !d.ranges.at("tint").hasMin);
    EXPECT_TRUE(d.ranges.count("other"));
    ASSERT_EQ(d.warnings.size(), 5u);
    // The five bad comments, in order: min above max, an unknown key, a step of zero, a min that
    // is not a number, and min given twice.
    const char* lines[] = {"a.frag:5:", "a.frag:6:", "a.frag:7:", "a.frag:8:", "a.frag:9:"};
    for (std::size_t i = 0; i < 5; ++i) {
        // rfind with position 0 can match at the start alone, so a result of 0 means the warning
        // begins with this file and line.
        EXPECT_EQ(d.warnings[i].rfind(lines[i], 0), 0u) << d.warnings[i];
    }
}

TEST(ParamSettings, FormatIsCheckedOnTheCommandLineAndTheRestAgainstTheParameter) {
    struct FormatCase {
        const char* text;
        bool ok;
    };
    // These texts are judged without a parameter. A missing name or value, an empty component,
    // hexadecimal, a leading space, and numbers that are not finite or overflow a float, such as
    // 1e999, are refused here.
    const FormatCase formats[] = {
        {"gamma=0.5", true}, {"tint=1,0.5,0.25", true}, {"on=true", true},
        {"n=-3", true},      {"gamma", false},          {"=1", false},
        {"g=", false},       {"g=nan", false},          {"g=inf", false},
        {"g=1e999", false},  {"g=abc", false},          {"t=1,,2", false},
        {"g=0x10", false},   {"g= 1", false},
    };
    for (const FormatCase& c : formats) {
        ParamSetting s;
        std::string problem;
        EXPECT_EQ(parseParamSetting(c.text, s, problem), c.ok) << c.text;
        // The message and the return value must agree: empty on success, filled on failure.
        EXPECT_EQ(problem.empty(), c.ok) << c.text << ": " << problem;
    }

    // Both bounds are inclusive: 5 is accepted and 5.01 refused. The bounds must be set before the
    // table below takes the address of gamma and its cases run.
    Param gamma = make("gamma", "float", ParamKind::Float, 1, {2.2f});
    gamma.range.hasMin = gamma.range.hasMax = true;
    gamma.range.min = 0.1f;
    gamma.range.max = 5;
    const Param tint = make("tint", "vec3", ParamKind::Float, 3);
    const Param count = make("count", "int", ParamKind::Int, 1);
    const Param on = make("on", "bool", ParamKind::Bool, 1);
    const Param tex = make("tex", "sampler2D", ParamKind::Other, 0);
    struct ValueCase {
        const Param* param;
        const char* text;
        bool ok;
        std::array<float, 4> value;
    };
    // The texts must pass the format check, since setting parses them first; what fails here fails
    // on type, component count or bounds. An int refuses 1e3 although it is a whole number, a bool
    // takes true or 0 but not 2, and a sampler takes nothing.
    const ValueCase values[] = {
        {&gamma, "gamma=0.45", true, {0.45f}},
        {&gamma, "gamma=5", true, {5}},
        {&gamma, "gamma=5.01", false, {}},
        {&gamma, "gamma=0.05", false, {}},
        {&gamma, "gamma=true", false, {}},
        {&tint, "tint=1,0.5,0.25", true, {1, 0.5f, 0.25f}},
        {&tint, "tint=1,0.5", false, {}},
        {&tint, "tint=1,0.5,0.25,1", false, {}},
        {&count, "count=-7", true, {-7}},
        {&count, "count=1.5", false, {}},
        {&count, "count=1e3", false, {}},
        {&on, "on=true", true, {1}},
        {&on, "on=0", true, {0}},
        {&on, "on=2", false, {}},
        {&tex, "tex=0", false, {}},
    };
    for (const ValueCase& c : values) {
        // Cleared for each case, so comparing all four entries also shows that unused ones stay
        // zero: the tint text must give 1, 0.5, 0.25, 0.
        std::array<float, 4> value{};
        const std::string problem = paramSettingValue(*c.param, setting(c.text), value);
        EXPECT_EQ(problem.empty(), c.ok) << c.text << ": " << problem;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        } else {
            // A refusal must quote the setting as typed, so that the user can tell which one
            // failed.
            EXPECT_NE(problem.find(c.text), std::string::npos) << problem;
        }
    }
}

TEST(ParamSet, ValuesSurviveARebuildByNameAndTypeAndWaitingSettingsApplyWhenTheirNameComes) {
    ParamSet set;
    // Settings may arrive before a shader does. They are kept rather than dropped, and are
    // reported as problems until a rebuild brings a parameter of that name.
    set.addSettings({setting("lift=0.5"), setting("gamma=0.8")});
    ASSERT_EQ(set.problems().size(), 2u) << "no parameters yet: both wait";
    EXPECT_EQ(set.problems()[0],
              "--set lift=0.5: the shader has no parameter 'lift'; it has: no parameters");
    set.rebuild({make("gamma", "float", ParamKind::Float, 1, {2.2f}),
                 make("contrast", "float", ParamKind::Float, 1, {0})});
    // The waiting setting wins over the start value 2.2 given in the rebuild.
    EXPECT_EQ(set.find("gamma")->value[0], 0.8f);
    // The list passed a start of 0 for contrast, but the set puts 1 in its place.
    EXPECT_EQ(set.find("contrast")->start[0], 1.0f) << "the viewer's own start value";
    ASSERT_EQ(set.problems().size(), 1u);
    EXPECT_EQ(set.problems()[0],
              "--set lift=0.5: the shader has no parameter 'lift'; it has: gamma, contrast");
    // The text of lift's problem lists the names present, so it changed from "no parameters" to
    // "gamma, contrast" and counts as new. The next rebuild yields the same text again and must
    // not be reported twice.
    EXPECT_EQ(set.newProblems(), set.problems()) << "it names other parameters now";
    set.rebuild({make("gamma", "float", ParamKind::Float, 1, {2.2f}),
                 make("contrast", "float", ParamKind::Float, 1, {0})});
    EXPECT_TRUE(set.newProblems().empty()) << "the same problem as before is not new";
    EXPECT_EQ(set.find("gamma")->value[0], 0.8f) << "a survivor keeps its value";

    // With nothing selected, one step down picks the first parameter, gamma. It has no step of its
    // own, so three steps add 3 * 0.01 to 0.8.
    set.select(1);
    set.step(3);
    EXPECT_FLOAT_EQ(set.find("gamma")->value[0], 0.83f);
    // gamma survives; tint is new and starts at its start value; lift arrives and takes the
    // waiting value; a gamma of another type would not survive.
    set.rebuild({make("gamma", "float", ParamKind::Float, 1, {2.2f}),
                 make("tint", "vec3", ParamKind::Float, 3, {1, 0.5f, 0.25f}),
                 make("lift", "float", ParamKind::Float, 1, {0.1f})});
    // The stepped value must survive: neither the start value 2.2 nor the setting 0.8 that was
    // applied earlier may come back.
    EXPECT_FLOAT_EQ(set.find("gamma")->value[0], 0.83f);
    EXPECT_EQ(set.find("tint")->value, (std::array<float, 4>{1, 0.5f, 0.25f, 0}));
    // The setting that waited through the earlier rebuilds beats lift's own start of 0.1, and with
    // that no problem is left.
    EXPECT_EQ(set.find("lift")->value[0], 0.5f);
    EXPECT_TRUE(set.problems().empty());
    // The selection outlives the rebuild as well. selected() is signed because -1 stands for no
    // selection, hence the cast before indexing.
    EXPECT_EQ(set.params()[static_cast<std::size_t>(set.selected())].name, "gamma");
    // Same name but another type: the old 0.83 is dropped and the new start value is taken. A name
    // missing from the new list is gone, and find answers with a null pointer.
    set.rebuild({make("gamma", "vec2", ParamKind::Float, 2, {7, 7})});
    EXPECT_EQ(set.find("gamma")->value[0], 7.0f);
    EXPECT_EQ(set.find("lift"), nullptr);
}

TEST(ParamSet, KeysSelectStepWithinBoundsToggleAndReset) {
    ParamSet set;
    // An explicit step of 0.25 replaces the default one, and the bounds 0 and 2 let the big steps
    // below run into both ends.
    Param gain = make("gain", "float", ParamKind::Float, 1, {1});
    gain.range.hasMin = gain.range.hasMax = gain.range.hasStep = true;
    gain.range.min = 0;
    gain.range.max = 2;
    gain.range.step = 0.25f;
    set.rebuild({make("tex", "sampler2D", ParamKind::Other, 0), gain,
                 make("tint", "vec3", ParamKind::Float, 3, {1, 1, 1}),
                 make("n", "int", ParamKind::Int, 1, {3}),
                 make("on", "bool", ParamKind::Bool, 1, {0})});
    EXPECT_EQ(set.selected(), -1);
    set.step(1);
    EXPECT_EQ(set.find("gain")->value[0], 1.0f) << "nothing selected, nothing changes";
    set.select(1);
    EXPECT_EQ(set.params()[static_cast<std::size_t>(set.selected())].name, "gain")
        << "the sampler is skipped";
    set.step(1);
    EXPECT_EQ(set.find("gain")->value[0], 1.25f);
    // 1.25 + 10 * 0.25 would be 3.75, so the value stops at 2; the next call would reach -0.5 and
    // stops at 0.
    set.step(10);
    EXPECT_EQ(set.find("gain")->value[0], 2.0f) << "held at max";
    set.step(-10);
    EXPECT_EQ(set.find("gain")->value[0], 0.0f) << "held at min";
    set.reset();
    EXPECT_EQ(set.find("gain")->value[0], 1.0f);

    // Selecting tint starts at its first component, so one nextComponent moves to the second.
    // Without a declared step the change is 0.01, and the neighbours must stay untouched.
    set.select(1);
    set.nextComponent();
    set.step(-1);
    EXPECT_EQ(set.find("tint")->value, (std::array<float, 4>{1, 1 - 0.01f, 1, 0}));
    // From component 1 three moves go through 2 and 0 back to 1, so the step up undoes the earlier
    // step down.
    set.nextComponent();
    set.nextComponent();
    set.nextComponent();
    set.step(1);
    EXPECT_EQ(set.component(), 1) << "Tab cycles through the three components";
    EXPECT_EQ(set.find("tint")->value[1], 1.0f);

    set.select(1);
    set.step(-10);
    EXPECT_EQ(set.find("n")->value[0], -7.0f) << "ints step by 1";
    set.select(1);
    set.step(1);
    EXPECT_EQ(set.find("on")->value[0], 1.0f);
    set.step(-1);
    EXPECT_EQ(set.find("on")->value[0], 0.0f) << "bools toggle";
    set.select(1);
    EXPECT_EQ(set.params()[static_cast<std::size_t>(set.selected())].name, "gain")
        << "Down past the last wraps to the first";
    // Going up from the first selectable parameter wraps to the last, again passing over the
    // sampler.
    set.select(-1);
    EXPECT_EQ(set.params()[static_cast<std::size_t>(set.selected())].name, "on");
    // This moves up to n, which still holds -7, and takes it to -2; resetAll must bring back its
    // start of 3 rather than just undo the last step.
    set.select(-1);
    set.step(5);
    set.resetAll();
    EXPECT_EQ(set.find("n")->value[0], 3.0f);
}

// A menu steps through its values in their order, whatever their numbers; an event is true
// for one frame, whether Left/Right or `e` fires it.
TEST(ParamSet, MenusStepThroughTheirValuesAndEventsFireForOneFrame) {
    ParamSet set;
    Param mode = make("mode", "int", ParamKind::Int, 1, {4});
    // The values are deliberately unsorted. The start value 4 is at index 1, so stepping has to
    // work on the position in this list and not on the number.
    mode.menuValues = {0, 4, 1, 9};
    mode.menuLabels = {"off", "soft", "low", "hard"};
    Param flash = make("flash", "bool", ParamKind::Bool, 1);
    flash.event = true;
    // A copy keeps the event flag, which gives two events and lets the checks tell the first from
    // the selected one.
    Param other = flash;
    other.name = "other";
    EXPECT_FALSE(set.fire()) << "no parameters, no event";
    set.rebuild({mode, flash, other});
    EXPECT_TRUE(set.fire()) << "with none selected, the first event fires";
    EXPECT_EQ(set.find("flash")->value[0], 1.0f);
    EXPECT_EQ(set.find("other")->value[0], 0.0f);
    // endFrame clears a fired event and reports whether it cleared one, so a second call straight
    // after must return false.
    EXPECT_TRUE(set.endFrame());
    EXPECT_EQ(set.find("flash")->value[0], 0.0f);
    EXPECT_FALSE(set.endFrame()) << "nothing fired since";

    set.select(1);
    set.step(1);
    EXPECT_EQ(set.find("mode")->value[0], 1.0f) << "the entry after 4 is 1";
    set.step(10);
    EXPECT_EQ(set.find("mode")->value[0], 9.0f) << "held at the last entry";
    // Two entries back from index 3 is index 1, whose value is 4.
    set.step(-2);
    EXPECT_EQ(set.find("mode")->value[0], 4.0f);

    // Two moves down from mode pass flash and land on other.
    set.select(1);
    set.select(1);
    set.step(1);
    EXPECT_EQ(set.find("other")->value[0], 1.0f) << "Right fires the selected event";
    set.endFrame();
    // With an event selected, fire must choose it over flash, which comes earlier in the list.
    EXPECT_TRUE(set.fire());
    EXPECT_EQ(set.find("other")->value[0], 1.0f) << "e fires the selected event";
    EXPECT_EQ(set.find("flash")->value[0], 0.0f);
    set.endFrame();

    ParamSet none;
    none.rebuild({mode});
    EXPECT_FALSE(none.fire()) << "no event: the key is not the parameters'";
}

TEST(ParamText, NumbersReadBackAsTheSameFloatAndTheCommandLineReproducesTheValues) {
    // The fixed seed gives the same 20000 bit patterns on each run, so a failure can be repeated.
    // Random bits cover the exponents far more evenly than random values in a range would.
    std::mt19937 random(7);
    std::uniform_int_distribution<std::uint32_t> bits;
    for (int i = 0; i < 20000; ++i) {
        std::uint32_t word = bits(random);
        float v = 0;
        // Copying the bytes reinterprets the bits as a float without breaking the aliasing rules.
        std::memcpy(&v, &word, sizeof v);
        // A NaN never equals itself, so it could not pass the comparison below; infinities are
        // skipped along with it.
        if (!std::isfinite(v)) {
            continue;
        }
        const std::string text = paramNumber(v);
        EXPECT_EQ(std::strtof(text.c_str(), nullptr), v) << text;
    }
    // Reading back correctly is not enough: the text must also be short, not the longer decimal
    // expansion of the float.
    EXPECT_EQ(paramNumber(2.2f), "2.2");

    Param gamma = make("gamma", "float", ParamKind::Float, 1, {2.2f});
    gamma.value[0] = 0.45f;
    Param tint = make("tint", "vec3", ParamKind::Float, 3, {1, 1, 1});
    tint.value = {1, 0.5f, 0.25f};
    const Param same = make("same", "float", ParamKind::Float, 1, {3});
    Param on = make("on", "bool", ParamKind::Bool, 1, {0});
    on.value[0] = 1;
    Param contrast = make("contrast", "float", ParamKind::Float, 1, {1});
    contrast.value[0] = 1.25f;
    // same is left out because its value still equals its start. contrast differs from its start,
    // 1.25 against 1, yet gets no --set, since -c already carries that number. The bool is written
    // as true, not 1.
    EXPECT_EQ(exportCommandLine({gamma, tint, same, on, contrast}, "myShader", {}, 0.08f, 1.25f,
                                "data/foo.png"),
              "viewer -o out.png -s myShader --set gamma=0.45 --set tint=1,0.5,0.25 --set on=true "
              "-b 0.08 -c 1.25 data/foo.png");
    // Names with a space or a quote need shell quoting, while plain ones stay bare. A single quote
    // can't stand inside single quotes, so the text closes them, adds an escaped quote and opens
    // them again. The doubled backslash is C++ escaping for one.
    EXPECT_EQ(exportCommandLine({}, "", {"my filter.frag"}, 0, 1, "it's.png"),
              "viewer -o out.png --frag 'my filter.frag' -b 0 -c 1 'it'\\''s.png'");
    // Several shader files repeat --frag in their order, and the extra arguments go in before the
    // picture.
    EXPECT_EQ(exportCommandLine({}, "", {"a.fs", "b.glslp"}, 0, 1, "p.png", "--time 2.5"),
              "viewer -o out.png --frag a.fs --frag b.glslp -b 0 -c 1 --time 2.5 p.png");

    // The line shows the start value 2.2, although gamma's current value is 0.45. Bounds appear
    // just when their flags are set, so max is missing below.
    EXPECT_EQ(paramListLine(gamma), "gamma float 2.2");
    gamma.range.hasMin = gamma.range.hasStep = true;
    gamma.range.min = 0.1f;
    gamma.range.step = 0.05f;
    EXPECT_EQ(paramListLine(gamma), "gamma float 2.2 min=0.1 step=0.05");
    EXPECT_EQ(paramListLine(make("m", "mat4", ParamKind::Other, 0)), "m mat4");
    // The value is passed separately from the Param, and its unused fourth entry is not printed.
    EXPECT_EQ(paramScreenText(tint, tint.value), "1.0000000, 0.5000000, 0.2500000");
}

TEST(PictureSamplers, OneSampler2DOrSampler2DRectIsFedAnythingElseIsNamed) {
    const Param a = make("a", "sampler2D", ParamKind::Other, 0);
    const Param r = make("r", "sampler2DRect", ParamKind::Other, 0);
    const Param cube = make("env", "samplerCube", ParamKind::Other, 0);
    const Param f = make("f", "float", ParamKind::Float, 1);
    // No sampler at all is an answer of its own, distinct from a sampler that can't be fed. Other
    // parameters before or after the sampler don't change the choice.
    EXPECT_EQ(choosePictureSampler({f}).sampler, PictureSampler::None);
    EXPECT_EQ(choosePictureSampler({f, a}).sampler, PictureSampler::Normalised);
    EXPECT_EQ(choosePictureSampler({r, f}).sampler, PictureSampler::Rectangle);
    const SamplerChoice one = choosePictureSampler({cube});
    EXPECT_EQ(one.sampler, PictureSampler::Unsupported);
    EXPECT_NE(one.problem.find("'env' is a samplerCube"), std::string::npos) << one.problem;
    // Either sampler would be accepted alone; together they are refused, and the message lists
    // both with their types.
    const SamplerChoice two = choosePictureSampler({a, r});
    EXPECT_EQ(two.sampler, PictureSampler::Unsupported);
    EXPECT_NE(two.problem.find("a (sampler2D), r (sampler2DRect)"), std::string::npos)
        << two.problem;
}

} // namespace
