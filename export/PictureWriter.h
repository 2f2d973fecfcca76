#pragma once
#include "export/formats/OutputFormat.h"

#include <string>

// Reads the process's file-creation mask once, before threads start, so that written files get
// the permissions a plain create would give them.
void exportReadUmask();

// Writes the pixels to `path` in `format` through a temporary file in the same folder, renamed
// over `path` only once it is complete: `path` is never left partial. The pixels are used up
// (a format may give their memory back as it writes). Safe to call from any thread.
WriteResult writePicture(ExportPixels& pixels, const std::string& path, const OutputFormat& format,
                         const WriteSettings& settings = {});
