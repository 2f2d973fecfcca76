#pragma once
#include "picture/DecodeResult.h"

// A picture beyond the driver's texture size, made small enough for one texture with no OpenGL:
// each output pixel the average of a k x k block (k the smallest whole factor that fits), its
// depth and channels kept, and its own size in fullWidth x fullHeight so that the window draws
// it at the picture's place. Empty pixels when there is no memory for it.
DecodedPicture reducedCopy(const DecodedPicture& picture, unsigned limit);
