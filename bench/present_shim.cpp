// Preloaded into the program under measurement (the viewer or the reference) by the benchmark;
// neither program knows about it. It watches the points both programs pass through:
//   FreeImage_Load       the picture decode starts
//   glutMainLoop         set-up is over (glFinish first, so the texture upload has completed)
//   glXSwapBuffers       a frame is presented (glFinish after the first one)
// and writes what it saw to $BENCH_REPORT as "key value" lines.
//
//   BENCH_FRAMES=N    end the process with status 0 after N presented frames (0: never)
//   BENCH_SKIP=K      frames to let pass before measuring CPU time and intervals
//   BENCH_NOSLEEP=1   sleeps on the main thread return at once: the frame cap is off
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <unistd.h>
#include <vector>

namespace {

struct Settings {
    long frames = 0;
    long skip = 0;
    bool noSleep = false;
    const char* report = nullptr;
};

Settings settings;
pid_t mainThread = 0;

long envLong(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

__attribute__((constructor)) void readSettings() {
    settings.frames = envLong("BENCH_FRAMES", 0);
    settings.skip = envLong("BENCH_SKIP", 0);
    settings.noSleep = envLong("BENCH_NOSLEEP", 0) != 0;
    settings.report = std::getenv("BENCH_REPORT");
    mainThread = getpid();
}

int64_t nowNs(clockid_t clock = CLOCK_MONOTONIC) {
    timespec ts;
    clock_gettime(clock, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Peak resident set so far, in KiB.
long peakRssKiB() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) {
        return -1;
    }
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) {
            kib = std::strtol(line + 6, nullptr, 10);
        }
    }
    std::fclose(f);
    return kib;
}

template <typename F> F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void finish() {
    using Fn = void (*)();
    static Fn glFinishFn = reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, "glFinish"));
    if (glFinishFn) {
        glFinishFn();
    }
}

struct Record {
    int64_t loadStart = -1;
    int64_t setupDone = -1;
    long setupPeakKiB = -1;
    int64_t firstFrame = -1;
    int64_t cpuAtSkip = 0; // with no frames skipped: from the process start
    int64_t cpuAtEnd = -1;
    std::vector<int64_t> presents; // presentation times from frame skip + 1 on
    long frames = 0;
};

Record rec;

void writeReportAndEnd() {
    if (settings.report) {
        if (FILE* f = std::fopen(settings.report, "w")) {
            std::fprintf(f, "load_start %lld\n", (long long)rec.loadStart);
            std::fprintf(f, "setup_done %lld\n", (long long)rec.setupDone);
            std::fprintf(f, "setup_peak_kib %ld\n", rec.setupPeakKiB);
            std::fprintf(f, "first_frame %lld\n", (long long)rec.firstFrame);
            std::fprintf(f, "peak_kib %ld\n", peakRssKiB());
            std::fprintf(f, "frames_measured %ld\n", settings.frames - settings.skip);
            std::fprintf(f, "cpu_ns %lld\n", (long long)(rec.cpuAtEnd - rec.cpuAtSkip));
            std::fprintf(f, "presents");
            for (int64_t t : rec.presents) {
                std::fprintf(f, " %lld", (long long)t);
            }
            std::fprintf(f, "\n");
            std::fclose(f);
        }
    }
    std::fflush(stdout);
    _exit(0);
}

bool skipSleep() {
    return settings.noSleep && gettid() == mainThread;
}

} // namespace

extern "C" {

void* FreeImage_Load(int format, const char* filename, int flags) {
    using Fn = void* (*)(int, const char*, int);
    static Fn real = next<Fn>("FreeImage_Load");
    if (rec.loadStart < 0) {
        rec.loadStart = nowNs();
    }
    return real(format, filename, flags);
}

void glutMainLoop() {
    using Fn = void (*)();
    static Fn real = next<Fn>("glutMainLoop");
    finish();
    rec.setupDone = nowNs();
    rec.setupPeakKiB = peakRssKiB();
    real();
}

void glXSwapBuffers(void* display, unsigned long drawable) {
    using Fn = void (*)(void*, unsigned long);
    static Fn real = next<Fn>("glXSwapBuffers");
    real(display, drawable);
    const long frame = ++rec.frames;
    if (frame == 1) {
        finish();
        rec.firstFrame = nowNs();
        if (settings.frames > 1) {
            rec.presents.reserve(settings.frames);
        }
    }
    if (settings.skip > 0 && frame == settings.skip) {
        rec.cpuAtSkip = nowNs(CLOCK_PROCESS_CPUTIME_ID);
    }
    if (frame > settings.skip) {
        rec.presents.push_back(nowNs());
    }
    if (settings.frames > 0 && frame >= settings.frames) {
        rec.cpuAtEnd = nowNs(CLOCK_PROCESS_CPUTIME_ID);
        writeReportAndEnd();
    }
}

int nanosleep(const timespec* req, timespec* rem) {
    using Fn = int (*)(const timespec*, timespec*);
    static Fn real = next<Fn>("nanosleep");
    return skipSleep() ? 0 : real(req, rem);
}

int clock_nanosleep(clockid_t clock, int flags, const timespec* req, timespec* rem) {
    using Fn = int (*)(clockid_t, int, const timespec*, timespec*);
    static Fn real = next<Fn>("clock_nanosleep");
    return skipSleep() ? 0 : real(clock, flags, req, rem);
}

int usleep(useconds_t usec) {
    using Fn = int (*)(useconds_t);
    static Fn real = next<Fn>("usleep");
    return skipSleep() ? 0 : real(usec);
}
}
