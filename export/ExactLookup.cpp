#include "export/ExactLookup.h"

#include "kinds/TileSource.h"
#include "shader/ShaderStatus.h"

ExactLookup::~ExactLookup() {
    if (nearest != 0) {
        glDeleteSamplers(1, &nearest);
    }
}

bool ExactLookup::build(const Shader& shader, const std::string& sampler) {
    if (!epoxy_has_gl_extension("GL_ARB_sampler_objects") && epoxy_gl_version() < 33) {
        return false;
    }
    const TileSource fragment = exactLookupSource(ofShaderSource(shader.fragmentShader), sampler);
    if (!fragment.ok) {
        return false;
    }
    exact.buildFromSource(ofShaderSource(shader.vertexShader), fragment.source);
    if (!ofShaderLinked(exact)) {
        exact.unload();
        return false;
    }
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
    exact.setUniform1i(kExactNearest, kExactUnit);
    exact.setUniform2f(kExactSize, static_cast<float>(width), static_cast<float>(height));
}
