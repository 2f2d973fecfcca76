// The GL calls Shader makes, as `apitrace trace` records them from the real driver.
#include "child_process.h"
#include "files.h"
#include "gl_trace.h"
#include "xserver.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

namespace {

// What one probe run yields. The values in names stay text, because they are pasted into the
// expected call strings or compared as strings.
struct Recording {
    std::map<std::string, std::string> names; // "name=value" pairs the probe printed
    Lines calls;                              // the calls between the scenario's markers
};

// Runs a program to its end and returns its standard output followed by its standard error. On a
// timeout the status is -1, and the ChildProcess destructor kills the child when this function
// returns.
std::string run(ChildProcess::Options options, int* status) {
    ChildProcess child(options);
    if (!child.waitExit(60s, status)) {
        *status = -1;
    }
    return child.out() + child.err();
}

// Builds the text apitrace prints for the probe's marker(), for example with buf = "destroy
// begin". The match is exact, so each argument must agree with the call in the probe.
std::string markerCall(const std::string& text) {
    return "glDebugMessageInsert(source = GL_DEBUG_SOURCE_APPLICATION, type = "
           "GL_DEBUG_TYPE_MARKER, id = 0, severity = GL_DEBUG_SEVERITY_NOTIFICATION, length = -1, "
           "buf = \"" +
           text + "\")";
}

// epoxy resolves each entry point on its first use through these; they are not Shader's.
bool isEntryPointResolution(const std::string& call) {
    for (const char* prefix :
         {"glXGetCurrentContext(", "glXGetProcAddress", "glGetString(name = GL_VERSION)"}) {
        // Searching backwards from position 0 can match only at the start of the call, so this is
        // a prefix test.
        if (call.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

// Records the probe running one scenario and returns the calls made between its markers.
Recording record(const std::string& scenario) {
    Recording result;
    PrivateXServer server;
    EXPECT_FALSE(server.display().empty()) << "Xvfb did not start";
    const TempDir dir;
    const std::string trace = dir.file(scenario + ".trace");

    ChildProcess::Options traceRun;
    traceRun.argv = {"apitrace", "trace", "-o", trace, BINARY_DIR "/bin/shader_trace_probe",
                     scenario};
    // The entry goes into the child's environment only; the display of the test process stays as
    // it was.
    traceRun.env["DISPLAY"] = server.display();
    int status = -1;
    const std::string probeOutput = run(traceRun, &status);
    EXPECT_EQ(status, 0) << probeOutput;
    std::istringstream words(probeOutput);
    std::string word;
    // Splitting at white space turns "vertex=1 program=3" into two entries. Words without "=" or
    // starting with it are skipped, and a repeated name keeps its last value.
    while (words >> word) {
        const size_t eq = word.find('=');
        if (eq != std::string::npos && eq > 0) {
            result.names[word.substr(0, eq)] = word.substr(eq + 1);
        }
    }

    const GlTrace recording(trace, /*verbose=*/true);

    bool inside = false;
    bool closed = false;
    for (const GlCall& c : recording.all()) {
        if (c.text == markerCall(scenario + " begin")) {
            inside = true;
        } else if (c.text == markerCall(scenario + " end")) {
            // An end marker counts only after its begin marker; on its own it leaves closed false,
            // and the check below fails.
            closed = inside;
            break;
        } else if (inside && !isEntryPointResolution(c.text)) {
            result.calls.push_back(c.text);
        }
    }
    // An empty call list proves something only if both markers were found, which this check
    // establishes. It is an EXPECT because ASSERT macros cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(closed) << "markers of " << scenario << " not found in the recording";
    return result;
}

// Checks that a recorded call is the expected lookup and returns the value it gave back.
std::string lookupResult(const std::string& call, const std::string& lookup) {
    const std::string prefix = lookup + " = ";
    EXPECT_EQ(call.rfind(prefix, 0), 0u) << call;
    // For a call ending in ") = 2" this returns "2". The min keeps substr from throwing when the
    // call is shorter than the prefix.
    return call.substr(std::min(prefix.size(), call.size()));
}

TEST(ShaderCalls, ANotLoadedShaderMakesNoGLCallAtAll) {
    const Recording r = record("not-loaded");
    EXPECT_EQ(r.calls, Lines{});
    // end() on a not-loaded object left the program made current elsewhere in place.
    ASSERT_TRUE(r.names.count("program"));
    // Both numbers were printed in decimal, so comparing the strings compares the program names.
    EXPECT_EQ(r.names.at("current"), r.names.at("program"));
}

TEST(ShaderCalls, DestroyingALoadedShaderDetachesAndDeletesBothShadersThenTheProgram) {
    const Recording r = record("destroy");
    // The count is checked first because at() throws on a missing key, for instance when the probe
    // printed nothing.
    ASSERT_EQ(r.names.count("program"), 1u);
    const std::string p = r.names.at("program"), v = r.names.at("vertex"),
                      f = r.names.at("fragment");
    // The order is part of the expectation. GL only marks a shader for deletion while it is
    // attached, so each one is detached first, and the program goes last because the detach calls
    // still name it.
    EXPECT_EQ(r.calls, (Lines{
                           "glDetachShader(program = " + p + ", shader = " + v + ")",
                           "glDeleteShader(shader = " + v + ")",
                           "glDetachShader(program = " + p + ", shader = " + f + ")",
                           "glDeleteShader(shader = " + f + ")",
                           "glDeleteProgram(program = " + p + ")",
                       }));
}

TEST(ShaderCalls, SetTextureOnUnitThreeBindsThereSetsTheSamplerToThreeAndReturnsToUnitZero) {
    const Recording r = record("set-texture");
    ASSERT_EQ(r.names.count("texture"), 1u);
    ASSERT_NE(r.names.at("texture"), "0") << "the texture was not allocated";
    const std::string p = r.names.at("program"), id = r.names.at("texture");
    // 3553 is the decimal value of GL_TEXTURE_2D; any other target is taken to be the rectangle
    // one.
    const std::string target =
        r.names.at("target") == "3553" ? "GL_TEXTURE_2D" : "GL_TEXTURE_RECTANGLE";
    // This must be an ASSERT, since the lines below index up to element 6.
    ASSERT_EQ(r.calls.size(), 7u) << testing::PrintToString(r.calls);
    EXPECT_EQ(r.calls[0], "glActiveTexture(texture = GL_TEXTURE3)");
    EXPECT_EQ(r.calls[1], "glEnable(cap = " + target + ")");
    EXPECT_EQ(r.calls[2], "glBindTexture(target = " + target + ", texture = " + id + ")");
    EXPECT_EQ(r.calls[3], "glDisable(cap = " + target + ")");
    const std::string location =
        lookupResult(r.calls[4], "glGetUniformLocation(program = " + p + ", name = \"tex\")");
    // A location of -1 means the program has no such active uniform, and GL silently ignores
    // values sent to it.
    EXPECT_NE(location, "-1");
    EXPECT_EQ(r.calls[5], "glUniform1i(location = " + location + ", v0 = 3)");
    EXPECT_EQ(r.calls[6], "glActiveTexture(texture = GL_TEXTURE0)");
}

TEST(ShaderCalls, ValuesTravelAtTheirOwnWidthAndArraysPassLocationCountPointer) {
    const Recording r = record("widths");
    // Three setters make two calls each: a lookup by name, then the call that passes the value.
    ASSERT_EQ(r.calls.size(), 6u) << testing::PrintToString(r.calls);
    const std::string p = r.names.at("program");
    const std::string index =
        lookupResult(r.calls[0], "glGetAttribLocation(program = " + p + ", name = \"a\")");
    EXPECT_NE(index, "-1");
    // Narrowed to float, 0.1 would read 0.1000000014901161.
    EXPECT_EQ(r.calls[1],
              "glVertexAttrib2d(index = " + index + ", x = 0.1, y = 0.3333333333333333)");
    // The second attribute setter looks the name up again and must get the same index, so the
    // whole recorded line repeats.
    EXPECT_EQ(r.calls[2], r.calls[0]);
    EXPECT_EQ(r.calls[3],
              "glVertexAttrib4s(index = " + index + ", x = -2, y = 3, z = -32768, w = 32767)");
    const std::string location =
        lookupResult(r.calls[4], "glGetUniformLocation(program = " + p + ", name = \"v\")");
    EXPECT_NE(location, "-1");
    // The count is in ivec2 elements, not in integers, so a count of 2 carries four values.
    EXPECT_EQ(r.calls[5],
              "glUniform2iv(location = " + location + ", count = 2, value = {1, -2, 3, -4})");
}

} // namespace
