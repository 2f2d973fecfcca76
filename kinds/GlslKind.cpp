/*
 * Plans how a lone GLSL fragment shader is run: one pass with a generated vertex stage, a
 * completed fragment source, the uniforms the viewer fills and the textures the samplers read.
 * glslNeedsOwnStage decides from the text alone whether a source needs this treatment.
 * planGlslShader then sorts the global declarations into coordinates and samplers, refuses inputs
 * it cannot feed, builds both stages and hands the samplers to addPictureInputs. A refusal comes
 * before the first write to the plan, so a false return leaves the plan as it was.
 */
#include "kinds/GlslKind.h"

#include "kinds/GlslSource.h"
#include "kinds/VertexStage.h"

namespace {

const char* const kBookNames[] = {"u_resolution", "u_time", "u_mouse", "u_tex0"};

bool declaresBookNames(const std::vector<GlslDeclaration>& declarations) {
    for (const char* name : kBookNames) {
        if (findDeclaration(declarations, "uniform", name)) {
            return true;
        }
    }
    return findDeclaration(declarations, "varying", "v_texcoord") ||
           findDeclaration(declarations, "in", "v_texcoord");
}

} // namespace

bool glslNeedsOwnStage(const std::string& text) {
    const GlslVersion version = glslVersionOf(text);
    // ES and versions above 1.20 settle the answer before the scan; only older desktop sources are
    // searched for gl_FragCoord or the known names.
    if (version.es || version.number > 120) {
        return true;
    }
    return usesIdentifier(text, "gl_FragCoord") || declaresBookNames(globalDeclarations(text));
}

void addPictureInputs(const std::vector<std::string>& samplers, const std::string& pictureSampler,
                      const PlanContext& context, PassPlan& pass, EffectPlan& plan) {
    for (const std::string& name : samplers) {
        plan.pictureInputs.push_back(name);
        // A file given for the name wins over the picture, even for pictureSampler itself. A
        // sampler with neither is still listed in pictureInputs but gets no pass input.
        const auto file = context.pictures.find(name);
        if (file != context.pictures.end()) {
            const std::string buffer = "file:" + name;
            plan.pictures.push_back({buffer, file->second, file->second});
            pass.inputs.push_back({name, buffer});
        } else if (name == pictureSampler) {
            pass.inputs.push_back({name, ""});
        }
    }
}

bool planGlslShader(const std::string& path, const std::string& text, const PlanContext& context,
                    EffectPlan& plan, std::string& error) {
    const std::string label = context.shown.empty() ? path : context.shown;
    const GlslVersion version = glslVersionOf(text);
    const std::vector<GlslDeclaration> declarations = globalDeclarations(text);
    std::vector<std::string> coordinates;
    std::vector<std::string> samplers;
    std::string pictureSampler;
    for (const GlslDeclaration& d : declarations) {
        if (d.storage == "in" || d.storage == "varying") {
            if (d.type != "vec2" || d.arraySize != 0) {
                error = label + ":" + std::to_string(d.line) + ": the input '" + d.name + "' (" +
                        d.type + ") is given by no vertex stage here: a fragment shader alone "
                                 "gets only vec2 inputs, the picture coordinate 0..1";
                return false;
            }
            coordinates.push_back(d.name);
        } else if (d.storage == "uniform" && d.type.compare(0, 7, "sampler") == 0) {
            samplers.push_back(d.name);
            // The first sampler2D without a file of its own becomes the picture: with texA and
            // texB declared and a file set for texA, texB is chosen. The prefix test above lets
            // samplerCube into the list too, but it cannot become the picture.
            if (d.type == "sampler2D" && pictureSampler.empty() && !context.pictures.count(d.name)) {
                pictureSampler = d.name;
            }
        }
    }
    if (findDeclaration(declarations, "uniform", "u_tex0")) {
        pictureSampler = "u_tex0";
    }

    const bool fragCoord = usesIdentifier(text, "gl_FragCoord");
    PassPlan pass;
    pass.label = label;
    // The extra coordinate must join the list before the vertex stage is built below, since
    // viewerVertexStage takes the finished list.
    if (fragCoord) {
        coordinates.push_back(kViewerCoord);
        pass.builtins.push_back({kViewerSize, BuiltinValue::RenderSize});
    }
    pass.vertex = viewerVertexStage(version, coordinates, usesIdentifier(text, "gl_TexCoord"));
    pass.fragment = assembleSource(rewriteFragCoord(text), version,
                                   fragCoord ? fragCoordPrelude(version) : "");
    pass.builtins.push_back({"viewer_mvp", BuiltinValue::Mvp});
    pass.builtins.push_back({"u_resolution", BuiltinValue::RenderSize});
    pass.builtins.push_back({"u_time", BuiltinValue::Time});
    pass.builtins.push_back({"u_mouse", BuiltinValue::MousePixels});
    addPictureInputs(samplers, pictureSampler, context, pass, plan);

    plan.kind = "GLSL";
    plan.label = label;
    plan.files = {path};
    plan.animated = findDeclaration(declarations, "uniform", "u_time") != nullptr;
    plan.passes.push_back(std::move(pass));
    return true;
}
