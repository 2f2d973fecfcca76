#pragma once

// JPEG pictures (grey or YCbCr, baseline or progressive), a decoder family (PictureDecoder.h),
// decoded with libjpeg-turbo with its accurate integer transform and smooth chroma upsampling, as
// djpeg, ImageMagick and libvips decode them. CMYK and YCCK files, and files libjpeg cannot read
// the header of, are left to FreeImage. Asked for a reduced picture (DecodeLimit::coverWidth),
// it decodes with DCT scaling to the smallest eighth of the size that still covers it.

// The scale, in eighths (1 to 8), of the smallest DCT-scaled decode of a w x h picture that is
// at least coverW x coverH, or that is the whole picture; 8 when no cover is asked for (0 x 0).
unsigned jpegScaleFor(unsigned w, unsigned h, unsigned coverW, unsigned coverH);
