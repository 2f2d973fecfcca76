/*
 * Turns an open file into a decoded picture by way of a loadable format module. The file is read
 * whole into memory, probed, checked against the limits, and only then decoded into a buffer that
 * this code allocates when the module calls back with the final size. The order matters: a picture
 * over a limit is refused before memory for its pixels is taken. Failures at each stage come back
 * as a DecodeResult with a log level and message.
 */
#include "picture/ModuleDecode.h"

#include "picture/FileBytes.h"
#include "util/ofLog.h"
#include "util/ofTextureLayout.h"

#include <utility>

DecodeResult decodeWithModule(int fd, FormatModuleKind kind, const std::string& name,
                              const DecodeLimit& limit, const DecodeHooks& hooks) {
    std::string error;
    const FormatModuleApi* module = formatModule(kind, &error);
    if (!module) {
        return decodeFailure(OF_LOG_ERROR, "ofImage - " + name + ": " + error);
    }
    PixelBuffer file = readFileBytes(fd);
    if (!file) {
        return decodeFailure(OF_LOG_VERBOSE, "ofImage - " + name + ": cannot be read");
    }
    ModulePicture declared;
    if (!module->probe(file.data(), file.size(), declared, error)) {
        return decodeFailure(OF_LOG_ERROR, "ofImage - " + name + ": " + error);
    }
    // The refusal is a finished message, so it is passed on without the prefix the other failures
    // get.
    const std::string refused = pictureRefusal(limit, declared.width, declared.height);
    if (!refused.empty()) {
        return decodeFailure(OF_LOG_ERROR, refused);
    }
    // Bytes are the fallback. A 10-bit picture becomes Short if the limit allows it, while a float
    // picture that may not stay float goes straight to Byte, even where 16-bit samples are
    // allowed.
    SampleType sample = SampleType::Byte;
    if (declared.floatSamples && limit.floatSamples) {
        sample = SampleType::Float;
    } else if (!declared.floatSamples && declared.bitDepth > 8 && limit.shortSamples) {
        sample = SampleType::Short;
    }
    const unsigned sampleBytes = bytesPerSample(sample);
    if (hooks.header) {
        // What the decode holds at its widest: 16-bit planes for deep pictures.
        const unsigned wide = declared.bitDepth > 8 ? 16 : 8;
        hooks.header(declared.width, declared.height, declared.channels * wide, true, false);
    }
    ModuleDecodeRequest request;
    request.bytesPerSample = sampleBytes;
    request.threads = usableCores();
    PixelBuffer buffer;
    // Called from inside module->decode. It hands out memory only if the size equals the probed
    // one, which passed the limits, and if the byte count matches the one worked out here.
    request.place = [&](const ModulePicture& picture, std::size_t size) -> unsigned char* {
        std::size_t expected = 0;
        if (picture.width != declared.width || picture.height != declared.height ||
            !ofPixelBufferSize(picture.width, picture.height, picture.channels * sampleBytes,
                               expected) ||
            expected != size) {
            return nullptr;
        }
        // A caller's allocate hook takes precedence, so the module can write straight into memory
        // the caller chose.
        buffer = hooks.allocate ? hooks.allocate(size) : PixelBuffer::allocate(size);
        return buffer ? buffer.data() : nullptr;
    };
    ModulePicture picture;
    if (!module->decode(file.data(), file.size(), request, picture, error)) {
        // The text is compared with the one the module sets when place() returns null, so the two
        // must be changed together; otherwise the failure falls through to the general message.
        if (error == "no room for its pixels" && !buffer) {
            return decodeFailure(OF_LOG_ERROR, "ofImage - not enough memory for a picture of " +
                                                   std::to_string(declared.width) + "x" +
                                                   std::to_string(declared.height));
        }
        return decodeFailure(OF_LOG_ERROR, "ofImage - " + name + ": " + error);
    }
    DecodeResult result;
    result.ok = true;
    result.picture.width = picture.width;
    result.picture.height = picture.height;
    result.picture.bytesPerPixel = picture.channels * sampleBytes;
    result.picture.sample = sample;
    // The buffer already holds the module's output, so handing it over copies no pixels.
    result.picture.pixels = std::move(buffer);
    // The decode still counts as a success; the notice only reports the lost range. It is left out
    // when the caller takes neither floats nor 16-bit samples.
    if (declared.floatSamples && sample == SampleType::Byte && limit.shortSamples) {
        result.level = OF_LOG_NOTICE;
        result.message = "ofImage - " + name +
                         ": float samples brought to 8 bits, the driver has no float textures "
                         "(GL_ARB_texture_float)";
    }
    return result;
}
