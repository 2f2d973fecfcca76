#include "util/ofWidenRgb.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace {

// Sixteen pixels a round: four loads of twelve RGB bytes each spread to sixteen RGBA bytes.
__attribute__((target("ssse3"))) std::size_t widenSsse3(const unsigned char* rgb, std::size_t count,
                                                        unsigned char* rgba) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    std::size_t i = 0;
    // Each load reads 16 bytes of which it uses 12: the last load of a round reads up to byte
    // 3 * i + 52.
    for (; 3 * i + 52 <= 3 * count; i += 16) {
        for (int k = 0; k < 4; ++k) {
            const __m128i in =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 3 * i + 12 * k));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rgba + 4 * i + 16 * k),
                             _mm_or_si128(_mm_shuffle_epi8(in, spread), opaque));
        }
    }
    return i;
}

} // namespace
#endif

void ofWidenRgb(const unsigned char* rgb, std::size_t count, unsigned char* rgba) {
    std::size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("ssse3")) {
        i = widenSsse3(rgb, count, rgba);
    }
#endif
    for (; i < count; ++i) {
        rgba[4 * i] = rgb[3 * i];
        rgba[4 * i + 1] = rgb[3 * i + 1];
        rgba[4 * i + 2] = rgb[3 * i + 2];
        rgba[4 * i + 3] = 255;
    }
}
