#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

// A program run by a test, with its standard output and error captured.
class ChildProcess {
public:
    struct Options {
        std::vector<std::string> argv;
        std::string workingDirectory;
        std::map<std::string, std::string> env; // added to (or replacing in) the test's own
        std::vector<std::string> unsetEnv;
    };

    explicit ChildProcess(const Options& options);
    ~ChildProcess(); // kills the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid > 0; }
    pid_t id() const { return pid; }

    // Reads output until `done(stdout so far)` holds or the timeout passes; true if it held.
    bool waitForOutput(const std::function<bool(const std::string&)>& done,
                       std::chrono::milliseconds timeout);
    bool waitForLine(const std::string& line, std::chrono::milliseconds timeout);

    // Waits for the exit; true with the status filled in if it ended in time.
    bool waitExit(std::chrono::milliseconds timeout, int* exitStatus, int* termSignal = nullptr);
    bool running();
    void terminate();

    // Everything read so far (waitExit drains the rest).
    const std::string& out() const { return stdoutText; }
    const std::string& err() const { return stderrText; }

private:
    void pump(int timeoutMs);

    pid_t pid = -1;
    int outFd = -1;
    int errFd = -1;
    bool exited = false;
    int status = 0;
    std::string stdoutText;
    std::string stderrText;
};
