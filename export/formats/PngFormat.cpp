#include "export/formats/OutputFormat.h"

#include "export/formats/PngEncoder.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

// PNG through the project's own encoder, whose deflate work is split across threads; it reads
// the pixels where they are and gives their memory back as it goes.
namespace {

// The deflate level of 8-bit rows. Each row gets the filter that predicts it best: with
// libdeflate's speed that costs little time and makes photographs' files a quarter to a half
// smaller than unfiltered rows.
constexpr int kLevel = 6;
// The level for 16-bit rows. Their low bytes are mostly noise, in which the deeper levels'
// search for matches finds little: level 1 compresses them in about half the time, for files
// about 2 % larger.
constexpr int kSixteenBitLevel = 1;

WriteResult write(ExportPixels& pixels, std::FILE* file, const WriteSettings& settings) {
    PngImage image;
    image.pixels = pixels.bytes.data();
    image.width = pixels.width;
    image.height = pixels.height;
    image.channels = pixels.channels();
    image.bitDepth = pixels.sample == SampleType::Short ? 16 : 8;
    image.pitch = pixels.pitch;
    image.bottomUp = true;
    image.blueFirst = pixels.blueFirst;
    // Rows are stored bottom first, so the top rows done with are the buffer's end: the whole
    // pages among them go back to the system while the rest is compressed.
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(pixels.bytes.data());
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    std::uintptr_t releasedFrom = (begin + pixels.bytes.size()) & ~(page - 1);
    image.rowsDone = [&](int rows) {
        const std::uintptr_t from =
            (begin + static_cast<std::size_t>(pixels.height - rows) * pixels.pitch + page - 1) &
            ~(page - 1);
        if (from < releasedFrom && from > begin) {
            madvise(reinterpret_cast<void*>(from), releasedFrom - from, MADV_DONTNEED);
            releasedFrom = from;
        }
        if (settings.progress) {
            settings.progress(static_cast<double>(rows) / pixels.height);
        }
    };
    PngSettings png;
    png.level = pixels.sample == SampleType::Byte ? kLevel : kSixteenBitLevel;
    png.threads = settings.threads;
    png.filter = PngFilter::Adaptive;
    png.srgb = settings.markSrgb;
    const std::string why = writePng(
        image, png, file, settings.workspace ? &settings.workspace->get<PngWorkspace>() : nullptr);
    if (!why.empty()) {
        return WriteResult::failed(WriteFailure::Encode, why);
    }
    return {};
}

} // namespace

extern const OutputFormat pngFormat = {
    "PNG",
    {"png"},
    bitsOf({SampleType::Byte, SampleType::Short}),
    bitsOf({Layout::Grey, Layout::GreyAlpha, Layout::Rgb, Layout::Rgba}),
    false,
    false,
    write,
};
