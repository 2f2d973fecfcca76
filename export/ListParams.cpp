/*
 * Builds the viewer's shader just far enough to know its parameters, then prints them without
 * drawing a picture. The chained branch and the single-shader branch fill the same two locals, the
 * warnings and the parameter set, so everything after them is shared. Building needs the GL
 * context, which therefore comes first and, being declared first, is destroyed last.
 */
#include "export/ListParams.h"

#include "chain/ViewerEffect.h"
#include "export/EglContext.h"
#include "params/ViewerShader.h"
#include "shader/Shader.h"
#include "shader/ShaderStatus.h"

#include <ostream>

int runListParams(const ViewerOptions& options, std::ostream& out, std::ostream& err) {
    EglContext egl;
    std::string problem;
    if (!egl.create(problem)) {
        err << "viewer: cannot build the shader: " << problem << "\n";
        return 1;
    }
    Shader shader;
    ViewerEffect effect(options);
    std::vector<std::string> warnings;
    ParamSet params;
    if (effect.chained()) {
        std::vector<std::string> report;
        if (!effect.build(shader, report)) {
            for (std::size_t i = 0; i < report.size(); ++i) {
                err << (i == 0 ? "viewer: " : "") << report[i] << "\n";
            }
            return 1;
        }
        params = effect.paramSet();
        warnings = effect.warnings();
    } else {
        loadViewerShader(shader, options);
        if (!ofShaderLinked(shader)) {
            return 1;
        }
        params = viewerParams(shader, options, warnings);
    }
    for (const std::string& warning : warnings) {
        err << "OF_WARNING: " << warning << "\n";
    }
    // Checked before the first line goes to `out`, so a run that returns 2 leaves `out` empty; the
    // warnings have already gone to `err` by then.
    if (!params.problems().empty()) {
        for (const std::string& line : params.problems()) {
            err << "viewer: " << line << "\n";
        }
        return 2;
    }
    for (const Param& p : params.params()) {
        out << paramListLine(p) << "\n";
    }
    out.flush();
    return 0;
}
