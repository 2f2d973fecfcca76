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
    const EffectPlan kept = planOf(
        "/*{\"PASSES\": [{\"TARGET\": \"a\", \"PERSISTENT\": true}, {}]}*/\n"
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
