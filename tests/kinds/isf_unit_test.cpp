// ISF plans with no display: which passes read which images, when a filter moves by itself, and
// the rewritten image functions keeping the file's line numbers.
#include "kinds/ShaderKinds.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

EffectPlan planOf(const std::string& text) {
    EffectPlan plan;
    std::string error;
    EXPECT_TRUE(planShaderText("f.fs", text, PlanContext(), plan, error)) << error;
    return plan;
}

std::vector<std::string> inputsOf(const PassPlan& pass) {
    std::vector<std::string> names;
    for (const PassInput& in : pass.inputs) {
        names.push_back(in.uniform + "=" + in.buffer);
    }
    return names;
}

TEST(IsfPlan, PassesReadTheImagesTheyNameAndMoveOnlyWithTimeOrPersistentBuffers) {
    const EffectPlan two =
        planOf("/*{\"PASSES\": [{\"TARGET\": \"half\", \"WIDTH\": \"$WIDTH / 2\"}, {}]}*/\n"
               "void main() { gl_FragColor = PASSINDEX == 0 ? IMG_THIS_PIXEL(inputImage)"
               " : IMG_NORM_PIXEL(half, isf_FragNormCoord); }\n");
    ASSERT_EQ(two.passes.size(), 2u);
    // The first pass draws into `half`, which holds nothing from the frame before: it reads
    // black there, not the texture it draws into; the second reads what the first drew.
    EXPECT_EQ(inputsOf(two.passes[0]),
              (std::vector<std::string>{"inputImage=", "half=silent:viewer_unwritten"}));
    EXPECT_EQ(inputsOf(two.passes[1]), (std::vector<std::string>{"inputImage=", "half=half"}));
    EXPECT_EQ(two.passes[0].target, "half");
    EXPECT_EQ(two.passes[0].width.kind, SizeRule::Expression);
    EXPECT_EQ(two.passes[0].height.kind, SizeRule::Output);
    EXPECT_EQ(two.passes[1].target, "");
    EXPECT_FALSE(two.animated);
    // Each pass's program has its own PASSINDEX, a constant.
    EXPECT_NE(two.passes[0].fragment.find("const int PASSINDEX = 0;"), std::string::npos);
    EXPECT_NE(two.passes[1].fragment.find("const int PASSINDEX = 1;"), std::string::npos);
    const EffectPlan kept =
        planOf("/*{\"PASSES\": [{\"TARGET\": \"a\", \"PERSISTENT\": true}, {}]}*/\n"
               "void main() { gl_FragColor = IMG_THIS_PIXEL(a) + 0.1; }\n");
    EXPECT_EQ(inputsOf(kept.passes[0]), (std::vector<std::string>{"a=a"}));

    const struct {
        const char* text;
        bool animated;
    } moving[] = {
        {"/*{}*/\nvoid main() { gl_FragColor = vec4(0.5); }\n", false},
        {"/*{}*/\n// TIME\nvoid main() { gl_FragColor = vec4(0.5); }\n", false},
        {"/*{}*/\nvoid main() { gl_FragColor = vec4(fract(TIME)); }\n", true},
        {"/*{}*/\nvoid main() { gl_FragColor = vec4(DATE.w); }\n", true},
        {"/*{\"PASSES\": [{\"TARGET\": \"a\", \"PERSISTENT\": true}]}*/\n"
         "void main() { gl_FragColor = IMG_THIS_PIXEL(a); }\n",
         true},
        {"/*{\"PERSISTENT_BUFFERS\": [\"a\"], \"PASSES\": [{\"TARGET\": \"a\"}]}*/\n"
         "void main() { gl_FragColor = IMG_THIS_PIXEL(a); }\n",
         true},
    };
    for (const auto& m : moving) {
        EXPECT_EQ(planOf(m.text).animated, m.animated) << m.text;
    }
}

// Version 1's forms: IMPORTED as a list, PERSISTENT_BUFFERS with sizes of their own; pictures
// are found beside the filter.
TEST(IsfPlan, VersionOneListsAndSizedBuffersAreRead) {
    EffectPlan plan;
    std::string error;
    ASSERT_TRUE(planShaderText(
        "looks/f.fs",
        "/*{\"IMPORTED\": [{\"NAME\": \"grid\", \"PATH\": \"maps/grid.png\"}],\n"
        " \"PERSISTENT_BUFFERS\": {\"trail\": {\"WIDTH\": 8, \"HEIGHT\": \"$HEIGHT / 2\", "
        "\"FLOAT\": true}},\n \"PASSES\": [{\"TARGET\": \"trail\"}, {}]}*/\n"
        "void main() { gl_FragColor = IMG_THIS_PIXEL(trail) + IMG_NORM_PIXEL(grid, vec2(0.5)); }\n",
        PlanContext(), plan, error))
        << error;
    ASSERT_EQ(plan.pictures.size(), 1u);
    EXPECT_EQ(plan.pictures[0].path, "looks/maps/grid.png");
    ASSERT_EQ(plan.passes.size(), 2u);
    const PassPlan& trail = plan.passes[0];
    EXPECT_TRUE(trail.persistent);
    EXPECT_TRUE(trail.floatTarget);
    EXPECT_EQ(trail.width.kind, SizeRule::Absolute);
    EXPECT_EQ(trail.width.scale, 8.0f);
    EXPECT_EQ(trail.height.kind, SizeRule::Expression);
    EXPECT_EQ(inputsOf(trail), (std::vector<std::string>{"grid=imported:grid", "trail=trail"}))
        << "a persistent buffer reads what it kept";
}

TEST(IsfPlan, RewrittenCallsKeepTheFilesLineNumbers) {
    const EffectPlan plan =
        planOf("/*{\n}*/\nvoid main() {\n    gl_FragColor = IMG_PIXEL(\n"
               "        inputImage,\n        gl_FragCoord.xy);\n    oops;\n}\n");
    const std::string& source = plan.passes.at(0).fragment;
    // Whatever the prelude holds, the line after "#line" is line 1 of the file, so "oops" is
    // still on line 7 counted from there.
    const std::size_t directive = source.find("#line");
    ASSERT_NE(directive, std::string::npos);
    const std::size_t body = source.find('\n', directive) + 1;
    const std::size_t oops = source.find("oops");
    EXPECT_EQ(std::count(source.begin() + static_cast<long>(body),
                         source.begin() + static_cast<long>(oops), '\n'),
              6);
}

} // namespace
