/*
 * Keeps the tags of assets, read from the game file's TAGS chunk and changed by scripts. One map
 * holds a single pointer for each known tag name, the other a tag list for each asset key. Names
 * given by callers are first turned into those pointers by TagManager_InternTags, after which tags
 * are compared by address alone. Names from the file point into the loaded file, which must
 * therefore outlive the maps; names added by scripts are copies that TagManager_Reset frees.
 */
#include "Files/Tags/TagManager.h"

#include "Files/Code/Code_VMGameData.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Support/Support_Console.h"
#include "Files/Tags/Asset_Lookup.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Array.h"
#include "Platform/Platform_OpenHashMap.h"

#include <cstring>

namespace
{

constexpr uint32_t kTagsVersion = 1;
constexpr int32_t kMapSlots = 128;

using NameSet = OpenHashMap<const char*, const char*>;
using AssetMap = OpenHashMap<int32_t, TagList*>;

// Key and value of an entry are the same pointer, the one that stands for that name in the tag
// lists.
NameSet* g_Names = nullptr;
// Owns its lists and their arrays, but not the strings the arrays point to.
AssetMap* g_Assets = nullptr;
TArray<char*> g_AddedNames; // copies of names scripts made known

// Packs the kind into the top 8 bits and the index into the low 24: kind 1 with index 5 gives
// 0x01000005. Only an index from 0 to 0xFFFFFF comes back unchanged. The records of the TAGS chunk
// carry keys that are used in the same map.
int32_t Key(int32_t index, int32_t kind)
{
    return int32_t((uint32_t(kind) << 24) | (uint32_t(index) & 0xFFFFFF));
}

// Frees the lists but no tag strings, which belong to the loaded file or to g_AddedNames. The
// pointers are set to null, so it can be called again and EnsureMaps can start afresh.
void FreeMaps()
{
    if (g_Assets != nullptr)
    {
        for (int32_t i = 0; i < g_Assets->Capacity(); ++i)
        {
            AssetMap::Entry* e = g_Assets->EntryAt(i);
            if (e != nullptr && e->hash != 0 && e->value != nullptr)
            {
                MemFree(e->value->tags);
                MemFree(e->value);
            }
        }
        delete g_Assets;
        g_Assets = nullptr;
    }
    delete g_Names;
    g_Names = nullptr;
}

// Made empty when a script is the first to touch tags (no TAGS chunk).
void EnsureMaps()
{
    if (g_Names == nullptr)
        g_Names = new NameSet(kMapSlots);
    if (g_Assets == nullptr)
        g_Assets = new AssetMap(kMapSlots);
}

TagList* ListOf(int32_t index, int32_t kind)
{
    if (g_Assets == nullptr)
        return nullptr;
    AssetMap::Entry* e = g_Assets->Find(Key(index, kind));
    return e != nullptr ? e->value : nullptr;
}

// Compares addresses, not text, so tag must be a pointer that came out of TagManager_InternTags.
bool Contains(const TagList* list, const char* tag)
{
    for (int32_t i = 0; i < list->count; ++i)
        if (list->tags[i] == tag)
            return true;
    return false;
}

bool AnyOf(const TagList* list, const char* const* tags, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        if (Contains(list, tags[i]))
            return true;
    return false;
}

// The text at a file offset: a NUL-terminated string wholly inside the
// loaded file, else null.
const char* StringAt(uint32_t offset)
{
    const uint8_t* base = g_GameFile.base;
    const uint32_t size = g_GameFile.size;
    if (base == nullptr || offset == 0 || offset >= size)
        return nullptr;
    if (std::memchr(base + offset, 0, size - offset) == nullptr)
        return nullptr;
    return reinterpret_cast<const char*>(base + offset);
}

// The offset is 64 bits wide so that at + 4 cannot wrap for any 32-bit file offset. With size 10,
// offset 6 passes and 7 fails. The copy also allows offsets that are not aligned.
bool ReadU32(const uint8_t* base, uint32_t size, uint64_t at, uint32_t* out)
{
    if (at + 4 > size)
        return false;
    std::memcpy(out, base + at, 4);
    return true;
}

// Drops whatever was built so far, so a failed load leaves no partial tags behind.
bool LoadError(const char* what)
{
    FreeMaps();
    return GameFile_LoadFailure("TAGS", "%s", what);
}

} // namespace

bool TagManager_Load(const uint8_t* payload, uint32_t length)
{
    // A load replaces all tags, those set by scripts included. Copies in g_AddedNames stay
    // allocated until TagManager_Reset.
    FreeMaps();
    EnsureMaps();
    uint32_t version = 0;
    if (!ReadU32(payload, length, 0, &version))
        return LoadError("chunk too short");
    // An unknown version is not an error: the game loads with empty maps.
    if (version != kTagsVersion)
    {
        g_pDebugLog->Output("unknown TAGS_VERSION:%d expected:%d\n", int32_t(version), int32_t(kTagsVersion));
        return true;
    }
    // Offsets are file offsets; the payload lies inside the file.
    const uint8_t* file = g_GameFile.base;
    const uint32_t fileSize = g_GameFile.size;
    uint32_t names = 0;
    // The name offsets start at byte 8, after the version and the count. The product is taken in
    // 64 bits, since 0x40000000 names would wrap to 0 in 32 and pass the check.
    if (!ReadU32(payload, length, 4, &names) || uint64_t(names) * 4 + 8 > length)
        return LoadError("bad tag name count");
    for (uint32_t i = 0; i < names; ++i)
    {
        uint32_t offset = 0;
        ReadU32(payload, length, 8 + uint64_t(i) * 4, &offset);
        const char* name = StringAt(offset);
        if (name == nullptr)
            return LoadError("bad tag name offset");
        g_Names->Insert(name, name);
    }
    // The asset part follows the last name offset: 3 names put its count at 8 + 12 = byte 20.
    const uint64_t recordsAt = 8 + uint64_t(names) * 4;
    uint32_t records = 0;
    if (!ReadU32(payload, length, recordsAt, &records) || recordsAt + 4 + uint64_t(records) * 4 > length)
        return LoadError("bad asset count");
    for (uint32_t r = 0; r < records; ++r)
    {
        uint32_t offset = 0;
        ReadU32(payload, length, recordsAt + 4 + uint64_t(r) * 4, &offset);
        uint32_t key = 0;
        uint32_t count = 0;
        // A record is a key, a count and then count tag offsets. Checking its whole extent against
        // the file before allocating bounds the count below 2^30, so it also fits the int32_t
        // fields of the list.
        if (file == nullptr || !ReadU32(file, fileSize, offset, &key) || !ReadU32(file, fileSize, uint64_t(offset) + 4, &count) ||
            uint64_t(offset) + 8 + uint64_t(count) * 4 > fileSize)
            return LoadError("bad asset record");
        TagList* list = static_cast<TagList*>(MemAlloc(sizeof(TagList)));
        list->count = int32_t(count);
        list->capacity = int32_t(count);
        list->tags = count > 0 ? static_cast<const char**>(MemAlloc(sizeof(const char*) * count)) : nullptr;
        // Entered before its names are read, so a bad one frees it with the map.
        if (AssetMap::Entry* old = g_Assets->Find(int32_t(key)))
        {
            // The map owns its lists, so the one from an earlier record with the same key is freed
            // before the new list is entered.
            MemFree(old->value->tags);
            MemFree(old->value);
        }
        g_Assets->Insert(int32_t(key), list);
        for (uint32_t t = 0; t < count; ++t)
        {
            uint32_t tagOffset = 0;
            ReadU32(file, fileSize, uint64_t(offset) + 8 + uint64_t(t) * 4, &tagOffset);
            const char* tag = StringAt(tagOffset);
            if (tag == nullptr)
                return LoadError("bad tag offset");
            // The record's tag is the interned name when it shares the name
            // list's string, as the file provides.
            NameSet::Entry* interned = g_Names->Find(tag);
            list->tags[t] = interned != nullptr ? interned->value : tag;
        }
    }
    return true;
}

// Replaces the names by their interned pointers, packed at the front of the caller's own array,
// and returns how many remain. With "a" and "b" known and add false, {"a", null, "x", "b"} becomes
// {"a", "b"} and gives 2. Duplicates are kept. With add set, unknown names that are not empty are
// made known.
int32_t TagManager_InternTags(const char** names, int32_t count, bool add)
{
    if (add)
        EnsureMaps();
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        const char* name = names[i];
        if (name == nullptr)
            continue;
        NameSet::Entry* e = g_Names != nullptr ? g_Names->Find(name) : nullptr;
        if (e != nullptr)
        {
            // kept never exceeds i, so packing overwrites only names that have already been read.
            names[kept++] = e->value;
            continue;
        }
        if (!add || name[0] == '\0')
            continue;
        const size_t n = std::strlen(name);
        // The name set and the tag lists hold the pointer after this call returns, so they need a
        // copy that does not depend on the caller's string.
        char* copy = static_cast<char*>(MemAlloc(n + 1));
        std::memcpy(copy, name, n + 1);
        g_AddedNames.Add(copy);
        g_Names->Insert(copy, copy);
        names[kept++] = copy;
    }
    return kept;
}

namespace
{

// Walks every slot of the asset map and gathers what take makes of each asset that has at least
// one of the tags. take may refuse an asset by returning false. Results come in slot order, not
// sorted by index, and the tags array is repacked by the interning. When no tag is known the
// result is null with found at 0.
template <typename T, typename F> T* CollectMatches(const char** tags, int32_t count, int32_t* found, F&& take)
{
    *found = 0;
    const int32_t known = TagManager_InternTags(tags, count, false);
    if (known == 0 || g_Assets == nullptr)
        return nullptr;
    TArray<T> out;
    for (int32_t i = 0; i < g_Assets->Capacity(); ++i)
    {
        const AssetMap::Entry* e = g_Assets->EntryAt(i);
        if (e == nullptr || e->hash == 0 || e->value == nullptr || !AnyOf(e->value, tags, known))
            continue;
        T item{};
        if (!take(e->key, &item))
            continue;
        if (out.Add(item) == nullptr)
            break; // the matches so far
    }
    return out.Release(found);
}

} // namespace

// A kind of -1 accepts every kind. The ids hold only the index, so keys 0x00000005 and 0x01000005
// both come out as 5.
int32_t* TagManager_GetAssetIds(const char** tags, int32_t count, int32_t kind, int32_t* found)
{
    return CollectMatches<int32_t>(tags, count, found, [kind](int32_t key, int32_t* out) {
        if (kind != -1 && (uint32_t(key) >> 24) != uint32_t(kind))
            return false;
        *out = key & 0xFFFFFF;
        return true;
    });
}

// Assets for which Asset_GetName gives null, such as sounds, are left out. The array holds the
// pointers it returned, not copies of the names.
const char** TagManager_GetAssetNames(const char** tags, int32_t count, int32_t* found)
{
    return CollectMatches<const char*>(tags, count, found, [](int32_t key, const char** out) {
        *out = Asset_GetName(key & 0xFFFFFF, int32_t(uint32_t(key) >> 24));
        return *out != nullptr;
    });
}

// Gives the live list, not a copy: later changes show through it, growth in TagManager_AddTags
// replaces its array, and a load or reset frees it.
const TagList* TagManager_GetAssetTags(int32_t index, int32_t kind)
{
    return ListOf(index, kind);
}

bool TagManager_HasTags(int32_t index, int32_t kind, const char** tags, int32_t count, bool all)
{
    const TagList* list = ListOf(index, kind);
    if (list == nullptr)
        return false;
    const int32_t known = TagManager_InternTags(tags, count, false);
    if (known == 0)
        return all;
    if (list->count == 0)
        return false;
    for (int32_t i = 0; i < known; ++i)
    {
        const bool has = Contains(list, tags[i]);
        if (all && !has)
            return false;
        if (!all && has)
            return true;
    }
    // No tag decided the answer in the loop, so with all set each known tag was present, and
    // without it none was.
    return all;
}

// Returns true only when at least one tag was new to the asset.
bool TagManager_AddTags(int32_t index, int32_t kind, const char** tags, int32_t count)
{
    if (index < 0)
        return false;
    // The maps must exist before the insert below, as no TAGS chunk may have been loaded.
    EnsureMaps();
    TagList* list = ListOf(index, kind);
    if (list == nullptr)
    {
        list = static_cast<TagList*>(MemAlloc(sizeof(TagList)));
        g_Assets->Insert(Key(index, kind), list);
    }
    const int32_t known = TagManager_InternTags(tags, count, true);
    // Reserves for the case that every tag is new. A full list of 2 given 3 tags, one of them
    // already present, grows to capacity 5 and ends with count 4.
    if (list->capacity < list->count + known)
    {
        const int32_t capacity = list->count + known;
        const char** grown = static_cast<const char**>(MemAlloc(sizeof(const char*) * size_t(capacity)));
        // Leaves before the list is touched, so its old array and count remain valid.
        if (grown == nullptr)
            return false;
        if (list->count > 0)
            std::memcpy(grown, list->tags, sizeof(const char*) * size_t(list->count));
        MemFree(list->tags);
        list->tags = grown;
        list->capacity = capacity;
    }
    bool added = false;
    // Checks against the list as it grows, so a tag given twice in one call is added once.
    for (int32_t i = 0; i < known; ++i)
        if (!Contains(list, tags[i]))
        {
            list->tags[list->count++] = tags[i];
            added = true;
        }
    return added;
}

bool TagManager_RemoveTags(int32_t index, int32_t kind, const char** tags, int32_t count)
{
    if (index < 0)
        return false;
    TagList* list = ListOf(index, kind);
    if (list == nullptr)
        return false;
    const int32_t known = TagManager_InternTags(tags, count, false);
    bool removed = false;
    for (int32_t i = 0; i < known; ++i)
        for (int32_t j = 0; j < list->count; ++j)
            if (list->tags[j] == tags[i])
            {
                // Fills the gap with the last tag instead of shifting, so order is not kept:
                // removing a from {a, b, c} leaves {c, b}.
                list->tags[j] = list->tags[--list->count];
                removed = true;
                break;
            }
    return removed;
}

bool TagManager_ClearTags(int32_t index, int32_t kind)
{
    if (index < 0)
        return false;
    TagList* list = ListOf(index, kind);
    if (list == nullptr)
        return false;
    // The list and its array stay for reuse by later additions. Clearing a list that is already
    // empty also returns true.
    list->count = 0;
    return true;
}

// Reports all names first, then all assets, in slot order. The key passed is the packed one, with
// the kind in the top 8 bits, and assets whose list has been emptied are reported too.
void TagManager_Visit(void (*name)(const char* tag, void* user),
                      void (*asset)(int32_t key, const TagList* list, void* user), void* user)
{
    for (int32_t i = 0; g_Names != nullptr && i < g_Names->Capacity(); ++i)
    {
        const NameSet::Entry* e = g_Names->EntryAt(i);
        if (e->hash != 0)
            name(e->value, user);
    }
    for (int32_t i = 0; g_Assets != nullptr && i < g_Assets->Capacity(); ++i)
    {
        const AssetMap::Entry* e = g_Assets->EntryAt(i);
        if (e->hash != 0 && e->value != nullptr)
            asset(e->key, e->value, user);
    }
}

void TagManager_Reset()
{
    // The maps go first because they still point to the copies freed below.
    FreeMaps();
    for (int32_t i = 0; i < g_AddedNames.Count(); ++i)
        MemFree(g_AddedNames[i]);
    g_AddedNames.Clear();
}

void TagManager_InstallChunkReader()
{
    GameFile_SetChunkReader(GameFile_Tag("TAGS"), TagManager_Load);
}
