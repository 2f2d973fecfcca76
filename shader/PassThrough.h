#pragma once

// The vertex shader a fragment shader given alone is built with: the picture's corners where the
// fixed-function pipeline puts them, texture coordinate set 0 passed on.
const char* ofPassThroughVertexShader();
