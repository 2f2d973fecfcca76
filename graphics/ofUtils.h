#pragma once
#include <string>

// Fixed-point text with exactly `precision` digits after a "." whatever the process locale.
std::string ofToString(double value, int precision);
