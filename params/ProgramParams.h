#pragma once
#include "params/ParamModel.h"
#include "util/ofGL.h"

#include <string>
#include <vector>

class Shader;

// The OpenGL side of a shader's parameters: what a linked program declares, and setting it.

// The uniform declarations and range comments of a program's source files (read again from
// disk); a file that cannot be read adds nothing.
UniformDeclarations declarationsOf(const std::vector<std::string>& paths);

// The linked program's active uniforms, built-in ones left out, in the order the sources declare
// them (others after, in the driver's order), each with the start value the program reports.
std::vector<Param> programParams(GLuint program, const UniformDeclarations& declarations);

// Sets every adjustable parameter but contrast and brightness, in order, with the kit's own
// setters (setUniform1f ... setUniform4f, setUniform1i). Call between begin() and end().
void applyParams(Shader& shader, const std::vector<Param>& params);
