#pragma once
#include "picture/PixelBuffer.h"

// The whole of a file open for reading, from its start, whatever its offset: empty when it
// cannot be read or is empty.
PixelBuffer readFileBytes(int fd);
