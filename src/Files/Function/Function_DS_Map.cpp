// The ds_map_* builtins. Maps are filled from other threads too (native
// extensions, asynchronous producers), so every builtin here runs under
// DsMutex.
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Main.h"
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_DS.h"
#include "Files/Support/Support_DsList.h"
#include "Files/Support/Support_DsMap.h"
#include "Files/Support/Support_DsSecure.h"

#include <vector>

namespace
{

// Implements the script builtins for maps: each map is a CDS_Map held in a shared table and named
// to scripts by an integer index. Functions that work on a map directly take a DsMutexScope first,
// fetch the pointer through MapOf and use it only while that lock is held, since another thread
// could otherwise destroy the map in between. A null from MapOf means there is no map to work on,
// and each caller then falls back to its own default result. The secure functions pass the index
// on to DsSecure_* instead, and DS_RegisterMapFunctions ties script names to the functions.
CDS_Map* MapOf(int32_t index)
{
    return DS_Require(DsMap_Find(index));
}

// (): 256 buckets; (n): n buckets.
double DsMapCreate(BuiltinCall& call)
{
    // The argument count picks the constructor, so a call without arguments never reaches
    // GetArgInt32. The new object goes straight to DsMap_NewIndex, and from then on only the
    // returned index refers to it.
    CDS_Map* map = call.argc >= 1 ? new CDS_Map(GetArgInt32(call.args, 0)) : new CDS_Map();
    return double(DsMap_NewIndex(map));
}

// A dead index inside the table does nothing; one outside it raises.
void DsMapDestroy(int32_t index)
{
    DsMutexScope lock;
    // The bound is the table's slot count, not the number of live maps. With a count of 3, index 1
    // goes on to DS_Destroy even if that map is already gone, while -1 and 3 raise. The count is
    // read under the same lock as the destroy, so the table cannot change between check and use.
    if (index < 0 || index >= DS_Table(DS_KIND_MAP).Count())
    {
        DS_RaiseNoIndex();
        return;
    }
    DS_Destroy(DS_KIND_MAP, index);
}

void DsMapClear(int32_t index)
{
    DsMutexScope lock;
    if (CDS_Map* map = MapOf(index))
        map->Clear();
}

void DsMapCopy(int32_t destination, int32_t source)
{
    DsMutexScope lock;
    CDS_Map* to = MapOf(destination);
    // The source is looked up only once the destination is known to exist, so a call with two bad
    // indices fails on the destination alone.
    const CDS_Map* from = to != nullptr ? MapOf(source) : nullptr;
    if (from != nullptr)
        to->Assign(from);
}

double DsMapSize(int32_t index)
{
    DsMutexScope lock;
    const CDS_Map* map = MapOf(index);
    // A missing map reports size 0, yet DsMapEmpty answers 0 (not empty) for it, so the two
    // results agree only for a map that exists.
    return map != nullptr ? double(map->Size()) : 0.0;
}

double DsMapEmpty(int32_t index)
{
    DsMutexScope lock;
    const CDS_Map* map = MapOf(index);
    return map != nullptr && map->Empty() ? 1.0 : 0.0;
}

double DsMapAdd(int32_t index, const RValue& key, const RValue& value)
{
    DsMutexScope lock;
    CDS_Map* map = MapOf(index);
    // The result is 1 only when the map exists and Add reports success; DsMapSet goes through Set
    // and returns nothing.
    return map != nullptr && map->Add(&key, &value) ? 1.0 : 0.0;
}

void DsMapSet(int32_t index, const RValue& key, const RValue& value)
{
    DsMutexScope lock;
    if (CDS_Map* map = MapOf(index))
        map->Set(&key, &value, nullptr);
}

RValue DsMapSetPre(int32_t index, const RValue& key, const RValue& value)
{
    DsMutexScope lock;
    CDS_Map* map = MapOf(index);
    if (map == nullptr)
        return DS_ValueResult(nullptr);
    // The result is built from the argument before Set runs, so it is the value passed in and does
    // not depend on what Set does to the entry.
    RValue r = DS_ValueResult(&value);
    map->Set(&key, &value, nullptr);
    return r;
}

RValue DsMapSetPost(int32_t index, const RValue& key, const RValue& value)
{
    DsMutexScope lock;
    RValue r;
    // Set receives r as its third argument and may fill it. Starting from undefined gives the call
    // a defined result when there is no map.
    RValue_SetUndefined(&r);
    if (CDS_Map* map = MapOf(index))
        map->Set(&key, &value, &r);
    // Only the base kind goes back to the script: list or map flags that came along with the value
    // are stripped, so the result is a plain value.
    r.kind &= KIND_MASK;
    return r;
}

// ds_map_add_list and ds_map_add_map: the nested argument must be a plain
// real whose truncated value names a container of the kind.
double AddNested(int32_t index, const RValue& key, const RValue& nested, DsKind kind, uint32_t flag,
                 const char* message)
{
    DsMutexScope lock;
    CDS_Map* map = MapOf(index);
    if (map == nullptr)
        return 0.0;
    // The kind is compared without masking, so a real that already carries a flag is refused, as
    // are strings and other number kinds. A real 3.7 is truncated and looks for container 3. The
    // lookup shares the lock with the Add below, so the container that was checked is still there
    // when the entry is made.
    if (nested.kind != KIND_REAL || DS_Find(kind, TruncToInt32(nested.real)) == nullptr)
    {
        RuntimeErrorText(message);
        return 0.0;
    }
    // The flag goes on a copy because the caller's argument is const. It is what FlagOf later
    // tests: the number 3 alone does not say whether it means a list, a map or just 3.
    RValue flagged = nested;
    flagged.kind |= flag;
    return map->Add(&key, &flagged) ? 1.0 : 0.0;
}

double DsMapAddList(int32_t index, const RValue& key, const RValue& list)
{
    return AddNested(index, key, list, DS_KIND_LIST, KIND_FLAG_LIST, "Invalid list index for value");
}

double DsMapAddMap(int32_t index, const RValue& key, const RValue& map)
{
    return AddNested(index, key, map, DS_KIND_MAP, KIND_FLAG_MAP, "Invalid map index for value");
}

double DsMapReplace(int32_t index, const RValue& key, const RValue& value)
{
    // The result is 1 even when MapOf finds no map, unlike ReplaceNested, which returns 0 in that
    // case.
    DsMutexScope lock;
    if (CDS_Map* map = MapOf(index))
        map->Replace(&key, &value);
    return 1.0;
}

// ds_map_replace_list and ds_map_replace_map: any number naming a container
// of the kind; its kind word keeps the low 28 bits and gains the flag. (A
// struct is its number, made in the argument phase: its valueOf may destroy
// the map.)
double ReplaceNested(int32_t index, const RValue& key, const RValue& nested, DsKind kind, uint32_t flag,
                     const char* message)
{
    DsMutexScope lock;
    CDS_Map* map = MapOf(index);
    if (map == nullptr)
        return 0.0;
    // The number is read from a copy without flag bits, so a value that is already marked as a
    // nested list or map still converts by its base kind. AddNested would refuse such a value.
    RValue plain = nested;
    plain.kind &= KIND_MASK;
    const int32_t target = ValueToInt32(&plain);
    if (DS_Find(kind, target) == nullptr)
    {
        RuntimeErrorText(message);
        return 0.0;
    }
    // A map may not become a value of itself. Lists are exempt because they are numbered in a
    // table of their own: list 2 inside map 2 is a different container. Only a direct
    // self-reference is compared here.
    if (kind == DS_KIND_MAP && target == index)
    {
        RuntimeErrorText("Unable to use same map for replace");
        return 0.0;
    }
    RValue flagged = nested;
    // Clearing the top four bits first means none of them carries over from the argument; whatever
    // is set there afterwards comes from flag alone.
    flagged.kind = (flagged.kind & 0x0FFFFFFFu) | flag;
    map->Replace(&key, &flagged);
    return 1.0;
}

// The BuiltinPlain parameter has the argument reduced to a plain value before the body runs, so no
// script code can run between the map lookup and the Replace.
double DsMapReplaceList(int32_t index, const RValue& key, const BuiltinPlain<>& list)
{
    return ReplaceNested(index, key, list, DS_KIND_LIST, KIND_FLAG_LIST, "Invalid list index for value");
}

double DsMapReplaceMap(int32_t index, const RValue& key, const BuiltinPlain<>& map)
{
    return ReplaceNested(index, key, map, DS_KIND_MAP, KIND_FLAG_MAP, "Invalid map index for value");
}

void DsMapDelete(int32_t index, const RValue& key)
{
    DsMutexScope lock;
    if (CDS_Map* map = MapOf(index))
        map->Delete(&key);
}

double DsMapExists(int32_t index, const RValue& key)
{
    DsMutexScope lock;
    const CDS_Map* map = MapOf(index);
    return map != nullptr && map->Exists(&key) ? 1.0 : 0.0;
}

// (idx [, array]): every key (or value) appended to the array, or to a new
// one; undefined for an empty map without an array.
void ToArray(BuiltinCall& call, int32_t index, bool values)
{
    DsMutexScope lock;
    const CDS_Map* map = MapOf(index);
    if (map == nullptr)
        return;
    RValue* target = nullptr;
    if (call.argc >= 2)
    {
        // The type check comes before the map's emptiness matters, so a second argument that is
        // not an array raises even for an empty map. An empty map with a valid array returns that
        // array with nothing appended.
        target = &call.args[1];
        if ((target->kind & KIND_MASK) != KIND_ARRAY)
        {
            RuntimeError("expected array got %s\n", ValueKindName(target));
            return;
        }
    }
    else if (map->Empty())
    {
        return;
    }
    RValue& result = call.result;
    // The old result is released before it is overwritten. The early returns above leave
    // call.result as the caller set it up.
    RValue_Free(&result);
    // An argument of array kind whose arr pointer is null is treated like a missing one and gets a
    // new array.
    if (target != nullptr && target->arr != nullptr)
    {
        RValue_Copy(&result, target);
    }
    else
    {
        result.arr = NewArrayObject();
        result.flags = 0;
        result.kind = KIND_ARRAY;
    }
    // Both branches leave a non-null arr in the result, so the loop appends in one way for the
    // given array and the new one.
    RefDynamicArrayOfRValue* array = result.arr;
    map->ForEach([&](const DsMapEntry* e) { array->Append(values ? &e->value : &e->key); });
}

void DsMapKeysToArray(BuiltinCall& call, int32_t index)
{
    ToArray(call, index, false);
}

void DsMapValuesToArray(BuiltinCall& call, int32_t index)
{
    ToArray(call, index, true);
}

RValue DsMapFindValue(int32_t index, const RValue& key)
{
    DsMutexScope lock;
    const CDS_Map* map = MapOf(index);
    const DsMapEntry* e = map != nullptr ? map->Find(&key) : nullptr;
    // A missing key and a missing map give the same result. The return value is built before the
    // lock is released, while the entry pointer is still valid.
    return DS_ValueResult(e != nullptr ? &e->value : nullptr);
}

// KIND_BOOL: whether the value carries the flag; undefined when absent.
RValue FlagOf(int32_t index, const RValue& key, uint32_t flag)
{
    DsMutexScope lock;
    RValue r;
    RValue_SetUndefined(&r);
    const CDS_Map* map = MapOf(index);
    // Looks at the flag bit alone and not at whether the container still exists, so a nested list
    // that was destroyed later still answers true here.
    if (const DsMapEntry* e = map != nullptr ? map->Find(&key) : nullptr)
        RValue_SetBool(&r, (e->value.kind & flag) != 0);
    return r;
}

RValue DsMapIsMap(int32_t index, const RValue& key)
{
    return FlagOf(index, key, KIND_FLAG_MAP);
}

RValue DsMapIsList(int32_t index, const RValue& key)
{
    return FlagOf(index, key, KIND_FLAG_LIST);
}

// Shared by the four key-walking builtins: a null entry, from a missing map or from a walk with no
// further key, becomes the result for null.
RValue KeyResult(const DsMapEntry* e)
{
    return DS_ValueResult(e != nullptr ? &e->key : nullptr);
}

RValue DsMapFindPrevious(int32_t index, const RValue& key)
{
    // The walk keeps no cursor between calls. Each step finds its place again from the key passed
    // in, and the lock covers one step only, so the map may change between two steps.
    DsMutexScope lock;
    const CDS_Map* map = MapOf(index);
    return KeyResult(map != nullptr ? map->FindPrevious(&key) : nullptr);
}

RValue DsMapFindNext(int32_t index, const RValue& key)
{
    DsMutexScope lock;
    const CDS_Map* map = MapOf(index);
    return KeyResult(map != nullptr ? map->FindNext(&key) : nullptr);
}

RValue DsMapFindFirst(int32_t index)
{
    DsMutexScope lock;
    const CDS_Map* map = MapOf(index);
    return KeyResult(map != nullptr ? map->FindFirst() : nullptr);
}

RValue DsMapFindLast(int32_t index)
{
    DsMutexScope lock;
    const CDS_Map* map = MapOf(index);
    return KeyResult(map != nullptr ? map->FindLast() : nullptr);
}

RValue DsMapWrite(int32_t index)
{
    DsMutexScope lock;
    const CDS_Map* map = MapOf(index);
    return DS_TextResult(map != nullptr ? map->WriteToString() : nullptr);
}

// (idx, text [, ignored]).
void DsMapRead(int32_t index, const char* text)
{
    DsMutexScope lock;
    if (CDS_Map* map = MapOf(index))
        map->ReadFromString(text);
}

// ---- Machine-bound map files (Support_DsSecure.h) ---------------------------

double DsMapSecureSave(int32_t index, const char* fileName)
{
    // The script gets 0 whatever the save did; nothing of its outcome is passed on.
    DsSecure_Save(index, fileName);
    return 0.0;
}

double DsMapSecureLoad(const char* fileName)
{
    return double(DsSecure_Load(fileName));
}

// From the buffer's position to its end.
double DsMapSecureLoadBuffer(int32_t bufferIndex)
{
    IBuffer* buffer = Buffer_Get(bufferIndex);
    if (buffer == nullptr)
        return -1.0;
    // The subtraction is made only when the position lies before the end, so the count cannot go
    // negative. Size 100 at position 40 gives 60 bytes; position 100 gives 0.
    const int32_t available = buffer->m_Position < buffer->m_Size ? buffer->m_Size - buffer->m_Position : 0;
    // The extra byte keeps the vector non-empty, so data() is a usable pointer even when nothing
    // is available. It is not part of the input: DsSecure_Decode is told only the count that
    // ReadBlock returned.
    std::vector<uint8_t> bytes(size_t(available) + 1);
    const int32_t read = buffer->ReadBlock(bytes.data(), 1, available);
    return double(DsSecure_Decode(bytes.data(), size_t(read)));
}

// One text value at the buffer's position; that write's result.
double DsMapSecureSaveBuffer(int32_t index, int32_t bufferIndex)
{
    IBuffer* buffer = Buffer_Get(bufferIndex);
    if (buffer == nullptr)
    {
        RuntimeError("Illegal Buffer Index %d", bufferIndex);
        return -1.0;
    }
    const std::string bytes = DsSecure_Encode(index);
    // The text passes as a C string, so the encoded form must not contain a zero byte or it would
    // be cut there. The buffer's own m_Value serves as scratch space, and it is freed after Write
    // has used it so that the string does not stay behind.
    SetStringValue(&buffer->m_Value, bytes.c_str());
    const int result = buffer->Write(eBuffer_Text, &buffer->m_Value);
    RValue_Free(&buffer->m_Value);
    return double(result);
}

} // namespace

void DS_RegisterMapFunctions()
{
    // Builtin_Bind adapts each typed function to the common builtin signature. The two to_array
    // entries are registered with -1, and ToArray looks at call.argc itself to see whether an
    // array was passed.
    RegisterBuiltin("ds_map_create", Builtin_Bind<DsMapCreate>, 0);
    RegisterBuiltin("ds_map_destroy", Builtin_Bind<DsMapDestroy>, 1);
    RegisterBuiltin("ds_map_clear", Builtin_Bind<DsMapClear>, 1);
    RegisterBuiltin("ds_map_copy", Builtin_Bind<DsMapCopy>, 2);
    RegisterBuiltin("ds_map_size", Builtin_Bind<DsMapSize>, 1);
    RegisterBuiltin("ds_map_empty", Builtin_Bind<DsMapEmpty>, 1);
    RegisterBuiltin("ds_map_add", Builtin_Bind<DsMapAdd>, 3);
    RegisterBuiltin("ds_map_set", Builtin_Bind<DsMapSet>, 3);
    RegisterBuiltin("ds_map_set_pre", Builtin_Bind<DsMapSetPre>, 3);
    RegisterBuiltin("ds_map_set_post", Builtin_Bind<DsMapSetPost>, 3);
    RegisterBuiltin("ds_map_add_list", Builtin_Bind<DsMapAddList>, 3);
    RegisterBuiltin("ds_map_add_map", Builtin_Bind<DsMapAddMap>, 3);
    RegisterBuiltin("ds_map_replace", Builtin_Bind<DsMapReplace>, 3);
    RegisterBuiltin("ds_map_replace_list", Builtin_Bind<DsMapReplaceList>, 3);
    RegisterBuiltin("ds_map_replace_map", Builtin_Bind<DsMapReplaceMap>, 3);
    RegisterBuiltin("ds_map_delete", Builtin_Bind<DsMapDelete>, 2);
    RegisterBuiltin("ds_map_exists", Builtin_Bind<DsMapExists>, 2);
    RegisterBuiltin("ds_map_keys_to_array", Builtin_Bind<DsMapKeysToArray>, -1);
    RegisterBuiltin("ds_map_values_to_array", Builtin_Bind<DsMapValuesToArray>, -1);
    RegisterBuiltin("ds_map_find_value", Builtin_Bind<DsMapFindValue>, 2);
    RegisterBuiltin("ds_map_is_map", Builtin_Bind<DsMapIsMap>, 2);
    RegisterBuiltin("ds_map_is_list", Builtin_Bind<DsMapIsList>, 2);
    RegisterBuiltin("ds_map_find_previous", Builtin_Bind<DsMapFindPrevious>, 2);
    RegisterBuiltin("ds_map_find_next", Builtin_Bind<DsMapFindNext>, 2);
    RegisterBuiltin("ds_map_find_first", Builtin_Bind<DsMapFindFirst>, 1);
    RegisterBuiltin("ds_map_find_last", Builtin_Bind<DsMapFindLast>, 1);
    RegisterBuiltin("ds_map_write", Builtin_Bind<DsMapWrite>, 1);
    RegisterBuiltin("ds_map_read", Builtin_Bind<DsMapRead>, 2);
    RegisterBuiltin("ds_map_secure_save", Builtin_Bind<DsMapSecureSave>, 2);
    RegisterBuiltin("ds_map_secure_load", Builtin_Bind<DsMapSecureLoad>, 1);
    RegisterBuiltin("ds_map_secure_load_buffer", Builtin_Bind<DsMapSecureLoadBuffer>, 1);
    RegisterBuiltin("ds_map_secure_save_buffer", Builtin_Bind<DsMapSecureSaveBuffer>, 2);
}
