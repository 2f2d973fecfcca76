/*
 * Joins GLSL source line by line in the dialect the version calls for: in/out or
 * attribute/varying, with highp added on ES. The parts fit together by name: a fragment shader put
 * through rewriteFragCoord() needs the fragCoordPrelude() declarations, and a vertex stage given
 * kViewerCoord among its coordinates.
 */
#include "kinds/VertexStage.h"

std::string viewerVertexStage(const GlslVersion& version,
                              const std::vector<std::string>& coordinates, bool texCoord) {
    const bool inOut = versionUsesInOut(version);
    const std::string precision = version.es ? "highp " : "";
    std::string s = versionLine(version) + "\n";
    s += std::string(inOut ? "in " : "attribute ") + precision + "vec4 viewer_vertex;\n";
    s += "uniform " + precision + "mat4 viewer_mvp;\n";
    for (const std::string& name : coordinates) {
        s += std::string(inOut ? "out " : "varying ") + precision + "vec2 " + name + ";\n";
    }
    s += "void main() {\n    gl_Position = viewer_mvp * viewer_vertex;\n";
    for (const std::string& name : coordinates) {
        s += "    " + name + " = viewer_vertex.xy;\n";
    }
    // gl_TexCoord exists only in compatibility GLSL; writing it elsewhere would stop the stage
    // compiling.
    if (texCoord && versionHasCompatibility(version)) {
        s += "    gl_TexCoord[0] = viewer_vertex;\n";
    }
    return s + "}\n";
}

std::string fragCoordPrelude(const GlslVersion& version) {
    const std::string precision = version.es ? "highp " : "";
    return std::string(versionUsesInOut(version) ? "in " : "varying ") + precision + "vec2 " +
           kViewerCoord + ";\nuniform " + precision + "vec2 " + kViewerSize + ";\n";
}

std::string rewriteFragCoord(const std::string& source) {
    if (!usesIdentifier(source, "gl_FragCoord")) {
        return source;
    }
    // A coordinate of 0.25 on an output 800 pixels wide gives x = 200; depth and w stay the
    // rasterizer's own.
    return replaceIdentifier(source, "gl_FragCoord",
                             std::string("vec4(") + kViewerCoord + " * " + kViewerSize +
                                 ", gl_FragCoord.zw)");
}
