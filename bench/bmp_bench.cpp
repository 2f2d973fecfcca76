// BMPs with the 124-byte info header (rewritten in memory before FreeImage reads them) side by
// side with the same pictures in old-style 40-byte BMPs (read by FreeImage directly): decode
// time and peak memory of the decode step, each run in a fresh child process, runs alternating.
// Usage: bmp_bench [--runs N] [--sizes MP,MP,...]
#include "picture/PictureDecode.h"

#include <FreeImage.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Low byte first, as BMP wants: 0x1234 becomes 34 12. Bits above the sixteenth are dropped.
void put16(std::vector<unsigned char>& out, std::uint32_t v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}
void put32(std::vector<unsigned char>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A w x h picture, 24-bit BGR or 32-bit BGRA with alpha, behind a 40- or 124-byte header.
bool writeBmp(const std::string& path, int w, int h, int bits, std::uint32_t infoSize) {
    // Rows are padded to whole 4-byte units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
    // units, so 16 bytes for 15 used.
    const std::uint32_t stride = (w * bits + 31) / 32 * 4;
    const std::uint32_t pixels = stride * static_cast<std::uint32_t>(h);
    // The file header takes 14 bytes, so pixels start at 54 or 138.
    const std::uint32_t offset = 14 + infoSize;
    std::vector<unsigned char> head = {'B', 'M'};
    put32(head, offset + pixels);
    put32(head, 0);
    put32(head, offset);
    put32(head, infoSize);
    put32(head, w);
    put32(head, h);
    put16(head, 1);
    put16(head, bits);
    // 3 says that channel masks describe the pixels, so it goes only with the long header, which
    // holds them; 0 is plain uncompressed data.
    put32(head, infoSize > 40 && bits == 32 ? 3 : 0);
    put32(head, pixels);
    put32(head, 2835);
    put32(head, 2835);
    put32(head, 0);
    put32(head, 0);
    if (infoSize > 40) {
        // Red, green, blue and alpha masks, then the sRGB tag. They match the byte order written
        // below: blue is the lowest byte, alpha the highest.
        for (std::uint32_t m : {0xFF0000u, 0xFF00u, 0xFFu, 0xFF000000u, 0x73524742u}) {
            put32(head, m);
        }
        // 74 bytes are written by now; the zeros bring the head to 138, where the offset field
        // says the pixels start.
        head.resize(14 + infoSize, 0);
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        return false;
    }
    std::fwrite(head.data(), 1, head.size(), f);
    // One buffer serves every row; its padding bytes are never written and stay zero.
    std::vector<unsigned char> row(stride, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &row[x * bits / 8];
            p[0] = static_cast<unsigned char>(x);
            p[1] = static_cast<unsigned char>(y);
            p[2] = static_cast<unsigned char>(x ^ y);
            if (bits == 32) {
                p[3] = static_cast<unsigned char>(x + y);
            }
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    return std::fclose(f) == 0;
}

// The child times itself and sends ms through a pipe; the peak comes from the kernel when the
// parent collects the child.
struct Sample {
    double ms = 0;
    long peakKiB = 0;
};

// Decodes `path` in a child process (nothing when empty): its decode time and peak memory.
Sample measure(const std::string& path) {
    int fds[2];
    if (pipe(fds) != 0) {
        std::exit(1);
    }
    // A process's peak never falls, so decoding in the parent would let one large picture hide the
    // peaks of later ones.
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Done for the empty path too, so that the library's own memory is in the idle figure and
        // drops out of the difference. It is also outside the timed span.
        FreeImage_Initialise(FALSE);
        double ms = 0;
        if (!path.empty()) {
            const auto start = std::chrono::steady_clock::now();
            const DecodeResult result = decodePicture(path, {});
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count();
            if (!result.ok) {
                std::fprintf(stderr, "%s: %s\n", path.c_str(), result.message.c_str());
                _exit(1);
            }
        }
        if (write(fds[1], &ms, sizeof ms) != sizeof ms) {
            _exit(1);
        }
        // _exit leaves the stdio buffers copied at the fork unflushed; exit could print the
        // parent's pending table text again.
        _exit(0);
    }
    // With the parent's write end closed, a child that dies without writing gives end of file here
    // instead of a read that waits for ever.
    close(fds[1]);
    Sample sample;
    if (read(fds[0], &sample.ms, sizeof sample.ms) != sizeof sample.ms) {
        std::fprintf(stderr, "decode of %s failed\n", path.c_str());
        std::exit(1);
    }
    close(fds[0]);
    int status = 0;
    struct rusage usage {};
    // Gives the usage of this child alone; on Linux ru_maxrss is in KiB.
    wait4(pid, &status, 0, &usage);
    sample.peakKiB = usage.ru_maxrss;
    return sample;
}

// Median with the extremes: 5, 3, 4 with one decimal gives 4.0 [3.0–5.0]. The list must not be
// empty; an even count takes the upper of the two middle values.
std::string figure(std::vector<double> v, int decimals) {
    std::sort(v.begin(), v.end());
    char text[96];
    std::snprintf(text, sizeof text, "%.*f [%.*f–%.*f]", decimals, v[v.size() / 2], decimals,
                  v.front(), decimals, v.back());
    return text;
}

// Picks the same element as figure(), so the ratio column agrees with the medians printed beside
// it.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    int runs = 7;
    std::vector<double> sizes = {1, 4, 16};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0) {
            // At least one run, since the medians need a value; text that is no number counts as 0
            // and becomes 1.
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--sizes") == 0) {
            sizes.clear();
            for (char* s = std::strtok(argv[i + 1], ","); s; s = std::strtok(nullptr, ",")) {
                sizes.push_back(std::atof(s));
            }
        }
    }
    char dirTemplate[] = "/tmp/bmp-bench-XXXXXX";
    const std::string dir = mkdtemp(dirTemplate) ? dirTemplate : "";
    if (dir.empty()) {
        return 1;
    }
    std::printf("| figure | 124-byte header median [min–max] | 40-byte header median [min–max] "
                "| ratio |\n|---|---|---|---|\n");
    for (double mp : sizes) {
        // A 4:3 picture whose width is a multiple of 4, so the height comes out whole: 1 MP gives
        // 1154.7, rounded to 1156, by 867.
        const int w = static_cast<int>(std::lround(std::sqrt(mp * 1e6 * 4 / 3) / 4) * 4);
        const int h = w * 3 / 4;
        for (int bits : {24, 32}) {
            const std::string modern = dir + "/v5.bmp", classic = dir + "/v3.bmp";
            if (!writeBmp(modern, w, h, bits, 124) || !writeBmp(classic, w, h, bits, 40)) {
                return 1;
            }
            std::vector<double> msNew, msOld, memNew, memOld;
            const double pictureBytes = double(w) * h * (bits / 8);
            for (int r = 0; r < runs; ++r) {
                // Measured afresh each round, as the baseline for both decodes of that round.
                const long idle = measure("").peakKiB;
                // Swapping the order each round keeps drift and warm caches from favouring one
                // header.
                const bool newFirst = r % 2 == 0;
                const Sample a = measure(newFirst ? modern : classic);
                const Sample b = measure(newFirst ? classic : modern);
                const Sample& s5 = newFirst ? a : b;
                const Sample& s3 = newFirst ? b : a;
                msNew.push_back(s5.ms), msOld.push_back(s3.ms);
                // Memory in units of the decoded picture: 5872 KiB above idle for 1156x867 at 24
                // bits (3006756 bytes) is about 2.00.
                memNew.push_back((s5.peakKiB - idle) * 1024.0 / pictureBytes);
                memOld.push_back((s3.peakKiB - idle) * 1024.0 / pictureBytes);
            }
            std::printf("| decode %dx%d %d-bit (ms) | %s | %s | %.3f |\n", w, h, bits,
                        figure(msNew, 1).c_str(), figure(msOld, 1).c_str(),
                        median(msNew) / median(msOld));
            std::printf("|   peak above idle (× picture bytes) | %s | %s | %.3f |\n",
                        figure(memNew, 2).c_str(), figure(memOld, 2).c_str(),
                        median(memNew) / median(memOld));
            // Removed after each depth, which also leaves the directory empty, as rmdir needs.
            std::remove(modern.c_str());
            std::remove(classic.c_str());
        }
    }
    rmdir(dir.c_str());
    return 0;
}
