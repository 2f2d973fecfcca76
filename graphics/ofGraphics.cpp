/*
 * Keeps the drawing colour and draws bitmap-font text with GL raster calls. Setting a colour both
 * records it here and sends it to GL, so reading it back needs no GL query. Text is first laid out
 * as steps that either move the raster position or stamp a glyph.
 */
#include "graphics/ofGraphics.h"

#include "graphics/ofBitmapFont.h"
#include "util/ofGL.h"

#include <algorithm>

namespace {

ofColorRecord currentColor{255, 255, 255, 255};

float unit(int component) {
    return std::clamp(component / 255.0f, 0.0f, 1.0f);
}

} // namespace

void ofSetColor(int r, int g, int b, int a) {
    const float rf = unit(r), gf = unit(g), bf = unit(b), af = unit(a);
    // Recorded after clamping: a red of 300 reads back as 255.
    currentColor = {rf * 255, gf * 255, bf * 255, af * 255};
    glColor4f(rf, gf, bf, af);
}

ofColorRecord ofGetCurrentColor() {
    return currentColor;
}

void ofDrawBitmapString(const std::string& text, float x, float y) {
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_SWAP_BYTES, 0);
    glPixelStorei(GL_UNPACK_LSB_FIRST, 0);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    // Glyph rows are packed bytes; GL's default alignment of 4 would misread them.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (const ofBitmapTextStep& step : ofBitmapTextLayout(text, x, y)) {
        if (step.kind == ofBitmapTextStep::MoveTo) {
            glRasterPos2f(step.x, step.y);
        } else {
            glBitmap(OF_BITMAP_GLYPH_WIDTH, OF_BITMAP_GLYPH_ROWS, 0, OF_BITMAP_GLYPH_ORIGIN_ROW,
                     OF_BITMAP_GLYPH_WIDTH, 0, ofBitmapFont[step.code]);
        }
    }
    glPopClientAttrib();
}
