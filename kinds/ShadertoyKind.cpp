/*
 * Plans a shader that defines mainImage as a single GLSL ES 3.00 pass. The text is placed between
 * a prelude, which declares the uniforms it uses but does not declare, and an epilogue, whose main
 * calls mainImage. The scan that builds the prelude also lists the values the pass needs and
 * decides whether the plan is animated. A channel above 0 that is read without a picture ends the
 * planning with an error.
 */
#include "kinds/ShadertoyKind.h"

#include "kinds/GlslKind.h"
#include "kinds/GlslSource.h"
#include "kinds/VertexStage.h"

#include <sstream>

namespace {

// The declaration carries the type and any array size for the prelude, while the bare name is what
// the text is searched for. A used uniform with moving set makes the whole plan animated.
struct Uniform {
    const char* declaration;
    const char* name;
    BuiltinValue value;
    bool moving;
};

const Uniform kUniforms[] = {
    {"vec3 iResolution", "iResolution", BuiltinValue::Resolution3, false},
    {"float iTime", "iTime", BuiltinValue::Time, true},
    {"float iGlobalTime", "iGlobalTime", BuiltinValue::Time, true},
    {"float iTimeDelta", "iTimeDelta", BuiltinValue::TimeDelta, true},
    {"int iFrame", "iFrame", BuiltinValue::FrameIndex, true},
    {"float iFrameRate", "iFrameRate", BuiltinValue::FrameRate, true},
    {"float iChannelTime[4]", "iChannelTime", BuiltinValue::ChannelTime, true},
    {"vec3 iChannelResolution[4]", "iChannelResolution", BuiltinValue::ChannelResolution, false},
    {"vec4 iMouse", "iMouse", BuiltinValue::MouseShadertoy, true},
    {"vec4 iDate", "iDate", BuiltinValue::DateShadertoy, true},
    {"float iSampleRate", "iSampleRate", BuiltinValue::SampleRate, false},
};

// The line a name is first used on, outside comments.
int firstUse(const std::string& text, const std::string& name) {
    // Counting lines here relies on blankComments keeping the line breaks.
    std::istringstream lines(blankComments(text));
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        if (usesIdentifier(line, name)) {
            return number;
        }
    }
    return 0;
}

} // namespace

bool planShadertoyShader(const std::string& path, const std::string& text,
                         const PlanContext& context, EffectPlan& plan, std::string& error) {
    const std::string label = context.shown.empty() ? path : context.shown;
    const std::vector<GlslDeclaration> declarations = globalDeclarations(text);
    // A uniform the shader declares itself must not be declared again in the prelude, since GLSL
    // ES 3.00 rejects a second declaration in the same scope.
    const auto declared = [&](const std::string& name) {
        return findDeclaration(declarations, "uniform", name) != nullptr;
    };

    PassPlan pass;
    pass.label = label;
    // Precision comes first because a GLSL ES fragment shader has no default precision for float,
    // and the uniforms below need one.
    std::string prelude = "precision highp float;\nprecision highp int;\n"
                          "precision highp sampler2D;\n";
    prelude += fragCoordPrelude(GlslVersion{300, true, "es", true, 1});
    for (const Uniform& u : kUniforms) {
        if (usesIdentifier(text, u.name)) {
            plan.animated = plan.animated || u.moving;
            if (!declared(u.name)) {
                prelude += std::string("uniform ") + u.declaration + ";\n";
            }
            // Listed even when the shader has its own declaration, because the value must be
            // supplied either way.
            pass.builtins.push_back({u.name, u.value});
        }
    }
    // iChannel0 is the picture; the others are pictures of the command line, and a Shadertoy
    // buffer or cube map that this viewer does not have is said at once.
    std::vector<std::string> channels;
    for (int c = 0; c < 4; ++c) {
        const std::string name = "iChannel" + std::to_string(c);
        // iChannelResolution[0] is the picture's size even where the picture is not read.
        const bool sized = c == 0 && usesIdentifier(text, "iChannelResolution");
        if (!usesIdentifier(text, name) && !sized) {
            continue;
        }
        if (c > 0 && !context.pictures.count(name)) {
            error = label + ":" + std::to_string(firstUse(text, name)) + ": " + name +
                    " is read, and this viewer gives it no buffer, sound or cube map; give it a "
                    "picture with --set " +
                    name + "=FILE";
            return false;
        }
        channels.push_back(name);
        if (!declared(name)) {
            prelude += "uniform sampler2D " + name + ";\n";
        }
    }
    addPictureInputs(channels, "iChannel0", context, pass, plan);
    prelude += "out vec4 viewer_fragColor;\n";

    const GlslVersion version{300, true, "es", true, 1};
    // This follows the shader's text because GLSL needs mainImage declared before the call. The
    // pixel position is the coordinate times the render size: 0.5 across a width of 800 gives 400.
    const std::string epilogue =
        std::string("void main() {\n    vec4 colour = vec4(0.0, 0.0, 0.0, 1.0);\n"
                    "    mainImage(colour, ") +
        kViewerCoord + " * " + kViewerSize + ");\n    viewer_fragColor = colour;\n}\n";
    // Both stages are built from the same version, as GLSL ES does not link a 3.00 stage with a
    // 1.00 one.
    pass.fragment = assembleSource(rewriteFragCoord(text), version, prelude, epilogue);
    pass.vertex = viewerVertexStage(version, {kViewerCoord}, false);
    // Added without a search of the text, since the epilogue reads this size in every shader.
    pass.builtins.push_back({kViewerSize, BuiltinValue::RenderSize});
    pass.builtins.push_back({"viewer_mvp", BuiltinValue::Mvp});

    plan.kind = "Shadertoy";
    plan.label = label;
    plan.files = {path};
    plan.passes.push_back(std::move(pass));
    return true;
}
