#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// A connection to an X display, to find a program's window, read its pixels and send it input
// the way a user or a window manager would.
class XClient {
public:
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool connected() const { return dpy != nullptr; }

    // The first mapped top-level window, waiting up to the timeout; 0 if none appeared. Like a
    // window manager placing it, this moves the window to (0, 0): with no window manager it
    // sits at (-1, -1), partly off screen, where its pixels cannot be read.
    unsigned long waitForWindow(std::chrono::milliseconds timeout);
    bool windowExists(unsigned long window);

    struct Geometry {
        int x, y, width, height;
    };
    Geometry geometry(unsigned long window);

    struct Image {
        int width = 0, height = 0;
        std::vector<uint8_t> rgb; // top row first, 3 bytes per pixel
        struct Pixel {
            int r, g, b;
            bool operator==(const Pixel& o) const { return r == o.r && g == o.g && b == o.b; }
        };
        Pixel at(int x, int y) const {
            if (x < 0 || y < 0 || x >= width || y >= height) {
                return {-1, -1, -1};
            }
            const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            return {p[0], p[1], p[2]};
        }
        // Writes a binary PPM, for looking at a failure.
        bool savePpm(const std::string& path) const;
    };
    // The window's client area as it is on screen now.
    Image grab(unsigned long window);

    // Presses and releases a key through XTEST with the pointer in the window's top-left pixel
    // (inside the window, so it has the focus, but left of the picture); `keysym` names
    // an X keysym ("a", "A", "Escape", "F1", "Left"). Upper-case letters hold Shift, a
    // "Control+" prefix holds Control.
    void pressKey(unsigned long window, const std::string& keysym);
    void keyDown(unsigned long window, const std::string& keysym);
    void keyUp(const std::string& keysym);
    // The same with the pointer left where it is (it must be over the window).
    void pressKeyHere(const std::string& keysym);

    // Moves the pointer to (x, y) in the window, as a user's mouse would.
    void movePointer(unsigned long window, int x, int y);
    // Presses or releases a pointer button (1 left, 4 and 5 the wheel) where the pointer is.
    void button(int number, bool down);
    void click(int number) {
        button(number, true);
        button(number, false);
    }
    // The window's title.
    std::string title(unsigned long window);

    // Asks the window to close the way a window manager does: a WM_DELETE_WINDOW message.
    void requestClose(unsigned long window);
    void resize(unsigned long window, int width, int height);

    void sync();

private:
    struct _XDisplay* dpy = nullptr;
};
