#pragma once
#include <string>

// Sets the drawing colour; components 0..255, clamped.
void ofSetColor(int r, int g, int b, int a = 255);

// Draws text in the 8-pixel bitmap font with its first glyph's origin at (x, y).
void ofDrawBitmapString(const std::string& text, float x, float y);
