#pragma once
#include "export/formats/OutputFormat.h"

#include <FreeImage.h>
#include <cstdio>
#include <memory>

// The part the formats FreeImage encodes share: the pixels as a FreeImage bitmap, and the save.

// FreeImage wants the blue sample first in 8-bit colour pixels on this platform.
inline constexpr bool kFreeImageBlueFirst = FREEIMAGE_COLORORDER == FREEIMAGE_COLORORDER_BGR;

struct FreeImageBitmapDeleter {
    void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
};
using FreeImageBitmap = std::unique_ptr<FIBITMAP, FreeImageBitmapDeleter>;

// A bitmap of the pixels: 8-bit ones taken where they are, deeper ones copied into a bitmap of
// their own type (whose samples are red first in any colour order). Null when FreeImage cannot
// take them.
FreeImageBitmap freeImageBitmap(const ExportPixels& pixels);

// Encodes the bitmap into `file` as `format` with FreeImage's save flags.
WriteResult saveFreeImageBitmap(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags,
                                std::FILE* file);

// The same through a buffer in memory, written to `file` once encoded, for encoders that do not
// clean up after a failed write.
WriteResult saveFreeImageBitmapThroughMemory(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags,
                                             std::FILE* file);

// Both steps at once.
WriteResult saveWithFreeImage(const ExportPixels& pixels, FREE_IMAGE_FORMAT format, int flags,
                              std::FILE* file);
