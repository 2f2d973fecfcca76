#pragma once
#include "child_process.h"
#include "xclient.h"
#include "xserver.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The real viewer on an X server of its own: started with its arguments in a folder, its GL
// calls recorded by apitrace when asked, and its window found.
class ViewerOnScreen {
public:
    struct Options {
        std::vector<std::string> args;
        std::string workingDirectory;
        std::string traceFile; // record the GL calls into this file when set
        std::map<std::string, std::string> env;
        std::string binary = ""; // the build's viewer when empty
    };

    explicit ViewerOnScreen(const Options& options);

    bool started() const { return process && process->started() && window != 0; }
    void press(const std::string& keysym, int times = 1);
    // Reads the viewer's output for a while, so that it never blocks on a full pipe.
    void pumpFor(std::chrono::milliseconds time);

    PrivateXServer server;
    std::unique_ptr<ChildProcess> process;
    std::unique_ptr<XClient> x;
    unsigned long window = 0;
};
