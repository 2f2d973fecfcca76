#pragma once
#include "picture/FormatModule.h"
#include "picture/PictureDecode.h"

// HEIC, AVIF and JPEG XL pictures, decoded through their library modules (FormatModule.h): the
// header read first and refused there when it is over a limit, then the first picture at the
// depth the limit lets through (10- and 12-bit and 16-bit pictures as 16-bit samples, float JPEG
// XL as floats), upright, grey, RGB or RGBA. Free of OpenGL and of FreeImage.
DecodeResult decodeWithModule(int fd, FormatModuleKind kind, const std::string& name,
                              const DecodeLimit& limit, const DecodeHooks& hooks);
