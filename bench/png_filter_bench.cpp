// The export's PNG writer with each row filter on the pictures given: file size and CPU time (all
// threads; steadier than wall time on a shared machine) against unfiltered rows, so that the
// choice of filter rests on figures. Usage:
// png_filter_bench [--runs N] [--threads N] [--level N] PICTURE...
#include "export/formats/PngEncoder.h"

#include <FreeImage.h>
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

struct Result {
    long size = 0;
    double ms = 0;
};

// Set from the command line before the first measurement and read by measure(); zlibSize() keeps
// to its own level 6.
int level = 6;

// Writes the picture afresh for each run and keeps the median time and the last run's size. A
// writer error ends the whole program, so no row is printed from a failed encoding.
Result measure(const PngImage& image, PngFilter filter, int threads, int runs) {
    PngSettings settings;
    settings.level = level;
    settings.filter = filter;
    settings.threads = threads;
    std::vector<double> times;
    Result result;
    for (int r = 0; r < runs; ++r) {
        // A nameless file that vanishes when closed, so runs leave nothing behind.
        std::FILE* sink = std::tmpfile();
        // clock() adds up the CPU time of the whole process, so work moved to other threads still
        // counts and waiting does not.
        const std::clock_t start = std::clock();
        const std::string error = writePng(image, settings, sink);
        // Inside the timed span, so that handing over the last buffered bytes is counted too.
        std::fflush(sink);
        times.push_back(1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
        result.size = std::ftell(sink);
        std::fclose(sink);
        if (!error.empty()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(1);
        }
    }
    std::sort(times.begin(), times.end());
    result.ms = times[times.size() / 2];
    return result;
}

// The size of the unfiltered rows as one zlib stream from zlib at level 6: no larger than the
// files the export wrote with zlib, whose pieces each started with an empty dictionary.
long zlibSize(const PngImage& image) {
    const std::size_t bytes = static_cast<std::size_t>(image.width) * image.channels;
    std::vector<unsigned char> raw;
    // One filter byte goes before each row: 100 x 10 pixels need 301 * 10 = 3010 bytes.
    raw.reserve((bytes + 1) * image.height);
    // From the last stored row to the first, because PNG starts at the top and these pixels start
    // at the bottom. bottomUp is not consulted, so the caller must pass rows in that order.
    for (int y = image.height - 1; y >= 0; --y) {
        raw.push_back(0);
        const unsigned char* row = image.pixels + static_cast<std::size_t>(y) * image.pitch;
        // Steps by whole pixels of three bytes, so only 3-channel images fit. With blueFirst,
        // stored bytes 10, 20, 30 go out as 30, 20, 10, the red-first order of PNG.
        for (std::size_t x = 0; x < bytes; x += 3) {
            const int order[3] = {2, 1, 0};
            for (int c = 0; c < 3; ++c) {
                raw.push_back(row[x + (image.blueFirst ? order[c] : c)]);
            }
        }
    }
    // The worst-case size goes in as the room available; compress2 replaces it with the bytes
    // really used.
    uLongf size = compressBound(raw.size());
    std::vector<unsigned char> out(size);
    compress2(out.data(), &size, raw.data(), raw.size(), 6);
    // 8 for the signature, 25 for IHDR, and 12 each for the framing of IDAT and for the empty
    // IEND.
    return static_cast<long>(size) + 57; // signature, IHDR, IDAT and IEND chunks
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5, threads = 2;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        // A flag that comes last, without a value, falls through and is taken as a picture path.
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--level") == 0 && i + 1 < argc) {
            level = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            threads = std::atoi(argv[++i]);
        } else {
            paths.push_back(argv[i]);
        }
    }
    FreeImage_Initialise(FALSE);
    // "none" must stay first: the loops that print ratios start at index 1 and use it as the base.
    const struct {
        const char* name;
        PngFilter filter;
    } filters[] = {{"none", PngFilter::None},
                   {"sub", PngFilter::Sub},
                   {"up", PngFilter::Up},
                   {"paeth", PngFilter::Paeth},
                   {"adaptive", PngFilter::Adaptive}};
    std::printf("| picture | MP | none: KB, CPU ms |");
    for (std::size_t f = 1; f < std::size(filters); ++f) {
        std::printf(" %s: size, time |", filters[f].name);
    }
    std::printf(" zlib 6, none, one stream: size |\n|---|---|---|");
    // Starts at 0, unlike the heading loop: the four filters and the closing zlib column need five
    // separators.
    for (std::size_t f = 0; f < std::size(filters); ++f) {
        std::printf("---|");
    }
    std::printf("\n");
    for (const std::string& path : paths) {
        FIBITMAP* loaded = FreeImage_Load(FreeImage_GetFileType(path.c_str()), path.c_str());
        if (!loaded) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        // Gives a new bitmap, so the loaded one can go at once. Every picture then has three
        // channels, whatever its file held.
        FIBITMAP* bitmap = FreeImage_ConvertTo24Bits(loaded);
        FreeImage_Unload(loaded);
        PngImage image;
        // Points into the bitmap without copying, so the bitmap must stay loaded until zlibSize()
        // has run.
        image.pixels = FreeImage_GetBits(bitmap);
        image.width = static_cast<int>(FreeImage_GetWidth(bitmap));
        image.height = static_cast<int>(FreeImage_GetHeight(bitmap));
        image.channels = 3;
        // Counts the padding at the end of a row: 5 pixels take 15 bytes but the pitch is 16.
        image.pitch = FreeImage_GetPitch(bitmap);
        image.bottomUp = true;
        image.blueFirst = FREEIMAGE_COLORORDER == FREEIMAGE_COLORORDER_BGR;
        const Result none = measure(image, PngFilter::None, threads, runs);
        // Without a slash, npos + 1 wraps to 0 and the whole path is kept.
        const std::string base = path.substr(path.find_last_of('/') + 1);
        std::printf("| %s | %.2f | %ld, %.1f |", base.c_str(),
                    image.width * double(image.height) / 1e6, none.size / 1000, none.ms);
        for (std::size_t f = 1; f < std::size(filters); ++f) {
            const Result r = measure(image, filters[f].filter, threads, runs);
            // Below 1 is smaller or faster than unfiltered rows: 800 KB against 1000 KB prints
            // 0.800×.
            std::printf(" %.3f×, %.2f× |", double(r.size) / none.size, r.ms / none.ms);
        }
        std::printf(" %.3f× |\n", double(zlibSize(image)) / none.size);
        FreeImage_Unload(bitmap);
    }
    FreeImage_DeInitialise();
    return 0;
}
