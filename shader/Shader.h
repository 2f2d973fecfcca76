/*
 * Declares the owner of two GL shaders and the program linked from them, with typed setters for
 * its inputs. The uniform and attribute setters hand a GL function and their values to the two
 * private templates, which test loaded and look up the location. The order of use is build, begin,
 * set uniforms, draw, end.
 */
#pragma once
#include "util/ofGL.h"

#include <string>

// Used only by reference here, so the full types are not needed.
class ofTexture;
class ofBaseHasTexture;

// One GLSL program made of one vertex and one fragment shader, built from source files in the
// data folder.
class Shader {
public:
    // Makes no GL call, so a Shader may exist before there is a context; load and buildFromSource
    // need one.
    Shader();
    ~Shader();
    // The destructor deletes the GL objects, so a copy would delete the same names a second time.
    Shader(const Shader&) = delete;
    Shader& operator=(const Shader&) = delete;

    void load(std::string shaderName);
    void load(std::string vertexName, std::string fragmentName);
    std::string readTextFile(std::string fileName);
    void buildFromSource(std::string vertexSource, std::string fragmentSource);
    void compileShader(GLuint shader, std::string source);
    bool checkCompileStatus(GLuint shader, std::string label);
    // Reads the member program, so glLinkProgram must have run on it; the shader argument only
    // selects the log to print.
    void checkLinkStatus(GLuint shader, std::string label);
    void reportShaderLog(GLuint shader, std::string label);
    void reportProgramLog(GLuint program);

    void begin();
    void end();
    void unload();

    void setUniform1i(const char* name, int v0);
    void setUniform2i(const char* name, int v0, int v1);
    void setUniform3i(const char* name, int v0, int v1, int v2);
    void setUniform4i(const char* name, int v0, int v1, int v2, int v3);
    void setUniform1f(const char* name, float v0);
    void setUniform2f(const char* name, float v0, float v1);
    void setUniform3f(const char* name, float v0, float v1, float v2);
    void setUniform4f(const char* name, float v0, float v1, float v2, float v3);
    void setUniform1iv(const char* name, int* v, int count);
    void setUniform2iv(const char* name, int* v, int count);
    void setUniform3iv(const char* name, int* v, int count);
    void setUniform4iv(const char* name, int* v, int count);
    void setUniform1fv(const char* name, float* v, int count);
    void setUniform2fv(const char* name, float* v, int count);
    void setUniform3fv(const char* name, float* v, int count);
    void setUniform4fv(const char* name, float* v, int count);

    void setAttribute1s(const char* name, short v0);
    void setAttribute2s(const char* name, short v0, short v1);
    void setAttribute3s(const char* name, short v0, short v1, short v2);
    void setAttribute4s(const char* name, short v0, short v1, short v2, short v3);
    void setAttribute1f(const char* name, float v0);
    void setAttribute2f(const char* name, float v0, float v1);
    void setAttribute3f(const char* name, float v0, float v1, float v2);
    void setAttribute4f(const char* name, float v0, float v1, float v2, float v3);
    void setAttribute1d(const char* name, double v0);
    void setAttribute2d(const char* name, double v0, double v1);
    void setAttribute3d(const char* name, double v0, double v1, double v2);
    void setAttribute4d(const char* name, double v0, double v1, double v2, double v3);

    void setTexture(const char* name, ofTexture& texture, int textureUnit);
    void setTexture(const char* name, ofBaseHasTexture& object, int textureUnit);

    void bindAttributeLocation(const char* name, GLuint index);
    GLint getAttributeLocation(const char* name);

    void printActiveAttributes();
    void printActiveUniforms();

    // GL names, 0 when there is none. They are public, and ofShaderLinked reads program directly;
    // overwriting one from outside would make unload free the wrong object.
    GLuint vertexShader = 0;
    GLuint fragmentShader = 0;
    GLuint program = 0;
    // Gate for begin, end, the setters and unload. It says that a build got as far as linking, not
    // that the link succeeded.
    bool loaded = false;

private:
    // Every setter: nothing at all unless loaded, else a fresh lookup by name (never cached) and
    // the GL call with the location first. A location of -1 is passed on for GL to ignore.
    template <typename Call, typename... Values>
    void uniform(Call call, const char* name, Values... values) {
        if (loaded) {
            // setUniform2f("size", 3, 4) becomes glUniform2f(location, 3, 4): the location is
            // looked up in this program, while GL writes to the one in use.
            call(glGetUniformLocation(program, name), values...);
        }
    }
    template <typename Call, typename... Values>
    void attribute(Call call, const char* name, Values... values) {
        if (loaded) {
            call(glGetAttribLocation(program, name), values...);
        }
    }
};
