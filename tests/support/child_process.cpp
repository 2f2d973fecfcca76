/*
 * Runs a program with fork and exec and gathers its two output streams in memory through pipes.
 * The parent keeps non-blocking read ends, which pump alone reads; the waiting methods call it in
 * short slices until their condition or deadline is met. A descriptor becomes -1 at end of file,
 * and the exited flag records that the process was reaped, so its pid is not signalled or waited
 * for again.
 */
#include "child_process.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

// If a pipe or the fork fails, pid stays -1 and started() is false. Later failures happen in the
// child, so started() is still true and they show only as exit status 126 (folder) or 127 (exec).
ChildProcess::ChildProcess(const Options& options) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) {
        return;
    }
    pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive the test
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(out[1]);
        close(err[0]);
        close(err[1]);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        // The program starts with its standard streams alone, as from a shell.
        syscall(SYS_close_range, 3u, ~0u, 0u);
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) {
            _exit(126);
        }
        // Removal comes before setting, so a name in both lists ends up set.
        for (const auto& name : options.unsetEnv) {
            unsetenv(name.c_str());
        }
        for (const auto& [name, value] : options.env) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        std::vector<char*> args;
        for (const auto& a : options.argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // _exit skips the exit handlers and the unflushed stdio buffers that fork copied from the
        // test.
        _exit(127);
    }
    // While the parent held a write end, its reads would never reach end of file.
    close(out[1]);
    close(err[1]);
    outFd = out[0];
    errFd = err[0];
    fcntl(outFd, F_SETFL, O_NONBLOCK);
    fcntl(errFd, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
    if (pid > 0 && !exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    if (outFd >= 0) {
        close(outFd);
    }
    if (errFd >= 0) {
        close(errFd);
    }
}

// Waits up to timeoutMs for output, then reads all that is ready. poll ignores negative
// descriptors, so a finished stream drops out.
void ChildProcess::pump(int timeoutMs) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    if (poll(fds, 2, timeoutMs) <= 0) {
        return;
    }
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
        int fd = fds[i].fd;
        // A pipe whose writer has gone and that holds no data may report POLLHUP alone, and it
        // must still be read to see the end of file.
        if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) {
            continue;
        }
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0) {
            (i == 0 ? stdoutText : stderrText).append(buffer, static_cast<size_t>(n));
        }
        if (n == 0) { // end of file: stop polling it
            close(fd);
            (i == 0 ? outFd : errFd) = -1;
        }
    }
}

bool ChildProcess::waitForOutput(const std::function<bool(const std::string&)>& done,
                                 std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done(stdoutText)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Both streams have ended, so no more text can come and waiting out the timeout is
        // pointless.
        if (outFd < 0 && errFd < 0) {
            return done(stdoutText);
        }
        pump(20);
    }
    return true;
}

bool ChildProcess::waitForLine(const std::string& line, std::chrono::milliseconds timeout) {
    return waitForOutput(
        [&](const std::string& text) {
            // Matches whole, finished lines: "ready" is found in "ready\n" or "a\nready\n", but
            // not in "not ready\n" or in "ready" without its line end.
            return text.compare(0, line.size() + 1, line + "\n") == 0 ||
                   text.find("\n" + line + "\n") != std::string::npos;
        },
        timeout);
}

bool ChildProcess::running() {
    if (pid <= 0 || exited) {
        return false;
    }
    if (waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
    }
    return !exited;
}

bool ChildProcess::waitExit(std::chrono::milliseconds timeout, int* exitStatus, int* termSignal) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Reading goes on during the wait because a child blocked on a full pipe would never exit.
        pump(10);
    }
    // Output may remain in the pipes after the exit. The drain is bounded because a grandchild
    // that inherited a pipe can keep it open.
    const auto drainUntil = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while ((outFd >= 0 || errFd >= 0) && std::chrono::steady_clock::now() < drainUntil) {
        pump(50);
    }
    if (exitStatus) {
        *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (termSignal) {
        *termSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return true;
}

// The status is kept, so a later waitExit returns the remaining output and reports SIGKILL.
void ChildProcess::terminate() {
    if (running()) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        exited = true;
    }
}
