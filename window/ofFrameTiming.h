#pragma once
#include <cstdint>

// Frame cap and frame-rate arithmetic of the frame loop, kept free of GL and of the clock so it
// can be driven with made-up readings.

// Period of the frame cap for a requested rate, rounded toward zero (16 ms for 60).
int ofFrameCapPeriodMs(float rate);

// How long the idle pass sleeps: -1 for no sleep, otherwise period - elapsed (possibly 0).
// The first pass (frame count 0) never sleeps.
int ofFrameCapSleepMs(int frameCount, bool capOn, int periodMs, int32_t elapsedMs);

struct ofFrameRateMeter {
    float smoothedRate = 60.0f;
    float instantRate = 60.0f;
    double lastInterval = 0.0;
    float previousTime = 0.0f;

    // Called at the end of each display pass with the seconds since the clock origin. Each
    // measurement moves the smoothed rate a tenth of the way to the latest instantaneous rate;
    // the first interval includes setup, so after a slow setup the rate dips before it settles.
    void measure(double nowSeconds);
};
