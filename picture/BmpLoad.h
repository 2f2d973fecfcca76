#pragma once
#include "picture/PictureDecode.h"

#include <FreeImage.h>
#include <cstdio>
#include <string>

// FreeImage as Debian ships it reads BMPs with the 40-byte info header and no RLE only. This
// hands it the others as such a file (see BmpHeader.h), reading them through the stream `f`
// alone. Null with `failed` set when `f` holds such a BMP that cannot be had (a lying header, a
// picture beyond `limit`); null with `failed` untouched when it holds none.
FIBITMAP* loadModernBmp(FILE* f, const std::string& name, const DecodeLimit& limit,
                        DecodeResult* failed);
