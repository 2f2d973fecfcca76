#pragma once

// Where the picture sits in the window and at what scale, with no OpenGL: fitting, zooming
// around a point, panning with clamping, and the mapping between window and picture pixels.
// The picture lives in the area below the text: the window less a 10-pixel margin at the left,
// right and bottom and the 40-pixel top.
class ViewTransform {
public:
    enum class Mode {
        Fit,    // the largest scale that fits the area, never above 1:1; follows the window
        Actual, // 1:1
        Free,   // zoomed or panned by hand
    };

    static constexpr int kLeft = 10;
    static constexpr int kTop = 40;
    static constexpr int kRight = 10;
    static constexpr int kBottom = 10;
    static constexpr double kMaxScale = 32.0;
    static constexpr double kStep = 1.25;

    // A new window size; a fitted picture refits.
    void setWindow(int width, int height);
    // A new picture, anchored at the area's top-left: fit and 1:1 carry over; the first picture,
    // or one after a free zoom, opens 1:1 when it fits the area and fitted when it does not.
    void setPicture(int width, int height);

    void fit();
    // 1:1 at the area's top-left, where a picture that fits opens.
    void actualSize();
    // Multiplies the scale by `factor` keeping the picture point under window point (x, y)
    // where it is, within the zoom limits and the pan clamp.
    void zoomAt(double factor, double x, double y);
    // The same around the area's centre.
    void zoomCentre(double factor);
    void panBy(double dx, double dy);

    Mode mode() const { return current; }
    double scale() const { return zoom; }
    // The window position of the picture's top-left corner.
    double originX() const { return x0; }
    double originY() const { return y0; }
    int windowWidth() const { return ww; }
    int windowHeight() const { return wh; }
    int pictureWidth() const { return pw; }
    int pictureHeight() const { return ph; }
    // Whether the picture is drawn texel for texel at whole-pixel positions.
    bool oneToOne() const;

    double fitScale() const;
    double minScale() const;

    // The picture pixel under window pixel (x, y); false outside the picture.
    bool pictureAt(int x, int y, int& px, int& py) const;

private:
    void clamp();
    double areaWidth() const;
    double areaHeight() const;

    int ww = 1024, wh = 768;
    int pw = 0, ph = 0;
    Mode current = Mode::Free;
    double zoom = 1.0;
    double x0 = kLeft, y0 = kTop;
};
