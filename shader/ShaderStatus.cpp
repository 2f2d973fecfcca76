/*
 * Both calls query the driver directly, so they need a current GL context.
 */
#include "shader/ShaderStatus.h"

#include <algorithm>

bool ofShaderLinked(const Shader& shader) {
    if (!shader.loaded || shader.program == 0) {
        return false;
    }
    GLint status = GL_FALSE;
    glGetProgramiv(shader.program, GL_LINK_STATUS, &status);
    return status == GL_TRUE;
}

std::string ofShaderSource(GLuint id) {
    GLint length = 0;
    glGetShaderiv(id, GL_SHADER_SOURCE_LENGTH, &length);
    // The length counts the closing null and is 0 without source; one byte still leaves room for
    // that null, which `written` leaves out.
    std::string text(static_cast<std::size_t>(std::max(length, 1)), '\0');
    GLsizei written = 0;
    glGetShaderSource(id, static_cast<GLsizei>(text.size()), &written, text.data());
    text.resize(static_cast<std::size_t>(written));
    return text;
}
