/*
 * Gives a test an X server, pooled when the build has a pool and the default screen size is asked
 * for, otherwise a new Xvfb. The constructor tries takePooled(), which claims a slot through a
 * file lock, and then falls back to startXvfb(). At most one of poolLock and pid is set, so the
 * destructor either gives the slot back or ends the child.
 */
#include "xserver.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The pid can be positive even when Xvfb failed to start. Callers tell by the display name, which
// is left untouched in that case.
pid_t startXvfb(int width, int height, bool detached, std::string* display) {
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (detached) {
            setsid();
        } else {
            prctl(PR_SET_PDEATHSIG, SIGTERM); // never outlive the test
        }
        // Xvfb reports each display number it tries; only the chosen one matters.
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 2);
        if (detached) { // nothing of the caller's output stays open
            dup2(devnull, 0);
            dup2(devnull, 1);
        }
        // The write end of the pipe stays open across exec, and Xvfb writes its display number to
        // it.
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
               "-nolisten", "tcp", "-noreset", (char*)nullptr);
        // Reached only if exec fails. _exit skips the exit handlers and buffered output copied
        // from the parent.
        _exit(127);
    }
    // Without this close the parent would hold a write end itself, and a dead Xvfb would cost the
    // full timeout instead of giving end of file at once.
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    // Waits up to 10 seconds for each byte. "99" and a newline give the display ":99".
    while (pid > 0 && poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    close(fds[0]);
    if (!number.empty()) {
        *display = ":" + number;
    }
    return pid;
}

#ifdef XSERVER_POOL_DIR
namespace {

int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

// Waits until the server shows no window (the last test's programs may still be going) and lets
// go of any key still held; false if the server does not answer.
bool readyForNextTest(const std::string& display) {
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) {
        return false;
    }
    XSetErrorHandler(ignoreErrors);
    bool clear = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!clear && std::chrono::steady_clock::now() < deadline) {
        Window root = DefaultRootWindow(dpy), parent, *children = nullptr;
        unsigned int count = 0;
        // Each round starts out clear, and one viewable window is enough to make it wait again.
        clear = true;
        if (XQueryTree(dpy, root, &root, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count && clear; ++i) {
                XWindowAttributes a;
                clear = !XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable;
            }
            if (children) {
                XFree(children);
            }
        }
        if (!clear) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    char keys[32];
    XQueryKeymap(dpy, keys);
    for (int code = 8; code < 256; ++code) {
        // The map has one bit per keycode: code 38 is bit 6 of byte 4. Keycodes start at 8.
        if (keys[code / 8] & (1 << (code % 8))) {
            XTestFakeKeyEvent(dpy, static_cast<unsigned>(code), False, CurrentTime);
        }
    }
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return clear;
}

} // namespace
#endif

bool PrivateXServer::takePooled() {
#ifdef XSERVER_POOL_DIR
    for (int slot = 0;; ++slot) {
        const std::string stem = std::string(XSERVER_POOL_DIR) + "/slot-" + std::to_string(slot);
        // Close-on-exec keeps programs started by the test from inheriting the descriptor, which
        // would hold the lock after the test closes it.
        const int fd = open((stem + ".lock").c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            return false; // no more slots
        }
        // Does not block: a slot held by another test is passed over for the next one.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::string display;
            std::getline(std::ifstream(stem + ".display"), display);
            if (!display.empty() && readyForNextTest(display)) {
                poolLock = fd;
                displayName = display;
                return true;
            }
        }
        // This also drops the lock when it was taken but the server was not ready.
        close(fd);
    }
#else
    return false;
#endif
}

PrivateXServer::PrivateXServer(int width, int height) {
    // Pooled servers are started with this size, so other sizes need their own.
    if (width == 1280 && height == 1024 && takePooled()) {
        return;
    }
    pid = startXvfb(width, height, false, &displayName);
}

PrivateXServer::~PrivateXServer() {
    if (poolLock >= 0) {
        // Closing releases the lock; the pooled server keeps running for the next test.
        close(poolLock);
    }
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status;
        // Waits until the server has ended and reaps it, so no zombie is left.
        waitpid(pid, &status, 0);
    }
}
