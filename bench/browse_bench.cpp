// The picture window's figures, measured on the real viewer under a private Xvfb:
//  - next picture (4 MP PNGs, the next one decoded ahead): key press to first changed pixel,
//    next to two presses at once (the second picture not decoded ahead) and to a brightness
//    key on the same fitted picture;
//  - a brightness key on a fitted 4 MP and a fitted 16 MP picture;
//  - CPU time per second at the 60 frames per second cap, a fitted 16 MP picture at rest against
//    the plain run, runs alternating;
//  - wheel zoom and drag on the fitted 16 MP picture: event to changed pixel;
//  - peak resident memory browsing 50 pictures of 4 MP against showing one of them.
// Prints one markdown table. Usage: browse_bench VIEWER DATA_DIR [--steps N] [--cpu-runs N]
#include "child_process.h"
#include "proc_figures.h"
#include "xclient.h"
#include "xserver.h"

#include <FreeImage.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Every picture has a patch of its own colour at its top-left corner; fitted, the probe is in it.
constexpr int kPatch = 256;
const int kProbeX = 10 + 20, kProbeY = 40 + 20;
constexpr auto kAheadPause = 2500ms;

struct Colour {
    int r, g, b;
};
Colour patchColour(int k) {
    return {(k * 41 + 30) % 200 + 20, (k * 73 + 90) % 200 + 20, 128};
}

bool writePicture(const std::string& path, int w, int h, int k) {
    FIBITMAP* bitmap = FreeImage_Allocate(w, h, 24);
    if (!bitmap) {
        return false;
    }
    uint32_t seed = 12345u + static_cast<uint32_t>(k);
    const Colour c = patchColour(k);
    for (int y = 0; y < h; ++y) {
        BYTE* p = FreeImage_GetScanLine(bitmap, h - 1 - y);
        for (int x = 0; x < w; ++x, p += 3) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>(seed >> 28) - 8;
            int v[3] = {x * 255 / w + noise, y * 255 / h + noise, ((x + y + k * 50) / 3) & 255};
            if (x < kPatch && y < kPatch) {
                v[0] = c.r, v[1] = c.g, v[2] = c.b;
            }
            p[FI_RGBA_RED] = static_cast<BYTE>(std::clamp(v[0], 0, 255));
            p[FI_RGBA_GREEN] = static_cast<BYTE>(std::clamp(v[1], 0, 255));
            p[FI_RGBA_BLUE] = static_cast<BYTE>(std::clamp(v[2], 0, 255));
        }
    }
    const bool ok = FreeImage_Save(FIF_PNG, bitmap, path.c_str(), PNG_Z_DEFAULT_COMPRESSION);
    FreeImage_Unload(bitmap);
    return ok;
}

class Viewer {
public:
    Viewer(const std::string& display, const std::string& binary, const std::string& folder,
           std::vector<std::string> args)
        : x(display) {
        ChildProcess::Options options;
        options.argv = {binary};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.workingDirectory = folder;
        options.env["DISPLAY"] = display;
        process = std::make_unique<ChildProcess>(options);
        window = x.waitForWindow(30s);
        dpy = XOpenDisplay(display.c_str());
        // In the window, so that it has the keyboard, but off the picture: no value line.
        x.movePointer(window, 1020, 764);
    }
    ~Viewer() {
        if (dpy) {
            XCloseDisplay(dpy);
        }
        process->terminate();
        int status;
        process->waitExit(10s, &status);
    }
    bool ok() const { return window != 0 && dpy != nullptr; }
    pid_t pid() const { return process->id(); }

    Colour probe(int px = kProbeX, int py = kProbeY) {
        XImage* image = XGetImage(dpy, window, px, py, 1, 1, AllPlanes, ZPixmap);
        if (!image) {
            return {-1, -1, -1};
        }
        const unsigned long p = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff),
                static_cast<int>(p & 0xff)};
    }
    // The time of the first look at which `done` holds for the probe, or a zero time after 10 s.
    template <typename Done>
    Clock::time_point waitProbe(Done done, int px = kProbeX, int py = kProbeY) {
        const auto deadline = Clock::now() + 10s;
        for (;;) {
            const Colour c = probe(px, py);
            const auto now = Clock::now();
            if (done(c)) {
                return now;
            }
            if (now > deadline) {
                return Clock::time_point{};
            }
        }
    }
    Clock::time_point waitColour(const Colour& want) {
        return waitProbe([&](const Colour& c) {
            return std::abs(c.r - want.r) <= 2 && std::abs(c.g - want.g) <= 2 &&
                   std::abs(c.b - want.b) <= 2;
        });
    }
    Clock::time_point waitChange(const Colour& from, int px = kProbeX, int py = kProbeY) {
        return waitProbe(
            [&](const Colour& c) { return c.r != from.r || c.g != from.g || c.b != from.b; }, px,
            py);
    }
    void key(const char* keysym, int times = 1) {
        const KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(keysym));
        for (int i = 0; i < times; ++i) {
            XTestFakeKeyEvent(dpy, code, True, CurrentTime);
            XTestFakeKeyEvent(dpy, code, False, CurrentTime);
        }
        XFlush(dpy);
    }

    XClient x;
    std::unique_ptr<ChildProcess> process;
    unsigned long window = 0;
    Display* dpy = nullptr;
};

double sinceMs(Clock::time_point t0, Clock::time_point t1) {
    return t1.time_since_epoch().count() ? ms(t1 - t0) : 10000;
}

// Brightness key to changed pixel, a and s in turn, on whatever the viewer shows at the probe.
Stats brightnessKey(Viewer& v, int presses) {
    std::vector<double> times;
    for (int i = 0; i < presses; ++i) {
        const Colour before = v.probe();
        const auto t0 = Clock::now();
        v.key(i % 2 == 0 ? "a" : "s");
        times.push_back(sinceMs(t0, v.waitChange(before)));
        std::this_thread::sleep_for(300ms);
    }
    return stats(times);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s VIEWER DATA_DIR [--steps N] [--cpu-runs N]\n", argv[0]);
        return 2;
    }
    const std::string viewer = fs::absolute(argv[1]).string(), data = argv[2];
    int steps = 10, cpuRuns = 3;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--steps") {
            steps = std::atoi(argv[i + 1]);
        } else if (a == "--cpu-runs") {
            cpuRuns = std::atoi(argv[i + 1]);
        }
    }
    char pattern[] = "/tmp/browse-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        return 1;
    }
    const std::string root = pattern;
    const fs::path work = fs::path(root) / "work";
    fs::create_directories(work / "data");
    fs::create_directories(fs::path(root) / "many");
    for (const char* name : {"foo.png", "myShader.vert", "myShader.frag"}) {
        fs::copy_file(fs::path(data) / name, work / "data" / name);
    }
    FreeImage_Initialise(FALSE);
    const int kPictures = 50;
    std::fprintf(stderr, "writing %d pictures of 4 MP and one of 16 MP...\n", kPictures);
    for (int k = 0; k < kPictures; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "/p%02d.png", k);
        if (!writePicture(root + "/many" + name, 2048, 2048, k)) {
            return 1;
        }
    }
    const std::string big = root + "/big16.png";
    writePicture(big, 4096, 4096, 0);
    FreeImage_DeInitialise();

    PrivateXServer server;
    if (server.display().empty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    std::vector<std::string> rows;
    auto row = [&rows](const std::string& figure, const std::string& value, const std::string& peer,
                       const std::string& ratio, const std::string& goal, const std::string& met) {
        rows.push_back("| " + figure + " | " + value + " | " + peer + " | " + ratio + " | " + goal +
                       " | " + met + " |");
    };
    const std::string folder = work.string();

    // Browsing: steps to a picture decoded ahead, then two steps at once.
    long browsePeak = 0;
    Stats key4;
    {
        Viewer v(server.display(), viewer, folder, {root + "/many"});
        if (!v.ok() || !v.waitColour(patchColour(0)).time_since_epoch().count()) {
            std::fprintf(stderr, "the viewer did not show the first picture\n");
            return 1;
        }
        std::this_thread::sleep_for(1500ms);
        int at = 0;
        std::vector<double> warm, twice;
        for (int i = 0; i < steps; ++i) {
            const auto t0 = Clock::now();
            v.key("n");
            warm.push_back(sinceMs(t0, v.waitColour(patchColour(++at))));
            // Time for the look-ahead, which may be slow on a busy machine.
            std::this_thread::sleep_for(kAheadPause);
        }
        for (int i = 0; i < steps; ++i) {
            const auto t0 = Clock::now();
            v.key("n", 2);
            at += 2;
            twice.push_back(sinceMs(t0, v.waitColour(patchColour(at))));
            std::this_thread::sleep_for(kAheadPause);
        }
        key4 = brightnessKey(v, steps);
        const Stats w = stats(warm), t = stats(twice);
        row("next picture, decoded ahead: key → changed pixel (ms), " + std::to_string(steps) +
                " steps",
            fmt(w), "brightness key, same picture: " + fmt(key4), fmt(w.median / key4.median, 2),
            "≤ 100 ms, ≤ 2× key", w.median <= 100 && w.median <= 2 * key4.median ? "yes" : "NO");
        row("two steps at once, the second not decoded ahead (ms)", fmt(t), "one step: " + fmt(w),
            fmt(t.median / w.median, 2), "", "");
        // The rest of the list, each shown before the next step.
        while (at < kPictures - 1) {
            v.key("n");
            v.waitColour(patchColour(++at));
            std::this_thread::sleep_for(300ms);
        }
        browsePeak = statusKiB(v.pid(), "VmHWM:");
    }
    {
        Viewer v(server.display(), viewer, folder, {root + "/many/p00.png"});
        v.waitColour(patchColour(0));
        std::this_thread::sleep_for(1500ms);
        brightnessKey(v, 2);
        const long onePeak = statusKiB(v.pid(), "VmHWM:");
        row("peak resident memory (MiB), browsing 50 × 4 MP", fmt(browsePeak / 1024.0),
            "showing one: " + fmt(onePeak / 1024.0),
            fmt(static_cast<double>(browsePeak) / onePeak, 3), "≤ 1.2×",
            browsePeak <= 1.2 * onePeak ? "yes" : "NO");
    }

    // 16 MP: brightness key, zoom and drag.
    {
        Viewer v(server.display(), viewer, folder, {big});
        v.waitColour(patchColour(0));
        std::this_thread::sleep_for(1000ms);
        const Stats key16 = brightnessKey(v, steps);
        row("brightness key → changed pixel (ms), fitted 4 MP", fmt(key4), "", "", "≤ 50 ms",
            key4.median <= 50 ? "yes" : "NO");
        row("brightness key → changed pixel (ms), fitted 16 MP", fmt(key16), "", "", "≤ 150 ms",
            key16.median <= 150 ? "yes" : "NO");
        // Wheel steps in and out around a point, then a drag, each event to a changed pixel
        // away from the cursor.
        std::vector<double> events;
        v.x.movePointer(v.window, 500, 400);
        std::this_thread::sleep_for(200ms);
        for (int i = 0; i < 2 * steps; ++i) {
            const Colour before = v.probe(300, 300);
            const auto t0 = Clock::now();
            v.x.click(i < steps ? 4 : 5);
            events.push_back(sinceMs(t0, v.waitChange(before, 300, 300)));
        }
        v.x.click(4);
        v.x.click(4);
        std::this_thread::sleep_for(200ms);
        v.x.button(1, true);
        for (int i = 0; i < 2 * steps; ++i) {
            const Colour before = v.probe(300, 300);
            const auto t0 = Clock::now();
            v.x.movePointer(v.window, 500 + 7 * (i + 1), 400 + 5 * (i + 1));
            events.push_back(sinceMs(t0, v.waitChange(before, 300, 300)));
        }
        v.x.button(1, false);
        const Stats e = stats(events);
        row("wheel or drag event → changed pixel (ms), fitted 16 MP, " +
                std::to_string(events.size()) + " events",
            fmt(e), "", "", "≤ 33 ms (30 frames/s)", e.median <= 33 ? "yes" : "NO");
    }

    // CPU per second at the cap: fitted 16 MP at rest against the plain run.
    std::vector<double> plain, fitted;
    for (int run = 0; run < 2 * cpuRuns; ++run) {
        const bool large = run % 2 == 1;
        Viewer v(server.display(), viewer, folder,
                 large ? std::vector<std::string>{big} : std::vector<std::string>{});
        if (large) {
            v.waitColour(patchColour(0));
        }
        std::this_thread::sleep_for(1500ms);
        const long long c0 = cpuNs(v.pid());
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(3s);
        const long long c1 = cpuNs(v.pid());
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        (large ? fitted : plain).push_back((c1 - c0) / 1e6 / seconds);
    }
    const Stats p = stats(plain), f = stats(fitted);
    row("CPU ms per second at 60 fps, fitted 16 MP at rest, " + std::to_string(cpuRuns) +
            " runs each",
        fmt(f), "plain run: " + fmt(p), fmt(f.median / p.median, 3), "≤ 1.10×",
        f.median <= 1.10 * p.median ? "yes" : "NO");

    std::printf("| figure | median [min–max] | peer | ratio | goal | met |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const std::string& r : rows) {
        std::printf("%s\n", r.c_str());
    }
    fs::remove_all(root);
    return 0;
}
