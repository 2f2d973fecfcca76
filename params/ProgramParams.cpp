/*
 * Reads a linked program's uniforms into a parameter list and writes the list's values back.
 * declarationsOf() gathers from the source text what is not asked of GL: ranges, initialisers and
 * declaration order. programParams() joins that by name with the types, sizes and current values
 * GL gives, and applyParams() sends the adjustable values with the setter for their kind and
 * width. Values are held as floats whatever the kind, so ints and bools are converted on the way
 * in and out.
 */
#include "params/ProgramParams.h"

#include "shader/Shader.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

struct TypeInfo {
    GLenum type;
    const char* name;
    ParamKind kind;
    int components;
};

// Types of kind Other carry 0 components; they are here so that the list can name them.
const TypeInfo kTypes[] = {
    {GL_FLOAT, "float", ParamKind::Float, 1},
    {GL_FLOAT_VEC2, "vec2", ParamKind::Float, 2},
    {GL_FLOAT_VEC3, "vec3", ParamKind::Float, 3},
    {GL_FLOAT_VEC4, "vec4", ParamKind::Float, 4},
    {GL_INT, "int", ParamKind::Int, 1},
    {GL_BOOL, "bool", ParamKind::Bool, 1},
    {GL_INT_VEC2, "ivec2", ParamKind::Other, 0},
    {GL_INT_VEC3, "ivec3", ParamKind::Other, 0},
    {GL_INT_VEC4, "ivec4", ParamKind::Other, 0},
    {GL_BOOL_VEC2, "bvec2", ParamKind::Other, 0},
    {GL_BOOL_VEC3, "bvec3", ParamKind::Other, 0},
    {GL_BOOL_VEC4, "bvec4", ParamKind::Other, 0},
    {GL_UNSIGNED_INT, "uint", ParamKind::Other, 0},
    {GL_UNSIGNED_INT_VEC2, "uvec2", ParamKind::Other, 0},
    {GL_UNSIGNED_INT_VEC3, "uvec3", ParamKind::Other, 0},
    {GL_UNSIGNED_INT_VEC4, "uvec4", ParamKind::Other, 0},
    {GL_FLOAT_MAT2, "mat2", ParamKind::Other, 0},
    {GL_FLOAT_MAT3, "mat3", ParamKind::Other, 0},
    {GL_FLOAT_MAT4, "mat4", ParamKind::Other, 0},
    {GL_FLOAT_MAT2x3, "mat2x3", ParamKind::Other, 0},
    {GL_FLOAT_MAT2x4, "mat2x4", ParamKind::Other, 0},
    {GL_FLOAT_MAT3x2, "mat3x2", ParamKind::Other, 0},
    {GL_FLOAT_MAT3x4, "mat3x4", ParamKind::Other, 0},
    {GL_FLOAT_MAT4x2, "mat4x2", ParamKind::Other, 0},
    {GL_FLOAT_MAT4x3, "mat4x3", ParamKind::Other, 0},
    {GL_SAMPLER_1D, "sampler1D", ParamKind::Other, 0},
    {GL_SAMPLER_2D, "sampler2D", ParamKind::Other, 0},
    {GL_SAMPLER_3D, "sampler3D", ParamKind::Other, 0},
    {GL_SAMPLER_CUBE, "samplerCube", ParamKind::Other, 0},
    {GL_SAMPLER_1D_SHADOW, "sampler1DShadow", ParamKind::Other, 0},
    {GL_SAMPLER_2D_SHADOW, "sampler2DShadow", ParamKind::Other, 0},
    {GL_SAMPLER_2D_RECT, "sampler2DRect", ParamKind::Other, 0},
    {GL_SAMPLER_2D_RECT_SHADOW, "sampler2DRectShadow", ParamKind::Other, 0},
    {GL_SAMPLER_1D_ARRAY, "sampler1DArray", ParamKind::Other, 0},
    {GL_SAMPLER_2D_ARRAY, "sampler2DArray", ParamKind::Other, 0},
    {GL_SAMPLER_BUFFER, "samplerBuffer", ParamKind::Other, 0},
    {GL_SAMPLER_2D_MULTISAMPLE, "sampler2DMS", ParamKind::Other, 0},
    {GL_SAMPLER_CUBE_SHADOW, "samplerCubeShadow", ParamKind::Other, 0},
    {GL_INT_SAMPLER_2D, "isampler2D", ParamKind::Other, 0},
    {GL_INT_SAMPLER_2D_RECT, "isampler2DRect", ParamKind::Other, 0},
    {GL_UNSIGNED_INT_SAMPLER_2D, "usampler2D", ParamKind::Other, 0},
    {GL_UNSIGNED_INT_SAMPLER_2D_RECT, "usampler2DRect", ParamKind::Other, 0},
};

// An unlisted type still gets an entry, of kind Other with no components, so an unfamiliar uniform
// stays in the list.
TypeInfo typeInfo(GLenum type) {
    for (const TypeInfo& t : kTypes) {
        if (t.type == type) {
            return t;
        }
    }
    // Still a sampler of some kind when GL says so; the name keeps "sampler" for the check.
    const bool sampler = type >= GL_SAMPLER_1D && type <= GL_SAMPLER_2D_RECT_SHADOW;
    return {type, sampler ? "sampler" : "other", ParamKind::Other, 0};
}

} // namespace

UniformDeclarations declarationsOf(const std::vector<std::string>& paths) {
    UniformDeclarations declarations;
    for (const std::string& path : paths) {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            continue;
        }
        std::ostringstream text;
        text << file.rdbuf();
        // All files are scanned into one object, in the order of paths.
        scanUniformDeclarations(text.str(), path, declarations);
    }
    return declarations;
}

std::vector<Param> programParams(GLuint program, const UniformDeclarations& declarations) {
    std::vector<Param> params;
    if (program == 0) {
        return params;
    }
    GLint count = 0, maxLength = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    glGetProgramiv(program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &maxLength);
    // The reported maximum includes the terminating null. At least one byte is kept, so the buffer
    // is not empty even for a program without uniforms.
    std::vector<GLchar> buffer(static_cast<std::size_t>(std::max(maxLength, 1)));
    for (GLint i = 0; i < count; ++i) {
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(program, static_cast<GLuint>(i), static_cast<GLsizei>(buffer.size()),
                           &length, &size, &type, buffer.data());
        std::string name(buffer.data(), static_cast<std::size_t>(std::max(length, 0)));
        if (name.compare(0, 3, "gl_") == 0) {
            continue;
        }
        const TypeInfo info = typeInfo(type);
        Param p;
        p.type = info.name;
        p.kind = info.kind;
        p.components = info.components;
        // GL reports an array as its first element: weights[0] with size 5 becomes weights of type
        // float[5]. The bracket is tested as well as the size because an array of one element has
        // size 1.
        const std::size_t bracket = name.find('[');
        if (size > 1 || bracket != std::string::npos) {
            // Arrays are listed, not adjusted.
            name = name.substr(0, bracket);
            p.type += "[" + std::to_string(size) + "]";
            p.kind = ParamKind::Other;
            p.components = 0;
        }
        p.name = name;
        // Values, ranges and initialisers are looked up for adjustable uniforms alone; the others
        // keep the defaults of Param.
        if (p.adjustable()) {
            const GLint location = glGetUniformLocation(program, name.c_str());
            if (p.kind == ParamKind::Float) {
                // Room for a vec4 whatever the type; components GL does not write stay 0.
                GLfloat v[4] = {0, 0, 0, 0};
                glGetUniformfv(program, location, v);
                std::copy(v, v + 4, p.start.begin());
            } else {
                GLint v[4] = {0, 0, 0, 0};
                glGetUniformiv(program, location, v);
                p.start[0] = static_cast<float>(v[0]);
            }
            const auto range = declarations.ranges.find(name);
            if (range != declarations.ranges.end()) {
                p.range = range->second;
            }
            p.ownStart = std::find(declarations.initialised.begin(), declarations.initialised.end(),
                                   name) != declarations.initialised.end();
        }
        p.value = p.start;
        params.push_back(std::move(p));
    }
    const auto rank = [&](const Param& p) {
        const auto at = std::find(declarations.order.begin(), declarations.order.end(), p.name);
        // A name missing from the declared order ranks as order.size(), past the declared ones.
        // With order gain, tint and the driver reporting seed, tint, gain, the ranks are 2, 1, 0
        // and the result is gain, tint, seed.
        return at - declarations.order.begin();
    };
    // The sort must be stable: undeclared uniforms share one rank and could otherwise lose the
    // driver's order.
    std::stable_sort(params.begin(), params.end(),
                     [&](const Param& a, const Param& b) { return rank(a) < rank(b); });
    return params;
}

void applyParams(Shader& shader, const std::vector<Param>& params) {
    for (const Param& p : params) {
        // A single-float contrast or brightness is left to the caller; ParamPanel::apply() sets
        // both from the viewer's own values. The same name with another adjustable type, such as a
        // vec2, is sent like the other parameters.
        if (!p.adjustable() || (p.components == 1 && p.kind == ParamKind::Float &&
                                (p.name == "contrast" || p.name == "brightness"))) {
            continue;
        }
        const char* name = p.name.c_str();
        const std::array<float, 4>& v = p.value;
        // Ints and bools both go through the int setter, and the cast drops any fraction: 2.9 is
        // sent as 2.
        if (p.kind != ParamKind::Float) {
            shader.setUniform1i(name, static_cast<int>(v[0]));
        } else if (p.components == 1) {
            shader.setUniform1f(name, v[0]);
        } else if (p.components == 2) {
            shader.setUniform2f(name, v[0], v[1]);
        } else if (p.components == 3) {
            shader.setUniform3f(name, v[0], v[1], v[2]);
        } else {
            shader.setUniform4f(name, v[0], v[1], v[2], v[3]);
        }
    }
}
