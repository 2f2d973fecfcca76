#pragma once
// Helpers for the shader tests: a scratch folder that can hold a data/ tree and become the
// current directory, and a capture of the exact lines the logging operation writes.
#include "util/ofLog.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace shadertest {

class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "shadertest-XXXXXX");
        if (mkdtemp(pattern.data())) {
            root = pattern;
        }
    }
    ~ScratchDir() {
        if (!previous.empty()) {
            std::filesystem::current_path(previous);
        }
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return root; }

    // Writes a file (bytes as given) at a path relative to the folder, creating its folders.
    void write(const std::string& relative, const std::string& bytes) const {
        const std::filesystem::path file = root / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }

    // Makes the folder the current directory until destruction, so "data/" resolves inside it.
    void enter() {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(root);
    }

private:
    std::filesystem::path root;
    std::filesystem::path previous;
};

// Collects every text that reaches the log sink (label and line end included), optionally at
// another threshold; restores the default sink and threshold on destruction.
class LogCapture {
public:
    explicit LogCapture(int threshold = OF_LOG_WARNING) : savedThreshold(ofGetLogLevel()) {
        ofSetLogLevel(threshold);
        ofSetLogSink([this](const std::string& text) { lines.push_back(text); });
    }
    ~LogCapture() {
        ofResetLogSink();
        ofSetLogLevel(savedThreshold);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines;

private:
    int savedThreshold;
};

} // namespace shadertest
