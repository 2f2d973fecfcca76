/*
 * Checks which messages pass the log threshold and how each line is labelled, reading the lines
 * back from a capture. The last test puts the default sink back and reads standard output instead.
 */
#include "log_capture.h"
#include "util/ofLog.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

class LogTest : public testing::Test {
protected:
    // The first and last tests set no level yet expect the warning threshold, so a level set in
    // one test must not last into the next.
    LogCapture log{LogCapture::KeepThreshold{}};
    // Refers into log, so it has to be declared after it.
    std::vector<std::string>& lines = log.lines;
};

TEST_F(LogTest, ThresholdStartsAtWarningSoVerboseAndNoticeAreDropped) {
    EXPECT_EQ(ofGetLogLevel(), OF_LOG_WARNING);
    ofLog(OF_LOG_VERBOSE, "v");
    ofLog(OF_LOG_NOTICE, "n");
    ofLog(OF_LOG_WARNING, "w");
    ofLog(OF_LOG_ERROR, "e");
    ofLog(OF_LOG_FATAL_ERROR, "f");
    EXPECT_EQ(lines, (std::vector<std::string>{"OF_WARNING: w\n", "OF_ERROR: e\n",
                                               "OF_FATAL_ERROR: f\n"}));
}

TEST_F(LogTest, EveryLevelCarriesItsLabelAndLevelsAboveFatalNone) {
    ofSetLogLevel(OF_LOG_VERBOSE);
    // Level 5 is one above fatal: its line is still written, but without a label.
    for (int level = 0; level <= 5; ++level) {
        ofLog(level, "m");
    }
    EXPECT_EQ(lines,
              (std::vector<std::string>{"OF_VERBOSE: m\n", "OF_NOTICE: m\n", "OF_WARNING: m\n",
                                        "OF_ERROR: m\n", "OF_FATAL_ERROR: m\n", "m\n"}));
}

TEST_F(LogTest, DefaultSinkWritesTheLineToStandardOutput) {
    ofResetLogSink();
    testing::internal::CaptureStdout();
    ofLog(OF_LOG_ERROR, "Could not open myShader.frag");
    ofLog(OF_LOG_VERBOSE, "hidden");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "OF_ERROR: Could not open myShader.frag\n");
}

} // namespace
