#include "window/ofFrameTiming.h"

int ofFrameCapPeriodMs(float rate) {
    return static_cast<int>((1.0f / rate) * 1000.0f);
}

int ofFrameCapSleepMs(int frameCount, bool capOn, int periodMs, int32_t elapsedMs) {
    if (frameCount == 0 || !capOn || elapsedMs > periodMs) {
        return -1;
    }
    return periodMs - elapsedMs;
}

void ofFrameRateMeter::measure(double nowSeconds) {
    const double delta = nowSeconds - static_cast<double>(previousTime);
    if (delta > 0.00001) {
        instantRate = static_cast<float>(1.0 / delta);
        smoothedRate = smoothedRate * 0.9f + instantRate * 0.1f;
    }
    lastInterval = delta;
    previousTime = static_cast<float>(nowSeconds);
}
