#pragma once
#include <cstddef>
#include <string>

// The largest shader file read; anything bigger is refused before the driver sees it.
inline constexpr std::size_t kMaxShaderBytes = 1 << 20;

// Reads a whole shader file into `text`. On failure `problem` says why in one line naming the
// file: missing, unreadable, a folder, too large, or holding a NUL byte (the driver would
// stop reading there).
bool readShaderSource(const std::string& path, std::string& text, std::string& problem);
