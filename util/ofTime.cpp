/*
 * Reads the steady clock as 32-bit milliseconds and measures elapsed time from an origin taken at
 * startup or at the last reset.
 */
#include "util/ofTime.h"

#include <chrono>
#include <thread>

namespace {
uint32_t clockOrigin = ofGetSystemTimeMillis();
}

uint32_t ofGetSystemTimeMillis() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void ofResetElapsedTimeCounter() {
    clockOrigin = ofGetSystemTimeMillis();
}

uint32_t ofGetElapsedTimeMillis() {
    // Unsigned subtraction survives the wrap: origin 4294967290 and reading 10 give 16.
    return ofGetSystemTimeMillis() - clockOrigin;
}

void ofSleepMillis(int millis) {
    if (millis > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(millis));
    }
}
