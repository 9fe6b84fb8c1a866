// Asset kinds and the lookup of assets by name across every kind, and of
// names by index and kind: asset_get_index, asset_get_type and the tag
// builtins use them. Kinds of layers after the assets (sounds, shaders,
// sequences, animation curves) are asked through g_AssetLookupServices,
// which those layers fill.
#pragma once

#include <cstdint>

struct RValue;

enum AssetKind : int32_t
{
    ASSET_OBJECT = 0,
    ASSET_SPRITE = 1,
    ASSET_SOUND = 2,
    ASSET_ROOM = 3,
    ASSET_BACKGROUND = 4,
    ASSET_PATH = 5,
    ASSET_SCRIPT = 6,
    ASSET_FONT = 7,
    ASSET_TIMELINE = 8,
    ASSET_TILESET = 9,
    ASSET_SHADER = 10,
    ASSET_SEQUENCE = 11,
    ASSET_ANIMCURVE = 12,
};

struct AssetLookupServices
{
    // The index of the named asset, -1 when none; a null entry knows none.
    int32_t (*findSound)(const char* name) = nullptr;
    int32_t (*findShader)(const char* name) = nullptr;
    int32_t (*findSequence)(const char* name) = nullptr;
    int32_t (*findAnimCurve)(const char* name) = nullptr;
    // The name of a live asset, null when the index names none.
    const char* (*shaderName)(int32_t index) = nullptr;
    const char* (*sequenceName)(int32_t index) = nullptr;
    const char* (*animCurveName)(int32_t index) = nullptr;
};
extern AssetLookupServices g_AssetLookupServices;

// Asks the tables in this order and stops at the first that knows the
// name: object, sprite, sound, background (kind 9 in version-2 mode, else
// 4), path, font, timeline, script (its script id), room, shader, sequence,
// animation curve. -1 (kind untouched) when none does.
int32_t Asset_FindByName(const char* name, int32_t* kind);
// The name of a live asset of kinds 0, 1, 3 to 12; null for sounds, other
// kinds and indices that name no live asset.
const char* Asset_GetName(int32_t index, int32_t kind);
// asset_get_index's backend: value = -1, or the index found; true when found.
bool Asset_GetIndexValue(const char* name, RValue* value);
