#pragma once
// Helpers for the graphics tests that read back what the real driver drew.
#include "gl_window.h"
#include "graphics/ofBitmapFont.h"
#include "util/ofGL.h"
#include "log_capture.h"

#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace glcheck {

using Pixel = XClient::Image::Pixel;
inline const Pixel kBackground{200, 200, 200};

using LogCapture = ::LogCapture;

// Compares the frame inside [x0, x0 + w) x [y0, y0 + h) with `expected`, and a one-pixel ring
// around it with the background; reports the first few differences.
inline testing::AssertionResult regionIs(const XClient::Image& frame, int x0, int y0, int w, int h,
                                         const std::function<Pixel(int x, int y)>& expected) {
    int wrong = 0;
    std::ostringstream report;
    for (int y = y0 - 1; y <= y0 + h; ++y) {
        for (int x = x0 - 1; x <= x0 + w; ++x) {
            if (x < 0 || y < 0 || x >= frame.width || y >= frame.height) {
                continue;
            }
            const bool inside = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
            const Pixel want = inside ? expected(x - x0, y - y0) : kBackground;
            const Pixel got = frame.at(x, y);
            if (!(got == want) && ++wrong <= 8) {
                report << " (" << x << "," << y << ") is " << got.r << "," << got.g << "," << got.b
                       << " not " << want.r << "," << want.g << "," << want.b << ";";
            }
        }
    }
    if (wrong == 0) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << wrong << " pixels differ:" << report.str();
}

inline testing::AssertionResult frameIsBackground(const XClient::Image& frame) {
    return regionIs(frame, 0, 0, frame.width, frame.height, [](int, int) { return kBackground; });
}

// The pixels a text should cover: each glyph of the layout drawn from the font table, with the
// glyph's origin row (its bottom row of capitals) on pixel row y - 1 just above the raster line
// y, so the 14-row cell spans rows y - 11 to y + 2.
inline std::vector<bool> textMask(const std::string& text, float x, float y, int width,
                                  int height) {
    std::vector<bool> mask(static_cast<size_t>(width) * height, false);
    for (const ofBitmapTextStep& step : ofBitmapTextLayout(text, x, y)) {
        if (step.kind != ofBitmapTextStep::Glyph) {
            continue;
        }
        for (int row = 0; row < OF_BITMAP_GLYPH_ROWS; ++row) {
            for (int col = 0; col < OF_BITMAP_GLYPH_WIDTH; ++col) {
                if (!(ofBitmapFont[step.code][row] & (0x80 >> col))) {
                    continue;
                }
                const int px = static_cast<int>(step.x) + col;
                const int py = static_cast<int>(step.y) + OF_BITMAP_GLYPH_ORIGIN_ROW - 1 - row;
                if (px >= 0 && py >= 0 && px < width && py < height) {
                    mask[static_cast<size_t>(py) * width + px] = true;
                }
            }
        }
    }
    return mask;
}

// The whole frame shows exactly the given texts in `colour` on the background.
struct Text {
    std::string text;
    float x, y;
};
inline testing::AssertionResult frameShowsText(const XClient::Image& frame,
                                               const std::vector<Text>& texts, Pixel colour) {
    std::vector<bool> mask(static_cast<size_t>(frame.width) * frame.height, false);
    for (const Text& t : texts) {
        const std::vector<bool> one = textMask(t.text, t.x, t.y, frame.width, frame.height);
        for (size_t i = 0; i < mask.size(); ++i) {
            mask[i] = mask[i] || one[i];
        }
    }
    return regionIs(frame, 0, 0, frame.width, frame.height, [&](int x, int y) {
        return mask[static_cast<size_t>(y) * frame.width + x] ? colour : kBackground;
    });
}

// A vertex as the driver passed it to rasterisation: window position (origin bottom-left) and
// texture coordinate.
struct FeedbackVertex {
    float x, y, s, t;
};

// The distinct vertices of the polygons `draw` sends through the pipeline, in feedback mode.
inline std::vector<FeedbackVertex> feedbackVertices(const std::function<void()>& draw) {
    std::vector<GLfloat> buffer(4096);
    glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D_COLOR_TEXTURE, buffer.data());
    glRenderMode(GL_FEEDBACK);
    draw();
    const GLint used = glRenderMode(GL_RENDER);
    std::vector<FeedbackVertex> vertices;
    const int perVertex = 3 + 4 + 4; // x y z, RGBA colour, s t r q
    for (GLint i = 0; i < used;) {
        const auto token = static_cast<GLint>(buffer[i++]);
        if (token != GL_POLYGON_TOKEN) {
            ADD_FAILURE() << "unexpected feedback token " << token;
            break;
        }
        const auto count = static_cast<int>(buffer[i++]);
        for (int v = 0; v < count; ++v, i += perVertex) {
            const FeedbackVertex fv{buffer[i], buffer[i + 1], buffer[i + 7], buffer[i + 8]};
            bool seen = false;
            for (const FeedbackVertex& other : vertices) {
                seen = seen || (other.x == fv.x && other.y == fv.y);
            }
            if (!seen) {
                vertices.push_back(fv);
            }
        }
    }
    return vertices;
}

// Finds the vertex at window position (x, y), within a hundredth of a pixel.
inline const FeedbackVertex* vertexAt(const std::vector<FeedbackVertex>& vertices, float x,
                                      float y) {
    for (const FeedbackVertex& v : vertices) {
        if (std::abs(v.x - x) < 0.01f && std::abs(v.y - y) < 0.01f) {
            return &v;
        }
    }
    return nullptr;
}

} // namespace glcheck
