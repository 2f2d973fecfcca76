/*
 * Uploads an RGB picture in horizontal bands, widening each one to RGBA in a single reused buffer,
 * and restores the texture binding and unpack alignment it changed.
 */
#include "graphics/ofTextureRows.h"

#include "graphics/ofTexture.h"
#include "util/ofWidenRgb.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

// Small enough to stay in the cache between widening and copying.
constexpr std::size_t kBandBytes = 256 << 10;

} // namespace

void ofLoadRgbAsRgba(ofTexture& texture, const unsigned char* rgb, int w, int h) {
    // A positive h also keeps the clamp below valid, as its upper bound must not be under 1.
    if (w <= 0 || h <= 0 || !texture.bAllocated()) {
        return;
    }
    const std::size_t rowPixels = static_cast<std::size_t>(w);
    // At w = 1000 a row takes 4000 bytes, so 262144 / 4000 gives 65 rows; rows wider than the
    // whole band still get 1.
    const int bandRows =
        static_cast<int>(std::clamp<std::size_t>(kBandBytes / (4 * rowPixels), 1, h));
    std::vector<unsigned char> band(4 * rowPixels * static_cast<std::size_t>(bandRows));
    const ofTextureData data = texture.getTextureData();
    const GLenum target = data.textureTarget;
    GLint previousAlignment = 4, previousTexture = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);
    glGetIntegerv(target == GL_TEXTURE_RECTANGLE_ARB ? GL_TEXTURE_BINDING_RECTANGLE_ARB
                                                     : GL_TEXTURE_BINDING_2D,
                  &previousTexture);
    // RGBA rows are always a multiple of 4 bytes, so this alignment adds no padding.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(target, data.textureID);
    for (int y = 0; y < h; y += bandRows) {
        // The last band may be shorter: 100 rows go as 65 and 35.
        const int rows = std::min(bandRows, h - y);
        ofWidenRgb(rgb + 3 * rowPixels * static_cast<std::size_t>(y),
                   rowPixels * static_cast<std::size_t>(rows), band.data());
        glTexSubImage2D(target, 0, 0, y, w, rows, GL_RGBA, GL_UNSIGNED_BYTE, band.data());
    }
    glBindTexture(target, static_cast<GLuint>(previousTexture));
    glPixelStorei(GL_UNPACK_ALIGNMENT, previousAlignment);
}
