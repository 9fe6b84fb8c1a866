/*
 * Keeps the tables that turn variable names into ids and ids back into names. Names are owned
 * copies in arrays, and the id of a user variable is its array position plus 100000; a hash map,
 * whose keys point at the main array's copies, answers lookups by name. Adding to that array or
 * rebuilding the tables moves a generation counter, which makes cached lookups stale. The same
 * static object holds the older games' global names and the local-variable names, while the
 * defined flags sit in a global beside it.
 */
#include "Files/Code/Code_Variable.h"

#include "Files/Code/Code_RValue.h"
#include "Files/Code/Variable_BuiltIn.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Array.h"
#include "Platform/Platform_OpenHashMap.h"

#include <cstring>

VariChunkCounts g_VariCounts = {0, 0, 0};

VariableDefinedFlags g_VariableDefinedFlags = {nullptr, 0};

namespace
{

using NameMap = OpenHashMap<const char*, int32_t>;

constexpr int32_t kNameGrowStep = 8;
constexpr int32_t kNameMapCapacity = 128;

// A growable array of owned names, null where a position has none.
struct NameArray
{
    TArray<char*> names;

    int32_t Count() const { return names.Count(); }
    // Frees every name and makes room for newCapacity of them.
    void Reset(int32_t newCapacity)
    {
        // The main array's strings are also the map's keys, so its owner deletes the map before
        // calling this.
        for (char* name : names)
            MemFree(name);
        names.Free();
        if (newCapacity > 0)
            names.Reserve(newCapacity);
    }
    // Stores a copy at position, growing the array to reach it.
    char* Put(int32_t position, const char* name)
    {
        // Callers pass a position from 0 to Count(), so this adds at most one element. That
        // element has to come out null, because the next line frees whatever it holds.
        if (position >= names.Count() && !names.Resize(position + 1))
            return nullptr;
        // The old text goes before the copy is made, so name must not point at it.
        MemFree(names[position]);
        names[position] = DuplicateString(name);
        return names[position];
    }
};

struct VariableTables
{
    NameArray names;     // id - 100000 -> name
    NameArray slotNames; // never filled for bytecode games
    NameArray legacy;    // global names of older games
    NameMap* map = nullptr;
    bool legacyIds = false;
    LocalNameEntry* locals = nullptr;
    int32_t localCount = 0;

    VariableTables()
    {
        names.Reset(kNameGrowStep);
        slotNames.Reset(kNameGrowStep);
        legacy.Reset(kNameGrowStep);
    }
    // Variable_FreeLocalNames works on s_Tables itself, so this destructor is right only for that
    // one object.
    ~VariableTables()
    {
        delete map;
        map = nullptr;
        names.Reset(0);
        slotNames.Reset(0);
        legacy.Reset(0);
        Variable_FreeLocalNames();
        MemFree(g_VariableDefinedFlags.flags);
        g_VariableDefinedFlags = VariableDefinedFlags{nullptr, 0};
    }
};
VariableTables s_Tables;

void NewTablesGeneration()
{
    // Past 4294967295 the counter wraps to 0, which marks an empty cache, so it moves on to 1.
    if (++g_VariableTablesGeneration == 0)
        g_VariableTablesGeneration = 1;
}

NameMap& Map()
{
    if (s_Tables.map == nullptr)
        s_Tables.map = new NameMap(kNameMapCapacity);
    return *s_Tables.map;
}

int32_t MapFind(const char* name)
{
    if (s_Tables.map == nullptr)
        return -1;
    const NameMap::Entry* e = s_Tables.map->Find(name);
    return e != nullptr ? e->value : -1;
}

int32_t FindIn(const NameArray& array, const char* name)
{
    for (int32_t i = 0; i < array.Count(); ++i)
    {
        if (array.names[i] != nullptr && strcmp(array.names[i], name) == 0)
            return i;
    }
    return -1;
}

// Adds name at position of the name array and to the map; the map's key is
// the array's copy.
int32_t AddName(int32_t position, const char* name)
{
    const char* copy = s_Tables.names.Put(position, name);
    if (copy == nullptr)
        return -1;
    // Position 3 becomes id 100003, and Variable_GetName takes the same offset off again.
    const int32_t id = position + VARIABLE_ID_USER_BASE;
    Map().Insert(copy, id);
    NewTablesGeneration();
    return id;
}

} // namespace

// The map is dropped before the strings its keys point at, then made anew at once. The legacy
// list, the legacy-id switch and the local names are left as they were.
void Variable_InitTables(int32_t slotNameCapacity, int32_t nameCapacity)
{
    NewTablesGeneration();
    delete s_Tables.map;
    s_Tables.map = nullptr;
    s_Tables.slotNames.Reset(slotNameCapacity > 0 ? slotNameCapacity : 0);
    s_Tables.names.Reset(nameCapacity > 0 ? nameCapacity : 0);
    Map();
}

int32_t Variable_FindOrAddInstance(const char* name)
{
    if (name == nullptr)
        return -1;
    const int32_t slot = FindIn(s_Tables.slotNames, name);
    if (slot >= 0)
        return slot;
    const int32_t known = MapFind(name);
    if (known >= 0)
        return known;
    const int32_t builtin = Variable_BuiltIn_Find(name);
    if (builtin >= 0)
        return builtin;
    return AddName(s_Tables.names.Count(), name);
}

// The legacy list is numbered apart from the main array, so id 100000 can stand for a different
// name in each. The map never sees these names, so the generation does not change.
int32_t Variable_FindOrAddGlobal(const char* name)
{
    if (name == nullptr)
        return -1;
    const int32_t builtin = Variable_BuiltIn_Find(name);
    if (builtin >= 0)
        return builtin;
    int32_t position = FindIn(s_Tables.legacy, name);
    if (position < 0)
    {
        position = s_Tables.legacy.Count();
        if (s_Tables.legacy.Put(position, name) == nullptr)
            return -1;
    }
    return position + VARIABLE_ID_USER_BASE;
}

int32_t Variable_FindInstance(const char* name)
{
    if (name == nullptr)
        return -1;
    return MapFind(name);
}

uint32_t g_VariableTablesGeneration = 1;

// The lookup adds nothing, so the generation stored after it still belongs to the answer.
int32_t Variable_FindInstanceUncached(VariableIdCache* cache, const char* name)
{
    // An absent name is kept too: only a new name or new tables change it.
    const int32_t id = Variable_FindInstance(name);
    *cache = VariableIdCache{g_VariableTablesGeneration, id};
    return id;
}

int32_t Variable_FindInstance(const void* ignored, const char* name)
{
    (void)ignored;
    return Variable_FindInstance(name);
}

// Unlike the load-time version this skips slotNames, and it reuses holes: with five positions and
// the third null, a new name gets position 2 and id 100002.
int32_t Variable_GetOrAddInstance(const char* name)
{
    if (name == nullptr)
        return -1;
    const int32_t known = MapFind(name);
    if (known >= 0)
        return known;
    const int32_t builtin = Variable_BuiltIn_Find(name);
    if (builtin >= 0)
        return builtin;
    // Holes are filled first so that ids stay dense.
    int32_t position = s_Tables.names.Count();
    for (int32_t i = 0; i < s_Tables.names.Count(); ++i)
    {
        if (s_Tables.names.names[i] == nullptr)
        {
            position = i;
            break;
        }
    }
    return AddName(position, name);
}

int32_t Variable_Find(const char* name, int32_t kind)
{
    if (name == nullptr)
        return -1;
    const int32_t builtin = Variable_BuiltIn_Find(name);
    if (builtin >= 0)
        return builtin;
    if (kind == 3 || kind > 4)
        return -1;
    return MapFind(name);
}

const char* Variable_GetName(int32_t id)
{
    if (id < VARIABLE_ID_USER_BASE)
        return Variable_BuiltIn_GetName(id);
    const int64_t position = int64_t(id) - VARIABLE_ID_USER_BASE;
    // Both lists are tried in either mode: with legacy ids off, id 100002 looks at names[2] first
    // and turns to legacy[2] when that is null or past the end.
    const NameArray& first = s_Tables.legacyIds ? s_Tables.legacy : s_Tables.names;
    const NameArray& second = s_Tables.legacyIds ? s_Tables.names : s_Tables.legacy;
    if (position < first.Count() && first.names[position] != nullptr)
        return first.names[position];
    if (position < second.Count() && second.names[position] != nullptr)
        return second.names[position];
    return "<unknown variable>";
}

void Variable_SetLegacyIds(bool legacy)
{
    s_Tables.legacyIds = legacy;
}

int32_t Variable_NameCount()
{
    return s_Tables.names.Count();
}

// --- Defined flags ---

void Variable_InitDefinedFlags()
{
    MemFree(g_VariableDefinedFlags.flags);
    g_VariableDefinedFlags.flags = static_cast<uint8_t*>(MemAlloc(VARIABLE_DEFINED_FLAG_COUNT));
    g_VariableDefinedFlags.count = g_VariableDefinedFlags.flags != nullptr ? VARIABLE_DEFINED_FLAG_COUNT : 0;
}

bool Variable_IsDefined(int32_t id)
{
    if (id < VARIABLE_ID_USER_BASE || g_VariableDefinedFlags.flags == nullptr)
        return false;
    const int64_t index = int64_t(id) - VARIABLE_ID_USER_BASE;
    if (index >= g_VariableDefinedFlags.count)
        return false;
    return g_VariableDefinedFlags.flags[index] != 0;
}

// --- Local-variable names ---

namespace
{

// Reads a u32 at offset when 4 bytes remain.
bool ReadU32(const uint8_t* block, uint32_t size, uint64_t offset, uint32_t* out)
{
    // The 64-bit offset keeps the sum from wrapping. With a size of 8, offset 4 passes and offset
    // 5 fails; out is left alone on failure. The bytes are read low byte first.
    if (offset + 4 > size)
        return false;
    *out = uint32_t(block[offset]) | uint32_t(block[offset + 1]) << 8 | uint32_t(block[offset + 2]) << 16 |
           uint32_t(block[offset + 3]) << 24;
    return true;
}

// A copy of the text at offset in the image ("" for offset 0 or outside it).
char* CopyImageText(const uint8_t* image, uint32_t imageSize, uint32_t offset)
{
    if (offset == 0 || image == nullptr || offset >= imageSize)
        return DuplicateString("");
    const char* text = reinterpret_cast<const char*>(image + offset);
    // strnlen stops at the image's end, so text that lacks its NUL is cut there.
    const size_t n = strnlen(text, imageSize - offset);
    char* copy = static_cast<char*>(MemAllocNoClear(n + 1));
    if (copy != nullptr)
    {
        memcpy(copy, text, n);
        copy[n] = '\0';
    }
    return copy;
}

} // namespace

bool Variable_LoadLocalNames(const uint8_t* block, uint32_t blockSize, const uint8_t* image,
                             uint32_t imageSize)
{
    // Old names go even if the new block turns out bad. A failure further down keeps the entries
    // read so far, and localCount says how many.
    Variable_FreeLocalNames();
    uint32_t count = 0;
    // Success here also means blockSize is at least 4, so blockSize - 4 cannot wrap. A block of 20
    // bytes allows (20 - 4) / 8 = 2 entries.
    if (block == nullptr || !ReadU32(block, blockSize, 0, &count))
        return false;
    // Each entry takes at least 8 bytes, which bounds a corrupt count.
    if (count > (blockSize - 4) / 8)
        return false;
    // entry.count is written only when a local name is stored, so this memory has to come back
    // zeroed for entries without locals.
    auto* entries =
        static_cast<LocalNameEntry*>(MemAlloc(sizeof(LocalNameEntry) * size_t(count > 0 ? count : 1)));
    if (entries == nullptr)
        return false;
    // Handed to the table before the loop so that an early return leaks nothing:
    // Variable_FreeLocalNames finds what was filled in.
    s_Tables.locals = entries;
    uint64_t offset = 4;
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t localCount = 0, nameOffset = 0;
        if (!ReadU32(block, blockSize, offset, &localCount) ||
            !ReadU32(block, blockSize, offset + 4, &nameOffset))
            return false;
        offset += 8;
        // Checks the whole run of locals at once, which is why the two reads in the inner loop
        // need no test. With 16 bytes left, 2 locals pass and 3 do not.
        if (uint64_t(localCount) * 8 > blockSize - offset)
            return false;
        LocalNameEntry& entry = entries[i];
        entry.codeName = CopyImageText(image, imageSize, nameOffset);
        entry.names = static_cast<char**>(MemAlloc(sizeof(char*) * size_t(localCount > 0 ? localCount : 1)));
        ++s_Tables.localCount;
        for (uint32_t j = 0; j < localCount; ++j)
        {
            uint32_t index = 0, localName = 0;
            ReadU32(block, blockSize, offset, &index);
            ReadU32(block, blockSize, offset + 4, &localName);
            offset += 8;
            if (entry.names != nullptr)
            {
                entry.names[j] = CopyImageText(image, imageSize, localName);
                entry.count = int32_t(j + 1);
            }
        }
    }
    return true;
}

int32_t Variable_LocalNameEntryCount()
{
    return s_Tables.localCount;
}

const LocalNameEntry* Variable_LocalNameEntry(int32_t index)
{
    if (index < 0 || index >= s_Tables.localCount)
        return nullptr;
    return &s_Tables.locals[index];
}

// Also copes with a load that stopped midway, since it visits only counted entries and counted
// names.
void Variable_FreeLocalNames()
{
    for (int32_t i = 0; i < s_Tables.localCount; ++i)
    {
        LocalNameEntry& entry = s_Tables.locals[i];
        MemFree(entry.codeName);
        for (int32_t j = 0; j < entry.count; ++j)
            MemFree(entry.names[j]);
        MemFree(entry.names);
    }
    MemFree(s_Tables.locals);
    s_Tables.locals = nullptr;
    s_Tables.localCount = 0;
}

// --- Shutdown and sizes ---

void Variable_Free()
{
    Variable_BuiltIn_Clear();
    MemFree(g_VariableDefinedFlags.flags);
    g_VariableDefinedFlags = VariableDefinedFlags{nullptr, 0};
}

// Same order as Variable_InitTables, map before names, but no new map is made; the next added name
// creates one.
void Variable_ResetState()
{
    NewTablesGeneration();
    delete s_Tables.map;
    s_Tables.map = nullptr;
    s_Tables.names.Reset(kNameGrowStep);
    s_Tables.slotNames.Reset(kNameGrowStep);
    s_Tables.legacy.Reset(kNameGrowStep);
    s_Tables.legacyIds = false;
    Variable_FreeLocalNames();
    Variable_Free();
    g_VariCounts = VariChunkCounts{0, 0, 0};
}
