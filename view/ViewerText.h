#pragma once
#include "picture/PixelBuffer.h"

#include <functional>
#include <string>

// The texts of the picture window that need no OpenGL.

// The value line for picture pixel (x, y): its samples as the picture holds them (1 grey, 2
// grey and alpha, 3 RGB or 4 RGBA samples at `picture`, 8-bit, 16-bit (0 to 65535) or float) and
// the shaded red, green and blue shown for it, e.g. "x 812 y 340  picture 128 64 200  shaded 141 77
// 213". Without the shader the line says so and has no shaded part.
std::string pixelValueLine(int x, int y, const unsigned char* picture, unsigned channels,
                           const unsigned char shaded[3], bool unshaded,
                           SampleType sample = SampleType::Byte);

// What the value line's place says while the picture is drawn without the shader.
inline const char* const kUnshadedNote = "unshaded (\\ to shade)";

// The file a save of the shaded picture at `picturePath` goes to in the current folder: NAME
// (the picture's name without its extension) + "-shaded.png", or "-shaded-1.png" and on when
// `taken` says a name is in use.
std::string shadedFileName(const std::string& picturePath,
                           const std::function<bool(const std::string&)>& taken);
