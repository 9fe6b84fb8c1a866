/*
 * Answers script queries for what a texture group holds, giving each list as an array of real
 * numbers. The four builtins are instances of one template, which checks the argument count, finds
 * the group by name and hands a count and an element reader to a shared array builder. A wrong
 * argument count reports an error and gives undefined, while an unknown group name gives an empty
 * array. The registration function must run before scripts can call them.
 */
#include "Files/Function/Function_TextureGroup.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Platform/MemoryManager.h"

namespace
{

// A new array of n real numbers; the elements' storage is the resource
// builtins'.
RValue NumberArray(int32_t n, int32_t (*value)(const TextureGroup&, int32_t), const TextureGroup* group)
{
    // The result becomes an array before the early returns, so a null group, a count of zero or a
    // failed allocation still yields an array, not undefined.
    RValue result;
    RefDynamicArrayOfRValue* array = NewArrayObject();
    array->owner = CurrentArrayOwner;
    result.arr = array;
    result.flags = 0;
    result.kind = KIND_ARRAY;
    if (group == nullptr || n <= 0)
        return result;
    array->items = static_cast<RValue*>(
        MemoryManager::Alloc(sizeof(RValue) * size_t(n), "Files/Function/Function_Resource", __LINE__));
    if (array->items == nullptr)
        return result;
    // The length is set only once the storage exists, so a failed allocation never leaves a length
    // with no items behind it.
    array->length = n;
    for (int32_t i = 0; i < n; ++i)
        RValue_SetReal(&array->items[i], double(value(*group, i)));
    return result;
}

// The values index kErrors in GroupList, so their order must match the messages there.
enum class Members
{
    Textures,
    Sprites,
    Fonts,
    Tilesets,
};

template <Members M> RValue GroupList(BuiltinCall& call)
{
    static constexpr const char* kErrors[] = {
        "texturegroup_get_textures() - needs the name of the texture group",
        "texturegroup_get_sprites() - needs the name of the texture group",
        "texturegroup_get_fonts() - needs the name of the texture group",
        "texturegroup_get_tilesets() - needs the name of the texture group",
    };
    if (call.argc != 1)
    {
        RuntimeErrorText(kErrors[int(M)]);
        RValue none;
        RValue_SetUndefined(&none);
        return none;
    }
    // A name that matches no group is no error: each case below then passes a count of 0, and
    // NumberArray returns before it calls the reader on a null group.
    const TextureGroup* group = TextureGroup_Find(BuiltinReadArg<const char*>(call.args, 0));
    switch (M)
    {
    case Members::Textures:
        return NumberArray(group != nullptr ? group->textureCount : 0,
                           [](const TextureGroup& g, int32_t i) { return g.textureIds[i]; }, group);
    case Members::Sprites:
        return NumberArray(group != nullptr ? group->spriteCount : 0,
                           [](const TextureGroup& g, int32_t i) { return TextureGroup_ListValue(g.sprites, i); },
                           group);
    case Members::Fonts:
        return NumberArray(group != nullptr ? group->fontCount : 0,
                           [](const TextureGroup& g, int32_t i) { return TextureGroup_ListValue(g.fonts, i); },
                           group);
    // Tilesets take the default branch, so every path of the function returns a value.
    default:
        return NumberArray(group != nullptr ? group->tilesetCount : 0,
                           [](const TextureGroup& g, int32_t i) { return TextureGroup_ListValue(g.tilesets, i); },
                           group);
    }
}

} // namespace

void TextureGroup_RegisterBuiltins()
{
    RegisterBuiltin("texturegroup_get_textures", Builtin_Bind<GroupList<Members::Textures>>, 1);
    RegisterBuiltin("texturegroup_get_sprites", Builtin_Bind<GroupList<Members::Sprites>>, 1);
    RegisterBuiltin("texturegroup_get_fonts", Builtin_Bind<GroupList<Members::Fonts>>, 1);
    RegisterBuiltin("texturegroup_get_tilesets", Builtin_Bind<GroupList<Members::Tilesets>>, 1);
}
