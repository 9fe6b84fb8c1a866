// The texture builtins of texture groups and residency: texture_is_ready,
// texture_prefetch, texture_flush and texture_debug_messages, and the
// texturegroup_* lists.
#pragma once

// Registers the texture and texture-group rows of the resource table in
// their order (version-2 mode only).
void Texture_RegisterBuiltins();
