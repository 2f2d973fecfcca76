// Writes the viewer's test picture: a 512x384 8-bit RGB PNG made to show brightness and
// contrast changes at a glance. Usage: make_foo_png OUTPUT.png
//
// Layout, top to bottom:
//   rows   0- 47  grey ramp, every level 0..255 two pixels wide
//   rows  48- 63  sixteen grey steps of 17 levels
//   rows  64- 87  fully saturated hue sweep
//   rows  88-103  the same hues at half saturation and value (mid tones)
//   rows 104-151  saturated patches: red, green, blue, cyan, magenta, yellow, white, black
//   rows 152-199  mid-tone patches, the first one the exact mid grey 128
//   rows 200-383  a shaded sphere, a zone plate, and one-pixel line patterns
#include <FreeImage.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int kWidth = 512;
constexpr int kHeight = 384;

struct Rgb {
    int r, g, b;
};

class Picture {
public:
    Picture() : pixels(kWidth * kHeight, Rgb{128, 128, 128}) {}
    void set(int x, int y, Rgb c) { pixels[y * kWidth + x] = c; }
    const Rgb& at(int x, int y) const { return pixels[y * kWidth + x]; }

private:
    std::vector<Rgb> pixels;
};

int clamp255(double v) {
    return std::clamp(static_cast<int>(std::lround(v)), 0, 255);
}

// Hue in [0, 1), saturation and value in [0, 1].
Rgb hsv(double h, double s, double v) {
    const double h6 = h * 6.0;
    const int sector = static_cast<int>(h6) % 6;
    const double f = h6 - std::floor(h6);
    const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    double r = 0, g = 0, b = 0;
    switch (sector) {
    case 0:
        r = v, g = t, b = p;
        break;
    case 1:
        r = q, g = v, b = p;
        break;
    case 2:
        r = p, g = v, b = t;
        break;
    case 3:
        r = p, g = q, b = v;
        break;
    case 4:
        r = t, g = p, b = v;
        break;
    default:
        r = v, g = p, b = q;
        break;
    }
    return {clamp255(r * 255), clamp255(g * 255), clamp255(b * 255)};
}

void fill(Picture& pic, int x0, int y0, int w, int h, Rgb c) {
    for (int y = y0; y < y0 + h; ++y) {
        for (int x = x0; x < x0 + w; ++x) {
            pic.set(x, y, c);
        }
    }
}

void drawRamps(Picture& pic) {
    for (int x = 0; x < kWidth; ++x) {
        const int level = x / 2;
        const int step = std::min(x / 32, 15) * 17;
        for (int y = 0; y < 48; ++y) {
            pic.set(x, y, {level, level, level});
        }
        for (int y = 48; y < 64; ++y) {
            pic.set(x, y, {step, step, step});
        }
        const double hue = static_cast<double>(x) / kWidth;
        for (int y = 64; y < 88; ++y) {
            pic.set(x, y, hsv(hue, 1.0, 1.0));
        }
        for (int y = 88; y < 104; ++y) {
            pic.set(x, y, hsv(hue, 0.5, 0.5));
        }
    }
}

void drawPatches(Picture& pic) {
    const Rgb saturated[8] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},     {0, 255, 255},
                              {255, 0, 255}, {255, 255, 0}, {255, 255, 255}, {0, 0, 0}};
    const Rgb mid[8] = {{128, 128, 128}, {160, 120, 90},  {90, 120, 160},  {120, 160, 90},
                        {64, 64, 64},    {192, 192, 192}, {150, 100, 150}, {100, 150, 150}};
    for (int i = 0; i < 8; ++i) {
        fill(pic, i * 64, 104, 64, 48, saturated[i]);
        fill(pic, i * 64, 152, 64, 48, mid[i]);
    }
}

// A matte sphere lit from the upper left, on a dark blue-grey.
void drawSphere(Picture& pic, int x0, int y0, int w, int h) {
    fill(pic, x0, y0, w, h, {70, 80, 96});
    const double cx = x0 + w / 2.0, cy = y0 + h / 2.0, radius = h / 2.0 - 8;
    const double lx = -0.5, ly = -0.6, lz = 0.62; // unit-length light direction
    for (int y = y0; y < y0 + h; ++y) {
        for (int x = x0; x < x0 + w; ++x) {
            const double dx = (x + 0.5 - cx) / radius, dy = (y + 0.5 - cy) / radius;
            const double d2 = dx * dx + dy * dy;
            if (d2 > 1.0) {
                continue;
            }
            const double dz = std::sqrt(1.0 - d2);
            const double light = std::max(0.0, dx * lx + dy * ly + dz * lz);
            const double shade = 0.15 + 0.85 * light;
            pic.set(x, y, {clamp255(210 * shade), clamp255(150 * shade), clamp255(110 * shade)});
        }
    }
}

// Concentric rings whose spacing shrinks outward down to about two pixels.
void drawZonePlate(Picture& pic, int x0, int y0, int w, int h) {
    const double cx = x0 + w / 2.0, cy = y0 + h / 2.0;
    const double k = 3.14159265358979 / (2.0 * std::max(w, h) / 2.0);
    for (int y = y0; y < y0 + h; ++y) {
        for (int x = x0; x < x0 + w; ++x) {
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            const int v = clamp255(127.5 + 127.5 * std::cos(k * (dx * dx + dy * dy)));
            pic.set(x, y, {v, v, v});
        }
    }
}

void drawLinePatterns(Picture& pic, int x0, int y0, int w, int h) {
    const int band = h / 4;
    for (int y = y0; y < y0 + h; ++y) {
        for (int x = x0; x < x0 + w; ++x) {
            const int i = x - x0, j = y - y0;
            bool on = false;
            switch (j / band) {
            case 0:
                on = (i + j) % 2 == 0;
                break; // one-pixel checkerboard
            case 1:
                on = i % 2 == 0;
                break; // one-pixel vertical lines
            case 2:
                on = j % 2 == 0;
                break; // one-pixel horizontal lines
            default:
                on = (i + j) % 6 < 2;
                break; // diagonal lines
            }
            pic.set(x, y, on ? Rgb{230, 230, 230} : Rgb{25, 25, 25});
        }
    }
}

bool save(const Picture& pic, const char* path) {
    FIBITMAP* bitmap = FreeImage_Allocate(kWidth, kHeight, 24);
    if (!bitmap) {
        return false;
    }
    for (int y = 0; y < kHeight; ++y) {
        // FreeImage keeps the bottom row first.
        BYTE* line = FreeImage_GetScanLine(bitmap, kHeight - 1 - y);
        for (int x = 0; x < kWidth; ++x) {
            const Rgb& c = pic.at(x, y);
            line[x * 3 + FI_RGBA_RED] = static_cast<BYTE>(c.r);
            line[x * 3 + FI_RGBA_GREEN] = static_cast<BYTE>(c.g);
            line[x * 3 + FI_RGBA_BLUE] = static_cast<BYTE>(c.b);
        }
    }
    const bool ok = FreeImage_Save(FIF_PNG, bitmap, path, PNG_Z_BEST_COMPRESSION) != 0;
    FreeImage_Unload(bitmap);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    Picture pic;
    drawRamps(pic);
    drawPatches(pic);
    drawSphere(pic, 0, 200, 192, 184);
    drawZonePlate(pic, 192, 200, 192, 184);
    drawLinePatterns(pic, 384, 200, 128, 184);

    FreeImage_Initialise(FALSE);
    const bool ok = save(pic, argv[1]);
    FreeImage_DeInitialise();
    if (!ok) {
        std::fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
