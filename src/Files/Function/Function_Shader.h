// The shader builtins (shader_*, shaders_are_supported, texture_set_stage,
// texture_get_texel_width/height).
#pragma once

void InitShaderFunctions();
