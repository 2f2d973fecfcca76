#include "graphics/ofUtils.h"

#include <charconv>

std::string ofToString(double value, int precision) {
    if (precision < 0) {
        precision = 6;
    }
    // Digits before the point (at most 309 for a double), sign, point and the requested digits.
    std::string text(static_cast<std::size_t>(precision) + 320, '\0');
    // to_chars never consults the locale.
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value,
                                      std::chars_format::fixed, precision);
    text.resize(static_cast<std::size_t>(result.ptr - text.data()));
    return text;
}
