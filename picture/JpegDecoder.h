#pragma once

// JPEG pictures (grey or YCbCr, baseline or progressive), a decoder family (PictureDecoder.h),
// decoded with libjpeg-turbo with its accurate integer transform and smooth chroma upsampling, as
// djpeg, ImageMagick and libvips decode them. CMYK and YCCK files, and files libjpeg cannot read
// the header of, are left to FreeImage. Asked for a picture to be fitted into an area
// (DecodeLimit::coverWidth), it decodes with DCT scaling to the smallest eighth of its size that
// is no smaller than the picture fitted there.

// The scale, in eighths (1 to 8), of the smallest DCT-scaled decode of a w x h picture that is
// no smaller than the picture fitted into areaW x areaH (never above its own size); 8 when no
// area is given (0 x 0) or the picture fits it.
unsigned jpegScaleFor(unsigned w, unsigned h, unsigned areaW, unsigned areaH);
