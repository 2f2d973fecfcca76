/*
 * Decodes pictures in short-lived sandboxed processes, so that a crash, a hang or runaway memory
 * use ends a child and not the program. A constructor forks a host at start-up; ofStartDecoderJob
 * sends it a request with four descriptors, and the host forks a child for it. The child writes a
 * header message and an answer into a pipe and the pixels into a memfd, while the host reports the
 * child's end on the job's own channel. The returned job reads pipe and channel inside ready() and
 * take(), keeps the deadline, and maps the memfd as the picture.
 */
#include "graphics/ofDecoderProcess.h"

#include "graphics/ofDecoderSandbox.h"
#include "graphics/ofTextureLayout.h"
#include "util/ofLog.h"

#include <FreeImage.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <malloc.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A request from the parent to the host; the four descriptors travel with it.
struct HostRequest {
    std::uint32_t magic;
    std::uint32_t applies;
    std::uint32_t rectangle;
    std::uint32_t size;
    std::uint64_t task; // an ofDecoderTask: the host is a fork of the parent, same addresses
    // Fixed before anything is known of the picture; the child narrows its limits once the header
    // is read.
    std::uint64_t hardBudget;
    double seconds;
    // Must stay the last member: a request is sent only up to the name's terminator, so its length
    // varies with the path.
    char name[PATH_MAX];
};
constexpr std::uint32_t kRequestMagic = 0x6465636f;
constexpr int kRequestFds = 4; // picture, memfd, report pipe, the job's channel

// How a child ended, from the host to the parent on the job's channel.
struct HostStatus {
    std::uint32_t kind; // 'E': ended, 'F': could not be started
    std::int32_t exited;
    // For 'F' this carries an errno value, which readStatus turns into text.
    std::int32_t code; // exit status, or the signal
};

// The parent's end of the request socket. It stays -1 when the host could not be started, and
// ofStartDecoderJob then returns a failed job.
int hostSocket = -1;
// The host's own size, measured once: its children start from it.
std::uint64_t hostMapped = 0;

// Leaves -1 behind, so a second call does nothing; finish() and the destructor both close the same
// descriptors, and a number closed twice could by then belong to another file.
void closeFd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// A write may take fewer bytes than offered, so the loop goes on from where it stopped. An
// interrupted call is repeated; any other error gives up with part of the data possibly written.
bool writeAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// ---- the child ------------------------------------------------------------------------------

void releaseMapping(unsigned char* data, std::size_t size) {
    munmap(data, size);
}

// Gives the child's pixels a home in the memfd, faulted in with one call.
ofPixelBuffer mapPixels(int memfd, std::size_t size) {
    // A new memfd is empty, and touching a mapped page beyond a file's end raises SIGBUS, so the
    // size is set before mapping. takePixels later insists on exactly this size.
    if (ftruncate(memfd, static_cast<off_t>(size)) != 0) {
        return {};
    }
    // Shared, so that the child's writes land in the memfd for the parent to map; a private
    // mapping would keep them in the child.
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
    if (p == MAP_FAILED) {
        return {};
    }
#ifdef MADV_POPULATE_WRITE
    // Only a matter of speed, so the result is ignored: pages not populated here fault in at the
    // first write.
    madvise(p, size, MADV_POPULATE_WRITE);
#endif
    return ofPixelBuffer::adopt(static_cast<unsigned char*>(p), size, releaseMapping);
}

// FreeImage's bitmaps are written right after they are allocated, and in a fresh process every
// page of them faults in on its own. Room for the bitmap and one converted copy is put on the
// heap at once, on huge pages and faulted in with one call, and handed back to the allocator
// for FreeImage to take.
void prepareHeap(std::uint64_t bytes) {
    // A 700x700 picture at 24 bits asks for 700 * 700 * 4 * 2 = 3,920,000 bytes, under the
    // 4,194,304 here, and is skipped; 1000x1000 asks for 8,000,000 and goes ahead.
    constexpr std::uint64_t kWorthIt = std::uint64_t(4) << 20;
    if (bytes < kWorthIt || bytes > (std::uint64_t(1) << 32)) {
        return;
    }
    // A block that malloc maps on its own is unmapped by free, and trimming hands the heap's top
    // back to the kernel. Either would lose the pages just faulted in, so both thresholds are
    // raised first.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    void* block = std::malloc(bytes);
    if (!block) {
        return;
    }
    ofPixelBuffer::prepare(static_cast<unsigned char*>(block), bytes);
    std::free(block);
}

// Moves the child's three descriptors to 3, 4 and 5 and closes everything else it inherited
// from the host (other jobs' channels and children); 0 and 1 are /dev/null, 2 stays.
void keepOnly(int& file, int& memfd, int& report) {
    int* fds[] = {&file, &memfd, &report};
    // Copies all three to 64 or above first. If report had arrived as 3, moving file straight to 3
    // would overwrite it.
    for (int* fd : fds) {
        *fd = fcntl(*fd, F_DUPFD, 64);
    }
    int next = 3;
    for (int* fd : fds) {
        dup2(*fd, next);
        *fd = next++;
    }
    // Takes the copies at 64 and above as well, so that the report pipe has no second write end in
    // this child.
    syscall(SYS_close_range, 6u, ~0u, 0u);
}

// Does not return into the host's loop: it leaves through _exit, which skips the exit handlers and
// stdio buffers inherited from the program. The sandbox is entered before the task touches the
// picture, and status 2 reaches the parent as a failed decode.
[[noreturn]] void runChild(int file, int memfd, int report, const HostRequest& request,
                           pid_t host) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a host that dies after the prctl call; one that died between
    // fork and prctl shows up as a changed parent.
    if (getppid() != host) {
        _exit(1);
    }
    keepOnly(file, memfd, report);
    ofDecoderSandboxPlan plan;
    plan.report = report;
    plan.pixels = memfd;
    plan.hardBudget = request.hardBudget;
    plan.seconds = request.seconds;
    plan.mapped = hostMapped;
    if (!ofEnterDecoderSandbox(plan)) {
        _exit(2);
    }
    ofDecoderChild child;
    child.file = file;
    child.pixels = memfd;
    child.report = report;
    child.name.assign(request.name, strnlen(request.name, sizeof request.name));
    child.limit.applies = request.applies != 0;
    child.limit.rectangle = request.rectangle != 0;
    child.limit.size = request.size;
    reinterpret_cast<ofDecoderTask>(request.task)(child);
    _exit(0);
}

// ---- the host -------------------------------------------------------------------------------

struct HostJob {
    pid_t pid;
    // Readable once the child has ended. A value of -1 marks the job as over, and runHost then
    // drops it.
    int pidfd;
    // Becomes -1 when the parent gives up; poll skips negative descriptors and sendStatus sends
    // nothing, so the job can wait in the list until its child is reaped.
    int channel;
};

void sendStatus(int channel, const HostStatus& status) {
    if (channel >= 0) {
        // The host serves all jobs from one loop, so it neither waits for a slow parent nor takes
        // a signal from one that closed its end. A status that cannot be delivered is dropped.
        send(channel, &status, sizeof status, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
}

// Receives one request; false when the parent has gone.
bool receiveRequest(int socket, HostRequest& request, std::vector<int>& fds) {
    msghdr msg{};
    iovec iov{&request, sizeof request};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kRequestFds)];
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    // Zero is the end of the connection: the parent closed its socket or died.
    if (n <= 0) {
        return false;
    }
    fds.clear();
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            // cmsg_len includes the header; taking off CMSG_LEN(0) leaves the data, 16 bytes for
            // four 4-byte descriptors.
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                fds.push_back(fd);
            }
        }
    }
    const bool valid = static_cast<std::size_t>(n) > offsetof(HostRequest, name) &&
                       request.magic == kRequestMagic && fds.size() == kRequestFds;
    // Descriptors that came with a bad message already belong to this process and would pile up if
    // left open. The result is true with an empty list, so runHost drops the request and carries
    // on.
    if (!valid) {
        for (int fd : fds) {
            close(fd);
        }
        fds.clear();
        return true;
    }
    const std::size_t nameBytes = static_cast<std::size_t>(n) - offsetof(HostRequest, name);
    // The count includes the sender's terminator: for "a.png" 6 bytes arrive and index 6 is set. A
    // name that fills the array loses its last byte instead, so the string ends inside the array
    // either way.
    request.name[std::min(nameBytes, sizeof request.name - 1)] = '\0';
    return true;
}

void startJob(const HostRequest& request, std::vector<int>& fds, std::vector<HostJob>& jobs) {
    const pid_t host = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        runChild(fds[0], fds[1], fds[2], request, host);
    }
    const int channel = fds[3];
    // The child has its own copies by now. A write end of the report pipe left open here would
    // keep the parent from ever seeing the pipe end, which readReport waits for.
    for (int i = 0; i < 3; ++i) {
        close(fds[i]);
    }
    // Makes the child's end something that poll can wait for together with the sockets.
    const int pidfd = pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
    if (pidfd < 0) {
        if (pid > 0) {
            // Without a pidfd the loop would not notice this child's end, so it is killed and
            // reaped at once and the job is reported as not started.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        sendStatus(channel, HostStatus{'F', 0, errno});
        close(channel);
        return;
    }
    jobs.push_back(HostJob{pid, pidfd, channel});
}

// Called once the pidfd is readable, so waitid does not block. It reaps the child; until then the
// pid stays reserved, which is why the kill in runHost cannot hit another process.
void endJob(HostJob& job) {
    siginfo_t info{};
    waitid(P_PID, static_cast<id_t>(job.pid), &info, WEXITED);
    // si_status is an exit code or a signal number depending on si_code: exit(2) gives {1, 2},
    // death by SIGSEGV gives {0, 11}.
    HostStatus status{'E', info.si_code == CLD_EXITED ? 1 : 0, info.si_status};
    sendStatus(job.channel, status);
    closeFd(job.channel);
    closeFd(job.pidfd);
}

// Decodes a tiny PNG made on the spot, so that the libraries' lazily bound calls are bound once
// here rather than again in every child.
void warmUp() {
    FIBITMAP* dot = FreeImage_Allocate(2, 2, 24);
    FIMEMORY* memory = dot ? FreeImage_OpenMemory() : nullptr;
    if (memory && FreeImage_SaveToMemory(FIF_PNG, dot, memory, 0)) {
        BYTE* data = nullptr;
        DWORD size = 0;
        // The bytes still belong to the memory stream and last until FreeImage_CloseMemory, so
        // they are not freed here.
        FreeImage_AcquireMemory(memory, &data, &size);
        const int fd = static_cast<int>(syscall(SYS_memfd_create, "warm-up", MFD_CLOEXEC));
        if (fd >= 0 && writeAll(fd, data, size)) {
            ofDecodeLimit limit;
            limit.applies = true;
            limit.size = 16;
            ofDecodeHooks hooks;
            // The host has nobody to report to and must keep its own limits, so this hook does
            // nothing, where the child's narrows the sandbox.
            hooks.header = [](unsigned, unsigned, unsigned, bool) {};
            ofDecodePictureFd(fd, "warm-up.png", limit, hooks);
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

// Serves requests from a single poll loop until the parent's socket closes, then kills the
// children still running and exits.
[[noreturn]] void runHost(int socket, pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
        _exit(0);
    }
    prctl(PR_SET_NAME, "picture-decoder");
    // Only the request socket and standard error stay open.
    dup2(socket, 3);
    socket = 3;
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    dup2(null, 0);
    dup2(null, 1);
    syscall(SYS_close_range, 4u, ~0u, 0u);
    // Children inherit this: writing to a pipe the parent has closed then fails in writeAll
    // instead of killing them.
    signal(SIGPIPE, SIG_IGN);
    // Were SIGCHLD inherited as ignored, the kernel would discard ended children itself and endJob
    // would get no status.
    signal(SIGCHLD, SIG_DFL);
    // Initialising, preparing and warming up come before hostMapped is measured, because each
    // child inherits by fork whatever these steps map.
    FreeImage_Initialise(FALSE);
    ofPrepareDecoderSandbox();
    warmUp();
    // Room for what a child maps before it decodes (its stack, the filter, stdio buffers).
    hostMapped = ofMappedBytes() + (std::uint64_t(16) << 20);

    std::vector<HostJob> jobs;
    std::vector<pollfd> polls;
    HostRequest request;
    std::vector<int> fds;
    for (;;) {
        // Rebuilt each round, because jobs come and go. Slot 0 is the request socket, job i has
        // its pidfd at 1 + 2i and its channel at 2 + 2i, so job 1 sits in slots 3 and 4.
        polls.assign(1, pollfd{socket, POLLIN, 0});
        for (const HostJob& job : jobs) {
            polls.push_back(pollfd{job.pidfd, POLLIN, 0});
            // No events are asked for: poll reports hang-up and error regardless, and the parent
            // sends nothing on this channel.
            polls.push_back(pollfd{job.channel, 0, 0});
        }
        if (poll(polls.data(), polls.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            HostJob& job = jobs[i];
            if (polls[1 + 2 * i + 1].revents & (POLLHUP | POLLERR)) {
                // The parent gave up on this picture.
                kill(job.pid, SIGKILL);
                // The job stays listed, so that endJob still reaps the killed child when its pidfd
                // turns readable.
                closeFd(job.channel);
            }
            if (polls[1 + 2 * i].revents & POLLIN) {
                endJob(job);
            }
        }
        // Waits until the loop above is done, since erasing inside it would shift the jobs against
        // their slots in polls.
        jobs.erase(
            std::remove_if(jobs.begin(), jobs.end(), [](const HostJob& j) { return j.pidfd < 0; }),
            jobs.end());
        if (polls[0].revents & POLLIN) {
            if (!receiveRequest(socket, request, fds)) {
                break;
            }
            if (!fds.empty()) {
                startJob(request, fds, jobs);
            }
        } else if (polls[0].revents & (POLLHUP | POLLERR)) {
            break;
        }
    }
    for (HostJob& job : jobs) {
        kill(job.pid, SIGKILL);
    }
    _exit(0);
}

// Forks the decoder host while the program is still small and has no GL or X connection.
__attribute__((constructor)) void startDecoderHost() {
    int pair[2];
    // SOCK_SEQPACKET keeps message boundaries, so one receive yields one whole request, and it
    // still reports when the other end closes.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        return;
    }
    // Taken before the fork, so that runHost can tell from getppid() whether the parent is still
    // there.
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

// ---- the parent -----------------------------------------------------------------------------

ofDecodeResult failure(int level, std::string message) {
    ofDecodeResult result;
    result.level = level;
    result.message = std::move(message);
    return result;
}

std::string secondsText(double seconds) {
    // Rounds up, so that a fraction of a second does not read as 0: 2.3 becomes "3 s".
    return std::to_string(static_cast<long long>(std::ceil(seconds))) + " s";
}

// Waits for a decoder child's answer and turns it into the decode's result.
class DecoderJob : public ofPictureJob {
public:
    // Takes ownership of memfd, report and channel. The first deadline covers only the header;
    // parseHeader replaces it with one for the pixels, also counted from start.
    DecoderJob(std::string path, int memfd, int report, int channel, const HostRequest& request,
               double sizedSeconds)
        : name(std::move(path)), memfd(memfd), report(report), channel(channel),
          start(Clock::now()), budget(ofDecoderMappingLimit(request.hardBudget)),
          fullSeconds(request.seconds), sizedSeconds(std::min(sizedSeconds, request.seconds)) {
        allowedSeconds = std::min(kDecoderHeaderSeconds, fullSeconds);
        deadline = start + toDuration(allowedSeconds);
    }
    ~DecoderJob() override {
        closeFd(memfd);
        closeFd(report);
        closeFd(channel);
    }

    // Does not wait. The deadline is checked only in here and in take(), so a job nobody asks
    // about neither advances nor times out.
    bool ready() override {
        pump(false);
        return finished;
    }

    // Blocks, though not much past the deadline, since pump then fails the job. The result is
    // moved out, so call it once.
    ofDecodeResult take() override {
        while (!finished) {
            pump(true);
        }
        return std::move(result);
    }

private:
    static Clock::duration toDuration(double seconds) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }

    void fail(const std::string& reason) {
        result = failure(OF_LOG_ERROR, "ofImage - could not decode " + name + ": " + reason);
        finish();
    }

    void finish() {
        // Success and failure both end here, so the descriptors go as soon as the outcome is
        // known. Pixels already mapped outlive the closing of memfd.
        finished = true;
        closeFd(report);
        // Closing the channel tells the host to end the child if it still runs.
        closeFd(channel);
        closeFd(memfd);
    }

    // Reads what is there from both descriptors, waiting at most until the deadline when
    // `block` is set.
    void pump(bool block) {
        if (finished) {
            return;
        }
        // Once the pipe has ended, report is -1 and poll skips it, leaving the channel to wake the
        // wait.
        pollfd polls[2] = {{report, POLLIN, 0}, {channel, POLLIN, 0}};
        int timeout = 0;
        if (block) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            // The cast to milliseconds rounds down, so 1 is added: with 0.4 ms left a timeout of 0
            // would spin. A deadline already past gives 0, and a wait over 60 s is taken in parts
            // by the loop in take().
            timeout = static_cast<int>(std::clamp<long long>(left + 1, 0, 60000));
        }
        const int n = poll(polls, 2, timeout);
        if (n < 0 && errno != EINTR) {
            fail("the decoder could not be watched");
            return;
        }
        // Any event counts, because the end of the pipe may come as POLLHUP without POLLIN. The
        // pipe goes before the channel, so a complete answer wins over the manner of the child's
        // end.
        if (n > 0 && polls[0].revents) {
            readReport();
        }
        if (!finished && n > 0 && polls[1].revents) {
            readStatus();
        }
        // Checked last, so an answer picked up in this same round still counts.
        if (!finished && Clock::now() >= deadline) {
            fail(answered ? "the decoder took longer than " + secondsText(allowedSeconds)
                          : "the decoder took longer than " + secondsText(allowedSeconds) +
                                " to read the picture's header");
        }
    }

    void readReport() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(report, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // A negative result here mostly means that the pipe is empty for now, and report stays
            // open. Zero means that no write end is left, which closeFd records as report == -1
            // for the test below.
            if (n <= 0) {
                if (n == 0) {
                    closeFd(report);
                }
                break;
            }
            // Caps what is held at one header and one full-length answer, so a child that keeps
            // writing cannot grow the parent's memory. The verdict then waits for the child's
            // status or the deadline.
            if (bytes.size() + static_cast<std::size_t>(n) > sizeof(ofDecoderHeaderMessage) +
                                                                 sizeof(ofDecoderResultMessage) +
                                                                 kDecoderMessageMax) {
                malformed = true;
                closeFd(report);
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        parseHeader();
        // The pipe ends when the child has exited (its memory is gone before its descriptors)
        // or has closed it: with an answer there, nothing more is needed from the child.
        if (report < 0 && !malformed && answerComplete()) {
            judgeAnswer();
        }
    }

    // The declared size sets the time the pixels may take.
    void parseHeader() {
        // Acts once. An answer that comes without a header, as when the decode fails before
        // reading one, is left in bytes for answerComplete.
        if (answered || bytes.size() < sizeof(std::uint32_t)) {
            return;
        }
        std::uint32_t kind;
        std::memcpy(&kind, bytes.data(), sizeof kind);
        if (kind != 'H' && kind != 'U') {
            return;
        }
        if (bytes.size() < sizeof(ofDecoderHeaderMessage)) {
            return;
        }
        ofDecoderHeaderMessage header;
        std::memcpy(&header, bytes.data(), sizeof header);
        // The answer may have arrived in the same read, so only the header's own bytes are
        // removed.
        bytes.erase(0, sizeof header);
        answered = true;
        // The child's figure can lower the budget but not raise it; 'U' sends UINT64_MAX and so
        // leaves it as it was.
        budget = std::min(budget, header.budget);
        // The area is multiplied in 64 bits: 70000 x 70000 is 4,900,000,000, too much for 32.
        // fullSeconds stays the ceiling whatever size the child claims.
        allowedSeconds =
            kind == 'H' ? std::min(fullSeconds,
                                   ofDecodeSecondsFor(std::uint64_t(header.width) * header.height))
                        : sizedSeconds;
        deadline = start + toDuration(allowedSeconds);
    }

    // Asks for the exact length: a 20-byte message needs the struct plus 20 bytes, so a cut-off
    // answer or trailing bytes do not pass.
    bool answerComplete() const {
        ofDecoderResultMessage answer;
        if (bytes.size() < sizeof answer) {
            return false;
        }
        std::memcpy(&answer, bytes.data(), sizeof answer);
        return answer.kind == 'R' && answer.messageLength <= kDecoderMessageMax &&
               bytes.size() == sizeof answer + answer.messageLength;
    }

    void readStatus() {
        HostStatus status{};
        const ssize_t n = recv(channel, &status, sizeof status, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return;
        }
        // A length of 0 means that the channel was closed without a status, for instance because
        // the host died.
        if (n != static_cast<ssize_t>(sizeof status)) {
            fail("the decoder process ended without an answer");
            return;
        }
        if (status.kind == 'F') {
            fail(std::string("the decoder could not be started (") + std::strerror(status.code) +
                 ")");
            return;
        }
        // The status can arrive before the last bytes of the pipe have been read. The child is
        // gone by now, so one more read collects them and may finish the job by itself.
        if (report >= 0) {
            readReport();
        }
        if (!finished) {
            judgeStatus(status);
        }
    }

    // Handles a child that left no answer judged so far. The signal case comes first because code
    // holds a signal or an exit status depending on exited; an exit of 0 without a complete answer
    // is a failure too.
    void judgeStatus(const HostStatus& status) {
        if (!status.exited) {
            switch (status.code) {
            // SIGSYS is what a seccomp filter raises for a call it refuses, SIGXCPU what the
            // kernel sends when the processor-time limit is passed.
            case SIGSYS:
                fail("the decoder made a forbidden system call");
                return;
            case SIGXCPU:
                fail("the decoder used more than " + secondsText(allowedSeconds) +
                     " of processor time");
                return;
            default:
                fail("the decoder crashed (signal " + std::to_string(status.code) + ")");
                return;
            }
        }
        // ofDecodePictureTask leaves with this status on bad_alloc. The shift turns bytes into
        // MiB: 536,870,912 prints as 512.
        if (status.code == kDecoderExitMemory) {
            fail("the decoder asked for more memory than its limit of " +
                 std::to_string(budget >> 20) + " MiB");
            return;
        }
        if (status.code != 0) {
            fail("the decoder ended with status " + std::to_string(status.code));
            return;
        }
        if (malformed || report >= 0 || !answerComplete()) {
            fail("the decoder's answer is malformed");
            return;
        }
        judgeAnswer();
    }

    void judgeAnswer() {
        // Callers check answerComplete first, so the copy stays within bytes and the rest is
        // exactly the message.
        ofDecoderResultMessage answer;
        std::memcpy(&answer, bytes.data(), sizeof answer);
        if (!answer.ok) {
            // The level is the child's word, so one outside the log's range is refused rather than
            // passed on.
            if (answer.level < OF_LOG_VERBOSE || answer.level > OF_LOG_FATAL_ERROR) {
                fail("the decoder's answer is malformed");
                return;
            }
            result = failure(answer.level, bytes.substr(sizeof answer));
            finish();
            return;
        }
        takePixels(answer);
    }

    void takePixels(const ofDecoderResultMessage& answer) {
        const unsigned w = answer.width;
        const unsigned h = answer.height;
        const unsigned bpp = answer.bytesPerPixel;
        // The dimensions are the child's word and are checked against the memfd itself. Sealing
        // comes before fstat, so the size compared cannot change afterwards; a file shorter than
        // the mapping would raise SIGBUS in the parent when read.
        std::size_t size = 0;
        struct stat st {};
        if (w == 0 || h == 0 || w > INT_MAX || h > INT_MAX || (bpp != 1 && bpp != 3 && bpp != 4) ||
            !ofPixelBufferSize(w, h, bpp, size) ||
            // A child that lives on cannot shrink the pixels under the parent's mapping.
            fcntl(memfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0 ||
            fstat(memfd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != size) {
            fail("the decoder's answer is malformed");
            return;
        }
        // Maps the pages the child filled instead of copying them. No write seal was set above,
        // since a shared writable mapping would then be refused.
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, memfd, 0);
        if (p == MAP_FAILED) {
            result = failure(OF_LOG_ERROR, "ofImage - not enough memory for a picture of " +
                                               std::to_string(w) + "x" + std::to_string(h));
            finish();
            return;
        }
        result.ok = true;
        result.picture.width = w;
        result.picture.height = h;
        result.picture.bytesPerPixel = bpp;
        result.picture.pixels =
            ofPixelBuffer::adopt(static_cast<unsigned char*>(p), size, releaseMapping);
        finish();
    }

    std::string name;
    int memfd;
    int report;
    int channel;
    // Both deadlines count from here, so time spent on the header comes off the time for the
    // pixels.
    Clock::time_point start;
    Clock::time_point deadline;
    // Used only for the wording of the memory failure; the child's sandbox is what enforces the
    // limit.
    std::uint64_t budget;
    // The time for the largest picture the limit lets through.
    double fullSeconds;
    // Applies when the header cannot tell the picture's size; derived from the file's size.
    double sizedSeconds;
    double allowedSeconds = kDecoderHeaderSeconds;
    // What the pipe has delivered so far, without the header once that is parsed.
    std::string bytes;
    // Set by the header, not by the answer; it also picks the wording of the timeout message.
    bool answered = false;
    bool malformed = false;
    bool finished = false;
    ofDecodeResult result;
};

// A job that failed before a child was started.
class FailedJob : public ofPictureJob {
public:
    // Lets an early failure reach the caller through the same ready() and take() as a real job.
    explicit FailedJob(ofDecodeResult r) : result(std::move(r)) {}
    bool ready() override { return true; }
    ofDecodeResult take() override { return std::move(result); }

private:
    ofDecodeResult result;
};

std::unique_ptr<ofPictureJob> failed(int level, std::string message) {
    return std::make_unique<FailedJob>(failure(level, std::move(message)));
}

bool sendRequest(const HostRequest& request, std::size_t size, const int (&fds)[kRequestFds]) {
    msghdr msg{};
    iovec iov{const_cast<HostRequest*>(&request), size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // CMSG_FIRSTHDR works from msg_control and msg_controllen, so both have to be set before it.
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof fds);
    // Sending gives the host its own duplicates, so the caller can close these descriptors right
    // afterwards.
    std::memcpy(CMSG_DATA(c), fds, sizeof fds);
    ssize_t n;
    do {
        n = sendmsg(hostSocket, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(size);
}

} // namespace

void ofDecoderAnswer(const ofDecoderChild& child, const ofDecodeResult& result) {
    ofDecoderResultMessage answer{};
    answer.kind = 'R';
    answer.ok = result.ok ? 1 : 0;
    answer.level = result.level;
    answer.width = result.picture.width;
    answer.height = result.picture.height;
    answer.bytesPerPixel = result.picture.bytesPerPixel;
    // Cut to the length that answerComplete accepts; a longer text would make the whole answer
    // count as malformed.
    const std::string text = result.message.substr(0, kDecoderMessageMax);
    answer.messageLength = static_cast<std::uint32_t>(text.size());
    std::string message(reinterpret_cast<const char*>(&answer), sizeof answer);
    message += text;
    writeAll(child.report, message.data(), message.size());
}

// Runs inside the sandbox. The decode calls back with the header, which narrows the limits and
// informs the parent, and asks for its output buffer through allocate, which places the pixels in
// the memfd.
void ofDecodePictureTask(const ofDecoderChild& child) {
    ofDecodeHooks hooks;
    hooks.header = [&child](unsigned w, unsigned h, unsigned bits, bool known) {
        ofDecoderHeaderMessage header{};
        header.kind = known ? 'H' : 'U';
        header.width = w;
        header.height = h;
        header.bitsPerPixel = bits;
        header.budget = UINT64_MAX;
        if (known) {
            const std::uint64_t budget = ofDecodeBudgetFor(w, h, bits);
            ofNarrowDecoderSandbox(budget, ofDecodeSecondsFor(std::uint64_t(w) * h));
            header.budget = ofDecoderMappingLimit(budget);
            // Counts at least 4 bytes a pixel, twice, for the bitmap and a converted copy. At 48
            // bits that is (48 + 7) / 8 = 6 bytes, so 1000x1000 asks for 12,000,000.
            prepareHeap(std::uint64_t(w) * h * std::max(4u, (bits + 7) / 8) * 2);
        }
        // Sent after the narrowing, so the budget it names is the one in force. Its arrival moves
        // the parent's deadline from the header to the pixels.
        writeAll(child.report, &header, sizeof header);
    };
    const int memfd = child.pixels;
    hooks.allocate = [memfd](std::size_t size) { return mapPixels(memfd, size); };
    ofDecodeResult result;
    try {
        result = ofDecodePictureFd(child.file, child.name, child.limit, hooks);
    } catch (const std::bad_alloc&) {
        // Building an answer would itself need memory; an exit status needs none.
        _exit(kDecoderExitMemory);
    }
    ofDecoderAnswer(child, result);
}

// Returns a job in every case; failures before the child starts come back as a FailedJob. The
// caller's thread does not wait for the decode here.
std::unique_ptr<ofPictureJob> ofStartDecoderJob(const std::string& path, const ofDecodeLimit& limit,
                                                ofDecoderTask task) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang the caller. The flag is
    // taken off again below, as the child shares this open file and its flags.
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file < 0) {
        return failed(OF_LOG_VERBOSE, "ofImage - " + path + ": cannot be opened");
    }
    fcntl(file, F_SETFL, fcntl(file, F_GETFL) & ~O_NONBLOCK);
    int memfd =
        static_cast<int>(syscall(SYS_memfd_create, "picture", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    int report[2] = {-1, -1};
    int channel[2] = {-1, -1};
    const bool made = memfd >= 0 && pipe2(report, O_CLOEXEC) == 0 &&
                      socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) == 0;

    // The parent reads whatever is there and never waits on the pipe itself.
    if (made) {
        fcntl(report[0], F_SETFL, O_NONBLOCK);
    }
    HostRequest request{};
    request.magic = kRequestMagic;
    request.applies = limit.applies;
    request.rectangle = limit.rectangle;
    request.size = limit.size;
    request.task = reinterpret_cast<std::uint64_t>(task);
    // Widened before squaring: a limit of 100000 gives 10,000,000,000 pixels, which 32 bits cannot
    // hold.
    const std::uint64_t side = limit.size;
    const std::uint64_t most =
        limit.applies ? std::min(side * side, kDecoderUnlimitedPixels) : kDecoderUnlimitedPixels;
    // The largest picture the limit lets through, in the widest samples FreeImage has.
    request.hardBudget = ofDecodeBudgetFor(most, 1, 64);
    request.seconds = ofDecodeSecondsFor(most);
    // A format that cannot say its size before decoding gets the time its file's size allows: a
    // decoder looping on a small file is stopped in seconds, not minutes.
    unsigned char head[16] = {};
    struct stat st {};
    // pread leaves the file offset alone, and the child shares that offset through the descriptor
    // it is sent.
    const ssize_t headSize = pread(file, head, sizeof head, 0);
    const std::uint64_t fileSize =
        fstat(file, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    const double sizedSeconds = ofDecodeSecondsFor(ofDecodePixelsForFile(
        head, headSize > 0 ? static_cast<std::size_t>(headSize) : 0, fileSize, most));
    // An overlong path is cut only in the request. The file is already open, and the job keeps the
    // whole path for its messages.
    const std::size_t nameLength = std::min(path.size(), sizeof request.name - 1);
    std::memcpy(request.name, path.data(), nameLength);
    // The extra byte is the terminator, already there because the request was zeroed.
    const std::size_t size = offsetof(HostRequest, name) + nameLength + 1;

    const int fds[kRequestFds] = {file, memfd, report[1], channel[1]};
    const bool sent = made && hostSocket >= 0 && sendRequest(request, size, fds);
    // The host holds its own copies if the request was sent. Keeping report[1] here would stop the
    // pipe from ever ending, and keeping channel[1] would hide that the host closed its end.
    int closing[] = {file, report[1], channel[1]};
    for (int& fd : closing) {
        closeFd(fd);
    }
    // Descriptors that were never made are still -1 and closeFd skips them, so this one path
    // serves whichever step failed.
    if (!sent) {
        closeFd(memfd);
        closeFd(report[0]);
        closeFd(channel[0]);
        return failed(OF_LOG_ERROR,
                      "ofImage - could not decode " + path + ": the decoder is not running");
    }
    return std::make_unique<DecoderJob>(path, memfd, report[0], channel[0], request, sizedSeconds);
}
