#pragma once
#include "cli/ViewerOptions.h"

#include <iosfwd>

// Runs `viewer -o OUT ... PICTURE...`: renders each picture through the shader into a file, with
// an EGL context of its own and no window. Error lines go to `err`, the shader's compile report
// to the log as in the viewer. Returns the exit status: 0 when every picture was written, 1 when
// some could not be (the others still are), 2 for a usage error found before anything was done.
int runExport(const ViewerOptions& options, std::ostream& err);
