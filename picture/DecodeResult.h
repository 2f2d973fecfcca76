#pragma once
#include "picture/PictureLook.h"
#include "picture/PixelBuffer.h"

#include <cstdint>
#include <string>

// What a picture decode gives: the picture, or why there is none. A caller decides on the kind
// of failure, never on its text; the text is for the user.

enum class DecodeError : std::uint32_t {
    None = 0,
    CannotOpen,         // the file cannot be opened (missing, a folder, no permission)
    CannotRead,         // opened, but its bytes cannot be read
    NotAPicture,        // no decoder knows its format
    Unsupported,        // a picture, in a format or with samples this program cannot read
    Corrupt,            // its decoder could not make pixels of it
    OverTextureLimit,   // larger than the texture it is meant for can be
    OverPixelBudget,    // more pixels than the budget (--max-pixels)
    OutOfMemory,        // no memory for its pixels
    DecoderCrashed,     // the decoder process ended on a signal
    DecoderForbidden,   // the decoder process made a system call its sandbox forbids
    DecoderTimedOut,    // the decoder process took longer than it was allowed
    DecoderOverMemory,  // the decoder process asked for more memory than its limit
    DecoderMisbehaved,  // the decoder process answered what it was not asked, or nothing
    DecoderUnavailable, // no decoder process could be had
};
// The last kind: a number from elsewhere above it is none of them.
constexpr DecodeError kLastDecodeError = DecodeError::DecoderUnavailable;

struct DecodedPicture {
    unsigned width = 0;
    unsigned height = 0;
    unsigned bytesPerPixel = 0; // channels (1 grey, 3 RGB, 4 RGBA) times the sample's bytes
    SampleType sample = SampleType::Byte;
    PixelBuffer pixels;
    // What a decoder found of how the picture is meant to be seen (HEIC, AVIF and JPEG XL
    // decoders fill it; for other formats the look step reads it from the file). Stays in the
    // decoder child: only the two numbers below cross to the program.
    PictureLook look;
    // The EXIF orientation found (1-8, 0 for none); the pixels are upright when the decode's
    // options asked for it.
    std::uint32_t orientation = 0;
    PictureColour colour = PictureColour::AsStored;
    // RGBA of a grey file (grey and alpha, or grey with a transparent level): export writes it
    // as grey and alpha where the shader left it grey.
    bool greyWithAlpha = false;
    // A reduced decode (DecodeLimit::coverWidth): the picture's own size, upright; 0 x 0 when
    // the pixels are the picture at its own size.
    unsigned fullWidth = 0;
    unsigned fullHeight = 0;
    bool reduced() const { return fullWidth != 0; }
    unsigned channels() const { return bytesPerPixel / bytesPerSample(sample); }
};

// The picture, or the kind of failure. `reason` says what is wrong without naming the file, for
// a caller that names it itself; `message` is the whole line the kit logs at `level`, the reason
// with its label and, for the kinds that name it, the file. A picture may come with a notice in
// both (float samples brought to 8 bits for lack of float textures).
struct DecodeResult {
    bool ok = false;
    DecodeError error = DecodeError::None;
    int level = 0;
    std::string reason;
    std::string message;
    DecodedPicture picture;
};

// A failure of that kind for the file `name`: its level (routine failures of the file itself
// are verbose, the rest errors) and its line are the kind's.
DecodeResult decodeFailure(DecodeError error, const std::string& name, std::string reason);

// A picture's notice at `level`, for the file `name`.
void decodeNotice(DecodeResult& result, int level, const std::string& name, std::string reason);

// What stops a w x h picture: its reason, for OverTextureLimit and OverPixelBudget.
std::string oversizeReason(unsigned w, unsigned h, unsigned limit);
std::string pixelBudgetReason(unsigned w, unsigned h, std::uint64_t maxPixels);
