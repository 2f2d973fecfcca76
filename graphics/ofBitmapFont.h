#pragma once
#include <string>
#include <vector>

// The 8-pixel bitmap font: one glyph per character code 0..127, 14 bytes each, one byte per row,
// bottom row first, most significant bit leftmost. A glyph's origin lies 3 rows above the bottom
// of its cell; the pen advances 8 pixels per glyph.
inline constexpr int OF_BITMAP_GLYPH_WIDTH = 8;
inline constexpr int OF_BITMAP_GLYPH_ROWS = 14;
inline constexpr int OF_BITMAP_GLYPH_ORIGIN_ROW = 3;
// Distance between successive lines; each line starts at this multiple rounded toward zero.
inline constexpr float OF_BITMAP_LINE_HEIGHT = 13.6f;

extern const unsigned char ofBitmapFont[128][OF_BITMAP_GLYPH_ROWS];

// One step of drawing a text: either the raster position is set to (x, y), or glyph `code` is
// drawn with its origin at the pen (x, y), after which the pen moves one glyph to the right.
struct ofBitmapTextStep {
    enum Kind { MoveTo, Glyph };
    Kind kind;
    unsigned char code;
    float x;
    float y;
};

// The steps that draw `text` with its first glyph's origin at (x, y): a line feed starts a new
// line below, bytes 32..127 draw their glyph, every other byte is skipped without moving the pen.
std::vector<ofBitmapTextStep> ofBitmapTextLayout(const std::string& text, float x, float y);
