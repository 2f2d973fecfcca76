// The decoder children and their sandbox, without a display: what a child may and may not do,
// how each way of ending becomes the load's error line, and that pictures arrive exactly as the
// in-process decode step gives them, also when jobs start from several threads at once.
#include "picture/DecoderProcess.h"
#include "picture/DecoderWire.h"
#include "picture/PictureLoader.h"
#include "picture/Sandbox.h"
#include "graphics/ofImage.h"
#include "log_capture.h"
#include "picture_files.h"
#include "util/ofLog.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <linux/sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using testpics::TempDir;

// ---- test tasks: each runs in a decoder child, inside the sandbox ----

// Reads the picture's first bytes through its descriptor and sends them back as the message.
void echoFirstBytes(const DecoderChild& child) {
    char text[6] = {};
    const ssize_t n = read(child.file, text, 5);
    std::fputs("", stderr); // standard error stays usable
    decoderAnswer(child, decodeFailure(DecodeError::Corrupt, child.name,
                                       n == 5 ? std::string("read ") + text : "read failed"));
}

// Answers as a decode that failed, with the verdict as its reason.
void answerAfter(const DecoderChild& child, bool done) {
    decoderAnswer(child, decodeFailure(DecodeError::Corrupt, child.name,
                                       done ? "the call went through" : "the call failed"));
}

void opensAFile(const DecoderChild& child) {
    answerAfter(child, open("/etc/hostname", O_RDONLY) >= 0);
}
void opensASocket(const DecoderChild& child) {
    answerAfter(child, socket(AF_INET, SOCK_STREAM, 0) >= 0);
}
void startsAProcess(const DecoderChild& child) {
    answerAfter(child, fork() >= 0);
}
void runsAProgram(const DecoderChild& child) {
    char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
    execv("/bin/true", argv);
    answerAfter(child, false);
}
[[maybe_unused]] void writesToStandardOutput(const DecoderChild& child) {
    answerAfter(child, write(1, "x", 1) == 1);
}
void signalsItsParent(const DecoderChild& child) {
    answerAfter(child, kill(getppid(), SIGTERM) == 0);
}
void mapsExecutableMemory(const DecoderChild& child) {
    void* p = mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    answerAfter(child, p != MAP_FAILED);
}
void asksForHugeMemory(const DecoderChild& child) {
    volatile char* p = static_cast<char*>(std::malloc(std::size_t(64) << 30));
    answerAfter(child, p != nullptr);
}
// Narrows its limits to a 1 MiB picture, as a decode does once it knows the size, then asks for
// 2 GiB: below the limits it started with, above the narrowed ones.
constexpr std::uint64_t kNarrowedBudget = std::uint64_t(1) << 20;
void narrowsThenAsksForMore(const DecoderChild& child) {
    const DecoderHeaderMessage header{'H', 512, 512, 32, decoderMappingLimit(kNarrowedBudget)};
    if (narrowDecoderSandbox(kNarrowedBudget, 10) &&
        write(child.report, &header, sizeof header) == sizeof header) {
        volatile char* p = static_cast<char*>(std::malloc(std::size_t(2) << 30));
        answerAfter(child, p != nullptr);
    }
}
void aborts(const DecoderChild&) {
    std::abort();
}
void writesNonsense(const DecoderChild& child) {
    const char nonsense[] = "R\0\0\0garbage";
    answerAfter(child, write(child.report, nonsense, sizeof nonsense) > 0);
}
void saysNothing(const DecoderChild&) {}
void failsWithNoReason(const DecoderChild& child) {
    decoderAnswer(child, decodeFailure(DecodeError::Corrupt, child.name, ""));
}
void claimsPixelsItDidNotWrite(const DecoderChild& child) {
    DecodeResult r;
    r.ok = true;
    r.picture.width = 4000;
    r.picture.height = 4000;
    r.picture.bytesPerPixel = 3;
    decoderAnswer(child, r);
}
// Says its format does not tell the size, as some do, then never ends.
void loopsAfterAHeader(const DecoderChild& child) {
    const DecoderHeaderMessage header{'U', 0, 0, 0, UINT64_MAX};
    if (write(child.report, &header, sizeof header) == sizeof header) {
        for (volatile unsigned i = 0;; i = i + 1) {
        }
    }
}

// ---- what a compromised decoder would try once its filter is in place ----

void ownsItsPipeToSignalAProcess(const DecoderChild& child) {
    answerAfter(child, fcntl(child.report, F_SETOWN, getppid()) == 0);
}
void picksTheSignalOfItsPipe(const DecoderChild& child) {
    answerAfter(child, fcntl(child.report, F_SETSIG, SIGKILL) == 0);
}
void clearsAppendOnStandardError(const DecoderChild& child) {
    answerAfter(child, fcntl(2, F_SETFL, 0) == 0);
}
void leasesThePicture(const DecoderChild& child) {
    answerAfter(child, fcntl(child.file, F_SETLEASE, F_RDLCK) == 0);
}
void locksThePicture(const DecoderChild& child) {
    struct flock lock {};
    lock.l_type = F_RDLCK;
    answerAfter(child, fcntl(child.file, F_SETLK, &lock) == 0);
}
void statsAPath(const DecoderChild& child) {
    struct stat st {};
    answerAfter(child, fstatat(AT_FDCWD, "/etc/passwd", &st, AT_EMPTY_PATH) == 0 ||
                           stat("/etc/passwd", &st) == 0);
}
void statsAPathWithStatx(const DecoderChild& child) {
    struct statx st {};
    answerAfter(child, statx(AT_FDCWD, "/etc/passwd", 0, STATX_SIZE, &st) == 0);
}
// fstat on its descriptors, and the duplicate a stream takes of the picture, still work.
void statsItsDescriptors(const DecoderChild& child) {
    struct stat file {};
    const int copy = fcntl(child.file, F_DUPFD_CLOEXEC, 0);
    answerAfter(child, fstat(child.file, &file) == 0 && file.st_size == 5 && copy >= 0 &&
                           fcntl(copy, F_GETFL) >= 0 && fcntl(copy, F_SETFD, FD_CLOEXEC) == 0);
}
void growsTheMemfd(const DecoderChild& child) {
    answerAfter(child, ftruncate(child.pixels, off_t(1) << 30) == 0);
}
// Says it holds a 64 x 64 picture, then sizes the pixels for one more row.
void growsTheMemfdPastItsHeader(const DecoderChild& child) {
    const std::uint64_t pixels = 64 * 64;
    const DecoderHeaderMessage header{'H', 64, 64, 32, UINT64_MAX};
    const bool narrowed = narrowDecoderSandbox(decodeBudgetFor(64, 64, 32), 10,
                                               decoderPixelBytes(pixels, 32), true) &&
                          write(child.report, &header, sizeof header) == sizeof header;
    answerAfter(child, narrowed && ftruncate(child.pixels, off_t(pixels * 4 + 64 * 4)) == 0);
}
void raisesItsLimitsAfterTheLastNarrowing(const DecoderChild& child) {
    rlimit space{};
    getrlimit(RLIMIT_AS, &space);
    narrowDecoderSandbox(UINT64_MAX, 1e9, UINT64_MAX, true);
    const rlimit cpu{RLIM_INFINITY, RLIM_INFINITY};
    answerAfter(child,
                setrlimit(RLIMIT_AS, &space) == 0 || prlimit(0, RLIMIT_CPU, &cpu, nullptr) == 0);
}
// A clone with other flags than the C library's threads: a process sharing its memory.
void clonesWithOtherFlags(const DecoderChild& child) {
    const long pid = syscall(SYS_clone, CLONE_VM | SIGCHLD, nullptr, nullptr, nullptr, 0);
    if (pid == 0) {
        _exit(0);
    }
    answerAfter(child, pid > 0);
}
void startsAThread(const DecoderChild& child) {
    bool ran = false;
    std::thread([&ran] { ran = true; }).join();
    answerAfter(child, ran);
}
void raisesItsCapabilities(const DecoderChild& child) {
    answerAfter(child, setuid(0) == 0);
}

// ---- answers a compromised decoder might give ----

// Writes `w` x `h` RGB pixels of value 7 into a memfd of `bytes` bytes (the pixels' own size
// when 0) and answers for them.
void answerPixels(const DecoderChild& child, unsigned w, unsigned h, std::size_t bytes) {
    const std::size_t size = std::size_t(w) * h * 3;
    bytes = bytes ? bytes : size;
    if (ftruncate(child.pixels, static_cast<off_t>(bytes)) != 0) {
        return;
    }
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, child.pixels, 0);
    if (p == MAP_FAILED) {
        return;
    }
    std::memset(p, 7, bytes);
    munmap(p, bytes);
    DecodeResult r;
    r.ok = true;
    r.picture.width = w;
    r.picture.height = h;
    r.picture.bytesPerPixel = 3;
    decoderAnswer(child, r);
}
void answersAFairPicture(const DecoderChild& child) {
    answerPixels(child, 64, 2, 0);
}
void answersBeyondTheTextureLimit(const DecoderChild& child) {
    answerPixels(child, 65, 2, 0);
}
void answersWithMorePixelMemory(const DecoderChild& child) {
    answerPixels(child, 64, 2, 64 * 2 * 3 + 4096);
}
void answersWithLessPixelMemory(const DecoderChild& child) {
    answerPixels(child, 64, 2, 64 * 3);
}
// Answers, keeping a writable mapping of the pixels to change them later.
void keepsItsPixelsWritable(const DecoderChild& child) {
    const std::size_t size = 64 * 2 * 3;
    if (ftruncate(child.pixels, size) != 0) {
        return;
    }
    auto* p = static_cast<unsigned char*>(
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, child.pixels, 0));
    if (p == MAP_FAILED) {
        return;
    }
    DecodeResult r;
    r.ok = true;
    r.picture.width = 64;
    r.picture.height = 2;
    r.picture.bytesPerPixel = 3;
    decoderAnswer(child, r);
    for (int i = 0; i < 100; ++i) {
        std::memset(p, i, size);
        usleep(2000);
    }
}
// Answers a fair picture, then tries to write into it again for a while.
void changesItsPixelsAfterAnswering(const DecoderChild& child) {
    answerPixels(child, 64, 2, 0);
    for (int i = 0; i < 100; ++i) {
        void* p = mmap(nullptr, 64 * 2 * 3, PROT_READ | PROT_WRITE, MAP_SHARED, child.pixels, 0);
        if (p != MAP_FAILED) {
            std::memset(p, 99, 64 * 2 * 3);
            munmap(p, 64 * 2 * 3);
        }
        usleep(2000);
    }
}
void forgesALogLineAndEscapes(const DecoderChild& child) {
    decoderAnswer(child, decodeFailure(DecodeError::Corrupt, child.name,
                                       "bad\nOF_ERROR: forged\x1b]0;title\x07\xc2\x9b"
                                       "2J \x9b"
                                       "caf\xc3\xa9"));
}
void sendsAnUnknownMessage(const DecoderChild& child) {
    const std::uint32_t kind = 'Z';
    answerAfter(child, write(child.report, &kind, sizeof kind) == sizeof kind);
}
void writesToItsStandardError(const DecoderChild& child) {
    const std::string text = "libfoo: warning\n\x1b[31mred\x1b[0m\n" + std::string(9000, 'x');
    answerAfter(child, write(2, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
}

struct TaskCase {
    const char* what;
    DecoderTask task;
    DecodeError error;
    const char* message; // the line's reason
};

class DecoderChildren : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(testpics::writeBytes(file, {'h', 'e', 'l', 'l', 'o'})); }

    DecodeResult run(DecoderTask task) {
        return startDecoderJob(file, DecodeLimit{}, task)->take();
    }

    ofImage probe; // FreeImage initialised, as the kit does
    TempDir dir;
    std::string file = dir.file("picture.bin");
};

TEST_F(DecoderChildren, EachWayOfEndingBecomesOneErrorLine) {
    const std::string prefix = "ofImage - could not decode " + file + ": ";
    constexpr DecodeError Answered = DecodeError::Corrupt,
                          Forbidden = DecodeError::DecoderForbidden,
                          Crashed = DecodeError::DecoderCrashed,
                          Misbehaved = DecodeError::DecoderMisbehaved;
    const TaskCase cases[] = {
        // The control: reading its descriptor and answering on its pipe are allowed.
        {"reads its picture", echoFirstBytes, Answered, "read hello"},
        {"opens a file", opensAFile, Forbidden, "the decoder made a forbidden system call"},
        {"opens a socket", opensASocket, Forbidden, "the decoder made a forbidden system call"},
        {"starts a process", startsAProcess, Forbidden, "the decoder made a forbidden system call"},
        {"runs a program", runsAProgram, Forbidden, "the decoder made a forbidden system call"},
#if !defined(__SANITIZE_ADDRESS__)
        // Sanitizer builds let the child write to any descriptor: their runtime needs it.
        {"writes to standard output", writesToStandardOutput, Forbidden,
         "the decoder made a forbidden system call"},
#endif
        {"signals its parent", signalsItsParent, Forbidden,
         "the decoder made a forbidden system call"},
        {"maps executable memory", mapsExecutableMemory, Forbidden,
         "the decoder made a forbidden system call"},
        {"aborts", aborts, Crashed, "the decoder crashed (signal 6)"},
        {"writes nonsense", writesNonsense, Misbehaved, "the decoder's answer is malformed"},
        {"says nothing", saysNothing, Misbehaved, "the decoder's answer is malformed"},
        {"fails with no reason", failsWithNoReason, Answered, "the decoder gave no reason"},
        {"claims pixels it did not write", claimsPixelsItDidNotWrite, Misbehaved,
         "the decoder's answer of 48000000 bytes of pixels does not match their memory of 0 "
         "bytes"},
        {"sends a message of an unknown kind", sendsAnUnknownMessage, Misbehaved,
         "the decoder's answer is malformed"},
        // What a compromised decoder tries: each is refused, or fails harmlessly.
        {"owns its pipe to signal a process", ownsItsPipeToSignalAProcess, Forbidden,
         "the decoder made a forbidden system call"},
        {"picks the signal of its pipe", picksTheSignalOfItsPipe, Forbidden,
         "the decoder made a forbidden system call"},
        {"clears O_APPEND on standard error", clearsAppendOnStandardError, Forbidden,
         "the decoder made a forbidden system call"},
        {"leases the picture", leasesThePicture, Forbidden,
         "the decoder made a forbidden system call"},
        {"locks the picture", locksThePicture, Forbidden,
         "the decoder made a forbidden system call"},
        {"stats a path", statsAPath, Answered, "the call failed"},
        {"stats a path with statx", statsAPathWithStatx, Forbidden,
         "the decoder made a forbidden system call"},
        {"stats its descriptors", statsItsDescriptors, Answered, "the call went through"},
        {"grows the memfd past the request", growsTheMemfd, Answered, "the call failed"},
        {"grows the memfd past its header", growsTheMemfdPastItsHeader, Answered,
         "the call failed"},
        {"raises its limits", raisesItsLimitsAfterTheLastNarrowing, Answered, "the call failed"},
        {"clones with other flags", clonesWithOtherFlags, Forbidden,
         "the decoder made a forbidden system call"},
        {"starts a thread", startsAThread, Answered, "the call went through"},
        {"becomes root again", raisesItsCapabilities, Forbidden,
         "the decoder made a forbidden system call"},
    };
    for (const TaskCase& c : cases) {
        SCOPED_TRACE(c.what);
        const DecodeResult r = run(c.task);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error);
        // The child's own answer is the decode step's line at its level, whatever it said.
        const bool answered = c.error == Answered;
        EXPECT_EQ(r.level, answered ? OF_LOG_VERBOSE : OF_LOG_ERROR);
        EXPECT_EQ(r.reason, c.message);
        EXPECT_EQ(r.message,
                  answered ? "ofImage - " + file + ": " + c.message : prefix + c.message);
    }
}

TEST_F(DecoderChildren, AHugeAllocationEndsTheChildWithTheMemoryLimitInTheLine) {
    const struct {
        const char* what;
        DecoderTask task;
        std::string limit; // in the line, or empty for any
    } cases[] = {
        {"beyond every limit", asksForHugeMemory, ""},
        {"beyond the narrowed limit", narrowsThenAsksForMore,
         std::to_string(decoderMappingLimit(kNarrowedBudget) >> 20)},
    };
    const std::string line = "ofImage - could not decode " + file +
                             ": the decoder asked for more memory than its limit of ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DecodeResult r = run(c.task);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.level, OF_LOG_ERROR);
        EXPECT_EQ(r.message.rfind(line, 0), 0u) << r.message;
        if (!c.limit.empty()) {
            EXPECT_EQ(r.message, line + c.limit + " MiB");
        }
    }
}

// The program takes pixels only as its request allows, in exactly their size, sealed: what a
// child does after answering cannot change them.
TEST_F(DecoderChildren, AnswersBeyondTheRequestOrItsMemoryAreRefusedWithOneLine) {
    DecodeLimit limit;
    limit.applies = true;
    limit.rectangle = true;
    limit.size = 64;
    const std::string prefix = "ofImage - could not decode " + file + ": ";
    const struct {
        const char* what;
        DecoderTask task;
        const char* message; // empty for the picture
    } cases[] = {
        {"a fair picture", answersAFairPicture, ""},
        {"beyond the texture limit", answersBeyondTheTextureLimit,
         "the decoder's answer of 65x2x3 is beyond its request"},
        {"more memory than pixels", answersWithMorePixelMemory,
         "the decoder's answer of 384 bytes of pixels does not match their memory of 4480 bytes"},
        {"less memory than pixels", answersWithLessPixelMemory,
         "the decoder's answer of 384 bytes of pixels does not match their memory of 192 bytes"},
        {"keeps its pixels writable", keepsItsPixelsWritable,
         "the decoder's pixels could not be sealed"},
        {"changes its pixels after answering", changesItsPixelsAfterAnswering, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DecodeResult r = startDecoderJob(file, limit, c.task)->take();
        if (*c.message) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.message, prefix + c.message);
            continue;
        }
        ASSERT_TRUE(r.ok) << r.message;
        ASSERT_EQ(r.picture.pixels.size(), 64u * 2 * 3);
        // Whatever the child wrote before the program took them, they stay as taken.
        const std::vector<unsigned char> taken(r.picture.pixels.data(),
                                               r.picture.pixels.data() + 64 * 2 * 3);
        EXPECT_TRUE(taken == std::vector<unsigned char>(taken.size(), 7) ||
                    taken == std::vector<unsigned char>(taken.size(), 99))
            << int(taken.front()) << " " << int(taken.back()) << " " << r.message;
        usleep(100000);
        EXPECT_EQ(std::memcmp(r.picture.pixels.data(), taken.data(), taken.size()), 0);
    }
}

TEST_F(DecoderChildren, TheChildsWordsReachTheLogCleanedAndBounded) {
    {
        LogCapture log(OF_LOG_VERBOSE);
        const DecodeResult r = run(forgesALogLineAndEscapes);
        // C0 and C1 controls and a byte of no character (which an 8-bit terminal takes for a
        // control) are escaped; a character of several bytes is kept.
        EXPECT_EQ(r.reason,
                  "bad\\x0aOF_ERROR: forged\\x1b]0;title\\x07\\xc2\\x9b2J \\x9bcaf\xc3\xa9");
    }
    LogCapture log(OF_LOG_VERBOSE);
    const DecodeResult r = run(writesToItsStandardError);
    EXPECT_EQ(r.reason, "the call went through");
    const std::string from = "OF_NOTICE: ofImage - decoder of " + file + ": ";
    ASSERT_EQ(log.lines.size(), 4u);
    EXPECT_EQ(log.lines[0], from + "libfoo: warning\n");
    EXPECT_EQ(log.lines[1], from + "\\x1b[31mred\\x1b[0m\n");
    // 4096 bytes are kept: the two lines above and the start of the third, itself cut to one
    // line's length.
    const std::size_t kept = 4096 - 16 - 13;
    EXPECT_EQ(log.lines[2], from + std::string(kDecoderTextMax, 'x') + "... (" +
                                std::to_string(kept - kDecoderTextMax) + " more bytes)\n");
    EXPECT_EQ(log.lines[3], from + std::to_string(9000 - kept) + " more bytes dropped\n");
}

// The job is polled as the watch mode does, once per frame, and never waits, also with part of
// the answer there; the loop is ended by the wall-clock limit for the largest picture a 64 x 64
// texture takes.
TEST_F(DecoderChildren, ALoopingChildIsEndedAndReadyNeverWaits) {
    DecodeLimit limit;
    limit.applies = true;
    limit.size = 64;
    auto job = startDecoderJob(file, limit, loopsAfterAHeader);
    for (int frame = 0; frame < 5; ++frame) {
        EXPECT_FALSE(job->ready());
        usleep(20000);
    }
    const DecodeResult r = job->take();
    EXPECT_TRUE(job->ready());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message,
              "ofImage - could not decode " + file + ": the decoder took longer than 3 s");
}

// Every kind of picture arrives with the same pixels the in-process decode step gives, with
// jobs started from four threads at once.
TEST_F(DecoderChildren, PicturesMatchTheInProcessDecodeAlsoFromManyThreads) {
    struct Kind {
        const char* name;
        FREE_IMAGE_FORMAT format;
        int bits;
    };
    const Kind kinds[] = {{"a.png", FIF_PNG, 24},   {"b.png", FIF_PNG, 32},
                          {"c.tif", FIF_TIFF, 24},  {"d.bmp", FIF_BMP, 24},
                          {"e.tga", FIF_TARGA, 32}, {"f.png", FIF_PNG, 8},
                          {"g.jpg", FIF_JPEG, 24},  {"h.ppm", FIF_PPMRAW, 24}};
    std::vector<std::string> paths;
    for (const Kind& k : kinds) {
        paths.push_back(dir.file(k.name));
        ASSERT_TRUE(testpics::writeRgb(paths.back(), k.format, 97, 61, k.bits,
                                       testpics::coordinatePattern));
    }
    DecodeLimit limit;
    limit.applies = true;
    limit.rectangle = true;
    limit.size = 4096;
    std::vector<DecodeResult> expected;
    for (const std::string& p : paths) {
        expected.push_back(decodePicture(p, limit));
        ASSERT_TRUE(expected.back().ok) << p;
    }
    std::vector<DecodeResult> got(paths.size() * 4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < paths.size(); ++i) {
                got[t * paths.size() + i] = startPictureDecode(paths[i], limit)->take();
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
        const DecodeResult& e = expected[i % paths.size()];
        const DecodeResult& g = got[i];
        SCOPED_TRACE(paths[i % paths.size()]);
        ASSERT_TRUE(g.ok) << g.message;
        EXPECT_EQ(g.picture.width, e.picture.width);
        EXPECT_EQ(g.picture.height, e.picture.height);
        EXPECT_EQ(g.picture.bytesPerPixel, e.picture.bytesPerPixel);
        ASSERT_EQ(g.picture.pixels.size(), e.picture.pixels.size());
        EXPECT_EQ(
            std::memcmp(g.picture.pixels.data(), e.picture.pixels.data(), e.picture.pixels.size()),
            0);
    }
}

// The processes whose parent is `parent`, each with its state letter, from /proc.
std::vector<std::pair<pid_t, char>> childrenOf(pid_t parent) {
    std::vector<std::pair<pid_t, char>> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t end = line.rfind(')'); // the command name may hold anything
        char state = 0;
        pid_t ppid = 0;
        if (end != std::string::npos && std::istringstream(line.substr(end + 1)) >> state >> ppid &&
            ppid == parent) {
            found.emplace_back(std::stoi(name), state);
        }
    }
    return found;
}

// A program that links the kit starts nothing as it loads: the decoder host comes when the
// program asks for it (or with its first decode). Seen in a fresh run of this test program, in
// which no test before has started it.
TEST(DecoderHost, StartsWhenTheProgramAsksNotWhenItLoads) {
    if (std::getenv("DECODER_HOST_PROBE")) {
        const std::size_t before = childrenOf(getpid()).size();
        startPictureDecoders();
        std::printf("children: %zu then %zu\n", before, childrenOf(getpid()).size());
        return;
    }
    char exe[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    const std::string command =
        "DECODER_HOST_PROBE=1 '" + std::string(exe) +
        "' --gtest_filter=DecoderHost.StartsWhenTheProgramAsksNotWhenItLoads";
    FILE* run = popen(command.c_str(), "r");
    ASSERT_NE(run, nullptr);
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, run)) {
        out += buffer;
    }
    EXPECT_EQ(pclose(run), 0) << out;
    EXPECT_NE(out.find("children: 0 then 1\n"), std::string::npos) << out;
}

// A child that dies while it waits (the kernel's out-of-memory killer may pick it) is replaced
// when the next picture comes.
TEST_F(DecoderChildren, APictureFindsAChildAfterTheWaitingOneDied) {
    const std::string picture = dir.file("p.png");
    ASSERT_TRUE(testpics::writeRgb(picture, FIF_PNG, 16, 8, 24, testpics::coordinatePattern));
    ASSERT_TRUE(startPictureDecode(picture, DecodeLimit{})->take().ok);
    // The host starts the next waiting child once it has been idle for 100 ms; by then the
    // child that decoded the picture has ended too, and only the waiting one is left.
    usleep(300000);
    std::vector<pid_t> waiting;
    for (int i = 0; i < 200 && waiting.empty(); ++i) {
        usleep(10000);
        for (const auto& [host, state] : childrenOf(getpid())) {
            for (const auto& [child, childState] : childrenOf(host)) {
                if (childState != 'Z') {
                    waiting.push_back(child);
                }
            }
        }
    }
    ASSERT_FALSE(waiting.empty());
    for (pid_t child : waiting) {
        kill(child, SIGKILL);
    }
    // Dead, and not yet reaped by the host.
    auto alive = [&] {
        for (const auto& [host, state] : childrenOf(getpid())) {
            for (const auto& [child, childState] : childrenOf(host)) {
                if (childState != 'Z') {
                    return true;
                }
            }
        }
        return false;
    };
    for (int i = 0; i < 200 && alive(); ++i) {
        usleep(10000);
    }
    ASSERT_FALSE(alive());
    const DecodeResult r = startPictureDecode(picture, DecodeLimit{})->take();
    EXPECT_TRUE(r.ok) << r.message;
}

// A waiting child, already in its sandbox, holds no capability, and when the program runs as
// root it runs as nobody with no supplementary groups.
TEST_F(DecoderChildren, AWaitingChildHoldsNoPrivilege) {
    ASSERT_TRUE(startDecoderJob(file, DecodeLimit{}, saysNothing) != nullptr);
    std::vector<pid_t> waiting;
    for (int i = 0; i < 100 && waiting.empty(); ++i) {
        for (const auto& [host, state] : childrenOf(getpid())) {
            for (const auto& [child, childState] : childrenOf(host)) {
                waiting.push_back(child);
            }
        }
        usleep(10000);
    }
    ASSERT_FALSE(waiting.empty());
    const auto statusOf = [](pid_t child) {
        std::ifstream status("/proc/" + std::to_string(child) + "/status");
        std::map<std::string, std::string> fields;
        for (std::string line; std::getline(status, line);) {
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string value = line.substr(colon + 1);
                value.erase(0, value.find_first_not_of(" \t"));
                value.erase(value.find_last_not_of(" \t") + 1);
                fields[line.substr(0, colon)] = value;
            }
        }
        return fields;
    };
    for (pid_t child : waiting) {
        // A child just forked warms up before it enters its sandbox: it is looked at once it
        // waits there (or has gone).
        std::map<std::string, std::string> fields = statusOf(child);
        for (int i = 0; i < 500 && !fields.empty() && fields["Seccomp"] != "2"; ++i) {
            usleep(10000);
            fields = statusOf(child);
        }
        if (fields.empty() || fields["State"].rfind("Z", 0) == 0) {
            continue;
        }
        if (fields["State"].rfind("Z", 0) == 0) {
            continue;
        }
        EXPECT_EQ(fields["CapEff"], "0000000000000000") << child;
        EXPECT_EQ(fields["CapPrm"], "0000000000000000") << child;
        EXPECT_EQ(fields["CapAmb"], "0000000000000000") << child;
        EXPECT_EQ(fields["NoNewPrivs"], "1") << child;
        EXPECT_EQ(fields["Seccomp"], "2") << child;
        if (getuid() == 0) {
            EXPECT_EQ(fields["Uid"], "65534\t65534\t65534\t65534") << child;
            EXPECT_EQ(fields["Gid"], "65534\t65534\t65534\t65534") << child;
            EXPECT_EQ(fields["Groups"], "") << child;
        }
    }
}

// The messages of failed decodes are the decode step's own, at its levels.
// The sandboxed decode fails as the decode step does, of the same kind, with the same line.
TEST_F(DecoderChildren, RoutineFailuresKeepTheDecodeStepsKindsAndMessages) {
    DecodeLimit limit;
    limit.applies = true;
    limit.rectangle = true;
    limit.size = 64;
    limit.maxPixels = 64 * 60;
    const std::string big = dir.file("big.png");
    ASSERT_TRUE(testpics::writeRgb(big, FIF_PNG, 65, 3, 24, testpics::coordinatePattern));
    const std::string many = dir.file("many.tga");
    ASSERT_TRUE(testpics::writeRgb(many, FIF_TARGA, 64, 61, 24, testpics::coordinatePattern));
    const std::string text = dir.file("text.png");
    ASSERT_TRUE(testpics::writeBytes(text, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}));
    const std::string cut = dir.file("cut.tif");
    ASSERT_TRUE(testpics::writeRgb(cut, FIF_TIFF, 64, 60, 24, testpics::coordinatePattern));
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
    const struct {
        std::string path;
        DecodeError error;
    } cases[] = {
        {big, DecodeError::OverTextureLimit},
        {many, DecodeError::OverPixelBudget},
        {text, DecodeError::Corrupt},
        {cut, DecodeError::Corrupt},
        {dir.file("missing.png"), DecodeError::CannotOpen},
        {dir.path(), DecodeError::NotAPicture},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const DecodeResult inProcess = decodePicture(c.path, limit);
        const DecodeResult sandboxed = startPictureDecode(c.path, limit)->take();
        EXPECT_FALSE(inProcess.ok);
        EXPECT_FALSE(sandboxed.ok);
        EXPECT_EQ(inProcess.error, c.error) << inProcess.message;
        EXPECT_EQ(sandboxed.error, c.error);
        EXPECT_EQ(sandboxed.level, inProcess.level);
        EXPECT_EQ(sandboxed.reason, inProcess.reason);
        EXPECT_EQ(sandboxed.message, inProcess.message);
    }
}

} // namespace

// The time allowed follows the pixels declared, in whole seconds (the line names what was
// applied): a floor for small pictures, a rate per megapixel, a ceiling for any claim.
TEST(DecoderTime, FromTheWorkDeclaredWithAFloorAndACeiling) {
    const struct {
        std::uint64_t pixels;
        double seconds;
    } cases[] = {
        {0, kDecoderFloorSeconds},
        {7 * 5, kDecoderFloorSeconds},
        {4000 * 1000, 8},
        {4000 * 1001, 9}, // 8.008 s, rounded up
        {std::uint64_t(16384) * 8192, kDecoderCeilingSeconds},
        {UINT64_MAX, kDecoderCeilingSeconds},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeSecondsFor(c.pixels), c.seconds) << c.pixels;
    }
}
