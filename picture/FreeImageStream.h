#pragma once
#include <FreeImage.h>

// FreeImage's handle-based calls over a stdio stream (the fi_handle is the FILE*): the same
// buffered access FreeImage_Load and FreeImage_Save use on a file name, for a stream the caller
// opened itself.
FreeImageIO freeImageStreamIO();
