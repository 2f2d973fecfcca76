#pragma once
// A picture's colours converted from its own description (an ICC profile, PNG's colour chunks,
// CICP code points) to sRGB with lcms2, at the picture's precision: 8-bit stays 8-bit, 16-bit
// 16-bit, and floats stay floats without being clamped. No GL.
#include "picture/PictureLook.h"
#include "picture/PixelBuffer.h"

#include <string>

// Converts the w x h pixels (1 grey, 3 RGB or 4 RGBA channels, rows top first, no gap) in place.
// AsStored when there is nothing to do: no description, one that is sRGB already (an sRGB
// chunk, a gAMA of 1/2.2 with sRGB primaries or none, a profile that maps every 8-bit value to
// itself), or one that cannot be used, which is said in `problem` without the file's name.
PictureColour convertToSrgb(unsigned char* pixels, unsigned w, unsigned h, unsigned channels,
                            SampleType sample, const PictureLook& look, std::string& problem);
