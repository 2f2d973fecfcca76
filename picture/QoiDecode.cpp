/*
 * Decodes a QOI file from a descriptor in one call, using the reference decoder for the pixels.
 * The header and the end marker are checked first, so that bad files are refused before pixel
 * memory is asked for. The library's allocation macro leads through a thread-local pointer to a
 * function in decodeQoi, which puts the pixels directly into the buffer that is returned.
 */
#include "picture/QoiDecode.h"

#include "picture/FileBytes.h"
#include "util/ofLog.h"
#include "util/ofTextureLayout.h"

#include <climits>
#include <cstring>
#include <functional>
#include <utility>

namespace {

// The reference decoder asks for its pixels' memory once: they go straight where the caller
// wants them.
thread_local std::function<void*(std::size_t)>* qoiPlace = nullptr;

// With no decode under way on this thread there is no place to ask, and the library gets null.
void* qoiAllocate(std::size_t size) {
    return qoiPlace ? (*qoiPlace)(size) : nullptr;
}

} // namespace

#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
// These macros must stand before qoi.h is included, or it falls back on malloc and free.
#define QOI_MALLOC(sz) qoiAllocate(sz)
// The memory belongs to a PixelBuffer, so the library must not free it.
#define QOI_FREE(p) ((void)(p))
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include <qoi.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

constexpr std::size_t kHeaderBytes = 14;
const unsigned char kEnd[8] = {0, 0, 0, 0, 0, 0, 0, 1};

// The bytes 0, 0, 1, 44 give 300, whatever the machine's byte order.
std::uint32_t bigEndian(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           p[3];
}

} // namespace

bool qoiSniff(const unsigned char* head, std::size_t size) {
    return size >= 4 && std::memcmp(head, "qoif", 4) == 0;
}

DecodeResult decodeQoi(int fd, const std::string& name, const DecodeLimit& limit,
                       const DecodeHooks& hooks) {
    PixelBuffer file = readFileBytes(fd);
    if (!file) {
        return decodeFailure(OF_LOG_VERBOSE, "ofImage - " + name + ": cannot be read");
    }
    const unsigned char* bytes = file.data();
    // The length is checked first: the header fields and the end marker are read below without
    // further checks.
    if (file.size() < kHeaderBytes + sizeof kEnd || !qoiSniff(bytes, file.size())) {
        return decodeFailure(OF_LOG_ERROR, "ofImage - " + name + ": its QOI header is damaged");
    }
    const unsigned w = bigEndian(bytes + 4);
    const unsigned h = bigEndian(bytes + 8);
    const unsigned channels = bytes[12];
    if (w == 0 || h == 0 || (channels != 3 && channels != 4) || bytes[13] > 1) {
        return decodeFailure(OF_LOG_ERROR, "ofImage - " + name + ": its QOI header is damaged");
    }
    const std::string refused = pictureRefusal(limit, w, h);
    if (!refused.empty()) {
        return decodeFailure(OF_LOG_ERROR, refused);
    }
    // qoi_decode takes the length as an int. The product is formed in 64 bits, since two 32-bit
    // sides can exceed 32.
    if (file.size() > INT_MAX || std::uint64_t(w) * h >= QOI_PIXELS_MAX) {
        return decodeFailure(OF_LOG_ERROR, "ofImage - " + name + ": its size cannot be held");
    }
    // The reference decoder does not report chunks that run out early but repeats the last pixel,
    // so truncation has to be caught here.
    if (std::memcmp(bytes + file.size() - sizeof kEnd, kEnd, sizeof kEnd) != 0) {
        return decodeFailure(OF_LOG_ERROR, "ofImage - " + name + ": it is truncated");
    }
    if (hooks.header) {
        hooks.header(w, h, channels * 8, true, false);
    }
    PixelBuffer buffer;
    std::function<void*(std::size_t)> place = [&](std::size_t size) -> void* {
        buffer = hooks.allocate ? hooks.allocate(size) : PixelBuffer::allocate(size);
        return buffer ? buffer.data() : nullptr;
    };
    // It points at a local, so it is cleared as soon as the call returns.
    qoiPlace = &place;
    qoi_desc desc{};
    // The final 0 keeps the file's own channel count, which bytesPerPixel below relies on.
    void* pixels = qoi_decode(bytes, static_cast<int>(file.size()), &desc, 0);
    qoiPlace = nullptr;
    if (!pixels) {
        // An empty buffer is taken to mean that memory was refused; with a buffer in hand, the
        // decode itself failed.
        if (!buffer) {
            return decodeFailure(OF_LOG_ERROR, "ofImage - not enough memory for a picture of " +
                                                   std::to_string(w) + "x" + std::to_string(h));
        }
        return decodeFailure(OF_LOG_ERROR, "ofImage - " + name + ": QOI could not decode it");
    }
    DecodeResult result;
    result.ok = true;
    result.picture.width = w;
    result.picture.height = h;
    result.picture.bytesPerPixel = channels;
    result.picture.sample = SampleType::Byte;
    result.picture.pixels = std::move(buffer);
    return result;
}
