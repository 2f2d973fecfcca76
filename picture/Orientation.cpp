/*
 * Turns and mirrors packed pixels in memory by orientation number. orientPixels picks the template
 * instance for the pixel size; orient then sends 2 to 4 to turnInPlace and 5 to 8 to turnAcross,
 * which reads a copy in scratch and writes over the original buffer. Width and height are swapped
 * only after that, as the turning works from the stored size.
 */
#include "picture/Orientation.h"

#include "picture/AcrossCores.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// An array of N bytes has size N and alignment 1, so a 3-byte pixel steps by exactly 3 and may
// start at any address.
template <unsigned N> struct Pixel { unsigned char b[N]; };

template <unsigned N> void mirrorRow(unsigned char* row, unsigned w) {
    auto* p = reinterpret_cast<Pixel<N>*>(row);
    std::reverse(p, p + w);
}

// Orientation 2 mirrors each row, 4 reverses the order of the rows, and 3 does both, which is a
// half turn: rows AB, CD become BA, DC and then DC, BA.
template <unsigned N>
void turnInPlace(unsigned char* pixels, unsigned w, unsigned h, std::uint32_t orientation) {
    const std::size_t pitch = std::size_t(w) * N;
    if (orientation == 2 || orientation == 3) {
        for (unsigned y = 0; y < h; ++y) {
            mirrorRow<N>(pixels + y * pitch, w);
        }
    }
    if (orientation == 3 || orientation == 4) {
        // h must not be 0 here, or h - 1 would wrap; orientPixels returns early for that. The
        // middle row of an odd height stays where it is.
        for (unsigned top = 0, bottom = h - 1; top < bottom; ++top, --bottom) {
            std::swap_ranges(pixels + top * pitch, pixels + (top + 1) * pitch,
                             pixels + bottom * pitch);
        }
    }
}

// 5-8 from the stored pixels in `from` (w x h) into `to` (h x w), output rows [first, end), in
// tiles that stay in cache: along an output row the stored pixels are a column apart.
template <unsigned N>
void turnAcross(const unsigned char* from, unsigned char* to, unsigned w, unsigned h,
                std::uint32_t orientation, unsigned first, unsigned end) {
    const auto* src = reinterpret_cast<const Pixel<N>*>(from);
    auto* dst = reinterpret_cast<Pixel<N>*>(to);
    const std::ptrdiff_t width = w;
    // The stored pixel of upright (X, Y) is (x, y) = (Y or w-1-Y, X or h-1-X): its index moves by
    // `across` for each step in X and by `down` for each step in Y.
    const bool flipX = orientation == 7 || orientation == 8; // x = w - 1 - Y
    const bool flipY = orientation == 6 || orientation == 7; // y = h - 1 - X
    const std::ptrdiff_t across = flipY ? -width : width;
    const std::ptrdiff_t down = flipX ? -1 : 1;
    // For w = 3, h = 2 and orientation 6, origin is 3, across is -3 and down is 1, so the three
    // output rows read stored pixels 3 0, 4 1 and 5 2.
    const std::ptrdiff_t origin =
        (flipX ? width - 1 : 0) + (flipY ? std::ptrdiff_t(h - 1) * width : 0);
    constexpr unsigned kTile = 32;
    for (unsigned ty = first; ty < end; ty += kTile) {
        const unsigned yEnd = std::min(end, ty + kTile);
        for (unsigned tx = 0; tx < h; tx += kTile) {
            const unsigned xEnd = std::min(h, tx + kTile);
            for (unsigned Y = ty; Y < yEnd; ++Y) {
                const Pixel<N>* in =
                    src + origin + std::ptrdiff_t(Y) * down + std::ptrdiff_t(tx) * across;
                Pixel<N>* out = dst + std::size_t(Y) * h + tx;
                for (unsigned X = tx; X < xEnd; ++X, in += across) {
                    *out++ = *in;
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
    // The upright picture has w rows, so w is the count to divide. Each call writes only its own
    // output rows and only reads scratch.
    acrossCores(w, [&](unsigned first, unsigned end) {
        turnAcross<N>(scratch, pixels, w, h, orientation, first, end);
    });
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
    // 0 and 1 need no turning and give true, even for a picture with no pixels; 9 and above give
    // false.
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
