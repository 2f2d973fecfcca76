// Building programs on the real driver: what gets created, what is reported, and in which order.
#include "gl_window.h"
#include "shader/Shader.h"
#include "shader_test_support.h"
#include "util/ofGL.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

using shadertest::LogCapture;
using shadertest::ScratchDir;
using Lines = std::vector<std::string>;

// There is no #version line, so GLSL 1.10 rules apply and the built-in matrix and vertex are
// available. Positions go through the same matrix as fixed-function drawing, so a rectangle lands
// in the same place with or without the program.
const char* const kVertex = "void main() {\n"
                            "    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
                            "}\n";
// The uniforms go straight into red and green, so one pixel read back shows both values. Both are
// used, so the linker keeps both active.
const char* const kFragment = "uniform float contrast;\n"
                              "uniform float brightness;\n"
                              "void main() {\n"
                              "    gl_FragColor = vec4(contrast, brightness, 0.0, 1.0);\n"
                              "}\n";
// The undeclared name doubles as a marker: a test looks for that word in the driver's log, so
// changing it here means changing the search too.
const char* const kBrokenVertex = "void main() {\n    gl_Position = undeclared;\n}\n";
// Compiles, but a program cannot link without an entry point.
const char* const kVertexWithoutMain = "void helper() {}\n";
const char* const kRedFragment = "void main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }\n";

// The length GL reports counts the terminating zero, and 0 means no log. The buffer holds at least
// one zeroed character, so an empty log still gives a valid C string, and returning through
// c_str() drops the terminator, which lets the result compare equal to "".
std::string shaderLog(GLuint shader) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string text(std::max(length, 1), '\0');
    glGetShaderInfoLog(shader, length, nullptr, text.data());
    return text.c_str();
}

// Works as shaderLog does, for a program. The length query goes through the same pointer that a
// test below replaces for a while, so that test calls this only after putting the pointer back.
std::string programLog(GLuint program) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string text(std::max(length, 1), '\0');
    glGetProgramInfoLog(program, length, nullptr, text.data());
    return text.c_str();
}

// Starts at -1 because a failing GL query leaves its output untouched, and -1 equals none of the
// types or states the tests expect.
GLint shaderParam(GLuint shader, GLenum pname) {
    GLint value = -1;
    glGetShaderiv(shader, pname, &value);
    return value;
}

GLint programParam(GLuint program, GLenum pname) {
    GLint value = -1;
    glGetProgramiv(program, pname, &value);
    return value;
}

// GL promises no order for attached shaders, so the names are sorted and callers sort their
// expected list too. There is room for eight, while the programs here have one vertex and one
// fragment shader.
std::vector<GLuint> attachedShaders(GLuint program) {
    GLuint names[8] = {};
    GLsizei count = 0;
    glGetAttachedShaders(program, 8, &count, names);
    std::vector<GLuint> result(names, names + count);
    std::sort(result.begin(), result.end());
    return result;
}

// A result of 0 means that no program is current and drawing is fixed-function.
GLint currentProgram() {
    GLint name = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &name);
    return name;
}

TEST(ShaderBuild, AGoodPairLinksSilentlyAndLogsEveryStepAtVerbose) {
    ScratchDir dir;
    dir.write("data/myShader.vert", kVertex);
    dir.write("data/myShader.frag", kFragment);
    dir.enter();

    Shader quiet;
    {
        // The inner scope ends this capture before the verbose one below starts, so the lines of
        // the two loads cannot mix.
        LogCapture log;
        quiet.load("myShader");
        EXPECT_EQ(log.lines, Lines{});
    }
    ASSERT_TRUE(quiet.loaded);
    EXPECT_EQ(shaderParam(quiet.vertexShader, GL_SHADER_TYPE), GL_VERTEX_SHADER);
    EXPECT_EQ(shaderParam(quiet.fragmentShader, GL_SHADER_TYPE), GL_FRAGMENT_SHADER);
    EXPECT_EQ(programParam(quiet.program, GL_LINK_STATUS), GL_TRUE);
    // Object names carry no promised order, so the pair is sorted to match what attachedShaders
    // returns.
    std::vector<GLuint> both{quiet.vertexShader, quiet.fragmentShader};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(attachedShaders(quiet.program), both);

    Shader verbose;
    LogCapture log(OF_LOG_VERBOSE);
    verbose.load("myShader");
    // The text is one character longer than the file: reading adds a line end even after a final
    // one, so a file "abc\n" of 4 bytes is reported as 5 characters.
    const std::string vertexSize = std::to_string(std::string(kVertex).size() + 1);
    const std::string fragmentSize = std::to_string(std::string(kFragment).size() + 1);
    // The whole list is compared, so the order counts: files are read fragment first, while
    // compiling and linking report the vertex shader first.
    EXPECT_EQ(log.lines, (Lines{
                             "OF_VERBOSE: Loaded myShader.frag, " + fragmentSize + " characters.\n",
                             "OF_VERBOSE: Loaded myShader.vert, " + vertexSize + " characters.\n",
                             "OF_VERBOSE: Vertex shader compiled.\n",
                             "OF_VERBOSE: Fragment shader compiled.\n",
                             "OF_VERBOSE: Vertex shader linked.\n",
                             "OF_VERBOSE: Fragment shader linked.\n",
                         }));
}

TEST(ShaderBuild, TheTwoNameFormReadsTheFragmentOfTheSecondAndTheVertexOfTheFirst) {
    ScratchDir dir;
    dir.write("data/a.vert", kVertex);
    dir.write("data/b.frag", kFragment);
    // The swapped pair does not compile: reading it would show.
    dir.write("data/b.vert", "not a shader");
    dir.write("data/a.frag", "not a shader");
    dir.enter();

    LogCapture log(OF_LOG_VERBOSE);
    Shader shader;
    shader.load("a", "b");
    EXPECT_TRUE(shader.loaded);
    // Stops here if fewer lines arrived, since the next two checks index into the list.
    ASSERT_GE(log.lines.size(), 2u);
    // rfind with position 0 can match only at the start, so this is a "starts with" test. The
    // character count after the comma is left unchecked.
    EXPECT_EQ(log.lines[0].rfind("OF_VERBOSE: Loaded b.frag, ", 0), 0u) << log.lines[0];
    EXPECT_EQ(log.lines[1].rfind("OF_VERBOSE: Loaded a.vert, ", 0), 0u) << log.lines[1];

    // Names already under the data folder are not prefixed again.
    log.lines.clear();
    // The folder has no data/data, so a second prefix would log "Could not open" where the loaded
    // lines are expected.
    shader.load("data/a", "data/b");
    EXPECT_TRUE(shader.loaded);
    ASSERT_GE(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0].rfind("OF_VERBOSE: Loaded data/b.frag, ", 0), 0u) << log.lines[0];
    EXPECT_EQ(log.lines[1].rfind("OF_VERBOSE: Loaded data/a.vert, ", 0), 0u) << log.lines[1];
}

TEST(ShaderBuild, MissingFilesAreReportedFragmentFirstAndTheBuildGoesOnWithEmptyTexts) {
    ScratchDir dir;
    dir.enter();
    LogCapture log;
    Shader shader;
    shader.load("myShader");

    EXPECT_FALSE(shader.loaded);
    EXPECT_EQ(shader.program, 0u);
    // The logs below are read from these two objects, so both must exist even though the build
    // failed.
    ASSERT_NE(shader.vertexShader, 0u);
    ASSERT_NE(shader.fragmentShader, 0u);
    // The driver's verdict on the empty texts is reported like any other compile failure.
    const std::string vertexLog = shaderLog(shader.vertexShader);
    const std::string fragmentLog = shaderLog(shader.fragmentShader);
    // The expected lines quote the driver's own text. With an empty log there would be no
    // "reports" line, so the list below holds only if both logs have content.
    ASSERT_FALSE(vertexLog.empty());
    ASSERT_FALSE(fragmentLog.empty());
    EXPECT_EQ(log.lines, (Lines{
                             "OF_ERROR: Could not open myShader.frag\n",
                             "OF_ERROR: Could not open myShader.vert\n",
                             "OF_ERROR: Vertex shader failed to compile.\n",
                             "OF_ERROR: Vertex shader reports:\n" + vertexLog + "\n",
                             "OF_ERROR: Fragment shader failed to compile.\n",
                             "OF_ERROR: Fragment shader reports:\n" + fragmentLog + "\n",
                         }));
}

// Compiling does not stop at the first failure, so one build can report errors in both shaders.
// Only the step after it, creating the program, depends on both having compiled.
TEST(ShaderBuild, AVertexCompileFailureStillCompilesTheFragmentShaderAndCreatesNoProgram) {
    LogCapture log(OF_LOG_VERBOSE);
    Shader shader;
    shader.buildFromSource(kBrokenVertex, kFragment);

    EXPECT_FALSE(shader.loaded);
    EXPECT_EQ(shader.program, 0u);
    ASSERT_TRUE(glIsShader(shader.vertexShader));
    ASSERT_TRUE(glIsShader(shader.fragmentShader));
    // Asks the driver itself, so the result does not rest on the log line alone.
    EXPECT_EQ(shaderParam(shader.fragmentShader, GL_COMPILE_STATUS), GL_TRUE);
    const std::string vertexLog = shaderLog(shader.vertexShader);
    // Makes sure that the log belongs to the intended mistake and not to some other compile error.
    ASSERT_NE(vertexLog.find("undeclared"), std::string::npos) << vertexLog;
    EXPECT_EQ(log.lines, (Lines{
                             "OF_ERROR: Vertex shader failed to compile.\n",
                             "OF_ERROR: Vertex shader reports:\n" + vertexLog + "\n",
                             "OF_VERBOSE: Fragment shader compiled.\n",
                         }));

    // Not loaded: unload only clears the flag and leaves the two shader objects alone.
    const GLuint vertex = shader.vertexShader, fragment = shader.fragmentShader;
    shader.unload();
    EXPECT_EQ(shader.vertexShader, vertex);
    EXPECT_EQ(shader.fragmentShader, fragment);
    EXPECT_TRUE(glIsShader(vertex));
    EXPECT_TRUE(glIsShader(fragment));
    // unload left both objects alive, so they are deleted by hand; otherwise they would stay in
    // the GL context after this test.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
}

// The flag tells that a program was built from two compiled shaders, not that it can run. A caller
// that needs to know whether the link worked has to ask for GL_LINK_STATUS.
TEST(ShaderBuild, ALinkFailureReportsBothLabelsThenTheProgramLogAndStillCountsAsLoaded) {
    LogCapture log;
    Shader shader;
    shader.buildFromSource(kVertexWithoutMain, kFragment);

    EXPECT_TRUE(shader.loaded);
    ASSERT_NE(shader.program, 0u);
    EXPECT_EQ(programParam(shader.program, GL_LINK_STATUS), GL_FALSE);
    // Both shaders compiled cleanly, so their own logs are empty and add no report.
    ASSERT_EQ(shaderLog(shader.vertexShader), "");
    ASSERT_EQ(shaderLog(shader.fragmentShader), "");
    const std::string linkLog = programLog(shader.program);
    // The missing entry point must be what the driver complains about, so that another link error
    // cannot pass for it.
    ASSERT_NE(linkLog.find("main"), std::string::npos) << linkLog;
    EXPECT_EQ(log.lines, (Lines{
                             "OF_ERROR: Vertex shader failed to link.\n",
                             "OF_ERROR: Fragment shader failed to link.\n",
                             "OF_ERROR: Shader program reports:\n" + linkLog + "\n",
                         }));

    // OpenGL refuses to make an unlinked program current and keeps the one it had.
    Shader good;
    good.buildFromSource(kVertex, kFragment);
    // A working program is made current first; without it, a refused begin would leave 0 and there
    // would be no earlier program to see kept.
    good.begin();
    shader.begin();
    EXPECT_EQ(currentProgram(), static_cast<GLint>(good.program));
    good.end();
    // The refused begin leaves a GL error behind. Each glGetError call returns and clears one
    // flag, so the loop runs until none is left and later code does not meet an old error.
    while (glGetError() != GL_NO_ERROR) {
    }
}

// A log holding only its terminating zero is no log. Mesa reports such logs as length 0, so
// the length query alone is bent to answer 1 for an empty log, as other drivers do.
PFNGLGETSHADERIVPROC realGetShaderiv;
// Both pointers are null until the test below fills them, so the two replacements must not be
// installed before that.
PFNGLGETPROGRAMIVPROC realGetProgramiv;

// The real query runs first, and only an info log length of 0 is turned into 1. Other parameters
// and the lengths of real logs pass through unchanged, so compile and link results stay true.
void APIENTRY getShaderivEmptyLogIsOne(GLuint shader, GLenum pname, GLint* params) {
    realGetShaderiv(shader, pname, params);
    if (pname == GL_INFO_LOG_LENGTH && *params == 0) {
        *params = 1;
    }
}

// The program counterpart, needed because shader and program logs are measured by different GL
// calls.
void APIENTRY getProgramivEmptyLogIsOne(GLuint program, GLenum pname, GLint* params) {
    realGetProgramiv(program, pname, params);
    if (pname == GL_INFO_LOG_LENGTH && *params == 0) {
        *params = 1;
    }
}

TEST(ShaderBuild, AnInfoLogOfLengthOneGivesNoReport) {
    Shader shader;
    shader.buildFromSource(kVertex, kFragment);
    ASSERT_TRUE(shader.loaded);
    GLint real = -1;
    glGetShaderiv(shader.vertexShader, GL_INFO_LOG_LENGTH, &real); // resolves the entry points
    glGetProgramiv(shader.program, GL_INFO_LOG_LENGTH, &real);
    // libepoxy's pointers start as stubs that look up the driver function and overwrite the
    // pointer on first use. Saved before the calls above, a stub would be kept instead, and
    // calling it would overwrite the replacement installed below.
    realGetShaderiv = epoxy_glGetShaderiv;
    realGetProgramiv = epoxy_glGetProgramiv;
    // glGetShaderiv is a macro for this global pointer, so calls made inside Shader go through the
    // replacement as well, until the pointer is restored.
    epoxy_glGetShaderiv = getShaderivEmptyLogIsOne;
    epoxy_glGetProgramiv = getProgramivEmptyLogIsOne;

    GLint length = 0;
    glGetShaderiv(shader.vertexShader, GL_INFO_LOG_LENGTH, &length);
    // Proves that the replacement is in effect; without it, the absence of reports would show
    // nothing. It is an EXPECT, so a failure does not leave the test with the pointers still
    // replaced.
    EXPECT_EQ(length, 1);
    LogCapture log;
    shader.reportShaderLog(shader.vertexShader, "Vertex");
    shader.reportShaderLog(shader.fragmentShader, "Fragment");
    shader.reportProgramLog(shader.program);
    // A failed link goes through every report with the bent length as well.
    shader.buildFromSource(kVertexWithoutMain, kFragment);

    // Restored before programLog and the final check, so the expected text is read with true
    // lengths and later tests see the real driver.
    epoxy_glGetShaderiv = realGetShaderiv;
    epoxy_glGetProgramiv = realGetProgramiv;
    // All three lines come from the failed link. The three direct report calls add none, and
    // neither do the logs of the two cleanly compiled shaders.
    EXPECT_EQ(log.lines,
              (Lines{
                  "OF_ERROR: Vertex shader failed to link.\n",
                  "OF_ERROR: Fragment shader failed to link.\n",
                  "OF_ERROR: Shader program reports:\n" + programLog(shader.program) + "\n",
              }));
}

TEST(ShaderBuild, BuildingAgainReleasesThePreviousObjects) {
    Shader shader;
    shader.buildFromSource(kVertex, kFragment);
    ASSERT_TRUE(shader.loaded);
    // The names are saved first because the second build overwrites the fields.
    const GLuint oldVertex = shader.vertexShader, oldFragment = shader.fragmentShader,
                 oldProgram = shader.program;
    shader.buildFromSource(kVertex, kRedFragment);
    ASSERT_TRUE(shader.loaded);
    // GL keeps a deleted shader alive while it is attached to a program, so a false answer means
    // that it was released completely, not just marked for deletion.
    EXPECT_FALSE(glIsShader(oldVertex));
    EXPECT_FALSE(glIsShader(oldFragment));
    EXPECT_FALSE(glIsProgram(oldProgram));
    EXPECT_TRUE(glIsProgram(shader.program));

    // On a loaded shader unload also zeroes the three names, unlike the unloaded case above, where
    // they stay.
    shader.unload();
    EXPECT_FALSE(shader.loaded);
    EXPECT_EQ(shader.vertexShader, 0u);
    EXPECT_EQ(shader.fragmentShader, 0u);
    EXPECT_EQ(shader.program, 0u);
}

// The corners go around the outline in order, as GL_QUADS needs; a crossed order would not fill
// the rectangle.
void fillRect(float x, float y, float w, float h) {
    glBegin(GL_QUADS);
    glVertex2f(x, y);
    glVertex2f(x + w, y);
    glVertex2f(x + w, y + h);
    glVertex2f(x, y + h);
    glEnd();
}

TEST(ShaderUse, BeginDrawsThroughTheProgramWithItsUniformsAndEndReturnsToFixedFunction) {
    Shader shader;
    shader.buildFromSource(kVertex, kFragment);
    ASSERT_TRUE(shader.loaded);

    gltest::beginFrame();
    // White colours only the second rectangle: the fragment shader writes its own colour and
    // ignores this one.
    glColor4f(1, 1, 1, 1);
    shader.begin();
    EXPECT_EQ(currentProgram(), static_cast<GLint>(shader.program));
    // Set between begin and end because glUniform calls act on the program that is current.
    shader.setUniform1f("contrast", 1.0f);
    shader.setUniform1f("brightness", 0.5f);
    fillRect(100, 100, 50, 50);
    shader.end();
    EXPECT_EQ(currentProgram(), 0);
    fillRect(200, 100, 50, 50);
    const XClient::Image img = gltest::readFrame();

    using Pixel = XClient::Image::Pixel;
    const Pixel shaded = img.at(125, 125);
    EXPECT_EQ(shaded.r, 255);
    // 0.5 times 255 is 127.5, which a driver may store as 127 or 128, hence the tolerance of 1.
    EXPECT_NEAR(shaded.g, 128, 1);
    EXPECT_EQ(shaded.b, 0);
    EXPECT_EQ(img.at(225, 125), (Pixel{255, 255, 255}));
    // x = 175 lies between the rectangles, which cover 100 to 150 and 200 to 250, so the untouched
    // background must show.
    EXPECT_EQ(img.at(175, 125), (Pixel{200, 200, 200}));
}

} // namespace
