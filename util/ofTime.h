#pragma once
#include <cstdint>

// A monotonic millisecond clock: setting the wall clock back must not stall the frame cap or
// the frame-rate measurement. Readings are 32-bit counts; differences wrap correctly.
uint32_t ofGetSystemTimeMillis();

void ofResetElapsedTimeCounter();
uint32_t ofGetElapsedTimeMillis();

void ofSleepMillis(int millis);
