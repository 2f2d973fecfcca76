// Placeholder until text drawing lands.
#include "graphics/ofGraphics.h"
#include "util/ofGL.h"

void ofSetColor(int r, int g, int b, int a) { glColor4f(r / 255.f, g / 255.f, b / 255.f, a / 255.f); }
void ofDrawBitmapString(const std::string&, float, float) {}
