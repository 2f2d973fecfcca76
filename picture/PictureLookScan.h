#pragma once
// Reads how a picture is meant to be seen from the file's own descriptions: EXIF orientation and
// ICC profiles in JPEG (APP1, APP2), TIFF (its first directory), PNG (eXIf, iCCP, sRGB, gAMA,
// cHRM, cICP) and WebP (EXIF, ICCP). Every length and offset is checked against the file; what
// does not fit is skipped. No GL.
#include "picture/PictureLook.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The descriptions in the file open for reading at `fd` (read with pread: its position does not
// matter and does not change). A problem worth a warning (a profile that cannot be unpacked) is
// said in `problem`, without the file's name.
PictureLook scanPictureLook(int fd, std::string& problem);

// The orientation tag of an EXIF block (a TIFF structure, with or without the "Exif\0\0" of
// JPEG's APP1 before it); 0 when it has none.
std::uint32_t exifOrientation(const unsigned char* data, std::size_t size);
