#pragma once
#include "util/ofLog.h"

#include <string>
#include <vector>

// Collects every text that reaches the log sink (label and line end included) while it lives, at
// the given threshold; then puts back the default sink and the threshold it found.
class LogCapture {
public:
    struct KeepThreshold {};

    explicit LogCapture(int threshold = OF_LOG_WARNING) : saved(ofGetLogLevel()) {
        ofSetLogLevel(threshold);
        capture();
    }
    explicit LogCapture(KeepThreshold) : saved(ofGetLogLevel()) { capture(); }
    ~LogCapture() {
        ofResetLogSink();
        ofSetLogLevel(saved);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines;

private:
    void capture() {
        ofSetLogSink([this](const std::string& text) { lines.push_back(text); });
    }

    int saved;
};
