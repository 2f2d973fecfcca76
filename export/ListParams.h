#pragma once
#include "cli/ViewerOptions.h"

#include <iosfwd>

// Runs `viewer --list-params`: builds the shader on an EGL context of its own (no window) and
// writes one line per parameter to `out`: name, GLSL type, start value and the declared range.
// Returns 0; 1 when the shader does not build (its report on standard output, as in the viewer)
// or there is no context (one line on `err`); 2 when a --set does not fit the shader (one line
// each on `err`).
int runListParams(const ViewerOptions& options, std::ostream& out, std::ostream& err);
