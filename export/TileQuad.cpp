/*
 * Renders a picture too large for one draw as separate tiles, each from a texture of its own
 * region, while the shader still gets the whole picture's coordinates. buildTileShader makes the
 * program for this and finds which kind of sampler it reads; renderTiled then loads each tile into
 * one TileQuad and has the renderer draw it, directly or through a chain, into its place in the
 * output. The link between the two is a matrix on texture unit kTileMatrixUnit, which turns
 * picture coordinates into tile ones.
 */
#include "export/TileQuad.h"

#include "graphics/ofTexture.h"
#include "chain/PassChain.h"
#include "export/OffscreenRenderer.h"
#include "export/formats/OutputFormat.h"
#include "kinds/TileSource.h"
#include "shader/Shader.h"
#include "shader/ShaderStatus.h"

#include <algorithm>
#include <memory>
#include <vector>

// Needs a linked `shader`, since the active uniforms are asked from its program. A sampler the
// linker dropped as unused is not listed, so `sampler` can stay None and the name empty. The
// vertex source is reused as it is; only the fragment source is rewritten.
bool buildTileShader(const Shader& shader, Shader& tiled, TileSampler& sampler,
                     std::string& problem) {
    // The plain path binds the picture to its one sampler, if it has one.
    std::string name;
    sampler = TileSampler::None;
    GLint count = 0, longest = 0;
    glGetProgramiv(shader.program, GL_ACTIVE_UNIFORMS, &count);
    glGetProgramiv(shader.program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &longest);
    // Never empty, even when the program has no uniforms and the longest name is reported as 0.
    std::vector<GLchar> buffer(static_cast<std::size_t>(std::max(longest, 1)) + 1);
    for (GLint i = 0; i < count; ++i) {
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(shader.program, static_cast<GLuint>(i),
                           static_cast<GLsizei>(buffer.size()), &length, &size, &type,
                           buffer.data());
        if (type == GL_SAMPLER_2D || type == GL_SAMPLER_2D_RECT_ARB) {
            name.assign(buffer.data(), static_cast<std::size_t>(length));
            sampler = type == GL_SAMPLER_2D ? TileSampler::Normalised : TileSampler::Rectangle;
        }
    }
    const TileSource fragment = tileFragmentSource(ofShaderSource(shader.fragmentShader), name);
    if (!fragment.ok) {
        problem = fragment.problem;
        return false;
    }
    tiled.buildFromSource(ofShaderSource(shader.vertexShader), fragment.source);
    if (!ofShaderLinked(tiled)) {
        problem = "the shader rewritten to draw tiles does not build";
        return false;
    }
    return true;
}

TileQuad::~TileQuad() {
    clear();
}

// Needs the GL context current when there is a texture to delete. Zeroing the id makes a second
// call harmless.
void TileQuad::clear() {
    if (id != 0) {
        glDeleteTextures(1, &id);
        id = 0;
    }
}

// Replaces the tile held before, so one quad used for many tiles holds at most one texture. The
// part drawn (x, y, width, height) and the part uploaded (inX, inY, inWidth, inHeight) are
// separate rectangles, both in picture pixels counted from the top left.
bool TileQuad::load(const DecodedPicture& picture, const Tile& part, TileSampler how,
                    std::string& error) {
    clear();
    tile = part;
    sampler = how;
    pictureWidth = static_cast<int>(picture.width);
    pictureHeight = static_cast<int>(picture.height);
    // Nothing is uploaded and `target` is not set here, so draw must test `id` before it uses
    // `target`.
    if (sampler == TileSampler::None) {
        return true;
    }
    target = sampler == TileSampler::Rectangle ? GL_TEXTURE_RECTANGLE_ARB : GL_TEXTURE_2D;
    const ofTextureFormat format = ofTextureFormatFor(picture.channels(), picture.sample);
    // Drops errors left by earlier calls, so the check at the end speaks for this upload alone.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLint previousAlignment = 4, previousRowLength = 0, previousTexture = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &previousRowLength);
    glGetIntegerv(target == GL_TEXTURE_2D ? GL_TEXTURE_BINDING_2D
                                          : GL_TEXTURE_BINDING_RECTANGLE_ARB,
                  &previousTexture);
    // Picture rows follow each other without padding: 5 RGB pixels of 8 bits take 15 bytes, where
    // an alignment of 4 would step 16.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Lets GL pick the tile out of the full picture without a copy. In a picture 1000 wide, a tile
    // at inX 200, inY 10 starts at pixel 10200 and its next row 1000 pixels later.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, pictureWidth);
    glGenTextures(1, &id);
    glBindTexture(target, id);
    // Rows top first, as the picture's: the texture matrix undoes it for a 2D texture.
    const unsigned char* first =
        picture.pixels.data() +
        (static_cast<std::size_t>(tile.inY) * picture.width + static_cast<std::size_t>(tile.inX)) *
            picture.bytesPerPixel;
    glTexImage2D(target, 0, format.internal, tile.inWidth, tile.inHeight, 0, format.format,
                 format.type, first);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // The default minifying filter expects mipmaps, and a 2D texture with only level 0 would count
    // as incomplete.
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(target, static_cast<GLuint>(previousTexture));
    glPixelStorei(GL_UNPACK_ROW_LENGTH, previousRowLength);
    glPixelStorei(GL_UNPACK_ALIGNMENT, previousAlignment);
    // Tested after the bindings and unpack settings are restored, so a failure leaves them as a
    // success does.
    if (glGetError() != GL_NO_ERROR) {
        clear();
        error = "the driver cannot hold a " + std::to_string(tile.inWidth) + "x" +
                std::to_string(tile.inHeight) + " tile";
        return false;
    }
    return true;
}

void TileQuad::draw(float x, float y) {
    draw(x, y, static_cast<float>(tile.width), static_cast<float>(tile.height));
}

void TileQuad::draw(float x, float y, float w, float h) {
    const float W = static_cast<float>(pictureWidth), H = static_cast<float>(pictureHeight);
    const float left = static_cast<float>(tile.x), right = static_cast<float>(tile.x + tile.width);
    const float top = static_cast<float>(tile.y), bottom = static_cast<float>(tile.y + tile.height);
    // The corners' coordinates as one big texture of the picture would have them: top-left,
    // top-right, bottom-right, bottom-left.
    GLfloat texCoords[8];
    // Texture matrix, column-major: coordinate to tile texture (scale, offset), and in the third
    // column the part's bottom-left corner for gl_FragCoord.
    GLfloat matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, left, H - bottom, 1, 0, 0, 0, 0, 1};
    if (sampler == TileSampler::Rectangle) {
        const GLfloat c[] = {left, top, right, top, right, bottom, left, bottom};
        std::copy(c, c + 8, texCoords);
        // Rectangle coordinates are already pixels from the top, so a shift is enough: x 300 with
        // inX 200 becomes texel 100.
        matrix[12] = static_cast<float>(-tile.inX);
        matrix[13] = static_cast<float>(-tile.inY);
    } else {
        const GLfloat c[] = {left / W,  1 - top / H,    right / W, 1 - top / H,
                             right / W, 1 - bottom / H, left / W,  1 - bottom / H};
        std::copy(c, c + 8, texCoords);
        // s: picture pixels from the tile's left; t: rows from the tile's top (its first row).
        matrix[0] = W / static_cast<float>(tile.inWidth);
        // With W 1000, inX 200 and inWidth 500, picture pixel 300 has s 0.3, which becomes 0.3 * 2
        // - 0.4 = 0.2, or 100 of the tile's 500 pixels.
        matrix[12] = static_cast<float>(-tile.inX) / static_cast<float>(tile.inWidth);
        // The negative scale turns the bottom-up t into rows from the top. With H 1000, inY 200
        // and inHeight 500, row 300 has t 0.7, which becomes 0.7 * -2 + 1.6 = 0.2, or row 100 of
        // the tile.
        matrix[5] = -H / static_cast<float>(tile.inHeight);
        matrix[13] = (H - static_cast<float>(tile.inY)) / static_cast<float>(tile.inHeight);
    }
    const GLfloat corners[] = {x, y, x + w, y, x + w, y + h, x, y + h};

    GLint previousActive = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &previousActive);
    // Each texture unit has its own matrix stack, so using a separate unit leaves unit 0's matrix
    // alone. A GLSL program applies such a matrix only where its source reads it.
    glActiveTexture(GL_TEXTURE0 + kTileMatrixUnit);
    GLint previousMode = GL_MODELVIEW;
    glGetIntegerv(GL_MATRIX_MODE, &previousMode);
    glMatrixMode(GL_TEXTURE);
    glPushMatrix();
    glLoadMatrixf(matrix);
    glActiveTexture(GL_TEXTURE0);
    if (id != 0) {
        glEnable(target);
        glBindTexture(target, id);
    }
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(2, GL_FLOAT, 0, texCoords);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, corners);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    if (id != 0) {
        glBindTexture(target, 0);
        glDisable(target);
    }
    // The pop must hit the stack that was pushed, and unit 0 has been active since. The matrix
    // mode and the active unit are put back last.
    glActiveTexture(GL_TEXTURE0 + kTileMatrixUnit);
    glMatrixMode(GL_TEXTURE);
    glPopMatrix();
    glMatrixMode(static_cast<GLenum>(previousMode));
    glActiveTexture(static_cast<GLenum>(previousActive));
}

// A tile of a chain's picture, which the chain draws with its tile program in use.
namespace {

// Reports the tile's size, from which the renderer takes its viewport and bands, and passes the
// drawing on to the chain. It keeps a reference, so the chain must outlive it.
class ChainTile : public ofBaseDraws {
public:
    ChainTile(PassChain& chain, const Tile& tile) : chain(chain), tile(tile) {}
    using ofBaseDraws::draw;
    void draw(float x, float y) override { draw(x, y, getWidth(), getHeight()); }
    void draw(float x, float y, float w, float h) override { chain.draw(x, y, w, h); }
    float getWidth() override { return static_cast<float>(tile.width); }
    float getHeight() override { return static_cast<float>(tile.height); }

private:
    PassChain& chain;
    Tile tile;
};

} // namespace

// `shader` has to be the program rewritten for tiles. Stops at the first tile that fails, with
// `problem` set and the earlier tiles already in `pixels`.
bool renderTiled(const DecodedPicture& picture, const std::vector<Tile>& tiles, TileSampler sampler,
                 PassChain* chain, unsigned long revision, OffscreenRenderer& renderer,
                 Shader& shader, const std::function<void()>& setUniforms, ExportPixels& pixels,
                 GLenum format, GLenum type, std::string& problem) {
    const std::size_t pixelBytes =
        static_cast<std::size_t>(pixels.alpha ? 4 : 3) * bytesPerSample(pixels.sample);
    TileQuad quad;
    for (const Tile& tile : tiles) {
        if (!quad.load(picture, tile, sampler, problem)) {
            return false;
        }
        // The output's rows are bottom first.
        const std::size_t row = static_cast<std::size_t>(pixels.height - tile.y - tile.height);
        // Address of the tile's bottom-left pixel: in a picture 1000 high, a tile at y 0 with
        // height 400 starts at output row 600, and x 200 at 8 bytes a pixel adds 1600 bytes.
        unsigned char* at = pixels.bytes.data() + row * pixels.pitch +
                            static_cast<std::size_t>(tile.x) * pixelBytes;
        std::unique_ptr<ChainTile> chainTile;
        if (chain) {
            // Set again for each tile because the texture changes, though the size given stays the
            // whole picture's.
            chain->setPicture(quad.textureId(), static_cast<int>(picture.width),
                              static_cast<int>(picture.height), picture.sample, revision);
            chain->setTile(tile);
            chainTile = std::make_unique<ChainTile>(*chain, tile);
        }
        ofBaseDraws& drawn = chainTile ? static_cast<ofBaseDraws&>(*chainTile) : quad;
        // The row length makes the renderer step a full output row between tile rows. It rounds
        // that step up to 4 bytes, and `pixels.pitch` must agree with it.
        if (!renderer.render(drawn, shader, setUniforms, at, format, type, problem, pixels.width)) {
            return false;
        }
    }
    return true;
}
