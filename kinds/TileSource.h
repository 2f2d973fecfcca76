#pragma once
#include <string>
#include <vector>

// The fragment shader of the plain path (GLSL 1.10/1.20, one picture sampler) made to draw one
// tile of a picture larger than a texture, with no OpenGL. The tile is drawn with the whole
// picture's texture coordinates, so gl_TexCoord means what it would on one big texture; each
// lookup of the picture sampler turns its coordinate into the tile texture's through the texture
// matrix of unit kTileMatrixUnit (xy scaled and moved), whose third column holds the tile's
// bottom-left corner in picture pixels, added to gl_FragCoord. Built-in state needs no
// declaration, so the source's lines, #extension lines and preprocessor branches stay as they
// are.
inline constexpr int kTileMatrixUnit = 1;

struct TileSource {
    bool ok = false;
    std::string source;
    std::string problem; // when not ok: why the shader cannot be drawn in tiles
};

// `source` with every texture2D / texture2DRect lookup of `sampler` and every gl_FragCoord
// rewritten. Refused when the sampler is used other than declared and looked up directly (handed
// to a function, a projective lookup, its size asked), which the rewrite could not follow.
TileSource tileFragmentSource(const std::string& source, const std::string& sampler);

// The uniform a pass of the chain drawing a tile reads: xy scales and zw moves the coordinate of
// a lookup of the picture into the tile texture's.
inline constexpr const char* kTileUniform = "viewer_tile";

// A pass's complete fragment source (as assembled for the driver, with its #line directive)
// made to draw a tile: kTileUniform declared ahead of the shader's own text, and every
// texture2D / texture / textureLod lookup of the `samplers` that read the picture moved through
// it. The pass's coordinates and its gl_FragCoord already follow the drawn quad, which covers
// the tile's part of the whole picture's 0..1. Refused as tileFragmentSource is.
TileSource tilePassSource(const std::string& source, const std::vector<std::string>& samplers);

// The lookup, the nearest-filtered twin of the picture's texture and the picture's size in
// texels that exactLookupSource's helper uses.
inline constexpr const char* kExactLookup = "viewer_exact";
inline constexpr const char* kExactNearest = "viewer_nearest";
inline constexpr const char* kExactSize = "viewer_texels";

// A fragment shader whose texture2D / texture lookups of the picture's sampler2D `samplers`
// give a texel's stored value when they fall on its centre: a linear filter at a normalised
// coordinate, which single precision cannot put exactly on a centre for sizes other than powers
// of two, would blend in a sliver of the neighbour. Each lookup goes through a helper that reads
// kExactNearest (the same texture, filtered nearest) there and its own sampler elsewhere.
// Refused as tileFragmentSource is, or when a sampler is not a uniform sampler2D.
TileSource exactLookupSource(const std::string& source, const std::vector<std::string>& samplers);
