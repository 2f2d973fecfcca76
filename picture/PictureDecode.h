#pragma once
#include "picture/DecodeResult.h"
#include "picture/PictureLook.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Picture decoding, free of OpenGL: a file in any format a decoder family here reads (the common
// PNG files with libdeflate, JPEG with libjpeg-turbo, PNM/PAM, QOI, HEIC/AVIF and JPEG XL, the
// BMPs FreeImage does not read, every format FreeImage reads)
// becomes grey, RGB or RGBA pixels, rows top first with no gap. Samples are 8-bit, or, where the
// limit lets them through, 16-bit or float as the file has them. FreeImage must be initialised
// (ofImage's constructor does it). The families are chosen in PictureDecoder.h.

// The most pixels a picture may declare unless the user says otherwise (--max-pixels): 128
// megapixels, ImageMagick's limit in Debian's policy, between the 89 million at which Python's
// imaging library warns and the twice that at which it refuses. It takes any picture up to
// 16384 x 8192 and refuses the 16384 x 16384 decompression bomb (32 KB of PNG) outright.
constexpr std::uint64_t kDefaultMaxPixels = std::uint64_t(128) << 20;

// The pixel budget of the loads that follow (--max-pixels); kDefaultMaxPixels until set.
void setPictureMaxPixels(std::uint64_t maxPixels);
std::uint64_t pictureMaxPixels();

// How the loads that follow are to be seen (--no-auto-orient, --colour); upright and in sRGB
// until set.
void setPictureLookOptions(const LookOptions& options);
LookOptions pictureLookOptions();

// The driver's limit for the texture the picture is meant for (none when `applies` is false),
// and the pixel budget, which always applies. 16-bit and float pictures keep their samples only
// when the texture can hold them.
struct DecodeLimit {
    bool applies = false;
    bool rectangle = false;
    unsigned size = 0;
    std::uint64_t maxPixels = pictureMaxPixels();
    bool shortSamples = false;
    bool floatSamples = false;
    // How the picture is to be seen: turned upright, in sRGB (the look step).
    LookOptions look = pictureLookOptions();
    // A picture shown fitted into this area first may come reduced, where its format decodes a
    // smaller size for less (JPEG's DCT scaling), to the smallest such size that is still no
    // smaller than the fitted picture; 0 x 0 asks for the picture at its own size. The result
    // says which came (DecodedPicture::reduced).
    unsigned coverWidth = 0;
    unsigned coverHeight = 0;
};

// Decodes the file at `path`, used as it is (no data-folder resolution).
DecodeResult decodePicture(const std::string& path, const DecodeLimit& limit);

// The same from a descriptor open for reading, positioned anywhere; `name` gives the format when
// the content does not, and names the file in messages. The descriptor stays open.
DecodeResult decodePictureFd(int fd, const std::string& name, const DecodeLimit& limit);

// What a decode declares before its first pixel.
struct PictureHeader {
    bool known = false; // false: the format tells the size only by decoding
    unsigned width = 0;
    unsigned height = 0;
    unsigned bitsPerPixel = 0;   // as the file stores them
    bool delivered = false;      // the pixels will come whole through DecodeHooks::deliver
    std::uint64_t workBytes = 0; // the memory the decode holds on the way, besides the pixels
    // The bytes of the pixels to come when fewer than the declared size makes (a reduced
    // decode); 0 when it is that size.
    std::uint64_t pixelBytes = 0;
    // The decoder asks for its buffer before it decodes a pixel, and writes it row by row.
    bool allocatesFirst = false;
};

// What a caller may add to a decode: `header` hears the picture's header before any pixels are
// decoded; `allocate` provides the buffer the pixels are written into, in place of the heap;
// `deliver`, when set, takes the pixels of a decode that makes them whole in a buffer of its own
// (false when it cannot), and the result then holds none.
struct DecodeHooks {
    std::function<void(const PictureHeader& header)> header;
    std::function<PixelBuffer(std::size_t size)> allocate;
    std::function<bool(const unsigned char* pixels, std::size_t size)> deliver;
};

DecodeResult decodePictureFd(int fd, const std::string& name, const DecodeLimit& limit,
                             const DecodeHooks& hooks);

// The look step of a decode of the file at `fd` (its position does not matter) whose pixels
// `pixels` gives, when there is something to do: turned and converted as the limit's options ask,
// with a warning line in the result for a description that cannot be used. decodePictureFd runs
// it on the pixels it returns; a caller that had them delivered runs it on them where they went.
void decodeLook(int fd, const std::string& name, const DecodeLimit& limit, DecodeResult& result,
                const std::function<unsigned char*()>& pixels);

// The exact error line for a picture beyond the texture limit.
std::string oversizeMessage(unsigned w, unsigned h, unsigned limit);
// The exact error line for a picture beyond the pixel budget.
std::string pixelBudgetMessage(unsigned w, unsigned h, std::uint64_t maxPixels);
