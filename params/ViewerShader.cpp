/*
 * Turns the viewer's options into shader paths, a built shader and a parameter set. An empty
 * fragments list selects a named vertex and fragment pair; otherwise a fragment file is joined
 * with the pass-through vertex shader, and no vertex path is listed. viewerParams() reads
 * shader.program, so the shader has to be built before it is called, for instance by
 * loadViewerShader().
 */
#include "params/ViewerShader.h"

#include "params/ProgramParams.h"
#include "shader/PassThrough.h"
#include "shader/Shader.h"
#include "util/ofDataPath.h"

std::string viewerVertexPath(const ViewerOptions& options) {
    return options.fragments.empty() ? ofToDataPath(options.shaderNames().vertex + ".vert") : "";
}

std::string viewerFragmentPath(const ViewerOptions& options) {
    return options.fragments.empty() ? ofToDataPath(options.shaderNames().fragment + ".frag")
                                     : options.fragmentPath();
}

// The pair named myShader has both starts forced; with other shaders a start is forced only when
// its option was given. A name other than contrast is answered with the brightness flag.
bool viewerStartsForced(const ViewerOptions& options, const std::string& name) {
    const bool defaultPair = options.fragments.empty() && options.shader == "myShader";
    return defaultPair || (name == "contrast" ? options.contrastGiven : options.brightnessGiven);
}

std::vector<ParamSetting> viewerValueSettings(const ViewerOptions& options) {
    std::vector<ParamSetting> values;
    for (const ParamSetting& s : options.settings) {
        // Settings with a picture are kept out, so the parameter set receives value settings
        // alone.
        if (s.picture.empty()) {
            values.push_back(s);
        }
    }
    return values;
}

std::vector<std::string> viewerShaderPaths(const ViewerOptions& options) {
    std::vector<std::string> paths;
    if (options.fragments.empty()) {
        paths.push_back(viewerVertexPath(options));
    }
    paths.push_back(viewerFragmentPath(options));
    return paths;
}

void loadViewerShader(Shader& shader, const ViewerOptions& options) {
    if (options.fragments.empty()) {
        const ShaderNames names = options.shaderNames();
        shader.load(names.vertex, names.fragment);
    } else {
        shader.buildFromSource(ofPassThroughVertexShader(),
                               shader.readTextFile(options.fragmentPath()));
    }
}

ParamSet viewerParams(const Shader& shader, const ViewerOptions& options,
                      std::vector<std::string>& warnings) {
    const UniformDeclarations declarations = declarationsOf(viewerShaderPaths(options));
    // Replaces whatever the caller's vector held.
    warnings = declarations.warnings;
    ParamSet set;
    set.setFixedStart("contrast", options.contrast, viewerStartsForced(options, "contrast"));
    set.setFixedStart("brightness", options.brightness, viewerStartsForced(options, "brightness"));
    set.rebuild(programParams(shader.program, declarations));
    set.addSettings(viewerValueSettings(options));
    return set;
}
