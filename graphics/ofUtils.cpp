// Placeholder until number formatting lands.
#include "graphics/ofUtils.h"
std::string ofToString(double value, int) { return std::to_string(value); }
