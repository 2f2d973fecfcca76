#pragma once
#include "kinds/ShaderKinds.h"

// A Shadertoy shader: `mainImage(out vec4 fragColor, in vec2 fragCoord)` in GLSL ES 3.00, with
// iChannel0 the picture, iChannel1..3 pictures by --set iChannelN=FILE, and iResolution,
// iTime, iTimeDelta, iFrame, iFrameRate, iChannelTime, iChannelResolution, iMouse (the window's
// cursor over the picture; zero in export), iDate and iSampleRate.
bool planShadertoyShader(const std::string& path, const std::string& text,
                         const PlanContext& context, EffectPlan& plan, std::string& error);
