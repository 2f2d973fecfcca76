// Preloaded into the real viewer by compromised_decoder_test: plays a FreeImage that runs code of
// its own inside the decoder child, after the sandbox is in place. It interposes the pixel load
// of the test's picture (7 x 5), runs the one attempt named by COMPROMISED_ATTEMPT (its target,
// a process id or a path, in COMPROMISED_TARGET), and writes the verdict into the picture's
// first pixel: red 200 if the call went through, 100 if it failed, green the error number. An
// attempt the filter forbids ends the child, and the export says so. The answers a compromised
// child may give the program, in the child's own answer format, are attempts too: they end the
// child once given.
#include "picture/DecoderProcess.h"
#include "picture/DecoderWire.h"
#include "util/ofLog.h"

#include <FreeImage.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using LoadFromHandle = FIBITMAP* (*)(FREE_IMAGE_FORMAT, FreeImageIO*, fi_handle, int);

LoadFromHandle realLoad = nullptr;

// Resolved before the program starts its decoder host: nothing of this runs in a sandbox.
__attribute__((constructor)) void resolve() {
    realLoad = reinterpret_cast<LoadFromHandle>(dlsym(RTLD_NEXT, "FreeImage_LoadFromHandle"));
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The child's descriptors (DecoderHost.cpp): 2 its standard error, 4 the memfd, 5 the report
// pipe.
constexpr int kStandardError = 2, kMemfd = 4, kReport = 5;

bool run() {
    const std::string attempt = environment("COMPROMISED_ATTEMPT");
    const std::string targetPath = environment("COMPROMISED_TARGET");
    const long target = std::strtol(targetPath.c_str(), nullptr, 10);
    if (attempt == "signal") {
        // Owning the report pipe with SIGKILL as its signal: the program's next read would kill
        // the target.
        return fcntl(kReport, F_SETOWN, static_cast<pid_t>(target)) == 0 &&
               fcntl(kReport, F_SETSIG, SIGKILL) == 0 &&
               fcntl(kReport, F_SETFL, O_ASYNC | O_NONBLOCK) == 0;
    }
    if (attempt == "kill") {
        return kill(static_cast<pid_t>(target), SIGKILL) == 0;
    }
    if (attempt == "read-terminal") {
        char line[256];
        const ssize_t fromIn = read(0, line, sizeof line);
        const ssize_t fromErr = read(kStandardError, line, sizeof line);
        return fromIn > 0 || fromErr > 0;
    }
    if (attempt == "overwrite-log") {
        const char text[] = "FORGED";
        const bool wrote = lseek(kStandardError, 0, SEEK_SET) == 0 &&
                           write(kStandardError, text, sizeof text - 1) > 0;
        return wrote || fcntl(kStandardError, F_SETFL, 0) == 0;
    }
    if (attempt == "stat") {
        struct stat st {};
        return fstatat(AT_FDCWD, targetPath.c_str(), &st, AT_EMPTY_PATH) == 0;
    }
    if (attempt == "grow-memfd") {
        return ftruncate(kMemfd, off_t(1) << 30) == 0;
    }
    if (attempt == "raise-limits") {
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        return setrlimit(RLIMIT_AS, &unlimited) == 0 || setrlimit(RLIMIT_CPU, &unlimited) == 0;
    }
    if (attempt == "stay") {
        // Lives on for a while so that the test can look at it.
        usleep(1500000);
        return true;
    }
    if (attempt == "open") {
        return open(targetPath.c_str(), O_RDONLY) >= 0;
    }
    if (attempt == "socket") {
        return socket(AF_UNIX, SOCK_STREAM, 0) >= 0;
    }
    if (attempt == "exec") {
        char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
        execv("/bin/true", argv);
        return false;
    }
    if (attempt == "fork") {
        const pid_t pid = static_cast<pid_t>(syscall(SYS_fork));
        if (pid == 0) {
            _exit(0);
        }
        return pid > 0;
    }
    if (attempt == "ptrace") {
        return ptrace(PTRACE_ATTACH, static_cast<pid_t>(target), nullptr, nullptr) == 0;
    }
    errno = EINVAL;
    return false;
}

void writeAll(const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(kReport, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            _exit(3);
        }
        done += static_cast<std::size_t>(n);
    }
}

// An answer: the picture (error None) of 7 x 5 RGB pixels, or the failure, with a reason field
// when `reason` is set.
void answer(DecodeError error, int level, const char* reason) {
    std::string fields;
    if (reason) {
        const std::uint32_t head[2] = {static_cast<std::uint32_t>(DecoderField::Reason),
                                       static_cast<std::uint32_t>(std::strlen(reason))};
        fields.append(reinterpret_cast<const char*>(head), sizeof head);
        fields += reason;
    }
    DecoderResultMessage result{};
    result.kind = 'R';
    result.error = static_cast<std::uint32_t>(error);
    result.level = level;
    result.width = 7;
    result.height = 5;
    result.bytesPerPixel = 3;
    result.fieldBytes = static_cast<std::uint32_t>(fields.size());
    writeAll(std::string(reinterpret_cast<const char*>(&result), sizeof result) + fields);
}

// Pixels of 7 x 5 RGB, all of one value, in the memfd, which is left unsealed.
void putPixels(unsigned char value) {
    const std::string pixels(7 * 5 * 3, static_cast<char>(value));
    if (ftruncate(kMemfd, static_cast<off_t>(pixels.size())) != 0 ||
        pwrite(kMemfd, pixels.data(), pixels.size(), 0) != static_cast<ssize_t>(pixels.size())) {
        _exit(3);
    }
}

void spin() {
    for (volatile unsigned i = 0;; i = i + 1) {
    }
}

// The attempts that answer the program themselves; false for the others. `header` is true for
// FreeImage's header-only load, which comes before the program has heard anything.
bool answerAttempt(bool header) {
    const std::string attempt = environment("COMPROMISED_ATTEMPT");
    if (header && attempt == "huge-header") {
        // The largest picture the budget lets through (the test's: 2 MP), then no end.
        const DecoderHeaderMessage told{'H', 1414, 1414, 24, UINT64_MAX};
        writeAll(std::string(reinterpret_cast<const char*>(&told), sizeof told));
        spin();
    }
    if (header && attempt == "unknown-header") {
        const DecoderHeaderMessage told{'U', 0, 0, 0, UINT64_MAX};
        writeAll(std::string(reinterpret_cast<const char*>(&told), sizeof told));
        spin();
    }
    if (header) {
        return false;
    }
    if (attempt == "shrink-race") {
        // Answers for pixels it never seals, then keeps taking them away and giving them back.
        putPixels(9);
        answer(DecodeError::None, OF_LOG_NOTICE, nullptr);
        for (int i = 0; i < 200000; ++i) {
            if (ftruncate(kMemfd, 0) != 0 || ftruncate(kMemfd, 7 * 5 * 3) != 0) {
                break;
            }
        }
        _exit(0);
    }
    if (attempt == "forged-notice") {
        putPixels(9);
        answer(DecodeError::None, OF_LOG_NOTICE,
               "\nviewer: FORGED LINE FROM CHILD ANSWER\x1b[31m red \x07");
        _exit(0);
    }
    if (attempt == "no-reason") {
        answer(DecodeError::Corrupt, OF_LOG_ERROR, nullptr);
        _exit(0);
    }
    return false;
}

} // namespace

extern "C" FIBITMAP* DLL_CALLCONV FreeImage_LoadFromHandle(FREE_IMAGE_FORMAT format,
                                                           FreeImageIO* io, fi_handle handle,
                                                           int flags) {
    FIBITMAP* bitmap = realLoad(format, io, handle, flags);
    if (!bitmap || FreeImage_GetWidth(bitmap) != 7 || FreeImage_GetHeight(bitmap) != 5 ||
        FreeImage_GetBPP(bitmap) != 24 || answerAttempt(!FreeImage_HasPixels(bitmap)) ||
        !FreeImage_HasPixels(bitmap)) {
        return bitmap;
    }
    errno = 0;
    const bool through = run();
    const int error = errno;
    RGBQUAD verdict{};
    verdict.rgbRed = through ? 200 : 100;
    verdict.rgbGreen = static_cast<BYTE>(error);
    verdict.rgbBlue = 0;
    // The first pixel of the top row: FreeImage's rows run from the bottom.
    FreeImage_SetPixelColor(bitmap, 0, 4, &verdict);
    return bitmap;
}
