// Setters, attribute locations and listings against the real driver, read back with glGet*.
#include "shader/Shader.h"
#include "util/ofGL.h"

#include <array>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

// Every uniform is used, so every one stays active; arrays are longer than the counts the
// tests pass, so an element past the count shows whether the count went through unchanged.
const char* const kVertex = "attribute vec4 a;\n"
                            "void main() {\n"
                            "    gl_Position = gl_Vertex + a * 0.001;\n"
                            "}\n";
// Adding one component of a uniform to s is enough to keep all of it active. The loop stops at
// index 2, so fa2[3] is read separately; otherwise the linker could shorten that array and the
// check past its count would have nothing to read.
const char* const kFragment =
    "uniform int i1; uniform ivec2 i2; uniform ivec3 i3; uniform ivec4 i4;\n"
    "uniform float f1; uniform vec2 f2; uniform vec3 f3; uniform vec4 f4;\n"
    "uniform int ia1[3]; uniform ivec2 ia2[3]; uniform ivec3 ia3[3]; uniform ivec4 ia4[3];\n"
    "uniform float fa1[3]; uniform vec2 fa2[4]; uniform vec3 fa3[3]; uniform vec4 fa4[3];\n"
    "void main() {\n"
    "    float s = float(i1 + i2.y + i3.z + i4.w) + f1 + f2.y + f3.z + f4.w;\n"
    "    for (int k = 0; k < 3; ++k) {\n"
    "        s += float(ia1[k] + ia2[k].y + ia3[k].z + ia4[k].w);\n"
    "        s += fa1[k] + fa2[k].y + fa3[k].z + fa4[k].w;\n"
    "    }\n"
    "    s += fa2[3].x;\n"
    "    gl_FragColor = vec4(s);\n"
    "}\n";

// GoogleTest makes a new fixture for each test, so uniforms start at zero in a newly built
// program. Current attribute values belong to the GL context instead and carry over from one test
// to the next.
class ShaderParams : public testing::Test {
protected:
    void SetUp() override {
        shader.buildFromSource(kVertex, kFragment);
        ASSERT_TRUE(shader.loaded);
        // Checked apart from loaded, which is also true after a failed link.
        ASSERT_EQ(linkStatus(), GL_TRUE);
        // The program stays current for the whole test, as the uniform setters need.
        shader.begin();
    }
    // GoogleTest runs this even when SetUp stopped at a failed assertion.
    void TearDown() override { shader.end(); }

    // Starts at 0, which is GL_FALSE, so a failing query reads as not linked.
    GLint linkStatus() {
        GLint status = 0;
        glGetProgramiv(shader.program, GL_LINK_STATUS, &status);
        return status;
    }
    // GL writes only as many components as the uniform's type has, so the -99 filler shows the
    // type's size: an ivec2 holding 1, -2 reads back as 1, -2, -99, -99. An unknown name fails the
    // check, and the filler comes back whole.
    std::array<int, 4> ints(const char* name) {
        std::array<int, 4> v{-99, -99, -99, -99};
        const GLint location = glGetUniformLocation(shader.program, name);
        EXPECT_NE(location, -1) << name;
        glGetUniformiv(shader.program, location, v.data());
        return v;
    }
    // The float counterpart of ints. A name may pick out one array element, such as "fa2[2]",
    // which GL resolves to a location of its own.
    std::array<float, 4> floats(const char* name) {
        std::array<float, 4> v{-99, -99, -99, -99};
        const GLint location = glGetUniformLocation(shader.program, name);
        EXPECT_NE(location, -1) << name;
        glGetUniformfv(shader.program, location, v.data());
        return v;
    }
    // Reads the value the context holds for the attribute when no array feeds it. GL returns four
    // components here whatever the setter wrote, so, unlike with uniforms, no filler remains after
    // a successful read.
    std::array<float, 4> attribute() {
        std::array<float, 4> v{-99, -99, -99, -99};
        glGetVertexAttribfv(shader.getAttributeLocation("a"), GL_CURRENT_VERTEX_ATTRIB, v.data());
        return v;
    }

    Shader shader;
};

using I4 = std::array<int, 4>;
using F4 = std::array<float, 4>;

// Components within a call differ and some are negative, so a swapped, dropped or sign-stripped
// argument shows up in the read-back.
TEST_F(ShaderParams, ScalarAndVectorUniformsReceiveTheirComponents) {
    shader.setUniform1i("i1", -7);
    shader.setUniform2i("i2", 1, -2);
    shader.setUniform3i("i3", 3, 4, -5);
    // The largest int has no exact float equivalent: passed through a float it would become
    // 2147483648, so an exact read-back shows that it stayed an integer.
    shader.setUniform4i("i4", 6, -7, 8, 2147483647);
    shader.setUniform1f("f1", 0.25f);
    shader.setUniform2f("f2", -1.5f, 2.5f);
    shader.setUniform3f("f3", 3.5f, -4.5f, 5.5f);
    shader.setUniform4f("f4", 6.5f, 7.5f, -8.5f, 1e-7f);

    EXPECT_EQ(ints("i1")[0], -7);
    EXPECT_EQ(ints("i2"), (I4{1, -2, -99, -99}));
    EXPECT_EQ(ints("i3"), (I4{3, 4, -5, -99}));
    EXPECT_EQ(ints("i4"), (I4{6, -7, 8, 2147483647}));
    EXPECT_EQ(floats("f1")[0], 0.25f);
    EXPECT_EQ(floats("f2"), (F4{-1.5f, 2.5f, -99, -99}));
    EXPECT_EQ(floats("f3"), (F4{3.5f, -4.5f, 5.5f, -99}));
    EXPECT_EQ(floats("f4"), (F4{6.5f, 7.5f, -8.5f, 1e-7f}));
}

// The count is in elements of the uniform's type, not in numbers: the four ints of ints2 are two
// ivec2 values, so the count is 2. Multiplied by the component count, it would reach ia2[2], which
// must stay zero.
TEST_F(ShaderParams, ArraySettersWriteCountElementsOfTheUniformsType) {
    int ints1[] = {11, -12};
    int ints2[] = {21, 22, -23, 24};
    int ints3[] = {31, 32, 33, 34, 35, -36};
    int ints4[] = {41, 42, 43, 44, 45, 46, 47, -48};
    float floats1[] = {1.5f, -2.5f};
    float floats2[] = {1, 2, 3, 4, 5, -6};
    float floats3[] = {1, 2, 3, 4, 5, -6.5f};
    float floats4[] = {1, 2, 3, 4, 5, 6, 7, -8.5f};
    shader.setUniform1iv("ia1", ints1, 2);
    shader.setUniform2iv("ia2", ints2, 2);
    shader.setUniform3iv("ia3", ints3, 2);
    shader.setUniform4iv("ia4", ints4, 2);
    shader.setUniform1fv("fa1", floats1, 2);
    shader.setUniform2fv("fa2", floats2, 3);
    shader.setUniform3fv("fa3", floats3, 2);
    shader.setUniform4fv("fa4", floats4, 2);

    EXPECT_EQ(ints("ia1[0]")[0], 11);
    EXPECT_EQ(ints("ia1[1]")[0], -12);
    // Element 1 of an ivec2 array starts at index 2 of the source, so it holds -23 and 24.
    EXPECT_EQ(ints("ia2[1]"), (I4{-23, 24, -99, -99}));
    EXPECT_EQ(ints("ia3[1]"), (I4{34, 35, -36, -99}));
    EXPECT_EQ(ints("ia4[1]"), (I4{45, 46, 47, -48}));
    EXPECT_EQ(floats("fa1[1]")[0], -2.5f);
    // With a count of 3 the last element written is fa2[2], taken from source indices 4 and 5.
    EXPECT_EQ(floats("fa2[2]"), (F4{5, -6, -99, -99}));
    EXPECT_EQ(floats("fa3[1]"), (F4{4, 5, -6.5f, -99}));
    EXPECT_EQ(floats("fa4[1]"), (F4{5, 6, 7, -8.5f}));
    // Elements past the count keep their initial zero.
    EXPECT_EQ(ints("ia1[2]")[0], 0);
    EXPECT_EQ(ints("ia2[2]"), (I4{0, 0, -99, -99}));
    EXPECT_EQ(ints("ia3[2]"), (I4{0, 0, 0, -99}));
    EXPECT_EQ(ints("ia4[2]"), (I4{0, 0, 0, 0}));
    EXPECT_EQ(floats("fa1[2]")[0], 0.0f);
    EXPECT_EQ(floats("fa2[3]"), (F4{0, 0, -99, -99}));
    EXPECT_EQ(floats("fa3[2]"), (F4{0, 0, 0, -99}));
    EXPECT_EQ(floats("fa4[2]"), (F4{0, 0, 0, 0}));
}

// For an unknown name GL gives location -1, and a glUniform call on -1 is ignored without an
// error. So a misspelt name, or a uniform the linker removed, leaves the others as they were.
TEST_F(ShaderParams, AUniformNameThatMatchesNothingChangesNothing) {
    shader.setUniform1f("f1", 3.0f);
    shader.setUniform1f("nothing", 4.0f);
    shader.setUniform4i("alsoNothing", 1, 2, 3, 4);
    EXPECT_EQ(floats("f1")[0], 3.0f);
}

TEST_F(ShaderParams, AttributeSettersDeliverEveryComponentWithItsSign) {
    const GLint location = shader.getAttributeLocation("a");
    // In compatibility contexts generic attribute 0 stands for the vertex position and has no
    // current value to read back, so the location must be above 0.
    ASSERT_GT(location, 0);
    // Setters with fewer than four components expect GL's defaults for the rest, 0, 0 and 1: 1s
    // with -2 gives -2, 0, 0, 1. The shorts arrive as plain numbers, not scaled, so 32767 stays
    // 32767.
    struct Case {
        const char* what;
        std::function<void()> set;
        F4 expected;
    } cases[] = {
        {"1s", [&] { shader.setAttribute1s("a", -2); }, {-2, 0, 0, 1}},
        {"2s", [&] { shader.setAttribute2s("a", -2, 32767); }, {-2, 32767, 0, 1}},
        {"3s", [&] { shader.setAttribute3s("a", -32768, 5, -6); }, {-32768, 5, -6, 1}},
        {"4s", [&] { shader.setAttribute4s("a", -2, -3, -4, -5); }, {-2, -3, -4, -5}},
        {"1f", [&] { shader.setAttribute1f("a", 1.25f); }, {1.25f, 0, 0, 1}},
        {"2f", [&] { shader.setAttribute2f("a", 1.25f, -2.5f); }, {1.25f, -2.5f, 0, 1}},
        {"3f", [&] { shader.setAttribute3f("a", 1, 2, -3.75f); }, {1, 2, -3.75f, 1}},
        {"4f", [&] { shader.setAttribute4f("a", 1, 2, 3, -4.5f); }, {1, 2, 3, -4.5f}},
        {"1d", [&] { shader.setAttribute1d("a", -0.5); }, {-0.5f, 0, 0, 1}},
        {"2d", [&] { shader.setAttribute2d("a", -0.5, 1e6); }, {-0.5f, 1e6f, 0, 1}},
        {"3d", [&] { shader.setAttribute3d("a", 1, -2, 3); }, {1, -2, 3, 1}},
        {"4d", [&] { shader.setAttribute4d("a", 1, 2, 3, -4); }, {1, 2, 3, -4}},
    };
    // The lambdas capture by reference and run only here, one at a time after the reset, so no
    // case sees what the one before it wrote.
    for (const Case& c : cases) {
        // Starts from OpenGL's defaults: llvmpipe's 1d-3d calls leave unnamed components as
        // they were instead of filling them in.
        glVertexAttrib4f(location, 0, 0, 0, 1);
        c.set();
        // Exact comparison works because every expected value has an exact float form.
        EXPECT_EQ(attribute(), c.expected) << c.what;
    }
}

TEST_F(ShaderParams, ADoubleArrivesAtTheDriverAtFloatPrecisionOrBetter) {
    // llvmpipe keeps current attributes as floats, so this read-back can only bound the
    // precision; the full 64-bit width is checked on the recorded call stream.
    const double third = 1.0 / 3.0;
    // One third has no exact binary form. As a float it is off by about 1e-8, well within the 1e-7
    // allowed below, while a value cut to an integer would read 0.
    shader.setAttribute2d("a", third, -third);
    double back[4] = {};
    glGetVertexAttribdv(shader.getAttributeLocation("a"), GL_CURRENT_VERTEX_ATTRIB, back);
    EXPECT_NEAR(back[0], third, 1e-7);
    EXPECT_NEAR(back[1], -third, 1e-7);
}

TEST_F(ShaderParams, BoundAttributeLocationsTakeEffectAtTheNextLinkAndUnknownNamesGiveMinusOne) {
    EXPECT_EQ(shader.getAttributeLocation("nothing"), -1);
    shader.bindAttributeLocation("a", 7);
    // Relinks the same program directly. Building again would create a new program object, and the
    // binding would be lost with the old one.
    glLinkProgram(shader.program);
    ASSERT_EQ(linkStatus(), GL_TRUE);
    EXPECT_EQ(shader.getAttributeLocation("a"), 7);
    shader.setAttribute4s("a", 1, -2, 3, -4);
    F4 back{};
    // Reads slot 7 by number instead of through attribute(), so the check does not depend on the
    // lookup that the setter uses.
    glGetVertexAttribfv(7, GL_CURRENT_VERTEX_ATTRIB, back.data());
    EXPECT_EQ(back, (F4{1, -2, 3, -4}));
}

// Everything written to stdout while the body runs ends up in the result. GoogleTest allows one
// stdout capture at a time, so the body must not start another.
std::string captureStdout(const std::function<void()>& body) {
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
}

TEST(ShaderListings, ListEachActiveVariableWithItsIndexNameAndLocation) {
    Shader shader;
    shader.buildFromSource(
        "void main() { gl_Position = gl_Vertex; }\n",
        "uniform float contrast;\n"
        "uniform float brightness;\n"
        "void main() { gl_FragColor = vec4(contrast, brightness, 0.0, 1.0); }\n");
    ASSERT_TRUE(shader.loaded);
    // The number in brackets counts the listed variables, while the one after "index" is the
    // location. The attribute listing below shows the difference: entry 0 has location -1.
    EXPECT_EQ(captureStdout([&] { shader.printActiveUniforms(); }), "2 uniforms:\n"
                                                                    " [0] contrast @ index 0\n"
                                                                    " [1] brightness @ index 1\n");
    // Built-in attributes are active but have no location of their own.
    EXPECT_EQ(captureStdout([&] { shader.printActiveAttributes(); }),
              "1 attributes:\n"
              " [0] gl_Vertex @ index -1\n");
}

TEST(ShaderListings, AProgramWithoutActiveVariablesPrintsOnlyTheHeaders) {
    Shader shader;
    // Both shaders write constants only, without even gl_Vertex, so nothing is left active to
    // list.
    shader.buildFromSource("void main() { gl_Position = vec4(0.0); }\n",
                           "void main() { gl_FragColor = vec4(1.0); }\n");
    ASSERT_TRUE(shader.loaded);
    EXPECT_EQ(captureStdout([&] { shader.printActiveAttributes(); }), "0 attributes:\n");
    EXPECT_EQ(captureStdout([&] { shader.printActiveUniforms(); }), "0 uniforms:\n");

    // A shader that was never built has no program to query, yet the listings still print a count
    // of zero and the lookup gives -1.
    Shader notLoaded;
    EXPECT_EQ(captureStdout([&] { notLoaded.printActiveUniforms(); }), "0 uniforms:\n");
    EXPECT_EQ(captureStdout([&] { notLoaded.printActiveAttributes(); }), "0 attributes:\n");
    EXPECT_EQ(notLoaded.getAttributeLocation("a"), -1);
    // Queries without a valid program raise GL errors, so the flags are cleared here for the tests
    // that follow.
    while (glGetError() != GL_NO_ERROR) {
    }
}

} // namespace
