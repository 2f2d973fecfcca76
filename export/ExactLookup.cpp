/*
 * Derives a second program from a linked shader, with the lookups of its one 2D sampler rewritten
 * by exactLookupSource, and draws with it. build makes that program and a sampler object with
 * nearest filtering; drawWith lends the program to the shader, binds the texture to a unit of its
 * own for one draw and then restores both. setUniforms has to run inside that draw, once the
 * program is in use.
 */
#include "export/ExactLookup.h"

#include "kinds/TileSource.h"
#include "shader/ShaderStatus.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

bool programSampler(GLenum type) {
    switch (type) {
    case GL_SAMPLER_1D:
    case GL_SAMPLER_2D:
    case GL_SAMPLER_3D:
    case GL_SAMPLER_CUBE:
    case GL_SAMPLER_1D_SHADOW:
    case GL_SAMPLER_2D_SHADOW:
    case GL_SAMPLER_2D_RECT_ARB:
    case GL_SAMPLER_2D_RECT_SHADOW_ARB:
        return true;
    default:
        return false;
    }
}

} // namespace

ExactLookup::~ExactLookup() {
    clear();
}

void ExactLookup::clear() {
    // nearest is nonzero only after build found sampler objects supported, so glDeleteSamplers is
    // not called on a driver without them.
    if (nearest != 0) {
        glDeleteSamplers(1, &nearest);
        nearest = 0;
    }
    exact.unload();
}

bool ExactLookup::build(const Shader& shader) {
    clear();
    // Sampler objects are core from OpenGL 3.3, which epoxy reports as 33; at 32 the extension is
    // needed.
    if (!ofShaderLinked(shader) ||
        (!epoxy_has_gl_extension("GL_ARB_sampler_objects") && epoxy_gl_version() < 33)) {
        return false;
    }
    std::string sampler;
    GLint count = 0, longest = 0;
    glGetProgramiv(shader.program, GL_ACTIVE_UNIFORMS, &count);
    glGetProgramiv(shader.program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &longest);
    std::vector<GLchar> buffer(static_cast<std::size_t>(std::max(longest, 1)) + 1);
    int samplers = 0;
    for (GLint i = 0; i < count; ++i) {
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(shader.program, static_cast<GLuint>(i),
                           static_cast<GLsizei>(buffer.size()), &length, &size, &type,
                           buffer.data());
        const std::string name(buffer.data(), static_cast<std::size_t>(std::max(length, 0)));
        if (programSampler(type) && name.compare(0, 3, "gl_") != 0) {
            ++samplers;
            // An array counts as a sampler but gives no name, so a lone sampler2D tex[2], reported
            // with size 2, makes build return false.
            if (type == GL_SAMPLER_2D && size == 1) {
                sampler = name;
            }
        }
    }
    if (samplers != 1 || sampler.empty()) {
        return false;
    }
    const TileSource fragment = exactLookupSource(ofShaderSource(shader.fragmentShader), {sampler});
    if (!fragment.ok) {
        return false;
    }
    exact.buildFromSource(ofShaderSource(shader.vertexShader), fragment.source);
    if (!ofShaderLinked(exact)) {
        exact.unload();
        return false;
    }
    // Made last, so that no early return leaves a sampler object behind.
    glGenSamplers(1, &nearest);
    // The wrap modes of the picture's own texture, so that the edges read alike.
    glSamplerParameteri(nearest, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glSamplerParameteri(nearest, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glSamplerParameteri(nearest, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(nearest, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return true;
}

void ExactLookup::bind(GLuint texture) {
    GLint active = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0 + kExactUnit);
    // One set of previous bindings is kept, so a bind needs its unbind before the next bind.
    // glBindSampler takes the bare unit number, while glActiveTexture needs GL_TEXTURE0 added.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    glGetIntegerv(GL_SAMPLER_BINDING, &previousSampler);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindSampler(kExactUnit, nearest);
    glActiveTexture(static_cast<GLenum>(active));
}

void ExactLookup::unbind() {
    GLint active = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0 + kExactUnit);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
    glBindSampler(kExactUnit, static_cast<GLuint>(previousSampler));
    glActiveTexture(static_cast<GLenum>(active));
}

void ExactLookup::setUniforms(int width, int height) {
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    const auto id = static_cast<GLuint>(program);
    // Locations are looked up in the program in use at this moment; for a name it lacks,
    // glGetUniformLocation gives -1 and the write is ignored.
    glUniform1i(glGetUniformLocation(id, kExactNearest), kExactUnit);
    glUniform2f(glGetUniformLocation(id, kExactSize), static_cast<float>(width),
                static_cast<float>(height));
}

void ExactLookup::drawWith(Shader& shader, GLuint texture, const std::function<void()>& draw) {
    // While draw runs, exact holds the shader's own program, so draw must not call clear or build.
    std::swap(shader.program, exact.program);
    bind(texture);
    draw();
    unbind();
    std::swap(shader.program, exact.program);
}
