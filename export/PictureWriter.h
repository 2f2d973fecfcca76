#pragma once
#include "export/ExportPlan.h"
#include "export/PngEncoder.h"
#include "picture/PixelBuffer.h"

#include <functional>
#include <string>

// A rendered picture on its way to a file: 8-bit, 16-bit (native byte order) or float samples,
// rows bottom first, each starting on a 4-byte boundary.
struct ExportPixels {
    int width = 0;
    int height = 0;
    bool alpha = false;     // RGBA (or grey and alpha), else RGB (or grey)
    bool grey = false;      // one grey channel in place of RGB
    bool blueFirst = false; // BGR(A) order; 8-bit samples only
    SampleType sample = SampleType::Byte;
    std::size_t pitch = 0;
    PixelBuffer bytes;
    int channels() const { return (grey ? 1 : 3) + (alpha ? 1 : 0); }
};

// The row pitch of a w-pixel row: 3 or 4 bytes a pixel, rounded up to a multiple of 4.
std::size_t exportPitch(int width, bool alpha);
// The same for `channels` samples of the given type a pixel.
std::size_t exportPitch(int width, int channels, SampleType sample);
// Whether a format is written by FreeImage, which wants the blue sample first on this platform
// in 8-bit colour pixels.
bool exportWantsBlueFirst(ExportFormat format);

// The deflate level of the PNG files an export writes. Each row gets the filter that predicts it
// best: with libdeflate's speed that costs little time and makes photographs' files a quarter to a
// half smaller than unfiltered rows.
inline constexpr int kExportPngLevel = 6;
// The level for 16-bit rows. Their low bytes are mostly noise, in which the deeper levels'
// search for matches finds little: level 1 compresses them in about half the time, for files
// about 2 % larger.
inline constexpr int kExportPng16Level = 1;

// Reads the process's file-creation mask once, before threads start, so that written files get
// the permissions a plain create would give them.
void exportReadUmask();

// Writes the pixels to `path` in `format` through a temporary file in the same folder, renamed
// over `path` only once it is complete: `path` is never left partial. PNG files are compressed
// by `threads` threads, and the pixels' memory is given back as they are compressed: the pixels
// are used up; `progress`, when given, hears the part done so far (0 to 1) on the way. Returns ""
// or the reason the file could not be written. Safe to call from any thread.
// `workspace`, when given, keeps the PNG writer's buffers for the next picture.
std::string writePicture(ExportPixels& pixels, const std::string& path, ExportFormat format,
                         int jpegQuality, int threads,
                         const std::function<void(double done)>& progress = {},
                         PngWorkspace* workspace = nullptr);
