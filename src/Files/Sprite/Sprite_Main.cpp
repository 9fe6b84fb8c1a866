#include "Files/Sprite/Sprite_Main.h"

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Extension/Extension_Services.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Object/Collision_Tree.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/Runner/Runner_Console.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Quiet.h"
#include "Platform/Platform_Array.h"
#include "Platform/Platform_OpenHashMap.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace
{

constexpr int32_t kNameMapCapacity = 128;

struct SpriteTable
{
    TArray<CSprite*> sprites;
    TArray<char*> names;
};
SpriteTable g_Sprites;

// Name -> index. Keys are the table's own name strings; lookups compare the
// names themselves, not only their hashes.
OpenHashMap<const char*, int32_t>* g_pNames = nullptr;

OpenHashMap<const char*, int32_t>& Names()
{
    if (g_pNames == nullptr)
        g_pNames = new OpenHashMap<const char*, int32_t>(kNameMapCapacity);
    return *g_pNames;
}

void WriteBack(int32_t index)
{
    CSprite* sprite = g_Sprites.sprites[index];
    if (sprite == nullptr)
        return;
    sprite->m_index = index;
    sprite->m_pName = g_Sprites.names[index];
}

// A new slot at the end with a new empty sprite named "__newsprite<index>";
// the name is not in the index yet.
int32_t AppendSlot()
{
    const int32_t index = g_Sprites.sprites.Count();
    char name[256];
    snprintf(name, sizeof name, "__newsprite%d", index);
    g_Sprites.sprites.Add(new CSprite());
    g_Sprites.names.Add(MemCopyText(name));
    WriteBack(index);
    return index;
}

// Takes back the slot AppendSlot made.
void UndoAppend(int32_t index)
{
    CSprite* sprite = g_Sprites.sprites[index];
    g_Sprites.sprites[index] = nullptr;
    delete sprite;
    MemFree(g_Sprites.names[index]);
    g_Sprites.sprites.RemoveAt(index);
    g_Sprites.names.RemoveAt(index);
}

void IndexName(int32_t index)
{
    Names().Insert(g_Sprites.names[index], index);
}

bool IsUrl(const char* text)
{
    return strncmp(text, "http://", 7) == 0 || strncmp(text, "https://", 8) == 0;
}

int32_t RequestFlags(bool precise, bool transparent, bool smooth, bool preload)
{
    return (precise ? SPRITE_LOAD_PRECISE : 0) | (transparent ? SPRITE_LOAD_TRANSPARENT : 0) |
           (smooth ? SPRITE_LOAD_SMOOTH : 0) | (preload ? SPRITE_LOAD_PRELOAD : 0);
}

// Starts the HTTP GET of an image for a load request. Without a network
// layer to take it the request completes at once as a transfer that
// received nothing, so the game still gets its "Image Loaded" event and
// learns from it that no image came.
void StartImageRequest(const char* url, SpriteLoadRequest* request)
{
    const ExtensionLaterServices& later = g_ExtensionLaterServices;
    if (later.httpGet != nullptr &&
        later.httpGet(url, -1, Sprite_OnAsyncImageLoaded, Sprite_OnAsyncImageCleanup, request) >= 0)
        return;
    HTTP_REQ_CONTEXT* failed =
        new HTTP_REQ_CONTEXT(url, 0, Sprite_OnAsyncImageLoaded, Sprite_OnAsyncImageCleanup, request, true);
    HttpMutexScope lock;
    failed->m_httpStatus = 0;
    failed->m_status = ASYNC_STATUS_COMPLETE;
}

// Each slot is emptied before its sprite goes, so that the sprites still
// being deleted never look at one already gone.
void DeleteAllSprites()
{
    for (CSprite*& slot : g_Sprites.sprites)
    {
        CSprite* sprite = slot;
        slot = nullptr;
        delete sprite;
    }
    g_Sprites.sprites.Free();
}

// A ".zrs" extension (after the last '.', any case) names a vector sprite.
bool IsVectorFile(const char* file)
{
    const char* dot = std::strrchr(file, '.');
    return dot != nullptr && strcasecmp(dot, ".zrs") == 0;
}

bool FileExists(const char* file)
{
    return LoadSave_SaveFileExists(file) || LoadSave_BundleFileExists(file);
}

} // namespace

uint8_t* Sprite_ReadFile(const char* file, int64_t* size)
{
    if (LoadSave_SaveFileExists(file))
        return LoadSave_ReadSaveFile(file, size);
    if (LoadSave_BundleFileExists(file))
        return LoadSave_ReadBundleFile(file, size);
    return nullptr;
}

void Sprite_Init()
{
    DeleteAllSprites();
    for (char* name : g_Sprites.names)
        MemFree(name);
    g_Sprites.names.Free();
    Names().Clear();
    // The skeleton layer's memory and error hooks and page callbacks.
    Skeleton_InstallHooks();
}

bool Sprite_Load(const uint8_t* payload, uint32_t length)
{
    if (length < 4)
        return GameFile_LoadFailure("SPRT", "the chunk is %u bytes long, too short for its sprite count",
                                    length);
    const uint32_t count = GameFile_ReadU32(payload);
    if (4 + 4ull * count > length)
        return GameFile_LoadFailure("SPRT", "the sprite table (%u sprites) runs past the end of the chunk",
                                    count);
    Sprite_Init();
    if (!g_Sprites.sprites.Resize(int32_t(count)) || !g_Sprites.names.Resize(int32_t(count)))
        return GameFile_LoadFailure("SPRT", "no memory for %u sprites", count);
    // What the masks of all vector entries may take together.
    int64_t vectorMaskBudget = SWF_MASK_BYTES_PER_GAME;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t at = GameFile_ReadU32(payload + 4 + 4ull * i);
        if (at == 0)
            continue;
        if (!GameFile_Fits(at, 4))
            return GameFile_LoadFailure("SPRT", "sprite %u lies outside the file", i);
        const uint32_t nameRef = GameFile_U32At(at);
        const char* name = GameFile_StringAt(nameRef);
        if (name == nullptr)
            return GameFile_LoadFailure("SPRT", "the name of sprite %u lies outside the file", i);
        // In the table before it is read, so that a failed read leaves
        // nothing behind that the table would not free.
        CSprite* sprite = new CSprite();
        g_Sprites.sprites[int32_t(i)] = sprite;
        g_Sprites.names[int32_t(i)] = MemCopyText(name);
        if (!sprite->LoadFromChunk(at, &vectorMaskBudget))
            return false;
        IndexName(int32_t(i));
        WriteBack(int32_t(i));
    }
    return true;
}

void Sprite_InitTextures()
{
    for (CSprite* sprite : g_Sprites.sprites)
    {
        if (sprite == nullptr)
            continue;
        sprite->CreateOwnTextures();
        sprite->CreateOwnFrameEntries();
    }
}

void Sprite_Free()
{
    for (char* name : g_Sprites.names)
        MemFree(name);
    g_Sprites.names.Free();
    for (CSprite* sprite : g_Sprites.sprites)
    {
        if (sprite != nullptr)
            sprite->FreeOwnTextures();
    }
    DeleteAllSprites();
    // The names the index points at are gone: it is emptied now rather than
    // left pointing at freed text until the next Sprite_Init.
    Names().Clear();
}

int32_t Sprite_Count()
{
    int32_t n = 0;
    for (CSprite* sprite : g_Sprites.sprites)
        n += sprite != nullptr ? 1 : 0;
    return n;
}

int32_t Sprite_TableSize()
{
    return g_Sprites.sprites.Count();
}

bool Sprite_Exists(int32_t index)
{
    return Sprite_Get(index) != nullptr;
}

CSprite* Sprite_Get(int32_t index)
{
    CSprite** slot = g_Sprites.sprites.At(index);
    return slot != nullptr ? *slot : nullptr;
}

const char* Sprite_GetName(int32_t index)
{
    if (!Sprite_Exists(index) || g_Sprites.names[index] == nullptr)
        return "<undefined>";
    return g_Sprites.names[index];
}

int32_t Sprite_Find(const char* name)
{
    if (name == nullptr)
        return -1;
    const auto* entry = Names().Find(name);
    return entry != nullptr ? entry->value : -1;
}

int32_t Sprite_Add(const char* file, int32_t imageCount, bool precise, bool transparent, bool smooth,
                   bool preload, int32_t xOrigin, int32_t yOrigin)
{
    if (file == nullptr)
        return -1;
    if (IsUrl(file))
    {
        const int32_t index = AppendSlot();
        SpriteLoadRequest* request = new SpriteLoadRequest{
            index, imageCount, xOrigin, yOrigin, RequestFlags(precise, transparent, smooth, preload)};
        IndexName(index);
        StartImageRequest(file, request);
        return index;
    }
    if (!FileExists(file))
        return -1;
    const int32_t index = AppendSlot();
    CSprite* sprite = g_Sprites.sprites[index];
    const bool loaded = IsVectorFile(file)
                            ? Sprite_LoadVectorFile(sprite, file, xOrigin, yOrigin)
                            : sprite->LoadFromFile(file, imageCount, precise, transparent, smooth, preload,
                                                   xOrigin, yOrigin, !transparent);
    if (!loaded || sprite->OwnTexturesMissing())
    {
        UndoAppend(index);
        return -1;
    }
    WriteBack(index);
    IndexName(index);
    return index;
}

bool Sprite_Replace(int32_t index, const char* file, int32_t imageCount, bool precise, bool transparent,
                    bool smooth, bool preload, int32_t xOrigin, int32_t yOrigin)
{
    if (file == nullptr || index < 0 || index >= g_Sprites.sprites.Count())
        return false;
    if (IsUrl(file))
    {
        if (g_Sprites.sprites[index] == nullptr)
        {
            g_Sprites.sprites[index] = new CSprite();
            WriteBack(index);
        }
        SpriteLoadRequest* request = new SpriteLoadRequest{
            index, imageCount, xOrigin, yOrigin, RequestFlags(precise, transparent, smooth, preload)};
        StartImageRequest(file, request);
        return false;
    }
    if (!FileExists(file))
        return false;
    if (g_Sprites.sprites[index] == nullptr)
        g_Sprites.sprites[index] = new CSprite();
    if (g_Sprites.names[index] == nullptr)
    {
        char name[256];
        snprintf(name, sizeof name, "__newsprite%d", index);
        g_Sprites.names[index] = MemCopyText(name);
    }
    const bool loaded = g_Sprites.sprites[index]->LoadFromFile(file, imageCount, precise, transparent, smooth,
                                                               preload, xOrigin, yOrigin, !transparent);
    WriteBack(index);
    IndexName(index);
    Sprite_MarkInstancesDirty(index);
    return loaded;
}

int32_t Sprite_CreateEmpty()
{
    const int32_t index = AppendSlot();
    IndexName(index);
    return index;
}

int32_t Sprite_CreateFromBitmap(IBitmap* picture, bool precise, bool transparent, bool smooth, bool preload,
                                int32_t xOrigin, int32_t yOrigin, bool keepAlpha)
{
    // A surface that gave no pixels makes no sprite.
    if (picture == nullptr)
        return -1;
    const int32_t index = AppendSlot();
    CSprite* sprite = g_Sprites.sprites[index];
    sprite->CreateFromBitmap(picture, precise, transparent, smooth, preload, xOrigin, yOrigin, keepAlpha);
    // A frame without its texture makes no sprite, and leaves no trace.
    if (sprite->OwnTexturesMissing())
    {
        UndoAppend(index);
        return -1;
    }
    WriteBack(index);
    IndexName(index);
    return index;
}

int32_t Sprite_Duplicate(int32_t index)
{
    const CSprite* source = Sprite_Get(index);
    if (source == nullptr)
        return -1;
    const int32_t copyIndex = AppendSlot();
    CSprite* copy = g_Sprites.sprites[copyIndex];
    copy->Assign(source);
    if (copy->m_bitmaps.Count() == 0 && copy->BuildBitmapsFromTexturePages())
    {
        // Independent of the texture pages from now on: own textures and
        // entries, each drawn at the size its file entry was drawn at.
        TArray<TexturePageEntry> kept;
        if (copy->m_ppFrames != nullptr && copy->m_frameCount > 0)
        {
            for (int32_t i = 0; i < copy->m_frameCount; ++i)
            {
                const TexturePageEntry* e = copy->m_ppFrames[i];
                kept.Add(e != nullptr ? *e : TexturePageEntry{});
            }
            copy->DetachFrames();
        }
        copy->CreateOwnTextures();
        copy->CreateOwnFrameEntries();
        for (int32_t i = 0; i < kept.Count() && copy->m_ppFrames != nullptr; ++i)
        {
            const TexturePageEntry& old = kept[i];
            TexturePageEntry* e = copy->FrameEntry(i);
            if (e == nullptr || old.w <= 0)
                continue;
            // A frame stored on its page at reduced size: the factor is at
            // least 1, so a bad entry never shrinks the frame to nothing.
            int32_t factor = int32_t(float(old.cropWidth) / float(old.w));
            if (factor < 1)
                factor = 1;
            e->cropWidth = int16_t(e->cropWidth * factor);
            e->cropHeight = int16_t(e->cropHeight * factor);
            e->originalWidth = e->cropWidth;
            e->originalHeight = e->cropHeight;
        }
    }
    if (copy->OwnTexturesMissing())
    {
        UndoAppend(copyIndex);
        return -1;
    }
    WriteBack(copyIndex);
    IndexName(copyIndex);
    return copyIndex;
}

bool Sprite_Assign(int32_t destination, int32_t source)
{
    const CSprite* from = Sprite_Get(source);
    if (from == nullptr || destination < 0 || destination >= g_Sprites.sprites.Count())
        return false;
    if (g_Sprites.sprites[destination] == nullptr)
        g_Sprites.sprites[destination] = new CSprite();
    if (destination != source)
        g_Sprites.sprites[destination]->Assign(from);
    WriteBack(destination);
    return true;
}

bool Sprite_Delete(int32_t index)
{
    CSprite* sprite = Sprite_Get(index);
    if (sprite == nullptr)
        return false;
    g_Sprites.sprites[index] = nullptr;
    delete sprite;
    if (g_Sprites.names[index] != nullptr)
    {
        // Only this slot's entry leaves the index: a later sprite that took
        // the same name keeps its own.
        const auto* entry = Names().Find(g_Sprites.names[index]);
        if (entry != nullptr && entry->value == index)
            Names().Remove(g_Sprites.names[index]);
        MemFree(g_Sprites.names[index]);
        g_Sprites.names[index] = nullptr;
    }
    return true;
}

SpriteLoadRequest* Sprite_CreateForAsyncLoad(int32_t* index, int32_t xOrigin, int32_t yOrigin,
                                             int32_t imageCount, int32_t flags)
{
    const int32_t created = Sprite_CreateEmpty();
    if (index != nullptr)
        *index = created;
    return new SpriteLoadRequest{created, imageCount, xOrigin, yOrigin, flags};
}

int32_t Sprite_OnAsyncImageLoaded(HTTP_REQ_CONTEXT* request, void* user, int32_t* asyncMap)
{
    const SpriteLoadRequest* load = static_cast<const SpriteLoadRequest*>(user);
    // The bytes received, never more than the block holds.
    int32_t length = request->m_data != nullptr ? request->m_downloadedSize : 0;
    if (length > request->m_dataLength)
        length = request->m_dataLength;
    const int32_t sprite = load != nullptr ? load->sprite : -1;
    CSprite* target = Sprite_Get(sprite);
    bool decoded = false;
    if (request->m_httpStatus == 200 && length > 0 && target != nullptr)
    {
        const uint8_t* data = request->m_data;
        const bool precise = (load->flags & SPRITE_LOAD_PRECISE) != 0;
        const bool transparent = (load->flags & SPRITE_LOAD_TRANSPARENT) != 0;
        const bool smooth = (load->flags & SPRITE_LOAD_SMOOTH) != 0;
        // The picture is decoded for the game's request: a picture memory
        // cannot hold fails the load (status -1), never the game, and
        // leaves the sprite without frames rather than half made.
        const bool made = MemoryManager_DoForRequest(
            [&]
            {
                if (length >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
                    decoded = target->LoadFromJPEGData(data, length, load->imageCount, precise, transparent,
                                                       smooth, load->xOrigin, load->yOrigin, !transparent);
                else if (length >= 4 && memcmp(data, "GIF8", 4) == 0)
                    decoded = target->LoadFromGIFData(data, length, load->imageCount, precise, transparent,
                                                      smooth, load->xOrigin, load->yOrigin, !transparent);
                else if (length >= 4 && data[0] == 0x89 && memcmp(data + 1, "PNG", 3) == 0)
                    decoded = target->LoadFromPNGData(data, length, load->imageCount, precise, transparent,
                                                      smooth, load->xOrigin, load->yOrigin, !transparent);
            });
        if (!made)
        {
            decoded = false;
            target->Clear();
        }
        if (!decoded)
            g_pMainLog->Output("Failed to decode data in Sprite_Add %s\n",
                               request->m_url != nullptr ? request->m_url : "");
        WriteBack(sprite);
        Sprite_MarkInstancesDirty(sprite);
    }
    // "status" is 0 only for a picture that arrived with HTTP 200 and was
    // decoded into the sprite: an error page or a body that is no picture
    // is a failure to the game, not a loaded image.
    const int32_t map = g_ExtensionLaterServices.dsMapCreateWith(
        4, "filename", 0.0, request->m_url != nullptr ? request->m_url : "", "id", double(sprite),
        static_cast<const char*>(nullptr), "http_status", double(request->m_httpStatus),
        static_cast<const char*>(nullptr), "status", decoded ? 0.0 : -1.0, static_cast<const char*>(nullptr));
    if (asyncMap != nullptr)
        *asyncMap = map;
    return SPRITE_EVENT_IMAGE_LOADED;
}

void Sprite_OnAsyncImageCleanup(HTTP_REQ_CONTEXT* request)
{
    delete static_cast<SpriteLoadRequest*>(request->m_userData);
    request->m_userData = nullptr;
}

void Sprite_MarkInstancesDirty(int32_t sprite)
{
    if (Run_Room == nullptr)
        return;
    for (CInstance* list : {Run_Room->m_pActiveFirst, Run_Room->m_pDeactivatedFirst})
    {
        for (CInstance* instance = list; instance != nullptr; instance = instance->m_pRoomNext)
        {
            if (instance->m_spriteIndex != sprite)
                continue;
            instance->m_instanceFlags |= INSTANCE_BBOX_DIRTY;
            Collision_MarkDirty(instance);
        }
    }
}

bool Sprite_NineSliceHeldElsewhere(const CNineSliceData* settings, const CSprite* except)
{
    for (const CSprite* sprite : g_Sprites.sprites)
    {
        if (sprite != nullptr && sprite != except && sprite->m_pNineSlice == settings)
            return true;
    }
    return false;
}

void Sprite_Reset()
{
    Sprite_Free();
    CNineSliceData::ResetPrototype();
    delete g_pNames;
    g_pNames = nullptr;
}
