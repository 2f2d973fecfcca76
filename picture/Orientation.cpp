#include "picture/Orientation.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

template <unsigned N> struct Pixel { unsigned char b[N]; };

template <unsigned N> void mirrorRow(unsigned char* row, unsigned w) {
    auto* p = reinterpret_cast<Pixel<N>*>(row);
    std::reverse(p, p + w);
}

template <unsigned N>
void turnInPlace(unsigned char* pixels, unsigned w, unsigned h, std::uint32_t orientation) {
    const std::size_t pitch = std::size_t(w) * N;
    if (orientation == 2 || orientation == 3) {
        for (unsigned y = 0; y < h; ++y) {
            mirrorRow<N>(pixels + y * pitch, w);
        }
    }
    if (orientation == 3 || orientation == 4) {
        for (unsigned top = 0, bottom = h - 1; top < bottom; ++top, --bottom) {
            std::swap_ranges(pixels + top * pitch, pixels + (top + 1) * pitch,
                             pixels + bottom * pitch);
        }
    }
}

// 5-8 from the stored pixels in `from` (w x h) into `to` (h x w), in tiles that stay in cache.
template <unsigned N>
void turnAcross(const unsigned char* from, unsigned char* to, unsigned w, unsigned h,
                std::uint32_t orientation) {
    const auto* src = reinterpret_cast<const Pixel<N>*>(from);
    auto* dst = reinterpret_cast<Pixel<N>*>(to);
    const unsigned outW = h;
    constexpr unsigned kTile = 64;
    for (unsigned ty = 0; ty < w; ty += kTile) {
        for (unsigned tx = 0; tx < h; tx += kTile) {
            const unsigned yEnd = std::min(w, ty + kTile), xEnd = std::min(h, tx + kTile);
            for (unsigned Y = ty; Y < yEnd; ++Y) {
                for (unsigned X = tx; X < xEnd; ++X) {
                    // The stored pixel that lands at (X, Y) upright.
                    unsigned x, y;
                    switch (orientation) {
                    case 5:
                        x = Y, y = X;
                        break;
                    case 6:
                        x = Y, y = h - 1 - X;
                        break;
                    case 7:
                        x = w - 1 - Y, y = h - 1 - X;
                        break;
                    default:
                        x = w - 1 - Y, y = X;
                        break;
                    }
                    dst[std::size_t(Y) * outW + X] = src[std::size_t(y) * w + x];
                }
            }
        }
    }
}

template <unsigned N>
bool orient(unsigned char* pixels, unsigned& w, unsigned& h, std::uint32_t orientation,
            unsigned char* scratch) {
    if (orientation <= 4) {
        turnInPlace<N>(pixels, w, h, orientation);
        return true;
    }
    if (!scratch) {
        return false;
    }
    std::memcpy(scratch, pixels, std::size_t(w) * h * N);
    turnAcross<N>(scratch, pixels, w, h, orientation);
    std::swap(w, h);
    return true;
}

} // namespace

bool orientationTurns(std::uint32_t orientation) {
    return orientation >= 2 && orientation <= 8;
}

bool orientationSwaps(std::uint32_t orientation) {
    return orientation >= 5 && orientation <= 8;
}

bool orientPixels(unsigned char* pixels, unsigned& w, unsigned& h, unsigned bytesPerPixel,
                  std::uint32_t orientation, unsigned char* scratch) {
    if (!orientationTurns(orientation) || w == 0 || h == 0) {
        return orientation <= 8;
    }
    switch (bytesPerPixel) {
    case 1:
        return orient<1>(pixels, w, h, orientation, scratch);
    case 2:
        return orient<2>(pixels, w, h, orientation, scratch);
    case 3:
        return orient<3>(pixels, w, h, orientation, scratch);
    case 4:
        return orient<4>(pixels, w, h, orientation, scratch);
    case 6:
        return orient<6>(pixels, w, h, orientation, scratch);
    case 8:
        return orient<8>(pixels, w, h, orientation, scratch);
    case 12:
        return orient<12>(pixels, w, h, orientation, scratch);
    case 16:
        return orient<16>(pixels, w, h, orientation, scratch);
    default:
        return false;
    }
}
