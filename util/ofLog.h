#pragma once
#include <functional>
#include <string>

enum ofLogLevel {
    OF_LOG_VERBOSE = 0,
    OF_LOG_NOTICE = 1,
    OF_LOG_WARNING = 2,
    OF_LOG_ERROR = 3,
    OF_LOG_FATAL_ERROR = 4,
};

// Writes label + message + "\n" to the sink unless level is below the threshold.
void ofLog(int level, const std::string& message);

void ofSetLogLevel(int level);
int ofGetLogLevel();

// Receives every line that passes the threshold, label and line end included. The default sink
// writes to standard output and flushes, so lines keep their order with other stdout output.
using ofLogSink = std::function<void(const std::string& text)>;
void ofSetLogSink(ofLogSink sink);
void ofResetLogSink();

// The label for a level ("OF_ERROR: "), empty above fatal error.
const char* ofLogLabel(int level);
