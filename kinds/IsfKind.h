#pragma once
#include "kinds/ShaderKinds.h"

// An Interactive Shader Format filter (version 2, and version 1's names): a fragment shader
// whose leading comment is a JSON object declaring its inputs, passes and imported pictures.
// The inputs become parameters (float, bool, long with its menu, color, point2D, event), image
// inputs and IMPORTED files become pictures, PASSES become the plan's passes with their TARGET
// buffers and sizes, and the ISF functions and values (IMG_PIXEL, RENDERSIZE, TIME, ...) are
// declared in a prelude. A vertex shader (`context.isfVertexPath`) calls isf_vertShaderInit().
// IMPORTED paths are taken relative to the ISF file's folder and may not leave it: an absolute
// path or a `..` component is an error.
bool planIsfShader(const std::string& path, const std::string& text, const PlanContext& context,
                   EffectPlan& plan, std::string& error);
