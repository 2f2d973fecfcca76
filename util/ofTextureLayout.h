#pragma once
#include <cstddef>
#include <cstdint>

// Texture and pixel-buffer arithmetic, kept free of OpenGL so it can be checked without a display.

// The smallest power of two not below n; 1 for n of 0 or 1, 0 when it does not fit in 64 bits.
std::uint64_t ofNextPow2(std::uint64_t n);

// Texture coordinates of a drawn quad's corners: (s0, t0) at the top-left, (s1, t1) at the
// bottom-right.
struct ofTexCoords {
    float s0, t0, s1, t1;
};

// For a texture whose picture covers (extentS, extentT) of storage sized texW x texH: texels for a
// rectangle texture; normalised for a 2D texture, pulled one texel in at every edge so that
// linear filtering never reaches the unused storage. All zero for a texture without storage.
ofTexCoords ofTextureCoords(bool rectangle, float extentS, float extentT, float texW, float texH);

// Whether a w x h picture fits a driver whose largest texture side is `limit`: a rectangle
// texture stores the picture as it is, a 2D texture at the next powers of two.
bool ofTextureFits(std::uint64_t w, std::uint64_t h, bool rectangle, std::uint64_t limit);

// w * h * bytesPerPixel into `size`; false when the product does not fit in size_t.
bool ofPixelBufferSize(std::uint64_t w, std::uint64_t h, unsigned bytesPerPixel, std::size_t& size);

// About the storage the software driver gives a w x h texture of `channels` samples of
// `sampleBytes` each: 3-channel textures of 8 and 16 bits are stored with a fourth; 0 when the
// size does not fit in size_t.
std::size_t ofTextureStorageBytes(std::uint64_t w, std::uint64_t h, unsigned channels,
                                  unsigned sampleBytes);

// The driver's largest texture side `driverSize`, or VIEWER_MAX_TEXTURE_SIZE when that environment
// variable is a smaller whole number above 0: pictures beyond the limit can then be tried on small
// ones. It never raises the driver's figure.
int ofTextureSizeCap(int driverSize);
