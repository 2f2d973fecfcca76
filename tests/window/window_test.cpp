// The real frame loop, run as a process on a private X server and driven like a user would.
#include "child_process.h"
#include "xclient.h"
#include "xserver.h"
#include "window/ofKeyCodes.h"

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

    // Sends a key and waits for the probe to report its press, with these modifiers held, and
    // then its release.
    void pressAndExpect(const std::string& keysym, int code, int modifiers = 0) {
        const std::size_t from = probe->out().size();
        x->pressKey(window, keysym);
        const std::string pressed = "keyPressed " + std::to_string(code) +
                                    (modifiers ? " modifiers " + std::to_string(modifiers) : "");
        const std::string released = "keyReleased " + std::to_string(code);
        EXPECT_TRUE(probe->waitForOutput(
            [&](const std::string& out) {
                const std::size_t at = out.find("\n" + pressed + "\n", from - 1);
                return at != out.npos && out.find("\n" + released + "\n", at) != out.npos;
            },
            5s))
            << keysym << "\n"
            << probe->out().substr(from);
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

// What a real key press on the X server reaches the app as: the kit's codes, with the modifiers.
TEST_F(ProbeWindow, KeysArriveAsCharacterCodesAndSpecialKeysPlus256) {
    struct {
        const char* keysym;
        int code;
        int modifiers;
    } keys[] = {
        {"a", 97, 0},
        {"A", 65, OF_KEY_MODIFIER_SHIFT},
        {"1", 49, 0},
        {"F1", 257, 0},
        {"Left", 356, 0},
        {"F12", OF_KEY_F12, 0},
        {"Up", OF_KEY_UP, 0},
        {"Right", OF_KEY_RIGHT, 0},
        {"Down", OF_KEY_DOWN, 0},
        {"Prior", OF_KEY_PAGE_UP, 0},
        {"Next", OF_KEY_PAGE_DOWN, 0},
        {"Home", OF_KEY_HOME, 0},
        {"End", OF_KEY_END, 0},
        {"Insert", OF_KEY_INSERT, 0},
        {"Tab", OF_KEY_TAB, 0},
        {"Return", OF_KEY_RETURN, 0},
        {"BackSpace", OF_KEY_BACKSPACE, 0},
        {"Delete", OF_KEY_DEL, 0},
        {"Shift_L", OF_KEY_LEFT_SHIFT, 0},
        {"Control_R", OF_KEY_RIGHT_CONTROL, 0},
        {"Control+s", ofKeyWithCtrl('s'), OF_KEY_MODIFIER_CTRL},
        {"Control+Left", OF_KEY_LEFT, OF_KEY_MODIFIER_CTRL},
    };
    for (const auto& k : keys) {
        pressAndExpect(k.keysym, k.code, k.modifiers);
    }
}

class ProbeWindowMouse : public ProbeWindow {
protected:
    std::vector<std::string> probeArguments() const override { return {"--report-mouse"}; }
};

// X's buttons (the wheel is 4 to 7) as the kit's, with the pointer's position and modifiers,
// and the pointer leaving and coming back.
TEST_F(ProbeWindowMouse, ButtonsTheWheelAndThePointerLeavingArriveAsTheKitsCodes) {
    x->movePointer(window, 100, 200);
    x->movePointer(window, 1100, 900);
    ASSERT_TRUE(probe->waitForLine("mouseExited", 5s)) << probe->out();
    const std::size_t outside = probe->out().size();
    x->movePointer(window, 100, 200);
    ASSERT_TRUE(probe->waitForOutput(
        [&](const std::string& out) { return out.find("mouseEntered\n", outside) != out.npos; },
        5s))
        << probe->out();
    struct {
        int xButton;
        int button;
    } buttons[] = {
        {1, OF_MOUSE_BUTTON_LEFT},        {2, OF_MOUSE_BUTTON_MIDDLE},
        {3, OF_MOUSE_BUTTON_RIGHT},       {4, OF_MOUSE_BUTTON_WHEEL_UP},
        {5, OF_MOUSE_BUTTON_WHEEL_DOWN},  {6, OF_MOUSE_BUTTON_WHEEL_LEFT},
        {7, OF_MOUSE_BUTTON_WHEEL_RIGHT},
    };
    for (const auto& b : buttons) {
        x->click(b.xButton);
        const std::string tail = " 100 200 " + std::to_string(b.button);
        EXPECT_TRUE(probe->waitForLine("mousePressed" + tail, 5s)) << b.xButton << probe->out();
        EXPECT_TRUE(probe->waitForLine("mouseReleased" + tail, 5s)) << b.xButton << probe->out();
    }
    // A click with Shift held; the key takes the pointer to the window's corner.
    x->keyDown(window, "Shift_L");
    x->click(1);
    x->keyUp("Shift_L");
    EXPECT_TRUE(probe->waitForLine("mousePressed 0 0 0 modifiers 1", 5s)) << probe->out();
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
