#pragma once
#include "picture/PictureDecode.h"

#include <cstddef>

// QOI pictures (RGB or RGBA, 8 bits), decoded with the reference decoder (Debian's libqoi-dev):
// the header read and refused first, the end marker checked so that a truncated file is one.
// Free of OpenGL and of FreeImage.

bool qoiSniff(const unsigned char* head, std::size_t size);

DecodeResult decodeQoi(int fd, const std::string& name, const DecodeLimit& limit,
                       const DecodeHooks& hooks);
