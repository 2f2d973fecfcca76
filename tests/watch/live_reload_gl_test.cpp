// Live reloading inside one process against the real driver: which program is in use after
// good and bad saves, and that no shader or program object outlives a failed build.
#include "live/LiveReload.h"
#include "gl_window.h"
#include "graphics/ofImage.h"
#include "shader/Shader.h"
#include "util/ofGL.h"
#include "util/ofLog.h"

#include <FreeImage.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const kVertex = "void main() { gl_Position = ftransform(); }\n";
const char* const kRed = "void main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }\n";
const char* const kGreen = "void main() { gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0); }\n";
const char* const kCompileError = "void main() { gl_FragColor = vec4(undeclared); }\n";
const char* const kLinkError = "void helper();\nvoid main() { helper(); }\n";

void writeFile(const std::string& path, const std::string& text) {
    // Renamed into place, so that the watcher sees one complete save.
    std::ofstream(path + ".tmp", std::ios::binary) << text;
    fs::rename(path + ".tmp", path);
}

void writePng(const std::string& path, int w, int h) {
    FIBITMAP* bitmap = FreeImage_Allocate(w, h, 24);
    FreeImage_Save(FIF_PNG, bitmap, (path + ".tmp").c_str(), 0);
    FreeImage_Unload(bitmap);
    fs::rename(path + ".tmp", path);
}

// Every shader and program object alive in the context (names are small numbers here).
std::vector<GLuint> liveObjects() {
    std::vector<GLuint> names;
    for (GLuint n = 1; n < 500; ++n) {
        if (glIsShader(n) || glIsProgram(n)) {
            names.push_back(n);
        }
    }
    return names;
}

class LiveReloadTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/live-reload-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        writeFile(dir + "/s.vert", kVertex);
        writeFile(dir + "/s.frag", kRed);
        writePng(dir + "/p.png", 40, 30);
        ofSetLogSink([this](const std::string& text) { logged += text; });
    }
    void TearDown() override {
        ofResetLogSink();
        fs::remove_all(dir);
    }

    // Runs frames (update only) until the condition holds; false if it never did.
    static bool frames(LiveReload& live, const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
            live.update();
        }
        return true;
    }

    std::string dir;
    std::string logged;
};

TEST_F(LiveReloadTest, AFailedBuildKeepsTheProgramInUseAndLeavesNoObjectsBehind) {
    Shader shader;
    ofImage image;
    LiveReload live(shader, image, dir + "/s.vert", dir + "/s.frag", dir + "/p.png");
    live.setup();
    ASSERT_TRUE(shader.loaded);
    // The picture decodes apart from the frame loop; it arrives within a few frames.
    ASSERT_TRUE(frames(live, [&] { return image.width != 0; }));
    EXPECT_TRUE(live.messages().empty());
    EXPECT_EQ(image.width, 40);
    const GLuint first = shader.program;
    const std::vector<GLuint> objects = liveObjects();
    EXPECT_EQ(objects, (std::vector<GLuint>{shader.vertexShader, shader.fragmentShader, first}))
        << "the program and its two shaders, nothing else";

    // Twenty failed builds, compile and link failures in turn.
    for (int i = 0; i < 20; ++i) {
        const bool compile = i % 2 == 0;
        writeFile(dir + "/s.frag", std::string(compile ? kCompileError : kLinkError) + "//" +
                                       std::to_string(i) + "\n");
        const std::string expected =
            compile ? "the fragment shader failed to compile:" : "failed to link:";
        ASSERT_TRUE(frames(live, [&] {
            return !live.messages().empty() &&
                   live.messages()[0].find(expected) != std::string::npos;
        })) << i;
        EXPECT_EQ(shader.program, first) << i;
        EXPECT_TRUE(shader.loaded);
        EXPECT_EQ(liveObjects(), objects) << "a failed build left objects, save " << i;
    }
    EXPECT_EQ(live.messages().back(), "The last good shader stays in use.");

    // A good save replaces the program and its shaders, and clears the messages.
    writeFile(dir + "/s.frag", kGreen);
    ASSERT_TRUE(frames(live, [&] { return live.messages().empty(); }));
    EXPECT_NE(shader.program, first);
    GLint linked = GL_FALSE;
    glGetProgramiv(shader.program, GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE);
    EXPECT_EQ(liveObjects(),
              (std::vector<GLuint>{shader.vertexShader, shader.fragmentShader, shader.program}));

    // The good program draws: green where the picture goes.
    gltest::beginFrame();
    shader.begin();
    image.draw(10, 40);
    shader.end();
    const XClient::Image frame = gltest::readFrame();
    EXPECT_EQ(frame.at(20, 50), (XClient::Image::Pixel{0, 255, 0}));

    // Each failed compile was reported once.
    std::size_t reports = 0;
    for (std::size_t at = logged.find("failed to compile"); at != std::string::npos;
         at = logged.find("failed to compile", at + 1)) {
        ++reports;
    }
    EXPECT_EQ(reports, 10u) << logged;
}

TEST_F(LiveReloadTest, APictureReloadsAtItsNewSizeAndABadOneKeepsTheLast) {
    Shader shader;
    ofImage image;
    LiveReload live(shader, image, dir + "/s.vert", dir + "/s.frag", dir + "/p.png");
    live.setup();
    ASSERT_TRUE(frames(live, [&] { return image.width != 0; }));
    ASSERT_EQ(image.width, 40);

    writePng(dir + "/p.png", 70, 20);
    ASSERT_TRUE(frames(live, [&] { return image.width == 70; }));
    EXPECT_EQ(image.height, 20);
    EXPECT_EQ(image.getTextureReference().getTextureData().width, 70.0f);

    writeFile(dir + "/p.png", "not a picture at all\n");
    ASSERT_TRUE(frames(live, [&] { return !live.messages().empty(); }));
    EXPECT_EQ(image.width, 70);
    EXPECT_EQ(live.messages().back(), "The last good picture stays on screen.");
    EXPECT_EQ(logged, "") << "a picture that does not decode is said on screen only";

    writePng(dir + "/p.png", 8, 9);
    ASSERT_TRUE(frames(live, [&] { return live.messages().empty(); }));
    EXPECT_EQ(image.width, 8);
    EXPECT_EQ(image.height, 9);
}

} // namespace
