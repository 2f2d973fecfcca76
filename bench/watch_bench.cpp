// Watch mode's figures, measured on the real viewer under a private Xvfb:
//  - save to first changed pixel, for a rename-over save of the fragment shader, next to key
//    press to first changed pixel (the same frame loop and drawing with no file in the way);
//  - CPU time per second at the 60 frames per second cap, with --watch and without, runs
//    alternating;
//  - 1000 saves in a row (twice), then saves spaced so that each one is built, half of them
//    broken: resident memory and open descriptors before and after, and the last save shown.
// Prints one markdown table. Usage: watch_bench VIEWER DATA_DIR [--saves N] [--cpu-runs N]
// [--cpu-seconds S].
#include "child_process.h"
#include "proc_figures.h"
#include "xclient.h"
#include "xserver.h"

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
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The mid-grey patch of data/foo.png (exactly 128), in window coordinates.
const int kProbeX = 10 + 32, kProbeY = 40 + 176;

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The shader with `extra` added to the brightness, and a comment that makes each save unique.
std::string variant(const std::string& original, const std::string& extra, long serial) {
    std::string text = original;
    const std::string from = "+ brightness";
    text.replace(text.find(from), from.size(), "+ brightness" + extra);
    return text + "// save " + std::to_string(serial) + "\n";
}

// Renames a freshly written file over `path`, the way most editors save.
void saveByRename(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".swp";
    writeFile(tmp, text);
    std::rename(tmp.c_str(), path.c_str());
}

// Open descriptors of the process, to see that reloads leave none behind.
int openDescriptors(pid_t pid) {
    int n = 0;
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!dir) {
        return -1;
    }
    while (const dirent* e = readdir(dir)) {
        n += e->d_name[0] != '.';
    }
    closedir(dir);
    return n;
}

// A viewer on the private server, with a fast one-pixel reader of its window.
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

    int probe() {
        XImage* image = XGetImage(dpy, window, kProbeX, kProbeY, 1, 1, AllPlanes, ZPixmap);
        if (!image) {
            return -1;
        }
        const unsigned long p = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return static_cast<int>((p >> 16) & 0xff);
    }
    // Waits until the probe's red differs from `from` (or equals `to` when given); the time
    // of the first look that saw it, or a negative time after 5 s.
    Clock::time_point waitProbe(int from, int to = -1) {
        const auto deadline = Clock::now() + 5s;
        for (;;) {
            const int v = probe();
            const auto now = Clock::now();
            if (to >= 0 ? v == to : v != from) {
                return now;
            }
            if (now > deadline) {
                return Clock::time_point{};
            }
        }
    }
    void key(const char* keysym) {
        const KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(keysym));
        XTestFakeKeyEvent(dpy, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy, code, False, CurrentTime);
        XFlush(dpy);
    }

    XClient x;
    std::unique_ptr<ChildProcess> process;
    unsigned long window = 0;
    Display* dpy = nullptr;
};

std::string makeFolder(const std::string& root, const std::string& data) {
    const fs::path folder = fs::path(root) / "work";
    fs::create_directories(folder / "data");
    for (const char* name : {"foo.png", "myShader.vert", "myShader.frag"}) {
        fs::copy_file(fs::path(data) / name, folder / "data" / name,
                      fs::copy_options::overwrite_existing);
    }
    return folder.string();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s VIEWER DATA_DIR [--saves N] [--cpu-runs N] "
                     "[--cpu-seconds S]\n",
                     argv[0]);
        return 2;
    }
    const std::string viewer = fs::absolute(argv[1]).string(), data = argv[2];
    int saves = 20, cpuRuns = 5;
    double cpuSeconds = 3;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--saves") {
            saves = std::atoi(argv[i + 1]);
        } else if (a == "--cpu-runs") {
            cpuRuns = std::atoi(argv[i + 1]);
        } else if (a == "--cpu-seconds") {
            cpuSeconds = std::atof(argv[i + 1]);
        }
    }
    char pattern[] = "/tmp/watch-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        return 1;
    }
    const std::string root = pattern;
    const std::string folder = makeFolder(root, data);
    const std::string frag = folder + "/data/myShader.frag";
    const std::string original = readFile(frag);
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

    {
        Viewer v(server.display(), viewer, folder, {"--watch"});
        if (!v.ok() || v.waitProbe(-1, 128).time_since_epoch().count() == 0) {
            std::fprintf(stderr, "the viewer did not show the picture\n");
            return 1;
        }
        // Save to changed pixel: 128 and 192 (brightness + 0.25) in turn.
        std::vector<double> saveMs, keyMs;
        long serial = 0;
        for (int i = 0; i < saves; ++i) {
            const bool brighter = i % 2 == 0;
            const int before = v.probe();
            const std::string text = variant(original, brighter ? " + 0.25" : "", ++serial);
            writeFile(frag + ".swp", text);
            const auto t0 = Clock::now();
            std::rename((frag + ".swp").c_str(), frag.c_str());
            const auto t1 = v.waitProbe(before);
            saveMs.push_back(t1.time_since_epoch().count() ? ms(t1 - t0) : 5000);
            std::this_thread::sleep_for(150ms);
        }
        // Key press to changed pixel: a and s in turn move the grey by 3 levels.
        for (int i = 0; i < saves; ++i) {
            const int before = v.probe();
            const auto t0 = Clock::now();
            v.key(i % 2 == 0 ? "a" : "s");
            const auto t1 = v.waitProbe(before);
            keyMs.push_back(t1.time_since_epoch().count() ? ms(t1 - t0) : 5000);
            std::this_thread::sleep_for(150ms);
        }
        const Stats save = stats(saveMs), key = stats(keyMs);
        row("save → changed pixel (ms), " + std::to_string(saves) + " rename-over saves", fmt(save),
            "key → changed pixel: " + fmt(key), fmt(save.median / key.median, 2), "≤ 50 ms",
            save.median <= 50 ? "yes" : "NO");

        // Many saves: back to back, twice, then spaced so that each is built, half broken.
        // The first spaced series warms the driver's and the allocator's pools up; the others
        // are compared with the state after it.
        struct Burst {
            const char* name;
            int count;
            std::chrono::milliseconds gap;
            const char* finalExtra;
            int finalGrey;
        };
        const Burst bursts[] = {
            {"warm-up: 200 saves 30 ms apart, half broken", 200, 30ms, " + 0.125", 160},
            {"1000 saves back to back", 1000, 0ms, " + 0.375", 224},
            {"1000 more back to back", 1000, 0ms, " + 0.125", 160},
            {"200 saves 30 ms apart, half broken", 200, 30ms, " + 0.25", 192},
            {"200 more 30 ms apart, half broken", 200, 30ms, " + 0.375", 224},
        };
        long rss0 = statusKiB(v.pid(), "VmRSS:");
        int fds0 = openDescriptors(v.pid());
        row("resident KiB / open descriptors before the saves",
            std::to_string(rss0) + " / " + std::to_string(fds0), "", "", "", "");
        for (const Burst& b : bursts) {
            const auto t0 = Clock::now();
            for (int i = 0; i < b.count - 1; ++i) {
                std::string text = variant(original, i % 3 == 0 ? " + 0.5" : "", ++serial);
                if (b.gap > 0ms && i % 2 == 0) {
                    text.replace(text.find("brightness;"), 11, "brightnes; ");
                }
                saveByRename(frag, text);
                std::this_thread::sleep_for(b.gap);
            }
            saveByRename(frag, variant(original, b.finalExtra, ++serial));
            const auto saved = Clock::now();
            const auto shown = v.waitProbe(-1, b.finalGrey);
            std::this_thread::sleep_for(500ms);
            const bool ok = shown.time_since_epoch().count() != 0 && v.probe() == b.finalGrey;
            row(std::string(b.name) + ": saving (ms) / last save shown after (ms)",
                fmt(ms(saved - t0), 0) + " / " + (ok ? fmt(ms(shown - saved), 0) : "never"), "", "",
                "last shows", ok ? "yes" : "NO");
            const long rss = statusKiB(v.pid(), "VmRSS:");
            const int fds = openDescriptors(v.pid());
            if (&b == &bursts[0]) {
                rss0 = rss;
                fds0 = fds;
                row("  after the warm-up: resident KiB / open descriptors",
                    std::to_string(rss) + " / " + std::to_string(fds), "", "", "", "");
                continue;
            }
            row(std::string("  after it: resident KiB / open descriptors"),
                std::to_string(rss) + " / " + std::to_string(fds),
                "after warm-up: " + std::to_string(rss0) + " / " + std::to_string(fds0),
                fmt(static_cast<double>(rss) / rss0, 3) + " / " +
                    fmt(static_cast<double>(fds) / fds0, 2),
                "no growth", fds == fds0 && rss <= rss0 * 1.02 ? "yes" : "NO");
        }
    }

    // CPU per second at the frame cap: runs with and without --watch alternate.
    std::vector<double> plain, watched;
    for (int run = 0; run < 2 * cpuRuns; ++run) {
        const bool watch = run % 2 == 1;
        writeFile(frag, original);
        Viewer v(server.display(), viewer, folder,
                 watch ? std::vector<std::string>{"--watch"} : std::vector<std::string>{});
        if (!v.ok()) {
            std::fprintf(stderr, "the viewer did not start\n");
            return 1;
        }
        std::this_thread::sleep_for(1s);
        const long long c0 = cpuNs(v.pid());
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(cpuSeconds));
        const long long c1 = cpuNs(v.pid());
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        (watch ? watched : plain).push_back((c1 - c0) / 1e6 / seconds);
    }
    const Stats p = stats(plain), w = stats(watched);
    row("CPU ms per second at 60 fps, " + std::to_string(cpuRuns) + " runs each", fmt(w, 1),
        "without --watch: " + fmt(p, 1), fmt(w.median / p.median, 3), "≤ 1.02×",
        w.median / p.median <= 1.02 ? "yes" : "NO");

    std::printf("| figure | --watch median [min–max] | peer | ratio | goal | met |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const std::string& r : rows) {
        std::printf("%s\n", r.c_str());
    }
    fs::remove_all(root);
    return 0;
}
