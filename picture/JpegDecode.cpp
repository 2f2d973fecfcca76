/*
 * Decodes a JPEG from a file descriptor into 8-bit grey or RGB pixels, at full size or reduced by
 * libjpeg's DCT scaling. decodeJpeg reads the file into memory, points a Job at its own local
 * objects and turns the Stage that run returns into a result, or into false when another decoder
 * should have the file. run makes the libjpeg calls in one pass and stops between header and
 * pixels to apply the limit, tell the header hook and get the buffer. Errors jump back into run,
 * while a premature end only sets a flag that is checked after the last row.
 */
#include "picture/JpegDecode.h"

#include "picture/FileBytes.h"
#include "util/ofLog.h"
#include "util/ofTextureLayout.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <utility>

#include <jpeglib.h>
#include <jerror.h>

namespace {

// `base` must stay the first member: libjpeg only knows a pointer to it, and the handlers cast
// that pointer back to the whole structure.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    bool truncated;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return. The message is formatted before the jump,
// while the decompressor's state is still there to describe.
void onError(j_common_ptr info) {
    ErrorManager* errors = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// Warnings are not printed; a premature end of the data is remembered: the picture is then
// truncated, which libjpeg would fill with grey.
void onMessage(j_common_ptr info, int level) {
    ErrorManager* errors = reinterpret_cast<ErrorManager*>(info->err);
    // Warnings come with a negative level; trace messages, at zero and above, are ignored.
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) {
        errors->truncated = true;
    }
}

// How run ended. Left hands the file to another decoder, Refused means the limit turned it down,
// and NoRoom covers both a size that cannot be computed and a failed allocation.
enum class Stage { Refused, Left, Failed, Truncated, NoRoom, Done };

// Where the libjpeg calls live: no object with a destructor in this frame, so that a longjmp
// from libjpeg's error handler skips none.
struct Job {
    const unsigned char* file;
    std::size_t size;
    unsigned eighths;
    const DecodeLimit* limit;
    const DecodeHooks* hooks;
    // These two point at objects owned by decodeJpeg, so their destructors run there even after a
    // jump.
    std::string* refused;
    PixelBuffer* buffer;
    unsigned width, height, channels;
    // The size in the header, while `width` and `height` are the reduced one. Zero means the
    // header was not reached, which decodeJpeg tests after a failure.
    unsigned fullWidth, fullHeight;
    char message[JMSG_LENGTH_MAX];
};

// The limit is judged on the full size even for a reduced decode, and the hook hears only of
// pictures that pass.
bool tellHeader(Job& job) {
    *job.refused = pictureRefusal(*job.limit, job.fullWidth, job.fullHeight);
    if (!job.refused->empty()) {
        return false;
    }
    if (job.hooks->header) {
        job.hooks->header(job.fullWidth, job.fullHeight, job.channels * 8, true, false);
    }
    return true;
}

unsigned char* place(Job& job, std::size_t size) {
    *job.buffer = job.hooks->allocate ? job.hooks->allocate(size) : PixelBuffer::allocate(size);
    return job.buffer->data();
}

Stage run(Job& job) {
    jpeg_decompress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onError;
    errors.base.emit_message = onMessage;
    errors.truncated = false;
    errors.message[0] = 0;
    jpeg_create_decompress(&info);
    // A later error returns here a second time with a nonzero value. The message is copied out
    // because `errors` lives in this frame.
    if (setjmp(errors.jump)) {
        std::memcpy(job.message, errors.message, sizeof job.message);
        jpeg_destroy_decompress(&info);
        return Stage::Failed;
    }
    jpeg_mem_src(&info, job.file, static_cast<unsigned long>(job.size));
    jpeg_read_header(&info, TRUE);
    // Leaving happens before the sizes are recorded or the hook is told, so the next decoder
    // starts with nothing announced.
    if (info.jpeg_color_space != JCS_GRAYSCALE && info.jpeg_color_space != JCS_YCbCr &&
        info.jpeg_color_space != JCS_RGB) {
        jpeg_destroy_decompress(&info);
        return Stage::Left;
    }
    job.fullWidth = info.image_width;
    job.fullHeight = info.image_height;
    job.channels = info.jpeg_color_space == JCS_GRAYSCALE ? 1 : 3;
    if (!tellHeader(job)) {
        jpeg_destroy_decompress(&info);
        return Stage::Refused;
    }
    info.out_color_space = job.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    info.dct_method = JDCT_ISLOW;
    info.do_fancy_upsampling = TRUE;
    // The scale must be set before the output size is computed. At 2/8 a width of 1001 gives
    // 250.25, which libjpeg rounds up to 251.
    info.scale_num = job.eighths;
    info.scale_denom = 8;
    jpeg_calc_output_dimensions(&info);
    job.width = info.output_width;
    job.height = info.output_height;
    std::size_t row = std::size_t(job.width) * job.channels, size = 0;
    if (!ofPixelBufferSize(job.width, job.height, job.channels, size)) {
        jpeg_destroy_decompress(&info);
        return Stage::NoRoom;
    }
    unsigned char* out = place(job, size);
    if (!out) {
        jpeg_destroy_decompress(&info);
        return Stage::NoRoom;
    }
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
        // libjpeg may return fewer lines than asked for, so the loop follows output_scanline.
        // Pointers beyond the end repeat the last row: with 10 rows and 8 done, they are rows 8,
        // 9, 9 and 9, all inside the buffer.
        JSAMPROW rows[4];
        for (unsigned i = 0; i < 4; ++i) {
            const unsigned y = std::min(info.output_scanline + i, info.output_height - 1);
            rows[i] = out + row * y;
        }
        jpeg_read_scanlines(&info, rows, 4);
    }
    // Read before finishing, so a premature end met only in jpeg_finish_decompress, after every
    // row is out, does not refuse the picture.
    const bool truncated = errors.truncated;
    if (!truncated) {
        jpeg_finish_decompress(&info);
    }
    jpeg_destroy_decompress(&info);
    return truncated ? Stage::Truncated : Stage::Done;
}

} // namespace

bool jpegSniff(const unsigned char* head, std::size_t size) {
    return size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

// For 4000x3000 with a cover of 1000x700, 1/8 gives 500x375, too small, and 2/8 gives 1000x750, so
// the answer is 2. If just one side of the cover is zero, the other decides alone.
unsigned jpegScaleFor(unsigned w, unsigned h, unsigned coverW, unsigned coverH) {
    if (coverW == 0 && coverH == 0) {
        return 8;
    }
    for (unsigned eighths = 1; eighths < 8; ++eighths) {
        // libjpeg rounds a scaled size up.
        const std::uint64_t sw = (std::uint64_t(w) * eighths + 7) / 8;
        const std::uint64_t sh = (std::uint64_t(h) * eighths + 7) / 8;
        if (sw >= coverW && sh >= coverH) {
            return eighths;
        }
    }
    return 8;
}

bool decodeJpeg(int fd, const std::string& name, const DecodeLimit& limit, const DecodeHooks& hooks,
                unsigned eighths, DecodeResult& result) {
    PixelBuffer file = readFileBytes(fd);
    if (!file || !jpegSniff(file.data(), file.size())) {
        return false;
    }
    std::string refused;
    PixelBuffer buffer;
    Job job{};
    job.file = file.data();
    job.size = file.size();
    // A scale outside 1 to 8 means the full size.
    job.eighths = eighths >= 1 && eighths <= 8 ? eighths : 8;
    job.limit = &limit;
    job.hooks = &hooks;
    job.refused = &refused;
    job.buffer = &buffer;
    switch (run(job)) {
    case Stage::Left:
        return false;
    case Stage::Refused:
        result = decodeFailure(OF_LOG_ERROR, refused);
        return true;
    case Stage::Failed:
        // Before the header is read, the file is FreeImage's to judge.
        if (job.fullWidth == 0) {
            return false;
        }
        result = decodeFailure(OF_LOG_ERROR, "ofImage - " + name + ": " + job.message);
        return true;
    case Stage::Truncated:
        result = decodeFailure(OF_LOG_ERROR, "ofImage - " + name + ": it is truncated");
        return true;
    case Stage::NoRoom:
        result = decodeFailure(OF_LOG_ERROR, "ofImage - not enough memory for a picture of " +
                                                 std::to_string(job.width) + "x" +
                                                 std::to_string(job.height));
        return true;
    case Stage::Done:
        break;
    }
    result = DecodeResult{};
    result.ok = true;
    // The picture has the reduced size; the full one is given only to the header hook.
    result.picture.width = job.width;
    result.picture.height = job.height;
    result.picture.bytesPerPixel = job.channels;
    result.picture.sample = SampleType::Byte;
    result.picture.pixels = std::move(buffer);
    return true;
}
