#pragma once
#include "kinds/ShaderKinds.h"

#include <string>
#include <vector>

// libretro's GLSL shaders: one file holding both stages behind `#if defined(VERTEX)` and
// `#elif defined(FRAGMENT)`, its parameters as `#pragma parameter NAME "label" start min max
// step` (uniforms when PARAMETER_UNIFORM is defined), told Texture, TextureSize, InputSize,
// OutputSize, MVPMatrix, FrameCount and FrameDirection and given VertexCoord, TexCoord and COLOR.
// Other textures a pass may read: Orig (the picture), PassN (the output of pass N, from 1),
// PassPrevN (the output N passes before this one, Orig before the first), Prev and PrevN (the
// frames before: a still picture's are the picture), the passes' aliases and the preset's
// LUT pictures; each as NAMETexture, NAMETextureSize, NAMEInputSize and NAMETexCoord.

// A picture a preset names for its passes (textures = ...).
struct LibretroLut {
    std::string name; // the sampler
    bool linear = true;
    bool mipmap = false;
    Wrap wrap = Wrap::ClampToEdge;
};

// Where a pass sits in its preset.
struct LibretroPass {
    int index = 0;                    // from 0
    std::vector<std::string> aliases; // of each pass of the preset, "" for none
    std::vector<LibretroLut> luts;
    bool linear = true; // how Texture, the pass's input, is sampled
    bool mipmap = false;
    Wrap wrap = Wrap::ClampToEdge;
    std::string label; // the pass, for the driver's messages
    std::string shown; // the file as named, for the file's own messages
};

// The buffer pass `index` of a preset writes.
std::string libretroPassBuffer(int index);

// One pass from a one-file shader: its sources, inputs and values into `pass`, its parameters
// appended to `params` (a name already there keeps its first declaration). False with `error`
// naming the file and line of a malformed #pragma parameter.
bool planLibretroPass(const std::string& path, const std::string& text, const LibretroPass& where,
                      PassPlan& pass, std::vector<DeclaredParam>& params, std::string& error);

// A one-file shader on its own: a single pass drawing the output.
bool planLibretroShader(const std::string& path, const std::string& text,
                        const PlanContext& context, EffectPlan& plan, std::string& error);

// A .glslp preset: its passes in order, each a one-file shader the preset names relative to
// itself, with their scales, filters, buffer formats and wrap modes, its LUT pictures, its
// parameter values, and the presets it #references.
bool planLibretroPreset(const std::string& path, const std::string& text,
                        const PlanContext& context, EffectPlan& plan, std::string& error);
