#pragma once
// What the viewer's window should show, worked out without OpenGL: the grey background, the
// picture at (10, 40) with brightness and contrast applied, and the text lines in the bitmap
// font. Compared pixel by pixel with a grab of the real window.
#include "xclient.h"

#include <cstdint>
#include <string>
#include <vector>

namespace viewer {

inline constexpr int kWindowWidth = 1024;
inline constexpr int kWindowHeight = 768;
inline constexpr int kPictureX = 10;
inline constexpr int kPictureY = 40;

// A decoded 8-bit picture, RGB, top row first.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    XClient::Image::Pixel at(int x, int y) const {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};
// Decodes a picture file with FreeImage; empty on failure.
Picture loadPicture(const std::string& path);

// How the picture reaches the screen.
enum class Sampling {
    Texels,   // one texel per pixel (rectangle texture)
    EdgeInset // 2D power-of-two texture with the 1-texel edge inset, linearly filtered
};

class ExpectedFrame {
public:
    ExpectedFrame();

    // The picture at (kPictureX, kPictureY) through rgb = (c - 0.5) * contrast + 0.5 +
    // brightness, each channel within `tolerance` of the result.
    void drawPicture(const Picture& picture, float contrast, float brightness, Sampling sampling,
                     int tolerance);
    // Text in white with the first glyph's origin at (x, y), as glBitmap draws it.
    void drawText(const std::string& text, int x, int y);
    // A solid rectangle, exact colour.
    void fill(int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b);
    // The three overlay lines.
    void drawOverlay(const std::string& fps, float brightness, float contrast);

    // Empty when `actual` matches; otherwise a description of the differences.
    std::string mismatch(const XClient::Image& actual) const;
    XClient::Image image() const;

private:
    struct Cell {
        uint8_t r, g, b, tolerance;
    };
    Cell& cell(int x, int y) { return cells[static_cast<size_t>(y) * kWindowWidth + x]; }
    const Cell& cell(int x, int y) const {
        return cells[static_cast<size_t>(y) * kWindowWidth + x];
    }
    std::vector<Cell> cells;
};

// Fixed-point text with 7 decimals, the way the overlay writes its numbers.
std::string sevenDecimals(float value);

// Reads the frame-rate number drawn after "fps: " on the first line ("" if it is unreadable).
// It is taken from the rows only the first line occupies, so it is found whatever it says.
std::string readFpsText(const XClient::Image& screen);

} // namespace viewer
