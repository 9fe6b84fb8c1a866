// Variable names and ids. Builtin variables are ids 0 to 499 (their index in
// the builtin-variable table); user variables (instance and global
// variables, struct members) share the ids from 100000, where id - 100000
// indexes the name array.
#pragma once

#include <cstdint>

class ZrObjectBase;

constexpr int32_t VARIABLE_ID_USER_BASE = 100000;

// The counts of the variable chunk's header (0 for the old layout): global
// slots, instance variables (as read, before 0 becomes 2) and the largest
// local count of any code block.
struct VariChunkCounts
{
    int32_t globals;
    int32_t instances;
    int32_t maxLocals;
};
extern VariChunkCounts g_VariCounts;

// Frees and resizes the slot-name list and the name array to the given
// capacities and makes an empty name map (128 slots).
void Variable_InitTables(int32_t slotNameCapacity, int32_t nameCapacity);
// Load-time resolution: slot-name list, name map, builtin variables, else a
// new id appended to the name array.
int32_t Variable_FindOrAddInstance(const char* name);
// Older games: builtin variable, else position in the legacy list + 100000.
int32_t Variable_FindOrAddGlobal(const char* name);
// Name-map lookup only; -1 when unknown. Adds nothing.
int32_t Variable_FindInstance(const char* name);
// The same lookup for a name asked again and again (the members every
// function-value call looks for): the answer, found or not, is kept in the
// caller's cache until the tables are made anew or gain a name, since an id
// once given stays the name's while they last. A zeroed cache holds nothing.
struct VariableIdCache
{
    uint32_t generation;
    int32_t id;
};
// Counts the times the tables were made anew or gained a name; cache
// entries of an older count are stale (a name found absent may be there
// now). Never 0, which is an empty cache's.
extern uint32_t g_VariableTablesGeneration;
int32_t Variable_FindInstanceUncached(VariableIdCache* cache, const char* name);
inline int32_t Variable_FindInstanceCached(VariableIdCache* cache, const char* name)
{
    if (cache->generation == g_VariableTablesGeneration)
        return cache->id;
    return Variable_FindInstanceUncached(cache, name);
}
inline uint32_t Variable_TablesGeneration()
{
    return g_VariableTablesGeneration;
}
int32_t Variable_FindInstance(const void* ignored, const char* name);
// Run-time resolution: name map, builtin variables, else a new id (the first
// free slot of the name array is reused).
int32_t Variable_GetOrAddInstance(const char* name);
// Debugger lookup: builtin variable, then (unless kind is 3 or above 4) the name map.
int32_t Variable_Find(const char* name, int32_t kind);
// Never fails: builtin names, the name array, the legacy list, then "<unknown variable>".
const char* Variable_GetName(int32_t id);
// Older games name globals by their position in the legacy list.
void Variable_SetLegacyIds(bool legacy);
int32_t Variable_NameCount();

// Defined-variable flags, one byte per user id.
struct VariableDefinedFlags
{
    uint8_t* flags;
    int32_t count;
};
extern VariableDefinedFlags g_VariableDefinedFlags;
constexpr int32_t VARIABLE_DEFINED_FLAG_COUNT = 10000;
void Variable_InitDefinedFlags();
bool Variable_IsDefined(int32_t id);

// Local-variable names of the function chunk: per code entry its name and
// its locals' names. The block is {u32 entry count; per entry {u32 local
// count, u32 name offset} followed by that many {u32 index, u32 name
// offset}}; name offsets point at NUL-terminated text in the image (0 gives
// an empty name). False when the block is cut short.
bool Variable_LoadLocalNames(const uint8_t* block, uint32_t blockSize, const uint8_t* image,
                             uint32_t imageSize);
struct LocalNameEntry
{
    char* codeName;
    int32_t count;
    char** names;
};
int32_t Variable_LocalNameEntryCount();
const LocalNameEntry* Variable_LocalNameEntry(int32_t index);
void Variable_FreeLocalNames();

// Shutdown: frees the builtin-variable names and the defined flags.
void Variable_Free();
// Back to the start-up state: empty name tables of their first size, no
// local names, no defined flags, no builtin variables, the chunk counts 0.
void Variable_ResetState();

// The instance-variable count (g_VariableInstanceCount,
// Variable_StructMemberCapacity) and the global object (g_pGlobalObject)
// belong to the object model.
#include "Files/Code/Code_Object.h"
