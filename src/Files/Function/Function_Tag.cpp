// Tag builtins (tag_get_asset_ids, tag_get_assets, asset_get_tags,
// asset_add_tags, asset_remove_tags, asset_has_tags, asset_has_any_tag,
// asset_clear_tags) over the tag manager.
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Error.h"
#include "Files/Support/Support_Console.h"
#include "Files/Tags/Asset_Lookup.h"
#include "Files/Tags/TagManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Array.h"

namespace
{

// Called before any argument is checked, so every early return of the three array builtins still
// leaves the script a valid empty array.
void EmptyArray(RValue& result)
{
    // Must come first: the release goes by the old kind and pointer, which the next lines
    // overwrite. Afterwards whatever the old value held could no longer be released.
    ReleaseValue(&result);
    result.arr = NewArrayObject();
    result.flags = 0;
    result.kind = KIND_ARRAY;
}

// The target must already be an array value with an object behind it, as EmptyArray leaves it. A
// real owns no memory, so the local needs no release.
void AppendReal(RValue& array, double d)
{
    RValue v;
    RValue_SetReal(&v, d);
    array.arr->Append(&v);
}

// Unlike a real, the local value holds a string of its own.
void AppendString(RValue& array, const char* text)
{
    RValue v;
    v.flags = 0;
    MakeStringValue(&v, text);
    array.arr->Append(&v);
    // Gives up the local hold on the string once the array has been handed the value; without this
    // each appended text would leak.
    ReleaseValue(&v);
}

// The names of a tags argument (a string, or an array of strings whose
// other elements are skipped), pointing into the argument's strings. False
// after the console line for anything else.
bool ReadTags(const RValue& value, const char* builtin, int32_t argNumber, TArray<const char*>& out)
{
    const uint32_t kind = RValue_Kind(&value);
    if (kind == KIND_STRING)
    {
        // A string value without data counts as one empty tag, so the list has one entry here, not
        // none.
        out.Add(value.str != nullptr ? value.str->Text() : "");
        return true;
    }
    if (kind == KIND_ARRAY)
    {
        const RefDynamicArrayOfRValue* array = value.arr;
        // An array with storage but length 0 passes this test and gives true with an empty list,
        // so callers must cope with zero tags.
        if (array == nullptr || array->items == nullptr)
        {
            g_pDebugLog->Output("%s: array parameter %d invalid\n", builtin, argNumber);
            return false;
        }
        for (int32_t i = 0; i < array->length; ++i)
        {
            // Skipped elements leave no gap: "a", 5, "b" gives two names, "a" and "b".
            const RValue& e = array->items[i];
            if (RValue_Kind(&e) == KIND_STRING)
                out.Add(e.str != nullptr ? e.str->Text() : "");
        }
        return true;
    }
    g_pDebugLog->Output("%s: parameter %d should be string or array of strings\n", builtin, argNumber);
    return false;
}

// The asset of argument 0: a name, or an index with the kind in argument
// kindArg. False after the asset-type error.
bool ReadAsset(BuiltinCall& call, int32_t kindArg, const char* typeMessage, int32_t* index, int32_t* kind)
{
    const RValue& asset = call.args[0];
    // A name needs no kind argument: the lookup supplies the kind, and one passed by the script is
    // not read.
    if (RValue_Kind(&asset) == KIND_STRING)
    {
        *kind = -1;
        *index = Asset_FindByName(asset.str != nullptr ? asset.str->Text() : "", kind);
        // An unknown name is no error. Index and kind both end as -1 and the function still
        // returns true, so the tag manager is asked with that pair.
        if (*index < 0)
            *kind = -1;
        return true;
    }
    // kindArg is a position counted from 0. With kindArg 2, a numeric asset in a call of two
    // arguments stops here, while a name in the same call has already succeeded above.
    if (call.argc <= kindArg)
    {
        RuntimeError("%s", typeMessage);
        return false;
    }
    // (Read before anything is looked up: a struct's valueOf runs.)
    *index = BuiltinReadArg<int32_t>(call.args, 0);
    *kind = BuiltinReadArg<int32_t>(call.args, kindArg);
    return true;
}

void GetAssetIds(BuiltinCall& call)
{
    EmptyArray(call.result);
    if (call.argc != 2)
    {
        RuntimeError("tag_get_asset_ids() - wrong number of arguments");
        return;
    }
    // (The kind is read before the tags are taken: its valueOf may change
    // the array of tags, whose texts they are.)
    const int32_t kind = BuiltinReadArg<int32_t>(call.args, 1);
    TArray<const char*> tags;
    if (!ReadTags(call.args[0], "tag_get_asset_ids", 1, tags))
        return;
    int32_t found = 0;
    // The address of the first element is taken only when there is one; an empty list goes down as
    // null with count 0.
    int32_t* ids = TagManager_GetAssetIds(tags.Count() > 0 ? &tags[0] : nullptr, tags.Count(), kind, &found);
    for (int32_t i = 0; i < found; ++i)
        AppendReal(call.result, double(ids[i]));
    // The returned block belongs to the caller. The numbers have been copied into the result by
    // now.
    MemFree(ids);
}

void GetAssets(BuiltinCall& call)
{
    EmptyArray(call.result);
    if (call.argc != 1)
    {
        RuntimeError("tag_get_assets() - wrong number of arguments");
        return;
    }
    TArray<const char*> tags;
    if (!ReadTags(call.args[0], "tag_get_assets", 1, tags))
        return;
    int32_t found = 0;
    const char** names = TagManager_GetAssetNames(tags.Count() > 0 ? &tags[0] : nullptr, tags.Count(), &found);
    for (int32_t i = 0; i < found; ++i)
        AppendString(call.result, names[i]);
    // Frees only the block of pointers, not the texts they point to, which AppendString has
    // already put into the result.
    MemFree(names);
}

void GetTags(BuiltinCall& call)
{
    EmptyArray(call.result);
    if (call.argc != 1 && call.argc != 2)
    {
        RuntimeError("asset_get_tags() - wrong number of arguments");
        return;
    }
    int32_t index = -1;
    int32_t kind = -1;
    if (!ReadAsset(call, 1, "asset_get_tags() - asset type argument is required", &index, &kind))
        return;
    // Null when there are no tags to give, which the loop condition tests so that the result stays
    // an empty array. The list is only read and is not freed here.
    const TagList* list = TagManager_GetAssetTags(index, kind);
    for (int32_t i = 0; list != nullptr && i < list->count; ++i)
        AppendString(call.result, list->tags[i]);
}

// The texts that differ between the builtins sharing ChangeTags: two runtime error messages and
// the name used in ReadTags' console lines.
struct TagChange
{
    const char* countMessage;
    const char* typeMessage;
    const char* consoleName;
};

// These objects are passed as template arguments by reference, which needs static storage; being
// constants at namespace scope gives them that.
constexpr TagChange kAdd{"asset_add_tags() - wrong number of arguments", "asset_add_tags() - asset type argument is required",
                         "asset_add_tags"};
constexpr TagChange kRemove{"asset_remove_tags() - wrong number of arguments",
                            "asset_remove_tags() - asset type argument is required", "asset_remove_tags"};
constexpr TagChange kHasAll{"asset_has_tag() - wrong number of arguments", "asset_has_tag() - asset type argument is required",
                            "asset_has_tag"};
constexpr TagChange kHasAny{"asset_has_any_tag() - wrong number of arguments",
                            "asset_has_any_tag() - asset type argument is required", "asset_has_tag"};

enum class TagOp
{
    Add,
    Remove,
    HasAll,
    HasAny,
};

// One body for four builtins, with the texts and the operation fixed at compile time. The asset is
// argument 0, the tags argument 1 and the optional kind argument 2.
template <const TagChange& C, TagOp Op> double ChangeTags(BuiltinCall& call)
{
    RValue_SetReal(&call.result, 0.0);
    if (call.argc != 2 && call.argc != 3)
    {
        RuntimeError("%s", C.countMessage);
        return 0.0;
    }
    int32_t index = -1;
    int32_t kind = -1;
    if (!ReadAsset(call, 2, C.typeMessage, &index, &kind))
        return 0.0;
    TArray<const char*> tags;
    // Read after the asset on purpose of order: reading a numeric asset or kind may run a struct's
    // valueOf, which could change the tag array whose texts are borrowed here.
    if (!ReadTags(call.args[1], C.consoleName, 2, tags))
        return 0.0;
    const char** t = tags.Count() > 0 ? &tags[0] : nullptr;
    bool done = false;
    switch (Op)
    {
    case TagOp::Add:
        done = TagManager_AddTags(index, kind, t, tags.Count());
        break;
    case TagOp::Remove:
        done = TagManager_RemoveTags(index, kind, t, tags.Count());
        break;
    case TagOp::HasAll:
        // The last flag decides the match: true asks for all of the tags, false in the next case
        // for at least one.
        done = TagManager_HasTags(index, kind, t, tags.Count(), true);
        break;
    case TagOp::HasAny:
        done = TagManager_HasTags(index, kind, t, tags.Count(), false);
        break;
    }
    return done ? 1.0 : 0.0;
}

// Takes no tags, so the optional kind moves up to argument 1, where ChangeTags has it at 2.
double ClearTags(BuiltinCall& call)
{
    RValue_SetReal(&call.result, 0.0);
    if (call.argc != 1 && call.argc != 2)
    {
        RuntimeError("asset_clear_tags() - wrong number of arguments");
        return 0.0;
    }
    int32_t index = -1;
    int32_t kind = -1;
    if (!ReadAsset(call, 1, "asset_clear_tags() - asset type argument is required", &index, &kind))
        return 0.0;
    return TagManager_ClearTags(index, kind) ? 1.0 : 0.0;
}

} // namespace

void TagManager_RegisterBuiltins()
{
    // The asset builtins take an optional kind argument: any count.
    RegisterBuiltin("tag_get_asset_ids", Builtin_Bind<GetAssetIds>, 2);
    RegisterBuiltin("tag_get_assets", Builtin_Bind<GetAssets>, 1);
    // With -1 the registration does not fix the count, so each of these handlers has to test argc
    // itself before touching its arguments.
    RegisterBuiltin("asset_get_tags", Builtin_Bind<GetTags>, -1);
    RegisterBuiltin("asset_add_tags", Builtin_Bind<ChangeTags<kAdd, TagOp::Add>>, -1);
    RegisterBuiltin("asset_remove_tags", Builtin_Bind<ChangeTags<kRemove, TagOp::Remove>>, -1);
    RegisterBuiltin("asset_has_tags", Builtin_Bind<ChangeTags<kHasAll, TagOp::HasAll>>, -1);
    RegisterBuiltin("asset_has_any_tag", Builtin_Bind<ChangeTags<kHasAny, TagOp::HasAny>>, -1);
    RegisterBuiltin("asset_clear_tags", Builtin_Bind<ClearTags>, -1);
}
