#pragma once
// The shader tests' names for the shared helpers: a scratch folder that can hold a data/ tree
// and become the current directory, and a capture of the exact lines the log writes.
#include "files.h"
#include "log_capture.h"

namespace shadertest {

using ScratchDir = ::TempDir;
using LogCapture = ::LogCapture;

} // namespace shadertest
