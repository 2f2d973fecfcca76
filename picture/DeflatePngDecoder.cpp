// The PNG files most pictures are (PngDecode.h: 8- or 16-bit grey, RGB or RGBA, not interlaced,
// no chunk that changes how their samples read), inflated with libdeflate to exactly the samples
// FreeImage gives for them, in a fraction of its time. Any other PNG, or one whose rows turn out
// wrong, is declined and left to FreeImage.
#include "picture/PictureDecoder.h"
#include "picture/PngDecode.h"
#include "util/ofTextureLayout.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kPeekBytes = 33;

bool takesCommonPng(const PictureFile& file, const DecodeLimit& limit) {
    PngLayout layout;
    return file.headSize >= kPeekBytes && pngPeek(file.head, kPeekBytes, layout) &&
           (layout.bitDepth == 8 || limit.shortSamples);
}

class DeflatePngDecoder : public PictureDecoder {
public:
    DecoderStep readHeader(PictureFile& file, PictureHeader& header, DecodeResult&) override {
        pngPeek(file.head, kPeekBytes, layout);
        header.known = true;
        header.width = layout.width;
        header.height = layout.height;
        header.bitsPerPixel = layout.channels * layout.bitDepth;
        // The inflated rows, each with its filter byte.
        header.workBytes = (std::uint64_t(layout.rowBytes()) + 1) * layout.height;
        told = header;
        return DecoderStep::Done;
    }

    DecoderStep decode(PictureFile& file, const DecodeLimit&, PictureOutput& out,
                       DecodeResult& result) override {
        const unsigned bytesPerPixel = layout.channels * (layout.bitDepth / 8);
        std::size_t scratchSize = 0, size = 0;
        if (__builtin_mul_overflow(layout.rowBytes() + 1, std::size_t(layout.height),
                                   &scratchSize) ||
            !ofPixelBufferSize(layout.width, layout.height, bytesPerPixel, size) ||
            layout.rowBytes() > INT_MAX || file.size < kPeekBytes ||
            file.size > scratchSize + scratchSize / 8 + 65536) {
            return DecoderStep::Declined; // sizes out of the ordinary: FreeImage decides
        }
        const std::size_t fileSize = static_cast<std::size_t>(file.size);
        PixelBuffer bytes = PixelBuffer::allocate(fileSize);
        std::vector<PngSpan> idat;
        std::rewind(file.stream);
        if (!bytes || std::fread(bytes.data(), 1, fileSize, file.stream) != fileSize ||
            !pngScan(bytes.data(), fileSize, layout, idat)) {
            return DecoderStep::Declined;
        }
        told.delivered = out.delivers();
        out.begin(told);
        PixelBuffer scratch = PixelBuffer::allocate(scratchSize);
        const bool inflated = scratch && pngInflate(bytes.data(), idat, layout, scratch.data());
        bytes.reset();
        if (!inflated) {
            return DecoderStep::Declined;
        }
        pngReconstruct(layout, scratch.data());
        PixelBuffer buffer;
        if (told.delivered) {
            if (!out.deliver(layout.width, layout.height, bytesPerPixel, scratch.data(), result)) {
                return DecoderStep::Failed;
            }
        } else {
            buffer = out.allocate(layout.width, layout.height, bytesPerPixel, result);
            if (!buffer) {
                return DecoderStep::Failed;
            }
            std::memcpy(buffer.data(), scratch.data(), size);
        }
        result = DecodeResult();
        result.ok = true;
        result.picture.width = layout.width;
        result.picture.height = layout.height;
        result.picture.bytesPerPixel = bytesPerPixel;
        result.picture.sample = layout.bitDepth == 16 ? SampleType::Short : SampleType::Byte;
        result.picture.pixels = std::move(buffer);
        return DecoderStep::Done;
    }

private:
    PngLayout layout;
    PictureHeader told;
};

std::unique_ptr<PictureDecoder> make() {
    return std::make_unique<DeflatePngDecoder>();
}

} // namespace

const PictureDecoderFamily kDeflatePngDecoder = {"PNG", takesCommonPng, make};
