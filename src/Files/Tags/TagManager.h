// Asset tags: the set of known tag names (interned: one pointer per name,
// compared by identity) and, per asset, the list of its tags. The TAGS
// chunk fills both; scripts add, remove and query tags at run time. An
// asset is keyed (kind << 24) | (index & 0xFFFFFF). Main thread only.
#pragma once

#include <cstdint>

struct TagList
{
    int32_t count;
    int32_t capacity;
    const char** tags; // interned names
};

// The TAGS chunk: version 1, the tag names, then the asset records, each
// naming its tags by string offsets of the game data file. Both maps are
// made anew; another version prints "unknown TAGS_VERSION:%d expected:%d\n"
// and leaves them empty. Offsets outside the file end the read with
// "Error on load\nTAGS: ..." (false).
bool TagManager_Load(const uint8_t* payload, uint32_t length);

// Replaces each name by its interned pointer, keeping the order and
// dropping unknown names, unless add is set and the name is not empty: then
// a copy of it becomes known. The number kept.
int32_t TagManager_InternTags(const char** names, int32_t count, bool add);
// Indices of the assets of the kind (any kind for -1) that carry any of the
// tags; a MemAlloc block the caller frees (null when empty).
int32_t* TagManager_GetAssetIds(const char** tags, int32_t count, int32_t kind, int32_t* found);
// Names of the assets carrying any of the tags (assets without a name are
// passed over); a MemAlloc block of pointers the caller frees.
const char** TagManager_GetAssetNames(const char** tags, int32_t count, int32_t* found);
const TagList* TagManager_GetAssetTags(int32_t index, int32_t kind);
bool TagManager_HasTags(int32_t index, int32_t kind, const char** tags, int32_t count, bool all);
bool TagManager_AddTags(int32_t index, int32_t kind, const char** tags, int32_t count);
bool TagManager_RemoveTags(int32_t index, int32_t kind, const char** tags, int32_t count);
bool TagManager_ClearTags(int32_t index, int32_t kind);

// Every known name, then every asset entry (key and list), in slot order
// (tvxdump lists them).
void TagManager_Visit(void (*name)(const char* tag, void* user),
                      void (*asset)(int32_t key, const TagList* list, void* user), void* user);

// Both maps and the added names freed (the next game, tests).
void TagManager_Reset();
// Installs the TAGS reader.
void TagManager_InstallChunkReader();
// The eight tag builtins, in their order.
void TagManager_RegisterBuiltins();
