// The texture builtins: texture values and their sizes and UVs, residency
// (texture_is_ready, texture_prefetch, texture_flush, texture_preload,
// texture_set_priority), texture_debug_messages, texture_global_scale, the
// sampler stages and texel sizes, and the texturegroup_* lists.
#pragma once

#include "Files/Code/Code_RValue.h"

#include <cstdint>

struct TexturePageEntry;

// [left, top, right, bottom, x offset, y offset, w / original w,
// h / original h] of a page entry, the first count of them, as a new array;
// [0, 0, 1, 1, 0, 0, 1, 1] without one.
RValue Texture_UvArray(const TexturePageEntry* e, int count);
// A pointer value that holds a texture handle.
RValue Texture_PointerValue(intptr_t handle);

// texture_get_width, texture_get_height, texture_preload,
// texture_set_priority and texture_get_uvs: rows of the graphics family.
void Texture_RegisterValueBuiltins();
// texture_global_scale, a row of the graphics family.
void Texture_RegisterGlobalScaleBuiltin();
// texture_set_stage, texture_get_texel_width and texture_get_texel_height, in
// that order (their place is after the shader builtins).
void Texture_RegisterStageBuiltins();

// Registers the texture and texture-group rows of the resource table in
// their order (version-2 mode only).
void Texture_RegisterBuiltins();
