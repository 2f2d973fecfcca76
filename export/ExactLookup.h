#pragma once
#include "shader/Shader.h"
#include "util/ofGL.h"

#include <functional>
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

    // Builds the exact twin of `shader`, whose one sampler is the picture's sampler2D. False,
    // with nothing to use, when it has another sampler, the rewrite cannot follow the shader,
    // the driver has no sampler objects, or the rewritten program does not link: the shader is
    // drawn as it is then.
    bool build(const Shader& shader);
    bool built() const { return nearest != 0; }
    Shader& program() { return exact; }
    // Drops the program and the sampler.
    void clear();

    // `draw` with the twin program standing in shader.program (so that uniforms set through
    // `shader` by name reach it) and `texture`, the picture's 2D texture, bound as the twin; all
    // put back after. `draw` sets the helper's uniforms with setUniforms once the program is in
    // use.
    void drawWith(Shader& shader, GLuint texture, const std::function<void()>& draw);

    // The helper's uniforms, on the program in use: the twin's unit and the size in texels.
    static void setUniforms(int width, int height);

private:
    // Binds `texture` on kExactUnit through the nearest sampler until unbind(), which puts back
    // the unit's texture and sampler.
    void bind(GLuint texture);
    void unbind();

    Shader exact;
    GLuint nearest = 0;
    GLint previousTexture = 0;
    GLint previousSampler = 0;
};
