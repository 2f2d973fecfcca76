#pragma once
#include "kinds/ShaderFile.h"

#include <cstddef>
#include <string>
#include <vector>

// The parts of live reloading that need no OpenGL: laying out the messages shown on screen.

// Splits text into screen lines of at most `width` characters: line ends split, long lines
// wrap, tabs become spaces, other control and non-ASCII bytes show as '?', trailing empty
// lines go.
std::vector<std::string> screenLines(const std::string& text, std::size_t width);

// Keeps at most `maxLines` lines, the last one saying how many more there were.
std::vector<std::string> capLines(std::vector<std::string> lines, std::size_t maxLines);

// Where the message band goes in a window `windowHeight` high: along the bottom, growing up,
// never above `minTop` (below the value lines). Text lines are 14 pixels apart.
struct BandLayout {
    int top = 0;
    int height = 0;
    std::vector<int> baselines; // y of each line's glyph origin
};
inline constexpr int kBandMinTop = 44;
inline constexpr int kBandLineHeight = 14;
inline constexpr int kBandPadding = 3;
// How many lines fit in a band in a window this high.
std::size_t bandCapacity(int windowHeight);
BandLayout layoutBand(int windowHeight, std::size_t lines);
