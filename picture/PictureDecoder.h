#pragma once
// The seam between the decode step (PictureDecode.cpp) and the decoder families, one file each.
// A family says which files it takes from their first bytes and name; a decoder made for one
// file reads what its header declares before any pixel, so that the decode step can refuse a
// picture beyond the texture limit or the pixel budget (a decompression bomb) outright, then
// decodes into the buffer the decode step gives it. In a decoder child all of it runs inside
// the sandbox, under the limits the header narrows. No GL.
#include "picture/PictureDecode.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// The file being decoded: a stream of its own over the descriptor (positioned anywhere: a decoder
// seeks where it reads), its size, its first bytes and its name.
struct PictureFile {
    static constexpr std::size_t kHeadBytes = 256;
    FILE* stream = nullptr;
    std::uint64_t size = 0;
    unsigned char head[kHeadBytes] = {};
    std::size_t headSize = 0; // fewer than kHeadBytes for a shorter file
    std::string name;
};

// How a decoder's step ended. Declined: the file is not one it decodes after all (a PNG with a
// chunk it does not apply), and the next family that takes the file is asked; the picture's
// header may have been told already.
enum class DecoderStep { Done, Failed, Declined };

// Where a decoder's pixels go: a buffer from the decode step, or, for a decoder that makes them
// whole in a buffer of its own, handed over. Both refuse a picture beyond the limits.
class PictureOutput {
public:
    PictureOutput(const std::string& name, const DecodeLimit& limit, const DecodeHooks& hooks);

    // Tells the caller, once per decode, what the decoder is about to make, before it decodes a
    // pixel: the declared size, or that its format tells it only by decoding.
    void begin(const PictureHeader& header);
    // True when the pixels may be handed over whole (deliver) instead of written into a buffer.
    bool delivers() const;
    // A buffer for a w x h picture of that many bytes a pixel; empty, with the failure in
    // `failed`, when the picture is beyond the limits or there is no memory for it.
    PixelBuffer allocate(unsigned w, unsigned h, unsigned bytesPerPixel, DecodeResult& failed);
    // Hands over the whole pixels of a w x h picture: false, with the failure in `failed`, as
    // for allocate.
    bool deliver(unsigned w, unsigned h, unsigned bytesPerPixel, const unsigned char* pixels,
                 DecodeResult& failed);

private:
    bool refused(unsigned w, unsigned h, unsigned bytesPerPixel, std::size_t& size,
                 DecodeResult& failed) const;

    const std::string& name;
    const DecodeLimit& limit;
    const DecodeHooks& hooks;
    bool begun = false;
};

class PictureDecoder {
public:
    virtual ~PictureDecoder() = default;
    // Fills `header` from what the file declares. Failed sets `result`.
    virtual DecoderStep readHeader(PictureFile& file, PictureHeader& header,
                                   DecodeResult& result) = 0;
    // Decodes the picture whose header was read, calling out.begin before its first pixel.
    // Done sets `result` to the picture (a notice may come with it); Failed to the failure.
    virtual DecoderStep decode(PictureFile& file, const DecodeLimit& limit, PictureOutput& out,
                               DecodeResult& result) = 0;
};

// A decoder family: which files it takes, and a decoder for one of them.
struct PictureDecoderFamily {
    const char* name;
    bool (*takes)(const PictureFile& file, const DecodeLimit& limit);
    std::unique_ptr<PictureDecoder> (*make)();
};

// The first family after `after` (or the first of all, for null) that takes the file; null when
// none does.
const PictureDecoderFamily* choosePictureDecoder(const PictureFile& file, const DecodeLimit& limit,
                                                 const PictureDecoderFamily* after = nullptr);

// The families, one file each (DeflatePngDecoder.cpp, ...), in the order they are asked in
// PictureDecoders.cpp.
extern const PictureDecoderFamily kDeflatePngDecoder;
extern const PictureDecoderFamily kJpegDecoder;
extern const PictureDecoderFamily kPnmDecoder;
extern const PictureDecoderFamily kQoiDecoder;
extern const PictureDecoderFamily kHeifDecoder;
extern const PictureDecoderFamily kJxlDecoder;
extern const PictureDecoderFamily kModernBmpDecoder;
extern const PictureDecoderFamily kFreeImageDecoder;

// Whether a family of its own (not FreeImage's) reads files of that extension (".heic", any
// case), for lists of pictures made from names alone.
bool decoderFamilyReadsExtension(const std::string& extension);

// Why a w x h picture is beyond the limits, as a failure of `name`; false when it is within them.
bool pictureRefused(const DecodeLimit& limit, unsigned w, unsigned h, const std::string& name,
                    DecodeResult& failed);
