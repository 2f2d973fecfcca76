#pragma once
#include "kinds/ShaderKinds.h"

// A fragment shader alone, of any GLSL version (1.10 to 4.60, ES 1.00 and 3.00), given a
// vertex stage of its own version. Its vec2 inputs get the 0..1 picture coordinate, gl_FragCoord
// counts the output's pixels, and the Book of Shaders' names are given when it declares them:
// u_resolution, u_time, u_mouse, u_tex0 (the picture; otherwise its one sampler2D is).

// Whether the plain path (the viewer's GLSL 1.10 pass-through vertex shader, texture
// coordinates in gl_TexCoord[0]) serves this source as it always has.
bool glslNeedsOwnStage(const std::string& text);

bool planGlslShader(const std::string& path, const std::string& text, const PlanContext& context,
                    EffectPlan& plan, std::string& error);

// Shared by the kinds: a pass input and a picture file for every sampler of `samplers` that
// --set names, and the picture for `pictureSampler`; all of them are inputs --set may give.
void addPictureInputs(const std::vector<std::string>& samplers, const std::string& pictureSampler,
                      const PlanContext& context, PassPlan& pass, EffectPlan& plan);
