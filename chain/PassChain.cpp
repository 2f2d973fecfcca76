/*
 * Runs a picture through a chain of shader passes: the earlier ones draw into off-screen buffers
 * that other passes sample, and the last is drawn by the caller's own program. build compiles the
 * plans, connects inputs to buffers by name and lists the parameters. setPicture, setValues and
 * setFrame then just store state, which prepare compares with that of its last run to decide
 * whether the buffers must be redrawn. draw calls prepare and places the last pass with the
 * current matrices; buildTiles makes a second program that draws one tile of the picture at a
 * time.
 */
#include "chain/PassChain.h"

#include "graphics/ofTexture.h"
#include "kinds/SizeExpression.h"
#include "kinds/TileSource.h"
#include "params/PictureTexture.h"
#include "params/ProgramParams.h"
#include "picture/PictureLoader.h"
#include "shader/Shader.h"
#include "util/ofLog.h"
#include "util/ofTextureLayout.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

namespace {

// One active uniform as the linked program reports it. The default location of -1 stands for a
// uniform the program does not use, and setUniform skips it.
struct UniformInfo {
    GLint location = -1;
    GLenum type = 0;
    GLint size = 0;
};

// The 0..1 quad, (0,0) at the bottom-left.
const GLfloat kCorners[] = {0, 0, 1, 0, 1, 1, 0, 1};

// GL's length counts the terminating null, so 0 and 1 both mean an empty log. The call overwrites
// length with the characters written, and trailing newlines and nulls are cut so that the report
// gets no blank last line.
std::string infoLog(GLuint object, bool program) {
    GLint length = 0;
    if (program) {
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    } else {
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    }
    std::string text(static_cast<std::size_t>(std::max(length, 1)), '\0');
    if (length > 1) {
        if (program) {
            glGetProgramInfoLog(object, length, &length, text.data());
        } else {
            glGetShaderInfoLog(object, length, &length, text.data());
        }
    }
    text.resize(static_cast<std::size_t>(std::max(length, 0)));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) {
        text.pop_back();
    }
    return text;
}

// Splits the log so that each of its lines is a report entry of its own.
void addLog(std::vector<std::string>& report, const std::string& log) {
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        report.push_back(line);
    }
}

std::map<std::string, UniformInfo> activeUniforms(GLuint program) {
    std::map<std::string, UniformInfo> uniforms;
    GLint count = 0, longest = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    glGetProgramiv(program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &longest);
    std::vector<GLchar> name(static_cast<std::size_t>(std::max(longest, 1)) + 1);
    for (GLint i = 0; i < count; ++i) {
        GLsizei length = 0;
        UniformInfo info;
        glGetActiveUniform(program, static_cast<GLuint>(i), static_cast<GLsizei>(name.size()),
                           &length, &info.size, &info.type, name.data());
        std::string text(name.data(), static_cast<std::size_t>(std::max(length, 0)));
        // GL reports an array by its first element: "weights[0]" with size 5 is stored as
        // "weights" with size 5. The bare name is what plans and parameters use, and its location
        // is that of element 0.
        const std::size_t bracket = text.find('[');
        if (bracket != std::string::npos) {
            text.erase(bracket);
        }
        info.location = glGetUniformLocation(program, text.c_str());
        uniforms[text] = info;
    }
    return uniforms;
}

// Names the plain types and takes all others for samplers. That way a cube or shadow sampler is
// caught too, and buildPass can refuse it by name.
bool isSampler(GLenum type) {
    switch (type) {
    case GL_FLOAT:
    case GL_FLOAT_VEC2:
    case GL_FLOAT_VEC3:
    case GL_FLOAT_VEC4:
    case GL_INT:
    case GL_INT_VEC2:
    case GL_INT_VEC3:
    case GL_INT_VEC4:
    case GL_UNSIGNED_INT:
    case GL_BOOL:
    case GL_BOOL_VEC2:
    case GL_BOOL_VEC3:
    case GL_BOOL_VEC4:
    case GL_FLOAT_MAT2:
    case GL_FLOAT_MAT3:
    case GL_FLOAT_MAT4:
    case GL_FLOAT_MAT2x3:
    case GL_FLOAT_MAT2x4:
    case GL_FLOAT_MAT3x2:
    case GL_FLOAT_MAT3x4:
    case GL_FLOAT_MAT4x2:
    case GL_FLOAT_MAT4x3:
        return false;
    default:
        return true;
    }
}

// Sets a uniform of any scalar, vector or 4x4 matrix type from floats, `count` elements of an
// array; ints and bools are rounded.
void setUniform(const UniformInfo& u, const float* v, int count = 1) {
    if (u.location < 0) {
        return;
    }
    // GL refuses a count above 1 for a uniform that is not an array, so the count is cut to the
    // declared size: four values given to an array of two set the first two.
    count = std::max(1, std::min(count, u.size));
    int ints[64] = {};
    // Converts n components for each element. Rounding to the nearest makes 2.9999 a 3, where a
    // plain cast would give 2.
    const auto asInts = [&](int n) {
        for (int i = 0; i < n * count && i < 64; ++i) {
            ints[i] = static_cast<int>(std::lround(v[i]));
        }
        return ints;
    };
    switch (u.type) {
    case GL_FLOAT:
        glUniform1fv(u.location, count, v);
        break;
    case GL_FLOAT_VEC2:
        glUniform2fv(u.location, count, v);
        break;
    case GL_FLOAT_VEC3:
        glUniform3fv(u.location, count, v);
        break;
    case GL_FLOAT_VEC4:
        glUniform4fv(u.location, count, v);
        break;
    case GL_INT:
    case GL_BOOL:
        glUniform1iv(u.location, count, asInts(1));
        break;
    case GL_INT_VEC2:
    case GL_BOOL_VEC2:
        glUniform2iv(u.location, count, asInts(2));
        break;
    case GL_INT_VEC3:
    case GL_BOOL_VEC3:
        glUniform3iv(u.location, count, asInts(3));
        break;
    case GL_INT_VEC4:
    case GL_BOOL_VEC4:
        glUniform4iv(u.location, count, asInts(4));
        break;
    case GL_FLOAT_MAT4:
        glUniformMatrix4fv(u.location, 1, GL_FALSE, v);
        break;
    default:
        // A sampler's value is the number of its texture unit. The matrix types not handled above
        // end here as well and are left unset.
        if (isSampler(u.type)) {
            glUniform1i(u.location, static_cast<int>(std::lround(v[0])));
        }
        break;
    }
}

// a * b, 4x4 column-major.
void multiply(const float a[16], const float b[16], float out[16]) {
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) {
                // Element (row r, column c) lies at c * 4 + r. out is written while a and b are
                // still being read, so it must be a different array from both.
                sum += a[k * 4 + r] * b[c * 4 + k];
            }
            out[c * 4 + r] = sum;
        }
    }
}

GLint glWrap(Wrap wrap) {
    switch (wrap) {
    case Wrap::ClampToBorder:
        return GL_CLAMP_TO_BORDER;
    case Wrap::Repeat:
        return GL_REPEAT;
    case Wrap::MirroredRepeat:
        return GL_MIRRORED_REPEAT;
    case Wrap::ClampToEdge:
        break;
    }
    // ClampToEdge leaves the switch by its break and shares this return with any value outside the
    // enumeration.
    return GL_CLAMP_TO_EDGE;
}

// Turns a GLSL type name into a kind and a component count: "vec3" gives Float and 3, "bool" gives
// Bool and 1. Types without a control here, such as "sampler2D" or "mat4", give Other and 0.
ParamKind kindOfType(const std::string& type, int& components) {
    components = 1;
    if (type == "float") {
        return ParamKind::Float;
    }
    if (type.size() == 4 && type.compare(0, 3, "vec") == 0 && type[3] >= '2' && type[3] <= '4') {
        components = type[3] - '0';
        return ParamKind::Float;
    }
    if (type == "int") {
        return ParamKind::Int;
    }
    if (type == "bool") {
        return ParamKind::Bool;
    }
    components = 0;
    return ParamKind::Other;
}

// What a file declares of a parameter, put over what the program says of it.
void declare(Param& p, const DeclaredParam& d) {
    if (!d.label.empty()) {
        p.label = d.label;
    }
    if (d.hasStart) {
        p.start = d.start;
        p.ownStart = true;
    }
    // A type of kind Other has 0 components, and an empty range would have no smallest element to
    // read. The parameter has one range for all its components, so a vec3 with minimums 0, -1 and
    // 0.5 gets -1, and the maximum is likewise the largest.
    const int n = std::max(1, p.components);
    if (d.hasMin) {
        p.range.hasMin = true;
        p.range.min = *std::min_element(d.min.begin(), d.min.begin() + n);
    }
    if (d.hasMax) {
        p.range.hasMax = true;
        p.range.max = *std::max_element(d.max.begin(), d.max.begin() + n);
    }
    if (d.hasStep) {
        p.range.hasStep = true;
        p.range.step = d.step;
    }
    p.menuValues = d.values;
    p.menuLabels = d.labels;
    p.event = d.event;
    p.point = d.point;
    // Comes last, because the start may have been replaced above.
    p.value = p.start;
}

// A file that cannot be read gives empty text, in which the scan for declarations finds nothing.
std::string fileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

// An image that passes read, and write unless it is external. Width and height stay 0 until it is
// allocated, which sizeOf uses to tell that nothing has been drawn there yet.
struct PassChain::Buffer {
    std::string name;
    GLuint texture[2] = {0, 0};
    GLuint framebuffer[2] = {0, 0};
    int width = 0, height = 0;
    // The format the textures were made with; allocate makes new ones when a pass asks for
    // another.
    GLenum internal = 0;
    // Which of the two textures holds the finished image. Readers bind this one, and runPass
    // changes it after drawing.
    int front = 0;
    bool doubled = false;  // read by the pass that writes it: drawn into the other texture
    bool external = false; // a picture or a silent texel: never drawn into
};

// A compiled pass with its connections. inputs and inputUniforms run parallel to plan.inputs, and
// builtinUniforms to plan.builtins; bindInputs indexes them together, so an entry must be kept
// even for a uniform the program dropped.
struct PassChain::Pass {
    PassPlan plan;
    int file = 0;
    int index = 0; // among its file's passes
    GLuint vertex = 0, fragment = 0, program = 0;
    // Set when the caller's Shader has taken over the program and both shader objects; release
    // then leaves them alone.
    bool output = false;     // its program is the output Shader's
    std::vector<int> inputs; // a buffer for each input; -1 for the picture
    std::vector<UniformInfo> inputUniforms;
    std::vector<UniformInfo> builtinUniforms;
    std::map<std::string, UniformInfo> uniforms;
    int target = -1; // the buffer written; -1 for the output
    int width = 0, height = 0;
    // With its lookups of the picture made exact at texel centres: the nearest-filtering
    // sampler of the picture's twin, bound on the unit after the inputs', and its uniforms.
    GLuint nearest = 0;
    UniformInfo nearestUniform, sizeUniform;
};

PassChain::PassChain() = default;

PassChain::~PassChain() {
    release();
}

// Deletes what the chain owns and returns it to the state before build. Programs handed to a
// caller's Shader are left to that Shader, whether the output's or the tiles'. build starts with
// this, and also ends with it when a pass or a picture fails.
void PassChain::release() {
    tilePass.reset(); // its program is the tile Shader's
    for (auto& pass : passes) {
        // The sampler object stays the chain's even for the output pass, whose program does not.
        if (pass->nearest) {
            glDeleteSamplers(1, &pass->nearest);
        }
        if (!pass->output) {
            if (pass->program) {
                glDeleteProgram(pass->program);
            }
            if (pass->vertex) {
                glDeleteShader(pass->vertex);
            }
            if (pass->fragment) {
                glDeleteShader(pass->fragment);
            }
        }
    }
    passes.clear();
    for (auto& buffer : buffers) {
        for (int i = 0; i < 2; ++i) {
            if (buffer->framebuffer[i]) {
                glDeleteFramebuffers(1, &buffer->framebuffer[i]);
            }
            // An external buffer borrows its texture from a PictureTexture in pictures; deleting
            // it here would take it away from its owner.
            if (buffer->texture[i] && !buffer->external) {
                glDeleteTextures(1, &buffer->texture[i]);
            }
        }
    }
    buffers.clear();
    bufferNames.clear();
    pictures.clear();
    params.clear();
    // Makes the next prepare run even if its key equals the one from before the rebuild.
    preparedOnce = false;
}

// Finds a buffer by name or creates it empty. Creating at first mention lets a pass read a buffer
// that a later pass writes; build refuses the ones nobody writes. Indices hold until release, and
// the pointers keep a Buffer in place while the list grows.
int PassChain::bufferIndex(const std::string& name) {
    const auto found = bufferNames.find(name);
    if (found != bufferNames.end()) {
        return found->second;
    }
    auto buffer = std::make_unique<Buffer>();
    buffer->name = name;
    buffers.push_back(std::move(buffer));
    bufferNames[name] = static_cast<int>(buffers.size()) - 1;
    return static_cast<int>(buffers.size()) - 1;
}

// Compiles, links and checks one pass. On failure the reasons are in the report and the GL objects
// made so far stay in the pass, so the caller must delete them.
bool PassChain::buildPass(const PassPlan& plan, int file, Pass& pass,
                          std::vector<std::string>& report) {
    pass.plan = plan;
    pass.file = file;
    const auto compile = [&](GLenum stage, const std::string& source, const char* what) {
        const GLuint shader = glCreateShader(stage);
        const GLchar* text = source.data();
        const GLint length = static_cast<GLint>(source.size());
        glShaderSource(shader, 1, &text, &length);
        glCompileShader(shader);
        GLint status = GL_FALSE;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
        if (status != GL_TRUE) {
            report.push_back(plan.label + ": the " + what + " shader does not compile:");
            addLog(report, infoLog(shader, false));
        }
        return shader;
    };
    pass.vertex = compile(GL_VERTEX_SHADER, plan.vertex, "vertex");
    pass.fragment = compile(GL_FRAGMENT_SHADER, plan.fragment, "fragment");
    // Any line in the report counts as a failure, so callers must pass in an empty one. Testing
    // after both stages lets one attempt report the errors of both.
    if (!report.empty()) {
        return false;
    }
    pass.program = glCreateProgram();
    glAttachShader(pass.program, pass.vertex);
    glAttachShader(pass.program, pass.fragment);
    // Attribute locations take effect at linking, so they are bound before it. drawQuad relies on
    // the numbers: 0 for the position, 1 for the texture coordinate, 2 for the colour and 3
    // upwards for further texture coordinates.
    glBindAttribLocation(pass.program, 0, plan.vertexAttribute.c_str());
    if (!plan.texcoordAttribute.empty()) {
        glBindAttribLocation(pass.program, 1, plan.texcoordAttribute.c_str());
    }
    if (!plan.colorAttribute.empty()) {
        glBindAttribLocation(pass.program, 2, plan.colorAttribute.c_str());
    }
    for (std::size_t i = 0; i < plan.moreTexcoords.size(); ++i) {
        glBindAttribLocation(pass.program, static_cast<GLuint>(3 + i),
                             plan.moreTexcoords[i].c_str());
    }
    glLinkProgram(pass.program);
    GLint linked = GL_FALSE;
    glGetProgramiv(pass.program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        report.push_back(plan.label + ": the program does not link:");
        addLog(report, infoLog(pass.program, true));
        return false;
    }

    // What the program reads must all be given: its attributes and its samplers.
    GLint attributes = 0, longest = 0;
    glGetProgramiv(pass.program, GL_ACTIVE_ATTRIBUTES, &attributes);
    glGetProgramiv(pass.program, GL_ACTIVE_ATTRIBUTE_MAX_LENGTH, &longest);
    std::vector<GLchar> name(static_cast<std::size_t>(std::max(longest, 1)) + 1);
    for (GLint i = 0; i < attributes; ++i) {
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveAttrib(pass.program, static_cast<GLuint>(i), static_cast<GLsizei>(name.size()),
                          &length, &size, &type, name.data());
        const std::string attribute(name.data(), static_cast<std::size_t>(std::max(length, 0)));
        // drawQuad feeds just the attributes the plan names. Any other, say "normal", would read a
        // constant and draw something wrong without an error, so it is refused here. Names
        // starting with "gl_" are GL's own.
        if (attribute.compare(0, 3, "gl_") != 0 && attribute != plan.vertexAttribute &&
            attribute != plan.texcoordAttribute && attribute != plan.colorAttribute &&
            std::find(plan.moreTexcoords.begin(), plan.moreTexcoords.end(), attribute) ==
                plan.moreTexcoords.end()) {
            report.push_back(plan.label + ": the vertex stage reads the attribute '" + attribute +
                             "', which the viewer does not give");
            return false;
        }
    }
    pass.uniforms = activeUniforms(pass.program);
    for (const auto& [uniform, info] : pass.uniforms) {
        // bindInputs binds the picture for the extra nearest sampler itself, so that one has no
        // entry among the plan's inputs.
        if (!isSampler(info.type) || uniform == kExactNearest) {
            continue;
        }
        const auto given = std::find_if(plan.inputs.begin(), plan.inputs.end(),
                                        [&](const PassInput& in) { return in.uniform == uniform; });
        if (info.type != GL_SAMPLER_2D) {
            report.push_back(plan.label + ": the sampler '" + uniform +
                             "' is not a sampler2D; the viewer gives pictures to sampler2D "
                             "uniforms only");
            return false;
        }
        if (given == plan.inputs.end()) {
            report.push_back(plan.label + ": the sampler '" + uniform +
                             "' is given no picture; give it one with --set " + uniform + "=FILE");
            return false;
        }
    }
    // One entry for each input, found or not, so that index j means the same input here, in
    // plan.inputs and on the texture units.
    for (const PassInput& in : plan.inputs) {
        const auto found = pass.uniforms.find(in.uniform);
        pass.inputUniforms.push_back(found != pass.uniforms.end() ? found->second : UniformInfo());
    }
    for (const Builtin& b : plan.builtins) {
        const auto found = pass.uniforms.find(b.uniform);
        pass.builtinUniforms.push_back(found != pass.uniforms.end() ? found->second
                                                                    : UniformInfo());
    }
    return true;
}

// Puts the file's pictures and silent inputs into external buffers named with the file's prefix.
// build calls it before the passes, whose inputs then find these buffers by the same names.
bool PassChain::loadPictures(const EffectPlan& plan, int file, std::vector<std::string>& report) {
    const std::string prefix = "f" + std::to_string(file) + "/";
    GLint limit = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    limit = ofTextureSizeCap(limit);
    for (const FileBuffer& f : plan.pictures) {
        DecodeLimit decodeLimit;
        decodeLimit.applies = true;
        decodeLimit.rectangle = false;
        decodeLimit.size = static_cast<unsigned>(std::max(limit, 1));
        decodeLimit.shortSamples = true;
        decodeLimit.floatSamples = ofTextureHasFloat();
        DecodeResult result = startPictureDecode(f.path, decodeLimit)->take();
        if (!result.ok) {
            std::string reason = result.message;
            // The report line already names the picture, so the decoder's prefixes go. For a.png,
            // "ofImage - could not decode a.png: truncated" loses the first, then the second, and
            // leaves "truncated". The longer phrase must be tried before the bare path, or its
            // opening words would remain.
            for (const std::string& noise :
                 {std::string("ofImage - "), "could not decode " + f.path + ": ", f.path + ": "}) {
                const std::size_t at = reason.find(noise);
                if (at != std::string::npos) {
                    reason.erase(at, noise.size());
                }
            }
            report.push_back(plan.label + ": the picture " + f.shown + " cannot be read" +
                             (reason.empty() ? "" : ": " + reason));
            return false;
        }
        auto texture = std::make_unique<PictureTexture>();
        const DecodedPicture& p = result.picture;
        if (!texture->load(p.pixels.data(), static_cast<int>(p.width), static_cast<int>(p.height),
                           static_cast<int>(p.bytesPerPixel), p.sample)) {
            report.push_back(plan.label + ": the picture " + f.shown +
                             " is beyond the driver's texture size");
            return false;
        }
        // The buffer keeps just the texture's id; the PictureTexture moves into pictures below and
        // must live as long as the buffer is read.
        Buffer& buffer = *buffers[static_cast<std::size_t>(bufferIndex(prefix + f.buffer))];
        buffer.external = true;
        buffer.texture[0] = texture->textureId();
        buffer.width = static_cast<int>(p.width);
        buffer.height = static_cast<int>(p.height);
        pictures.push_back(std::move(texture));
    }
    for (const std::string& silent : plan.silent) {
        // A silent input reads one opaque black texel, so its sampler has a texture to look at.
        static const unsigned char black[4] = {0, 0, 0, 255};
        auto texture = std::make_unique<PictureTexture>();
        texture->load(black, 1, 1, 4);
        Buffer& buffer = *buffers[static_cast<std::size_t>(bufferIndex(prefix + silent))];
        buffer.external = true;
        buffer.texture[0] = texture->textureId();
        buffer.width = buffer.height = 1;
        pictures.push_back(std::move(texture));
    }
    return true;
}

// Builds the whole chain from the files in order, each file taking the result of the one before as
// its picture. output is not touched until everything has succeeded, so after a failure the caller
// still has its earlier program.
bool PassChain::build(const std::vector<EffectPlan>& files, Shader& output,
                      std::vector<std::string>& report) {
    release();
    moving = false;
    for (std::size_t f = 0; f < files.size(); ++f) {
        const EffectPlan& plan = files[f];
        const int file = static_cast<int>(f);
        // Keeps equal buffer names of two files apart: "blur" becomes "f0/blur" and "f1/blur". The
        // image file 0 hands to file 1 goes by the name "out0".
        const std::string prefix = "f" + std::to_string(file) + "/";
        moving = moving || plan.animated;
        if (!loadPictures(plan, file, report)) {
            release();
            return false;
        }
        for (std::size_t i = 0; i < plan.passes.size(); ++i) {
            auto pass = std::make_unique<Pass>();
            pass->index = static_cast<int>(i);
            // The failed pass joins the list first, so that release deletes whatever GL objects it
            // had got.
            if (!buildPass(plan.passes[i], file, *pass, report)) {
                passes.push_back(std::move(pass));
                release();
                return false;
            }
            for (const PassInput& in : pass->plan.inputs) {
                // An input without a buffer name is the image the file works on: the picture,
                // marked -1, for the first file, and "out1" for the third.
                if (!in.buffer.empty()) {
                    pass->inputs.push_back(bufferIndex(prefix + in.buffer));
                } else if (file == 0) {
                    pass->inputs.push_back(-1);
                } else {
                    pass->inputs.push_back(bufferIndex("out" + std::to_string(file - 1)));
                }
            }
            // Needs the inputs filled in, as it looks for the -1 entries. It must also come before
            // the target is set, because the pass that may replace this one takes over the plan,
            // index and inputs but not the target.
            makeExact(pass);
            const bool last = i + 1 == plan.passes.size();
            if (!pass->plan.target.empty()) {
                pass->target = bufferIndex(prefix + pass->plan.target);
                if (last && f + 1 < files.size()) {
                    // The file's last pass writes a buffer of its own, so "outN" becomes a second
                    // name for that buffer and no copy is needed.
                    bufferNames["out" + std::to_string(file)] = pass->target;
                }
            } else if (last && f + 1 < files.size()) {
                pass->target = bufferIndex("out" + std::to_string(file));
            }
            passes.push_back(std::move(pass));
        }
    }
    if (passes.empty()) {
        report.push_back("no shader passes");
        return false;
    }
    // The output: the last pass, or a copy of the buffer it writes.
    if (passes.back()->target >= 0) {
        // The output is drawn by the caller with the last program, straight to where the caller
        // wants it. A last pass that writes a buffer therefore gets one more pass after it that
        // shows this buffer.
        PassPlan copy;
        copy.label = passes.back()->plan.label;
        copy.vertex = "#version 110\nattribute vec4 viewer_vertex;\nuniform mat4 viewer_mvp;\n"
                      "varying vec2 viewer_texcoord;\nvoid main() {\n"
                      "    gl_Position = viewer_mvp * viewer_vertex;\n"
                      "    viewer_texcoord = viewer_vertex.xy;\n}\n";
        copy.fragment = "#version 110\nuniform sampler2D viewer_source;\n"
                        "varying vec2 viewer_texcoord;\nvoid main() {\n"
                        "    gl_FragColor = texture2D(viewer_source, viewer_texcoord);\n}\n";
        copy.inputs.push_back({"viewer_source", "#copy"});
        copy.builtins.push_back({"viewer_mvp", BuiltinValue::Mvp});
        auto pass = std::make_unique<Pass>();
        const int target = passes.back()->target;
        pass->file = passes.back()->file;
        if (!buildPass(copy, pass->file, *pass, report)) {
            passes.push_back(std::move(pass));
            release();
            return false;
        }
        // The copy's input is given by index; the name "#copy" merely keeps it from counting as
        // the picture and is not looked up.
        pass->inputs.push_back(target);
        passes.push_back(std::move(pass));
    }
    // GL leaves the result undefined when a pass samples the texture it is drawing into, so such a
    // buffer gets two textures. This must be settled before the first allocate, which creates the
    // second one.
    for (auto& pass : passes) {
        for (int input : pass->inputs) {
            if (input >= 0 && input == pass->target) {
                buffers[static_cast<std::size_t>(input)]->doubled = true;
            }
        }
    }
    for (auto& buffer : buffers) {
        // External buffers are filled already; any other needs a pass that targets it. The index
        // is looked up by the buffer's own name, since a target is stored as an index.
        bool written = buffer->external;
        for (auto& pass : passes) {
            written = written || pass->target == bufferNames[buffer->name];
        }
        if (!written) {
            // The message drops the prefix, so "f0/blur" is shown as "blur". Where there is no
            // slash, npos + 1 wraps to 0 and the name stays whole.
            report.push_back(files.front().label + ": the buffer '" +
                             buffer->name.substr(buffer->name.find('/') + 1) +
                             "' is read but no pass writes it");
            release();
            return false;
        }
    }

    // The parameters, file by file; a name two files have is the file's own ("2:gamma").
    std::vector<std::vector<Param>> perFile(files.size());
    for (std::size_t f = 0; f < files.size(); ++f) {
        const EffectPlan& plan = files[f];
        UniformDeclarations declarations;
        if (!plan.declaredOnly) {
            for (const std::string& path : plan.files) {
                scanUniformDeclarations(fileText(path), path, declarations);
            }
        }
        std::vector<Param>& list = perFile[f];
        const auto has = [&](const std::string& n) {
            return std::any_of(list.begin(), list.end(),
                               [&](const Param& p) { return p.name == n; });
        };
        // Declared parameters go in first. They keep the order of the file, and the has test below
        // then passes over the program's own version of the same uniform.
        for (const DeclaredParam& d : plan.params) {
            Param p;
            p.name = d.name;
            p.type = d.type;
            p.kind = kindOfType(d.type, p.components);
            declare(p, d);
            list.push_back(p);
        }
        for (auto& pass : passes) {
            if (pass->file != static_cast<int>(f)) {
                continue;
            }
            for (Param p : programParams(pass->program, declarations)) {
                const bool builtin =
                    std::any_of(pass->plan.builtins.begin(), pass->plan.builtins.end(),
                                [&](const Builtin& b) { return b.uniform == p.name; });
                const bool input =
                    std::any_of(pass->plan.inputs.begin(), pass->plan.inputs.end(),
                                [&](const PassInput& in) { return in.uniform == p.name; });
                // Left out are uniforms bindInputs fills by itself, names already listed, and the
                // "viewer_" names. Where the plan wants declared parameters only, a uniform still
                // gets in if it is an input.
                if (builtin || has(p.name) || p.name.compare(0, 7, "viewer_") == 0 ||
                    (plan.declaredOnly && !input)) {
                    continue;
                }
                if (input) {
                    p.picture = std::find(plan.pictureInputs.begin(), plan.pictureInputs.end(),
                                          p.name) != plan.pictureInputs.end();
                } else if (p.type.find("sampler") != std::string::npos) {
                    continue;
                }
                list.push_back(p);
            }
        }
    }
    // Counts the files that have each name, because both rules below depend on whether a name
    // occurs in more than one.
    std::map<std::string, int> filesWith;
    for (const auto& list : perFile) {
        for (const Param& p : list) {
            ++filesWith[p.name];
        }
    }
    for (std::size_t f = 0; f < perFile.size(); ++f) {
        for (Param p : perFile[f]) {
            const bool viewerOwn = p.name == "contrast" || p.name == "brightness";
            if (viewerOwn && filesWith[p.name] > 1) {
                // One pair of values for the whole chain: listed once.
                if (std::any_of(params.begin(), params.end(),
                                [&](const Param& q) { return q.name == p.name; })) {
                    continue;
                }
                p.element = -1;
            } else {
                // The parameter belongs to this file, and bindInputs sets it in this file's passes
                // alone. An element of -1 means the whole chain.
                p.element = static_cast<int>(f);
                if (filesWith[p.name] > 1) {
                    // With "gamma" in the first two files the list shows "1:gamma" and "2:gamma",
                    // while uniform keeps "gamma", the name the programs know.
                    p.uniform = p.name;
                    p.name = std::to_string(f + 1) + ":" + p.name;
                }
            }
            params.push_back(std::move(p));
        }
    }

    // The last pass's program is the output's, which the caller draws with.
    Pass& last = *passes.back();
    // unload comes first, as the fields are overwritten next. From here the Shader owns the three
    // objects, and the output flag keeps release from deleting them a second time.
    output.unload();
    output.vertexShader = last.vertex;
    output.fragmentShader = last.fragment;
    output.program = last.program;
    output.loaded = true;
    last.output = true;
    return true;
}

// Stores the picture without drawing or taking over the texture. The revision is part of key, so
// new pixels under the same texture id and size reach the buffers when the revision changes with
// them.
void PassChain::setPicture(GLuint texture, int width, int height, SampleType sample,
                           unsigned long revision) {
    pictureTexture = texture;
    pictureWidth = width;
    pictureHeight = height;
    pictureSample = sample;
    pictureRevision = revision;
}

void PassChain::setValues(const std::vector<Param>& list, float c, float b) {
    values = list;
    contrast = c;
    brightness = b;
}

// Counts the calls. key uses the count for an animated chain only, so a still one is not redrawn
// because time has passed.
void PassChain::setFrame(const FrameInfo& info) {
    frame = info;
    ++frameSerial;
}

// Lays the picture's identity, the parameter values and, for an animated chain, the frame count
// out in one list of numbers. prepare compares it with the list of its last run, so anything added
// that changes what the passes draw must be added here too.
std::vector<double> PassChain::key() const {
    std::vector<double> k{static_cast<double>(pictureTexture),
                          static_cast<double>(pictureWidth),
                          static_cast<double>(pictureHeight),
                          static_cast<double>(pictureRevision),
                          contrast,
                          brightness};
    for (const Param& p : values) {
        k.insert(k.end(), p.value.begin(), p.value.end());
    }
    if (moving) {
        k.push_back(static_cast<double>(frameSerial));
    }
    return k;
}

std::vector<double> PassChain::state() const {
    return key();
}

// Works out the size in pixels at which a pass draws. Returns false with a message when an
// expression fails or a size is out of range.
bool PassChain::sizeOf(const Pass& pass, int& width, int& height, std::string& error) const {
    const auto inputSize = [&](int& w, int& h) {
        // Sizes relative to the input refer to the first input, or to the picture when the pass
        // has none.
        const int in = pass.inputs.empty() ? -1 : pass.inputs.front();
        if (in < 0) {
            w = pictureWidth;
            h = pictureHeight;
        } else {
            w = buffers[static_cast<std::size_t>(in)]->width;
            h = buffers[static_cast<std::size_t>(in)]->height;
            // The buffer has not been drawn yet, as when a pass reads its own earlier result for
            // the first time; the picture's size stands in.
            if (w == 0) {
                w = pictureWidth;
                h = pictureHeight;
            }
        }
    };
    const auto one = [&](const SizeRule& rule, int output, int input, int& size) {
        double v = 0;
        switch (rule.kind) {
        case SizeRule::Output:
            v = output * rule.scale;
            break;
        case SizeRule::Input:
            v = input * rule.scale;
            break;
        case SizeRule::Absolute:
            v = rule.scale;
            break;
        case SizeRule::Expression: {
            // An expression can use the picture's size and the adjustable single-number parameters
            // that belong to this file or to the whole chain, under their uniform names.
            std::map<std::string, double> variables{{"WIDTH", pictureWidth},
                                                    {"HEIGHT", pictureHeight}};
            for (const Param& p : values) {
                if (p.adjustable() && p.components == 1 &&
                    (p.element < 0 || p.element == pass.file)) {
                    variables[p.uniformName()] = p.value[0];
                }
            }
            std::string why;
            if (!evaluateSize(rule.expression, variables, v, why)) {
                error = pass.plan.label + ": the size " + why;
                return false;
            }
            break;
        }
        }
        GLint limit = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
        limit = ofTextureSizeCap(limit);
        // Halves round up: half of 101 is 50.5 and gives 51. The test below is written as a
        // negation so that a NaN, for which every comparison is false, is refused as well.
        const double rounded = std::floor(v + 0.5);
        if (!(rounded >= 1) || rounded > limit) {
            error = pass.plan.label + ": the size '" +
                    (rule.kind == SizeRule::Expression ? rule.expression : std::to_string(v)) +
                    "' gives " + std::to_string(static_cast<long long>(rounded)) +
                    " pixels, outside 1 to the driver's " + std::to_string(limit);
            return false;
        }
        size = static_cast<int>(rounded);
        return true;
    };
    int inW = 0, inH = 0;
    inputSize(inW, inH);
    // The output covers the picture, whatever size its plan names.
    if (pass.target < 0) {
        width = pictureWidth;
        height = pictureHeight;
        return true;
    }
    return one(pass.plan.width, pictureWidth, inW, width) &&
           one(pass.plan.height, pictureHeight, inH, height);
}

// Gives the buffer textures and framebuffers of the wanted size and format. When nothing differs
// they are kept with their contents, which is how a persistent buffer carries its image from frame
// to frame; any change starts it again from black. It leaves its own framebuffer bound, and
// prepare puts the earlier one back.
bool PassChain::allocate(Buffer& buffer, int width, int height, GLenum internal,
                         std::string& error) {
    if (buffer.texture[0] && buffer.width == width && buffer.height == height &&
        buffer.internal == internal) {
        return true;
    }
    for (int i = 0; i < 2; ++i) {
        if (buffer.framebuffer[i]) {
            glDeleteFramebuffers(1, &buffer.framebuffer[i]);
        }
        if (buffer.texture[i]) {
            glDeleteTextures(1, &buffer.texture[i]);
        }
        buffer.framebuffer[i] = buffer.texture[i] = 0;
    }
    // A size of 0 marks the buffer as unfinished. If a step below fails, the next call sees a
    // mismatch and starts again.
    buffer.width = buffer.height = 0;
    GLint previousTexture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    // No pixels are passed, but GL still wants a type that goes with the format.
    const GLenum type = internal == GL_RGBA32F ? GL_FLOAT : GL_UNSIGNED_BYTE;
    for (int i = 0; i < (buffer.doubled ? 2 : 1); ++i) {
        glGenTextures(1, &buffer.texture[i]);
        glBindTexture(GL_TEXTURE_2D, buffer.texture[i]);
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal), width, height, 0, GL_RGBA,
                     type, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glGenFramebuffers(1, &buffer.framebuffer[i]);
        glBindFramebuffer(GL_FRAMEBUFFER, buffer.framebuffer[i]);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                               buffer.texture[i], 0);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            error = "the driver cannot render into a " + std::to_string(width) + "x" +
                    std::to_string(height) + " buffer";
            glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
            return false;
        }
        // A buffer starts transparent black, as a persistent one must.
        glClearColor(0, 0, 0, 0);
        // Clears the full texture because prepare has turned the scissor test off. The clear
        // colour is restored by prepare's glPopAttrib.
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
    buffer.width = width;
    buffer.height = height;
    buffer.internal = internal;
    buffer.front = 0;
    return true;
}

// Binds the textures and sets the uniforms for one draw. The pass's program must already be
// current, since glUniform writes to the current one. width and height are the size the shader is
// told it draws at, and mvp places the quad.
void PassChain::bindInputs(const Pass& pass, int width, int height, const float mvp[16]) {
    const auto inputSize = [&](std::size_t j, float& w, float& h) {
        const int in = j < pass.inputs.size() ? pass.inputs[j] : -1;
        w = static_cast<float>(in < 0 ? pictureWidth
                                      : buffers[static_cast<std::size_t>(in)]->width);
        h = static_cast<float>(in < 0 ? pictureHeight
                                      : buffers[static_cast<std::size_t>(in)]->height);
    };
    for (std::size_t j = 0; j < pass.inputs.size(); ++j) {
        const int in = pass.inputs[j];
        // For a pass that reads its own buffer, front is still the previous image: runPass draws
        // into the other texture and switches afterwards.
        const GLuint texture = in < 0 ? pictureTexture
                                      : buffers[static_cast<std::size_t>(in)]
                                            ->texture[buffers[static_cast<std::size_t>(in)]->front];
        const PassInput& how = pass.plan.inputs[j];
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(j));
        glBindTexture(GL_TEXTURE_2D, texture);
        // The smaller levels are made again at each use, because the base level may have been
        // redrawn since.
        if (how.mipmap) {
            glGenerateMipmap(GL_TEXTURE_2D);
        }
        // Filter and wrap are stored in the texture, not in the pass. They are set at each use, as
        // two passes may read one buffer in different ways.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                        how.mipmap
                            ? (how.linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST)
                            : (how.linear ? GL_LINEAR : GL_NEAREST));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, how.linear ? GL_LINEAR : GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, glWrap(how.wrap));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, glWrap(how.wrap));
        const float unit = static_cast<float>(j);
        setUniform(pass.inputUniforms[j], &unit);
    }
    // The picture is bound a second time, on the unit after the inputs. The sampler object
    // overrides the texture's own linear filter on this unit, so the shader can read the same
    // texels both ways.
    if (pass.nearest != 0) {
        const auto unit = static_cast<GLuint>(pass.inputs.size());
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, pictureTexture);
        glBindSampler(unit, pass.nearest);
        const float unitValue = static_cast<float>(unit);
        const float size[2] = {static_cast<float>(pictureWidth), static_cast<float>(pictureHeight)};
        setUniform(pass.nearestUniform, &unitValue);
        setUniform(pass.sizeUniform, size);
    }
    glActiveTexture(GL_TEXTURE0);

    for (std::size_t i = 0; i < pass.plan.builtins.size(); ++i) {
        const Builtin& b = pass.plan.builtins[i];
        const UniformInfo& u = pass.builtinUniforms[i];
        if (u.location < 0) {
            continue;
        }
        float v[16] = {};
        int count = 1;
        const float w = static_cast<float>(width), h = static_cast<float>(height);
        switch (b.value) {
        case BuiltinValue::RenderSize:
        case BuiltinValue::OutputSize:
            v[0] = w;
            v[1] = h;
            break;
        case BuiltinValue::Resolution3:
            v[0] = w;
            v[1] = h;
            v[2] = 1;
            break;
        case BuiltinValue::Time:
            v[0] = static_cast<float>(frame.time);
            break;
        case BuiltinValue::TimeDelta:
            v[0] = static_cast<float>(frame.delta);
            break;
        case BuiltinValue::FrameIndex:
            v[0] = static_cast<float>(frame.index);
            break;
        case BuiltinValue::FrameRate:
            // A delta of 0.02 s gives 50; without a delta, as on a first frame, the rate is taken
            // as 60.
            v[0] = frame.delta > 0 ? static_cast<float>(1 / frame.delta) : 60.0f;
            break;
        case BuiltinValue::DateIsf:
            std::copy(frame.date.begin(), frame.date.end(), v);
            break;
        case BuiltinValue::DateShadertoy:
            std::copy(frame.date.begin(), frame.date.end(), v);
            // Shadertoy counts months from 0.
            v[1] -= 1;
            break;
        case BuiltinValue::PassIndex:
            v[0] = static_cast<float>(pass.index);
            break;
        case BuiltinValue::MouseShadertoy:
            std::copy(frame.mouse.begin(), frame.mouse.end(), v);
            break;
        case BuiltinValue::MousePixels:
            v[0] = frame.cursor[0];
            v[1] = frame.cursor[1];
            break;
        case BuiltinValue::ChannelResolution:
            count = 4;
            // Fills four vec3 values, channel c starting at v[c * 3]. If iChannel1 reads a 512 by
            // 256 input, v[3] to v[5] become 512, 256 and 1. A channel above 0 whose size is still
            // 1 by 1 is reported as 0 by 0.
            for (int c = 0; c < 4; ++c) {
                v[c * 3] = v[c * 3 + 1] = v[c * 3 + 2] = 1;
                for (std::size_t j = 0; j < pass.plan.inputs.size(); ++j) {
                    if (pass.plan.inputs[j].uniform == "iChannel" + std::to_string(c)) {
                        inputSize(j, v[c * 3], v[c * 3 + 1]);
                    }
                }
                if (v[c * 3] == 1 && v[c * 3 + 1] == 1 && c > 0) {
                    v[c * 3] = v[c * 3 + 1] = 0;
                }
            }
            break;
        case BuiltinValue::ChannelTime:
            count = 4;
            v[0] = v[1] = v[2] = v[3] = static_cast<float>(frame.time);
            break;
        case BuiltinValue::SampleRate:
            v[0] = 44100;
            break;
        case BuiltinValue::FrameCount:
            // With a modulus of 60, frame 125 is passed as 5; a modulus of 0 leaves the index as
            // it is.
            v[0] = static_cast<float>(
                pass.plan.frameCountMod > 0 ? frame.index % pass.plan.frameCountMod : frame.index);
            break;
        case BuiltinValue::FrameDirection:
            v[0] = 1;
            break;
        case BuiltinValue::InputSize:
            // A negative input number is read as the first input, and one past the last gives the
            // picture's size.
            inputSize(static_cast<std::size_t>(std::max(b.input, 0)), v[0], v[1]);
            break;
        case BuiltinValue::Mvp:
            std::copy(mvp, mvp + 16, v);
            break;
        }
        setUniform(u, v, count);
    }

    // Sets the parameters that belong to this pass's file or to the whole chain. contrast and
    // brightness are left for the loop below, which takes them from setValues' own arguments.
    for (const Param& p : values) {
        if (!p.adjustable() || (p.element >= 0 && p.element != pass.file) || p.name == "contrast" ||
            p.name == "brightness") {
            continue;
        }
        const auto found = pass.uniforms.find(p.uniformName());
        if (found != pass.uniforms.end()) {
            setUniform(found->second, p.value.data());
        }
    }
    for (const auto& [name, value] : {std::pair<const char*, float>{"contrast", contrast},
                                      std::pair<const char*, float>{"brightness", brightness}}) {
        const auto found = pass.uniforms.find(name);
        if (found != pass.uniforms.end()) {
            setUniform(found->second, &value);
        }
    }
}

// Tries to replace the pass by a twin whose lookups of the picture are exact at texel centres.
// Whenever a condition does not hold or the rewritten shader does not build, the pass stays as it
// was and nothing is reported.
void PassChain::makeExact(std::unique_ptr<Pass>& pass) {
    // The picture's inputs, which share one twin: each filtered linearly with one wrap.
    std::vector<std::string> samplers;
    const PassInput* first = nullptr;
    for (std::size_t j = 0; j < pass->inputs.size(); ++j) {
        const PassInput& in = pass->plan.inputs[j];
        if (pass->inputs[j] >= 0) {
            continue;
        }
        // One nearest sampler serves all the picture's inputs, so they must agree on the wrap. An
        // input that is mipmapped or already nearest ends the attempt for the whole pass.
        if (!in.linear || in.mipmap || (first && in.wrap != first->wrap)) {
            return;
        }
        first = first ? first : &in;
        samplers.push_back(in.uniform);
    }
    GLint units = 0;
    // The twin needs one texture unit beyond the inputs', and sampler objects, which are core from
    // GL 3.3 and an extension before it.
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
    if (samplers.empty() || static_cast<GLint>(pass->inputs.size()) >= units ||
        (!epoxy_has_gl_extension("GL_ARB_sampler_objects") && epoxy_gl_version() < 33)) {
        return;
    }
    const TileSource source = exactLookupSource(pass->plan.fragment, samplers);
    if (!source.ok) {
        return;
    }
    PassPlan plan = pass->plan;
    plan.fragment = source.source;
    auto exact = std::make_unique<Pass>();
    // A report of its own: failing here must not add lines to build's report, which would make the
    // next pass look broken.
    std::vector<std::string> report;
    if (!buildPass(plan, pass->file, *exact, report)) {
        glDeleteProgram(exact->program);
        glDeleteShader(exact->vertex);
        glDeleteShader(exact->fragment);
        return;
    }
    // Tiles are rewritten from the shader's own text.
    exact->plan = pass->plan;
    exact->index = pass->index;
    exact->inputs = pass->inputs;
    const auto uniform = [&](const char* name) {
        const auto found = exact->uniforms.find(name);
        return found != exact->uniforms.end() ? found->second : UniformInfo();
    };
    exact->nearestUniform = uniform(kExactNearest);
    exact->sizeUniform = uniform(kExactSize);
    glGenSamplers(1, &exact->nearest);
    // Looked up now: export releases the chain after its context is gone, as GL then ignores.
    glDeleteSamplers(0, nullptr);
    glSamplerParameteri(exact->nearest, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glSamplerParameteri(exact->nearest, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glSamplerParameteri(exact->nearest, GL_TEXTURE_WRAP_S, glWrap(first->wrap));
    glSamplerParameteri(exact->nearest, GL_TEXTURE_WRAP_T, glWrap(first->wrap));
    // The old objects are deleted by hand, since a Pass does not delete them when it is destroyed.
    // This waits until the twin is complete, so every earlier return leaves the old pass usable.
    glDeleteProgram(pass->program);
    glDeleteShader(pass->vertex);
    glDeleteShader(pass->fragment);
    pass = std::move(exact);
}

// A sampler object left on its unit would go on overriding the filters of whatever is bound there
// next. The loop counts down over an unsigned index, hence the test before the decrement, and unit
// 0 is active at the end.
void PassChain::unbindInputs(const Pass& pass) {
    if (pass.nearest != 0) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(pass.inputs.size()));
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindSampler(static_cast<GLuint>(pass.inputs.size()), 0);
    }
    for (std::size_t j = pass.inputs.size(); j-- > 0;) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(j));
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
}

void PassChain::drawQuad(const Pass& pass, const float* corners) {
    // The kit keeps its vertex array on; the quad comes from generic attributes alone.
    GLboolean vertexArray = glIsEnabled(GL_VERTEX_ARRAY);
    // The state read above is put back at the end, because other drawing relies on it.
    glDisableClientState(GL_VERTEX_ARRAY);
    glEnableVertexAttribArray(0);
    // The corners are read from client memory during glDrawArrays, so no array buffer may be bound
    // here and the array must outlive the call. The same numbers serve as position and first
    // texture coordinate: a tile's corners are its part of 0..1.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, corners);
    if (!pass.plan.texcoordAttribute.empty()) {
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, corners);
    }
    if (!pass.plan.colorAttribute.empty()) {
        // One constant white for all four corners, with no array enabled.
        glVertexAttrib4f(2, 1, 1, 1, 1);
    }
    const GLuint more = static_cast<GLuint>(pass.plan.moreTexcoords.size());
    for (GLuint i = 0; i < more; ++i) {
        glEnableVertexAttribArray(3 + i);
        glVertexAttribPointer(3 + i, 2, GL_FLOAT, GL_FALSE, 0, kCorners);
    }
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    glDisableVertexAttribArray(0);
    if (!pass.plan.texcoordAttribute.empty()) {
        glDisableVertexAttribArray(1);
    }
    for (GLuint i = 0; i < more; ++i) {
        glDisableVertexAttribArray(3 + i);
    }
    if (vertexArray) {
        glEnableClientState(GL_VERTEX_ARRAY);
    }
}

// Draws one pass into its buffer, which needs a target of 0 or more. On an error the message is
// set and front is not changed.
void PassChain::runPass(Pass& pass, std::string& error) {
    int width = 0, height = 0;
    if (!sizeOf(pass, width, height, error)) {
        return;
    }
    Buffer& buffer = *buffers[static_cast<std::size_t>(pass.target)];
    // The buffers keep the picture's precision, so a 16-bit picture is not cut to 8 bits on its
    // way through. Float falls back to 16 bits where the driver has no float textures. A pass may
    // then ask for float or, failing that, for sRGB.
    GLenum internal = pictureSample == SampleType::Byte    ? GL_RGBA8
                      : pictureSample == SampleType::Short ? GL_RGBA16
                      : ofTextureHasFloat()                ? GL_RGBA32F
                                                           : GL_RGBA16;
    if (pass.plan.floatTarget && ofTextureHasFloat()) {
        internal = GL_RGBA32F;
    } else if (pass.plan.srgbTarget) {
        internal = GL_SRGB8_ALPHA8;
    }
    if (!allocate(buffer, width, height, internal, error)) {
        error = pass.plan.label + ": " + error;
        return;
    }
    // A doubled buffer is drawn into the texture that is not in front, leaving the front one free
    // to be read; any other has texture 0 alone.
    const int drawn = buffer.doubled ? 1 - buffer.front : 0;
    glBindFramebuffer(GL_FRAMEBUFFER, buffer.framebuffer[drawn]);
    glViewport(0, 0, width, height);
    if (pass.plan.srgbTarget) {
        // With this on, GL encodes the shader's linear colours as it writes to the sRGB texture;
        // without it they would be stored unencoded.
        glEnable(GL_FRAMEBUFFER_SRGB);
    }
    glUseProgram(pass.program);
    // (0,0)-(1,1) onto the whole of clip space.
    const float mvp[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, -1, -1, 0, 1};
    bindInputs(pass, width, height, mvp);
    drawQuad(pass, kCorners);
    unbindInputs(pass);
    if (pass.plan.srgbTarget) {
        glDisable(GL_FRAMEBUFFER_SRGB);
    }
    // Switched after drawing, so that bindInputs above still read the previous image.
    buffer.front = drawn;
    pass.width = width;
    pass.height = height;
}

// Brings the buffers up to date, running every pass but the last. If key has not changed it
// returns the previous result, error included, so a failure is not tried again until a value, the
// picture or the frame changes.
bool PassChain::prepare(std::string& error) {
    const std::vector<double> now = key();
    if (preparedOnce && now == prepared) {
        error = lastError;
        return lastError.empty();
    }
    prepared = now;
    preparedOnce = true;
    lastError.clear();
    // A single pass is the output itself and has no buffers to fill beforehand.
    if (passes.size() < 2 || pictureTexture == 0) {
        return true;
    }
    // glPushAttrib does not cover the program, the framebuffer or the active unit, so these are
    // saved and restored by hand.
    GLint previousProgram = 0, previousFramebuffer = 0, previousActive = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previousProgram);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &previousActive);
    glPushAttrib(GL_ENABLE_BIT | GL_VIEWPORT_BIT | GL_COLOR_BUFFER_BIT | GL_SCISSOR_BIT);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    // Passes run in order, as later ones read what earlier ones drew. The first error stops the
    // run.
    for (std::size_t i = 0; i + 1 < passes.size() && lastError.empty(); ++i) {
        runPass(*passes[i], lastError);
    }
    glPopAttrib();
    // Waiting for the passes lets the driver draw the output with the memory they used, not
    // beside it (llvmpipe held some 50 MB more at 12 megapixels, and more again in a batch).
    glFinish();
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
    glUseProgram(static_cast<GLuint>(previousProgram));
    glActiveTexture(static_cast<GLenum>(previousActive));
    error = lastError;
    return lastError.empty();
}

void PassChain::draw(float x, float y) {
    draw(x, y, static_cast<float>(pictureWidth), static_cast<float>(pictureHeight));
}

// What is drawn depends on the caller's current program: none gives the plain picture, the tile
// program one tile, and the last pass's program the shaded picture. Any other program draws
// nothing.
void PassChain::draw(float x, float y, float w, float h) {
    if (pictureTexture == 0 || passes.empty()) {
        return;
    }
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    if (program == 0) {
        // Unshaded: the picture as it is, its first row at the bottom.
        const GLfloat texCoords[] = {0, 1, 1, 1, 1, 0, 0, 0};
        const GLfloat corners[] = {x, y, x + w, y, x + w, y + h, x, y + h};
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, pictureTexture);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 0, texCoords);
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(2, GL_FLOAT, 0, corners);
        glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_TEXTURE_2D);
        return;
    }
    std::string error;
    // draw can run many times a second, so a message is logged again only when it differs from the
    // last one logged.
    if (!prepare(error) && !error.empty()) {
        static std::string said;
        if (error != said) {
            ofLog(OF_LOG_ERROR, error);
            said = error;
        }
    }
    if (tilePass && static_cast<GLuint>(program) == tilePass->program) {
        drawTile(x, y, w, h);
        return;
    }
    Pass& pass = *passes.back();
    if (static_cast<GLuint>(program) != pass.program) {
        return;
    }
    float projection[16], modelView[16], placed[16], pm[16], mvp[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glGetFloatv(GL_MODELVIEW_MATRIX, modelView);
    // (u, v) of the quad to (x + u w, y + (1 - v) h): the kit's y grows downwards.
    const float place[16] = {w, 0, 0, 0, 0, -h, 0, 0, 0, 0, 1, 0, x, y + h, 0, 1};
    std::copy(place, place + 16, placed);
    // The fixed pipeline's matrices and the placement go to the shader as one matrix, applied from
    // right to left. At (10, 40) with size 100 by 50, the quad's (0, 0) lands on (10, 90) and its
    // (1, 1) on (110, 40).
    multiply(projection, modelView, pm);
    multiply(pm, placed, mvp);
    bindInputs(pass, pictureWidth, pictureHeight, mvp);
    drawQuad(pass, kCorners);
    unbindInputs(pass);
}

// Builds the program that draws the picture in tiles and hands it to tiled. Once built it is kept,
// and later calls merely tell whether tiled still holds that program. On failure why says what
// prevented it, and nothing is kept.
bool PassChain::buildTiles(Shader& tiled, std::string& why) {
    if (tilePass) {
        return tiled.program == tilePass->program;
    }
    {
        // Every buffer but the output is the picture's size, beyond the driver's too.
        if (passes.size() != 1) {
            why = "a shader of several passes cannot draw it in tiles";
            return false;
        }
        const Pass& pass = *passes.front();
        std::vector<std::string> samplers;
        for (std::size_t j = 0; j < pass.inputs.size(); ++j) {
            // Just the picture is split into tiles, so only its samplers are rewritten; other
            // inputs are bound whole.
            if (pass.inputs[j] < 0) {
                samplers.push_back(pass.plan.inputs[j].uniform);
            }
        }
        const TileSource source = tilePassSource(pass.plan.fragment, samplers);
        if (!source.ok) {
            why = source.problem;
            return false;
        }
        PassPlan plan = pass.plan;
        plan.fragment = source.source;
        auto built = std::make_unique<Pass>();
        std::vector<std::string> report;
        const bool ok = buildPass(plan, pass.file, *built, report);
        // The failed pass is not in the list, so release would miss it and its objects are deleted
        // here.
        if (!ok) {
            glDeleteProgram(built->program);
            glDeleteShader(built->vertex);
            glDeleteShader(built->fragment);
            why = "the shader does not build for tiles" +
                  (report.empty() ? std::string() : ": " + report.front());
            return false;
        }
        built->inputs = pass.inputs;
        built->index = pass.index;
        tilePass = std::move(built);
    }
    // tiled owns the program from here on; release drops tilePass without deleting anything.
    tiled.unload();
    tiled.vertexShader = tilePass->vertex;
    tiled.fragmentShader = tilePass->fragment;
    tiled.program = tilePass->program;
    tiled.loaded = true;
    return true;
}

// Draws currentTile at the given place. The quad's corners are the tile's share of the picture's
// 0..1, so the shader sees the coordinates it would have in a full draw.
void PassChain::drawTile(float x, float y, float w, float h) {
    const Tile& t = currentTile;
    const float W = static_cast<float>(pictureWidth), H = static_cast<float>(pictureHeight);
    // The tile's part of the picture's 0..1, (0,0) at the bottom-left.
    const float u0 = static_cast<float>(t.x) / W, u1 = static_cast<float>(t.x + t.width) / W;
    // Tile rows count from the top and v from the bottom: in a picture 1000 high, a tile at y 200
    // of height 300 covers v from 0.5 to 0.8.
    const float v0 = (H - static_cast<float>(t.y + t.height)) / H;
    const float v1 = (H - static_cast<float>(t.y)) / H;
    const float corners[] = {u0, v0, u1, v0, u1, v1, u0, v1};
    float projection[16], modelView[16], pm[16], mvp[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glGetFloatv(GL_MODELVIEW_MATRIX, modelView);
    // That part onto x .. x + w and y + h .. y: the kit's y grows downwards.
    const float a = w / (u1 - u0), c = -h / (v1 - v0);
    // The offsets make u0 land on x and v1 on y; the scales then carry u1 to x + w and v0 to y +
    // h.
    const float place[16] = {a, 0, 0, 0, 0, c, 0, 0, 0, 0, 1, 0, x - a * u0, y - c * v1, 0, 1};
    multiply(projection, modelView, pm);
    multiply(pm, place, mvp);
    Pass& pass = *tilePass;
    // Passes the whole picture's size, not the tile's, so that effects measured in pixels come out
    // the same in all tiles.
    bindInputs(pass, pictureWidth, pictureHeight, mvp);
    // The picture's 0..1 to the tile texture's, whose first row is the tile's top.
    const auto found = pass.uniforms.find(kTileUniform);
    if (found != pass.uniforms.end()) {
        // Two scales followed by two offsets. With a picture 1000 wide and a tile texture 400 wide
        // that starts at 100, u = 0.3 becomes 0.3 * 2.5 - 0.25 = 0.5, which is pixel 300 of the
        // picture. The vertical scale is negative because the texture's first row is its top.
        const float tile[4] = {W / static_cast<float>(t.inWidth),
                               -H / static_cast<float>(t.inHeight),
                               -static_cast<float>(t.inX) / static_cast<float>(t.inWidth),
                               (H - static_cast<float>(t.inY)) / static_cast<float>(t.inHeight)};
        setUniform(found->second, tile);
    }
    drawQuad(pass, corners);
    unbindInputs(pass);
}
