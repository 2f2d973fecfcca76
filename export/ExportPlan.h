#pragma once
#include "cli/ViewerOptions.h"
#include "export/formats/OutputFormat.h"

#include <string>
#include <vector>

// Which files an export reads and writes, worked out and checked before any OpenGL or file work.

struct ExportItem {
    std::string shown;  // the picture as the command line gave it, for messages
    std::string input;  // the name to decode
    std::string output; // the file to write
};

struct ExportPlan {
    std::vector<ExportItem> items;
    const OutputFormat* format = nullptr;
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
