#pragma once
#include "picture/PictureDecoder.h"

#include <FreeImage.h>
#include <cstdint>
#include <memory>

// What the families that decode with FreeImage share: its bitmap, and the pixels the decode step
// gives of it.

struct FreeImageBitmapDeleter {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using FreeImageBitmap = std::unique_ptr<FIBITMAP, FreeImageBitmapDeleter>;

// The memory FreeImage holds for a w x h picture of that depth: its bitmap, whose rows are
// padded to 4 bytes, and a 32-bit copy when the depth is one the decode converts.
std::uint64_t freeImageWorkBytes(std::uint64_t w, std::uint64_t h, unsigned bits);

// The decoded bitmap as the decode's picture, through `out`: 8-bit grey, RGB or RGBA, or 16-bit
// or float samples where the limit takes them. Done with the picture in `result`, or Failed.
DecoderStep freeImagePixels(FreeImageBitmap bitmap, const std::string& name,
                            const DecodeLimit& limit, PictureOutput& out, DecodeResult& result);
