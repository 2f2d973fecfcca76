/*
 * Paints the expected window into an array of cells, each holding a colour and the error allowed
 * per channel, then compares that array with a grab of the real window. A new frame is plain grey
 * and later drawing overwrites earlier cells, tolerance included, so the picture has to be drawn
 * before the text. The frame rate can't be known in advance: readFpsText recovers it from the grab
 * by matching glyphs, and the caller draws that text into the frame before asking for the
 * mismatch. Text drawing and reading share one font table and the same pixel positions, so a
 * change to one needs the same change in the other.
 */
#include "viewer_frame.h"

#include "graphics/ofBitmapFont.h"

#include <FreeImage.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace viewer {

namespace {
constexpr uint8_t kGrey = 200;
}

// Each failure returns the initial 0 x 0 picture, for which drawPicture paints nothing; a caller
// that needs a picture has to check its width.
Picture loadPicture(const std::string& path) {
    Picture picture;
    FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
    if (format == FIF_UNKNOWN) {
        return picture;
    }
    FIBITMAP* loaded = FreeImage_Load(format, path.c_str(), 0);
    if (!loaded) {
        return picture;
    }
    // The conversion makes a separate bitmap, so the loaded one is released before the null check
    // and doesn't leak when the conversion fails.
    FIBITMAP* bitmap = FreeImage_ConvertTo24Bits(loaded);
    FreeImage_Unload(loaded);
    if (!bitmap) {
        return picture;
    }
    picture.width = static_cast<int>(FreeImage_GetWidth(bitmap));
    picture.height = static_cast<int>(FreeImage_GetHeight(bitmap));
    picture.rgb.resize(static_cast<size_t>(picture.width) * picture.height * 3);
    for (int y = 0; y < picture.height; ++y) {
        // FreeImage keeps the bottom row first.
        const BYTE* line = FreeImage_GetScanLine(bitmap, picture.height - 1 - y);
        for (int x = 0; x < picture.width; ++x) {
            uint8_t* out = &picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3];
            // The FI_RGBA_ offsets hide the platform's channel order, which may be blue first, so
            // the stored bytes are always red, green, blue.
            out[0] = line[x * 3 + FI_RGBA_RED];
            out[1] = line[x * 3 + FI_RGBA_GREEN];
            out[2] = line[x * 3 + FI_RGBA_BLUE];
        }
    }
    FreeImage_Unload(bitmap);
    return picture;
}

// Tolerance 0 makes untouched background count: a stray pixel outside the picture and text is a
// mismatch.
ExpectedFrame::ExpectedFrame()
    : cells(static_cast<size_t>(kWindowWidth) * kWindowHeight, Cell{kGrey, kGrey, kGrey, 0}) {}

namespace {

// Smallest power of two not below v: 300 gives 512, 256 stays 256, and 1 or less gives 1.
int nextPowerOfTwo(int v) {
    int p = 1;
    while (p < v) {
        p *= 2;
    }
    return p;
}

// Linear filtering of a 2D texture of `size` texels (a picture of `extent` texels at its
// start) drawn over `extent` pixels with the edge inset: texture coordinates run from 1/size
// to (extent - 1)/size. Gives the lower texel and the weight of the upper one for pixel i.
void insetSample(int i, int extent, int size, int* lower, double* weight) {
    const double s0 = 1.0 / size, s1 = static_cast<double>(extent - 1) / size;
    const double s = s0 + (i + 0.5) / extent * (s1 - s0);
    // Texel centres lie at half positions, hence the 0.5. With extent 4 and size 4, pixel 0 has s
    // = 0.3125 and u = 0.75, so texels 0 and 1 mix with weight 0.75 on texel 1; pixel 3 has u =
    // 2.25, mixing texels 2 and 3.
    const double u = s * size - 0.5;
    *lower = static_cast<int>(std::floor(u));
    *weight = u - *lower;
}

} // namespace

void ExpectedFrame::drawPicture(const Picture& picture, float contrast, float brightness,
                                Sampling sampling, int tolerance) {
    const int tw = nextPowerOfTwo(picture.width), th = nextPowerOfTwo(picture.height);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            double c[3];
            if (sampling == Sampling::Texels) {
                XClient::Image::Pixel p = picture.at(x, y);
                c[0] = p.r, c[1] = p.g, c[2] = p.b;
            } else {
                int x0, y0;
                double fx, fy;
                insetSample(x, picture.width, tw, &x0, &fx);
                insetSample(y, picture.height, th, &y0, &fy);
                // A picture one texel wide or high has no upper neighbour; the clamp reuses its
                // single texel.
                const int x1 = std::min(x0 + 1, picture.width - 1);
                const int y1 = std::min(y0 + 1, picture.height - 1);
                const XClient::Image::Pixel p00 = picture.at(x0, y0), p10 = picture.at(x1, y0),
                                            p01 = picture.at(x0, y1), p11 = picture.at(x1, y1);
                const int a[4][3] = {{p00.r, p00.g, p00.b},
                                     {p10.r, p10.g, p10.b},
                                     {p01.r, p01.g, p01.b},
                                     {p11.r, p11.g, p11.b}};
                for (int k = 0; k < 3; ++k) {
                    // Blends along x within the upper and the lower row, then between the rows
                    // along y.
                    c[k] = (1 - fy) * ((1 - fx) * a[0][k] + fx * a[1][k]) +
                           fy * ((1 - fx) * a[2][k] + fx * a[3][k]);
                }
            }
            uint8_t out[3];
            for (int k = 0; k < 3; ++k) {
                // Contrast scales around the middle, then brightness shifts. White at contrast 0.9
                // and brightness 0 gives 0.95, stored as 242; at contrast 1.1 it gives 1.05, which
                // the clamp brings back to 255.
                const double v = (c[k] / 255.0 - 0.5) * contrast + 0.5 + brightness;
                out[k] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
            }
            const int sx = kPictureX + x, sy = kPictureY + y;
            // The picture's origin is inside the window, so just the right and bottom edges need
            // clipping.
            if (sx < kWindowWidth && sy < kWindowHeight) {
                cell(sx, sy) = {out[0], out[1], out[2], static_cast<uint8_t>(tolerance)};
            }
        }
    }
}

void ExpectedFrame::drawText(const std::string& text, int x, int y) {
    int penX = x;
    for (unsigned char ch : text) {
        // Characters outside the range are dropped without moving the pen, so they leave no gap.
        if (ch < 32 || ch > 127) {
            continue;
        }
        for (int row = 0; row < OF_BITMAP_GLYPH_ROWS; ++row) {
            // Row 0 is the bottom of the cell, 3 rows below the origin's pixel row (y - 1).
            const int sy = y + 2 - row;
            const unsigned char bits = ofBitmapFont[ch][row];
            for (int bit = 0; bit < OF_BITMAP_GLYPH_WIDTH; ++bit) {
                const int sx = penX + bit;
                // The highest bit is the leftmost pixel. Clear bits leave the cell beneath as it
                // was, so text has no background box.
                if ((bits & (0x80 >> bit)) && sx >= 0 && sx < kWindowWidth && sy >= 0 &&
                    sy < kWindowHeight) {
                    cell(sx, sy) = {255, 255, 255, 0};
                }
            }
        }
        penX += OF_BITMAP_GLYPH_WIDTH;
    }
}

void ExpectedFrame::fill(int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    for (int sy = std::max(y, 0); sy < std::min(y + h, kWindowHeight); ++sy) {
        for (int sx = std::max(x, 0); sx < std::min(x + w, kWindowWidth); ++sx) {
            cell(sx, sy) = {r, g, b, 0};
        }
    }
}

void ExpectedFrame::drawOverlay(const std::string& fps, float brightness, float contrast) {
    // readFpsText depends on this x, this y and the five-character prefix to find the number.
    drawText("fps: " + fps, 10, 18);
    drawText("brightness (a/s) : " + sevenDecimals(brightness), 10, 28);
    drawText("contrast (z/x): " + sevenDecimals(contrast), 10, 38);
}

std::string ExpectedFrame::mismatch(const XClient::Image& actual) const {
    // Checked first because the loop below reads the grab over the full expected size.
    if (actual.width != kWindowWidth || actual.height != kWindowHeight) {
        return "window is " + std::to_string(actual.width) + "x" + std::to_string(actual.height);
    }
    std::ostringstream report;
    // The bounds start inverted, so the first differing pixel sets all four.
    int count = 0, minX = kWindowWidth, minY = kWindowHeight, maxX = -1, maxY = -1;
    for (int y = 0; y < kWindowHeight; ++y) {
        for (int x = 0; x < kWindowWidth; ++x) {
            const Cell& e = cell(x, y);
            const XClient::Image::Pixel a = actual.at(x, y);
            if (std::abs(a.r - e.r) <= e.tolerance && std::abs(a.g - e.g) <= e.tolerance &&
                std::abs(a.b - e.b) <= e.tolerance) {
                continue;
            }
            // Details stop after five pixels, while the count and the bounding box still cover the
            // rest.
            if (count < 5) {
                report << "  (" << x << ", " << y << "): got " << a.r << "," << a.g << "," << a.b
                       << " want " << int(e.r) << "," << int(e.g) << "," << int(e.b) << " +-"
                       << int(e.tolerance) << "\n";
            }
            ++count;
            minX = std::min(minX, x), minY = std::min(minY, y);
            maxX = std::max(maxX, x), maxY = std::max(maxY, y);
        }
    }
    if (count == 0) {
        return "";
    }
    std::ostringstream head;
    head << count << " pixels differ, within (" << minX << ", " << minY << ")-(" << maxX << ", "
         << maxY << "):\n";
    return head.str() + report.str();
}

XClient::Image ExpectedFrame::image() const {
    XClient::Image img;
    img.width = kWindowWidth;
    img.height = kWindowHeight;
    img.rgb.reserve(cells.size() * 3);
    // Cells are stored row by row from the top, so appending them in order gives the image's rows;
    // tolerances are dropped.
    for (const Cell& c : cells) {
        img.rgb.insert(img.rgb.end(), {c.r, c.g, c.b});
    }
    return img;
}

std::string sevenDecimals(float value) {
    // Even the largest float fits: 39 digits, sign, point, 7 decimals and the terminator.
    char text[64];
    std::snprintf(text, sizeof text, "%.7f", static_cast<double>(value));
    return text;
}

std::string readFpsText(const XClient::Image& screen) {
    // Glyph rows 3 (the origin's row) to 13 of the first line sit in screen rows 17 up to 7,
    // which no other line reaches.
    const int lineY = 18, firstRow = 3;
    std::string text;
    // Starts just after "fps: " and steps one glyph cell at a time.
    for (int penX = 10 + 5 * OF_BITMAP_GLYPH_WIDTH; penX + 8 <= kWindowWidth; penX += 8) {
        unsigned char seen[OF_BITMAP_GLYPH_ROWS] = {};
        bool blank = true;
        for (int row = firstRow; row < OF_BITMAP_GLYPH_ROWS; ++row) {
            for (int bit = 0; bit < OF_BITMAP_GLYPH_WIDTH; ++bit) {
                const XClient::Image::Pixel p = screen.at(penX + bit, lineY + 2 - row);
                // Text is pure white, so an exact comparison separates it from the grey
                // background.
                if (p == XClient::Image::Pixel{255, 255, 255}) {
                    seen[row] |= 0x80 >> bit;
                    blank = false;
                }
            }
        }
        // An empty cell ends the number; if it is the first one, the result is "".
        if (blank) {
            return text;
        }
        char found = 0;
        for (char candidate : std::string("0123456789.-")) {
            const unsigned char* glyph = ofBitmapFont[static_cast<int>(candidate)];
            // Rows below firstRow are left out on both sides, since the second line's cells
            // overlap them on screen.
            if (std::equal(glyph + firstRow, glyph + OF_BITMAP_GLYPH_ROWS, seen + firstRow)) {
                found = candidate;
                break;
            }
        }
        // One unknown glyph discards the digits already read, so a partial number isn't mistaken
        // for the whole.
        if (!found) {
            return "";
        }
        text += found;
    }
    return text;
}

} // namespace viewer
