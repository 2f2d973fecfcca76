/*
 * Configures libwebp from the settings, imports the bottom-up rows into a WebPPicture, and frees
 * the source pixels before encoding. The encoder passes its output piece by piece to writeOut,
 * which puts it in the file. A failed write is reported as an Io failure with errno, anything else
 * as an Encode failure.
 */
#include "export/formats/OutputFormat.h"

#include <cerrno>
#include <cstring>
#include <webp/encode.h>

// WebP, through libwebp: 8-bit colour with or without alpha; lossy at the quality asked for,
// lossless at 100.
namespace {

// Returning 0 makes WebPEncode stop with VP8_ENC_ERROR_BAD_WRITE, which write() turns into an Io
// failure.
int writeOut(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
    auto* file = static_cast<std::FILE*>(picture->custom_ptr);
    return std::fwrite(data, 1, size, file) == size ? 1 : 0;
}

WriteResult write(ExportPixels& pixels, std::FILE* file, const WriteSettings& settings) {
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) {
        return WriteResult::failed(WriteFailure::Encode, "libwebp is not the version built for");
    }
    config.lossless = settings.quality >= 100 ? 1 : 0;
    // For lossless files libwebp reads quality as compression effort, not as fidelity.
    config.quality = config.lossless ? 75.0f : static_cast<float>(settings.quality);
    config.thread_level = settings.threads > 1 ? 1 : 0;
    // Lossless keeps the colour of transparent pixels too, as the shader wrote it.
    config.exact = config.lossless;
    // Must be set before the import, which fills either ARGB or YUV planes according to it.
    picture.use_argb = config.lossless;
    picture.width = pixels.width;
    picture.height = pixels.height;
    // The rows come bottom first: read from the last one upwards.
    const std::uint8_t* top =
        pixels.bytes.data() + pixels.pitch * static_cast<std::size_t>(pixels.height - 1);
    // With a pitch of 12 and 3 rows, reading starts at byte 24 and goes on at 12 and 0.
    const int stride = -static_cast<int>(pixels.pitch);
    const int imported = pixels.alpha ? WebPPictureImportRGBA(&picture, top, stride)
                                      : WebPPictureImportRGB(&picture, top, stride);
    // The import made its own copy, so the source can go before the encoder needs its memory.
    pixels.bytes.reset();
    if (!imported) {
        WebPPictureFree(&picture);
        return WriteResult::failed(WriteFailure::Encode, "libwebp could not take the picture");
    }
    picture.writer = writeOut;
    picture.custom_ptr = file;
    errno = 0;
    const int encoded = WebPEncode(&config, &picture);
    // Saved before WebPPictureFree, which could change errno.
    const int error = errno;
    const WebPEncodingError why = picture.error_code;
    WebPPictureFree(&picture);
    if (!encoded) {
        if (why == VP8_ENC_ERROR_BAD_WRITE) {
            return WriteResult::failed(WriteFailure::Io,
                                       error ? std::strerror(error) : "the write failed", error);
        }
        return WriteResult::failed(WriteFailure::Encode, "libwebp could not encode it (error " +
                                                             std::to_string(static_cast<int>(why)) +
                                                             ")");
    }
    return {};
}

} // namespace

extern const OutputFormat webpFormat = {
    "WebP", {"webp"}, bitsOf({SampleType::Byte}), bitsOf({Layout::Rgb, Layout::Rgba}), false,
    true,   write,
};
