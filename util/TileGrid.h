#pragma once
#include <string>
#include <vector>

// How a picture larger than the driver's textures is shaded in pieces, with no OpenGL: each tile
// writes its own part of the picture and reads a margin around it, so that a filter reaching no
// further than the margin sees the same neighbours as in one big texture. Picture pixels, (0,0)
// at the top-left, rows down.
struct Tile {
    int x = 0, y = 0, width = 0, height = 0;         // the part it writes
    int inX = 0, inY = 0, inWidth = 0, inHeight = 0; // the part its texture holds
};

// The tiles of a width x height picture whose textures are at most `limit` pixels a side, in
// rows from the top, each reading `margin` pixels beyond its part wherever the picture goes on.
// A picture within the limit is one tile. False with `why` set when the margin leaves a texture
// of that size no room for a part.
bool planTiles(int width, int height, int limit, int margin, std::vector<Tile>& tiles,
               std::string& why);

// The tiles that write only the part x, y, w x h of a width x height picture (what a window
// shows of it), reading their margin from the picture around it.
bool planPartTiles(int width, int height, int x, int y, int w, int h, int limit, int margin,
                   std::vector<Tile>& tiles, std::string& why);
