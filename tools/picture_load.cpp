// Loads pictures through the kit's real path (ofImage::loadImage without a texture) and prints
// one line per load: "ok WxH bpp ms checksum" or "fail ms", with the kit's own log lines on
// standard output before it. Used by the fuzz script and the load benchmark.
//
//   picture_load [--verbose] [--peak] [--repeat N] [--limit SIZE] [--deep] [--cover WxH] FILE...
// --peak prints the peak resident memory in KiB at the end ("peak N").
// --limit decodes for a texture of at most SIZE x SIZE, as the viewer does for its driver.
// --deep keeps 16-bit and float samples, as the viewer does for a driver with float textures.
// --cover WxH asks for the picture fitted into a W x H area, as the window's first frame does
// (a JPEG may then come reduced).
#include "graphics/ofImage.h"
#include "picture/PictureLoader.h"
#include "util/ofLog.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

int main(int argc, char** argv) {
    int repeat = 1;
    int first = 1;
    DecodeLimit limit;
    bool peak = false;
    ofSetLogLevel(OF_LOG_WARNING);
    for (; first < argc && argv[first][0] == '-'; ++first) {
        if (std::strcmp(argv[first], "--peak") == 0) {
            peak = true;
        } else if (std::strcmp(argv[first], "--verbose") == 0) {
            ofSetLogLevel(OF_LOG_VERBOSE);
        } else if (std::strcmp(argv[first], "--limit") == 0 && first + 1 < argc) {
            limit.applies = true;
            limit.rectangle = true;
            limit.size = static_cast<unsigned>(std::atoi(argv[++first]));
        } else if (std::strcmp(argv[first], "--cover") == 0 && first + 1 < argc) {
            unsigned w = 0, h = 0;
            if (std::sscanf(argv[++first], "%ux%u", &w, &h) == 2) {
                limit.coverWidth = w;
                limit.coverHeight = h;
            }
        } else if (std::strcmp(argv[first], "--deep") == 0) {
            limit.shortSamples = limit.floatSamples = true;
        } else if (std::strcmp(argv[first], "--repeat") == 0 && first + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++first]));
        }
    }
    for (int i = first; i < argc; ++i) {
        for (int r = 0; r < repeat; ++r) {
            ofImage image;
            image.setUseTexture(false);
            const auto t0 = std::chrono::steady_clock::now();
            // Absolute names: the data folder is not put in front.
            const std::string path = std::filesystem::absolute(argv[i]).string();
            bool ok = false;
            if (limit.applies || limit.shortSamples || limit.coverWidth != 0) {
                DecodeResult result = startPictureDecode(path, limit)->take();
                if (!result.message.empty()) {
                    ofLog(result.level, result.message);
                }
                if (result.ok) {
                    image.setFromDecoded(std::move(result.picture));
                    ok = true;
                }
            } else {
                ok = image.loadImage(path);
            }
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count();
            if (ok) {
                const std::size_t size =
                    std::size_t(image.width) * std::size_t(image.height) * (image.bpp / 8);
                std::uint64_t sum = 1469598103934665603ull;
                const unsigned char* p = image.getPixels();
                for (std::size_t k = 0; k < size; k += 97) {
                    sum = (sum ^ p[k]) * 1099511628211ull;
                }
                std::printf("ok %dx%d %d %.3f %016llx\n", image.width, image.height, image.bpp, ms,
                            static_cast<unsigned long long>(sum));
            } else {
                std::printf("fail %.3f\n", ms);
            }
            std::fflush(stdout);
        }
    }
    if (peak) {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmHWM:", 0) == 0) {
                std::printf("peak %ld\n", std::stol(line.substr(6)));
            }
        }
    }
    return 0;
}
