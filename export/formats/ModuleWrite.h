#pragma once
#include "export/formats/OutputFormat.h"
#include "picture/FormatModule.h"

// Writes the pixels through a format module's encoder (AVIF with libheif, JPEG XL with libjxl):
// rows turned top first and packed, encoded in memory, then written to `file`. A quality of 100,
// or float samples, ask the encoder for a lossless file.
WriteResult writeThroughModule(FormatModuleKind kind, ExportPixels& pixels, std::FILE* file,
                               const WriteSettings& settings, unsigned bitDepth);
