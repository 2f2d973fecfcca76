#pragma once
#include "cli/ViewerOptions.h"
#include "export/formats/OutputFormat.h"
#include "picture/DecodeResult.h"
#include "picture/PixelBuffer.h"

#include <string>

// The sample depth and channels an export writes, free of OpenGL, from what each output format
// holds.

// "" when the format can be written at `depth`, else the usage error to report, which names the
// depths every format holds.
std::string exportDepthRefusal(const OutputFormat& format, OutputDepth depth);

// The depth a picture with `picture` samples is written at: the one asked for, or the picture's
// own when the format holds it, else the nearest the format holds (float for the float-only
// formats, 16 bits before 8 for a float picture in PNG).
SampleType exportDepthFor(const OutputFormat& format, SampleType picture, OutputDepth asked);

// Rendered RGB or RGBA pixels whose every pixel has R = G = B become one grey channel (and the
// alpha), in place; false, with the pixels unchanged, when any pixel is coloured.
bool exportMakeGrey(ExportPixels& pixels);

// sRGB's curve from encoded values to linear light and back, odd about 0 (float samples may be
// negative).
float linearFromSrgb(float v);
float srgbFromLinear(float v);

// --linear: the picture's colour samples as linear-light sRGB floats (alpha scaled to 0..1 as it
// is), in a buffer of its own; false, with the picture unchanged, without memory for them.
bool pictureToLinearLight(DecodedPicture& picture);

// Rendered float pixels of linear light encoded back to sRGB at `sample` depth, in place (rows
// only get shorter), alpha as it is; 8-bit colour blue first where `blueFirst`.
void exportEncodeSrgb(ExportPixels& pixels, SampleType sample, bool blueFirst);
