// The loadable module over libheif: HEIC (HEVC) and AVIF (AV1) pictures read, AVIF written.
#include "picture/FormatModule.h"

#include <libheif/heif.h>

#include <cstring>
#include <memory>

namespace {

// libheif hands out plain C pointers, each kind with its own release call. These deleters tie that
// call to a unique_ptr, so the many early returns in open, decode and encode release whatever was
// made so far.
struct ContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct EncoderDeleter {
    void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
using Context = std::unique_ptr<heif_context, ContextDeleter>;
using Handle = std::unique_ptr<heif_image_handle, HandleDeleter>;
using Image = std::unique_ptr<heif_image, ImageDeleter>;
using Encoder = std::unique_ptr<heif_encoder, EncoderDeleter>;

// Turns a libheif error into the module's convention: true on failure with `error` filled, false
// on success with `error` left as it was. A missing or empty message gets a general text, and
// trailing newlines and spaces are cut so that the caller can embed it in a line.
bool failed(const heif_error& e, std::string& error) {
    if (e.code == heif_error_Ok) {
        return false;
    }
    error = e.message && *e.message ? e.message : "libheif could not read it";
    while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) {
        error.pop_back();
    }
    return true;
}

// The primary picture's handle and what it declares, nothing decoded.
bool open(const unsigned char* file, std::size_t size, Context& context, Handle& handle,
          ModulePicture& picture, std::string& error) {
    context.reset(heif_context_alloc());
    if (!context) {
        error = "no memory for its reader";
        return false;
    }
    // The program's pixel budget, not libheif's fixed limit, decides which sizes are refused.
    heif_context_set_maximum_image_size_limit(context.get(), 1 << 17);
    // The context reads from the caller's memory without copying it, so `file` must stay in place
    // until the context is gone, which includes the whole of decode.
    if (failed(heif_context_read_from_memory_without_copy(context.get(), file, size, nullptr),
               error)) {
        return false;
    }
    heif_image_handle* primary = nullptr;
    if (failed(heif_context_get_primary_image_handle(context.get(), &primary), error)) {
        return false;
    }
    // Owned from here on, so the returns below release it; `primary` stays usable as a plain view
    // of the same handle.
    handle.reset(primary);
    const int w = heif_image_handle_get_width(primary);
    const int h = heif_image_handle_get_height(primary);
    const int bits = heif_image_handle_get_luma_bits_per_pixel(primary);
    if (w <= 0 || h <= 0 || bits <= 0 || bits > 16) {
        error = "it declares no usable size or depth";
        return false;
    }
    // Nothing is written to `picture` before this point, and nothing after it fails, so a false
    // return leaves the caller's description untouched.
    picture.width = static_cast<unsigned>(w);
    picture.height = static_cast<unsigned>(h);
    picture.bitDepth = static_cast<unsigned>(bits);
    const bool alpha = heif_image_handle_has_alpha_channel(primary) != 0;
    // Colour is always reported as three channels, plus one for alpha, because decode asks libheif
    // for interleaved RGB or RGBA whatever the file stores.
    picture.channels = alpha ? 4 : 3;
    picture.sequence = heif_context_get_number_of_top_level_images(context.get()) > 1;
    switch (heif_image_handle_get_color_profile_type(primary)) {
    case heif_color_profile_type_prof:
    case heif_color_profile_type_rICC: {
        const std::size_t n = heif_image_handle_get_raw_color_profile_size(primary);
        picture.icc.resize(n);
        // A profile that cannot be read is dropped rather than refusing the picture. An empty one
        // is not asked for at all, as there would be no buffer to fill.
        if (n &&
            failed(heif_image_handle_get_raw_color_profile(primary, picture.icc.data()), error)) {
            picture.icc.clear();
        }
        break;
    }
    case heif_color_profile_type_nclx: {
        heif_color_profile_nclx* nclx = nullptr;
        // On success libheif allocates the nclx structure, so its values are copied out and it is
        // freed here. On failure `hasCicp` is not set, and the picture still opens.
        if (heif_image_handle_get_nclx_color_profile(primary, &nclx).code == heif_error_Ok &&
            nclx) {
            picture.hasCicp = true;
            picture.primaries = nclx->color_primaries;
            picture.transfer = nclx->transfer_characteristics;
            picture.matrix = nclx->matrix_coefficients;
            picture.fullRange = nclx->full_range_flag != 0;
            heif_nclx_color_profile_free(nclx);
        }
        break;
    }
    default:
        break;
    }
    // A failed profile read above may have left its message in `error`; a picture that opens must
    // not carry one.
    error.clear();
    return true;
}

bool probe(const unsigned char* file, std::size_t size, ModulePicture& picture,
           std::string& error) {
    // The handle is declared after the context and is therefore released before it.
    Context context;
    Handle handle;
    return open(file, size, context, handle, picture, error);
}

// A sample of `bits` significant bits widened to 16, as a wider file of the same picture would
// hold it.
inline std::uint16_t widen(std::uint16_t v, unsigned bits) {
    // Scales by 65535 / (2^bits - 1), with half the divisor added to round to nearest. For 10
    // bits, 1023 becomes 65535 and 512 becomes (512 * 65535 + 511) / 1023 = 32800. The product
    // fits 32 bits as long as `v` has no more than 16.
    return static_cast<std::uint16_t>((std::uint32_t(v) * 65535u + ((1u << bits) - 1) / 2) /
                                      ((1u << bits) - 1));
}

// Opens the file afresh, so it does not depend on an earlier probe. It then has libheif produce
// one interleaved plane, asks the caller through `request.place` where the pixels go, and copies
// them there row by row without padding.
bool decode(const unsigned char* file, std::size_t size, const ModuleDecodeRequest& request,
            ModulePicture& picture, std::string& error) {
    Context context;
    Handle handle;
    if (!open(file, size, context, handle, picture, error)) {
        return false;
    }
    heif_context_set_max_decoding_threads(context.get(), static_cast<int>(request.threads));
    // Two bytes per sample select the little-endian 16-bit layouts; any other value is treated as
    // 8-bit.
    const bool wide = request.bytesPerSample == 2;
    const bool alpha = picture.channels == 4;
    const heif_chroma chroma =
        wide ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)> options(
        heif_decoding_options_alloc(), heif_decoding_options_free);
    if (!options) {
        error = "no memory for its decoder";
        return false;
    }
    // With `upright`, libheif applies the file's own rotations and mirrorings; otherwise the
    // pixels come as they are stored.
    options->ignore_transformations = request.upright ? 0 : 1;
    // The 8-bit layouts need deeper pictures brought down to 8 bits, while the wide path keeps the
    // file's depth and widens it below.
    options->convert_hdr_to_8bit = wide ? 0 : 1;
    heif_image* decoded = nullptr;
    if (failed(
            heif_decode_image(handle.get(), &decoded, heif_colorspace_RGB, chroma, options.get()),
            error)) {
        return false;
    }
    Image image(decoded);
    int stride = 0;
    // The plane belongs to `image` and is valid only while that lives.
    const std::uint8_t* plane =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || w <= 0 || h <= 0 || stride <= 0) {
        error = "libheif gave no pixels";
        return false;
    }
    // The size is taken again from the decoded image, since applying or ignoring a quarter turn
    // can swap the sides open() reported. It must be set before `place`, which is handed the
    // description.
    picture.width = static_cast<unsigned>(w);
    picture.height = static_cast<unsigned>(h);
    // The range is the number of significant bits, such as 10, not the 16 each sample occupies in
    // memory.
    const unsigned bits = wide ? static_cast<unsigned>(heif_image_get_bits_per_pixel_range(
                                     image.get(), heif_channel_interleaved))
                               : 8;
    // Rows are packed tightly in the output: 100 RGBA pixels of two bytes take 800 bytes, so 50
    // such rows ask `place` for 40000.
    const std::size_t row = std::size_t(w) * picture.channels * request.bytesPerSample;
    unsigned char* out = request.place(picture, row * static_cast<std::size_t>(h));
    if (!out) {
        error = "no room for its pixels";
        return false;
    }
    for (int y = 0; y < h; ++y) {
        // libheif may pad its rows, so the source moves by `stride` and the target by `row`; one
        // copy of the whole plane would skew the picture.
        const std::uint8_t* in = plane + static_cast<std::size_t>(y) * stride;
        unsigned char* to = out + row * static_cast<std::size_t>(y);
        // Samples that already fill their 8 or 16 bits are copied as they are; only depths between
        // need widening to the full 16-bit range.
        if (!wide || bits >= 16) {
            std::memcpy(to, in, row);
            continue;
        }
        const std::size_t n = row / 2;
        for (std::size_t i = 0; i < n; ++i) {
            // The low byte comes first, as the _LE layout defines. The result goes out with memcpy
            // because `to` is a byte pointer with no promised alignment for 16-bit samples.
            const std::uint16_t v = static_cast<std::uint16_t>(in[2 * i] | (in[2 * i + 1] << 8));
            const std::uint16_t wv = widen(v, bits);
            std::memcpy(to + 2 * i, &wv, 2);
        }
    }
    return true;
}

// Copies the request's pixels into a libheif image, tags its colours, encodes it as AV1 and writes
// the finished file into `out`. The pixels must be tightly packed with 1, 3 or 4 channels, and a
// bit depth above 8 needs two bytes per sample, spread over the full 16-bit range.
bool encode(const ModuleEncodeRequest& request, std::vector<unsigned char>& out,
            std::string& error) {
    Context context(heif_context_alloc());
    if (!context) {
        error = "no memory for the encoder";
        return false;
    }
    heif_encoder* made = nullptr;
    if (failed(heif_context_get_encoder_for_format(context.get(), heif_compression_AV1, &made),
               error)) {
        return false;
    }
    Encoder encoder(made);
    const bool alpha = request.channels == 4;
    const bool wide = request.bitDepth > 8;
    const unsigned bits = wide ? request.bitDepth : 8;
    // Grey pictures go in as colour: every AVIF reader takes RGB, not all take monochrome.
    const heif_chroma chroma =
        wide ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* made_image = nullptr;
    if (failed(heif_image_create(static_cast<int>(request.width), static_cast<int>(request.height),
                                 heif_colorspace_RGB, chroma, &made_image),
               error)) {
        return false;
    }
    Image image(made_image);
    if (failed(heif_image_add_plane(image.get(), heif_channel_interleaved,
                                    static_cast<int>(request.width),
                                    static_cast<int>(request.height), static_cast<int>(bits)),
               error)) {
        return false;
    }
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    const unsigned channelsOut = alpha ? 4 : 3;
    // The largest value of the coded depth, for instance 1023 for 10 bits.
    const unsigned max = (1u << bits) - 1;
    for (unsigned y = 0; y < request.height; ++y) {
        const unsigned char* in = request.pixels + std::size_t(y) * request.width *
                                                       request.channels * request.bytesPerSample;
        // The target row is found by libheif's stride, which may be wider than the pixels; the
        // source rows have no padding.
        std::uint8_t* to = plane + std::size_t(y) * static_cast<std::size_t>(stride);
        for (unsigned x = 0; x < request.width; ++x) {
            for (unsigned c = 0; c < channelsOut; ++c) {
                // A grey source has one sample per pixel, which is repeated in red, green and
                // blue.
                const unsigned from = request.channels == 1 ? 0 : c;
                const std::size_t at = (std::size_t(x) * request.channels + from);
                if (!wide) {
                    to[std::size_t(x) * channelsOut + c] = in[at];
                    continue;
                }
                std::uint16_t s = 0;
                std::memcpy(&s, in + at * 2, 2);
                // The inverse of widen, rounded to nearest: at 10 bits, 32800 gives (32800 * 1023
                // + 32767) / 65535 = 512, the value widen started from.
                const std::uint16_t v =
                    static_cast<std::uint16_t>((std::uint32_t(s) * max + 32767) / 65535);
                // Written byte by byte, low byte first, to match the _LE layout chosen above.
                to[(std::size_t(x) * channelsOut + c) * 2] = static_cast<std::uint8_t>(v & 0xFF);
                to[(std::size_t(x) * channelsOut + c) * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
            }
        }
    }
    heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
    // The colour tag is optional: if it cannot be allocated, the picture is encoded without it.
    // Primaries are BT.709 with the sRGB transfer curve.
    if (nclx) {
        nclx->color_primaries = heif_color_primaries_ITU_R_BT_709_5;
        nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
        // Lossless keeps RGB as it is (identity matrix); lossy codes it as full-range YCbCr.
        nclx->matrix_coefficients = request.lossless ? heif_matrix_coefficients_RGB_GBR
                                                     : heif_matrix_coefficients_ITU_R_BT_601_6;
        nclx->full_range_flag = 1;
        heif_image_set_nclx_color_profile(image.get(), nclx);
        heif_nclx_color_profile_free(nclx);
    }
    // An embedded profile is attached in addition to the nclx values, not in place of them.
    if (!request.icc.empty()) {
        heif_image_set_raw_color_profile(image.get(), "prof", request.icc.data(),
                                         request.icc.size());
    }
    if (request.lossless) {
        if (failed(heif_encoder_set_lossless(encoder.get(), 1), error)) {
            return false;
        }
        // Full chroma resolution is needed here, because subsampled colour could not be restored
        // exactly.
        heif_encoder_set_parameter(encoder.get(), "chroma", "444");
    } else if (failed(heif_encoder_set_lossy_quality(encoder.get(), request.quality), error)) {
        return false;
    }
    // The results of these two settings are ignored, so an encoder that does not take them still
    // encodes.
    heif_encoder_set_parameter_integer(encoder.get(), "threads", static_cast<int>(request.threads));
    heif_encoder_set_parameter_integer(encoder.get(), "speed", 6);
    heif_encoding_options* options = heif_encoding_options_alloc();
    const heif_error e =
        heif_context_encode_image(context.get(), image.get(), encoder.get(), options, nullptr);
    // Freed before the error is looked at, so that both outcomes release the options.
    heif_encoding_options_free(options);
    if (failed(e, error)) {
        return false;
    }
    heif_writer writer{};
    writer.writer_api_version = 1;
    // The lambda captures nothing, as libheif wants a plain function pointer; the output vector
    // travels through `user` instead. It appends, so data arriving in several pieces would join up
    // in order.
    writer.write = [](heif_context*, const void* data, size_t size, void* user) {
        auto* bytes = static_cast<std::vector<unsigned char>*>(user);
        const auto* p = static_cast<const unsigned char*>(data);
        bytes->insert(bytes->end(), p, p + size);
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
    };
    // Cleared only once encoding has succeeded, because the writer appends to what is there.
    out.clear();
    return !failed(heif_context_write(context.get(), &writer, &out), error);
}

// The entries are positional: version, probe, decode, encode. The table is static, so the pointer
// handed out below holds for as long as the module stays loaded.
const FormatModuleApi api = {kFormatModuleVersion, probe, decode, encode};

} // namespace

// C linkage keeps the symbol name unmangled so that it can be looked up by name, and the
// visibility attribute exports it even when the build hides symbols by default.
extern "C" __attribute__((visibility("default"))) const FormatModuleApi* viewerFormatModule() {
    return &api;
}
