#pragma once
#include "export/ExportPlan.h"

#include <string>

struct FIBITMAP;

// The zlib level of the PNG files an export writes.
inline constexpr int kExportPngLevel = 6;

// Reads the process's file-creation mask once, before threads start, so that written files get
// the permissions a plain create would give them.
void exportReadUmask();

// Writes the bitmap to `path` in `format` through a temporary file in the same folder, renamed
// over `path` only once it is complete: `path` is never left partial. Returns "" or the reason
// the file could not be written. Safe to call from any thread.
std::string writePicture(FIBITMAP* bitmap, const std::string& path, ExportFormat format,
                         int jpegQuality);
