// The vertex_format_* builtins: scripts describe their own vertex layouts.
#pragma once

// Registers vertex_format_begin ... vertex_format_add_custom in their table
// order (the "Shaders.." group, after the shader builtins).
void VertexFormat_RegisterBuiltins();
