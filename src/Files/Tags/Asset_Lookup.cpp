#include "Files/Tags/Asset_Lookup.h"

#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_RValue.h"
#include "Files/Font/Font_Main.h"
#include "Files/Object/Object_Main.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/TimeLine/TimeLine_Main.h"

AssetLookupServices g_AssetLookupServices;

namespace
{

int32_t Ask(int32_t (*find)(const char*), const char* name)
{
    return find != nullptr ? find(name) : -1;
}

const char* AskName(const char* (*name)(int32_t), int32_t index)
{
    return name != nullptr ? name(index) : nullptr;
}

// A table's own name of a live asset, null for an index that names none.
template <bool (*Exists)(int32_t), const char* (*GetName)(int32_t)> const char* LiveName(int32_t index)
{
    return Exists(index) ? GetName(index) : nullptr;
}

// The tables of later layers, through what those layers installed.
int32_t FindSound(const char* name)
{
    return Ask(g_AssetLookupServices.findSound, name);
}
int32_t FindShader(const char* name)
{
    return Ask(g_AssetLookupServices.findShader, name);
}
int32_t FindSequence(const char* name)
{
    return Ask(g_AssetLookupServices.findSequence, name);
}
int32_t FindAnimCurve(const char* name)
{
    return Ask(g_AssetLookupServices.findAnimCurve, name);
}
const char* ShaderName(int32_t index)
{
    return AskName(g_AssetLookupServices.shaderName, index);
}
const char* SequenceName(int32_t index)
{
    return AskName(g_AssetLookupServices.sequenceName, index);
}
const char* AnimCurveName(int32_t index)
{
    return AskName(g_AssetLookupServices.animCurveName, index);
}

// One asset table: its kind, its lookup of a name (-1 when it knows none)
// and of a live asset's name (null when the kind has no names here). The
// background row stands for kinds 4 and 9, which share one table.
struct AssetTable
{
    int32_t kind;
    int32_t (*find)(const char* name);
    const char* (*name)(int32_t index);
};

// In the order a name is looked for: scripts after timelines and rooms
// after scripts, not in the order of the kind numbers.
constexpr AssetTable kTables[] = {
    {ASSET_OBJECT, Object_FindByName, LiveName<Object_Exists, Object_GetName>},
    {ASSET_SPRITE, Sprite_Find, LiveName<Sprite_Exists, Sprite_GetName>},
    {ASSET_SOUND, FindSound, nullptr},
    {ASSET_BACKGROUND, Background_Find, LiveName<Background_Exists, Background_GetName>},
    {ASSET_PATH, Path_FindByName, LiveName<Path_Exists, Path_GetName>},
    {ASSET_FONT, Font_Find, LiveName<Font_Exists, Font_GetName>},
    {ASSET_TIMELINE, TimeLine_FindByName, LiveName<TimeLine_Exists, TimeLine_GetName>},
    {ASSET_SCRIPT, Script_FindId, LiveName<Script_Exists, Script_GetName>},
    {ASSET_ROOM, Room_FindByName, LiveName<Room_Exists, Room_GetName>},
    {ASSET_SHADER, FindShader, ShaderName},
    {ASSET_SEQUENCE, FindSequence, SequenceName},
    {ASSET_ANIMCURVE, FindAnimCurve, AnimCurveName},
};

} // namespace

int32_t Asset_FindByName(const char* name, int32_t* kind)
{
    if (name == nullptr)
        return -1;
    for (const AssetTable& table : kTables)
    {
        const int32_t index = table.find(name);
        if (index < 0)
            continue;
        *kind = table.kind;
        if (table.kind == ASSET_BACKGROUND && g_GameFile.version2Mode)
            *kind = ASSET_TILESET;
        return index;
    }
    return -1;
}

const char* Asset_GetName(int32_t index, int32_t kind)
{
    if (kind == ASSET_TILESET)
        kind = ASSET_BACKGROUND;
    for (const AssetTable& table : kTables)
    {
        if (table.kind == kind)
            return table.name != nullptr ? table.name(index) : nullptr;
    }
    return nullptr;
}

bool Asset_GetIndexValue(const char* name, RValue* value)
{
    RValue_SetReal(value, -1.0);
    int32_t kind = -1;
    const int32_t index = Asset_FindByName(name, &kind);
    if (index < 0)
        return false;
    RValue_SetReal(value, double(index));
    return true;
}
