#pragma once
#include "util/TileGrid.h"
#include "graphics/ofBaseTypes.h"
#include "picture/DecodeResult.h"
#include "util/ofGL.h"

#include <functional>
#include <string>
#include <vector>

// How the plain path's shader reads the picture: no sampler (0..1 coordinates alone), a
// rectangle texture (texels, (0,0) at the top-left) or a 2D texture (0..1, (0,0) at the
// bottom-left).
enum class TileSampler { None, Rectangle, Normalised };

class OffscreenRenderer;
class PassChain;
class Shader;
struct ExportPixels;

// The plain path's program rebuilt to draw tiles of a larger picture (see kinds/TileSource.h),
// and how it reads the picture, from its sampler. False with `problem` set when it cannot be.
bool buildTileShader(const Shader& shader, Shader& tiled, TileSampler& sampler,
                     std::string& problem);

// One tile of a picture beyond the texture limit, drawn for a shader rewritten by
// tileFragmentSource: a texture of the tile's part with its margin, and a quad the size of the
// part it writes whose texture coordinates are the whole picture's there. draw() sets the
// texture matrix the rewritten lookups and gl_FragCoord read, and restores it. Needs a current
// GL context.
class TileQuad : public ofBaseDraws {
public:
    TileQuad() = default;
    ~TileQuad() override;
    TileQuad(const TileQuad&) = delete;
    TileQuad& operator=(const TileQuad&) = delete;

    // Uploads the tile's part of `picture` (rows top first). False with `error` when the driver
    // refuses the texture.
    bool load(const DecodedPicture& picture, const Tile& tile, TileSampler sampler,
              std::string& error);
    void clear();
    GLuint textureId() const { return id; }
    const Tile& part() const { return tile; }

    using ofBaseDraws::draw;
    void draw(float x, float y) override;
    void draw(float x, float y, float w, float h) override;
    float getWidth() override { return static_cast<float>(tile.width); }
    float getHeight() override { return static_cast<float>(tile.height); }

private:
    GLuint id = 0;
    GLenum target = GL_TEXTURE_2D;
    TileSampler sampler = TileSampler::None;
    Tile tile;
    int pictureWidth = 0, pictureHeight = 0;
};

// Shades a picture beyond the texture limit tile by tile into its place in `pixels` (rows bottom
// first, in `format` and `type` as OffscreenRenderer reads them), through the plain path's
// program rebuilt by buildTileShader or, given `chain`, the chain's tile program (`revision`:
// the picture's). False with `problem` set when a tile cannot be drawn.
bool renderTiled(const DecodedPicture& picture, const std::vector<Tile>& tiles, TileSampler sampler,
                 PassChain* chain, unsigned long revision, OffscreenRenderer& renderer,
                 Shader& shader, const std::function<void()>& setUniforms, ExportPixels& pixels,
                 GLenum format, GLenum type, std::string& problem);
