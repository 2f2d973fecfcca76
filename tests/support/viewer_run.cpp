/*
 * Runs the viewer as a child process, waits for it, and gathers its status and both streams into
 * one Ran.
 */
#include "viewer_run.h"

#include "child_process.h"

#include <chrono>

using namespace std::chrono_literals;

std::string describe(const Ran& run) {
    return "exit " + std::to_string(run.status) + "\nstdout: " + run.out + "\nstderr: " + run.err;
}

Ran runViewer(const std::vector<std::string>& args, const std::string& folder) {
    ChildProcess::Options options;
    options.argv = {VIEWER_BINARY};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.workingDirectory = folder;
    // An inherited DISPLAY would let the run reach the caller's screen.
    options.unsetEnv = {"DISPLAY"};
    ChildProcess child(options);
    Ran run;
    if (!child.waitExit(60s, &run.status)) {
        // Overrides whatever the wait left in status; the streams are still collected below.
        run.status = -2;
    }
    run.out = child.out();
    run.err = child.err();
    return run;
}
