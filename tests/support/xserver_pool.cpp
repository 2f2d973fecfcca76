// Keeps a few X servers for a whole CTest run, so that each process test does not start its own:
//   xserver_pool start DIR   one server per processor, each with DIR/slot-N.{display,pid,lock}
//   xserver_pool stop DIR    ends them (start does it too, for a pool left by an interrupted run)
#include "xserver.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool isXvfb(pid_t pid) {
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
    return name == "Xvfb";
}

void stop(const fs::path& dir) {
    std::error_code ignored;
    for (int slot = 0; fs::exists(dir / ("slot-" + std::to_string(slot) + ".pid")); ++slot) {
        const fs::path stem = dir / ("slot-" + std::to_string(slot));
        pid_t pid = 0;
        std::ifstream(stem.string() + ".pid") >> pid;
        if (pid > 0 && isXvfb(pid)) {
            kill(pid, SIGTERM);
        }
    }
    fs::remove_all(dir, ignored);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "start") != 0 && std::strcmp(argv[1], "stop") != 0)) {
        std::fprintf(stderr, "usage: xserver_pool start|stop DIR\n");
        return 2;
    }
    const fs::path dir = argv[2];
    stop(dir);
    if (std::strcmp(argv[1], "stop") == 0) {
        return 0;
    }
    fs::create_directories(dir);
    const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned slot = 0; slot < count; ++slot) {
        std::string display;
        const pid_t pid = startXvfb(1280, 1024, true, &display);
        if (pid <= 0 || display.empty()) {
            std::fprintf(stderr, "Xvfb did not start\n");
            return 1;
        }
        const std::string stem = (dir / ("slot-" + std::to_string(slot))).string();
        std::ofstream(stem + ".pid") << pid << "\n";
        std::ofstream(stem + ".display") << display << "\n";
        std::ofstream(stem + ".lock"); // written last: a slot with a lock file is complete
        std::printf("slot %u: %s\n", slot, display.c_str());
    }
    return 0;
}
