/*
 * Turns the TGIN and EMBI chunks into two heap tables whose names and member lists remain pointers
 * into the loaded file image, so the tables are usable only as long as that image is. A load first
 * empties its table, checks offsets and counts before following them, and publishes the new table
 * only after every record has passed. A group's own texture numbers start as page indices;
 * TXTR_Load has TGIN_RemapTextures turn them into texture ids, and a search by texture id relies
 * on that. The debug log uses the same search to name a texture's group.
 */
#include "Files/Graphics/Graphics_TextureGroup.h"

#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"

#include <cstring>

TextureGroupServices g_TextureGroupServices = {};

namespace
{
TextureGroup* g_Groups = nullptr;
int32_t g_GroupCount = 0;
EmbeddedImage* g_Images = nullptr;
int32_t g_ImageCount = 0;
int32_t g_DebugLevel = 0;

// Only the id arrays and the table itself are owned; names and member lists lie in the file image
// and are not freed. Clearing the count as well keeps the lookups from reaching freed records.
void FreeGroups()
{
    for (int32_t i = 0; i < g_GroupCount; ++i)
        MemFree(g_Groups[i].textureIds);
    MemFree(g_Groups);
    g_Groups = nullptr;
    g_GroupCount = 0;
}

void FreeImages()
{
    MemFree(g_Images);
    g_Images = nullptr;
    g_ImageCount = 0;
}

// The text at a file offset (null for 0); false when it is not a text
// inside the file.
bool ReadName(uint32_t offset, const char** name)
{
    *name = GameFile_StringAt(offset);
    // Offset 0 means "no name" and passes with a null; a null for another offset means the text
    // could not be read from the file.
    return offset == 0 || *name != nullptr;
}

// A u32 count followed by that many u32 values at a file offset.
bool ReadList(uint32_t offset, int32_t* count, const uint8_t** values)
{
    // Unlike a name, a list cannot be left out: offset 0 fails here, and an empty list has to be
    // stored as a count of 0.
    if (offset < 8 || !GameFile_Fits(offset, 4))
        return false;
    const uint32_t n = GameFile_U32At(offset);
    // The sums are done in 64 bits so that a huge count cannot wrap round and pass. A list at
    // offset 100 with 3 values needs bytes 104 to 115.
    if (n > INT32_MAX || !GameFile_Fits(uint64_t(offset) + 4, uint64_t(n) * 4))
        return false;
    *count = int32_t(n);
    *values = g_GameFile.base + offset + 4;
    return true;
}

// A service that is not installed, or a negative count from it, becomes 0, so adding atlas pages
// can never shrink a group's total in TGIN_Load.
int32_t AtlasCount(int32_t sprite)
{
    if (g_TextureGroupServices.atlasTextureCount == nullptr)
        return 0;
    const int32_t n = g_TextureGroupServices.atlasTextureCount(sprite);
    return n > 0 ? n : 0;
}

// Runs the group search only when logging is on and the texture has a table index. Level 1 prints
// a line only if a group holds the texture; from level 2 on, textures outside the groups get a
// line too.
void LogTexture(const GLTexture* texture, const char* what)
{
    if (g_DebugLevel == 0 || texture == nullptr || texture->textureIndex == -1)
        return;
    if (const TextureGroup* group = TextureGroup_FindByTexture(texture->textureIndex))
    {
        g_pMainLog->Output("Texture %s - Group: \"%s\", Texture ID: %d, Width: %d, Height %d\n", what,
                           group->name != nullptr ? group->name : "", texture->textureIndex, texture->width,
                           texture->height);
        return;
    }
    if (g_DebugLevel > 1)
        g_pMainLog->Output("Texture %s - Group: None, Texture ID: %d, Width: %d, Height %d\n", what,
                           texture->textureIndex, texture->width, texture->height);
}

bool LoadTgin(const uint8_t* payload, uint32_t length)
{
    return TGIN_Load(payload, length);
}

// The callback runs whatever the result, so its receiver also learns of a failed or ignored chunk,
// after which the image table is empty.
bool LoadEmbi(const uint8_t* payload, uint32_t length)
{
    const bool read = EMBI_Load(payload, length);
    if (g_TextureGroupServices.embeddedImagesLoaded != nullptr)
        g_TextureGroupServices.embeddedImagesLoaded();
    return read;
}
} // namespace

// Each record is checked and filled in a local table, and the globals are set only at the end.
// After a failure, a later version or a count of 0 there are therefore no groups, never the
// previous game's.
bool TGIN_Load(const uint8_t* payload, uint32_t length)
{
    FreeGroups();
    // Tested before the length, so that a short chunk of a later version is ignored instead of
    // being reported as an error.
    if (length >= 4 && int32_t(GameFile_ReadU32(payload)) > 1)
        return true;
    if (length < 8)
        return GameFile_LoadFailure("TGIN", "the chunk is %u bytes long, too short for its count", length);
    const uint32_t count = GameFile_ReadU32(payload + 4);
    if (count < 1)
        return true;
    // The version and the count take 8 bytes, then comes one u32 offset per group: 3 groups need
    // 20 bytes.
    if (8 + uint64_t(count) * 4 > length)
        return GameFile_LoadFailure("TGIN", "%u groups run past the end of the chunk", count);
    TextureGroup* groups = static_cast<TextureGroup*>(MemAlloc(sizeof(TextureGroup) * count));
    // Group i has no id array yet when it fails, because all its checks come before its
    // allocation; only the arrays of the groups before it are freed.
    auto fail = [&](uint32_t i, const char* what)
    {
        for (uint32_t k = 0; k < i; ++k)
            MemFree(groups[k].textureIds);
        MemFree(groups);
        return GameFile_LoadFailure("TGIN", "group %u: %s", i, what);
    };
    for (uint32_t i = 0; i < count; ++i)
    {
        TextureGroup& group = groups[i];
        const uint32_t at = GameFile_ReadU32(payload + 8 + 4ull * i);
        // A record is six u32 file offsets, 24 bytes: the name, then the lists of textures,
        // sprites, skeleton sprites, fonts and tilesets.
        if (at < 8 || !GameFile_Fits(at, 24))
            return fail(i, "the record lies outside the file");
        const uint8_t* record = g_GameFile.base + at;
        if (!ReadName(GameFile_ReadU32(record), &group.name))
            return fail(i, "the name lies outside the file");
        const uint8_t* textures = nullptr;
        if (!ReadList(GameFile_ReadU32(record + 4), &group.ownTextureCount, &textures) ||
            !ReadList(GameFile_ReadU32(record + 8), &group.spriteCount, &group.sprites) ||
            !ReadList(GameFile_ReadU32(record + 12), &group.skeletonCount, &group.skeletons) ||
            !ReadList(GameFile_ReadU32(record + 16), &group.fontCount, &group.fonts) ||
            !ReadList(GameFile_ReadU32(record + 20), &group.tilesetCount, &group.tilesets))
            return fail(i, "a member list lies outside the file");
        // The atlas pages are counted first so that one array can hold both parts. The sum is 64
        // bits wide, and the limit below keeps its size in bytes within INT32_MAX.
        int64_t total = group.ownTextureCount;
        for (int32_t s = 0; s < group.skeletonCount; ++s)
            total += AtlasCount(TextureGroup_ListValue(group.skeletons, s));
        if (total > INT32_MAX / int32_t(sizeof(int32_t)))
            return fail(i, "too many textures");
        group.textureCount = int32_t(total);
        // A group without textures still gets an array of one element, so the request is never for
        // zero bytes.
        group.textureIds = static_cast<int32_t*>(MemAlloc(sizeof(int32_t) * size_t(total > 0 ? total : 1)));
        for (int32_t t = 0; t < group.ownTextureCount; ++t)
            group.textureIds[t] = TextureGroup_ListValue(textures, t);
        int32_t next = group.ownTextureCount;
        for (int32_t s = 0; s < group.skeletonCount; ++s)
        {
            const int32_t sprite = TextureGroup_ListValue(group.skeletons, s);
            const int32_t pages = AtlasCount(sprite);
            // The count is asked for a second time here; the test against textureCount stops the
            // writes at the array's end should the answer have grown.
            for (int32_t p = 0; p < pages && next < group.textureCount; ++p)
                group.textureIds[next++] = g_TextureGroupServices.atlasTexture != nullptr
                                               ? g_TextureGroupServices.atlasTexture(sprite, p)
                                               : -1;
        }
    }
    g_Groups = groups;
    g_GroupCount = int32_t(count);
    return true;
}

// Only the first ownTextureCount values are changed, as the atlas values behind them are texture
// ids already. A number that is no page index stays as it is. Run it once per load: a second run
// would take the new ids for page indices.
void TGIN_RemapTextures()
{
    const int32_t pages = TexturePage_Count();
    for (int32_t g = 0; g < g_GroupCount; ++g)
    {
        TextureGroup& group = g_Groups[g];
        for (int32_t t = 0; t < group.ownTextureCount; ++t)
        {
            const int32_t page = group.textureIds[t];
            if (page >= 0 && page < pages)
                group.textureIds[t] = TexturePage_TextureId(page);
        }
    }
}

int32_t TextureGroup_Count()
{
    return g_GroupCount;
}

// The pointer leads into the table itself and is good only until the next TGIN_Load or
// TextureGroup_Reset.
const TextureGroup* TextureGroup_Get(int32_t index)
{
    return index >= 0 && index < g_GroupCount ? &g_Groups[index] : nullptr;
}

const TextureGroup* TextureGroup_Find(const char* name)
{
    if (name == nullptr)
        return nullptr;
    for (int32_t g = 0; g < g_GroupCount; ++g)
    {
        // strcmp cannot take null, so groups without a name are passed over.
        if (g_Groups[g].name != nullptr && strcmp(g_Groups[g].name, name) == 0)
            return &g_Groups[g];
    }
    return nullptr;
}

// Walks every id of every group, atlas pages included, so the cost grows with the total number of
// ids.
const TextureGroup* TextureGroup_FindByTexture(int32_t id)
{
    for (int32_t g = 0; g < g_GroupCount; ++g)
    {
        for (int32_t t = 0; t < g_Groups[g].textureCount; ++t)
        {
            if (g_Groups[g].textureIds[t] == id)
                return &g_Groups[g];
        }
    }
    return nullptr;
}

// There is no bounds check: n must be from 0 to the list's count less one. Reading through
// GameFile_ReadU32 avoids treating file bytes as an int32_t array.
int32_t TextureGroup_ListValue(const uint8_t* list, int32_t n)
{
    return int32_t(GameFile_ReadU32(list + 4 * size_t(n)));
}

// Works like TGIN_Load: the old table goes first, and the new one is set only when all images have
// passed.
bool EMBI_Load(const uint8_t* payload, uint32_t length)
{
    FreeImages();
    if (length >= 4 && GameFile_ReadU32(payload) != 1)
        return true;
    if (length < 8)
        return GameFile_LoadFailure("EMBI", "the chunk is %u bytes long, too short for its count", length);
    const uint32_t count = GameFile_ReadU32(payload + 4);
    // Each image takes 8 bytes after the 8-byte head, so 2 images need 24 bytes.
    if (8 + uint64_t(count) * 8 > length)
        return GameFile_LoadFailure("EMBI", "%u images run past the end of the chunk", count);
    if (count == 0)
        return true;
    EmbeddedImage* images = static_cast<EmbeddedImage*>(MemAlloc(sizeof(EmbeddedImage) * count));
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint8_t* slot = payload + 8 + 8ull * i;
        const uint32_t entryOffset = GameFile_ReadU32(slot + 4);
        images[i].entry = TexturePage_EntryAtOffset(entryOffset);
        // A null entry is ambiguous, since offset 0 (no entry) and a bad offset both give one. The
        // offset itself decides: 0 is accepted, anything else is a failure.
        if (!ReadName(GameFile_ReadU32(slot), &images[i].name) || (entryOffset != 0 && images[i].entry == nullptr))
        {
            MemFree(images);
            return GameFile_LoadFailure("EMBI", "image %u lies outside the file", i);
        }
    }
    g_Images = images;
    g_ImageCount = int32_t(count);
    return true;
}

int32_t EMBI_Count()
{
    return g_ImageCount;
}

const EmbeddedImage* EMBI_Get(int32_t index)
{
    return index >= 0 && index < g_ImageCount ? &g_Images[index] : nullptr;
}

const EmbeddedImage* EMBI_Find(const char* text, bool substring)
{
    if (text == nullptr)
        return nullptr;
    for (int32_t i = 0; i < g_ImageCount; ++i)
    {
        const char* name = g_Images[i].name;
        if (name == nullptr)
            continue;
        if (substring ? strstr(name, text) != nullptr : strcmp(name, text) == 0)
            return &g_Images[i];
    }
    return nullptr;
}

void Texture_SetDebugLevel(int32_t level)
{
    g_DebugLevel = level;
}

int32_t Texture_GetDebugLevel()
{
    return g_DebugLevel;
}

void Texture_LogUnpacked(const GLTexture* texture)
{
    LogTexture(texture, "unpacked");
}

void Texture_LogFlushed(const GLTexture* texture)
{
    LogTexture(texture, "flushed");
}

// Must run before the game data file's chunks are read. Only TXTR has a handler for the case that
// its chunk is absent.
void Graphics_InstallChunkReaders()
{
    GameFile_SetChunkReader(GameFile_Tag("TXTR"), TXTR_Load, nullptr, TXTR_Missing);
    GameFile_SetChunkReader(GameFile_Tag("TGIN"), LoadTgin);
    GameFile_SetChunkReader(GameFile_Tag("EMBI"), LoadEmbi);
}

// Group and image pointers handed out earlier are invalid afterwards.
void TextureGroup_Reset()
{
    FreeGroups();
    FreeImages();
    g_DebugLevel = 0;
}
