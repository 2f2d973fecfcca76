#include "util/ofLog.h"

#include <iostream>

namespace {

int logThreshold = OF_LOG_WARNING;

void writeToStdout(const std::string& text) {
    std::cout << text << std::flush;
}

// Never destroyed: the app's exit and destructor log from the at-exit handler, which may run
// after the destructors of statics constructed later than the handler was registered.
ofLogSink& currentSink() {
    static ofLogSink& sink = *new ofLogSink(writeToStdout);
    return sink;
}

} // namespace

const char* ofLogLabel(int level) {
    switch (level) {
    case OF_LOG_VERBOSE:
        return "OF_VERBOSE: ";
    case OF_LOG_NOTICE:
        return "OF_NOTICE: ";
    case OF_LOG_WARNING:
        return "OF_WARNING: ";
    case OF_LOG_ERROR:
        return "OF_ERROR: ";
    case OF_LOG_FATAL_ERROR:
        return "OF_FATAL_ERROR: ";
    default:
        return "";
    }
}

void ofLog(int level, const std::string& message) {
    if (level < logThreshold) {
        return;
    }
    currentSink()(ofLogLabel(level) + message + "\n");
}

void ofSetLogLevel(int level) {
    logThreshold = level;
}
int ofGetLogLevel() {
    return logThreshold;
}

void ofSetLogSink(ofLogSink sink) {
    currentSink() = sink ? std::move(sink) : writeToStdout;
}
void ofResetLogSink() {
    currentSink() = writeToStdout;
}
