// The real viewer started on each folder of the hostile corpus: its window appears and keeps
// being drawn, its memory stays bounded, Escape ends it with status 0, and it prints exactly
// what the corpus worked out for that folder and nothing else.
#include "child_process.h"
#include "files.h"
#include "hostile_corpus.h"
#include "viewer_limits.h"
#include "xclient.h"
#include "xserver.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Names the case in test listings.
void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

namespace {

class HostileInput : public testing::TestWithParam<HostileCase> {
protected:
    void SetUp() override {
        ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
        ChildProcess::Options make;
        make.argv = {BINARY_DIR "/bin/hostile_corpus", corpus.path(), SOURCE_DIR "/data",
                     GetParam().name};
        make.env["DISPLAY"] = server.display();
        ChildProcess maker(make);
        int status = -1;
        ASSERT_TRUE(maker.waitExit(60s, &status)) << "the corpus maker hung";
        ASSERT_EQ(status, 0) << maker.out() << maker.err();
        folder = fs::path(corpus.path()) / GetParam().name;
    }

    PrivateXServer server;
    TempDir corpus;
    fs::path folder;
};

TEST_P(HostileInput, ViewerKeepsRunningAndPrintsOnlyTheErrorLines) {
    ChildProcess::Options options;
    options.argv = {BINARY_DIR "/bin/viewer"};
    options.workingDirectory = folder.string();
    options.env["DISPLAY"] = server.display();
    ChildProcess viewer(options);
    ASSERT_TRUE(viewer.started());
    XClient x(server.display());
    ASSERT_TRUE(x.connected());

    const unsigned long window = x.waitForWindow(30s);
    ASSERT_NE(window, 0u) << GetParam().what << ": no window\n" << viewer.out() << viewer.err();

    // Frames keep coming: the background gets drawn (set-up may take a while with a big
    // shader), and a second later the viewer still runs and draws.
    using P = XClient::Image::Pixel;
    const P grey{200, 200, 200};
    auto drawn = [&] { return x.grab(window).at(1000, 700) == grey; };
    auto pumpFor = [&](std::chrono::milliseconds t) {
        viewer.waitForOutput([](const std::string&) { return false; }, t);
    };
    for (int i = 0; i < 300 && !drawn() && viewer.running(); ++i) {
        pumpFor(100ms);
    }
    ASSERT_TRUE(drawn()) << GetParam().what << ": no frame\n" << viewer.out() << viewer.err();
    pumpFor(1s);
    ASSERT_TRUE(viewer.running()) << GetParam().what << "\n" << viewer.out() << viewer.err();
    EXPECT_TRUE(drawn()) << GetParam().what;

    const long peak = peakResidentKiB(viewer.id());
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, kPeakLimitKiB)
        << GetParam().what << ": peak resident memory " << peak << " KiB";

    x.pressKey(window, "Escape");
    int status = -1, signal = 0;
    ASSERT_TRUE(viewer.waitExit(20s, &status, &signal)) << GetParam().what;
    EXPECT_EQ(signal, 0) << GetParam().what << "\n" << viewer.err();
    EXPECT_EQ(status, 0) << GetParam().what << "\n" << viewer.err();
    EXPECT_EQ(viewer.out(), readFile(folder / "expected-stdout")) << GetParam().what;
    EXPECT_EQ(viewer.err(), "") << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Corpus, HostileInput, testing::ValuesIn(hostileCases()),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
