// Writes a WIDTH x HEIGHT 24-bit PNG for the benchmark: smooth gradients with some noise, so
// that it compresses and decodes roughly like a photograph.
#include <FreeImage.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: makepicture WIDTH HEIGHT OUT.png\n");
        return 2;
    }
    const int w = std::atoi(argv[1]);
    const int h = std::atoi(argv[2]);
    FIBITMAP* bitmap = FreeImage_Allocate(w, h, 24);
    if (!bitmap) {
        std::fprintf(stderr, "cannot allocate %dx%d\n", w, h);
        return 1;
    }
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y) {
        BYTE* p = FreeImage_GetScanLine(bitmap, y);
        for (int x = 0; x < w; ++x, p += 3) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>(seed >> 28) - 8;
            const int base[3] = {x * 255 / w, y * 255 / h, ((x + y) / 3) & 255};
            for (int c = 0; c < 3; ++c) {
                const int v = base[c] + noise;
                p[c] = static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }
    const bool ok = FreeImage_Save(FIF_PNG, bitmap, argv[3], PNG_Z_BEST_SPEED);
    FreeImage_Unload(bitmap);
    return ok ? 0 : 1;
}
