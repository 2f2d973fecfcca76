/*
 * Finds another program's window over one X connection, reads its place and pixels, and sends it
 * input. Key methods all end in fakeKey(), which adds the modifiers, while pointer positions are
 * turned from window to root coordinates with geometry(). Xlib buffers requests, so the input
 * methods finish with XSync to have the server process them before they return. Calls that talk to
 * the server need connected() to be true first.
 */
#include "xclient.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cctype>
#include <cstdio>
#include <thread>

namespace {
// Xlib's default handler ends the process on a protocol error. With this one, a request for a
// window that has just gone fails through its return value instead.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}
} // namespace

XClient::XClient(const std::string& display) {
    dpy = XOpenDisplay(display.c_str());
    // The handler applies to the whole process, not just to this connection.
    XSetErrorHandler(ignoreErrors);
}

XClient::~XClient() {
    if (dpy) {
        XCloseDisplay(dpy);
    }
}

void XClient::sync() {
    // False keeps events that are already queued.
    XSync(dpy, False);
}

unsigned long XClient::waitForWindow(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        Window root = DefaultRootWindow(dpy), parent, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(dpy, root, &root, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count; ++i) {
                XWindowAttributes a;
                // A child may vanish after the tree was read; its attributes then fail and it is
                // passed over.
                if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable) {
                    // Copy the id before the list that holds it is freed.
                    Window w = children[i];
                    XFree(children);
                    if (a.x != 0 || a.y != 0) {
                        XMoveWindow(dpy, w, 0, 0);
                        XSync(dpy, False);
                        // Give the program a frame or two to repaint the moved window.
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    }
                    return w;
                }
            }
            if (children) {
                XFree(children);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

bool XClient::windowExists(unsigned long window) {
    XWindowAttributes a;
    return XGetWindowAttributes(dpy, window, &a) != 0;
}

XClient::Geometry XClient::geometry(unsigned long window) {
    // Zeroed so that a window that is gone reports width and height 0.
    XWindowAttributes a{};
    XGetWindowAttributes(dpy, window, &a);
    int x = 0, y = 0;
    Window child;
    // The attributes give a position relative to the parent window. Translating the window's own
    // (0, 0) gives its place on the root, even when a window manager has put it inside a frame.
    XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    return {x, y, a.width, a.height};
}

XClient::Image XClient::grab(unsigned long window) {
    Image image;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, window, &a)) {
        return image;
    }
    // The server refuses this for a window that is unmapped or partly off screen. The result is
    // then null and the caller gets an image of size 0 by 0.
    XImage* xi = XGetImage(dpy, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!xi) {
        return image;
    }
    image.width = a.width;
    image.height = a.height;
    image.rgb.resize(static_cast<size_t>(a.width) * a.height * 3);
    // A 24-bit visual keeps each pixel as the bytes blue, green, red, pad: rows are read straight
    // from the image. Anything else goes through XGetPixel.
    const bool bgrx = xi->bits_per_pixel == 32 && xi->byte_order == LSBFirst &&
                      xi->red_mask == 0xFF0000 && xi->green_mask == 0xFF00 && xi->blue_mask == 0xFF;
    for (int y = 0; y < a.height; ++y) {
        uint8_t* out = &image.rgb[static_cast<size_t>(y) * a.width * 3];
        if (bgrx) {
            // Rows are found by bytes_per_line, as they can be padded beyond the pixels.
            const auto* in = reinterpret_cast<const uint8_t*>(xi->data + y * xi->bytes_per_line);
            for (int x = 0; x < a.width; ++x, in += 4, out += 3) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
            continue;
        }
        for (int x = 0; x < a.width; ++x, out += 3) {
            const unsigned long p = XGetPixel(xi, x, y);
            // The shifts bring each 8-bit channel down to one byte: with the usual masks, 0x336699
            // becomes 0x33, 0x66, 0x99.
            out[0] = static_cast<uint8_t>((p & xi->red_mask) >> 16);
            out[1] = static_cast<uint8_t>((p & xi->green_mask) >> 8);
            out[2] = static_cast<uint8_t>(p & xi->blue_mask);
        }
    }
    // Frees the pixel data along with the structure.
    XDestroyImage(xi);
    return image;
}

bool XClient::Image::savePpm(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        return false;
    }
    // The rows in rgb already have the order and layout that P6 wants, so they follow the text
    // header as they are.
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    std::fwrite(rgb.data(), 1, rgb.size(), f);
    std::fclose(f);
    return true;
}

namespace {

KeySym keysymFor(const std::string& name) {
    return XStringToKeysym(name.c_str());
}

// "a" and "A" sit on the same key, so the keycode alone cannot tell them apart. The length test
// keeps names such as "F1" and "Escape" from holding Shift.
bool needsShift(const std::string& name) {
    return name.size() == 1 && std::isupper(static_cast<unsigned char>(name[0]));
}

const std::string kControl = "Control+";

bool needsControl(const std::string& name) {
    return name.compare(0, kControl.size(), kControl) == 0;
}

std::string bareKey(const std::string& name) {
    return needsControl(name) ? name.substr(kControl.size()) : name;
}

// Modifiers go down before the key and come up after it: "Control+A" presses Control, Shift, A and
// releases A, Shift, Control. The release must be given the same name as the press, or a modifier
// stays held.
void fakeKey(Display* dpy, const std::string& keysym, bool down) {
    const std::string key = bareKey(keysym);
    if (down && needsControl(keysym)) {
        XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XK_Control_L), True, CurrentTime);
    }
    if (down && needsShift(key)) {
        XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XK_Shift_L), True, CurrentTime);
    }
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, keysymFor(key)), down, CurrentTime);
    if (!down && needsShift(key)) {
        XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XK_Shift_L), False, CurrentTime);
    }
    if (!down && needsControl(keysym)) {
        XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, XK_Control_L), False, CurrentTime);
    }
    XSync(dpy, False);
}

} // namespace

void XClient::keyDown(unsigned long window, const std::string& keysym) {
    Geometry g = geometry(window);
    // With no source window and the root as destination, the coordinates are absolute on the
    // screen.
    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, g.x, g.y);
    fakeKey(dpy, keysym, true);
}

void XClient::keyUp(const std::string& keysym) {
    fakeKey(dpy, keysym, false);
}

void XClient::pressKey(unsigned long window, const std::string& keysym) {
    keyDown(window, keysym);
    keyUp(keysym);
}

void XClient::pressKeyHere(const std::string& keysym) {
    fakeKey(dpy, keysym, true);
    fakeKey(dpy, keysym, false);
}

void XClient::movePointer(unsigned long window, int x, int y) {
    Geometry g = geometry(window);
    XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, g.x + x, g.y + y);
    XSync(dpy, False);
}

void XClient::button(int number, bool down) {
    // Acts where the pointer is, so movePointer() comes first when the place matters.
    XTestFakeButtonEvent(dpy, static_cast<unsigned>(number), down, CurrentTime);
    XSync(dpy, False);
}

std::string XClient::title(unsigned long window) {
    char* name = nullptr;
    std::string text;
    // Xlib allocates the name, so it is copied and then freed. A window without a title gives an
    // empty string.
    if (XFetchName(dpy, window, &name) && name) {
        text = name;
        XFree(name);
    }
    return text;
}

void XClient::requestClose(unsigned long window) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // An empty event mask sends the message to the client that created the window, whatever events
    // it selected.
    XSendEvent(dpy, window, False, NoEventMask, &e);
    XSync(dpy, False);
}

void XClient::resize(unsigned long window, int width, int height) {
    XResizeWindow(dpy, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(dpy, False);
}
