/*
 * Keeps the game's paths in two arrays that share one index, one for the path object and one for
 * its name, and fills them from the path chunk. Loading checks the count and the offset table
 * first, then frees the old table, sizes both arrays and reads one record for each non-zero
 * offset. Paths made at run time go through one append step that adds to both arrays together.
 * Deleting nulls both entries but keeps the slot, so the indices of the other paths do not move.
 */
#include "Files/Path/Path_Main.h"

#include "Files/Code/Code_Error.h"
#include "Files/Path/Path_Class.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Array.h"

#include <cstdio>
#include <cstring>

namespace
{

// Five 32-bit fields. The points follow directly, so for a record at offset 100 they start at 120.
constexpr uint32_t kRecordBytes = 20; // name, kind, closed, precision, point count
constexpr uint32_t kPointBytes = 12;

// Parallel arrays: a slot's path (null when empty) and its name (owned).
struct PathTable
{
    TArray<CPath*> paths;
    TArray<char*> names;
};
PathTable g_Paths;

// The text is an allocated copy that the table owns and releases with MemFree. The buffer is large
// enough: 9 characters of prefix, at most 11 for the number and the terminator make 21.
char* NewPathName(int32_t index)
{
    char text[32];
    snprintf(text, sizeof text, "__newpath%d", index);
    return MemCopyText(text);
}

// Appends a slot; false when the table cannot grow. The capacity grows by
// half (or by 11 when that gives no room).
bool AppendSlot(CPath* path, char* name, bool exact)
{
    const int32_t count = g_Paths.paths.Count();
    if (count == g_Paths.paths.Capacity())
    {
        int32_t capacity = count + 1;
        if (!exact)
        {
            // From an empty table 0 * 3 / 2 gives no room, so the first capacity is 11; after that
            // it goes to 16 and then 24.
            capacity = g_Paths.paths.Capacity() * 3 / 2;
            if (capacity <= count)
                capacity = count + 11;
        }
        if (!g_Paths.paths.Reserve(capacity) || !g_Paths.names.Reserve(capacity))
            return false;
    }
    g_Paths.paths.Add(path);
    g_Paths.names.Add(name);
    return true;
}

// The offset counts from the start of the whole file, not from the chunk.
bool ReadRecord(int32_t index, uint32_t at)
{
    if (!GameFile_Fits(at, kRecordBytes))
        return GameFile_LoadFailure("PATH", "path %d lies outside the file", index);
    const uint32_t nameRef = GameFile_U32At(at);
    const char* name = GameFile_StringAt(nameRef);
    // A name reference of 0 is accepted as it stands; a non-zero one that leads to no string is an
    // error.
    if (nameRef != 0 && name == nullptr)
        return GameFile_LoadFailure("PATH", "the name of path %d lies outside the file", index);
    // The sums are made in 64 bits so that an offset near the top of the 32-bit range cannot wrap
    // round to the start of the file.
    const int32_t kind = GameFile_I32At(uint64_t(at) + 4);
    const bool closed = GameFile_U32At(uint64_t(at) + 8) != 0;
    const int32_t precision = GameFile_I32At(uint64_t(at) + 12);
    const uint32_t points = GameFile_U32At(uint64_t(at) + 16);
    // The first test keeps the size of the points in bytes within a signed 32-bit number, the
    // second keeps them inside the file.
    if (points > uint32_t(INT32_MAX) / kPointBytes ||
        !GameFile_Fits(uint64_t(at) + kRecordBytes, uint64_t(kPointBytes) * points))
        return GameFile_LoadFailure("PATH", "the %u points of path %d run past the end of the file", points,
                                    index);
    // Allocated after the last check, so none of the failure returns above has a path to free.
    CPath* path = new CPath();
    path->LoadFromChunk(kind, closed, precision, g_GameFile.base + at + kRecordBytes, points);
    g_Paths.paths[index] = path;
    g_Paths.names[index] = MemCopyText(name);
    return true;
}

} // namespace

void Path_Init()
{
    Path_FreeAll();
}

bool Path_Load(const uint8_t* payload, uint32_t length)
{
    if (length < 4)
        return GameFile_LoadFailure("PATH", "the chunk is %u bytes long, too short for its path count",
                                    length);
    const uint32_t count = GameFile_ReadU32(payload);
    if (4 + 4ull * count > length)
        return GameFile_LoadFailure("PATH", "the path table (%u paths) runs past the end of the chunk",
                                    count);
    // A chunk that fails either check above leaves the current table as it was.
    Path_FreeAll();
    if (!g_Paths.paths.Resize(int32_t(count)) || !g_Paths.names.Resize(int32_t(count)))
        return GameFile_LoadFailure("PATH", "no memory for %u paths", count);
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t at = GameFile_ReadU32(payload + 4 + 4ull * i);
        if (at != 0 && !ReadRecord(int32_t(i), at))
            return false;
    }
    return true;
}

void Path_FreeAll()
{
    for (CPath* path : g_Paths.paths)
        delete path;
    for (char* name : g_Paths.names)
        MemFree(name);
    g_Paths.paths.Free();
    g_Paths.names.Free();
}

void Path_FreeAllOnLoad()
{
    Path_FreeAll();
}

bool Path_Exists(int32_t index)
{
    return Path_Find(index) != nullptr;
}

CPath* Path_Find(int32_t index)
{
    return g_Paths.paths.ValueAt(index);
}

const char* Path_GetName(int32_t index)
{
    if (!Path_Exists(index))
        return "<undefined>";
    // A live path without a name gives the empty string, so callers never receive null.
    const char* name = g_Paths.names[index];
    return name != nullptr ? name : "";
}

int32_t Path_FindByName(const char* name)
{
    if (name == nullptr)
        return -1;
    for (int32_t i = 0; i < g_Paths.paths.Count(); ++i)
    {
        if (g_Paths.paths[i] != nullptr && g_Paths.names[i] != nullptr && strcmp(g_Paths.names[i], name) == 0)
            return i;
    }
    return -1;
}

int32_t Path_Count()
{
    int32_t n = 0;
    for (const CPath* path : g_Paths.paths)
        n += path != nullptr ? 1 : 0;
    return n;
}

int32_t Path_Number()
{
    return g_Paths.paths.Count();
}

int32_t Path_Add()
{
    const int32_t index = g_Paths.paths.Count();
    CPath* path = new CPath();
    if (!AppendSlot(path, NewPathName(index), false))
    {
        delete path;
        return -1;
    }
    return index;
}

int32_t Path_Duplicate(int32_t index)
{
    const CPath* source = Path_Find(index);
    if (source == nullptr)
        return -1;
    const int32_t copyIndex = g_Paths.paths.Count();
    CPath* copy = new CPath();
    copy->CopyFrom(source);
    if (!AppendSlot(copy, NewPathName(copyIndex), true))
    {
        delete copy;
        return -1;
    }
    return copyIndex;
}

bool Path_Assign(int32_t target, int32_t source)
{
    // The source is looked up before the indices are compared, so assigning an empty slot to
    // itself returns false without raising the error.
    const CPath* from = Path_Find(source);
    if (from == nullptr || target < 0 || target >= g_Paths.paths.Count())
        return false;
    if (target == source)
    {
        RuntimeError("ERROR: Can not assign a path to itself!");
        return false;
    }
    if (g_Paths.paths[target] == nullptr)
    {
        g_Paths.paths[target] = new CPath();
        // The emptied slot's name went with its path; the new one is named
        // as path_add names paths.
        if (g_Paths.names[target] == nullptr)
            g_Paths.names[target] = NewPathName(target);
    }
    g_Paths.paths[target]->CopyFrom(from);
    return true;
}

bool Path_Delete(int32_t index)
{
    if (!Path_Exists(index))
        return false;
    delete g_Paths.paths[index];
    MemFree(g_Paths.names[index]);
    // Both entries must become null: lookups test the path, and Path_FreeAll later walks both
    // arrays and would free them a second time.
    g_Paths.paths[index] = nullptr;
    g_Paths.names[index] = nullptr;
    return true;
}
