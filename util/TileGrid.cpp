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

// How many parts a side needs so that each, with a margin wherever a neighbour is, fits.
int partsAlong(int size, int limit, int margin) {
    if (size <= limit) {
        return 1;
    }
    const int room = limit - 2 * margin;
    return (size + room - 1) / room;
}

} // namespace

bool planTiles(int width, int height, int limit, int margin, std::vector<Tile>& tiles,
               std::string& why) {
    tiles.clear();
    if ((width > limit || height > limit) && limit - 2 * margin < 1) {
        why = "a tile margin of " + std::to_string(margin) +
              " pixels leaves no room in the driver's textures of " + std::to_string(limit) +
              " pixels; give a smaller --tile-margin";
        return false;
    }
    const std::vector<int> xs = cuts(width, partsAlong(width, limit, margin));
    const std::vector<int> ys = cuts(height, partsAlong(height, limit, margin));
    for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
        for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
            Tile t;
            t.x = xs[i];
            t.y = ys[j];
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
