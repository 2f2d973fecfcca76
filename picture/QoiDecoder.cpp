// QOI pictures (RGB or RGBA, 8 bits), decoded with the reference decoder (Debian's libqoi-dev):
// the header read and refused first, the end marker checked so that a truncated file is one, the
// pixels decoded straight into the buffer they are wanted in.
#include "picture/FileBytes.h"
#include "picture/PictureDecoder.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

// The reference decoder asks once for its pixels' memory.
thread_local std::function<void*(std::size_t)>* qoiPlace = nullptr;

// Forwards the library's request to the function that decode has set for this thread, or answers
// null when none is set.
void* qoiAllocate(std::size_t size) {
    return qoiPlace ? (*qoiPlace)(size) : nullptr;
}

} // namespace

#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
// Both macros have to be defined before qoi.h, which otherwise uses malloc and free.
#define QOI_MALLOC(sz) qoiAllocate(sz)
// Freeing does nothing, because a PixelBuffer owns the pixels.
#define QOI_FREE(p) ((void)(p))
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <qoi.h>
#pragma GCC diagnostic pop

namespace {

// Four magic bytes, two four-byte sides, then one byte each for channels and colour space.
constexpr std::size_t kHeaderBytes = 14;
const unsigned char kEnd[8] = {0, 0, 0, 0, 0, 0, 0, 1};

std::uint32_t bigEndian(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           p[3];
}

// readHeader works from the first bytes alone and keeps the sides and channels; decode then reads
// the whole file and relies on those values, so it has to come second.
class QoiDecoder : public PictureDecoder {
public:
    DecoderStep readHeader(PictureFile& file, PictureHeader& header,
                           DecodeResult& result) override {
        // Guards the fixed offsets below, the last of which is byte 13.
        if (file.headSize < kHeaderBytes) {
            result = decodeFailure(DecodeError::Corrupt, file.name, "its QOI header is damaged");
            return DecoderStep::Failed;
        }
        width = bigEndian(file.head + 4);
        height = bigEndian(file.head + 8);
        channels = file.head[12];
        // QOI defines only colour space values 0 and 1, and three or four channels.
        if (width == 0 || height == 0 || (channels != 3 && channels != 4) || file.head[13] > 1) {
            result = decodeFailure(DecodeError::Corrupt, file.name, "its QOI header is damaged");
            return DecoderStep::Failed;
        }
        header.known = true;
        header.width = width;
        header.height = height;
        header.bitsPerPixel = channels * 8;
        // decode holds the whole compressed file in memory beside the pixels.
        header.workBytes = file.size;
        told = header;
        return DecoderStep::Done;
    }

    DecoderStep decode(PictureFile& file, const DecodeLimit&, PictureOutput& out,
                       DecodeResult& result) override {
        // The library takes the length as an int and has its own pixel limit; checking both first
        // gives a message that says so.
        if (file.size > INT_MAX || std::uint64_t(width) * height >= QOI_PIXELS_MAX) {
            result = decodeFailure(DecodeError::Unsupported, file.name, "its size cannot be held");
            return DecoderStep::Failed;
        }
        PixelBuffer bytes = readFileBytes(fileno(file.stream));
        if (!bytes || bytes.size() < kHeaderBytes + sizeof kEnd) {
            result = decodeFailure(DecodeError::CannotRead, file.name, "cannot be read");
            return DecoderStep::Failed;
        }
        // Missing chunks do not make the reference decoder fail, it repeats the last pixel, so the
        // end marker is what shows a truncated file.
        if (std::memcmp(bytes.data() + bytes.size() - sizeof kEnd, kEnd, sizeof kEnd) != 0) {
            result = decodeFailure(DecodeError::Corrupt, file.name, "it is truncated");
            return DecoderStep::Failed;
        }
        out.begin(told);
        PixelBuffer buffer;
        bool placed = false;
        // Runs inside qoi_decode. It allocates by the sides and channels from readHeader, and
        // notes that it was called so that a failure can be told apart afterwards.
        std::function<void*(std::size_t)> place = [&](std::size_t) -> void* {
            placed = true;
            buffer = out.allocate(width, height, channels, result);
            return buffer ? buffer.data() : nullptr;
        };
        // Set only around the call, because the function and what it captures are locals of this
        // method.
        qoiPlace = &place;
        qoi_desc desc{};
        void* pixels = qoi_decode(bytes.data(), static_cast<int>(bytes.size()), &desc, 0);
        qoiPlace = nullptr;
        if (!pixels) {
            // If the allocation was asked for and failed, result has already been passed to
            // out.allocate and is left as it is. A corrupt file is reported only when the library
            // gave up before asking or with the buffer in hand.
            if (buffer || !placed) {
                result = decodeFailure(DecodeError::Corrupt, file.name, "QOI could not decode it");
            }
            return DecoderStep::Failed;
        }
        // Starts from a fresh result, so nothing written to it earlier remains.
        result = DecodeResult();
        result.ok = true;
        result.picture.width = width;
        result.picture.height = height;
        result.picture.bytesPerPixel = channels;
        result.picture.sample = SampleType::Byte;
        result.picture.pixels = std::move(buffer);
        return DecoderStep::Done;
    }

private:
    // Set by readHeader; until then they are zero.
    unsigned width = 0, height = 0, channels = 0;
    PictureHeader told;
};

// Checks the magic only; a damaged header is still taken here and then refused by readHeader with
// a message.
bool takes(const PictureFile& file, const DecodeLimit&) {
    return file.headSize >= 4 && std::memcmp(file.head, "qoif", 4) == 0;
}

std::unique_ptr<PictureDecoder> make() {
    return std::make_unique<QoiDecoder>();
}

} // namespace

const PictureDecoderFamily kQoiDecoder = {"QOI", takes, make};
