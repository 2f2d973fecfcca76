#pragma once
#include <cstddef>
#include <string>
#include <vector>

// The message band: white bitmap text on a dark red band along the bottom of the window, which
// reports what went wrong (a failed reload, a picture that cannot be shown, a bad parameter)
// without covering the three value lines. The layout needs no OpenGL; drawMessageBand draws it.

// Characters per band line: the 1024-pixel window's width in 8-pixel glyphs, less a margin.
inline constexpr std::size_t kBandLineWidth = 125;
inline constexpr unsigned char kBandRed = 40, kBandGreen = 0, kBandBlue = 0;

// Splits text into screen lines of at most `width` characters: line ends split, long lines
// wrap, tabs become spaces, other control and non-ASCII bytes show as '?', trailing empty
// lines go.
std::vector<std::string> screenLines(const std::string& text, std::size_t width);
// The band's lines for these messages, each wrapped at kBandLineWidth.
std::vector<std::string> bandLines(const std::vector<std::string>& messages);

// Keeps at most `maxLines` lines, the last one saying how many more there were.
std::vector<std::string> capLines(std::vector<std::string> lines, std::size_t maxLines);

// Where the band goes in a window `windowHeight` high: along the bottom, growing up, never
// above kBandMinTop (below the value lines). Text lines are 14 pixels apart.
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

// Draws the band with as many of `lines` (screen lines) as fit in a window this size, the last
// one counting the rest, in the pixel projection. Keeps the caller's colour and enables. Returns
// the band's top row: the window's height when there is nothing to draw.
int drawMessageBand(const std::vector<std::string>& lines, int windowWidth, int windowHeight);
