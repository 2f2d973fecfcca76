/*
 * Writes a short text header and then the float rows straight from the rendered buffer, with no
 * conversion or reordering. The first short write ends the work and is reported with the system's
 * error number.
 */
#include "export/formats/OutputFormat.h"

#include <cerrno>
#include <cstring>
#include <string>

// Portable float maps: float grey or colour, no alpha, rows bottom first as the rendered pixels
// are, in the machine's byte order (a negative scale says little-endian).
namespace {

WriteResult write(ExportPixels& pixels, std::FILE* file, const WriteSettings&) {
    if (pixels.sample != SampleType::Float || pixels.alpha) {
        return WriteResult::failed(WriteFailure::Unsupported, "PFM holds float grey or RGB only");
    }
    // The first byte in memory of a 16-bit 1 is 1 only where the low byte comes first.
    const bool little = [] {
        const std::uint16_t one = 1;
        unsigned char first = 0;
        std::memcpy(&first, &one, 1);
        return first == 1;
    }();
    // A 640 by 480 colour picture on a little-endian machine gets "PF\n640 480\n-1.0\n".
    const std::string header = std::string(pixels.grey ? "Pf\n" : "PF\n") +
                               std::to_string(pixels.width) + " " + std::to_string(pixels.height) +
                               (little ? "\n-1.0\n" : "\n1.0\n");
    const std::size_t rowBytes = std::size_t(pixels.width) * pixels.channels() * sizeof(float);
    // Cleared so that a number left by an earlier call is not reported as this write's.
    errno = 0;
    bool written = std::fwrite(header.data(), 1, header.size(), file) == header.size();
    for (int y = 0; written && y < pixels.height; ++y) {
        written = std::fwrite(pixels.bytes.data() + std::size_t(y) * pixels.pitch, 1, rowBytes,
                              file) == rowBytes;
    }
    if (!written) {
        // Saved first, since building the message could change errno.
        const int error = errno;
        return WriteResult::failed(WriteFailure::Io,
                                   std::string("cannot write: ") + std::strerror(error), error);
    }
    return {};
}

} // namespace

extern const OutputFormat pfmFormat = {
    "PFM", {"pfm"}, bitsOf({SampleType::Float}), bitsOf({Layout::Grey, Layout::Rgb}), false,
    false, write,
};
