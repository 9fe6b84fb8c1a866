// The shader builtins (shader_*, shaders_are_supported), and in their order
// the texture stage builtins of Function_Texture.
#pragma once

void InitShaderFunctions();
