/*
 * Decodes JPEG files for the picture decoder interface, into 8-bit grey or RGB and reduced when a
 * smaller area is to be covered. readHeader loads the whole file and reports its full size; decode
 * then works out the reduced size for the limit, announces it, allocates and fills the pixels. The
 * two share the file bytes, the Job and the announced header as members, so readHeader must have
 * returned Done before decode is called. A successful decode releases the file bytes, so decoding
 * again needs readHeader first.
 */
#include "picture/JpegDecoder.h"

#include "picture/FileBytes.h"
#include "picture/Orientation.h"
#include "picture/PictureLookScan.h"
#include "picture/PictureDecoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include <jpeglib.h>
#include <jerror.h>

namespace {

// libjpeg's own structure comes first so that the handlers can cast its address back to this one.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    bool truncated;
    char message[JMSG_LENGTH_MAX];
};

// Must not return to libjpeg, so it saves the text and jumps to the setjmp of whichever function
// below is running.
void onError(j_common_ptr info) {
    ErrorManager* errors = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// Warnings are not printed; a premature end of the data is remembered: the picture is then
// truncated, which libjpeg would fill with grey.
void onMessage(j_common_ptr info, int level) {
    ErrorManager* errors = reinterpret_cast<ErrorManager*>(info->err);
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) {
        errors->truncated = true;
    }
}

// libjpeg's calls live in these two functions, which hold no object with a destructor, so that
// a longjmp from its error handler skips none.
struct Job {
    const unsigned char* file;
    std::size_t size;
    // Zero asks for the full size; see jpegScaleFor.
    unsigned coverWidth, coverHeight;
    // filled in
    unsigned width, height, channels, fullWidth, fullHeight;
    bool colour; // a colour space libjpeg turns into RGB or grey
    // Borrowed from the buffer that decode() owns, so a jump out of libjpeg cannot leak it.
    unsigned char* out;
    bool truncated;
    char message[JMSG_LENGTH_MAX];
};

// A decompressor whose errors jump back to the caller's setjmp, which each caller makes itself
// so the jump lands in a frame that is still live.
void createDecompress(jpeg_decompress_struct& info, ErrorManager& errors) {
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onError;
    errors.base.emit_message = onMessage;
    errors.truncated = false;
    jpeg_create_decompress(&info);
}

// Parses the header and computes the output size for the current cover, without decoding pixels.
// readHeader calls it with no cover, and decode again once the cover is set. False leaves
// libjpeg's text in job.message.
bool readJpegHeader(Job& job) {
    jpeg_decompress_struct info;
    ErrorManager errors;
    createDecompress(info, errors);
    if (setjmp(errors.jump)) {
        std::memcpy(job.message, errors.message, sizeof job.message);
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_mem_src(&info, job.file, static_cast<unsigned long>(job.size));
    jpeg_read_header(&info, TRUE);
    job.colour = info.jpeg_color_space == JCS_GRAYSCALE || info.jpeg_color_space == JCS_YCbCr ||
                 info.jpeg_color_space == JCS_RGB;
    job.fullWidth = info.image_width;
    job.fullHeight = info.image_height;
    job.channels = info.jpeg_color_space == JCS_GRAYSCALE ? 1 : 3;
    info.scale_num = jpegScaleFor(job.fullWidth, job.fullHeight, job.coverWidth, job.coverHeight);
    info.scale_denom = 8;
    jpeg_calc_output_dimensions(&info);
    job.width = info.output_width;
    job.height = info.output_height;
    jpeg_destroy_decompress(&info);
    return true;
}

// Decodes into job.out, which holds job.width x job.height pixels.
bool decodeJpegRows(Job& job) {
    // A new decompressor is used, so the header is read again and the scale set as in
    // readJpegHeader; both must agree, as the buffer was sized from the first.
    jpeg_decompress_struct info;
    ErrorManager errors;
    createDecompress(info, errors);
    if (setjmp(errors.jump)) {
        std::memcpy(job.message, errors.message, sizeof job.message);
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_mem_src(&info, job.file, static_cast<unsigned long>(job.size));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = job.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    info.dct_method = JDCT_ISLOW;
    info.do_fancy_upsampling = TRUE;
    info.scale_num = jpegScaleFor(job.fullWidth, job.fullHeight, job.coverWidth, job.coverHeight);
    info.scale_denom = 8;
    jpeg_start_decompress(&info);
    // The last guard before rows are written: a different width, height or channel count would run
    // past job.out or misplace the rows.
    if (info.output_width != job.width || info.output_height != job.height ||
        static_cast<unsigned>(info.output_components) != job.channels) {
        std::strcpy(job.message, "its size changed while it was decoded");
        jpeg_destroy_decompress(&info);
        return false;
    }
    const std::size_t row = std::size_t(job.width) * job.channels;
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[8];
        // The last group is cut to the rows that remain: with 20 rows and 16 done, only 4 pointers
        // are set up and asked for.
        const unsigned n = std::min(8u, info.output_height - info.output_scanline);
        for (unsigned i = 0; i < n; ++i) {
            rows[i] = job.out + row * (info.output_scanline + i);
        }
        jpeg_read_scanlines(&info, rows, n);
    }
    // Taken before jpeg_finish_decompress, so only an end of data met while reading rows counts as
    // truncation.
    job.truncated = errors.truncated;
    if (!job.truncated) {
        jpeg_finish_decompress(&info);
    }
    jpeg_destroy_decompress(&info);
    return true;
}

class JpegDecoder : public PictureDecoder {
public:
    DecoderStep readHeader(PictureFile& file, PictureHeader& header,
                           DecodeResult& result) override {
        // The entire file is kept in memory, because both header passes and the decode parse it
        // from the start.
        bytes = readFileBytes(fileno(file.stream));
        if (!bytes) {
            result = decodeFailure(DecodeError::CannotRead, file.name, "cannot be read");
            return DecoderStep::Failed;
        }
        // Clears what an earlier file left, including its cover, so the size found here is the
        // full one.
        job = Job{};
        job.file = bytes.data();
        job.size = bytes.size();
        // The cover is known only once the limit is: decode() sizes the picture again.
        if (!readJpegHeader(job) || !job.colour) {
            // Files libjpeg cannot parse and colour spaces such as CMYK are declined rather than
            // failed, with `result` left untouched.
            return DecoderStep::Declined;
        }
        header.known = true;
        header.width = job.fullWidth;
        header.height = job.fullHeight;
        header.bitsPerPixel = job.channels * 8;
        // Kept so that decode can announce the same header with its own additions.
        told = header;
        return DecoderStep::Done;
    }

    DecoderStep decode(PictureFile& file, const DecodeLimit& limit, PictureOutput& out,
                       DecodeResult& result) override {
        job.coverWidth = limit.coverWidth;
        job.coverHeight = limit.coverHeight;
        // The area holds the picture upright: a quarter turn to come fits the turned area.
        if (job.coverWidth != 0 && limit.look.autoOrient) {
            std::string problem;
            // For a 4000x3000 file stored with a quarter turn and an area of 400x800, the cover
            // becomes 800x400 and the scale 2/8. Unswapped, 1/8 would be chosen, and its 500x375
            // would stand only 375 wide once turned, short of the 400 needed.
            if (orientationSwaps(scanPictureLook(fileno(file.stream), problem).orientation)) {
                std::swap(job.coverWidth, job.coverHeight);
            }
        }
        if (!readJpegHeader(job)) {
            result = decodeFailure(DecodeError::Corrupt, file.name, job.message);
            return DecoderStep::Failed;
        }
        PictureHeader coming = told;
        coming.allocatesFirst = true;
        if (job.width != job.fullWidth || job.height != job.fullHeight) {
            // Set only for a reduced decode, where the full size overstates the memory: 4000x3000
            // RGB at 2/8 takes 2250000 bytes, not 36000000.
            coming.pixelBytes = std::uint64_t(job.width) * job.height * job.channels;
        }
        // The header has to be announced before the pixels are allocated, and only now is the
        // reduced size known.
        out.begin(coming);
        PixelBuffer buffer = out.allocate(job.width, job.height, job.channels, result);
        if (!buffer) {
            return DecoderStep::Failed;
        }
        job.out = buffer.data();
        if (!decodeJpegRows(job)) {
            result = decodeFailure(DecodeError::Corrupt, file.name, job.message);
            return DecoderStep::Failed;
        }
        // Rows missing from the file would have been filled in by libjpeg, so the whole picture is
        // refused and its buffer freed on return.
        if (job.truncated) {
            result = decodeFailure(DecodeError::Corrupt, file.name, "it is truncated");
            return DecoderStep::Failed;
        }
        bytes.reset();
        result = DecodeResult();
        result.ok = true;
        result.picture.width = job.width;
        result.picture.height = job.height;
        result.picture.bytesPerPixel = job.channels;
        result.picture.sample = SampleType::Byte;
        result.picture.pixels = std::move(buffer);
        // The full size is recorded only when it differs from the decoded one.
        if (job.width != job.fullWidth || job.height != job.fullHeight) {
            result.picture.fullWidth = job.fullWidth;
            result.picture.fullHeight = job.fullHeight;
        }
        return DecoderStep::Done;
    }

private:
    // job.file points into this buffer, so it must not be replaced or released between readHeader
    // and the end of decode.
    PixelBuffer bytes;
    Job job{};
    PictureHeader told;
};

// Looks only at the first three bytes: the start-of-image marker and the first byte of the marker
// after it. The size test comes first so that a shorter head is not read past its end.
bool takes(const PictureFile& file, const DecodeLimit&) {
    return file.headSize >= 3 && file.head[0] == 0xFF && file.head[1] == 0xD8 &&
           file.head[2] == 0xFF;
}

std::unique_ptr<PictureDecoder> make() {
    return std::make_unique<JpegDecoder>();
}

} // namespace

unsigned jpegScaleFor(unsigned w, unsigned h, unsigned areaW, unsigned areaH) {
    // With any side missing there is nothing to fit, so the full size is used.
    if (areaW == 0 || areaH == 0 || w == 0 || h == 0) {
        return 8;
    }
    // The fitted scale is min(areaW / w, areaH / h); the smallest eighth at or above it.
    for (unsigned eighths = 1; eighths < 8; ++eighths) {
        // One side reaching the area is enough, because the fit is set by the tighter side. For
        // 4000x3000 in 1000x300, 1/8 is chosen since 3000 >= 2400, and its 500x375 still exceeds
        // the fitted 400x300. Multiplying in 64 bits avoids both rounding and overflow.
        if (std::uint64_t(w) * eighths >= std::uint64_t(areaW) * 8 ||
            std::uint64_t(h) * eighths >= std::uint64_t(areaH) * 8) {
            return eighths;
        }
    }
    return 8;
}

// Ties the sniffing test to the factory, so a new JpegDecoder, with its own state, can be made for
// each file it takes.
const PictureDecoderFamily kJpegDecoder = {"JPEG", takes, make};
