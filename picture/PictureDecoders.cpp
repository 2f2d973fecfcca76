/*
 * Chooses the decoder family for a file and checks the pixels on their way out of the decoder.
 * choosePictureDecoder walks a fixed table and can resume after a family that declined.
 * PictureOutput then stands between decoder and caller: allocate and deliver both go through
 * refused, which checks that the size can be held and then asks pictureRefused about the texture
 * limit and pixel budget. A size first known while decoding thus meets the same limits as one
 * declared in a header.
 */
#include "picture/PictureDecoder.h"

#include "util/ofTextureLayout.h"

#include <cctype>
#include <climits>
#include <iterator>

namespace {

// Every decoder family, in the order they are asked: the first that takes a file decodes it.
// FreeImage takes any file and comes last. A new format is a file of its own and a line here.
const PictureDecoderFamily* const kFamilies[] = {
    &kDeflatePngDecoder, &kJpegDecoder, &kPnmDecoder,       &kQoiDecoder,
    &kHeifDecoder,       &kJxlDecoder,  &kModernBmpDecoder, &kFreeImageDecoder,
};

} // namespace

// Passing the family that declined resumes behind it: after kJpegDecoder the search starts at
// kPnmDecoder. If `after` is not in the table, the first loop runs to the end and the answer is
// null.
const PictureDecoderFamily* choosePictureDecoder(const PictureFile& file, const DecodeLimit& limit,
                                                 const PictureDecoderFamily* after) {
    auto it = std::begin(kFamilies);
    if (after) {
        while (it != std::end(kFamilies) && *it != after) {
            ++it;
        }
        if (it != std::end(kFamilies)) {
            ++it;
        }
    }
    for (; it != std::end(kFamilies); ++it) {
        if ((*it)->takes(file, limit)) {
            return *it;
        }
    }
    return nullptr;
}

bool decoderFamilyReadsExtension(const std::string& extension) {
    static const char* const kOwn[] = {".heic", ".heif", ".hif", ".avif",
                                       ".jxl",  ".pam",  ".pnm", ".qoi"};
    std::string lower = extension;
    for (char& c : lower) {
        // tolower is undefined for negative values other than EOF, and a plain char above 127 can
        // be negative, hence the cast.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (const char* own : kOwn) {
        if (lower == own) {
            return true;
        }
    }
    return false;
}

bool pictureRefused(const DecodeLimit& limit, unsigned w, unsigned h, const std::string& name,
                    DecodeResult& failed) {
    if (limit.applies && !ofTextureFits(w, h, limit.rectangle, limit.size)) {
        failed =
            decodeFailure(DecodeError::OverTextureLimit, name, oversizeReason(w, h, limit.size));
        return true;
    }
    // The product is taken in 64 bits, as 65536 x 65536 would come out as 0 in 32. A picture of
    // exactly maxPixels passes.
    if (std::uint64_t(w) * h > limit.maxPixels) {
        failed = decodeFailure(DecodeError::OverPixelBudget, name,
                               pixelBudgetReason(w, h, limit.maxPixels));
        return true;
    }
    return false;
}

// Only references are kept, so name, limit and hooks must outlive this object.
PictureOutput::PictureOutput(const std::string& name, const DecodeLimit& limit,
                             const DecodeHooks& hooks)
    : name(name), limit(limit), hooks(hooks) {}

void PictureOutput::begin(const PictureHeader& header) {
    if (!begun && hooks.header) {
        hooks.header(header);
    }
    begun = true;
}

bool PictureOutput::delivers() const {
    return static_cast<bool>(hooks.deliver);
}

bool PictureOutput::refused(unsigned w, unsigned h, unsigned bytesPerPixel, std::size_t& size,
                            DecodeResult& failed) const {
    // Besides the whole buffer, one row must fit in an int: 200000000 pixels of 16 bytes make 3.2
    // billion and are refused.
    if (w == 0 || h == 0 || w > INT_MAX || h > INT_MAX ||
        !ofPixelBufferSize(w, h, bytesPerPixel, size) ||
        static_cast<std::uint64_t>(w) * bytesPerPixel > INT_MAX) {
        failed = decodeFailure(DecodeError::Corrupt, name,
                               "its size " + std::to_string(w) + "x" + std::to_string(h) +
                                   " cannot be held");
        return true;
    }
    return pictureRefused(limit, w, h, name, failed);
}

namespace {

DecodeResult noRoomFor(const std::string& name, unsigned w, unsigned h) {
    return decodeFailure(DecodeError::OutOfMemory, name,
                         "not enough memory for a picture of " + std::to_string(w) + "x" +
                             std::to_string(h));
}

} // namespace

PixelBuffer PictureOutput::allocate(unsigned w, unsigned h, unsigned bytesPerPixel,
                                    DecodeResult& failed) {
    std::size_t size = 0;
    if (refused(w, h, bytesPerPixel, size, failed)) {
        return {};
    }
    PixelBuffer buffer = hooks.allocate ? hooks.allocate(size) : PixelBuffer::allocate(size);
    // An empty buffer is reported as out of memory, whether it came from the hook or the heap.
    if (!buffer) {
        failed = noRoomFor(name, w, h);
    }
    return buffer;
}

bool PictureOutput::deliver(unsigned w, unsigned h, unsigned bytesPerPixel,
                            const unsigned char* pixels, DecodeResult& failed) {
    std::size_t size = 0;
    if (refused(w, h, bytesPerPixel, size, failed)) {
        return false;
    }
    // A missing hook and a hook that returns false both end as out of memory; delivers() tells a
    // decoder beforehand whether there is a hook.
    if (!hooks.deliver || !hooks.deliver(pixels, size)) {
        failed = noRoomFor(name, w, h);
        return false;
    }
    return true;
}
