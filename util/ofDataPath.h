#pragma once
#include <string>

// Root of the data folder, relative to the process's current directory.
inline constexpr const char* OF_DATA_ROOT = "data/";

// The path to open for a data file: absolute names ("/x", "C:x") and names already under the
// data root are used unchanged, every other name gets the root put in front.
std::string ofToDataPath(const std::string& name);
