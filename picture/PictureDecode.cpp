// The decode step: the file's first bytes choose its decoder family, whose header is checked
// against the texture limit and the pixel budget before any pixel is decoded.
#include "picture/PictureDecode.h"

#include "picture/PictureDecoder.h"
#include "picture/PictureLookScan.h"
#include "picture/PictureLookStep.h"
#include "util/ofLog.h"

#include <algorithm>

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// DecodeLimit's default member values read these two, so a change reaches the limits made after it
// and not those already built.
std::uint64_t maxPicturePixels = kDefaultMaxPixels;
LookOptions lookOptions;

} // namespace

std::string oversizeMessage(unsigned w, unsigned h, unsigned limit) {
    return "ofImage - " + oversizeReason(w, h, limit);
}

std::string pixelBudgetMessage(unsigned w, unsigned h, std::uint64_t maxPixels) {
    return "ofImage - " + pixelBudgetReason(w, h, maxPixels);
}

void setPictureMaxPixels(std::uint64_t maxPixels) {
    maxPicturePixels = maxPixels;
}

std::uint64_t pictureMaxPixels() {
    return maxPicturePixels;
}

void setPictureLookOptions(const LookOptions& options) {
    lookOptions = options;
}

LookOptions pictureLookOptions() {
    return lookOptions;
}

DecodeResult decodePicture(const std::string& path, const DecodeLimit& limit) {
    // Closed again below, since decodePictureFd leaves the descriptor it is given open.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return decodeFailure(DecodeError::CannotOpen, path, "cannot be opened");
    }
    DecodeResult result = decodePictureFd(fd, path, limit);
    close(fd);
    return result;
}

DecodeResult decodePictureFd(int fd, const std::string& name, const DecodeLimit& limit) {
    return decodePictureFd(fd, name, limit, DecodeHooks{});
}

namespace {

// Asks the families in turn until one ends in success or failure. Declined moves on to the next
// with a new decoder, header and result, so nothing half-filled carries over; `out` lives outside
// the loop, so the header hook hears only the first begin.
DecodeResult decodeStoredFd(int fd, const std::string& name, const DecodeLimit& limit,
                            const DecodeHooks& hooks) {
    // fclose also closes the descriptor under the stream, so the stream gets a duplicate and the
    // caller's stays open. The two share one file offset, so reading here moves the caller's
    // position too.
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    File stream(own >= 0 ? fdopen(own, "rb") : nullptr);
    if (!stream) {
        // Without a stream nothing owns the duplicate, so it is closed by hand.
        if (own >= 0) {
            close(own);
        }
        return decodeFailure(DecodeError::CannotRead, name, "cannot be read");
    }
    PictureFile file;
    file.stream = stream.get();
    file.name = name;
    struct stat info {};
    // The size stays 0 when fstat fails or reports an empty file.
    if (fstat(own, &info) == 0 && info.st_size > 0) {
        file.size = static_cast<std::uint64_t>(info.st_size);
    }
    std::rewind(file.stream);
    file.headSize = std::fread(file.head, 1, sizeof file.head, file.stream);

    PictureOutput out(name, limit, hooks);
    for (const PictureDecoderFamily* family = choosePictureDecoder(file, limit); family;
         family = choosePictureDecoder(file, limit, family)) {
        const std::unique_ptr<PictureDecoder> decoder = family->make();
        PictureHeader header;
        DecodeResult result;
        DecoderStep step = decoder->readHeader(file, header, result);
        if (step == DecoderStep::Declined) {
            continue;
        }
        if (step == DecoderStep::Failed) {
            return result;
        }
        // A picture beyond the texture limit or a decompression bomb is refused from its
        // header, before its pixels cost memory and time.
        if (header.known && pictureRefused(limit, header.width, header.height, name, result)) {
            return result;
        }
        // A header without a known size gets here unchecked; the limits are then applied when the
        // decoder asks `out` for a buffer or delivers its pixels.
        step = decoder->decode(file, limit, out, result);
        if (step != DecoderStep::Declined) {
            return result;
        }
    }
    return decodeFailure(DecodeError::NotAPicture, name, "no decoder here reads its format");
}

} // namespace

// Merges two sources into one look: the scan of the file gives the base, and what the decoder
// found replaces parts of it. Nothing is read when the decode failed or the options ask for no
// change.
void decodeLook(int fd, const std::string& name, const DecodeLimit& limit, DecodeResult& result,
                const std::function<unsigned char*()>& pixels) {
    if (!result.ok || (limit.look.colour == ColourMode::Stored && !limit.look.autoOrient)) {
        return;
    }
    std::string problem;
    PictureLook look = scanPictureLook(fd, problem);
    // What the decoder found comes first: its format's own descriptions.
    const PictureLook& found = result.picture.look;
    if (found.orientation != 0) {
        look.orientation = found.orientation;
    }
    // These three are replaced together, so that a profile from the scan is not mixed with code
    // points from the decoder.
    if (!found.icc.empty() || found.iccTooLarge || found.cicp.present) {
        look.icc = found.icc;
        look.iccTooLarge = found.iccTooLarge;
        look.cicp = found.cicp;
    }
    if (found.hasChromaticities) {
        look.hasChromaticities = true;
        std::copy(found.chromaticities, found.chromaticities + 8, look.chromaticities);
    }
    const bool nothing = look.orientation == 0 && look.icc.empty() && !look.iccTooLarge &&
                         !look.cicp.present && !look.png.hasGamma && !look.png.hasChromaticities &&
                         problem.empty();
    // The callback runs only once there is something to apply or report, and a null from it ends
    // the step.
    unsigned char* at = nothing ? nullptr : pixels();
    if (!at) {
        return;
    }
    std::string warning;
    applyPictureLook(result.picture, at, look, limit.look, warning);
    // A scan problem is told only when colours were to be converted. With problem P and warning Q
    // the text reads "P; colours as stored; Q".
    if (!problem.empty() && limit.look.colour == ColourMode::Display) {
        warning = problem + "; colours as stored" + (warning.empty() ? "" : "; " + warning);
    }
    if (!warning.empty()) {
        // The level is raised to a warning but never lowered, and an earlier reason stays in front
        // of the new text.
        decodeNotice(result, std::max(result.level, static_cast<int>(OF_LOG_WARNING)), name,
                     result.reason.empty() ? warning : result.reason + "; " + warning);
    }
}

DecodeResult decodePictureFd(int fd, const std::string& name, const DecodeLimit& limit,
                             const DecodeHooks& hooks) {
    DecodeResult result = decodeStoredFd(fd, name, limit, hooks);
    // The lambda reads data() only when the look step asks for the pixels, from the same result
    // that the step updates.
    decodeLook(fd, name, limit, result, [&result] { return result.picture.pixels.data(); });
    return result;
}
