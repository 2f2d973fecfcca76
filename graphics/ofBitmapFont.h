#pragma once

// The 8-pixel bitmap font: one glyph per character code 0..127, 14 bytes each, one byte per row,
// bottom row first, most significant bit leftmost. A glyph's origin lies 3 rows above the bottom
// of its cell; the pen advances 8 pixels per glyph.
inline constexpr int OF_BITMAP_GLYPH_WIDTH = 8;
inline constexpr int OF_BITMAP_GLYPH_ROWS = 14;
inline constexpr int OF_BITMAP_GLYPH_ORIGIN_ROW = 3;

extern const unsigned char ofBitmapFont[128][OF_BITMAP_GLYPH_ROWS];
