/*
 * Finds resource files by probing the data folder first and then a folder derived from the running
 * binary's path. The lookups return a name meant to go through ofToDataPath later, so a hit in the
 * data folder comes back bare, while an installed hit carries its whole folder.
 */
#include "util/ofResources.h"

#include "util/ofDataPath.h"

#include <climits>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#ifndef VIEWER_RESOURCES_FROM_BINDIR
#define VIEWER_RESOURCES_FROM_BINDIR "../share/viewer"
#endif

namespace {

bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

} // namespace

std::string ofInstalledResourceFolder(const std::string& executable) {
    const std::size_t slash = executable.rfind('/');
    if (slash == std::string::npos) {
        return "";
    }
    // The ".." is resolved on the text alone, without touching the disk: "/opt/v/bin/viewer" gives
    // "/opt/v/bin/../share/viewer", then "/opt/v/share/viewer/".
    const std::filesystem::path folder =
        std::filesystem::path(executable.substr(0, slash + 1)) / VIEWER_RESOURCES_FROM_BINDIR;
    return folder.lexically_normal().string() + "/";
}

std::string ofInstalledResourceFolder() {
    // Read once: the binary does not move under a running process.
    static const std::string folder = [] {
        char path[PATH_MAX];
        // readlink adds no terminating zero, so the string below is built from the returned
        // length.
        const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
        if (length <= 0) {
            return std::string();
        }
        return ofInstalledResourceFolder(std::string(path, static_cast<std::size_t>(length)));
    }();
    return folder;
}

std::string ofFindResource(const std::string& name, const std::string& installedFolder) {
    if (exists(ofToDataPath(name)) || installedFolder.empty()) {
        return name;
    }
    const std::string installed = installedFolder + name;
    return exists(installed) ? installed : name;
}

std::string ofFindResource(const std::string& name) {
    return ofFindResource(name, ofInstalledResourceFolder());
}

std::string ofPathFromCurrentFolder(const std::string& name) {
    // An unchanged result means the name is absolute or already under the data root.
    if (ofToDataPath(name) == name) {
        return name;
    }
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) {
        return "./" + name;
    }
    return std::string(cwd) + "/" + name;
}
