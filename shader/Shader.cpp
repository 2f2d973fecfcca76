// Placeholder until the shader wrapper lands.
#include "shader/Shader.h"
Shader::Shader() {}
Shader::~Shader() {}
void Shader::load(std::string) {}
void Shader::begin() {}
void Shader::end() {}
void Shader::setUniform1f(const char*, float) {}
