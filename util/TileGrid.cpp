#include "util/TileGrid.h"

#include <algorithm>

namespace {

// Where the parts along one side start: `count` parts as even as can be.
std::vector<int> cuts(int size, int count) {
    std::vector<int> at;
    for (int i = 0; i <= count; ++i) {
        at.push_back(static_cast<int>(static_cast<long long>(size) * i / count));
    }
    return at;
}

// How many parts the side from `at`, `size` long, of a side `whole` long needs so that each,
// with a margin wherever the picture goes on, fits. 0 when the margin leaves no room.
int partsAlong(int at, int size, int whole, int limit, int margin) {
    if (size + std::min(margin, at) + std::min(margin, whole - at - size) <= limit) {
        return 1;
    }
    const int room = limit - 2 * margin;
    return room < 1 ? 0 : (size + room - 1) / room;
}

// The tiles of the part x, y, w x h of a width x height picture.
bool plan(int width, int height, int x, int y, int w, int h, int limit, int margin,
          std::vector<Tile>& tiles, std::string& why) {
    tiles.clear();
    const int nx = partsAlong(x, w, width, limit, margin);
    const int ny = partsAlong(y, h, height, limit, margin);
    if (nx == 0 || ny == 0) {
        why = "a tile margin of " + std::to_string(margin) +
              " pixels leaves no room in the driver's textures of " + std::to_string(limit) +
              " pixels; give a smaller --tile-margin";
        return false;
    }
    const std::vector<int> xs = cuts(w, nx), ys = cuts(h, ny);
    for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
        for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
            Tile t;
            t.x = x + xs[i];
            t.y = y + ys[j];
            t.width = xs[i + 1] - xs[i];
            t.height = ys[j + 1] - ys[j];
            t.inX = std::max(0, t.x - margin);
            t.inY = std::max(0, t.y - margin);
            t.inWidth = std::min(width, t.x + t.width + margin) - t.inX;
            t.inHeight = std::min(height, t.y + t.height + margin) - t.inY;
            tiles.push_back(t);
        }
    }
    return true;
}

} // namespace

bool planTiles(int width, int height, int limit, int margin, std::vector<Tile>& tiles,
               std::string& why) {
    return plan(width, height, 0, 0, width, height, limit, margin, tiles, why);
}

bool planPartTiles(int width, int height, int x, int y, int w, int h, int limit, int margin,
                   std::vector<Tile>& tiles, std::string& why) {
    return plan(width, height, x, y, w, h, limit, margin, tiles, why);
}
