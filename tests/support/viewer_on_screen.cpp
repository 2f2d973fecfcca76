/*
 * Runs the viewer as a child process on its own X server and finds its window. The constructor
 * goes from server to process to client to window, each step needing the one before. After a
 * failure window stays 0, so started() must be true before keys are sent.
 */
#include "viewer_on_screen.h"

#include <cstdlib>

using namespace std::chrono_literals;

ViewerOnScreen::ViewerOnScreen(const Options& options) {
    if (server.display().empty()) {
        return;
    }
    ChildProcess::Options child;
    child.argv = {options.binary.empty() ? VIEWER_BINARY : options.binary};
    child.argv.insert(child.argv.end(), options.args.begin(), options.args.end());
    child.workingDirectory = options.workingDirectory;
    child.env = options.env;
    // Set after the caller's environment is copied, so this display wins over one given there.
    child.env["DISPLAY"] = server.display();
    if (!options.traceFile.empty()) {
        const char* preload = std::getenv("LD_PRELOAD");
        child.env["LD_PRELOAD"] =
            std::string(GLXTRACE) + (preload && *preload ? ":" + std::string(preload) : "");
        child.env["TRACE_FILE"] = options.traceFile;
    }
    process = std::make_unique<ChildProcess>(child);
    x = std::make_unique<XClient>(server.display());
    if (process->started() && x->connected()) {
        window = x->waitForWindow(30s);
    }
}

void ViewerOnScreen::press(const std::string& keysym, int times) {
    for (int i = 0; i < times; ++i) {
        x->pressKey(window, keysym);
    }
}

void ViewerOnScreen::pumpFor(std::chrono::milliseconds time) {
    // The predicate never matches, so no output ends the wait early.
    process->waitForOutput([](const std::string&) { return false; }, time);
}
