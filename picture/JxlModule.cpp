// The loadable module over libjxl: JPEG XL pictures read and written.
#include "picture/FormatModule.h"

#include <jxl/decode.h>
#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>

#include <cmath>
#include <memory>

namespace {

// Reading and writing both go through libjxl state machines that are driven in a loop until they
// report an end. Probing and decoding share run(): a null request stops it once the size and
// colours are known, while a real one continues until one frame has been written into memory the
// caller hands out through a callback. Encoding describes the picture first, then its colours,
// then adds one frame, and collects the compressed bytes in a growing vector. The calls keep no
// state between them, and each failure returns false with a short reason in error. The host
// reaches all three through the table that viewerFormatModule() returns.
struct DecoderDeleter {
    void operator()(JxlDecoder* d) const { JxlDecoderDestroy(d); }
};
struct EncoderDeleter {
    void operator()(JxlEncoder* e) const { JxlEncoderDestroy(e); }
};
// libjxl hands out its thread runner as a plain void pointer, so unique_ptr can hold it only with
// a deleter that names the right destroy call.
struct RunnerDeleter {
    void operator()(void* r) const { JxlThreadParallelRunnerDestroy(r); }
};
using Decoder = std::unique_ptr<JxlDecoder, DecoderDeleter>;
using Encoder = std::unique_ptr<JxlEncoder, EncoderDeleter>;
using Runner = std::unique_ptr<void, RunnerDeleter>;

// Runs the decoder up to the basic information and colour encoding (probe), or on to the first
// full frame written through request.place (decode).
bool run(const unsigned char* file, std::size_t size, const ModuleDecodeRequest* request,
         ModulePicture& picture, std::string& error) {
    Decoder decoder(JxlDecoderCreate(nullptr));
    if (!decoder) {
        error = "no memory for its decoder";
        return false;
    }
    // Threads are optional: with one thread asked for, or when the runner cannot be made, the
    // decoder works on the calling thread and gives the same picture.
    Runner runner;
    if (request && request->threads > 1) {
        runner.reset(JxlThreadParallelRunnerCreate(nullptr, request->threads));
        if (runner) {
            JxlDecoderSetParallelRunner(decoder.get(), JxlThreadParallelRunner, runner.get());
        }
    }
    // The decoder stops only at the events subscribed here. A probe leaves out the full image, so
    // it is never asked for a pixel buffer, and the code below that needs request is reached in a
    // decode only.
    int events = JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING;
    if (request) {
        events |= JXL_DEC_FULL_IMAGE;
    }
    if (JxlDecoderSubscribeEvents(decoder.get(), events) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder.get(), file, size) != JXL_DEC_SUCCESS) {
        error = "libjxl could not start";
        return false;
    }
    // The whole file is already in memory, so the input is closed at once; this lets libjxl tell a
    // file that ends early from one that is still arriving.
    JxlDecoderCloseInput(decoder.get());
    // This has to be set before the first JxlDecoderProcessInput call. A probe has no request and
    // so reports the upright size.
    if (request && !request->upright) {
        JxlDecoderSetKeepOrientation(decoder.get(), JXL_TRUE);
    }
    // Filled in when the basic information arrives, then used for the profile, the buffer size and
    // the buffer itself, which must all describe the same layout.
    JxlPixelFormat format{};
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
        switch (status) {
        case JXL_DEC_BASIC_INFO: {
            JxlBasicInfo info;
            if (JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS ||
                info.xsize == 0 || info.ysize == 0) {
                error = "its header is damaged";
                return false;
            }
            // The basic information gives the stored size; the decoder turns the picture by its
            // orientation unless asked to keep it, and a quarter turn swaps the sides.
            const bool swapped = (!request || request->upright) && info.orientation >= 5;
            picture.width = swapped ? info.ysize : info.xsize;
            picture.height = swapped ? info.xsize : info.ysize;
            picture.bitDepth = info.bits_per_sample;
            picture.floatSamples = info.exponent_bits_per_sample > 0;
            const bool alpha = info.alpha_bits > 0;
            // Grey with alpha comes as RGBA: the program's pictures are grey, RGB or RGBA.
            picture.channels = alpha ? 4 : info.num_color_channels == 1 ? 1 : 3;
            picture.sequence = info.have_animation != 0;
            // The caller picks the sample size and libjxl converts to it: 4 bytes give floats, 2
            // give 16-bit integers and other values 8-bit ones. An align of 0 leaves rows
            // unpadded, which the size check before place() relies on.
            if (request) {
                format.num_channels = picture.channels;
                format.data_type = request->bytesPerSample == 4   ? JXL_TYPE_FLOAT
                                   : request->bytesPerSample == 2 ? JXL_TYPE_UINT16
                                                                  : JXL_TYPE_UINT8;
                format.endianness = JXL_NATIVE_ENDIAN;
                format.align = 0;
            }
            break;
        }
        case JXL_DEC_COLOR_ENCODING: {
            // Lossy (XYB) pictures are asked for in sRGB; others come as their file codes them.
            JxlColorEncoding srgb;
            JxlColorEncodingSetToSRGB(&srgb, picture.channels <= 2);
            // The preference goes in before the profile is queried, since the queries below ask
            // for the colours of the pixels as they will be delivered. The result is not checked:
            // if the wish is refused, those queries still describe what comes out.
            JxlDecoderSetPreferredColorProfile(decoder.get(), &srgb);
            // Pixels coded in sRGB need no profile: nothing is converted. A gamma of 1/2.2
            // (what a PNG's gAMA of 45455 becomes) counts as sRGB, as it does for PNG files.
            JxlColorEncoding coded;
            // The tolerance lets rounded gammas through: 0.45455 differs from 1/2.2 by about
            // 0.000005, well under 0.0001. When the whole test holds, picture.icc is left
            // untouched.
            if (JxlDecoderGetColorAsEncodedProfile(decoder.get(), nullptr,
                                                   JXL_COLOR_PROFILE_TARGET_DATA,
                                                   &coded) == JXL_DEC_SUCCESS &&
                coded.white_point == JXL_WHITE_POINT_D65 &&
                (coded.transfer_function == JXL_TRANSFER_FUNCTION_SRGB ||
                 (coded.transfer_function == JXL_TRANSFER_FUNCTION_GAMMA &&
                  std::fabs(coded.gamma - 1 / 2.2) < 1e-4)) &&
                (coded.color_space == JXL_COLOR_SPACE_GRAY ||
                 (coded.color_space == JXL_COLOR_SPACE_RGB &&
                  coded.primaries == JXL_PRIMARIES_SRGB))) {
                if (!request) {
                    return true;
                }
                break;
            }
            // For other colours the profile is fetched in two steps, its size and then its bytes.
            // A failure here does not fail the picture; it goes on without a profile.
            std::size_t n = 0;
            if (JxlDecoderGetICCProfileSize(decoder.get(), &format, JXL_COLOR_PROFILE_TARGET_DATA,
                                            &n) == JXL_DEC_SUCCESS &&
                n > 0) {
                picture.icc.resize(n);
                if (JxlDecoderGetColorAsICCProfile(decoder.get(), &format,
                                                   JXL_COLOR_PROFILE_TARGET_DATA,
                                                   picture.icc.data(), n) != JXL_DEC_SUCCESS) {
                    picture.icc.clear();
                }
            }
            if (!request) {
                return true;
            }
            break;
        }
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
            std::size_t bytes = 0;
            // Computed in std::size_t from the size already reported, so that the caller's buffer
            // and libjxl's idea of it agree to the byte. A 100x50 RGBA picture with 2-byte samples
            // needs 100 * 50 * 4 * 2 = 40000.
            const std::size_t expected = std::size_t(picture.width) * picture.height *
                                         picture.channels * request->bytesPerSample;
            if (JxlDecoderImageOutBufferSize(decoder.get(), &format, &bytes) != JXL_DEC_SUCCESS ||
                bytes != expected) {
                error = "its pixels do not fit the size it declares";
                return false;
            }
            // The caller owns this memory and may refuse by returning null. The picture's size,
            // channels and profile are filled in by now, so the callback can check them before it
            // allocates.
            unsigned char* out = request->place(picture, bytes);
            if (!out) {
                error = "no room for its pixels";
                return false;
            }
            // This only registers the buffer; the pixels are written during the next
            // JxlDecoderProcessInput calls, so it has to stay valid until the full image event.
            if (JxlDecoderSetImageOutBuffer(decoder.get(), &format, out, bytes) !=
                JXL_DEC_SUCCESS) {
                error = "libjxl refused the buffer";
                return false;
            }
            break;
        }
        case JXL_DEC_FULL_IMAGE:
            // The first frame of an animation is the picture.
            return true;
        case JXL_DEC_SUCCESS:
            error = "it holds no picture";
            return false;
        case JXL_DEC_NEED_MORE_INPUT:
            // The text is set even when a probe then succeeds, so callers must go by the return
            // value and not by whether error is empty.
            error = "it is truncated";
            // A probe has what it asks for once the size is known.
            return !request && picture.width > 0;
        default:
            error = "libjxl could not decode it";
            return !request && picture.width > 0;
        }
    }
}

bool probe(const unsigned char* file, std::size_t size, ModulePicture& picture,
           std::string& error) {
    return run(file, size, nullptr, picture, error);
}

bool decode(const unsigned char* file, std::size_t size, const ModuleDecodeRequest& request,
            ModulePicture& picture, std::string& error) {
    return run(file, size, &request, picture, error);
}

// The distance (libjxl's measure of loss) for a quality of 1 to 100, as cjxl maps one to the
// other: 100 is lossless, 90 a distance of 1 (visually lossless).
float distanceFor(int quality) {
    // A straight line down to quality 30: 90 gives 0.1 + 10 * 0.09 = 1.0, and 30 gives 0.1 + 70 *
    // 0.09 = 6.4.
    if (quality >= 30) {
        return 0.1f + static_cast<float>(100 - quality) * 0.09f;
    }
    return 6.4f + std::pow(2.5f, static_cast<float>(30 - quality) / 5.0f) / 6.25f;
}

bool encode(const ModuleEncodeRequest& request, std::vector<unsigned char>& out,
            std::string& error) {
    Encoder encoder(JxlEncoderCreate(nullptr));
    if (!encoder) {
        error = "no memory for the encoder";
        return false;
    }
    Runner runner;
    if (request.threads > 1) {
        runner.reset(JxlThreadParallelRunnerCreate(nullptr, request.threads));
        if (runner) {
            JxlEncoderSetParallelRunner(encoder.get(), JxlThreadParallelRunner, runner.get());
        }
    }
    // Channel counts of 1 to 4 mean grey, grey with alpha, RGB and RGBA, so an even count carries
    // alpha and a count up to 2 is grey.
    const bool alpha = request.channels == 2 || request.channels == 4;
    const bool grey = request.channels <= 2;
    const bool floats = request.bytesPerSample == 4;
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = request.width;
    info.ysize = request.height;
    // Float samples are described as 32 bits with 8 of exponent, the IEEE single layout; integer
    // ones have no exponent and take 8 or 16 bits from their byte size.
    info.bits_per_sample = floats ? 32 : request.bytesPerSample * 8;
    info.exponent_bits_per_sample = floats ? 8 : 0;
    info.num_color_channels = grey ? 1 : 3;
    // Alpha takes the depth of the colour samples because it is interleaved with them in one
    // buffer. It also counts as an extra channel, and the two fields have to agree.
    info.alpha_bits = alpha ? info.bits_per_sample : 0;
    info.alpha_exponent_bits = alpha ? info.exponent_bits_per_sample : 0;
    info.num_extra_channels = alpha ? 1 : 0;
    // Lossless coding has to keep the samples in their own colour space; the lossy path lets
    // libjxl convert them to XYB, which compresses better.
    info.uses_original_profile = request.lossless ? JXL_TRUE : JXL_FALSE;
    if (JxlEncoderSetBasicInfo(encoder.get(), &info) != JXL_ENC_SUCCESS) {
        error = "libjxl refused the picture's size or kind";
        return false;
    }
    JxlColorEncoding colour;
    JxlColorEncodingSetToSRGB(&colour, grey);
    if (floats) {
        // Float samples are linear-light values, as EXR and PFM hold them.
        colour.transfer_function = JXL_TRANSFER_FUNCTION_LINEAR;
    }
    // A profile from the caller wins. When there is none, or libjxl refuses it, the plain encoding
    // built above is used, so a bad profile alone does not fail the save.
    const bool profiled =
        !request.icc.empty() && JxlEncoderSetICCProfile(encoder.get(), request.icc.data(),
                                                        request.icc.size()) == JXL_ENC_SUCCESS;
    if (!profiled && JxlEncoderSetColorEncoding(encoder.get(), &colour) != JXL_ENC_SUCCESS) {
        error = "libjxl refused the colour description";
        return false;
    }
    // The settings belong to the encoder and are freed with it.
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder.get(), nullptr);
    if (request.lossless) {
        JxlEncoderSetFrameLossless(settings, JXL_TRUE);
    } else {
        JxlEncoderSetFrameDistance(settings, distanceFor(request.quality));
    }
    const JxlPixelFormat format{request.channels,
                                floats                        ? JXL_TYPE_FLOAT
                                : request.bytesPerSample == 2 ? JXL_TYPE_UINT16
                                                              : JXL_TYPE_UINT8,
                                JXL_NATIVE_ENDIAN, 0};
    // Rows are taken as tightly packed, matching the align of 0 in the format; a caller with
    // padded rows has to pack them first.
    const std::size_t bytes =
        std::size_t(request.width) * request.height * request.channels * request.bytesPerSample;
    if (JxlEncoderAddImageFrame(settings, &format, request.pixels, bytes) != JXL_ENC_SUCCESS) {
        error = "libjxl refused the pixels";
        return false;
    }
    // Tells libjxl that no further frame follows. Without it the encoder could not finish the file
    // and the loop below would not reach success.
    JxlEncoderCloseInput(encoder.get());
    out.resize(1 << 16);
    std::size_t used = 0;
    for (;;) {
        // Taken afresh on each round, since growing the vector may move its storage. The encoder
        // advances next past what it wrote, and used is worked out from that.
        std::uint8_t* next = out.data() + used;
        std::size_t room = out.size() - used;
        const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder.get(), &next, &room);
        used = static_cast<std::size_t>(next - out.data());
        if (status == JXL_ENC_SUCCESS) {
            out.resize(used);
            return true;
        }
        if (status != JXL_ENC_NEED_MORE_OUTPUT) {
            error = "libjxl could not encode it";
            return false;
        }
        // Doubling keeps the bytes written so far and the number of rounds small: a file of 100000
        // bytes outgrows the first 65536, fits in 131072, and is trimmed to its true length at
        // success.
        out.resize(out.size() * 2);
    }
}

const FormatModuleApi api = {kFormatModuleVersion, probe, decode, encode};

} // namespace

// C linkage and default visibility keep the name unmangled and exported, so it can be looked up
// after loading. The table is static and must not be freed.
extern "C" __attribute__((visibility("default"))) const FormatModuleApi* viewerFormatModule() {
    return &api;
}
