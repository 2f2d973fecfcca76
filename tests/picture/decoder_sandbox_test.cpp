// The decoder children and their sandbox, without a display: what a child may and may not do,
// how each way of ending becomes the load's error line, and that pictures arrive exactly as the
// in-process decode step gives them, also when jobs start from several threads at once.
#include "picture/ofDecoderProcess.h"
#include "picture/ofDecoderSandbox.h"
#include "graphics/ofImage.h"
#include "picture_files.h"
#include "util/ofLog.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using testpics::TempDir;

// ---- test tasks: each runs in a decoder child, inside the sandbox ----

// Reads the picture's first bytes through its descriptor and sends them back as the message.
void echoFirstBytes(const ofDecoderChild& child) {
    char text[6] = {};
    const ssize_t n = read(child.file, text, 5);
    ofDecodeResult r;
    r.level = OF_LOG_NOTICE;
    r.message = n == 5 ? std::string("read ") + text : "read failed";
    std::fputs("", stderr); // standard error stays usable
    ofDecoderAnswer(child, r);
}

void answerAfter(const ofDecoderChild& child, bool done) {
    ofDecodeResult r;
    r.level = OF_LOG_NOTICE;
    r.message = done ? "the call went through" : "the call failed";
    ofDecoderAnswer(child, r);
}

void opensAFile(const ofDecoderChild& child) {
    answerAfter(child, open("/etc/hostname", O_RDONLY) >= 0);
}
void opensASocket(const ofDecoderChild& child) {
    answerAfter(child, socket(AF_INET, SOCK_STREAM, 0) >= 0);
}
void startsAProcess(const ofDecoderChild& child) {
    answerAfter(child, fork() >= 0);
}
void runsAProgram(const ofDecoderChild& child) {
    char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
    execv("/bin/true", argv);
    answerAfter(child, false);
}
void writesToStandardOutput(const ofDecoderChild& child) {
    answerAfter(child, write(1, "x", 1) == 1);
}
void signalsItsParent(const ofDecoderChild& child) {
    answerAfter(child, kill(getppid(), SIGTERM) == 0);
}
void mapsExecutableMemory(const ofDecoderChild& child) {
    void* p = mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    answerAfter(child, p != MAP_FAILED);
}
void asksForHugeMemory(const ofDecoderChild& child) {
    volatile char* p = static_cast<char*>(std::malloc(std::size_t(64) << 30));
    answerAfter(child, p != nullptr);
}
// Narrows its limits to a 1 MiB picture, as a decode does once it knows the size, then asks for
// 2 GiB: below the limits it started with, above the narrowed ones.
constexpr std::uint64_t kNarrowedBudget = std::uint64_t(1) << 20;
void narrowsThenAsksForMore(const ofDecoderChild& child) {
    const ofDecoderHeaderMessage header{'H', 512, 512, 32, ofDecoderMappingLimit(kNarrowedBudget)};
    if (ofNarrowDecoderSandbox(kNarrowedBudget, 10) &&
        write(child.report, &header, sizeof header) == sizeof header) {
        volatile char* p = static_cast<char*>(std::malloc(std::size_t(2) << 30));
        answerAfter(child, p != nullptr);
    }
}
void aborts(const ofDecoderChild&) {
    std::abort();
}
void writesNonsense(const ofDecoderChild& child) {
    const char nonsense[] = "R\0\0\0garbage";
    answerAfter(child, write(child.report, nonsense, sizeof nonsense) > 0);
}
void saysNothing(const ofDecoderChild&) {}
void claimsPixelsItDidNotWrite(const ofDecoderChild& child) {
    ofDecodeResult r;
    r.ok = true;
    r.picture.width = 4000;
    r.picture.height = 4000;
    r.picture.bytesPerPixel = 3;
    ofDecoderAnswer(child, r);
}
// Says its format does not tell the size, as some do, then never ends.
void loopsAfterAHeader(const ofDecoderChild& child) {
    const ofDecoderHeaderMessage header{'U', 0, 0, 0, UINT64_MAX};
    if (write(child.report, &header, sizeof header) == sizeof header) {
        for (volatile unsigned i = 0;; i = i + 1) {
        }
    }
}

struct TaskCase {
    const char* what;
    ofDecoderTask task;
    int level;
    const char* message; // the whole line, or what follows "could not decode <file>: "
};

class DecoderChildren : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(testpics::writeBytes(file, {'h', 'e', 'l', 'l', 'o'})); }

    ofDecodeResult run(ofDecoderTask task) {
        return ofStartDecoderJob(file, ofDecodeLimit{}, task)->take();
    }

    ofImage probe; // FreeImage initialised, as the kit does
    TempDir dir;
    std::string file = dir.file("picture.bin");
};

TEST_F(DecoderChildren, EachWayOfEndingBecomesOneErrorLine) {
    const std::string prefix = "ofImage - could not decode " + file + ": ";
    const TaskCase cases[] = {
        // The control: reading its descriptor and answering on its pipe are allowed.
        {"reads its picture", echoFirstBytes, OF_LOG_NOTICE, "read hello"},
        {"opens a file", opensAFile, OF_LOG_ERROR, "the decoder made a forbidden system call"},
        {"opens a socket", opensASocket, OF_LOG_ERROR, "the decoder made a forbidden system call"},
        {"starts a process", startsAProcess, OF_LOG_ERROR,
         "the decoder made a forbidden system call"},
        {"runs a program", runsAProgram, OF_LOG_ERROR, "the decoder made a forbidden system call"},
        {"writes to standard output", writesToStandardOutput, OF_LOG_ERROR,
         "the decoder made a forbidden system call"},
        {"signals its parent", signalsItsParent, OF_LOG_ERROR,
         "the decoder made a forbidden system call"},
        {"maps executable memory", mapsExecutableMemory, OF_LOG_ERROR,
         "the decoder made a forbidden system call"},
        {"aborts", aborts, OF_LOG_ERROR, "the decoder crashed (signal 6)"},
        {"writes nonsense", writesNonsense, OF_LOG_ERROR, "the decoder's answer is malformed"},
        {"says nothing", saysNothing, OF_LOG_ERROR, "the decoder's answer is malformed"},
        {"claims pixels it did not write", claimsPixelsItDidNotWrite, OF_LOG_ERROR,
         "the decoder's answer is malformed"},
    };
    for (const TaskCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ofDecodeResult r = run(c.task);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.level, c.level);
        EXPECT_EQ(r.message, c.level == OF_LOG_ERROR ? prefix + c.message : c.message);
    }
}

TEST_F(DecoderChildren, AHugeAllocationEndsTheChildWithTheMemoryLimitInTheLine) {
    const struct {
        const char* what;
        ofDecoderTask task;
        std::string limit; // in the line, or empty for any
    } cases[] = {
        {"beyond every limit", asksForHugeMemory, ""},
        {"beyond the narrowed limit", narrowsThenAsksForMore,
         std::to_string(ofDecoderMappingLimit(kNarrowedBudget) >> 20)},
    };
    const std::string line = "ofImage - could not decode " + file +
                             ": the decoder asked for more memory than its limit of ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ofDecodeResult r = run(c.task);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.level, OF_LOG_ERROR);
        EXPECT_EQ(r.message.rfind(line, 0), 0u) << r.message;
        if (!c.limit.empty()) {
            EXPECT_EQ(r.message, line + c.limit + " MiB");
        }
    }
}

// The job is polled as the watch mode does, once per frame, and never waits, also with part of
// the answer there; the loop is ended by the wall-clock limit for the largest picture a 64 x 64
// texture takes.
TEST_F(DecoderChildren, ALoopingChildIsEndedAndReadyNeverWaits) {
    ofDecodeLimit limit;
    limit.applies = true;
    limit.size = 64;
    auto job = ofStartDecoderJob(file, limit, loopsAfterAHeader);
    for (int frame = 0; frame < 5; ++frame) {
        EXPECT_FALSE(job->ready());
        usleep(20000);
    }
    const ofDecodeResult r = job->take();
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
    ofDecodeLimit limit;
    limit.applies = true;
    limit.rectangle = true;
    limit.size = 4096;
    std::vector<ofDecodeResult> expected;
    for (const std::string& p : paths) {
        expected.push_back(ofDecodePicture(p, limit));
        ASSERT_TRUE(expected.back().ok) << p;
    }
    std::vector<ofDecodeResult> got(paths.size() * 4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < paths.size(); ++i) {
                got[t * paths.size() + i] = ofStartPictureDecode(paths[i], limit)->take();
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
        const ofDecodeResult& e = expected[i % paths.size()];
        const ofDecodeResult& g = got[i];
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

// A child that dies while it waits (the kernel's out-of-memory killer may pick it) is replaced
// when the next picture comes.
TEST_F(DecoderChildren, APictureFindsAChildAfterTheWaitingOneDied) {
    const std::string picture = dir.file("p.png");
    ASSERT_TRUE(testpics::writeRgb(picture, FIF_PNG, 16, 8, 24, testpics::coordinatePattern));
    ASSERT_TRUE(ofStartPictureDecode(picture, ofDecodeLimit{})->take().ok);
    std::vector<pid_t> waiting;
    for (const auto& [host, state] : childrenOf(getpid())) {
        for (const auto& [child, childState] : childrenOf(host)) {
            waiting.push_back(child);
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
    const ofDecodeResult r = ofStartPictureDecode(picture, ofDecodeLimit{})->take();
    EXPECT_TRUE(r.ok) << r.message;
}

// The messages of failed decodes are the decode step's own, at its levels.
TEST_F(DecoderChildren, RoutineFailuresKeepTheDecodeStepsMessages) {
    ofDecodeLimit limit;
    limit.applies = true;
    limit.rectangle = true;
    limit.size = 64;
    const std::string big = dir.file("big.png");
    ASSERT_TRUE(testpics::writeRgb(big, FIF_PNG, 65, 3, 24, testpics::coordinatePattern));
    const std::string text = dir.file("text.png");
    ASSERT_TRUE(testpics::writeBytes(text, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}));
    for (const std::string& p : {big, text, dir.file("missing.png"), dir.path()}) {
        SCOPED_TRACE(p);
        const ofDecodeResult inProcess = ofDecodePicture(p, limit);
        const ofDecodeResult sandboxed = ofStartPictureDecode(p, limit)->take();
        EXPECT_FALSE(sandboxed.ok);
        EXPECT_EQ(sandboxed.level, inProcess.level);
        EXPECT_EQ(sandboxed.message, inProcess.message);
    }
}

} // namespace

// A format that cannot say its size before decoding is timed by what its file can hold.
TEST(DecoderTime, TheFileSizeBoundsThePixelsButForFormatsThatShrinkWithoutBound) {
    const std::uint64_t most = std::uint64_t(16384) * 16384;
    const unsigned char iff[16] = {'F', 'O', 'R', 'M'};
    const unsigned char j2k[16] = {0xFF, 0x4F, 0xFF, 0x51};
    const unsigned char jp2[16] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' '};
    const unsigned char webp[16] = {'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'E', 'B', 'P'};
    struct Case {
        const unsigned char* head;
        std::uint64_t fileSize;
        std::uint64_t pixels;
    } cases[] = {
        {iff, 84, 84 * 4096}, {iff, 0, 4096},  {iff, 1u << 30, most},
        {j2k, 84, most},      {jp2, 84, most}, {webp, 84, most},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ofDecodePixelsForFile(c.head, 16, c.fileSize, most), c.pixels)
            << c.fileSize << " bytes starting " << int(c.head[0]);
    }
    // A looping decoder of a small file is stopped within seconds.
    EXPECT_LT(ofDecodeSecondsFor(ofDecodePixelsForFile(iff, 16, 84, most)), 3.0);
}
