#pragma once
#include "cli/ViewerOptions.h"
#include "export/ExportPlan.h"
#include "export/PictureWriter.h"
#include "picture/PixelBuffer.h"

#include <string>

// The sample depth and channels an export writes, free of OpenGL. PNG holds 8 and 16 bits; TIFF
// 8, 16 bits and float; EXR, PFM and HDR float only; JPEG, BMP and TGA 8 bits.

bool exportFormatHolds(ExportFormat format, SampleType depth);

// "" when the format can be written at `depth`, else the usage error to report.
std::string exportDepthRefusal(ExportFormat format, OutputDepth depth);

// The depth a picture with `picture` samples is written at: the one asked for, or the picture's
// own when the format holds it, else the nearest the format holds (float for the float-only
// formats, 16 bits before 8 for a float picture in PNG).
SampleType exportDepthFor(ExportFormat format, SampleType picture, OutputDepth asked);

// Whether the format stores a picture as one grey channel (HDR has colour only).
bool exportFormatKeepsGrey(ExportFormat format);

// Rendered RGB pixels whose every pixel has R = G = B become one grey channel, in place (alpha
// pixels are left as they are); false, with the pixels unchanged, when any pixel is coloured.
bool exportMakeGrey(ExportPixels& pixels);
