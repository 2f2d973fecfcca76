// The decoder host: forked when the program starts it or first decodes, it keeps one sandboxed
// child waiting, hands each picture to the waiting child, starts the next one, and reports how each
// child ended.
#include "picture/DecoderProcess.h"

#include "picture/FormatModule.h"
#include "picture/Sandbox.h"
#include "picture/DecoderWire.h"

#include <FreeImage.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <malloc.h>
#include <mutex>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <ctime>
#include <vector>

namespace {

int hostSocket = -1;
// What a child maps before it decodes (measureSize).
std::uint64_t hostMapped = 0;

// A waiting child's request socket; the picture's descriptors arrive below it, as 2 to 5.
constexpr int kChildSocket = 2 + kDecoderChildFds;

// How long the host waits after a request before it starts the next waiting child.
constexpr int kRestockMs = 100;

// Heap a waiting child gets ready: enough for pictures up to about a megapixel.
constexpr std::uint64_t kWaitingHeap = std::uint64_t(4) << 20;

// Decodes a tiny PNG made on the spot: in the host, so that the libraries' lazily bound calls are
// bound once for every child after it; in a waiting child, so that the pages of the decoders'
// code and data are mapped before a picture waits for them.
void warmUp() {
    FIBITMAP* dot = FreeImage_Allocate(2, 2, 24);
    FIMEMORY* memory = dot ? FreeImage_OpenMemory() : nullptr;
    if (memory && FreeImage_SaveToMemory(FIF_PNG, dot, memory, 0)) {
        BYTE* data = nullptr;
        DWORD size = 0;
        FreeImage_AcquireMemory(memory, &data, &size);
        const int fd = static_cast<int>(syscall(SYS_memfd_create, "warm-up", MFD_CLOEXEC));
        if (fd >= 0 && decoderWriteAll(fd, data, size)) {
            DecodeLimit limit;
            limit.applies = true;
            limit.size = 16;
            DecodeHooks hooks;
            hooks.header = [](const PictureHeader&) {};
            decodePictureFd(fd, "warm-up.png", limit, hooks);
        }
        if (fd >= 0) {
            close(fd);
        }
    }
    if (memory) {
        FreeImage_CloseMemory(memory);
    }
    if (dot) {
        FreeImage_Unload(dot);
    }
}

// The host's own size: its children start from it, with room for what they map before they
// decode (their stack and heap, the filter, stdio buffers).
void measureSize() {
    hostMapped = mappedBytes() + (std::uint64_t(16) << 20);
}

// ---- a child --------------------------------------------------------------------------------

// How much a child does before it waits: all it can when it is started ahead of its picture;
// only the sandbox when the picture may already be waiting for it.
enum class Readiness { Sandboxed, WarmedUp };

// Enters the sandbox, then waits for one picture and decodes it. Everything that does not
// depend on the picture is done before it arrives.
[[noreturn]] void runChild(int socket, pid_t host, Readiness readiness) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != host) {
        _exit(1);
    }
    // A child holds only these descriptors: 0 and 1, /dev/null (so that no picture descriptor
    // takes a standard number); while it waits, its request socket (6); then what the request
    // brings, in this order: 2, its own standard error (a pipe the program reads), 3, the
    // picture, open read-only, 4, the memfd for the pixels, 5, the pipe for its answer. The
    // program's standard error, its terminal or log, is closed before anything runs.
    dup2(socket, kChildSocket);
    syscall(SYS_close_range, 2u, static_cast<unsigned>(kChildSocket - 1), 0u);
    syscall(SYS_close_range, static_cast<unsigned>(kChildSocket + 1), ~0u, 0u);

    // The format modules the host has loaded are all this child will have.
    freezeFormatModules();
    // The C library's malloc counts the processors (reading a file) when threads want more
    // arenas than it has; told the number, as its own default would make it, it asks nothing.
    mallopt(M_ARENA_MAX, static_cast<int>(8 * usableCores()));
    if (readiness == Readiness::WarmedUp) {
        warmUp();
        decoderPrepareHeap(kWaitingHeap);
    }
    SandboxPlan plan;
    plan.pixels = 4;
    plan.report = 5;
    plan.requests = kChildSocket;
    // The most any picture may be given; the request narrows it.
    plan.hardBudget = decodeBudgetFor(kDecoderUnlimitedPixels, 1, 128);
    plan.pixelBytes = decoderPixelBytes(kDecoderUnlimitedPixels, 128);
    plan.seconds = decodeSecondsFor(kDecoderUnlimitedPixels);
    plan.mapped = hostMapped;
    if (!enterDecoderSandbox(plan)) {
        _exit(2);
    }
    DecoderRequest request;
    std::vector<int> fds;
    fds.reserve(kDecoderChildFds);
    if (!decoderReceiveRequest(kChildSocket, request, fds, kDecoderChildFds) ||
        fds != std::vector<int>{2, 3, plan.pixels, plan.report}) {
        _exit(1);
    }
    // With its one socket closed there is nothing left it could receive on.
    close(kChildSocket);
    if (!narrowDecoderSandbox(request.hardBudget, request.seconds, request.pixelBytes)) {
        _exit(2);
    }

    DecoderChild child;
    child.file = fds[1];
    child.pixels = fds[2];
    child.report = fds[3];
    child.name = request.name;
    child.limit.applies = request.applies != 0;
    child.limit.rectangle = request.rectangle != 0;
    child.limit.size = request.size;
    child.limit.maxPixels = request.maxPixels;
    child.limit.shortSamples = (request.samples & 1) != 0;
    child.limit.floatSamples = (request.samples & 2) != 0;
    child.limit.look.autoOrient = (request.look & 1) == 0;
    child.limit.look.colour =
        ((request.look >> 1) & 3) == 1 ? ColourMode::Stored : ColourMode::Display;
    child.limit.coverWidth = request.coverWidth;
    child.limit.coverHeight = request.coverHeight;
    reinterpret_cast<DecoderTask>(request.task)(child);
    _exit(0);
}

// ---- the host -------------------------------------------------------------------------------

struct Child {
    pid_t pid = -1;
    int pidfd = -1;
    int socket = -1;      // while it waits for its picture
    unsigned modules = 0; // the format modules it was forked with, a bit each
};

unsigned loadedModules() {
    unsigned bits = 0;
    for (unsigned k = 0; k < kFormatModuleCount; ++k) {
        if (formatModuleLoaded(static_cast<FormatModuleKind>(k))) {
            bits |= 1u << k;
        }
    }
    return bits;
}

struct Job {
    Child child;
    int channel;
};

Child forkChild(Readiness readiness) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        return {};
    }
    const pid_t host = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        close(pair[0]);
        runChild(pair[1], host, readiness);
    }
    close(pair[1]);
    const unsigned modules = loadedModules();
    const int pidfd = pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
    if (pidfd < 0) {
        const int error = errno;
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(pair[0]);
        errno = error;
        return {};
    }
    return Child{pid, pidfd, pair[0], modules};
}

void endChild(Child& child) {
    if (child.pid > 0) {
        kill(child.pid, SIGKILL);
        waitpid(child.pid, nullptr, 0);
        child.pid = -1;
    }
    decoderClose(child.pidfd);
    decoderClose(child.socket);
}

void sendStatus(int channel, const DecoderStatus& status) {
    if (channel >= 0) {
        send(channel, &status, sizeof status, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
}

// Hands the picture to the waiting child, starting one if there is none or if the waiting one
// has died.
void startJob(const DecoderRequest& request, std::vector<int>& fds, std::vector<Job>& jobs,
              Child& waiting) {
    const int channel = fds[kDecoderChildFds];
    // A picture whose library module the waiting child lacks: the host loads the module once
    // (a child cannot) and forks a child that has it.
    unsigned char head[32];
    const ssize_t got = pread(fds[1], head, sizeof head, 0);
    FormatModuleKind kind;
    if (got > 0 && formatModuleFor(head, static_cast<std::size_t>(got), kind)) {
        const unsigned bit = 1u << static_cast<unsigned>(kind);
        if (!formatModuleLoaded(kind) && formatModule(kind)) {
            measureSize();
        }
        if (formatModuleLoaded(kind) && waiting.pid > 0 && !(waiting.modules & bit)) {
            endChild(waiting);
        }
    }
    bool sent = false;
    int error = 0;
    for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
        if (waiting.pid < 0) {
            waiting = forkChild(Readiness::Sandboxed);
        }
        sent = waiting.pid > 0 &&
               decoderSendRequest(waiting.socket, request, fds.data(), kDecoderChildFds);
        if (!sent) {
            error = errno;
            endChild(waiting);
        }
    }
    for (int i = 0; i < kDecoderChildFds; ++i) {
        close(fds[i]);
    }
    if (!sent) {
        sendStatus(channel, DecoderStatus{'F', 0, error});
        close(channel);
        return;
    }
    decoderClose(waiting.socket);
    jobs.push_back(Job{waiting, channel});
    waiting = Child{};
}

void endJob(Job& job) {
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(job.child.pid), &info, WEXITED);
    DecoderStatus status{'E', info.si_code == CLD_EXITED ? 1 : 0, info.si_status};
    sendStatus(job.channel, status);
    decoderClose(job.channel);
    decoderClose(job.child.pidfd);
}

[[noreturn]] void runHost(int socket, pid_t parent) {
    // The host ends with the program. Not on the death of the thread that forked it, which is
    // all a parent-death signal watches, so through a descriptor of the program's process;
    // opened before the check, it then refers to the program and no other process.
    const int program = static_cast<int>(syscall(SYS_pidfd_open, parent, 0));
    if (program < 0 || getppid() != parent) {
        _exit(0);
    }
    prctl(PR_SET_NAME, "picture-decoder");
    // Only the request socket (3), the program's process (4) and standard error stay open;
    // moved above both numbers first, so that neither is overwritten by the other.
    const int movedSocket = fcntl(socket, F_DUPFD, 5);
    const int movedProgram = fcntl(program, F_DUPFD, 5);
    if (movedSocket < 0 || movedProgram < 0) {
        _exit(0);
    }
    dup2(movedSocket, 3);
    dup2(movedProgram, 4);
    socket = 3;
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    dup2(null, 0);
    dup2(null, 1);
    syscall(SYS_close_range, 5u, ~0u, 0u);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGCHLD, SIG_DFL);
    FreeImage_Initialise(FALSE);
    // The time zone read here, once: with TZ set, the C library reads no zone file again when
    // lcms2 dates the profiles it makes, which the sandbox would refuse.
    setenv("TZ", "UTC0", 1);
    tzset();
    // The first child is started at once: a program may ask for a picture as soon as it runs.
    measureSize();
    Child waiting = forkChild(Readiness::Sandboxed);
    prepareDecoderSandbox();
    warmUp();
    measureSize();
    std::vector<Job> jobs;
    std::vector<pollfd> polls;
    DecoderRequest request;
    std::vector<int> fds;
    for (;;) {
        polls.assign({pollfd{socket, POLLIN, 0}, pollfd{4, POLLIN, 0}});
        for (const Job& job : jobs) {
            polls.push_back(pollfd{job.child.pidfd, POLLIN, 0});
            polls.push_back(pollfd{job.channel, 0, 0});
        }
        // The next child is started once no picture has been asked for a while: right after a
        // request the program is usually busy with its own start (a shader build, the first
        // frame) on the same cores; a request that comes sooner gets a child started for it.
        const int ready = poll(polls.data(), polls.size(), waiting.pid < 0 ? kRestockMs : -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (ready == 0) {
            waiting = forkChild(Readiness::WarmedUp);
            continue;
        }
        if (polls[1].revents) {
            break; // the program has ended
        }
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            Job& job = jobs[i];
            if (polls[2 + 2 * i + 1].revents & (POLLHUP | POLLERR)) {
                // The program is done with this picture.
                kill(job.child.pid, SIGKILL);
                decoderClose(job.channel);
            }
            if (polls[2 + 2 * i].revents & POLLIN) {
                endJob(job);
            }
        }
        jobs.erase(std::remove_if(jobs.begin(), jobs.end(),
                                  [](const Job& j) { return j.child.pidfd < 0; }),
                   jobs.end());
        if (polls[0].revents & POLLIN) {
            if (!decoderReceiveRequest(socket, request, fds, kDecoderRequestFds)) {
                break;
            }
            if (!fds.empty()) {
                startJob(request, fds, jobs, waiting);
            }
        } else if (polls[0].revents & (POLLHUP | POLLERR)) {
            break;
        }
    }
    for (Job& job : jobs) {
        kill(job.child.pid, SIGKILL);
    }
    endChild(waiting);
    _exit(0);
}

std::once_flag hostStarted;

// Forks the decoder host, which then has no GL or X connection and no thread of a library.
void forkHost() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        return;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        close(pair[0]);
        runHost(pair[1], parent);
    }
    close(pair[1]);
    if (pid < 0) {
        close(pair[0]);
        return;
    }
    hostSocket = pair[0];
}

} // namespace

void startPictureDecoders() {
    std::call_once(hostStarted, forkHost);
}

int decoderHostSocket() {
    startPictureDecoders();
    return hostSocket;
}
