/*
 * Builds one GL program from a vertex and a fragment source, then binds it, sets its inputs and
 * frees it. load reads two files and passes their text to buildFromSource, which drops any earlier
 * program before it compiles and links. The loaded flag ties the rest together: begin, end,
 * setTexture and the uniform and attribute setters do nothing until a build sets it, and unload
 * clears it. glUniform calls write to the program in use, so uniforms and textures are set between
 * begin and end. The GL calls need a current context.
 */
#include "shader/Shader.h"

#include "graphics/ofBaseTypes.h"
#include "graphics/ofTexture.h"
#include "util/ofDataPath.h"
#include "util/ofLog.h"

#include <fstream>
#include <iostream>
#include <vector>

namespace {

// A public page listing which OpenGL features each graphics card and driver offers.
const char* const kCapabilitiesPage = "https://opengl.gpuinfo.org/";

} // namespace

Shader::Shader() {}

// Frees GL objects, so a loaded Shader must be destroyed while its context is still current.
Shader::~Shader() {
    unload();
}

void Shader::load(std::string shaderName) {
    load(shaderName, shaderName);
}

// A file that cannot be read becomes an empty source and the build still goes ahead, so the
// earlier program is dropped either way.
void Shader::load(std::string vertexName, std::string fragmentName) {
    const std::string fragmentSource = readTextFile(fragmentName + ".frag");
    const std::string vertexSource = readTextFile(vertexName + ".vert");
    buildFromSource(vertexSource, fragmentSource);
}

// Returns an empty string only when the file cannot be opened: an empty file gives "\n". A file
// holding "a\nb\n" comes back as "a\nb\n\n", because the read after the last newline adds one more
// line.
std::string Shader::readTextFile(std::string fileName) {
    std::ifstream file(ofToDataPath(fileName));
    if (!file.is_open()) {
        ofLog(OF_LOG_ERROR, "Could not open " + fileName);
        file.close();
        return std::string();
    }
    std::string text;
    std::string line;
    // The end test comes before each read, so every line (even an empty last one) gets a "\n".
    while (file.good()) {
        std::getline(file, line);
        text += line;
        text += "\n";
    }
    file.close();
    ofLog(OF_LOG_VERBOSE,
          "Loaded " + fileName + ", " + std::to_string(text.size()) + " characters.");
    return text;
}

// Nothing is returned: a missing extension or a failed compile shows only in the log or on the
// console and in loaded staying false.
void Shader::buildFromSource(std::string vertexSource, std::string fragmentSource) {
    unload();

    if (!epoxy_has_gl_extension("GL_ARB_shader_objects")) {
        std::cout << "Sorry, it looks like you can't run 'ARB_shader_objects'." << std::endl;
        std::cout << "Please check the capabilites of your graphics card." << std::endl;
        std::cout << kCapabilitiesPage << std::endl;
        return;
    }

    vertexShader = glCreateShader(GL_VERTEX_SHADER);
    fragmentShader = glCreateShader(GL_FRAGMENT_SHADER);

    // Both shaders are compiled and checked before the test, so one run logs the errors of both.
    compileShader(vertexShader, vertexSource);
    const bool vertexCompiled = checkCompileStatus(vertexShader, "Vertex");
    compileShader(fragmentShader, fragmentSource);
    const bool fragmentCompiled = checkCompileStatus(fragmentShader, "Fragment");
    if (!vertexCompiled || !fragmentCompiled) {
        return;
    }

    program = glCreateProgram();
    glAttachShader(program, vertexShader);
    glAttachShader(program, fragmentShader);
    glLinkProgram(program);

    checkLinkStatus(vertexShader, "Vertex");
    checkLinkStatus(fragmentShader, "Fragment");
    // Runs after a good link too, so a linker's warnings are logged as well.
    reportProgramLog(program);

    // Set even after a failed link, because unload frees the shaders and the program only when it
    // is set.
    loaded = true;
}

// The length is passed, so GL does not look for a terminator, and GL copies the text, so source
// may go when this returns. Success is not known here; checkCompileStatus asks for it.
void Shader::compileShader(GLuint shader, std::string source) {
    const GLchar* text = source.data();
    const GLint length = static_cast<GLint>(source.size());
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
}

bool Shader::checkCompileStatus(GLuint shader, std::string label) {
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == GL_TRUE) {
        ofLog(OF_LOG_VERBOSE, label + " shader compiled.");
        return true;
    }
    ofLog(OF_LOG_ERROR, label + " shader failed to compile.");
    reportShaderLog(shader, label);
    return false;
}

void Shader::checkLinkStatus(GLuint shader, std::string label) {
    // The status is the program's: both labels report the same link.
    GLint status = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status == GL_TRUE) {
        ofLog(OF_LOG_VERBOSE, label + " shader linked.");
        return;
    }
    ofLog(OF_LOG_ERROR, label + " shader failed to link.");
    // This is the shader's own log; the linker's messages come from reportProgramLog.
    reportShaderLog(shader, label);
}

void Shader::reportShaderLog(GLuint shader, std::string label) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // The length counts the terminating null, so 1 means an empty log and 0 means none.
    if (length > 1) {
        std::vector<GLchar> buffer(length);
        glGetShaderInfoLog(shader, length, &length, buffer.data());
        ofLog(OF_LOG_ERROR, label + " shader reports:\n" + std::string(buffer.data()));
    }
}

void Shader::reportProgramLog(GLuint program) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    if (length > 1) {
        std::vector<GLchar> buffer(length);
        glGetProgramInfoLog(program, length, &length, buffer.data());
        ofLog(OF_LOG_ERROR, "Shader program reports:\n" + std::string(buffer.data()));
    }
}

void Shader::begin() {
    if (loaded) {
        glUseProgram(program);
    }
}

// Goes back to program 0, the fixed-function pipeline, not to whatever was bound before begin:
// after an inner Shader's end, an outer one must begin again.
void Shader::end() {
    if (loaded) {
        glUseProgram(0);
    }
}

void Shader::unload() {
    if (loaded) {
        if (vertexShader) {
            // Detached first, since GL only marks an attached shader for deletion until it is
            // detached.
            glDetachShader(program, vertexShader);
            glDeleteShader(vertexShader);
            vertexShader = 0;
        }
        if (fragmentShader) {
            glDetachShader(program, fragmentShader);
            glDeleteShader(fragmentShader);
            fragmentShader = 0;
        }
        if (program) {
            glDeleteProgram(program);
            program = 0;
        }
    }
    loaded = false;
}

void Shader::setUniform1i(const char* name, int v0) {
    uniform(glUniform1i, name, v0);
}

void Shader::setUniform2i(const char* name, int v0, int v1) {
    uniform(glUniform2i, name, v0, v1);
}

void Shader::setUniform3i(const char* name, int v0, int v1, int v2) {
    uniform(glUniform3i, name, v0, v1, v2);
}

void Shader::setUniform4i(const char* name, int v0, int v1, int v2, int v3) {
    uniform(glUniform4i, name, v0, v1, v2, v3);
}

void Shader::setUniform1f(const char* name, float v0) {
    uniform(glUniform1f, name, v0);
}

void Shader::setUniform2f(const char* name, float v0, float v1) {
    uniform(glUniform2f, name, v0, v1);
}

void Shader::setUniform3f(const char* name, float v0, float v1, float v2) {
    uniform(glUniform3f, name, v0, v1, v2);
}

void Shader::setUniform4f(const char* name, float v0, float v1, float v2, float v3) {
    uniform(glUniform4f, name, v0, v1, v2, v3);
}

// count is the number of array elements, not of single numbers, and goes before the pointer as GL
// expects. setUniform3iv with count 2 reads 6 ints from v.
void Shader::setUniform1iv(const char* name, int* v, int count) {
    uniform(glUniform1iv, name, count, v);
}

void Shader::setUniform2iv(const char* name, int* v, int count) {
    uniform(glUniform2iv, name, count, v);
}

void Shader::setUniform3iv(const char* name, int* v, int count) {
    uniform(glUniform3iv, name, count, v);
}

void Shader::setUniform4iv(const char* name, int* v, int count) {
    uniform(glUniform4iv, name, count, v);
}

void Shader::setUniform1fv(const char* name, float* v, int count) {
    uniform(glUniform1fv, name, count, v);
}

void Shader::setUniform2fv(const char* name, float* v, int count) {
    uniform(glUniform2fv, name, count, v);
}

void Shader::setUniform3fv(const char* name, float* v, int count) {
    uniform(glUniform3fv, name, count, v);
}

void Shader::setUniform4fv(const char* name, float* v, int count) {
    uniform(glUniform4fv, name, count, v);
}

// Sets the attribute's current value, used for vertices drawn without an array enabled for it. The
// missing y, z and w become 0, 0 and 1, and shorts are converted without scaling: 300 arrives as
// 300.0.
void Shader::setAttribute1s(const char* name, short v0) {
    attribute(glVertexAttrib1s, name, v0);
}

void Shader::setAttribute2s(const char* name, short v0, short v1) {
    attribute(glVertexAttrib2s, name, v0, v1);
}

void Shader::setAttribute3s(const char* name, short v0, short v1, short v2) {
    attribute(glVertexAttrib3s, name, v0, v1, v2);
}

void Shader::setAttribute4s(const char* name, short v0, short v1, short v2, short v3) {
    attribute(glVertexAttrib4s, name, v0, v1, v2, v3);
}

void Shader::setAttribute1f(const char* name, float v0) {
    attribute(glVertexAttrib1f, name, v0);
}

void Shader::setAttribute2f(const char* name, float v0, float v1) {
    attribute(glVertexAttrib2f, name, v0, v1);
}

void Shader::setAttribute3f(const char* name, float v0, float v1, float v2) {
    attribute(glVertexAttrib3f, name, v0, v1, v2);
}

void Shader::setAttribute4f(const char* name, float v0, float v1, float v2, float v3) {
    attribute(glVertexAttrib4f, name, v0, v1, v2, v3);
}

// GL stores these values as floats, so digits beyond float precision are lost.
void Shader::setAttribute1d(const char* name, double v0) {
    attribute(glVertexAttrib1d, name, v0);
}

void Shader::setAttribute2d(const char* name, double v0, double v1) {
    attribute(glVertexAttrib2d, name, v0, v1);
}

void Shader::setAttribute3d(const char* name, double v0, double v1, double v2) {
    attribute(glVertexAttrib3d, name, v0, v1, v2);
}

void Shader::setAttribute4d(const char* name, double v0, double v1, double v2, double v3) {
    attribute(glVertexAttrib4d, name, v0, v1, v2, v3);
}

// For unit 2 this binds on GL_TEXTURE2 and sets the sampler to 2. The binding outlasts the call,
// and unit 0 is made active again so that later binds elsewhere do not land on this unit.
void Shader::setTexture(const char* name, ofTexture& texture, int textureUnit) {
    if (!loaded) {
        return;
    }
    const ofTextureData data = texture.getTextureData();
    glActiveTexture(GL_TEXTURE0 + textureUnit);
    glEnable(data.textureTarget);
    glBindTexture(data.textureTarget, data.textureID);
    // A shader samples the bound texture whether or not its target is enabled; the switch matters
    // only to the fixed-function pipeline, which is left with it off on this unit.
    glDisable(data.textureTarget);
    // The sampler takes the unit number, not the GL_TEXTUREn enum.
    setUniform1i(name, textureUnit);
    glActiveTexture(GL_TEXTURE0);
}

void Shader::setTexture(const char* name, ofBaseHasTexture& object, int textureUnit) {
    setTexture(name, object.getTextureReference(), textureUnit);
}

void Shader::bindAttributeLocation(const char* name, GLuint index) {
    glBindAttribLocation(program, index, name);
}

// Gives -1 for a name that is not an active attribute, such as one the linker dropped as unused.
// There is no loaded test here.
GLint Shader::getAttributeLocation(const char* name) {
    return glGetAttribLocation(program, name);
}

void Shader::printActiveAttributes() {
    GLint count = 0;
    glGetProgramiv(program, GL_ACTIVE_ATTRIBUTES, &count);
    std::cout << count << " attributes:" << std::endl;

    GLint maxLength = 0;
    glGetProgramiv(program, GL_ACTIVE_ATTRIBUTE_MAX_LENGTH, &maxLength);
    // At least one byte, so the buffer is usable when nothing is active and maxLength is 0.
    std::vector<GLchar> buffer(maxLength > 0 ? maxLength : 1);
    GLsizei length = 0;
    GLint size = -1;
    GLenum type = 0;
    for (GLint i = 0; i < count; ++i) {
        glGetActiveAttrib(program, i, maxLength, &length, &size, &type, buffer.data());
        std::cout << " [" << i << "] ";
        for (GLsizei j = 0; j < length; ++j) {
            std::cout << buffer[j];
        }
        // The location is separate from the list position i, and is -1 for built-ins such as
        // gl_Vertex.
        std::cout << " @ index " << glGetAttribLocation(program, buffer.data()) << std::endl;
    }
}

// Works as printActiveAttributes does. An array counts as one uniform, listed by its first
// element, such as "weights[0]".
void Shader::printActiveUniforms() {
    GLint count = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    std::cout << count << " uniforms:" << std::endl;

    GLint maxLength = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &maxLength);
    std::vector<GLchar> buffer(maxLength > 0 ? maxLength : 1);
    GLsizei length = 0;
    GLint size = -1;
    GLenum type = 0;
    for (GLint i = 0; i < count; ++i) {
        glGetActiveUniform(program, i, maxLength, &length, &size, &type, buffer.data());
        std::cout << " [" << i << "] ";
        for (GLsizei j = 0; j < length; ++j) {
            std::cout << buffer[j];
        }
        std::cout << " @ index " << glGetUniformLocation(program, buffer.data()) << std::endl;
    }
}
