/*
 * Turns the command line's options into a list of input and output names with one format for all
 * of them, and refuses combinations that cannot work. The file system is only queried with stat;
 * nothing is created or written. The items are built first, because the later checks compare them
 * with each other, and the first problem found is returned with the plan left partly filled.
 */
#include "export/ExportPlan.h"

#include "export/ExportDepth.h"
#include "export/formats/OutputFormats.h"

#include <map>
#include <sys/stat.h>
#include <utility>

namespace {

// The part of a path after its last '/'.
std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The extension of a path's base name, without the dot; empty when there is none.
std::string extensionOf(const std::string& path) {
    const std::string base = baseName(path);
    const std::size_t dot = base.find_last_of('.');
    // A leading dot does not start an extension: ".png" has none, while "a.tar.gz" has "gz".
    return dot == std::string::npos || dot == 0 ? std::string() : base.substr(dot + 1);
}

// Counterpart of extensionOf, with the same rule for a leading dot: "shots/a.b.png" gives "a.b"
// and ".png" stays whole.
std::string stemOf(const std::string& path) {
    const std::string base = baseName(path);
    const std::size_t dot = base.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

// stat follows links, so a link to a folder counts as one; a path that does not exist gives false.
bool isFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Inode numbers are unique only within one device, so both must match.
bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Every extension written, each after `dot`: "png, jpg, ... or hdr".
std::string extensionList(const std::string& dot) {
    std::vector<std::string> all;
    for (const OutputFormat* format : outputFormats()) {
        for (const char* extension : format->extensions) {
            // Unused slots of a format's extension array are null.
            if (extension) {
                all.push_back(dot + extension);
            }
        }
    }
    std::string list;
    for (std::size_t i = 0; i < all.size(); ++i) {
        list += (i == 0 ? "" : i + 1 == all.size() ? " or " : ", ") + all[i];
    }
    return list;
}

} // namespace

std::string planExport(const ViewerOptions& options, ExportPlan& plan) {
    plan = ExportPlan();
    plan.jpegQuality = options.jpegQuality;
    plan.depth = options.depth;
    plan.brightness = options.brightness;
    plan.contrast = options.contrast;
    plan.shader = options.shaderNames();

    const std::string& out = options.output;
    // The output name must not be empty, as its last character is read here. A given --format
    // makes even "out.png" a folder name.
    const bool toFolder = options.pictures.size() > 1 || !options.format.empty() ||
                          out.back() == '/' || isFolder(out);
    if (toFolder) {
        const std::string extension = options.format.empty() ? "png" : options.format;
        plan.format = findOutputFormat(extension);
        if (!plan.format) {
            return "unknown output format '" + extension + "': use " + extensionList("");
        }
        plan.folder = out;
        const std::string prefix = out.back() == '/' ? out : out + "/";
        // The picture's own folder and extension are dropped: "in/cat.png" with output "small" and
        // format "jpg" becomes "small/cat.jpg".
        for (std::size_t i = 0; i < options.pictures.size(); ++i) {
            plan.items.push_back({options.pictures[i], options.picturePath(i),
                                  prefix + stemOf(options.pictures[i]) + "." + extension});
        }
    } else {
        const std::string extension = extensionOf(out);
        plan.format = findOutputFormat(extension);
        if (!plan.format) {
            return "unknown output format '" + extension + "' in '" + out + "': use " +
                   extensionList(".");
        }
        plan.items.push_back({options.pictures[0], options.picturePath(0), out});
    }
    const std::string depthProblem = exportDepthRefusal(*plan.format, plan.depth);
    if (!depthProblem.empty()) {
        return depthProblem;
    }

    // Names are compared as text, so "a/cat.png" and "b/cat.jpg" meet at the same "cat" output.
    // The map points into plan.items, which must not grow from here on.
    std::map<std::string, const ExportItem*> byOutput;
    for (const ExportItem& item : plan.items) {
        // emplace keeps the earlier entry when the name is taken, so the message can name both
        // pictures.
        const auto [found, fresh] = byOutput.emplace(item.output, &item);
        if (!fresh) {
            return "'" + found->second->shown + "' and '" + item.shown +
                   "' would both be written to '" + item.output + "'";
        }
    }
    // An output that exists and is the same file as an input (by name, link or hard link) would
    // be replaced by its own export.
    std::vector<std::pair<struct stat, const ExportItem*>> inputs;
    for (const ExportItem& source : plan.items) {
        struct stat read;
        // An input that cannot be queried is left out, as there is no file identity to compare.
        if (stat(source.input.c_str(), &read) == 0) {
            inputs.emplace_back(read, &source);
        }
    }
    for (const ExportItem& target : plan.items) {
        struct stat written;
        if (stat(target.output.c_str(), &written) != 0) {
            continue;
        }
        // Each output is held against every input, not just its own, since through a link it could
        // replace a picture that another item reads.
        for (const auto& [read, source] : inputs) {
            if (sameFile(read, written)) {
                return "the output '" + target.output + "' is the picture '" + source->shown +
                       "' itself";
            }
        }
    }
    return "";
}
