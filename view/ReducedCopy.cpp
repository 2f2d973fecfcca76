/*
 * Shrinks a decoded picture in plain memory by averaging square blocks of its pixels. reducedCopy
 * picks the block side and fills in the describing fields, then hands the pixels to average,
 * instantiated for the sample type the picture stores.
 */
#include "view/ReducedCopy.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace {

// Sums a whole row of blocks while reading the input in memory order, so the working space is one
// output row of doubles. Sample must match what both buffers store, and out must already have its
// size and pixels.
template <typename Sample>
void average(const DecodedPicture& in, DecodedPicture& out, unsigned k, unsigned channels) {
    const auto* from = reinterpret_cast<const Sample*>(in.pixels.data());
    auto* to = reinterpret_cast<Sample*>(out.pixels.data());
    std::vector<double> sums(static_cast<std::size_t>(out.width) * channels);
    for (unsigned oy = 0; oy < out.height; ++oy) {
        std::fill(sums.begin(), sums.end(), 0.0);
        const unsigned y0 = oy * k, y1 = std::min(in.height, y0 + k);
        for (unsigned y = y0; y < y1; ++y) {
            const Sample* row = from + static_cast<std::size_t>(y) * in.width * channels;
            for (unsigned x = 0; x < in.width; ++x) {
                double* sum = &sums[static_cast<std::size_t>(x / k) * channels];
                for (unsigned c = 0; c < channels; ++c) {
                    sum[c] += row[static_cast<std::size_t>(x) * channels + c];
                }
            }
        }
        Sample* row = to + static_cast<std::size_t>(oy) * out.width * channels;
        for (unsigned ox = 0; ox < out.width; ++ox) {
            // The last block may be cut off by the edge, so the divisor is the real pixel count:
            // at width 10 and k 4 the third block covers just x 8 and 9.
            const unsigned x0 = ox * k, x1 = std::min(in.width, x0 + k);
            const double count = static_cast<double>((x1 - x0) * (y1 - y0));
            for (unsigned c = 0; c < channels; ++c) {
                const double v = sums[static_cast<std::size_t>(ox) * channels + c] / count;
                // The cast truncates, so whole-number samples get 0.5 first: a mean of 2.5 is
                // stored as 3.
                row[static_cast<std::size_t>(ox) * channels + c] =
                    std::is_floating_point<Sample>::value ? static_cast<Sample>(v)
                                                          : static_cast<Sample>(v + 0.5);
            }
        }
    }
}

} // namespace

DecodedPicture reducedCopy(const DecodedPicture& picture, unsigned limit) {
    DecodedPicture out;
    const unsigned side = std::max(picture.width, picture.height);
    // Rounded up so that the longer side fits: 10000 against a limit of 4096 gives k 3 and 3334
    // pixels, where k 2 would leave 5000. The inner max keeps a limit of 0 from dividing by zero.
    const unsigned k = std::max(1u, (side + limit - 1) / std::max(limit, 1u));
    out.width = (picture.width + k - 1) / k;
    out.height = (picture.height + k - 1) / k;
    out.bytesPerPixel = picture.bytesPerPixel;
    out.sample = picture.sample;
    out.orientation = picture.orientation;
    out.colour = picture.colour;
    out.greyWithAlpha = picture.greyWithAlpha;
    out.fullWidth = picture.width;
    out.fullHeight = picture.height;
    out.pixels =
        PixelBuffer::allocate(static_cast<std::size_t>(out.width) * out.height * out.bytesPerPixel);
    // The size fields are already set here, so a caller has to test the pixels, not the size, to
    // notice the failure.
    if (!out.pixels) {
        return out;
    }
    const unsigned channels = picture.channels();
    if (picture.sample == SampleType::Byte) {
        average<std::uint8_t>(picture, out, k, channels);
    } else if (picture.sample == SampleType::Short) {
        average<std::uint16_t>(picture, out, k, channels);
    } else {
        average<float>(picture, out, k, channels);
    }
    return out;
}
