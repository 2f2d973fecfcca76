#pragma once
#include <string>

// Sets the drawing colour; components 0..255, clamped. Blending is left as it is.
void ofSetColor(int r, int g, int b, int a = 255);

// The colour last set, components 0..255 (white until set).
struct ofColorRecord {
    float r, g, b, a;
};
ofColorRecord ofGetCurrentColor();

// Draws text in the 8-pixel bitmap font with its first glyph's origin at (x, y), in the current
// colour; a line feed starts the next line 13.6 pixels (rounded toward zero) lower.
void ofDrawBitmapString(const std::string& text, float x, float y);
