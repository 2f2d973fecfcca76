// Runs with MESA_EXTENSION_OVERRIDE=-GL_ARB_shader_objects, so the real driver lacks the
// extension that the wrapper asks for.
#include "shader/Shader.h"
#include "shader_test_support.h"
#include "util/ofGL.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

TEST(ShaderWithoutSupport, ExplainsOnStandardOutputAndCreatesNothing) {
    // The override took effect: the driver itself no longer lists the extension.
    GLint extensions = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &extensions);
    ASSERT_GT(extensions, 0);
    for (GLint i = 0; i < extensions; ++i) {
        const char* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, i));
        ASSERT_STRNE(name, "GL_ARB_shader_objects");
    }

    shadertest::LogCapture log(OF_LOG_VERBOSE);
    Shader shader;
    testing::internal::CaptureStdout();
    shader.buildFromSource("void main() { gl_Position = gl_Vertex; }\n",
                           "void main() { gl_FragColor = vec4(1.0); }\n");
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(out, "Sorry, it looks like you can't run 'ARB_shader_objects'.\n"
                   "Please check the capabilites of your graphics card.\n"
                   "https://opengl.gpuinfo.org/\n");
    EXPECT_EQ(log.lines, std::vector<std::string>{});
    EXPECT_FALSE(shader.loaded);
    EXPECT_EQ(shader.vertexShader, 0u);
    EXPECT_EQ(shader.fragmentShader, 0u);
    EXPECT_EQ(shader.program, 0u);
    // No shader or program object exists in the context at all.
    for (GLuint name = 1; name < 16; ++name) {
        EXPECT_FALSE(glIsShader(name)) << name;
        EXPECT_FALSE(glIsProgram(name)) << name;
    }
    // Not loaded, so nothing is made current either.
    shader.begin();
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
}

} // namespace
