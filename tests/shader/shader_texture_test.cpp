// Binding textures to samplers: GL state and pixels from the real driver, and the messages of
// the texture accessors.
#include "gl_window.h"
#include "graphics/ofImage.h"
#include "graphics/ofTexture.h"
#include "shader/Shader.h"
#include "shader_test_support.h"
#include "util/ofGL.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using shadertest::LogCapture;
using Lines = std::vector<std::string>;

// Only the position is computed here, so a quad drawn with this shader gets its colour from the
// fragment shader alone.
const char* const kVertex = "void main() {\n"
                            "    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
                            "}\n";

// Samples the middle of a 4 x 4 picture with the sampler type that fits the texture's target.
std::string samplingFragment(GLenum target) {
    if (target == GL_TEXTURE_RECTANGLE_ARB) {
        // Rectangle textures are addressed in texels, not in the range 0 to 1, so (2.0, 2.0) is
        // the same middle point of a 4 x 4 picture as (0.5, 0.5) in the other branch.
        return "#extension GL_ARB_texture_rectangle : enable\n"
               "uniform sampler2DRect tex;\n"
               "void main() { gl_FragColor = texture2DRect(tex, vec2(2.0, 2.0)); }\n";
    }
    return "uniform sampler2D tex;\n"
           "void main() { gl_FragColor = texture2D(tex, vec2(0.5, 0.5)); }\n";
}

GLenum bindingQuery(GLenum target) {
    return target == GL_TEXTURE_RECTANGLE_ARB ? GL_TEXTURE_BINDING_RECTANGLE_ARB
                                              : GL_TEXTURE_BINDING_2D;
}

// The value starts at -1 because a failed query writes nothing, and 0 would pass for a real answer
// such as "no texture bound".
GLint integer(GLenum pname) {
    GLint value = -1;
    glGetIntegerv(pname, &value);
    return value;
}

TEST(ShaderTexture, TheTextureIsBoundOnItsUnitDisabledThereAndSampledThroughTheUniform) {
    ofTexture texture;
    texture.allocate(4, 4, GL_RGB);
    std::vector<unsigned char> green(4 * 4 * 3, 0);
    // Starting at 1 and stepping by 3 sets the green byte of each RGB pixel: 1, 4, 7 and so on up
    // to 46 of the 48 bytes.
    for (size_t i = 1; i < green.size(); i += 3) {
        green[i] = 255;
    }
    texture.loadData(green.data(), 4, 4, GL_RGB);
    const ofTextureData data = texture.getTextureData();
    ASSERT_NE(data.textureID, 0u);

    Shader shader;
    shader.buildFromSource(kVertex, samplingFragment(data.textureTarget));
    ASSERT_TRUE(shader.loaded);
    shader.begin();
    // Uploading left the texture bound on unit 0; only unit 3 is to have it afterwards.
    glBindTexture(data.textureTarget, 0);
    // Unit 5 is neither the requested unit 3 nor the unit 0 expected afterwards, so the checks
    // below show that setTexture switched units itself.
    glActiveTexture(GL_TEXTURE5);
    shader.setTexture("tex", texture, 3);

    EXPECT_EQ(integer(GL_ACTIVE_TEXTURE), GL_TEXTURE0);
    GLint sampler = -1;
    glGetUniformiv(shader.program, glGetUniformLocation(shader.program, "tex"), &sampler);
    EXPECT_EQ(sampler, 3);
    // Binding and enable queries answer for the active unit, so unit 3 has to be selected before
    // they are read.
    glActiveTexture(GL_TEXTURE3);
    EXPECT_EQ(integer(bindingQuery(data.textureTarget)), static_cast<GLint>(data.textureID));
    EXPECT_FALSE(glIsEnabled(data.textureTarget));
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(integer(bindingQuery(data.textureTarget)), 0);

    gltest::beginFrame();
    glBegin(GL_QUADS);
    glVertex2f(300, 300);
    glVertex2f(340, 300);
    glVertex2f(340, 340);
    glVertex2f(300, 340);
    glEnd();
    shader.end();
    const XClient::Image img = gltest::readFrame();
    // (320, 320) lies inside the quad, which spans 300 to 340, and (350, 320) lies 10 pixels to
    // its right, where the background must remain.
    EXPECT_EQ(img.at(320, 320), (XClient::Image::Pixel{0, 255, 0}));
    EXPECT_EQ(img.at(350, 320), (XClient::Image::Pixel{200, 200, 200}));
}

TEST(ShaderTexture, AnObjectWithATextureIsAskedForItEvenWhenTheShaderIsNotLoaded) {
    ofImage empty;
    Shader notLoaded;
    {
        // The inner scope ends this capture before the loaded case starts its own.
        LogCapture log;
        notLoaded.setTexture("tex", empty, 3);
        EXPECT_EQ(log.lines,
                  Lines{"OF_WARNING: ofImage - getTextureReference - texture is not allocated\n"});
    }

    Shader shader;
    shader.buildFromSource(kVertex, samplingFragment(GL_TEXTURE_2D));
    ASSERT_TRUE(shader.loaded);
    LogCapture log;
    shader.setTexture("tex", empty, 3);
    EXPECT_EQ(log.lines,
              (Lines{"OF_WARNING: ofImage - getTextureReference - texture is not allocated\n",
                     "OF_ERROR: getTextureData() - texture has not been allocated\n"}));
    EXPECT_EQ(integer(GL_ACTIVE_TEXTURE), GL_TEXTURE0);
}

} // namespace
