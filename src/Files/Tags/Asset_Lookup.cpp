#include "Files/Tags/Asset_Lookup.h"

#include "Files/Code/Code_RValue.h"
#include "Files/Object/Object_Main.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Script/Script_Main.h"
#include "Files/TimeLine/TimeLine_Main.h"

AssetLookupServices g_AssetLookupServices;

namespace
{

int32_t Ask(int32_t (*find)(const char*), const char* name)
{
    return find != nullptr ? find(name) : -1;
}

const char* Live(bool exists, const char* name)
{
    return exists ? name : nullptr;
}

} // namespace

int32_t Asset_FindByName(const char* name, int32_t* kind)
{
    if (name == nullptr)
        return -1;
    const AssetLookupServices& s = g_AssetLookupServices;
    const int32_t backgroundKind = g_GameFile.version2Mode ? ASSET_TILESET : ASSET_BACKGROUND;
    struct Table
    {
        int32_t kind;
        int32_t index;
    };
    // Evaluated one by one, so a name stops the walk at its first table.
    int32_t index = -1;
    auto found = [&](int32_t k, int32_t i) {
        if (i < 0)
            return false;
        *kind = k;
        index = i;
        return true;
    };
    if (found(ASSET_OBJECT, Object_FindByName(name)) ||
        // PENDING(sprites): the sprite table answers for kind 1 here.
        found(ASSET_SOUND, Ask(s.findSound, name)) ||
        // PENDING(backgrounds): the background table answers here.
        found(ASSET_PATH, Path_FindByName(name)) ||
        // PENDING(fonts): the font table answers for kind 7 here.
        found(ASSET_TIMELINE, TimeLine_FindByName(name)) || found(ASSET_SCRIPT, Script_FindId(name)) ||
        found(ASSET_ROOM, Room_FindByName(name)) || found(ASSET_SHADER, Ask(s.findShader, name)) ||
        found(ASSET_SEQUENCE, Ask(s.findSequence, name)) || found(ASSET_ANIMCURVE, Ask(s.findAnimCurve, name)))
        return index;
    (void)backgroundKind;
    return -1;
}

const char* Asset_GetName(int32_t index, int32_t kind)
{
    const AssetLookupServices& s = g_AssetLookupServices;
    switch (kind)
    {
    case ASSET_OBJECT:
        return Live(Object_Exists(index), Object_GetName(index));
    case ASSET_ROOM:
        return Live(Room_Exists(index), Room_GetName(index));
    case ASSET_PATH:
        return Live(Path_Exists(index), Path_GetName(index));
    case ASSET_SCRIPT:
        return Live(Script_Exists(index), Script_GetName(index));
    case ASSET_TIMELINE:
        return Live(TimeLine_Exists(index), TimeLine_GetName(index));
    case ASSET_SHADER:
        return s.shaderName != nullptr ? s.shaderName(index) : nullptr;
    case ASSET_SEQUENCE:
        return s.sequenceName != nullptr ? s.sequenceName(index) : nullptr;
    case ASSET_ANIMCURVE:
        return s.animCurveName != nullptr ? s.animCurveName(index) : nullptr;
    default:
        // Sounds have no name here; sprites, backgrounds and fonts below.
        return nullptr;
    }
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
