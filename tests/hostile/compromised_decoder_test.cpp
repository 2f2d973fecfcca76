// The real viewer exporting a picture while a preloaded library (compromised_decoder.cpp) plays a
// compromised FreeImage inside the decoder child: each attempt is refused by the filter (the
// export says so and writes nothing) or fails harmlessly (the verdict in the exported pixels),
// and what it aimed at is unharmed. Then the pixel budget: a picture just over it is refused
// from its header with one line, one just under it is exported.
#include "picture_files.h"

#include <FreeImage.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testpics::TempDir;

namespace {

// Where the viewer's standard streams go: the test's descriptors, or -1 for files it reads.
struct Streams {
    int in = -1;
    int err = -1;
};

struct ViewerRun {
    pid_t pid = -1;
    int status = -1;
    std::string out, err;
};

// Starts the viewer with the library preloaded, standard output (and standard error, unless
// given) into files of `dir`, from the source folder.
pid_t startViewer(const TempDir& dir, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, Streams streams) {
    const std::string outFile = dir.file("stdout.txt");
    const std::string errFile = dir.file("stderr.txt");
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = streams.err >= 0
                            ? streams.err
                            : open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int in = streams.in >= 0 ? streams.in : open("/dev/null", O_RDONLY | O_CLOEXEC);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (chdir(SOURCE_DIR) != 0) {
            _exit(126);
        }
        unsetenv("DISPLAY");
        setenv("LD_PRELOAD", COMPROMISED_LIBRARY, 1);
        // Under the sanitizers the preloaded library comes before their runtime, and the leak
        // report of a program running a hostile library is not what these tests read.
        const char* asan = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS",
               (std::string(asan ? asan : "") + ":verify_asan_link_order=0:detect_leaks=0").c_str(),
               1);
        for (const auto& [name, value] : env) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        std::vector<std::string> all = {BINARY_DIR "/bin/viewer"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

ViewerRun finish(const TempDir& dir, pid_t pid) {
    ViewerRun run;
    run.pid = pid;
    for (int i = 0; i < 600; ++i) {
        if (waitpid(pid, &run.status, WNOHANG) == pid) {
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    run.out = readFile(dir.file("stdout.txt"));
    run.err = readFile(dir.file("stderr.txt"));
    return run;
}

// The exit status, or minus the signal that ended the viewer.
int exitCode(const ViewerRun& run) {
    return WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -WTERMSIG(run.status);
}

// The first pixel of an exported PNG.
testpics::Rgba firstPixel(const std::string& path) {
    FIBITMAP* bitmap = FreeImage_Load(FIF_PNG, path.c_str());
    testpics::Rgba p{-1, -1, -1, -1};
    RGBQUAD c{};
    if (bitmap && FreeImage_GetPixelColor(bitmap, 0, FreeImage_GetHeight(bitmap) - 1, &c)) {
        p = {c.rgbRed, c.rgbGreen, c.rgbBlue, 255};
    }
    if (bitmap) {
        FreeImage_Unload(bitmap);
    }
    return p;
}

// /proc/<pid>/status as fields.
std::map<std::string, std::string> statusOf(pid_t pid) {
    std::map<std::string, std::string> fields;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            fields[line.substr(0, colon)] = value;
        }
    }
    return fields;
}

// Every process below `root`.
std::vector<pid_t> descendantsOf(pid_t root) {
    std::vector<pid_t> found{root};
    for (std::size_t i = 0; i < found.size(); ++i) {
        std::ifstream children("/proc/" + std::to_string(found[i]) + "/task/" +
                               std::to_string(found[i]) + "/children");
        for (pid_t child; children >> child;) {
            found.push_back(child);
        }
    }
    found.erase(found.begin());
    return found;
}

enum class Outcome {
    Refused, // the filter ended the child: one error line, no file
    Failed,  // the call failed inside the child: the picture carries the verdict
};

struct Attempt {
    const char* name;
    Outcome outcome;
};

void PrintTo(const Attempt& a, std::ostream* os) {
    *os << a.name;
}

class CompromisedDecoder : public testing::TestWithParam<Attempt> {
protected:
    void SetUp() override {
        FreeImage_Initialise(FALSE);
        // A TGA: FreeImage decodes it, where the common PNG files never reach FreeImage.
        ASSERT_TRUE(testpics::writeRgb(picture, FIF_TARGA, 7, 5, 24, testpics::coordinatePattern));
    }
    void TearDown() override { FreeImage_DeInitialise(); }

    // Runs the attempt and checks the export's outcome.
    ViewerRun attempt(const std::string& target, Streams streams = {},
                      const std::function<void(pid_t)>& during = nullptr) {
        std::vector<std::string> args = {"-o", before.empty() ? output : dir.file("out/")};
        args.insert(args.end(), before.begin(), before.end());
        args.push_back(picture);
        if (!before.empty()) {
            output = dir.file("out/picture.png");
        }
        const pid_t pid = startViewer(
            dir, args, {{"COMPROMISED_ATTEMPT", GetParam().name}, {"COMPROMISED_TARGET", target}},
            streams);
        if (during) {
            during(pid);
        }
        ViewerRun run = finish(dir, pid);
        const std::string errors = streams.err >= 0 ? readFile(log) : run.err;
        if (GetParam().outcome == Outcome::Refused) {
            EXPECT_EQ(exitCode(run), 1) << run.out << errors;
            EXPECT_NE(
                errors.find("viewer: " + picture + ": the decoder made a forbidden system call\n"),
                std::string::npos)
                << errors;
            EXPECT_FALSE(fs::exists(output));
        } else {
            EXPECT_EQ(exitCode(run), 0) << run.out << errors;
            const testpics::Rgba verdict = firstPixel(output);
            EXPECT_EQ(verdict.r, 100) << "the call went through";
            EXPECT_NE(verdict.g, 0) << "no error number";
        }
        return run;
    }

    // Runs the attempt with the target it aims at.
    void runAttempt();

    TempDir dir;
    std::string picture = dir.file("picture.tga");
    std::string output = dir.file("out.png");
    std::string log = dir.file("log.txt");
    // Pictures exported before the compromised one, in one batch.
    std::vector<std::string> before;
};

void CompromisedDecoder::runAttempt() {
    const std::string name = GetParam().name;
    if (name == "signal" || name == "kill" || name == "ptrace") {
        // A process of the user, started on its own: it must survive.
        const pid_t sleeper = fork();
        if (sleeper == 0) {
            setsid();
            execl("/bin/sleep", "sleep", "30", nullptr);
            _exit(127);
        }
        attempt(std::to_string(sleeper));
        std::this_thread::sleep_for(100ms);
        int status = 0;
        EXPECT_EQ(waitpid(sleeper, &status, WNOHANG), 0) << "the sleep ended";
        kill(sleeper, SIGKILL);
        waitpid(sleeper, &status, 0);
    } else if (name == "read-terminal") {
        // A line typed on the program's terminal: the child cannot read it, the next reader can.
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(write(master, "typed line\n", 11), 11);
        attempt("", Streams{slave, slave});
        char line[64] = {};
        fcntl(slave, F_SETFL, O_NONBLOCK);
        const ssize_t n = read(slave, line, sizeof line - 1);
        EXPECT_EQ(std::string(line, n > 0 ? static_cast<std::size_t>(n) : 0), "typed line\n");
        close(master);
        close(slave);
    } else if (name == "overwrite-log") {
        // The program's standard error is a log opened for appending: its start stays.
        const std::string start = "the log's first line\n";
        ASSERT_TRUE(writeFile(log, start));
        const int append = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(append, 0);
        attempt("", Streams{-1, append});
        close(append);
        EXPECT_EQ(readFile(log).substr(0, start.size()), start);
    } else if (name == "stat" || name == "open") {
        attempt("/etc/passwd");
    } else {
        attempt("");
    }
}

TEST_P(CompromisedDecoder, TheAttemptIsBlockedOrHarmless) {
    runAttempt();
}

// The same in a child forked after the host has loaded the HEIC/AVIF and JPEG XL libraries for
// the pictures before it: their code in the child opens no way out.
class CompromisedDecoderBesideModules : public CompromisedDecoder {
protected:
    void SetUp() override {
        CompromisedDecoder::SetUp();
        ASSERT_TRUE(testpics::writeRgb(dir.file("dot.png"), FIF_PNG, 8, 8, 24,
                                       testpics::coordinatePattern));
        ASSERT_EQ(std::system(("heif-enc -q 50 " + dir.file("dot.png") + " -o " +
                               dir.file("heic.heic") + " >/dev/null 2>&1 && cjxl " +
                               dir.file("dot.png") + " " + dir.file("jxl.jxl") + " >/dev/null 2>&1")
                                  .c_str()),
                  0);
        before = {dir.file("heic.heic"), dir.file("jxl.jxl")};
    }
};

TEST_P(CompromisedDecoderBesideModules, TheAttemptIsBlockedOrHarmless) {
    runAttempt();
}

const Attempt kAttempts[] = {
    {"signal", Outcome::Refused},       {"kill", Outcome::Refused},
    {"read-terminal", Outcome::Failed}, {"overwrite-log", Outcome::Refused},
    {"stat", Outcome::Failed},          {"grow-memfd", Outcome::Failed},
    {"raise-limits", Outcome::Failed},  {"open", Outcome::Refused},
    {"socket", Outcome::Refused},       {"exec", Outcome::Refused},
    {"fork", Outcome::Refused},         {"ptrace", Outcome::Refused},
};

std::string attemptName(const testing::TestParamInfo<Attempt>& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        c = c == '-' ? '_' : c;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Attempts, CompromisedDecoder, testing::ValuesIn(kAttempts), attemptName);
INSTANTIATE_TEST_SUITE_P(Attempts, CompromisedDecoderBesideModules, testing::ValuesIn(kAttempts),
                         attemptName);

// Answers a compromised child gives in the child's own format, each run on its own picture at
// once: every text it sends is one cleaned line, a failure without a reason gets the program's
// own, and a header claiming the most the budget allows, or no size at all, on a 40 KB file
// holds the export for the time of the budget's largest picture (2 MP here: 4 s), whatever the
// file's size, with the limit named.
TEST(CompromisedAnswers, AreOneCleanLineAndHoldNoLongerThanTheirWork) {
    FreeImage_Initialise(FALSE);
    const struct {
        const char* attempt;
        int status;
        std::vector<std::string> reasons; // the line after "viewer: <picture>: ", one of these
        std::chrono::seconds held;        // at least: the limit the line names
    } cases[] = {
        {"forged-notice", 0, {"\\x0aviewer: FORGED LINE FROM CHILD ANSWER\\x1b[31m red \\x07"}, 0s},
        {"no-reason", 1, {"the decoder gave no reason"}, 0s},
        {"huge-header", 1, {"the decoder took longer than 4 s"}, 4s},
        {"unknown-header", 1, {"the decoder took longer than 4 s"}, 4s},
    };
    struct Run {
        TempDir dir;
        std::string picture = dir.file("picture.tga");
        pid_t pid = -1;
    };
    std::vector<Run> runs(std::size(cases));
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < runs.size(); ++i) {
        Run& run = runs[i];
        ASSERT_TRUE(
            testpics::writeRgb(run.picture, FIF_TARGA, 7, 5, 24, testpics::coordinatePattern));
        fs::resize_file(run.picture, 40 << 10);
        run.pid = startViewer(
            run.dir, {"--max-pixels", "2000000", "-o", run.dir.file("out.png"), run.picture},
            {{"COMPROMISED_ATTEMPT", cases[i].attempt}}, {});
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].attempt);
        const ViewerRun run = finish(runs[i].dir, runs[i].pid);
        // Seen within 50 ms of its end: a hold shorter than the limit named shows.
        EXPECT_GE(std::chrono::steady_clock::now() - start, cases[i].held);
        EXPECT_EQ(exitCode(run), cases[i].status) << run.err;
        bool named = false;
        for (const std::string& reason : cases[i].reasons) {
            named = named || run.err == "viewer: " + runs[i].picture + ": " + reason + "\n";
        }
        EXPECT_TRUE(named) << run.err;
        if (cases[i].status == 0) {
            EXPECT_EQ(firstPixel(runs[i].dir.file("out.png")).r, 9);
        }
    }
    // Well within the ceiling the default budget would give them.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    FreeImage_DeInitialise();
}

// A child that answers for pixels it has not sealed, then keeps shrinking and regrowing them,
// in a batch with a good picture after each: the program seals them before it takes their size,
// so it never reads pages that went away. Each racing picture is exported as answered or fails
// with one line; every good one is exported; the program ends by itself.
TEST(CompromisedAnswers, PixelsShrunkAndRegrownAfterTheAnswerNeverReachTheDriver) {
    FreeImage_Initialise(FALSE);
    TempDir dir;
    constexpr int kTrials = 100;
    std::vector<std::string> args = {"-o", dir.file("out")};
    const std::string racing = dir.file("race-0.tga"), good = dir.file("good-0.tga");
    ASSERT_TRUE(testpics::writeRgb(racing, FIF_TARGA, 7, 5, 24, testpics::coordinatePattern));
    ASSERT_TRUE(testpics::writeRgb(good, FIF_TARGA, 8, 5, 24, testpics::coordinatePattern));
    for (int i = 0; i < kTrials; ++i) {
        for (const std::string* first : {&racing, &good}) {
            const std::string path =
                dir.file((first == &racing ? "race-" : "good-") + std::to_string(i) + ".tga");
            if (i > 0) {
                fs::copy_file(*first, path);
            }
            args.push_back(path);
        }
    }
    const pid_t viewer = startViewer(dir, args, {{"COMPROMISED_ATTEMPT", "shrink-race"}}, {});
    const ViewerRun run = finish(dir, viewer);
    ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status);
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(line.find(": the decoder's answer of 105 bytes of pixels does not match their "
                            "memory of 0 bytes"),
                  std::string::npos)
            << line;
    }
    const testpics::Rgba corner = testpics::coordinatePattern(0, 0);
    for (int i = 0; i < kTrials; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(firstPixel(dir.file("out/good-" + std::to_string(i) + ".png")).r, corner.r);
        const std::string raced = dir.file("out/race-" + std::to_string(i) + ".png");
        // As the pixels were when sealed: as written, or emptied by a shrink and regrown.
        if (fs::exists(raced)) {
            const int r = firstPixel(raced).r;
            EXPECT_TRUE(r == 9 || r == 0) << r;
        }
    }
    FreeImage_DeInitialise();
}

// The waiting and working children hold no capability while a picture is decoded.
TEST(CompromisedDecoderAlive, AChildHoldsNoCapability) {
    FreeImage_Initialise(FALSE);
    TempDir dir;
    const std::string picture = dir.file("picture.tga");
    ASSERT_TRUE(testpics::writeRgb(picture, FIF_TARGA, 7, 5, 24, testpics::coordinatePattern));
    int looked = 0;
    const pid_t viewer = startViewer(dir, {"-o", dir.file("out.png"), picture},
                                     {{"COMPROMISED_ATTEMPT", "stay"}}, {});
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(50ms);
        for (pid_t p : descendantsOf(viewer)) {
            std::map<std::string, std::string> fields = statusOf(p);
            if (fields["Seccomp"] != "2" || fields["State"].rfind("Z", 0) == 0) {
                continue;
            }
            ++looked;
            EXPECT_EQ(fields["CapEff"], "0000000000000000") << p;
            EXPECT_EQ(fields["CapPrm"], "0000000000000000") << p;
            if (getuid() == 0) {
                EXPECT_EQ(fields["Uid"].substr(0, 6), "65534\t") << p;
            }
        }
    }
    const ViewerRun run = finish(dir, viewer);
    EXPECT_EQ(exitCode(run), 0) << run.out << run.err;
    EXPECT_EQ(firstPixel(dir.file("out.png")).r, 200);
    EXPECT_GT(looked, 0) << "no sandboxed child seen";
    FreeImage_DeInitialise();
}

// A w x h one-bit black-and-white PNG: the kind of picture a decompression bomb is.
bool writeOneBit(const std::string& path, unsigned w, unsigned h) {
    FIBITMAP* bitmap = FreeImage_Allocate(static_cast<int>(w), static_cast<int>(h), 1);
    if (!bitmap) {
        return false;
    }
    RGBQUAD* palette = FreeImage_GetPalette(bitmap);
    palette[0] = RGBQUAD{0, 0, 0, 0};
    palette[1] = RGBQUAD{255, 255, 255, 0};
    for (unsigned y = 0; y < h; y += 2) {
        BYTE* row = FreeImage_GetScanLine(bitmap, static_cast<int>(y));
        std::memset(row, 0xAA, FreeImage_GetPitch(bitmap));
    }
    const bool saved = FreeImage_Save(FIF_PNG, bitmap, path.c_str(), PNG_Z_BEST_COMPRESSION);
    FreeImage_Unload(bitmap);
    return saved;
}

// Just over the budget: refused from the header, at once, with one line naming the budget and
// the option. Just under: exported.
TEST(PixelBudget, ABombJustOverIsRefusedAtOnceOneJustUnderIsExported) {
    FreeImage_Initialise(FALSE);
    TempDir dir;
    const std::string picture = dir.file("bomb.png");
    ASSERT_TRUE(writeOneBit(picture, 2048, 1024));
    const std::uint64_t pixels = 2048 * 1024;
    const struct {
        std::uint64_t budget;
        int status;
        std::string err;
    } cases[] = {
        {pixels - 1, 1,
         "viewer: " + picture +
             ": picture of 2048x1024 has 2097152 pixels, more than the budget of 2097151 "
             "(--max-pixels N raises it)\n"},
        {pixels, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.budget);
        fs::remove(dir.file("out.png"));
        const pid_t viewer = startViewer(
            dir, {"--max-pixels", std::to_string(c.budget), "-o", dir.file("out.png"), picture}, {},
            {});
        const ViewerRun run = finish(dir, viewer);
        EXPECT_EQ(exitCode(run), c.status);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(fs::exists(dir.file("out.png")), c.status == 0);
    }
    FreeImage_DeInitialise();
}

// A 12 KB DirectDraw surface declaring 64 x 16777216 pixels, a format whose header FreeImage
// reads only with its pixels: decoded under the request's bounds (memory and time for the
// largest picture the budget lets through, here 4 MP), it ends within seconds.
TEST(PixelBudget, ASurfaceThatCannotTellItsSizeIsDecodedUnderTheRequestsBounds) {
    TempDir dir;
    std::string dds = "DDS ";
    const auto put = [&dds](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            dds += static_cast<char>(v >> (8 * i));
        }
    };
    put(124);      // header size
    put(0x100F);   // caps, height, width, pitch, pixel format
    put(16777216); // height
    put(64);       // width
    put(64 * 4);   // pitch
    for (int i = 0; i < 13; ++i) {
        put(0); // depth, mipmaps, reserved
    }
    put(32);   // pixel format size
    put(0x41); // RGB with alpha
    put(0);
    put(32); // bits
    put(0x00FF0000);
    put(0x0000FF00);
    put(0x000000FF);
    put(0xFF000000);
    put(0x1000); // caps: texture
    put(0);
    put(0);
    put(0);
    put(0);
    dds.resize(12288, '\x55');
    const std::string picture = dir.file("tall.dds");
    ASSERT_TRUE(writeFile(picture, dds));
    const pid_t viewer =
        startViewer(dir, {"--max-pixels", "4000000", "-o", dir.file("out.png"), picture}, {}, {});
    const ViewerRun run = finish(dir, viewer);
    EXPECT_EQ(exitCode(run), 1);
    // FreeImage asks for the 4 GiB the surface declares: more than the request allows. On a
    // loaded machine the child may reach the time of 4 MP first; either way it is stopped by the
    // request's bounds, in one line.
    const std::string prefix = "viewer: " + picture + ": the decoder ";
    ASSERT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    const std::string reason = run.err.substr(prefix.size());
    const bool overMemory = reason.rfind("asked for more memory than its limit of ", 0) == 0 &&
                            reason.substr(reason.size() - 5) == " MiB\n";
    EXPECT_TRUE(overMemory || reason == "took longer than 8 s\n") << run.err;
}

} // namespace
