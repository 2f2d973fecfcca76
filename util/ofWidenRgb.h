#pragma once
#include <cstddef>

// `count` RGB pixels of 8-bit samples written as RGBA with an opaque alpha. The software driver
// takes RGBA rows into an RGBA texture as they are, where it converts RGB ones pixel by pixel at
// a third of the speed. Free of OpenGL.
void ofWidenRgb(const unsigned char* rgb, std::size_t count, unsigned char* rgba);
