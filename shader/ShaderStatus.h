#pragma once
#include "shader/Shader.h"

#include <string>

// Whether a built Shader holds a program the driver linked: Shader reports a failed link but
// keeps the program and counts as loaded, so callers that must not draw with it ask here.
bool ofShaderLinked(const Shader& shader);
// The source the driver was given for shader object `id`.
std::string ofShaderSource(GLuint id);
