/*
 * Holds GLSL 1.10 source as a string literal, which callers must not free.
 */
#include "shader/PassThrough.h"

const char* ofPassThroughVertexShader() {
    return "#version 110\n"
           "void main()\n"
           "{\n"
           "    gl_TexCoord[0] = gl_MultiTexCoord0;\n"
           "    gl_Position = ftransform();\n"
           "}\n";
}
