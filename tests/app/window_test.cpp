// The real frame loop, run as a process on a private X server and driven like a user would.
#include "child_process.h"
#include "xclient.h"
#include "xserver.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

class ProbeWindow : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
        ChildProcess::Options options;
        options.argv = {BINARY_DIR "/bin/probe_app"};
        for (const std::string& arg : probeArguments()) {
            options.argv.push_back(arg);
        }
        options.env["DISPLAY"] = server.display();
        probe = std::make_unique<ChildProcess>(options);
        x = std::make_unique<XClient>(server.display());
        ASSERT_TRUE(x->connected());
        ASSERT_TRUE(probe->waitForLine("first draw", 20s)) << probe->out() << probe->err();
        // freeglut's first reshape may arrive after the first frame; let it settle.
        ASSERT_TRUE(probe->waitForLine("drawn 1024 768", 5s)) << probe->out();
        window = x->waitForWindow(10s);
        ASSERT_NE(window, 0u);
    }

    virtual std::vector<std::string> probeArguments() const { return {}; }

    // Sends a key and waits for the probe to report it.
    void pressAndExpect(const std::string& keysym, int code) {
        x->pressKey(window, keysym);
        const std::string pressed = "keyPressed " + std::to_string(code);
        const std::string released = "keyReleased " + std::to_string(code);
        EXPECT_TRUE(probe->waitForLine(released, 5s)) << keysym << "\n" << probe->out();
        const std::string& out = probe->out();
        EXPECT_LT(out.find("\n" + pressed + "\n"), out.find("\n" + released + "\n")) << keysym;
    }

    PrivateXServer server;
    std::unique_ptr<ChildProcess> probe;
    std::unique_ptr<XClient> x;
    unsigned long window = 0;
};

TEST_F(ProbeWindow, Is1024By768WithTheGreyBackgroundAndPixelCoordinates) {
    XClient::Geometry g = x->geometry(window);
    EXPECT_EQ(g.width, 1024);
    EXPECT_EQ(g.height, 768);

    XClient::Image img = x->grab(window);
    using P = XClient::Image::Pixel;
    const P grey{200, 200, 200}, red{255, 0, 0}, white{255, 255, 255};
    EXPECT_EQ(img.at(512, 400), grey);
    EXPECT_EQ(img.at(2, 2), grey);
    EXPECT_EQ(img.at(0, 0), white);
    EXPECT_EQ(img.at(1023, 767), white);
    EXPECT_EQ(img.at(20, 30), red);
    EXPECT_EQ(img.at(29, 39), red);
    EXPECT_EQ(img.at(19, 30), grey);
    EXPECT_EQ(img.at(30, 39), grey);
    EXPECT_EQ(img.at(29, 40), grey);
}

TEST_F(ProbeWindow, KeysArriveAsCharacterCodesAndSpecialKeysPlus256) {
    struct {
        const char* keysym;
        int code;
    } keys[] = {{"a", 97}, {"A", 65}, {"F1", 257}, {"Left", 356}, {"1", 49}};
    for (const auto& k : keys) {
        pressAndExpect(k.keysym, k.code);
    }
}

// Both ways out end with status 0 after the app's exit and destructor ran exactly once, with
// the GL context still working, and the kit itself prints nothing.
const std::string kExitLines = "exit gl=ok\ndestroyed gl=ok\n";

void expectCleanExit(ChildProcess& probe, const std::string& expectedOut) {
    int status = -1, signal = 0;
    ASSERT_TRUE(probe.waitExit(10s, &status, &signal)) << probe.out();
    EXPECT_EQ(signal, 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(probe.out(), expectedOut);
    EXPECT_EQ(probe.err(), "");
}

TEST_F(ProbeWindow, EscapeIsDeliveredThenEndsTheProgramWithStatusZero) {
    const std::string before = probe->out();
    x->pressKey(window, "Escape");
    expectCleanExit(*probe, before + "keyPressed 27\n" + kExitLines);
}

TEST_F(ProbeWindow, AWindowManagerCloseEndsTheProgramWithStatusZero) {
    const std::string before = probe->out();
    x->requestClose(window);
    expectCleanExit(*probe, before + kExitLines);
}

TEST_F(ProbeWindow, AResizeMovesTheViewportAndKeepsTheOriginTopLeft) {
    x->resize(window, 640, 480);
    ASSERT_TRUE(probe->waitForLine("drawn 640 480", 5s)) << probe->out();
    using P = XClient::Image::Pixel;
    const P grey{200, 200, 200}, red{255, 0, 0}, white{255, 255, 255};
    // The frame drawn at the new size reaches the screen a frame or more after the line; on a
    // loaded machine that can be long, so wait for it (at most 5 s) rather than for a fixed time.
    const auto drawnAtNewSize = [&](const XClient::Image& img) {
        return img.width == 640 && img.height == 480 && img.at(0, 0) == white &&
               img.at(639, 479) == white && img.at(638, 478) == grey && img.at(20, 30) == red &&
               img.at(29, 39) == red && img.at(30, 40) == grey;
    };
    XClient::Image img = x->grab(window);
    for (auto until = std::chrono::steady_clock::now() + 5s;
         !drawnAtNewSize(img) && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(50ms);
        img = x->grab(window);
    }
    ASSERT_EQ(img.width, 640);
    ASSERT_EQ(img.height, 480);
    EXPECT_EQ(img.at(0, 0), white);
    EXPECT_EQ(img.at(639, 479), white);
    EXPECT_EQ(img.at(638, 478), grey);
    EXPECT_EQ(img.at(20, 30), red);
    EXPECT_EQ(img.at(29, 39), red);
    EXPECT_EQ(img.at(30, 40), grey);
}

// What reaches the app after the kit's exit handler deleted it: window callbacks the toolkit
// still delivers, and log lines from the app's exit and destructor through a sink first used
// after the handler was registered. Either must end as cleanly as a plain Escape.
struct LateArrival {
    const char* name;
    const char* argument;
    std::string exitTail; // the probe's output after "keyPressed 27\n"
};

void PrintTo(const LateArrival& arrival, std::ostream* os) {
    *os << arrival.argument;
}

class ProbeWindowAtExit : public ProbeWindow, public testing::WithParamInterface<LateArrival> {
protected:
    std::vector<std::string> probeArguments() const override { return {GetParam().argument}; }
};

TEST_P(ProbeWindowAtExit, NothingReachesTheAppAfterItIsDeleted) {
    const std::string before = probe->out();
    x->pressKey(window, "Escape");
    expectCleanExit(*probe, before + "keyPressed 27\n" + GetParam().exitTail);
}

INSTANTIATE_TEST_SUITE_P(
    Late, ProbeWindowAtExit,
    testing::Values(LateArrival{"Callbacks", "--late-callbacks",
                                kExitLines + "late callbacks delivered\n"},
                    LateArrival{"LogLines", "--log-at-exit",
                                "exit gl=ok\nsink: OF_ERROR: exit\ndestroyed gl=ok\n"
                                "sink: OF_ERROR: destroyed\n"}),
    [](const testing::TestParamInfo<LateArrival>& info) { return std::string(info.param.name); });

} // namespace
