#include "window/ofFrameTiming.h"
#include "graphics/ofProjection.h"

#include <gtest/gtest.h>

namespace {

TEST(FrameRateMeter, FirstFrameShowsTheRequestedRateAndASlowSetupDipsTheSecond) {
    ofFrameRateMeter meter; // the request of 60 leaves the smoothed rate at 60
    EXPECT_FLOAT_EQ(meter.smoothedRate, 60.0f);
    // The first interval runs from the clock restart, so it includes a setup of 0.5 s.
    meter.measure(0.5);
    EXPECT_NEAR(meter.smoothedRate, 0.9 * 60 + 0.1 * 2, 1e-4);
    EXPECT_FLOAT_EQ(meter.instantRate, 2.0f);
    EXPECT_DOUBLE_EQ(meter.lastInterval, 0.5);
}

TEST(FrameRateMeter, EachFrameMovesATenthOfTheWayToTheInstantRate) {
    ofFrameRateMeter meter;
    meter.previousTime = 1.0f;
    meter.measure(1.0 + 1.0 / 30);
    EXPECT_NEAR(meter.smoothedRate, 57.0f, 1e-3);
    meter.measure(1.0 + 2.0 / 30);
    EXPECT_NEAR(meter.smoothedRate, 54.3f, 2e-3);
}

TEST(FrameRateMeter, AnIntervalOfTenMicrosecondsOrLessLeavesTheRateButRecordsTheInterval) {
    for (double delta : {0.0, 0.000005, 0.00001}) {
        ofFrameRateMeter meter;
        meter.smoothedRate = 42.0f;
        meter.previousTime = 0.0f;
        meter.measure(delta);
        EXPECT_FLOAT_EQ(meter.smoothedRate, 42.0f) << delta;
        EXPECT_FLOAT_EQ(meter.instantRate, 60.0f) << delta;
        EXPECT_DOUBLE_EQ(meter.lastInterval, delta) << delta;
    }
}

TEST(FrameCap, PeriodIsTheRequestRoundedTowardZero) {
    EXPECT_EQ(ofFrameCapPeriodMs(60), 16);
    EXPECT_EQ(ofFrameCapPeriodMs(30), 33);
    EXPECT_EQ(ofFrameCapPeriodMs(1000), 1);
}

TEST(FrameCap, SleepsForWhatIsLeftOfThePeriod) {
    struct Case {
        int frameCount;
        bool capOn;
        int elapsed;
        int sleep;
    } cases[] = {
        {1, true, 5, 11},                    // 5 ms of work leaves 11 ms to sleep
        {1, true, 16, 0},                    // exactly the period: a sleep of 0
        {1, true, 17, -1},                   // a slow frame: no sleep
        {1, true, 40, -1}, {0, true, 0, -1}, // the first pass never sleeps
        {5, false, 0, -1},                   // cap off
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ofFrameCapSleepMs(c.frameCount, c.capOn, 16, c.elapsed), c.sleep)
            << "frame " << c.frameCount << " elapsed " << c.elapsed;
    }
}

TEST(PixelProjection, NumbersAreRoundedToSinglePrecision) {
    const ofPixelProjection p = ofComputePixelProjection(1024, 768);
    EXPECT_EQ(p.eyeDistance, 665.10748f);
    EXPECT_EQ(p.nearDist, 665.10748f / 10.0f);
    EXPECT_EQ(p.farDist, 665.10748f * 10.0f);
    EXPECT_EQ(p.aspect, 1024.0f / 768.0f);
}

} // namespace
