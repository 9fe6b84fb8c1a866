// Skeleton sprites (loading, page textures, name lists) and skeleton
// instances (posing, tracks, events, skins, attachments, bones and slots).
#include "Files/Animation/SkeletonAnimation_Class.h"

#include "Files/Animation/Skeleton_Kit.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_EventContext.h"
#include "Files/Code/Code_EventContextMap.h"
#include "Files/Code/Code_RValue.h"
#include "Files/Code/Code_Services.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Class.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_FrameClock.h"
#include "Files/Support/Support_Random.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Array.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{

// The textures of a game data block, handed to the page callback in page
// order.
struct PendingTextures
{
    // The four arrays run in parallel, one element per texture. The texture pointers aim into the
    // caller's payload and are not owned, so the payload must stay in place until the atlas has
    // been read.
    const uint8_t** data = nullptr;
    uint32_t* length = nullptr;
    uint32_t* width = nullptr;
    uint32_t* height = nullptr;
    // Capacity is the allocated length of the arrays and count the part in use by the present
    // load. A count of 0 sends CreatePageTexture to the picture files instead.
    int32_t capacity = 0;
    int32_t count = 0;
    int32_t next = 0;
};
// Loads end by setting count back to 0 and keep the arrays, so a later load of the same size or
// smaller allocates nothing here.
PendingTextures g_pending;

// Set while a skeleton sprite frees its atlas, and while an atlas is read
// (a refused read disposes only the pages it made itself): only then do
// page textures go.
bool g_releasePageTextures = false;

// Set while a skeleton block of the game data file is read: only the errors
// of those count towards the start-up check; an error of a file read at run
// time, or of a call on a skeleton, is logged and counts nothing.
bool g_countErrors = false;

// The pages that the atlas being read made from files: a later page line
// naming the same file shares the texture decoded for the first one.
TArray<const SkelAtlasPage*>* g_filePages = nullptr;

// Null means that no instance was named, and Skeleton_CurrentInstance then falls back to the one
// being drawn.
CInstance* g_currentInstance = nullptr;

// Makes room for n textures. The capacity rises only once all four arrays have been grown, so
// after a failed call the next one tries again.
bool Grow(PendingTextures& p, int32_t n)
{
    if (p.capacity >= n)
        return true;
    p.data = static_cast<const uint8_t**>(MemRealloc(p.data, sizeof(*p.data) * size_t(n)));
    p.length = static_cast<uint32_t*>(MemRealloc(p.length, sizeof(uint32_t) * size_t(n)));
    p.width = static_cast<uint32_t*>(MemRealloc(p.width, sizeof(uint32_t) * size_t(n)));
    p.height = static_cast<uint32_t*>(MemRealloc(p.height, sizeof(uint32_t) * size_t(n)));
    if (p.data == nullptr || p.length == nullptr || p.width == nullptr || p.height == nullptr)
        return false;
    p.capacity = n;
    return true;
}

// A whole file (from the save area, else the bundle) followed by a zero
// byte; null when neither has it.
char* ReadText(const char* path, int64_t* length)
{
    int64_t size = 0;
    uint8_t* data = Sprite_ReadFile(path, &size);
    if (data == nullptr)
        return nullptr;
    char* text = static_cast<char*>(MemAllocNoClear(size_t(size) + 1));
    if (text != nullptr)
    {
        std::memcpy(text, data, size_t(size));
        text[size] = '\0';
    }
    // The length leaves out the added zero byte and is set even if the copy could not be
    // allocated. Callers must therefore test the returned pointer, not the length.
    MemFree(data);
    *length = size;
    return text;
}

// Gives an atlas page its texture from one of two sources: the next pending texture of a data
// block, where the path is ignored, or else the picture file at the path.
void CreatePageTexture(SkelAtlasPage* page, const char* path)
{
    PendingTextures& p = g_pending;
    if (p.count > 0)
    {
        // With two pending textures and three pages, the index runs 0, 1, 1, because next stops at
        // the last texture.
        const int32_t i = p.next < p.count ? p.next : p.count - 1;
        page->width = int32_t(p.width[i]);
        page->height = int32_t(p.height[i]);
        const int32_t id = GR_Texture_CreateFromRGBA(0, 0, p.data[i], int32_t(p.length[i]));
        // The texture number is stored plus one, so that 0 can mean no texture although 0 is
        // itself a valid number: texture 0 is stored as 1, and a failed creation as 0. Readers
        // subtract the one again.
        page->rendererObject = id >= 0 ? intptr_t(id) + 1 : 0;
        // Pages beyond the block's textures are made again from its last one.
        if (p.next < p.count - 1)
            ++p.next;
        return;
    }
    if (g_filePages != nullptr)
    {
        // Pages are matched by the name in the atlas text. The list points at pages of the atlas
        // still being read, which is why Build lets go of it as soon as the read ends.
        for (const SkelAtlasPage* earlier : *g_filePages)
            if (earlier->name == page->name)
            {
                // A file that gave no texture stays without one: the page
                // keeps the atlas's own size.
                if (earlier->rendererObject != 0)
                {
                    page->width = earlier->width;
                    page->height = earlier->height;
                    page->rendererObject = earlier->rendererObject;
                }
                return;
            }
        // The page is listed before its file is opened, so a file that is missing or cannot be
        // decoded is also found by later pages and not tried again.
        g_filePages->Add(page);
    }
    int64_t size = 0;
    uint8_t* data = Sprite_ReadFile(path, &size);
    if (data == nullptr)
        return;
    int w = 0, h = 0;
    uint8_t* pixels = PNG_DecodeRGBA(data, size_t(size), &w, &h, false);
    if (pixels != nullptr && w > 0 && h > 0)
    {
        // The size of the decoded picture replaces the one the atlas text stated. The pixels take
        // four bytes each, so a 64 by 32 picture passes 8192 bytes.
        page->width = w;
        page->height = h;
        const int32_t id = GR_Texture_CreateFromRGBA(w, h, pixels, w * h * 4);
        page->rendererObject = id >= 0 ? intptr_t(id) + 1 : 0;
    }
    PNG_Release(pixels);
    MemFree(data);
}

// Frees the page's texture only while g_releasePageTextures is set. The small atlases of
// CreateAttachment borrow a texture that belongs to someone else, and disposing one of those
// outside that window must leave the texture alone.
void DisposePageTexture(SkelAtlasPage* page)
{
    if (page->rendererObject != 0 && g_releasePageTextures)
        GR_Texture_Free(int32_t(page->rendererObject - 1));
}

// This hook and the two after it send the skeleton kit's memory through MemoryManager, with the
// kit's own file and line passed on for allocations.
void* HookAlloc(size_t size, const char* file, int line)
{
    return MemoryManager::Alloc(size, file, line, false);
}

void* HookRealloc(void* block, size_t size, const char* file, int line)
{
    return MemoryManager::Realloc(block, size, file, line);
}

void HookFree(void* block)
{
    MemoryManager::Free(block);
}

// Chooses between counting an error and merely logging it. Build raises g_countErrors for the
// atlas read alone and makes the same choice itself for errors in the skeleton text.
void KitError(const char* text)
{
    if (g_countErrors)
        SpineErrorHook(text);
    else
        SpineErrorLog(text);
}

// Appends one string to a ds_list.
void ListAddString(CDS_List* list, const char* text)
{
    ScopedRValue value;
    // A null text is added as an empty string, so the list gains one entry per call whatever the
    // text.
    MakeStringValue(&value.v, text != nullptr ? text : "");
    g_DataServices.listAppend(list, &value.v);
}

void ListAddReal(CDS_List* list, double number)
{
    RValue value;
    RValue_SetReal(&value, number);
    g_DataServices.listAppend(list, &value);
}

// Gives null while the list service is not installed, so callers test the result before they
// append.
CDS_List* List(int32_t index)
{
    return g_DataServices.listGet != nullptr ? g_DataServices.listGet(index) : nullptr;
}

// Frames per second: the frame clock's rate in version2Mode, otherwise the room speed, or 30 when
// there is no room. Truncation touches the frame clock's rate alone, turning 59.94 into 59.
double Rate(bool truncate)
{
    if (g_GameFile.version2Mode)
    {
        const double rate = g_FrameClock.GetFrameRate();
        return truncate ? std::trunc(rate) : rate;
    }
    return Run_Room != nullptr ? double(Run_Room->m_speed) : 30.0;
}

// Listener that SetSkeletonData puts on an animation state. It turns a skeleton event into an
// object event on the current instance and drops it when there is none, so code that poses outside
// drawing has to name an instance first.
void OnAnimationEvent(SkelAnimationState*, SkelTrackEntry* entry, int32_t kind, const SkelEvent* event)
{
    CInstance* instance = Skeleton_CurrentInstance();
    if (kind != SKEL_EVENT_EVENT || event == nullptr || event->data == nullptr || instance == nullptr ||
        g_DataServices.mapCreateWith == nullptr)
        return;
    // The string of this one event wins, then the default string of its definition, then an empty
    // one.
    const char* text = event->hasString         ? event->stringValue.c_str()
                       : event->data->hasString ? event->data->stringValue.c_str()
                                                : "";
    // Each entry is a key, a number and a string. A null string marks a numeric entry, as for the
    // track; where a string is given, the 0.0 before it is only a filler.
    const int32_t map = g_DataServices.mapCreateWith(
        5, "name", 0.0, event->data->name.c_str(), "track", double(entry != nullptr ? entry->trackIndex : 0),
        static_cast<const char*>(nullptr), "integer", double(event->intValue),
        static_cast<const char*>(nullptr), "float", double(event->floatValue),
        static_cast<const char*>(nullptr), "string", 0.0, text);
    // The scope is a named local so that it stays open during the event performed below it.
    const EventDataMapScope eventData(map);
    PerformEventInstance(instance, instance, EVENT_OTHER, SKELETON_EVENT_ANIMATION_EVENT);
}

// Zero counts as positive, so a scale of 0 gives a sign of 1 and its magnitude alone carries the
// zero.
inline float Sign(float v)
{
    return v < 0.0f ? -1.0f : 1.0f;
}

} // namespace

// ---------------------------------------------------------------------------
// Module state and hooks

CInstance* Skeleton_CurrentInstance()
{
    // An instance that was set explicitly takes precedence over the one being drawn.
    return g_currentInstance != nullptr ? g_currentInstance : g_RoomDraw.drawingInstance;
}

void Skeleton_SetCurrentInstance(CInstance* instance)
{
    g_currentInstance = instance;
}

SkeletonCurrentInstanceScope::SkeletonCurrentInstanceScope(CInstance* instance)
    : m_previous(g_currentInstance)
{
    g_currentInstance = instance;
}

SkeletonCurrentInstanceScope::~SkeletonCurrentInstanceScope()
{
    // Restores the former instance instead of null, so scopes can nest: when an inner one closes,
    // the outer instance is current again.
    g_currentInstance = m_previous;
}

// The rate by which Update turns an image index into animation time. In version2Mode a sprite
// whose speed type is not 1 brings its own speed, and other sprites, or none, use the frame clock
// untruncated. Outside that mode the sprite is not consulted.
float Skeleton_PosingRate(const CSprite* sprite)
{
    if (!g_GameFile.version2Mode)
        return Run_Room != nullptr ? float(Run_Room->m_speed) : 30.0f;
    if (sprite != nullptr && sprite->m_speedType != 1)
        return sprite->m_speed;
    return float(g_FrameClock.GetFrameRate());
}

// The whole-number rate used for counting frames on tracks. At a clock rate of 59.94 it gives 59,
// while posing may go on with 59.94.
float Skeleton_CountingRate()
{
    return float(Rate(true));
}

// XORs each byte with a value made from its position, so running it twice gives the input back.
// The values start with 0xA7 at position 0 and 0x9A at position 1 (0xA7 ^ 0x3D), and start over
// with each call, so each text needs a call of its own.
void Skeleton_Descramble(uint8_t* bytes, uint32_t length)
{
    for (uint32_t i = 0; i < length; ++i)
        bytes[i] ^= uint8_t(0xA7u ^ (i * 0x3Du));
}

// Has to run before the first atlas is read: the page callbacks are what give pages their
// textures, and the kit should allocate and free through the same memory hooks throughout.
void Skeleton_InstallHooks()
{
    Skel_SetMemoryHooks(HookAlloc, HookRealloc, HookFree);
    Skel_SetErrorHook(KitError);
    Skel_SetPageCallbacks(CreatePageTexture, DisposePageTexture);
}

// ---------------------------------------------------------------------------
// CSkeletonSprite

bool CSkeletonSprite::Build(const char* json, uint32_t jsonLength, const char* atlas, uint32_t atlasLength,
                            const char* directory, bool report)
{
    // The list lives on this stack frame, and g_filePages may point at it only during the atlas
    // read.
    TArray<const SkelAtlasPage*> filePages;
    g_filePages = &filePages;
    g_countErrors = report;
    g_releasePageTextures = true;
    m_atlas = SkelAtlas_Read(atlas, atlasLength, directory);
    // The flags and the list pointer are dropped before the result is looked at, so a failed read
    // does not leave them set for the next caller.
    g_releasePageTextures = false;
    g_countErrors = false;
    g_filePages = nullptr;
    if (m_atlas == nullptr)
        return false;
    if (!report)
    {
        if (!m_atlas->regions.empty())
            g_pDebugLog->Output("First region name: %s, x: %d, y: %d\n", m_atlas->regions[0].name.c_str(),
                                m_atlas->regions[0].x, m_atlas->regions[0].y);
        if (!m_atlas->pages.empty())
            g_pDebugLog->Output("First page name: %s, size: %d, %d\n", m_atlas->pages[0].name.c_str(),
                                m_atlas->pages[0].width, m_atlas->pages[0].height);
    }
    SkelStr error;
    // The skeleton text is read against the atlas, so the atlas has to exist first, and Free takes
    // the two down in the opposite order.
    m_data = SkelJson_Read(json, jsonLength, m_atlas, &error);
    if (m_data == nullptr)
    {
        if (report)
            SpineErrorHook(error.c_str());
        else
            g_pDebugLog->Output("Error: %s\n", error.c_str());
        // The atlas stays loaded after a bad skeleton text and goes with the next Free. Until then
        // a null m_data marks the sprite as unusable, and Init will not attach an instance to it.
        return false;
    }
    // A premultiplied atlas page says so itself.
    for (const SkelAtlasPage& page : m_atlas->pages)
        if (page.pma)
            m_premultiplied = true;
    return true;
}

// Loads a block laid out as skeleton text, atlas text and one texture, without separators. With
// texts of 100 and 40 bytes, the texture begins at payload + 140.
void CSkeletonSprite::LoadFromData(const uint8_t* payload, uint32_t jsonLength, uint32_t atlasLength,
                                   uint32_t dataLength, uint32_t width, uint32_t height)
{
    Free();
    if (!Grow(g_pending, 1))
        return;
    g_pending.count = 1;
    g_pending.next = 0;
    // The sum is widened to 64 bits so that two large lengths cannot wrap round.
    g_pending.data[0] = payload + uint64_t(jsonLength) + atlasLength;
    g_pending.length[0] = dataLength;
    g_pending.width[0] = width;
    g_pending.height[0] = height;
    // The texts are unscrambled into a copy: the game data image keeps its
    // bytes, so reading the same entry again (a restart) reads them right.
    char* text = static_cast<char*>(MemAllocNoClear(size_t(jsonLength) + atlasLength + 1));
    if (text == nullptr)
        return;
    std::memcpy(text, payload, size_t(jsonLength) + atlasLength);
    // Only the end of the atlas text gets a zero. The skeleton text runs straight into the atlas
    // text, so jsonLength is what bounds it.
    text[size_t(jsonLength) + atlasLength] = '\0';
    // The two texts are unscrambled separately because the pattern begins again at position 0 for
    // each of them; one call over both would garble the atlas text.
    Skeleton_Descramble(reinterpret_cast<uint8_t*>(text), jsonLength);
    Skeleton_Descramble(reinterpret_cast<uint8_t*>(text) + jsonLength, atlasLength);
    // The directory can stay empty, since the pages take their pictures from the pending texture
    // and not from a path.
    Build(text, jsonLength, text + jsonLength, atlasLength, "", true);
    MemFree(text);
    // Without this, a later load from files would be given this block's texture, through a pointer
    // that may no longer be valid.
    g_pending.count = 0;
}

// Like LoadFromData, but the texts are followed by count texture records, each made of a 4-byte
// width, height and length and then the texture's bytes.
void CSkeletonSprite::LoadFromDataMulti(const uint8_t* payload, uint32_t jsonLength, uint32_t atlasLength,
                                        uint32_t count)
{
    Free();
    // More than 65536 textures are refused. The old contents are already gone at this point, so
    // the sprite is left empty.
    if (count > 0x10000 || !Grow(g_pending, int32_t(count)))
        return;
    g_pending.count = int32_t(count);
    g_pending.next = 0;
    const uint8_t* record = payload + uint64_t(jsonLength) + atlasLength;
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t w, h, l;
        // The header fields are copied out with memcpy because a record follows texture data of
        // any length and need not be aligned.
        std::memcpy(&w, record, 4);
        std::memcpy(&h, record + 4, 4);
        std::memcpy(&l, record + 8, 4);
        g_pending.width[i] = w;
        g_pending.height[i] = h;
        g_pending.length[i] = l;
        g_pending.data[i] = record + 12;
        // A texture of 1000 bytes puts the next record 1012 bytes further on.
        record += 12 + uint64_t(l);
    }
    char* text = static_cast<char*>(MemAllocNoClear(size_t(jsonLength) + atlasLength + 1));
    if (text == nullptr)
        return;
    std::memcpy(text, payload, size_t(jsonLength) + atlasLength);
    text[size_t(jsonLength) + atlasLength] = '\0';
    Skeleton_Descramble(reinterpret_cast<uint8_t*>(text), jsonLength);
    Skeleton_Descramble(reinterpret_cast<uint8_t*>(text) + jsonLength, atlasLength);
    Build(text, jsonLength, text + jsonLength, atlasLength, "", true);
    MemFree(text);
    g_pending.count = 0;
}

// Splits the path and drops its extension, since LoadFromFiles adds its own two. From
// "anims/hero.v2.json" come the directory "anims/" and the stem "hero.v2", and then
// "anims/hero.v2.atlas" and "anims/hero.v2.json" are opened.
void CSkeletonSprite::LoadFromFile(const char* path)
{
    Free();
    if (path == nullptr)
        return;
    // The directory keeps its last separator; the stem runs to the last '.'.
    const char* slash = nullptr;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\')
            slash = p;
    const char* name = slash != nullptr ? slash + 1 : path;
    // The dot is searched for in the file name alone, so one in a directory name, as in
    // "a.b/hero", cuts nothing off.
    const char* dot = std::strrchr(name, '.');
    // This is 0 for a path without a separator, because name is then path itself.
    const size_t dirLength = size_t(name - path);
    const size_t stemLength = dot != nullptr ? size_t(dot - name) : std::strlen(name);
    char* directory = static_cast<char*>(MemAllocNoClear(dirLength + 1));
    char* stem = static_cast<char*>(MemAllocNoClear(stemLength + 1));
    std::memcpy(directory, path, dirLength);
    directory[dirLength] = '\0';
    std::memcpy(stem, name, stemLength);
    stem[stemLength] = '\0';
    // A count of 0 makes CreatePageTexture read the pages from picture files.
    g_pending.count = 0;
    LoadFromFiles(stem, directory);
    MemFree(directory);
    MemFree(stem);
}

// Expects an empty sprite and no pending textures, both of which LoadFromFile sees to. It succeeds
// only if both files were read and both parsed.
bool CSkeletonSprite::LoadFromFiles(const char* stem, const char* directory)
{
    char path[1024];
    std::snprintf(path, sizeof path, "%s%s.atlas", directory, stem);
    int64_t atlasLength = 0, jsonLength = 0;
    char* atlas = ReadText(path, &atlasLength);
    std::snprintf(path, sizeof path, "%s%s.json", directory, stem);
    char* json = ReadText(path, &jsonLength);
    bool ok = false;
    // The lengths are bounded before they are narrowed to 32 bits, so the casts below cannot
    // change them.
    if (json != nullptr && atlas != nullptr && atlasLength < INT32_MAX && jsonLength < INT32_MAX)
    {
        ok = Build(json, uint32_t(jsonLength), atlas, uint32_t(atlasLength), directory, false);
        if (ok)
            g_pDebugLog->Output("Default skin name: %s\n",
                                m_data->defaultSkin != nullptr ? m_data->defaultSkin->name.c_str() : "");
    }
    // The texts go whether or not the build succeeded; the atlas and the skeleton data are used
    // after this, so they must not point into them.
    MemFree(atlas);
    MemFree(json);
    return ok;
}

// Empties the sprite so that it can be loaded again; the loaders call it first. The skeleton data
// goes before the atlas it was read against.
void CSkeletonSprite::Free()
{
    SkelSkeletonData_Dispose(m_data);
    m_data = nullptr;
    SkelClipper_Dispose(m_clipper);
    m_clipper = nullptr;
    // Raised around this one disposal, so that DisposePageTexture lets the sprite's own page
    // textures go.
    g_releasePageTextures = true;
    SkelAtlas_Dispose(m_atlas);
    g_releasePageTextures = false;
    m_atlas = nullptr;
    // Build can set this flag but does not clear it, so it has to be cleared here before a reload.
    m_premultiplied = false;
}

int32_t CSkeletonSprite::GetAtlasTextureCount() const
{
    return m_atlas != nullptr ? int32_t(m_atlas->pages.size()) : 0;
}

// A page number out of range gives the first page. The result is -1 without an atlas, without
// pages, or for a page with no texture, whose stored 0 becomes -1 here.
int32_t CSkeletonSprite::GetAtlasTexture(int32_t n) const
{
    if (m_atlas == nullptr || m_atlas->pages.empty())
        return -1;
    if (n < 0 || size_t(n) >= m_atlas->pages.size())
        n = 0;
    return int32_t(m_atlas->pages[size_t(n)].rendererObject - 1);
}

namespace
{

// The name of every item of a list of the skeleton data, into a ds_list.
template <typename Items, typename Name>
void AppendNames(int32_t index, const SkelSkeletonData* data, const Items& items, Name name)
{
    // Names are added behind whatever the list already holds, since it is not cleared first.
    CDS_List* list = List(index);
    if (list == nullptr || data == nullptr)
        return;
    for (const auto& item : items)
        ListAddString(list, name(item));
}

} // namespace

void CSkeletonSprite::GetAnimationNames(int32_t index) const
{
    // The data is tested here as well as in AppendNames, because the argument m_data->animations
    // already follows the pointer. The three methods below do the same.
    if (m_data != nullptr)
        AppendNames(index, m_data, m_data->animations,
                    [](const SkelAnimation* a) { return a->name.c_str(); });
}

void CSkeletonSprite::GetSkinNames(int32_t index) const
{
    if (m_data != nullptr)
        AppendNames(index, m_data, m_data->skins, [](const SkelSkin* s) { return s->name.c_str(); });
}

void CSkeletonSprite::GetBoneNames(int32_t index) const
{
    if (m_data != nullptr)
        AppendNames(index, m_data, m_data->bones, [](const SkelBoneData& b) { return b.name.c_str(); });
}

void CSkeletonSprite::GetSlotNames(int32_t index) const
{
    if (m_data != nullptr)
        AppendNames(index, m_data, m_data->slots, [](const SkelSlotData& s) { return s.name.c_str(); });
}

// Describes the slots as they stand in the setup pose; the instance's method of the same name
// describes their present state.
void CSkeletonSprite::GetSlotMaps(int32_t index) const
{
    CDS_List* list = List(index);
    if (list == nullptr || m_data == nullptr)
        return;
    for (const SkelSlotData& s : m_data->slots)
    {
        // One new map is made per slot, and the list receives its index as a real. A slot without
        // an attachment says "(none)", so the key is there in either case.
        const int32_t map = g_DataServices.mapCreateWith(
            3, "name", 0.0, s.name.c_str(), "bone", 0.0, m_data->bones[size_t(s.bone)].name.c_str(),
            "attachment", 0.0, s.hasAttachment ? s.attachmentName.c_str() : "(none)");
        ListAddReal(list, double(map));
    }
}

// ---------------------------------------------------------------------------
// CSkeletonInstance: life cycle

void CSkeletonInstance::Init(CSkeletonSprite* sprite)
{
    // The old skeleton goes first, so a null sprite, or one whose load failed, leaves the instance
    // empty.
    Free();
    if (sprite != nullptr && sprite->m_data != nullptr)
        SetSkeletonData(sprite);
}

// True only while the sprite still owns the skeleton data this instance poses. Data that is merely
// kept alive by a hold, with its release pending, no longer counts.
bool CSkeletonInstance::PosesSpriteOf(const CSprite* sprite) const
{
    return m_source != nullptr && !m_source->m_releasePending && sprite != nullptr &&
           sprite->m_pSkeleton == m_source;
}

// Builds a skeleton and its animation state on the sprite's data. It expects an emptied instance
// and a source that has data. If a step fails, the later members stay null, and Free clears up
// what was made.
void CSkeletonInstance::SetSkeletonData(CSkeletonSprite* source)
{
    const SkelSkeletonData* data = source->m_data;
    // The hold keeps the sprite's data alive while the skeleton points into it; Free gives it
    // back.
    SkeletonSpriteHold::Take(source);
    m_source = source;
    m_data = data;
    m_skeleton = SkelSkeleton_Create(data);
    if (m_skeleton == nullptr)
        return;
    if (!m_skeleton->bones.empty())
    {
        // The root bone's own scale is remembered because ApplyPose overwrites it. Update
        // multiplies it into the requested scale, so a root of 0.5 drawn at scale 2 ends up at 1.
        m_setupScaleX = m_skeleton->bones[0].scaleX;
        m_setupScaleY = m_skeleton->bones[0].scaleY;
    }
    m_stateData = SkelStateData_Create(data);
    if (m_stateData == nullptr)
        return;
    m_state = SkelState_Create(m_stateData);
    if (m_state == nullptr)
        return;
    m_state->rendererObject = this;
    m_state->listener = OnAnimationEvent;
    if (!data->animations.empty())
    {
        // The first animation starts at once on track 0. When it does not blend in from another
        // one, frame counting begins at 0.
        const SkelTrackEntry* entry = SkelState_SetAnimation(m_state, 0, data->animations[0], true);
        if (entry != nullptr && entry->mixDuration == 0.0f)
            m_lastFrame = 0;
        m_currentAnimation = data->animations[0];
    }
    if (data->defaultSkin != nullptr && !data->defaultSkin->name.empty() &&
        m_skeleton->skin != data->defaultSkin)
    {
        SkelSkeleton_SetSkinByName(m_skeleton, data->defaultSkin->name.c_str());
        // The slots go back to the setup pose after a skin change so that they show the
        // attachments of the new skin.
        SkelSkeleton_SetSlotsToSetupPose(m_skeleton);
    }
    m_bounds = SkelBounds_Create();
    // The first pose always poses: a new skeleton placed exactly at its
    // setup pose would otherwise never get its world transform and bounds.
    m_dirty = true;
}

// An atlas and an attachment at the same index belong together, the attachment pointing into the
// atlas, so both lists share one count and go together.
void CSkeletonInstance::ClearCreated()
{
    for (int32_t i = 0; i < m_createdCount; ++i)
    {
        SkelAtlas_Dispose(m_createdAtlases[i]);
        Skel_Delete(m_createdAttachments[i]);
    }
    MemFree(m_createdAttachments);
    MemFree(m_createdAtlases);
    m_createdAttachments = nullptr;
    m_createdAtlases = nullptr;
    m_createdCount = 0;
}

// Takes the parts down in roughly the reverse of the order in which SetSkeletonData made them and
// resets the posing state, so that SetSkeletonData can follow directly.
void CSkeletonInstance::Free()
{
    SkelState_Dispose(m_state);
    m_state = nullptr;
    SkelStateData_Dispose(m_stateData);
    m_stateData = nullptr;
    SkelBounds_Dispose(m_bounds);
    m_bounds = nullptr;
    // Slots may show created attachments: the skeleton goes first.
    SkelSkeleton_Dispose(m_skeleton);
    m_skeleton = nullptr;
    ClearCreated();
    m_currentAnimation = nullptr;
    m_data = nullptr;
    // (The data goes last: with the sprite gone, this was its last holder.)
    SkeletonSpriteHold::Give(m_source);
    m_source = nullptr;
    m_lastFrame = 0;
    m_lastDirection = 0;
    m_dirty = false;
    m_drawCollision = false;
    // A scale of 1 leaves Update's multiplication neutral for a skeleton without bones, for which
    // SetSkeletonData stores no scale.
    m_setupScaleX = m_setupScaleY = 1;
}

namespace
{

// Deletes the object at once unless something up the call stack is still using it, as counted in
// m_busy. In that case it is only marked, and stays until the hold ends.
template <typename T> void ReleaseUnlessHeld(T* skeleton)
{
    if (skeleton == nullptr)
        return;
    if (skeleton->m_busy > 0)
        skeleton->m_releasePending = true;
    else
        delete skeleton;
}

} // namespace

// The caller must not use the pointer afterwards, since it may or may not have been deleted.
void CSkeletonInstance::Release(CSkeletonInstance* skeleton)
{
    ReleaseUnlessHeld(skeleton);
}

void CSkeletonSprite::Release(CSkeletonSprite* sprite)
{
    ReleaseUnlessHeld(sprite);
}

// Rebuilds the source's state on a fresh skeleton instead of copying pointers: animation, skin,
// created attachments, slots, mixes and then the pose. The source must be another instance,
// because this one is emptied first.
void CSkeletonInstance::CopyFrom(const CSkeletonInstance* source)
{
    Free();
    if (source == nullptr || source->m_data == nullptr || source->m_source == nullptr)
        return;
    SetSkeletonData(source->m_source);
    if (m_skeleton == nullptr || m_state == nullptr)
        return;
    // Only the animation on track 0 is carried over, by name.
    if (const SkelTrackEntry* entry = SkelState_GetCurrent(source->m_state, 0))
        if (entry->animation != nullptr &&
            SkelData_FindAnimation(m_data, entry->animation->name.c_str()) != nullptr)
            SetAnimation(entry->animation->name.c_str());
    const SkelSkeleton* from = source->m_skeleton;
    const char* skin = "";
    // A skin without a name is replaced by the default skin's name, and no skin at all by an empty
    // one.
    if (from != nullptr && from->skin != nullptr)
        skin = !from->skin->name.empty()        ? from->skin->name.c_str()
               : m_data->defaultSkin != nullptr ? m_data->defaultSkin->name.c_str()
                                                : "";
    // The skin is set only if it differs, which spares the slots a needless return to the setup
    // pose.
    if (std::strcmp(skin, GetSkinName()) != 0)
    {
        SkelSkeleton_SetSkinByName(m_skeleton, skin);
        SkelSkeleton_SetSlotsToSetupPose(m_skeleton);
    }
    for (int32_t i = 0; i < source->m_createdCount; ++i)
    {
        const SkelAttachment* a = source->m_createdAttachments[i];
        const SkelAtlasPage& page = source->m_createdAtlases[i]->pages[0];
        const SkelAtlasRegion* r = a->region;
        // Each created attachment gets an atlas of its own here but shows the same texture. The
        // subtraction undoes the plus-one form, so a stored 6 passes texture 5 and a stored 0
        // passes -1, no texture.
        CreateAttachment(a->name.c_str(), page.name.c_str(), int32_t(page.rendererObject - 1), a->width,
                         a->height, r->u, r->v, r->u2, r->v2, a->x, a->y, a->scaleX, a->scaleY, a->rotation,
                         a->color);
    }
    // This has to follow the loop above, because a slot may be showing a created attachment, which
    // SetAttachment finds by name among this instance's own.
    if (from != nullptr)
        for (size_t i = 0; i < from->slots.size() && i < m_skeleton->slots.size(); ++i)
            if (from->slots[i].attachment != nullptr)
                SetAttachment(m_data->slots[i].name.c_str(), from->slots[i].attachment->name.c_str(), false);
    // The animation pointers can be passed on as they are, since both instances pose the same
    // skeleton data.
    if (source->m_stateData != nullptr)
        for (const SkelMix& mix : source->m_stateData->mixes)
            SkelStateData_SetMix(m_stateData, mix.from, mix.to, mix.duration);
    m_drawCollision = source->m_drawCollision;
    if (from != nullptr && !from->bones.empty())
    {
        const SkelBone& root = from->bones[0];
        // Works back to the scale the caller had asked for, as Update will multiply by the setup
        // scale again. With a setup scale of 0.5, a skeleton sign of -1 and a root of 1 give -1 *
        // 1 / 0.5 = -2. A setup scale of 0 gives 0 instead of a division by zero.
        const float xs = m_setupScaleX != 0.0f ? from->scaleX * root.scaleX / m_setupScaleX : 0.0f;
        const float ys = m_setupScaleY != 0.0f ? from->scaleY * root.scaleY / m_setupScaleY : 0.0f;
        // Taking over the last frame first makes Update see no frame change. The null instance
        // keeps it from running the animation update event.
        m_lastFrame = source->m_lastFrame;
        Update(nullptr, nullptr, source->m_lastFrame, from->x, from->y, xs, ys, root.rotation);
    }
    m_lastDirection = 0;
    m_dirty = false;
}

// ---------------------------------------------------------------------------
// Posing

void CSkeletonInstance::ApplyPose(float x, float y, float xscale, float yscale, float angle)
{
    m_skeleton->x = x;
    m_skeleton->y = y;
    // The sign of the scale goes to the skeleton and its size to the root bone: an xscale of -2
    // becomes -1 on the skeleton and 2 on the root. Update's test for an unchanged pose compares
    // the same split.
    m_skeleton->scaleX = Sign(xscale);
    m_skeleton->scaleY = Sign(yscale);
    if (!m_skeleton->bones.empty())
    {
        SkelBone& root = m_skeleton->bones[0];
        root.scaleX = std::fabs(xscale);
        root.scaleY = std::fabs(yscale);
        root.rotation = angle;
    }
}

bool CSkeletonInstance::RunAnimationUpdate(CInstance* instance)
{
    // The event may delete the sprite whose data the skeleton poses, or
    // release this skeleton: both stay until the pose is done, which then
    // goes no further.
    const SkeletonSpriteHold data(m_source);
    PerformEventInstance(instance, instance, EVENT_OTHER, SKELETON_EVENT_ANIMATION_UPDATE);
    // The skeleton is tested as well, since the event may have emptied this instance without
    // releasing it. After false, Update must leave the skeleton alone.
    return !data.Released() && !m_releasePending && m_skeleton != nullptr;
}

// Poses the skeleton for an image index: advances track 0 by the change in frames, applies the
// animations, places the root, lets the instance's event adjust bones and then computes world
// transforms and bounds. False means there is no skeleton or the event took it away.
bool CSkeletonInstance::Update(CInstance* instance, CSprite* sprite, float frame, float x, float y,
                               float xscale, float yscale, float angle)
{
    if (m_skeleton == nullptr)
        return false;
    // Keeps this object from being deleted by an event that runs during the pose.
    SkeletonHold hold(this);
    xscale *= m_setupScaleX;
    yscale *= m_setupScaleY;
    const float sx = Sign(xscale), sy = Sign(yscale);
    const float ax = std::fabs(xscale), ay = std::fabs(yscale);
    const SkelBone* root = m_skeleton->bones.empty() ? nullptr : &m_skeleton->bones[0];
    // With the same frame and placement and nothing marked dirty, the animations are not applied
    // again. Without an instance the old result stands; with one, its event still runs and may
    // move bones, so the world transform and bounds are worked out anew.
    if (!m_dirty && frame == m_lastFrame && x == m_skeleton->x && y == m_skeleton->y && root != nullptr &&
        ax == root->scaleX && ay == root->scaleY && sx == m_skeleton->scaleX && sy == m_skeleton->scaleY &&
        angle == root->rotation)
    {
        if (instance == nullptr)
            return true;
        if (!RunAnimationUpdate(instance))
            return false;
        SkelSkeleton_UpdateWorldTransform(m_skeleton);
        SkelBounds_Update(m_bounds, m_skeleton, true);
        return true;
    }
    // The sprite is needed only for its speed, so it is looked up after the early return.
    if (instance != nullptr && sprite == nullptr)
        sprite = Sprite_Get(instance->m_spriteIndex);
    const SkelTrackEntry* entry = SkelState_GetCurrent(m_state, 0);
    if (entry != nullptr && entry->animation != nullptr)
    {
        const float duration = entry->animation->duration;
        // An animation of 2 seconds at a rate of 30 has 60 frames.
        const float frames = Skeleton_PosingRate(sprite) * duration;
        // An animation too long to count in frames (a key near the largest
        // float) is not advanced by the image index.
        if (frames > 0.0f && frames < HUGE_VALF)
        {
            // Both frames are brought into one loop, so their difference alone no longer shows
            // whether the end was passed; the steps below recover that.
            float cur = Math_PositiveMod(frame, frames);
            float prev = Math_PositiveMod(m_lastFrame, frames);
            if (cur != prev || m_dirty)
            {
                // Only a step shorter than half the loop tells a direction. A longer one is taken
                // for a jump over the loop's end and recorded as 0.
                int32_t direction = 0;
                if (std::fabs(cur - prev) < frames * 0.5f)
                    direction = cur > prev ? 1 : cur < prev ? -1 : 0;
                // A forward run that arrives at a smaller frame has passed the end. With 60
                // frames, going from 58 to 61 gives prev 58 and cur 1; cur becomes 61 and the step
                // is 3 frames. Running backward, prev is raised instead.
                if (prev > cur && m_lastDirection == 1)
                    cur += frames;
                else if (prev < cur && m_lastDirection == -1)
                    prev += frames;
                // Catches a forward wrap when no direction is known yet. With 60 frames, prev 59.5
                // and cur 0.2 lie 59.3 apart, at least 59, so cur becomes 60.2 and the step 0.7.
                if (prev - cur >= frames - 1.0f)
                    cur += frames;
                m_lastDirection = direction;
                const float seconds = m_currentAnimation != nullptr ? m_currentAnimation->duration : duration;
                // The step becomes a fraction of the loop and then seconds: 3 of 60 frames in a 2
                // second animation advance it by 0.1.
                SkelState_Update(m_state, (cur - prev) / frames * seconds);
            }
        }
    }
    // Applied even if no time has passed, since a dirty skeleton or a new placement needs the pose
    // too.
    SkelState_Apply(m_state, m_skeleton);
    m_lastFrame = frame;
    // Must follow the animations, which may have moved the root bone; the placement replaces its
    // scale and rotation.
    ApplyPose(x, y, xscale, yscale, angle);
    // Cleared before the event, so that a SetTrackFrame made inside it can mark the skeleton dirty
    // again for the next update.
    m_dirty = false;
    // The event sits between the local pose and the world transform, so bones it changes are taken
    // into account in this same pose.
    if (instance != nullptr && !RunAnimationUpdate(instance))
        return false;
    SkelSkeleton_UpdateWorldTransform(m_skeleton);
    // The bounds are built from world positions, so they come after the world transform.
    SkelBounds_Update(m_bounds, m_skeleton, true);
    return true;
}

// ---------------------------------------------------------------------------
// Tracks

bool CSkeletonInstance::SetAnimation(const char* name)
{
    // Starts an animation on track 0, the data's first one for a null name. The result tells
    // whether a blend from the previous animation began: false covers both an unknown name and a
    // plain start without a blend.
    if (m_data == nullptr || m_state == nullptr)
        return false;
    const SkelAnimation* animation = name != nullptr              ? SkelData_FindAnimation(m_data, name)
                                     : m_data->animations.empty() ? nullptr
                                                                  : m_data->animations[0];
    if (animation == nullptr)
        return false;
    const SkelTrackEntry* entry = SkelState_SetAnimation(m_state, 0, animation, true);
    m_currentAnimation = animation;
    if (entry == nullptr || entry->mixDuration == 0.0f)
    {
        // A start without a blend counts frames from 0. During a blend the last frame is kept, so
        // the image index runs on without a jump.
        m_lastFrame = 0;
        return false;
    }
    return true;
}

// Track 0 follows the image index and goes through SetAnimation, which keeps the frame
// bookkeeping. Other tracks return false even when the animation was started, and a null name does
// nothing on them.
bool CSkeletonInstance::SetAnimationExt(const char* name, int32_t track)
{
    if (track == 0)
        return SetAnimation(name);
    if (m_data == nullptr || m_state == nullptr || name == nullptr)
        return false;
    if (const SkelAnimation* animation = SkelData_FindAnimation(m_data, name))
        SkelState_SetAnimation(m_state, track, animation, true);
    return false;
}

void CSkeletonInstance::ClearTrack(int32_t track)
{
    if (m_state != nullptr && track >= 0 && size_t(track) < m_state->tracks.size())
        SkelState_ClearTrack(m_state, track);
}

void CSkeletonInstance::SetMix(const char* from, const char* to, float duration)
{
    SkelStateData_SetMixByName(m_stateData, from, to, duration);
}

// The name belongs to the skeleton data, so the pointer is good only as long as that data is. An
// empty track gives an empty string, not null.
const char* CSkeletonInstance::GetAnimationName(int32_t track) const
{
    const SkelTrackEntry* entry = SkelState_GetCurrent(m_state, track);
    return entry != nullptr && entry->animation != nullptr ? entry->animation->name.c_str() : "";
}

// Uses the same rate as Update, so the count matches the image index that makes one loop. It is
// not rounded: 1.25 seconds at 30 give 37.5.
float CSkeletonInstance::GetTrackFrameCount(CSprite* sprite, int32_t track) const
{
    const SkelTrackEntry* entry = SkelState_GetCurrent(m_state, track);
    if (entry == nullptr || entry->animation == nullptr)
        return 0.0f;
    return entry->animation->duration * Skeleton_PosingRate(sprite);
}

float CSkeletonInstance::GetTrackFrame(int32_t track) const
{
    const SkelTrackEntry* entry = SkelState_GetCurrent(m_state, track);
    const float rate = Skeleton_CountingRate();
    if (entry == nullptr || entry->animation == nullptr || rate <= 0.0f)
        return 0.0f;
    // The track time can run on over several loops, so it is wrapped: 5 seconds into a 2 second
    // animation at rate 30 is frame 150, which wraps into 60 as frame 30.
    return Math_WrapInto(entry->trackTime * rate, entry->animation->duration * rate);
}

// Moves a track to a frame and returns the new track time in seconds, or the given frame when the
// track is empty or the rate is not positive. Frame 45 of a 1 second animation at rate 30 wraps to
// 15, which is 0.5 seconds.
float CSkeletonInstance::SetTrackFrame(int32_t track, float frame)
{
    SkelTrackEntry* entry = SkelState_GetCurrent(m_state, track);
    const float rate = Skeleton_CountingRate();
    if (entry == nullptr || entry->animation == nullptr || rate <= 0.0f)
        return frame;
    const float wrapped = Math_WrapInto(frame, entry->animation->duration * rate);
    entry->trackTime = wrapped / rate;
    // Events are passed from the new time on.
    if (entry->applied)
        entry->trackLast = entry->trackTime;
    // Makes the next Update pose again even if the image index and placement have not changed.
    m_dirty = true;
    return entry->trackTime;
}

float CSkeletonInstance::GetAnimationDuration(const char* name) const
{
    const SkelAnimation* animation = SkelData_FindAnimation(m_data, name);
    if (animation == nullptr)
    {
        g_pDebugLog->Output("WARNING: Could not find animation \"%s\"\n", name != nullptr ? name : "");
        return 0.0f;
    }
    return animation->duration;
}

// Half a frame is added so that the whole number taken is the nearest one: 1.26 seconds at rate 30
// are 37.8 frames, raised to 38.3 and counted as 38. An unknown name is logged and gives 0.
int32_t CSkeletonInstance::GetAnimationFrames(const char* name) const
{
    const SkelAnimation* animation = SkelData_FindAnimation(m_data, name);
    if (animation == nullptr)
    {
        g_pDebugLog->Output("WARNING: Could not find animation \"%s\"\n", name != nullptr ? name : "");
        return 0;
    }
    // Clamped into the range of an int: a key time may lie anywhere in a float's.
    return Sprite_FrameNumber(Skeleton_CountingRate() * animation->duration + 0.5f, false);
}

// Collects the frames at which a named event occurs. The array is allocated here and passes to the
// caller; it is null, with a count of 0, when the animation, its events or the name are not found.
float* CSkeletonInstance::GetEventFrames(const char* animationName, const char* eventName,
                                         int32_t* count) const
{
    *count = 0;
    const SkelAnimation* animation = SkelData_FindAnimation(m_data, animationName);
    const char* a = animationName != nullptr ? animationName : "";
    if (animation == nullptr)
    {
        g_pDebugLog->Output("WARNING: Could not find animation \"%s\"\n", a);
        return nullptr;
    }
    if (animation->timelines.empty())
    {
        g_pDebugLog->Output("WARNING: Animation \"%s\" has no timelines\n", a);
        return nullptr;
    }
    const SkelTimeline* events = nullptr;
    // The search does not stop at the first match, so of several event timelines the last one is
    // used.
    for (const SkelTimeline& t : animation->timelines)
        if (t.type == SkelTimelineType::Event)
            events = &t;
    if (events == nullptr)
    {
        g_pDebugLog->Output("WARNING: Could not find any events in animation \"%s\"\n", a);
        return nullptr;
    }
    // The rate is not truncated here, unlike in the frame counts of tracks, so the results can be
    // fractional.
    const double rate = Rate(false);
    float* frames = nullptr;
    for (const SkelEvent& e : events->events)
    {
        if (eventName == nullptr || e.data == nullptr || e.data->name != eventName)
            continue;
        // The array grows by one element per match, and a null event name matches nothing.
        frames = static_cast<float*>(MemRealloc(frames, sizeof(float) * size_t(*count + 1)));
        frames[(*count)++] = float(double(e.time) * rate);
    }
    if (*count == 0)
        g_pDebugLog->Output("WARNING: Could not find event with name \"%s\" in animation \"%s\"\n",
                            eventName != nullptr ? eventName : "", a);
    return frames;
}

// ---------------------------------------------------------------------------
// Skins and attachments

void CSkeletonInstance::SetSkin(const char* name)
{
    if (m_skeleton == nullptr)
        return;
    // A null name asks for the default skin and changes nothing if the data has none.
    if (name == nullptr)
    {
        if (m_data->defaultSkin == nullptr)
            return;
        name = m_data->defaultSkin->name.c_str();
    }
    // Setting the same skin again must do nothing, because the return to the setup pose below
    // would undo attachments set on slots since.
    if (std::strcmp(GetSkinName(), name) == 0)
        return;
    SkelSkeleton_SetSkinByName(m_skeleton, name);
    SkelSkeleton_SetSlotsToSetupPose(m_skeleton);
}

const char* CSkeletonInstance::GetSkinName() const
{
    return m_skeleton != nullptr && m_skeleton->skin != nullptr ? m_skeleton->skin->name.c_str() : "";
}

// Shows an attachment on a slot, searching the current skin, then the other skins, then the
// created attachments. With createdOnly the skins are passed over, which reaches a created
// attachment whose name a skin also uses. A null name empties the slot; an unknown one leaves it
// as it is.
void CSkeletonInstance::SetAttachment(const char* slotName, const char* attachment, bool createdOnly)
{
    if (m_skeleton == nullptr)
    {
        g_pDebugLog->Output(
            "Skeleton instance invalid - attempting to set attachment \"%s\" on slot \"%s\"\n",
            attachment != nullptr ? attachment : "", slotName != nullptr ? slotName : "");
        return;
    }
    if (m_skeleton->skin == nullptr)
    {
        g_pDebugLog->Output(
            "Skeleton instance has no skin set so cannot set attachment \"%s\" on slot \"%s\"\n",
            attachment != nullptr ? attachment : "", slotName != nullptr ? slotName : "");
        return;
    }
    const int32_t slot = SkelSkeleton_FindSlot(m_skeleton, slotName);
    if (slot < 0)
        return;
    SkelSlot& s = m_skeleton->slots[size_t(slot)];
    if (attachment == nullptr)
    {
        SkelSlot_SetAttachment(&s, nullptr);
        return;
    }
    if (!createdOnly)
    {
        if (const SkelAttachment* a = SkelSkin_Get(m_skeleton->skin, slot, attachment))
        {
            SkelSlot_SetAttachment(&s, a);
            return;
        }
        for (const SkelSkin* skin : m_data->skins)
        {
            if (skin == m_skeleton->skin)
                continue;
            if (const SkelAttachment* a = SkelSkin_Get(skin, slot, attachment))
            {
                SkelSlot_SetAttachment(&s, a);
                return;
            }
        }
    }
    // Created attachments belong to no slot and are matched by name alone. Of two with the same
    // name, the one made first is found.
    for (int32_t i = 0; i < m_createdCount; ++i)
        if (m_createdAttachments[i]->name == attachment)
        {
            SkelSlot_SetAttachment(&s, m_createdAttachments[i]);
            return;
        }
}

const char* CSkeletonInstance::GetAttachment(const char* slotName) const
{
    const int32_t slot = SkelSkeleton_FindSlot(m_skeleton, slotName);
    if (slot < 0 || m_skeleton->slots[size_t(slot)].attachment == nullptr)
        return "";
    return m_skeleton->slots[size_t(slot)].attachment->name.c_str();
}

// On success this returns the caller's own string, not a stored one. The skins are searched for
// this slot, while a created attachment counts for any slot.
const char* CSkeletonInstance::HasAttachment(const char* slotName, const char* attachment) const
{
    if (m_data == nullptr || attachment == nullptr)
        return nullptr;
    const int32_t slot = SkelData_FindSlot(m_data, slotName);
    for (const SkelSkin* skin : m_data->skins)
        if (SkelSkin_Get(skin, slot, attachment) != nullptr)
            return attachment;
    for (int32_t i = 0; i < m_createdCount; ++i)
        if (m_createdAttachments[i]->name == attachment)
            return attachment;
    return nullptr;
}

// Builds a one-page, one-region atlas around an existing texture and an attachment that shows it,
// and stores the pair at the same index of two lists. The texture is only borrowed. SetAttachment
// then finds the attachment by name.
void CSkeletonInstance::CreateAttachment(const char* name, const char* pageName, int32_t texture, float width,
                                         float height, float u, float v, float u2, float v2, float x, float y,
                                         float xscale, float yscale, float rotation, const float colour[4])
{
    SkelAtlas* atlas = Skel_New<SkelAtlas>();
    if (atlas == nullptr)
        return;
    atlas->pages.emplace_back();
    SkelAtlasPage& page = atlas->pages.back();
    page.name = pageName != nullptr ? pageName : "";
    page.rendererObject = texture >= 0 ? intptr_t(texture) + 1 : 0;
    // If the texture is unknown, the page keeps its default size.
    if (const TextureSlot* slot = GR_Texture_GetEntry(texture))
    {
        page.width = slot->width;
        page.height = slot->height;
    }
    atlas->regions.emplace_back();
    SkelAtlasRegion& region = atlas->regions.back();
    region.name = name != nullptr ? name : "";
    // The size is cut to whole pixels, and the attachment takes its own size from the cut value,
    // so a width of 31.9 becomes 31 in both.
    region.width = region.originalWidth = int32_t(width);
    region.height = region.originalHeight = int32_t(height);
    region.u = u;
    region.v = v;
    region.u2 = u2;
    region.v2 = v2;
    SkelAttachment* a = Skel_New<SkelAttachment>();
    if (a == nullptr)
    {
        SkelAtlas_Dispose(atlas);
        return;
    }
    a->deformAttachment = a;
    a->type = SkelAttachmentType::Region;
    a->name = region.name;
    a->path = region.name;
    // These pointers aim into the atlas's arrays, so no page or region may be added to it
    // afterwards.
    a->region = &region;
    a->page = &page;
    a->width = float(region.width);
    a->height = float(region.height);
    a->x = x;
    a->y = y;
    a->scaleX = xscale;
    a->scaleY = yscale;
    a->rotation = rotation;
    for (int i = 0; i < 4; ++i)
        a->color[i] = colour[i];
    // Works out the corners from the size, position, scale and rotation, so it comes after all of
    // them are set.
    SkelRegion_UpdateOffset(a);
    const size_t n = size_t(m_createdCount) + 1;
    SkelAttachment** attachments = static_cast<SkelAttachment**>(
        MemoryManager::Realloc(m_createdAttachments, sizeof(SkelAttachment*) * n,
                               "Files/Animation/SkeletonAnimation_Class", __LINE__));
    SkelAtlas** atlases = static_cast<SkelAtlas**>(MemoryManager::Realloc(
        m_createdAtlases, sizeof(SkelAtlas*) * n, "Files/Animation/SkeletonAnimation_Class", __LINE__));
    // Each array that was grown is stored even if the other failed, because its old block may be
    // gone. The count rises only when both have room, so the lists stay in step.
    if (attachments != nullptr)
        m_createdAttachments = attachments;
    if (atlases != nullptr)
        m_createdAtlases = atlases;
    if (attachments == nullptr || atlases == nullptr)
    {
        Skel_Delete(a);
        SkelAtlas_Dispose(atlas);
        return;
    }
    m_createdAttachments[m_createdCount] = a;
    m_createdAtlases[m_createdCount] = atlas;
    ++m_createdCount;
}

// Turns a sprite frame into the texture rectangle, position and colour that CreateAttachment
// takes.
void CSkeletonInstance::CreateAttachmentFromSprite(const char* name, CSprite* sprite, int32_t frame,
                                                   int32_t colour, float xOrigin, float yOrigin, float xscale,
                                                   float yscale, float rotation, float alpha)
{
    if (sprite == nullptr)
        return;
    const char* spriteName = sprite->m_pName != nullptr ? sprite->m_pName : "";
    if (sprite->m_ppFrames == nullptr || sprite->m_frameCount <= 0)
    {
        g_pDebugLog->Output("ERROR: Sprite '%s' is not valid for use as an attachment\n", spriteName);
        return;
    }
    const TexturePageEntry* e = sprite->FrameEntry(sprite->WrapFrame(frame));
    if (e == nullptr)
    {
        g_pDebugLog->Output("ERROR: Sprite '%s' is not valid for use as an attachment\n", spriteName);
        return;
    }
    // A cropped frame is only warned about; it is still used, at its cropped size.
    if (e->w != e->originalWidth || e->h != e->originalHeight)
        g_pDebugLog->Output("WARNING: Sprite '%s' is cropped, sprites used by Spine must be uncropped\n",
                            spriteName);
    const TextureSlot* slot = GR_Texture_GetEntry(e->texture);
    // Texel sizes turn page pixels into texture coordinates: with a texel width of 1/256, a frame
    // at x 64 and 32 wide spans u 0.25 to 0.375. Without a texture entry all four coordinates are
    // 0.
    const float texW = slot != nullptr ? slot->texelWidth : 0.0f;
    const float texH = slot != nullptr ? slot->texelHeight : 0.0f;
    // The lowest byte of the colour goes first, so 0x0000FF gives 1, 0, 0. Alpha is passed
    // separately and is not scaled.
    const float c[4] = {float(colour & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                        float((colour >> 16) & 0xFF) / 255.0f, alpha};
    CreateAttachment(name, spriteName, e->texture, float(e->w), float(e->h), float(e->x) * texW,
                     float(e->y) * texH, float(e->x + e->w) * texW, float(e->y + e->h) * texH,
                     xOrigin - float(e->xOffset), yOrigin - float(e->yOffset), xscale, yscale, rotation, c);
}

// ---------------------------------------------------------------------------
// Bones

bool CSkeletonInstance::GetBoneData(const char* boneName, int32_t map) const
{
    const int32_t bone = SkelSkeleton_FindBone(m_skeleton, boneName);
    // Both checks come before the map is cleared, so a failed call leaves its contents alone.
    if (bone < 0 || !g_DataServices.mapExists(map))
        return false;
    // This is the bone's setup pose from the shared data; GetBoneState reads the posed bone.
    const SkelBoneData& d = m_data->bones[size_t(bone)];
    DataLockScope lock;
    g_DataServices.mapClear(map);
    g_DataServices.mapAddReal(map, "length", d.length);
    g_DataServices.mapAddReal(map, "x", d.x);
    g_DataServices.mapAddReal(map, "y", d.y);
    g_DataServices.mapAddReal(map, "angle", d.rotation);
    g_DataServices.mapAddReal(map, "xscale", d.scaleX);
    g_DataServices.mapAddReal(map, "yscale", d.scaleY);
    // The root bone gets an empty parent name here, whereas GetBoneState leaves the key out.
    g_DataServices.mapAddString(map, "parent",
                                d.parent >= 0 ? m_data->bones[size_t(d.parent)].name.c_str() : "");
    return true;
}

namespace
{

// A missing key leaves the target untouched, so a map with a few keys changes only those values.
bool MapNumber(int32_t map, const char* key, float* out)
{
    const RValue* v = g_DataServices.mapFindString(map, key);
    if (v == nullptr)
        return false;
    *out = float(ValueToReal(v));
    return true;
}

} // namespace

bool CSkeletonInstance::SetBoneData(const char* boneName, int32_t map)
{
    const int32_t bone = SkelSkeleton_FindBone(m_skeleton, boneName);
    if (bone < 0 || !g_DataServices.mapExists(map))
        return false;
    // The setup pose is the skeleton data's, shared by every instance made
    // from it.
    SkelBoneData& d = const_cast<SkelBoneData&>(m_data->bones[size_t(bone)]);
    DataLockScope lock;
    // The parent is not read back, so the bone tree itself cannot be changed this way.
    MapNumber(map, "length", &d.length);
    MapNumber(map, "x", &d.x);
    MapNumber(map, "y", &d.y);
    MapNumber(map, "angle", &d.rotation);
    MapNumber(map, "xscale", &d.scaleX);
    MapNumber(map, "yscale", &d.scaleY);
    return true;
}

bool CSkeletonInstance::GetBoneState(const char* boneName, int32_t map) const
{
    const int32_t index = SkelSkeleton_FindBone(m_skeleton, boneName);
    if (index < 0 || !g_DataServices.mapExists(map))
        return false;
    const SkelBone& b = m_skeleton->bones[size_t(index)];
    DataLockScope lock;
    g_DataServices.mapClear(map);
    g_DataServices.mapAddReal(map, "x", b.x);
    g_DataServices.mapAddReal(map, "y", b.y);
    g_DataServices.mapAddReal(map, "angle", b.rotation);
    g_DataServices.mapAddReal(map, "xscale", b.scaleX);
    g_DataServices.mapAddReal(map, "yscale", b.scaleY);
    // The world values come from the last computed world transform, so they do not yet show local
    // changes made since.
    g_DataServices.mapAddReal(map, "worldX", b.worldX);
    g_DataServices.mapAddReal(map, "worldY", b.worldY);
    g_DataServices.mapAddReal(map, "worldAngleX", SkelBone_WorldRotationX(b));
    g_DataServices.mapAddReal(map, "worldAngleY", SkelBone_WorldRotationY(b));
    g_DataServices.mapAddReal(map, "worldScaleX", SkelBone_WorldScaleX(b));
    g_DataServices.mapAddReal(map, "worldScaleY", SkelBone_WorldScaleY(b));
    g_DataServices.mapAddReal(map, "appliedAngle", b.arotation);
    if (b.parent >= 0)
        g_DataServices.mapAddString(map, "parent", m_data->bones[size_t(b.parent)].name.c_str());
    return true;
}

// Writes local values, which take effect at the next world transform. Called from the animation
// update event, the change is part of that same pose.
bool CSkeletonInstance::SetBoneState(const char* boneName, int32_t map)
{
    const int32_t index = SkelSkeleton_FindBone(m_skeleton, boneName);
    if (index < 0 || !g_DataServices.mapExists(map))
        return false;
    SkelBone& b = m_skeleton->bones[size_t(index)];
    DataLockScope lock;
    MapNumber(map, "angle", &b.rotation);
    MapNumber(map, "xscale", &b.scaleX);
    MapNumber(map, "yscale", &b.scaleY);
    // Starting from the present position makes a missing key count as no change.
    float wx = b.worldX, wy = b.worldY;
    MapNumber(map, "worldX", &wx);
    MapNumber(map, "worldY", &wy);
    // A script that reads the state, edits x or y and writes it back returns the world position
    // unaltered, so the local values count. A world position moved by 0.01 or more wins, and x and
    // y are ignored: 100.005 for 100 is no move, 105 is.
    if (std::fabs(wx - b.worldX) < 0.01f && std::fabs(wy - b.worldY) < 0.01f)
    {
        MapNumber(map, "x", &b.x);
        MapNumber(map, "y", &b.y);
    }
    else
    {
        const SkelBone& parent = b.parent >= 0 ? m_skeleton->bones[size_t(b.parent)] : b;
        // A bone's x and y are measured in its parent's space, so the world position is converted
        // through the parent.
        SkelBone_WorldToLocal(parent, wx, wy, &b.x, &b.y);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Slots

void CSkeletonInstance::SetSlotColour(const char* slotName, int32_t colour)
{
    const int32_t slot = SkelSkeleton_FindSlot(m_skeleton, slotName);
    if (slot < 0)
        return;
    float* c = m_skeleton->slots[size_t(slot)].color;
    // The lowest byte goes to the first channel, and alpha keeps its value: 0x0080FF gives 1,
    // about 0.502 and 0.
    c[0] = float(colour & 0xFF) / 255.0f;
    c[1] = float((colour >> 8) & 0xFF) / 255.0f;
    c[2] = float((colour >> 16) & 0xFF) / 255.0f;
}

void CSkeletonInstance::SetSlotAlpha(const char* slotName, float alpha)
{
    const int32_t slot = SkelSkeleton_FindSlot(m_skeleton, slotName);
    if (slot >= 0)
        m_skeleton->slots[size_t(slot)].color[3] = alpha;
}

// The top byte is 0xFF whatever the slot's alpha, which GetSlotAlpha gives. An unknown slot reads
// as full white.
uint32_t CSkeletonInstance::GetSlotColour(const char* slotName) const
{
    const int32_t slot = SkelSkeleton_FindSlot(m_skeleton, slotName);
    if (slot < 0)
        return 0xFFFFFFFFu;
    const float* c = m_skeleton->slots[size_t(slot)].color;
    uint32_t packed = 0xFF000000u;
    for (int i = 0; i < 3; ++i)
    {
        // Without the clamp a channel outside 0 to 1 would spill into the bits of its neighbours.
        // The product is cut, not rounded: 0.5 gives 127.
        const float v = c[i] < 0.0f ? 0.0f : c[i] > 1.0f ? 1.0f : c[i];
        packed |= uint32_t(v * 255.0f) << (8 * i);
    }
    return packed;
}

float CSkeletonInstance::GetSlotAlpha(const char* slotName) const
{
    const int32_t slot = SkelSkeleton_FindSlot(m_skeleton, slotName);
    // An unknown slot reads as fully opaque.
    return slot < 0 ? 1.0f : m_skeleton->slots[size_t(slot)].color[3];
}

void CSkeletonInstance::GetSlotMaps(int32_t index) const
{
    CDS_List* list = List(index);
    if (list == nullptr || m_skeleton == nullptr)
        return;
    for (const SkelSlot& s : m_skeleton->slots)
    {
        // The attachment is the one the slot shows now, including created ones. The bone's name
        // comes from the shared data, whose bones have the same indices.
        const int32_t map = g_DataServices.mapCreateWith(
            3, "name", 0.0, s.data->name.c_str(), "bone", 0.0, m_data->bones[size_t(s.bone)].name.c_str(),
            "attachment", 0.0, s.attachment != nullptr ? s.attachment->name.c_str() : "(none)");
        ListAddReal(list, double(map));
    }
}
