#pragma once
#include "shader/Shader.h"
#include "util/ofGL.h"

#include <string>

// The texture unit the nearest-filtered twin of the picture's 2D texture is bound on.
inline constexpr int kExactUnit = 2;

// A plain-path sampler2D shader built again so that its lookups at texel centres give the stored
// samples (exactLookupSource), and the GL sampler object that filters the picture's texture
// nearest on kExactUnit for it. Needs a current context.
class ExactLookup {
public:
    ExactLookup() = default;
    ~ExactLookup();
    ExactLookup(const ExactLookup&) = delete;
    ExactLookup& operator=(const ExactLookup&) = delete;

    // Builds the exact twin of `shader`, whose picture sampler2D is `sampler`. False, with
    // nothing to use, when the rewrite cannot follow the shader, the driver has no sampler
    // objects, or the rewritten program does not link: the shader is drawn as it is then.
    bool build(const Shader& shader, const std::string& sampler);
    bool built() const { return nearest != 0; }
    Shader& program() { return exact; }

    // Binds `texture` on kExactUnit through the nearest sampler until unbind(), which puts back
    // the unit's texture and sampler.
    void bind(GLuint texture);
    void unbind();
    // The helper's uniforms, with the program in use: the twin's unit and the size in texels.
    void setUniforms(int width, int height);

private:
    Shader exact;
    GLuint nearest = 0;
    GLint previousTexture = 0;
    GLint previousSampler = 0;
};
