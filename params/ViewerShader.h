#pragma once
#include "cli/ViewerOptions.h"
#include "params/ParamModel.h"

#include <string>
#include <vector>

class Shader;

// Builds the program the options name: the pair NAME.vert/NAME.frag, or with --frag the fragment
// shader alone on the viewer's pass-through vertex shader.
void loadViewerShader(Shader& shader, const ViewerOptions& options);
// The source files of that program, as they are opened (the vertex shader's path is empty with
// --frag).
std::string viewerVertexPath(const ViewerOptions& options);
std::string viewerFragmentPath(const ViewerOptions& options);
// The files that exist of those two, vertex shader first.
std::vector<std::string> viewerShaderPaths(const ViewerOptions& options);

// Whether contrast or brightness (`name`) starts at the viewer's value even where the shader
// gives one of its own: with the default pair, and with -c / -b.
bool viewerStartsForced(const ViewerOptions& options, const std::string& name);
// The --set values that are numbers, not pictures.
std::vector<ParamSetting> viewerValueSettings(const ViewerOptions& options);

// The parameters of the built program, with -c/-b as the start values of contrast and
// brightness and the --set values applied; its problems() name the --set values that do not fit.
// `warnings` receives one line per malformed range comment.
ParamSet viewerParams(const Shader& shader, const ViewerOptions& options,
                      std::vector<std::string>& warnings);
