#pragma once
#include "graphics/ofBaseTypes.h"
#include "kinds/EffectPlan.h"
#include "params/ParamModel.h"
#include "picture/PixelBuffer.h"
#include "util/TileGrid.h"
#include "util/ofGL.h"

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Shader;
class PictureTexture;

// The moment a frame shows, and what the window's mouse says.
struct FrameInfo {
    double time = 0;               // seconds
    double delta = 0;              // seconds since the frame before
    int index = 0;                 // frames before this one
    std::array<float, 4> date{};   // year, month 1-12, day, seconds since midnight
    std::array<float, 4> mouse{};  // Shadertoy's: cursor while pressed, where pressed (< 0: up)
    std::array<float, 2> cursor{}; // the cursor, picture pixels, y up
};

// The passes of one or more shader files run in order, each file reading the output of the one
// before (the first the picture): one program per pass, a texture for each buffer a pass writes
// at the picture's precision (8-bit, 16-bit or float unless the pass asks for float or sRGB),
// kept while the sizes stay, pictures the files name, and the values each pass is told every
// frame. The last pass is built into the caller's Shader and drawn, as a picture is, wherever
// and at whatever size the caller draws this; the passes before it run first, once per frame
// and only when something they read has changed. Needs a current GL context.
class PassChain : public ofBaseDraws {
public:
    PassChain();
    ~PassChain() override;
    PassChain(const PassChain&) = delete;
    PassChain& operator=(const PassChain&) = delete;

    // Builds every pass's program and decodes the pictures the files name; the program that
    // draws the output goes into `output` (which must hold none). False with one or more lines
    // in `report` (the first naming the file and what is wrong), and nothing kept.
    bool build(const std::vector<EffectPlan>& files, Shader& output,
               std::vector<std::string>& report);
    // The parameters of every pass of every file: the programs' own uniforms with what the
    // files declare of them, a name two files share as "N:name" (file N, from 1).
    const std::vector<Param>& parameters() const { return params; }
    bool animated() const { return moving; }

    // The picture the first file reads: a 2D texture, rows bottom first; `revision` changes
    // whenever its pixels do.
    void setPicture(GLuint texture, int width, int height, SampleType sample,
                    unsigned long revision);
    // The values every pass gets (by name; a file's own for "N:name"), and the viewer's two.
    void setValues(const std::vector<Param>& values, float contrast, float brightness);
    // A new frame; the passes before the last run again if they move with time or frames.
    void setFrame(const FrameInfo& frame);
    // Runs the passes before the last if anything they read changed. False with `error` when a
    // buffer cannot be made (its size beyond the driver's, or an expression that gives no size).
    bool prepare(std::string& error);
    // Why the passes before the last could not run when last asked; "" when they ran.
    const std::string& problem() const { return lastError; }
    // Numbers that change whenever the output would, other than by the last program's own
    // uniforms (for a cache of the drawn output).
    std::vector<double> state() const;

    // With the output program in use: the output, its top-left corner at (x, y), w x h large in
    // the current projection. With no program in use: the picture as it is.
    using ofBaseDraws::draw;
    void draw(float x, float y) override;
    void draw(float x, float y, float w, float h) override;
    float getWidth() override { return static_cast<float>(pictureWidth); }
    float getHeight() override { return static_cast<float>(pictureHeight); }

    void release();

    // A picture beyond the texture limit is drawn in tiles when the chain is one pass that reads
    // it through direct lookups: that pass is built again for tiles (see kinds/TileSource.h)
    // into `tiled`, which owns its program. False with `why` when the chain cannot draw tiles.
    bool buildTiles(Shader& tiled, std::string& why);
    // The tile the program of buildTiles draws, the picture (setPicture: the whole picture's size,
    // the tile's texture, rows top first) holding its part with the margin. With that program in
    // use, draw() draws the tile's part at (x, y), w x h large.
    void setTile(const Tile& tile) { currentTile = tile; }

private:
    struct Buffer;
    struct Pass;
    bool buildPass(const PassPlan& plan, int file, Pass& pass, std::vector<std::string>& report);
    bool loadPictures(const EffectPlan& plan, int file, std::vector<std::string>& report);
    int bufferIndex(const std::string& name);
    bool sizeOf(const Pass& pass, int& width, int& height, std::string& error) const;
    bool allocate(Buffer& buffer, int width, int height, GLenum internal, std::string& error);
    void runPass(Pass& pass, std::string& error);
    void bindInputs(const Pass& pass, int width, int height, const float mvp[16]);
    void unbindInputs(const Pass& pass);
    // Rebuilds a pass that reads the picture so that its lookups at texel centres are exact;
    // leaves it as it is when the rewrite cannot follow it.
    void makeExact(std::unique_ptr<Pass>& pass);
    void drawQuad(const Pass& pass, const float* corners);
    void drawTile(float x, float y, float w, float h);
    std::vector<double> key() const;

    std::vector<std::unique_ptr<Buffer>> buffers;
    std::map<std::string, int> bufferNames;
    std::vector<std::unique_ptr<Pass>> passes; // the last one draws the output
    std::unique_ptr<Pass> tilePass;            // the output pass built for tiles
    Tile currentTile;
    std::vector<std::unique_ptr<PictureTexture>> pictures;
    std::vector<Param> params;
    bool moving = false;

    GLuint pictureTexture = 0;
    int pictureWidth = 0, pictureHeight = 0;
    SampleType pictureSample = SampleType::Byte;
    unsigned long pictureRevision = 0;
    std::vector<Param> values;
    float contrast = 1, brightness = 0;
    FrameInfo frame;
    unsigned long frameSerial = 0;
    std::vector<double> prepared;
    bool preparedOnce = false;
    std::string lastError;
};
