// PNG files of every kind (PngDecode.h), inflated with libdeflate: the common kinds to exactly
// their stored samples, in place; palettes, 1- to 4-bit grey, transparency and interlacing
// widened to grey, RGB or RGBA. A PNG that is not well formed, or whose rows turn out wrong, is
// declined and left to FreeImage.
#include "picture/PictureDecoder.h"
#include "picture/PngDecode.h"
#include "util/ofLog.h"
#include "util/ofTextureLayout.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kPeekBytes = 33;

bool takesPng(const PictureFile& file, const DecodeLimit&) {
    PngLayout layout;
    return file.headSize >= kPeekBytes && pngPeek(file.head, kPeekBytes, layout);
}

class DeflatePngDecoder : public PictureDecoder {
public:
    DecoderStep readHeader(PictureFile& file, PictureHeader& header, DecodeResult&) override {
        pngPeek(file.head, kPeekBytes, layout);
        header.known = true;
        header.width = layout.width;
        header.height = layout.height;
        // The bits a pixel may take once decoded: a 16-bit grey or RGB file with a tRNS after its
        // first bytes, and grey and alpha, become 16-bit RGBA.
        header.bitsPerPixel = layout.bitDepth == 16 && layout.colourType != 6
                                  ? 64
                                  : layout.channels * layout.bitDepth;
        // The inflated rows, each with its filter byte.
        header.workBytes = layout.inflatedBytes();
        told = header;
        return DecoderStep::Done;
    }

    DecoderStep decode(PictureFile& file, const DecodeLimit& limit, PictureOutput& out,
                       DecodeResult& result) override {
        std::size_t scratchSize = layout.inflatedBytes(), size = 0;
        if (!ofPixelBufferSize(layout.width, layout.height, 8, size) ||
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
        // The common kinds are reconstructed in place, the others widened into the buffer.
        const bool plain = layout.plain() && (layout.bitDepth == 8 || limit.shortSamples);
        const PngOutput output = pngOutput(layout, limit.shortSamples);
        const unsigned bytesPerPixel =
            plain ? layout.channels * (layout.bitDepth / 8) : output.bytesPerPixel();
        told.delivered = plain && out.delivers();
        out.begin(told);
        PixelBuffer scratch = PixelBuffer::allocate(scratchSize);
        const bool inflated = scratch && pngInflate(bytes.data(), idat, layout, scratch.data());
        bytes.reset();
        if (!inflated) {
            return DecoderStep::Declined;
        }
        PixelBuffer buffer;
        if (told.delivered) {
            pngReconstruct(layout, scratch.data());
            if (!out.deliver(layout.width, layout.height, bytesPerPixel, scratch.data(), result)) {
                return DecoderStep::Failed;
            }
        } else {
            buffer = out.allocate(layout.width, layout.height, bytesPerPixel, result);
            if (!buffer) {
                return DecoderStep::Failed;
            }
            if (plain) {
                pngReconstruct(layout, scratch.data());
                std::memcpy(buffer.data(), scratch.data(), buffer.size());
            } else {
                pngExpand(layout, scratch.data(), output, buffer.data());
            }
        }
        result = DecodeResult();
        result.ok = true;
        result.picture.width = layout.width;
        result.picture.height = layout.height;
        result.picture.bytesPerPixel = bytesPerPixel;
        result.picture.sample =
            layout.bitDepth == 16 && limit.shortSamples ? SampleType::Short : SampleType::Byte;
        result.picture.greyWithAlpha = !plain && output.greyWithAlpha;
        result.picture.pixels = std::move(buffer);
        if (layout.transparencyIgnored) {
            decodeNotice(result, OF_LOG_WARNING, file.name,
                         "its tRNS chunk does not fit its " +
                             std::string(layout.colourType == 3 ? "palette" : "colour type") +
                             "; shown opaque");
        }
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

const PictureDecoderFamily kDeflatePngDecoder = {"PNG", takesPng, make};
