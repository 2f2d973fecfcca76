// Runs one Shader scenario between two debug markers, so a recording made with
// `apitrace trace` shows exactly the GL calls of the operation under test.
// Usage: shader_trace_probe not-loaded|destroy|set-texture|widths
// Prints the GL names the checks need as "name=value" lines.
#include "graphics/ofImage.h"
#include "graphics/ofTexture.h"
#include "shader/Shader.h"
#include "util/ofGL.h"
#include "window/ofAppGlutWindow.h"
#include "window/ofAppRunner.h"

#include <cstdio>
#include <string>

namespace {

// The -1 length tells GL that the text ends at its zero byte. The message changes no drawing
// state, so a region can be bracketed without disturbing what it records.
void marker(const std::string& text) {
    glDebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_MARKER, 0,
                         GL_DEBUG_SEVERITY_NOTIFICATION, -1, text.c_str());
}

// The attribute feeds gl_Position and, below, the uniforms feed gl_FragColor, because a GLSL
// compiler may drop inputs that do not affect the result, and a dropped name has no location to
// set.
const char* const kVertex = "attribute vec4 a;\n"
                            "void main() { gl_Position = gl_Vertex + a; }\n";
const char* const kFragment = "uniform ivec2 v[2];\n"
                              "uniform float f;\n"
                              "void main() { gl_FragColor = vec4(float(v[1].y) + f); }\n";
const char* const kSamplerFragment = "uniform sampler2D tex;\n"
                                     "void main() { gl_FragColor = texture2D(tex, vec2(0.5)); }\n";

// Every operation that must stay silent on a Shader that is not loaded.
void exerciseNotLoaded(Shader& s, ofTexture& texture, ofImage& image) {
    s.begin();
    s.end();
    // Eight values cover the widest array calls below: two vectors of four components.
    int ints[8] = {};
    float floats[8] = {};
    s.setUniform1i("v", 1);
    s.setUniform2i("v", 1, 2);
    s.setUniform3i("v", 1, 2, 3);
    s.setUniform4i("v", 1, 2, 3, 4);
    s.setUniform1f("f", 1);
    s.setUniform2f("f", 1, 2);
    s.setUniform3f("f", 1, 2, 3);
    s.setUniform4f("f", 1, 2, 3, 4);
    s.setUniform1iv("v", ints, 2);
    s.setUniform2iv("v", ints, 2);
    s.setUniform3iv("v", ints, 2);
    s.setUniform4iv("v", ints, 2);
    s.setUniform1fv("f", floats, 2);
    s.setUniform2fv("f", floats, 2);
    s.setUniform3fv("f", floats, 2);
    s.setUniform4fv("f", floats, 2);
    s.setAttribute1s("a", 1);
    s.setAttribute2s("a", 1, 2);
    s.setAttribute3s("a", 1, 2, 3);
    s.setAttribute4s("a", 1, 2, 3, 4);
    s.setAttribute1f("a", 1);
    s.setAttribute2f("a", 1, 2);
    s.setAttribute3f("a", 1, 2, 3);
    s.setAttribute4f("a", 1, 2, 3, 4);
    s.setAttribute1d("a", 1);
    s.setAttribute2d("a", 1, 2);
    s.setAttribute3d("a", 1, 2, 3);
    s.setAttribute4d("a", 1, 2, 3, 4);
    s.setTexture("tex", texture, 3);
    s.setTexture("tex", image, 3);
    s.unload();
}

// Objects are built before the begin marker, so their setup calls stay outside the region being
// checked. Returns 0 once a scenario has run and 2 for an unknown name; main passes this on as the
// exit status.
int run(const std::string& scenario) {
    if (scenario == "not-loaded") {
        Shader fresh;
        // Holds two shader objects from a failed compile, yet is not loaded either.
        Shader failed;
        failed.buildFromSource("not a shader", kFragment);
        ofTexture texture;
        texture.allocate(4, 4, GL_RGB);
        ofImage image;
        // A working program is made current first, so a stray begin or end on the other two
        // shaders would show up as a changed GL_CURRENT_PROGRAM. The two numbers printed
        // afterwards match if nothing touched it.
        Shader current;
        current.buildFromSource(kVertex, kFragment);
        current.begin();
        marker("not-loaded begin");
        exerciseNotLoaded(fresh, texture, image);
        exerciseNotLoaded(failed, texture, image);
        marker("not-loaded end");
        GLint program = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        std::printf("current=%d program=%u\n", program, current.program);
        return 0;
    }
    if (scenario == "destroy") {
        // Allocated on the heap so that delete runs the destructor between the markers; a local
        // would be destroyed at the return, after the end marker.
        Shader* s = new Shader;
        s->buildFromSource(kVertex, kFragment);
        // The names must be printed now, since the object cannot be read after the delete.
        std::printf("vertex=%u fragment=%u program=%u loaded=%d\n", s->vertexShader,
                    s->fragmentShader, s->program, s->loaded);
        marker("destroy begin");
        delete s;
        marker("destroy end");
        return 0;
    }
    if (scenario == "set-texture") {
        Shader s;
        s.buildFromSource(kVertex, kSamplerFragment);
        ofTexture texture;
        texture.allocate(4, 4, GL_RGB);
        const ofTextureData data = texture.getTextureData();
        std::printf("program=%u texture=%u target=%u\n", s.program, data.textureID,
                    data.textureTarget);
        s.begin();
        // Another unit is active before the call; unit 0 must be active after it.
        glActiveTexture(GL_TEXTURE5);
        marker("set-texture begin");
        // The 3 differs from both unit 5, active before, and unit 0, expected after, so the three
        // can be told apart in the recording.
        s.setTexture("tex", texture, 3);
        marker("set-texture end");
        s.end();
        return 0;
    }
    if (scenario == "widths") {
        Shader s;
        s.buildFromSource(kVertex, kFragment);
        std::printf("program=%u\n", s.program);
        s.begin();
        // Passed with a count of 2, this is two ivec2 values, not two ints: v[0] = (1, -2) and
        // v[1] = (3, -4).
        int pairs[] = {1, -2, 3, -4};
        marker("widths begin");
        // Neither 0.1 nor 1/3 is exact in binary, so a double narrowed to float on the way would
        // show a different value in the trace.
        s.setAttribute2d("a", 0.1, 1.0 / 3.0);
        // -32768 and 32767 are the ends of the 16-bit signed range.
        s.setAttribute4s("a", -2, 3, -32768, 32767);
        s.setUniform2iv("v", pairs, 2);
        marker("widths end");
        s.end();
        return 0;
    }
    std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
    return 2;
}

} // namespace

// The window comes first because the GL calls in marker and run need its context. Without an
// argument the scenario is empty, which run reports as unknown.
int main(int argc, char** argv) {
    ofAppGlutWindow window;
    ofSetupOpenGL(&window, 64, 64, OF_WINDOW);
    // Resolves the marker's entry point before the first region.
    marker("start");
    const int status = run(argc > 1 ? argv[1] : "");
    // Puts the printed names out before the window's destructor runs at the return.
    std::fflush(stdout);
    return status;
}
