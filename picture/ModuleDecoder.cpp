// HEIC and AVIF (libheif) and JPEG XL (libjxl) pictures, decoded through their library modules
// (FormatModule.h): the header read from the file in memory and refused there when it is over a
// limit, then the first picture at the depth the limit lets through (10-, 12- and 16-bit samples
// as 16-bit, float JPEG XL as floats), upright, grey, RGB or RGBA.
#include "picture/FileBytes.h"
#include "picture/FormatModule.h"
#include "picture/PictureDecoder.h"
#include "util/ofLog.h"

#include <cstdio>

namespace {

class ModuleDecoder : public PictureDecoder {
public:
    explicit ModuleDecoder(FormatModuleKind kind) : kind(kind) {}

    DecoderStep readHeader(PictureFile& file, PictureHeader& header,
                           DecodeResult& result) override {
        std::string error;
        module = formatModule(kind, &error);
        if (!module) {
            result = decodeFailure(DecodeError::Unsupported, file.name, error);
            return DecoderStep::Failed;
        }
        bytes = readFileBytes(fileno(file.stream));
        if (!bytes) {
            result = decodeFailure(DecodeError::CannotRead, file.name, "cannot be read");
            return DecoderStep::Failed;
        }
        if (!module->probe(bytes.data(), bytes.size(), declared, error)) {
            result = decodeFailure(DecodeError::Corrupt, file.name, error);
            return DecoderStep::Failed;
        }
        const unsigned sampleBits = declared.floatSamples ? 32 : declared.bitDepth > 8 ? 16 : 8;
        header.known = true;
        header.width = declared.width;
        header.height = declared.height;
        header.bitsPerPixel = declared.channels * sampleBits;
        // The library's own planes and its interleaved copy.
        header.workBytes =
            std::uint64_t(declared.width) * declared.height * declared.channels * sampleBits / 4;
        told = header;
        return DecoderStep::Done;
    }

    DecoderStep decode(PictureFile& file, const DecodeLimit& limit, PictureOutput& out,
                       DecodeResult& result) override {
        SampleType sample = SampleType::Byte;
        if (declared.floatSamples && limit.floatSamples) {
            sample = SampleType::Float;
        } else if (!declared.floatSamples && declared.bitDepth > 8 && limit.shortSamples) {
            sample = SampleType::Short;
        }
        out.begin(told);
        ModuleDecodeRequest request;
        request.bytesPerSample = bytesPerSample(sample);
        request.threads = usableCores();
        request.upright = limit.look.autoOrient;
        PixelBuffer buffer;
        bool placed = false;
        request.place = [&](const ModulePicture& picture, std::size_t) -> unsigned char* {
            placed = true;
            buffer = out.allocate(picture.width, picture.height,
                                  picture.channels * request.bytesPerSample, result);
            return buffer ? buffer.data() : nullptr;
        };
        ModulePicture picture;
        std::string error;
        if (!module->decode(bytes.data(), bytes.size(), request, picture, error)) {
            if (!placed || buffer) {
                result = decodeFailure(DecodeError::Corrupt, file.name, error);
            }
            return DecoderStep::Failed;
        }
        bytes.reset();
        result = DecodeResult();
        result.ok = true;
        result.picture.width = picture.width;
        result.picture.height = picture.height;
        result.picture.bytesPerPixel = picture.channels * request.bytesPerSample;
        result.picture.sample = sample;
        result.picture.pixels = std::move(buffer);
        // The picture's colours as its file describes them, for the look step; its turns are
        // done (or not, as asked) by the library already.
        PictureLook& look = result.picture.look;
        look.iccTooLarge = picture.icc.size() > kMaxIccBytes;
        if (!look.iccTooLarge) {
            look.icc = std::move(picture.icc);
        }
        look.cicp.present = picture.hasCicp;
        look.cicp.primaries = static_cast<std::uint8_t>(picture.primaries);
        look.cicp.transfer = static_cast<std::uint8_t>(picture.transfer);
        look.cicp.matrix = static_cast<std::uint8_t>(picture.matrix);
        look.cicp.fullRange = picture.fullRange;
        // A caller that takes 16-bit samples but not float ones has no float textures.
        if (declared.floatSamples && sample == SampleType::Byte && limit.shortSamples) {
            decodeNotice(result, OF_LOG_NOTICE, file.name,
                         "float samples brought to 8 bits, the driver has no float textures "
                         "(GL_ARB_texture_float)");
        }
        return DecoderStep::Done;
    }

private:
    FormatModuleKind kind;
    const FormatModuleApi* module = nullptr;
    PixelBuffer bytes;
    ModulePicture declared;
    PictureHeader told;
};

template <FormatModuleKind Kind> bool takes(const PictureFile& file, const DecodeLimit&) {
    FormatModuleKind kind;
    return formatModuleFor(file.head, file.headSize, kind) && kind == Kind;
}

template <FormatModuleKind Kind> std::unique_ptr<PictureDecoder> make() {
    return std::make_unique<ModuleDecoder>(Kind);
}

} // namespace

const PictureDecoderFamily kHeifDecoder = {"HEIF", takes<FormatModuleKind::Heif>,
                                           make<FormatModuleKind::Heif>};
const PictureDecoderFamily kJxlDecoder = {"JPEG XL", takes<FormatModuleKind::Jxl>,
                                          make<FormatModuleKind::Jxl>};
