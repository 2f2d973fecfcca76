/*
 * Queries the driver's link status, but only once loaded and program are set.
 */
#include "shader/ShaderStatus.h"

bool ofShaderLinked(const Shader& shader) {
    if (!shader.loaded || shader.program == 0) {
        return false;
    }
    GLint status = GL_FALSE;
    glGetProgramiv(shader.program, GL_LINK_STATUS, &status);
    return status == GL_TRUE;
}
