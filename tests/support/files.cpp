/*
 * Gives tests a throwaway folder, whole-file reads and writes, and single figures from the
 * kernel's process status. A TempDir creates its folder on construction, fills it through
 * writeFile(), and on destruction returns to the saved directory before it deletes the tree.
 */
#include "files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "viewer-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the string must be writable and holds the real folder
    // name afterwards.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    dir = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!previous.empty()) {
        fs::current_path(previous, ignored);
    }
    fs::remove_all(dir, ignored);
}

void TempDir::write(const std::string& relative, const std::string& bytes) const {
    const fs::path path = file(relative);
    fs::create_directories(path.parent_path());
    writeFile(path.string(), bytes);
}

void TempDir::enter() {
    previous = fs::current_path().string();
    fs::current_path(dir);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

long procStatusKiB(const std::string& field, pid_t pid) {
    std::ifstream status("/proc/" + (pid ? std::to_string(pid) : std::string("self")) + "/status");
    const std::string label = field + ":";
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(label, 0) == 0) {
            return std::stol(line.substr(label.size()));
        }
    }
    return -1;
}
