/*
 * Keeps one mapping, window position = origin + picture position * zoom, and updates it for
 * window, picture, zoom and pan changes. Updates leave the origin at the area's top-left or pass
 * it through the clamp, ready for drawing and pixel lookup. In Fit mode a resize recomputes the
 * scale; in the other modes it keeps the scale and moves only the origin.
 */
#include "view/ViewTransform.h"

#include <algorithm>
#include <cmath>

double ViewTransform::areaWidth() const {
    // At least 1, so a window narrower than the margins still gives a positive fit scale.
    return std::max(1, ww - kLeft - kRight);
}

double ViewTransform::areaHeight() const {
    return std::max(1, wh - kTop - kBottom);
}

double ViewTransform::fitScale() const {
    if (pw <= 0 || ph <= 0) {
        return 1.0;
    }
    return std::min({1.0, areaWidth() / pw, areaHeight() / ph});
}

double ViewTransform::minScale() const {
    return std::min(fitScale() / 2, 1.0 / 32);
}

bool ViewTransform::oneToOne() const {
    return zoom == 1.0 && x0 == std::floor(x0) && y0 == std::floor(y0);
}

void ViewTransform::setWindow(int width, int height) {
    ww = std::max(width, 1);
    wh = std::max(height, 1);
    if (current == Mode::Fit) {
        fit();
    } else {
        clamp();
    }
}

void ViewTransform::setPicture(int width, int height) {
    pw = std::max(width, 0);
    ph = std::max(height, 0);
    x0 = kLeft;
    y0 = kTop;
    const bool fits = pw <= areaWidth() && ph <= areaHeight();
    if (current == Mode::Fit || (current == Mode::Free && !fits)) {
        fit();
    } else {
        current = Mode::Actual;
        zoom = 1.0;
        clamp();
    }
}

void ViewTransform::fit() {
    current = Mode::Fit;
    zoom = fitScale();
    x0 = kLeft;
    y0 = kTop;
}

void ViewTransform::actualSize() {
    current = Mode::Actual;
    zoom = 1.0;
    x0 = kLeft;
    y0 = kTop;
}

void ViewTransform::zoomAt(double factor, double x, double y) {
    if (!(factor > 0) || pw <= 0 || ph <= 0) {
        return;
    }
    const double next = std::clamp(zoom * factor, minScale(), kMaxScale);
    if (next == zoom) {
        return;
    }
    // Taken with the old zoom, before it changes: x 110 with x0 10 at zoom 1 is px 100, so at zoom
    // 2 x0 becomes 110 - 200 = -90.
    const double px = (x - x0) / zoom, py = (y - y0) / zoom;
    zoom = next;
    x0 = x - px * zoom;
    y0 = y - py * zoom;
    current = Mode::Free;
    clamp();
}

void ViewTransform::zoomCentre(double factor) {
    zoomAt(factor, kLeft + areaWidth() / 2, kTop + areaHeight() / 2);
}

void ViewTransform::panBy(double dx, double dy) {
    x0 += dx;
    y0 += dy;
    // Leaving Fit keeps the next resize from undoing the pan.
    if (current == Mode::Fit) {
        current = Mode::Free;
    }
    clamp();
}

// A picture smaller than the area stays inside it; a larger one leaves no gap at either side.
void ViewTransform::clamp() {
    const auto axis = [](double& origin, double extent, double lo, double size) {
        const double hi = lo + size;
        if (extent <= size) {
            origin = std::clamp(origin, lo, hi - extent);
        } else {
            // The bounds swap because hi - extent is now below lo: extent 2000 in 10..1014 lets
            // the origin run from -986 to 10.
            origin = std::clamp(origin, hi - extent, lo);
        }
    };
    axis(x0, pw * zoom, kLeft, areaWidth());
    axis(y0, ph * zoom, kTop, areaHeight());
    // Whole-pixel origins let oneToOne() hold after a pan by fractions.
    if (zoom == 1.0) {
        x0 = std::round(x0);
        y0 = std::round(y0);
    }
}

bool ViewTransform::pictureAt(int x, int y, int& px, int& py) const {
    if (pw <= 0 || ph <= 0) {
        return false;
    }
    // The pixel's centre decides, as the rasteriser does.
    const double fx = std::floor((x + 0.5 - x0) / zoom);
    const double fy = std::floor((y + 0.5 - y0) / zoom);
    // Compared as doubles, before the casts, so a far-off position cannot overflow an int.
    if (fx < 0 || fy < 0 || fx >= pw || fy >= ph) {
        return false;
    }
    px = static_cast<int>(fx);
    py = static_cast<int>(fy);
    return true;
}
