/*
 * Arithmetic on texture sizes and coordinates, with no OpenGL call. Products and powers of two are
 * checked before they can wrap, and a size that does not fit comes back as 0 or false, so callers
 * test for that first. Nothing is kept between calls.
 */
#include "util/ofTextureLayout.h"

#include <cstdlib>

std::uint64_t ofNextPow2(std::uint64_t n) {
    std::uint64_t p = 1;
    // Stopping at 2^63 keeps the doubling from wrapping to 0 and looping forever; a larger n
    // leaves p below it and gives 0. For 600 the result is 1024.
    while (p < n && p <= UINT64_MAX / 2) {
        p *= 2;
    }
    return p < n ? 0 : p;
}

ofTexCoords ofTextureCoords(bool rectangle, float extentS, float extentT, float texW, float texH) {
    if (texW <= 0 || texH <= 0) {
        return {0, 0, 0, 0};
    }
    if (rectangle) {
        return {0, 0, extentS, extentT};
    }
    // With half of a 1024-wide texture covered (extentS 0.5), s runs from 1/1024 to 511/1024.
    const float insetS = 1.0f / texW;
    const float insetT = 1.0f / texH;
    return {insetS, insetT, extentS - insetS, extentT - insetT};
}

bool ofTextureFits(std::uint64_t w, std::uint64_t h, bool rectangle, std::uint64_t limit) {
    if (!rectangle) {
        w = ofNextPow2(w);
        h = ofNextPow2(h);
        // 0 means the next power of two does not even fit in 64 bits.
        if (w == 0 || h == 0) {
            return false;
        }
    }
    return w <= limit && h <= limit;
}

bool ofPixelBufferSize(std::uint64_t w, std::uint64_t h, unsigned bytesPerPixel,
                       std::size_t& size) {
    std::size_t pixels = 0;
    std::size_t total = 0;
    if (__builtin_mul_overflow(w, h, &pixels) ||
        __builtin_mul_overflow(pixels, static_cast<std::size_t>(bytesPerPixel), &total)) {
        return false;
    }
    size = total;
    return true;
}

std::size_t ofTextureStorageBytes(std::uint64_t w, std::uint64_t h, unsigned channels,
                                  unsigned sampleBytes) {
    // 10 x 10 RGB pixels count 400 bytes at 8 bits, but 1200 as floats, which stay at three
    // channels.
    const unsigned stored = channels == 3 && sampleBytes < 4 ? 4 : channels;
    std::size_t size = 0;
    return ofPixelBufferSize(w, h, stored * sampleBytes, size) ? size : 0;
}

int ofTextureSizeCap(int driverSize) {
    const char* forced = std::getenv("VIEWER_MAX_TEXTURE_SIZE");
    if (!forced || !*forced) {
        return driverSize;
    }
    long value = 0;
    for (const char* c = forced; *c; ++c) {
        // Checked before the next digit is added, so a long number returns here before value can
        // overflow.
        if (*c < '0' || *c > '9' || value >= driverSize) {
            return driverSize;
        }
        value = value * 10 + (*c - '0');
    }
    return value >= 1 && value < driverSize ? static_cast<int>(value) : driverSize;
}
