#include "export/formats/OutputFormat.h"
#include "export/formats/SrgbProfile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>
#include <lcms2.h>

// JPEG: 8-bit grey or colour through libjpeg-turbo, baseline at the quality asked for, with full
// chroma from quality 90 up and 4:2:0 below, as libvips and ImageMagick choose. A large picture is
// cut into bands of whole MCU rows that the cores encode at once, each band one restart interval:
// the bands' entropy-coded data, joined with restart markers under the first band's headers, is the
// file libjpeg writes for the whole picture with that restart interval, since every band starts
// with its DC predictions reset, as after a marker.
namespace {

// Below this many MCU rows a band a thread is not worth its start.
constexpr unsigned kMinBandMcuRows = 8;
constexpr unsigned kMaxRestartInterval = 65535;

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

void onError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void quiet(j_common_ptr, int) {}

bool fullChroma(int quality) {
    return quality >= 90;
}

struct Band {
    int top = 0;                  // first row, counted from the picture's top
    int rows = 0;                 // its height
    unsigned char* out = nullptr; // malloc'd, grown as libjpeg fills it
    std::size_t capacity = 0;
    std::size_t size = 0;
    bool ok = false;
};

// libjpeg's output into a band's buffer; a buffer that cannot grow is libjpeg's out-of-memory
// error, and the buffer stays the band's to free.
struct BandDestination {
    jpeg_destination_mgr base;
    Band* band;
};

void startBand(j_compress_ptr info) {
    BandDestination* dest = reinterpret_cast<BandDestination*>(info->dest);
    dest->base.next_output_byte = dest->band->out;
    dest->base.free_in_buffer = dest->band->capacity;
}

boolean growBand(j_compress_ptr info) {
    BandDestination* dest = reinterpret_cast<BandDestination*>(info->dest);
    Band& band = *dest->band;
    const std::size_t used = band.capacity;
    void* grown = std::realloc(band.out, band.capacity * 2);
    if (!grown) {
        ERREXIT(info, JERR_OUT_OF_MEMORY);
    }
    band.out = static_cast<unsigned char*>(grown);
    band.capacity *= 2;
    dest->base.next_output_byte = band.out + used;
    dest->base.free_in_buffer = band.capacity - used;
    return TRUE;
}

void endBand(j_compress_ptr info) {
    BandDestination* dest = reinterpret_cast<BandDestination*>(info->dest);
    dest->band->size = dest->band->capacity - dest->base.free_in_buffer;
}

// Encodes one band as a JPEG of its own (the first with the profile); holds no object with a
// destructor, so that a longjmp from libjpeg's error handler skips none.
void encodeBand(const ExportPixels& pixels, int quality, const std::vector<unsigned char>* icc,
                Band& band) {
    // A quarter of the samples holds a band at any usual quality without growing.
    band.capacity = std::size_t(pixels.width) * band.rows * (pixels.grey ? 1 : 3) / 4 + 65536;
    band.out = static_cast<unsigned char*>(std::malloc(band.capacity));
    if (!band.out) {
        return;
    }
    jpeg_compress_struct info;
    ErrorManager errors;
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onError;
    errors.base.emit_message = quiet;
    jpeg_create_compress(&info);
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&info);
        band.ok = false;
        return;
    }
    BandDestination dest;
    dest.base.init_destination = startBand;
    dest.base.empty_output_buffer = growBand;
    dest.base.term_destination = endBand;
    dest.band = &band;
    info.dest = &dest.base;
    info.image_width = static_cast<JDIMENSION>(pixels.width);
    info.image_height = static_cast<JDIMENSION>(band.rows);
    info.input_components = pixels.grey ? 1 : 3;
    info.in_color_space = pixels.grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (fullChroma(quality)) {
        info.comp_info[0].h_samp_factor = 1;
        info.comp_info[0].v_samp_factor = 1;
    }
    info.dct_method = JDCT_ISLOW;
    info.optimize_coding = FALSE; // every band codes with the same standard tables
    jpeg_start_compress(&info, TRUE);
    if (icc && !icc->empty()) {
        jpeg_write_icc_profile(&info, icc->data(), static_cast<unsigned>(icc->size()));
    }
    // Rows are stored bottom first.
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[16];
        const unsigned n = std::min(16u, info.image_height - info.next_scanline);
        for (unsigned i = 0; i < n; ++i) {
            const int y = band.top + static_cast<int>(info.next_scanline + i);
            rows[i] = const_cast<JSAMPROW>(pixels.bytes.data()) +
                      static_cast<std::size_t>(pixels.height - 1 - y) * pixels.pitch;
        }
        jpeg_write_scanlines(&info, rows, n);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    band.ok = true;
}

// Where the first band's headers end (its SOS marker) and its coded data starts, and the frame
// header's height field; false for data that is not libjpeg's usual layout.
struct Layout0 {
    std::size_t sos = 0;
    std::size_t data = 0;
    std::size_t heightAt = 0;
};

bool findSegments(const unsigned char* bytes, std::size_t size, Layout0& at) {
    std::size_t pos = 2;
    while (pos + 4 <= size && bytes[pos] == 0xFF) {
        const unsigned marker = bytes[pos + 1];
        const std::size_t length = (std::size_t(bytes[pos + 2]) << 8) | bytes[pos + 3];
        if (marker >= 0xC0 && marker <= 0xC2) {
            at.heightAt = pos + 5;
        }
        if (marker == 0xDA) {
            at.sos = pos;
            at.data = pos + 2 + length;
            return at.heightAt != 0 && at.data + 2 <= size;
        }
        pos += 2 + length;
    }
    return false;
}

WriteResult writeAll(std::FILE* file, const unsigned char* bytes, std::size_t size) {
    errno = 0;
    if (size > 0 && std::fwrite(bytes, 1, size, file) != size) {
        const int error = errno;
        return WriteResult::failed(WriteFailure::Io,
                                   std::string("cannot write: ") + std::strerror(error), error);
    }
    return {};
}

WriteResult write(ExportPixels& pixels, std::FILE* file, const WriteSettings& settings) {
    const unsigned mcuRows = pixels.grey || fullChroma(settings.quality) ? 8 : 16;
    const unsigned mcuColumns = mcuRows;
    const unsigned mcusPerRow = (static_cast<unsigned>(pixels.width) + mcuColumns - 1) / mcuColumns;
    const unsigned totalMcuRows = (static_cast<unsigned>(pixels.height) + mcuRows - 1) / mcuRows;
    const unsigned threads = static_cast<unsigned>(std::max(1, settings.threads));
    // Two bands a thread even out their unequal costs.
    unsigned bandMcuRows =
        std::max(kMinBandMcuRows, (totalMcuRows + 2 * threads - 1) / (2 * threads));
    bandMcuRows = std::min(bandMcuRows, std::max(1u, kMaxRestartInterval / mcusPerRow));
    const unsigned bandCount = threads == 1 ? 1 : (totalMcuRows + bandMcuRows - 1) / bandMcuRows;
    if (bandCount <= 1) {
        bandMcuRows = totalMcuRows;
    }

    std::vector<Band> bands(std::max(1u, bandCount));
    for (std::size_t i = 0; i < bands.size(); ++i) {
        bands[i].top = static_cast<int>(i * bandMcuRows * mcuRows);
        bands[i].rows =
            std::min(pixels.height - bands[i].top, static_cast<int>(bandMcuRows * mcuRows));
    }
    // sRGB's profile describes colour; a grey file goes unmarked.
    const std::vector<unsigned char>* icc =
        settings.markSrgb && !pixels.grey ? &srgbIccProfile() : nullptr;
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < bands.size(); i = next++) {
            encodeBand(pixels, settings.quality, i == 0 ? icc : nullptr, bands[i]);
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < std::min<std::size_t>(threads, bands.size()); ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break; // the others take its bands
        }
    }
    work();
    for (std::thread& helper : helpers) {
        helper.join();
    }
    struct Freer {
        std::vector<Band>& bands;
        ~Freer() {
            for (Band& band : bands) {
                std::free(band.out);
            }
        }
    } freer{bands};

    Layout0 first;
    const bool joined =
        std::all_of(bands.begin(), bands.end(), [](const Band& b) { return b.ok; }) &&
        findSegments(bands[0].out, bands[0].size, first);
    if (!joined) {
        return WriteResult::failed(WriteFailure::Encode, "libjpeg could not encode the picture");
    }
    if (bands.size() == 1) {
        return writeAll(file, bands[0].out, bands[0].size);
    }
    unsigned char* head = bands[0].out;
    head[first.heightAt] = static_cast<unsigned char>(pixels.height >> 8);
    head[first.heightAt + 1] = static_cast<unsigned char>(pixels.height & 0xFF);
    const unsigned interval = bandMcuRows * mcusPerRow;
    const unsigned char restart[6] = {0xFF,
                                      0xDD,
                                      0,
                                      4,
                                      static_cast<unsigned char>(interval >> 8),
                                      static_cast<unsigned char>(interval & 0xFF)};
    WriteResult result = writeAll(file, head, first.sos);
    if (result.ok()) {
        result = writeAll(file, restart, sizeof restart);
    }
    if (result.ok()) {
        result = writeAll(file, head + first.sos, bands[0].size - 2 - first.sos);
    }
    for (std::size_t i = 1; i < bands.size() && result.ok(); ++i) {
        Layout0 at;
        if (!findSegments(bands[i].out, bands[i].size, at)) {
            return WriteResult::failed(WriteFailure::Encode,
                                       "libjpeg could not encode the picture");
        }
        const unsigned char marker[2] = {0xFF, static_cast<unsigned char>(0xD0 + ((i - 1) & 7))};
        result = writeAll(file, marker, sizeof marker);
        if (result.ok()) {
            result = writeAll(file, bands[i].out + at.data, bands[i].size - 2 - at.data);
        }
        if (settings.progress) {
            settings.progress(static_cast<double>(i + 1) / bands.size());
        }
    }
    if (result.ok()) {
        const unsigned char end[2] = {0xFF, 0xD9};
        result = writeAll(file, end, sizeof end);
    }
    return result;
}

} // namespace

extern const OutputFormat jpegFormat = {
    "JPEG", {"jpg", "jpeg"}, bitsOf({SampleType::Byte}), bitsOf({Layout::Grey, Layout::Rgb}), false,
    false,  write,
};
