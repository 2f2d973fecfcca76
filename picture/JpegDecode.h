#pragma once
#include "picture/PictureDecode.h"

#include <cstddef>

// JPEG pictures (grey or YCbCr, baseline or progressive) decoded with libjpeg-turbo, with its
// accurate integer transform and smooth chroma upsampling, as djpeg and libvips decode them.
// CMYK and YCCK files, and files libjpeg cannot read, are left to FreeImage. A decode may be asked
// to come reduced (DCT scaling by 1/8 to 8/8) to the smallest size that still covers a given
// size. Free of OpenGL and of FreeImage.

bool jpegSniff(const unsigned char* head, std::size_t size);

// The scale, in eighths (1 to 8), of the smallest DCT-scaled decode of a w x h picture that is
// at least coverW x coverH, or that is the whole picture; 8 when no cover is asked for (0 x 0).
unsigned jpegScaleFor(unsigned w, unsigned h, unsigned coverW, unsigned coverH);

// Decodes the JPEG in `fd`: true with `result` (a picture or a refusal), false to leave the file
// to FreeImage (nothing told to `hooks.header` then). `eighths` below 8 asks for a reduced
// decode (jpegScaleFor).
bool decodeJpeg(int fd, const std::string& name, const DecodeLimit& limit, const DecodeHooks& hooks,
                unsigned eighths, DecodeResult& result);
