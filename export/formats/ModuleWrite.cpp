/*
 * Turns a rendered picture into one tightly packed, top-first copy, has a loadable encoder
 * compress it in memory, and puts the result into the open file with a single write. Nothing
 * reaches the file unless encoding succeeds. The pixels are used up once the encoder has been
 * found.
 */
#include "export/formats/ModuleWrite.h"

#include <cstring>

WriteResult writeThroughModule(FormatModuleKind kind, ExportPixels& pixels, std::FILE* file,
                               const WriteSettings& settings, unsigned bitDepth) {
    std::string error;
    const FormatModuleApi* module = formatModule(kind, &error);
    if (!module) {
        return WriteResult::failed(WriteFailure::Encode, "its encoder is missing: " + error);
    }
    // Bytes of samples without the padding: 3 RGB pixels of 8 bits give 9, while their pitch is
    // 12.
    const std::size_t row =
        std::size_t(pixels.width) * pixels.channels() * bytesPerSample(pixels.sample);
    std::vector<unsigned char> packed(row * static_cast<std::size_t>(pixels.height));
    for (int y = 0; y < pixels.height; ++y) {
        // Stored rows run bottom first, so with a height of 4, y = 0 takes stored row 3.
        std::memcpy(packed.data() + row * y,
                    pixels.bytes.data() + pixels.pitch * (pixels.height - 1 - y), row);
    }
    // From here on only `packed` holds the samples; the width, height and sample type are still
    // read below.
    pixels.bytes.reset();
    ModuleEncodeRequest request;
    request.pixels = packed.data();
    request.width = static_cast<unsigned>(pixels.width);
    request.height = static_cast<unsigned>(pixels.height);
    request.channels = static_cast<unsigned>(pixels.channels());
    request.bytesPerSample = bytesPerSample(pixels.sample);
    request.bitDepth = bitDepth;
    request.quality = settings.quality;
    // Float samples reach beyond 0..1, where a lossy coder's colour transform is not made for
    // them: they are kept exactly.
    request.lossless = settings.quality >= 100 || pixels.sample == SampleType::Float;
    // A thread count of zero or less becomes 1, since the cast would make a negative one huge.
    request.threads = static_cast<unsigned>(settings.threads > 0 ? settings.threads : 1);
    std::vector<unsigned char> encoded;
    if (!module->encode(request, encoded, error)) {
        return WriteResult::failed(WriteFailure::Encode, error);
    }
    packed = {};
    if (std::fwrite(encoded.data(), 1, encoded.size(), file) != encoded.size()) {
        return WriteResult::failed(WriteFailure::Io, std::strerror(errno), errno);
    }
    return {};
}
