#pragma once
#include "cli/ViewerOptions.h"

#include <string>
#include <vector>

// Which files an export reads and writes, worked out and checked before any OpenGL or file work.

enum class ExportFormat { Png, Jpeg, Bmp, Tiff, Tga, Exr, Pfm, Hdr };

// The format an extension names (without the dot, any case); false for one not written.
bool exportFormatFromExtension(const std::string& extension, ExportFormat& format);
// Whether the format stores an alpha channel that readers honour.
bool exportFormatKeepsAlpha(ExportFormat format);

struct ExportItem {
    std::string shown;  // the picture as the command line gave it, for messages
    std::string input;  // the name to decode
    std::string output; // the file to write
};

struct ExportPlan {
    std::vector<ExportItem> items;
    ExportFormat format = ExportFormat::Png;
    std::string folder; // the folder to create first; empty when OUT is a file
    int jpegQuality = 90;
    OutputDepth depth = OutputDepth::Picture;
    float brightness = 0.0f;
    float contrast = 1.0f;
    ShaderNames shader;
};

// Fills `plan` from the options. With one picture OUT is a file, unless --format is given or OUT
// is an existing folder or ends in '/'; with several, OUT is a folder and each result keeps its
// picture's base name with the folder's format. Returns "" or the usage error to report: an
// unknown format, a --depth the format cannot hold, two pictures meeting at one output name, an
// output that is one of the inputs.
std::string planExport(const ViewerOptions& options, ExportPlan& plan);
