#pragma once
#include <string>

// Fixed-point text with exactly `precision` digits after a "." whatever the process locale, as
// printf's "%.*f" writes it in the C locale (a negative precision means 6).
std::string ofToString(double value, int precision);
