#pragma once
#include "kinds/EffectPlan.h"

#include <map>
#include <string>

// Which kind of shader a file is, and its plan: each kind is a module of its own (GlslKind,
// IsfKind, ShadertoyKind, LibretroKind, LibretroPreset); this chooses between them.

enum class ShaderKind {
    Plain,          // GLSL 1.10/1.20 the viewer's own pass-through vertex shader serves
    Glsl,           // another version, or the Book of Shaders' names, or gl_FragCoord
    Isf,            // a leading JSON comment
    Shadertoy,      // mainImage(out vec4, in vec2)
    Libretro,       // VERTEX and FRAGMENT sections in one file
    LibretroPreset, // a .glslp file
};

ShaderKind detectShaderKind(const std::string& path, const std::string& text);
const char* shaderKindName(ShaderKind kind);

// What a plan may take from the command line.
struct PlanContext {
    // --set NAME=FILE pictures, by the uniform they are for, as the user wrote the file.
    std::map<std::string, std::string> pictures;
    // An ISF vertex shader to use with the fragment shader (-s NAME finding NAME.vs).
    std::string isfVertexPath;
    // The file as the user named it, for messages; the path as opened when empty.
    std::string shown;
};

// Reads the file and makes its plan. False with `error` one line naming the file and the line
// or key and what is wrong.
bool planShaderFile(const std::string& path, const PlanContext& context, EffectPlan& plan,
                    std::string& error);
// The same for a text already read.
bool planShaderText(const std::string& path, const std::string& text, const PlanContext& context,
                    EffectPlan& plan, std::string& error);
