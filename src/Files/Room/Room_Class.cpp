#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_PhysicsHooks.h"

#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_RValue.h"
#include "Files/Code/Code_Roots.h"
#include "Files/Code/Code_Walk.h"
#include "Files/Object/Collision_Tree.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_BackgroundServices.h"
#include "Files/Room/Room_LayerServices.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Deferred.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_SequenceHooks.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Quiet.h"
#include "Platform/Platform_Held.h"

#include <cmath>
#include <cstring>

CRoom* Run_Room = nullptr;
int32_t g_InstancesDeadCount = 0;
RoomBackgroundServices g_RoomBackgrounds;

namespace
{

// Room record layout.
constexpr uint32_t kRecordBaseBytes = 56;    // through the tile list word
constexpr uint32_t kRecordPhysicsBytes = 88; // through pixels to metres
constexpr uint32_t kRecordLayerBytes = 92;   // the layer list word
constexpr uint32_t kRecordFullBytes = 96;    // the sequence list word
constexpr uint32_t kRecordSpeedWord = 16;
constexpr uint32_t kRecordInstanceListWord = 48;
constexpr uint32_t kRecordTileListWord = 52;
constexpr uint32_t kFormatLayers = 0x20000;
constexpr uint32_t kFormatSequences = 0x30000;
constexpr uint32_t kBackgroundEntryBytes = 40;
constexpr uint32_t kViewEntryBytes = 56;
// More dead instances than this are removed with the collision tree taken
// down and built again once.
constexpr int32_t kDeadTreeRebuildThreshold = 250;

// A string field of a record: null for offset 0; false (after the load
// error) for a reference that names no text inside the file.
bool ReadString(uint64_t at, const char** text, const char* what, int32_t roomIndex)
{
    const uint32_t ref = GameFile_U32At(at);
    *text = GameFile_StringAt(ref);
    if (ref != 0 && *text == nullptr)
        return GameFile_LoadFailure("ROOM", "the %s of room %d lies outside the file", what, roomIndex);
    return true;
}

// A code entry index of the file: -1 is none; anything else must name an
// entry of the code chunk. Without a code chunk every value means none.
bool CodeIndexValid(int32_t index)
{
    if (!g_GameFile.codePresent || index == -1)
        return true;
    return index >= 0 && uint32_t(index) < g_GameFile.codeCount;
}

// A counted list of the room record: *count entries whose u32 offsets
// follow the count; at most `limit` of them are read and checked. False
// (after the load error) when the count or the offsets lie outside the file.
bool ReadListHead(uint32_t listAt, uint32_t limit, uint32_t* count, const char* what, int32_t roomIndex)
{
    *count = 0;
    if (listAt == 0)
        return true;
    if (!GameFile_Fits(listAt, 4))
        return GameFile_LoadFailure("ROOM", "the %s list of room %d lies outside the file", what, roomIndex);
    uint32_t n = GameFile_U32At(listAt);
    if (n > limit)
        n = limit;
    if (!GameFile_Fits(uint64_t(listAt) + 4, 4ull * n))
        return GameFile_LoadFailure("ROOM",
                                    "the %s list of room %d (%u entries) runs past the end of the file", what,
                                    roomIndex, GameFile_U32At(listAt));
    *count = n;
    return true;
}

// The file offset of entry i of a list checked by ReadListHead; false
// (after the load error) when a non-zero entry does not fit.
bool ListEntry(uint32_t listAt, uint32_t i, uint32_t bytes, uint32_t* at, const char* what, int32_t roomIndex)
{
    *at = GameFile_U32At(uint64_t(listAt) + 4 + 4ull * i);
    if (*at != 0 && !GameFile_Fits(*at, bytes))
        return GameFile_LoadFailure("ROOM", "%s %u of room %d lies outside the file", what, i, roomIndex);
    return true;
}

void SetInstanceFlag(CInstance* instance, uint32_t flag, bool on)
{
    if (on)
        instance->m_instanceFlags |= flag;
    else
        instance->m_instanceFlags &= ~flag;
}

// Free an instance that left every list: to the collector when it runs,
// else at once.
void ReleaseInstance(CInstance* instance)
{
    if (!Room_CollectorRunning())
        delete instance;
}

// A new instance on its way into a room, which no walk has met: on any way
// out before the room has taken it whole (memory ran out for one of the
// lists it joins) it leaves every list it joined and goes, so that a
// creation that fails leaves every walk as it was. Leaving needs no memory;
// the quiet scope keeps it from raising again while the error is on its way.
struct NewInstance
{
    CRoom* room;
    CInstance* instance;
};

void DiscardNewInstance(NewInstance* made)
{
    const MemoryManager_QuietScope quiet;
    g_RoomLayerServices.removeInstance(made->room, made->instance);
    made->instance->DetachAll();
    ReleaseInstance(made->instance);
}

using HeldInstance = HeldUntilTaken<NewInstance, DiscardNewInstance>;

} // namespace

// --- Definition lists ---

RoomDefinitionList* RoomDefinitionList::New(int64_t count, int64_t ownedRecords)
{
    if (count < 0)
        count = 0;
    if (ownedRecords < 0)
        ownedRecords = 0;
    const size_t bytes = sizeof(RoomDefinitionList) + sizeof(uint8_t*) * size_t(count) +
                         size_t(ROOM_DEFINITION_SIZE) * size_t(ownedRecords);
    auto* list = static_cast<RoomDefinitionList*>(MemAlloc(bytes));
    if (list == nullptr)
        return nullptr;
    list->count = count;
    list->records = reinterpret_cast<uint8_t**>(list + 1);
    return list;
}

uint8_t* RoomDefinitionList::OwnedRecord(int64_t i)
{
    return reinterpret_cast<uint8_t*>(records + count) + size_t(ROOM_DEFINITION_SIZE) * size_t(i);
}

RoomDefinitionList* RoomDefinitionList::CopyOf(const RoomDefinitionList* source, int64_t extra)
{
    const int64_t n = source != nullptr ? source->count : 0;
    RoomDefinitionList* list = New(n + extra, n + extra);
    if (list == nullptr)
        return nullptr;
    for (int64_t i = 0; i < n; ++i)
    {
        if (source->records[i] == nullptr)
            continue;
        list->records[i] = list->OwnedRecord(i);
        memcpy(list->records[i], source->records[i], ROOM_DEFINITION_SIZE);
    }
    return list;
}

void RoomDefinitionList::Free(RoomDefinitionList* list)
{
    MemFree(list);
}

RoomTile RoomTile_Make(const RoomTileDef& def)
{
    RoomTile tile;
    tile.x = float(def.x);
    tile.y = float(def.y);
    tile.background = def.background;
    tile.left = def.left;
    tile.top = def.top;
    tile.width = def.width;
    tile.height = def.height;
    tile.depth = float(def.depth);
    tile.id = def.id;
    tile.xscale = def.xscale;
    tile.yscale = def.yscale;
    tile.blend = def.colour & 0xFFFFFF;
    tile.alpha = float(def.colour >> 24) / 255.0f;
    tile.visible = true;
    return tile;
}

RoomInstanceDef RoomInstanceDef_Read(const uint8_t* record)
{
    RoomInstanceDef def;
    memcpy(&def, record, sizeof def);
    return def;
}

void RoomInstanceDef_Write(uint8_t* record, const RoomInstanceDef& def)
{
    memcpy(record, &def, sizeof def);
}

RoomTileDef RoomTileDef_Read(const uint8_t* record)
{
    RoomTileDef def;
    memcpy(&def, record, sizeof def);
    return def;
}

// --- Helpers shared with the room code ---

bool Room_CollectorRunning()
{
    // The collector reclaims instances from the moment the game's root set
    // exists (the game data file is being read).
    return GC_GetRootContainer() != nullptr;
}

void Room_ApplyTrackedRule(CInstance* instance)
{
    CObject* object = instance->m_pObject;
    if (object == nullptr || (object->m_flags & (OBJFLAG_COLLIDES | OBJFLAG_TRACKED)) != 0)
        return;
    int32_t steps = g_ObjectCount + 1; // parent chains do not loop; bound the walk all the same
    for (const CObject* ancestor = object->m_pParent; ancestor != nullptr && steps-- > 0;
         ancestor = ancestor->m_pParent)
    {
        if ((ancestor->m_flags & (OBJFLAG_COLLIDES | OBJFLAG_TRACKED)) != 0)
        {
            object->m_flags |= OBJFLAG_TRACKED;
            return;
        }
    }
}

// --- Construction, clearing, destruction ---

CRoom::CRoom()
    : m_lastTileIndex(-1), m_pCaption(nullptr), m_speed(30), m_width(640), m_height(480),
      m_bPersistent(false), m_colour(0xC0C0C0), m_bShowColour(true), m_bViewsEnabled(false),
      m_bClearViewBackground(false), m_bClearDisplayBuffer(false), m_pCreationCodeText(nullptr),
      m_pCreationCode(nullptr), m_bOwnsCreationCode(false), m_bPhysicsWorldEnabled(false), m_gravityX(0.0f),
      m_gravityY(0.0f), m_pixelsToMetres(0.0f), m_pPhysicsWorld(nullptr), m_pActiveFirst(nullptr),
      m_pActiveLast(nullptr), m_activeCount(0), m_pDeactivatedFirst(nullptr), m_pDeactivatedLast(nullptr),
      m_deactivatedCount(0), m_bActiveListDirty(true), m_bDeactivatedListDirty(true), m_pRecord(nullptr),
      m_pOwnRecord(nullptr), m_pInstanceDefs(nullptr), m_pTileDefs(nullptr), m_bOwnsInstanceDefs(false),
      m_bOwnsTileDefs(false), m_bOwnsDefinitions(false), m_pName(nullptr), m_pLayerFirst(nullptr), m_pLayerLast(nullptr), m_layerCount(0)
{
    Clear();
}

void CRoom::SetCaption(const char* text)
{
    const size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(MemAllocNoClear(n));
    if (copy == nullptr)
        return;
    memcpy(copy, text, n);
    MemFree(m_pCaption);
    m_pCaption = copy;
}

void CRoom::ResetSettings()
{
    m_lastTileIndex = -1;
    MemFree(m_pCaption);
    m_pCaption = nullptr;
    m_speed = 30;
    m_width = 640;
    m_height = 480;
    m_bPersistent = false;
    m_colour = 0xC0C0C0;
    m_bShowColour = true;
    for (RoomBackground& background : m_backgrounds)
        background = RoomBackground{};
    m_bViewsEnabled = false;
    m_bClearViewBackground = false;
    m_bClearDisplayBuffer = false;
    for (RoomView& view : m_views)
    {
        const int32_t surface = view.surface;
        view = RoomView{};
        view.surface = surface; // a view keeps its surface
    }
    MemFree(m_pCreationCodeText);
    m_pCreationCodeText = nullptr;
    if (m_bOwnsCreationCode)
        delete m_pCreationCode;
    m_pCreationCode = nullptr;
    m_bOwnsCreationCode = false;
    m_bPhysicsWorldEnabled = false;
    m_gravityX = m_gravityY = 0.0f;
    m_pixelsToMetres = 0.0f;
    MemFree(m_pName);
    m_pName = nullptr;
}

void CRoom::FreeDefinitions()
{
    if (m_bOwnsInstanceDefs)
        RoomDefinitionList::Free(m_pInstanceDefs);
    if (m_bOwnsTileDefs)
        RoomDefinitionList::Free(m_pTileDefs);
    m_pInstanceDefs = m_pTileDefs = nullptr;
    m_bOwnsInstanceDefs = m_bOwnsTileDefs = false;
    m_bOwnsDefinitions = false;
    MemFree(m_pOwnRecord);
    m_pOwnRecord = nullptr;
    m_pRecord = nullptr;
}

void CRoom::Clear()
{
    ResetSettings();
    ClearActiveList();
    ClearDeactivatedList();
    m_createdIds.Free();
    m_tiles.Free();
    m_lastTileIndex = -1;
    g_RoomLayerServices.clearRoom(this);
    // The layer, element and instance-element maps are emptied here with
    // the layers themselves.
    m_sequenceElements.Clear();
    m_effectLayers.Clear();
    FreeDefinitions();
    // The collision tree belongs to the running room: clearing it leaves no
    // tree and no object tracked. The next room start builds a new one;
    // nothing is allocated here, since a room is emptied at game end too,
    // where memory may have run out.
    if (this == Run_Room)
        Collision_ClearTree();
}

template <typename Fn> void CRoom::ForEachInstance(Fn fn)
{
    // Each list's first instance is read as its walk begins.
    for (CInstance* CRoom::*first : {&CRoom::m_pActiveFirst, &CRoom::m_pDeactivatedFirst})
    {
        CInstance* next = nullptr;
        for (CInstance* instance = this->*first; instance != nullptr; instance = next)
        {
            next = instance->m_pRoomNext;
            fn(instance);
        }
    }
}

CRoom::~CRoom()
{
    CRoom* previous = Run_Room;
    if (!m_bPendingLoad)
        Run_Room = this;
    // The persistent instances on their way to the next room survive the
    // room (in every format: releasing them would leave the carried list
    // pointing at freed instances).
    for (int32_t i = 0; i < Run_CarriedCount(); ++i)
    {
        CInstance* carried = Run_CarriedAt(i);
        if (carried != nullptr && carried->m_pListRoom == this)
            RemoveInstanceKeepObject(carried);
    }
    if (g_GameFile.version2Mode && !m_bPendingLoad)
    {
        // Whatever the room still holds ends with it: what goes on with the
        // game was carried out of it, whatever its flags say now (an event
        // of the room's end may activate a persistent instance that was not
        // carried, and the move between the lists waits). Each live
        // instance gets its Clean Up, active or deactivated, persistent or
        // not, and so do those that the Clean Up events make meanwhile.
        for (bool ran = true; ran;)
        {
            ran = false;
            ForEachInstance(
                [&ran](CInstance* instance)
                {
                    if ((instance->m_instanceFlags & (INSTANCE_DEAD | INSTANCE_CLEANED_UP)) != 0)
                        return;
                    PerformCleanUp(instance);
                    ran = true;
                });
        }
    }
    Clear();
    m_effectLayers.Free();
    m_sequenceElements.Free();
    if (m_pPhysicsWorld != nullptr && g_RunPhysicsHooks.roomCleared != nullptr)
        g_RunPhysicsHooks.roomCleared(this);
    m_pPhysicsWorld = nullptr;
    Run_Room = previous == this ? nullptr : previous;
}

void CRoom::MakeOwnRecord(int32_t speedWord)
{
    FreeDefinitions();
    m_pOwnRecord = static_cast<uint8_t*>(MemAlloc(kRecordFullBytes));
    if (m_pOwnRecord != nullptr)
    {
        memcpy(m_pOwnRecord + kRecordSpeedWord, &speedWord, 4);
        // Markers that the definition lists exist.
        const uint32_t marker = 1;
        memcpy(m_pOwnRecord + kRecordInstanceListWord, &marker, 4);
        memcpy(m_pOwnRecord + kRecordTileListWord, &marker, 4);
    }
    m_pRecord = m_pOwnRecord;
    m_pTileDefs = RoomDefinitionList::New(0, 0);
    m_bOwnsTileDefs = m_pTileDefs != nullptr;
    m_tiles.Clear();
}

// --- Reading ---

bool CRoom::Load(uint32_t at, int32_t roomIndex)
{
    Clear();
    if (!GameFile_Fits(at, kRecordBaseBytes))
        return GameFile_LoadFailure("ROOM", "room %d lies outside the file", roomIndex);
    const uint8_t version = g_GameFile.bytecodeVersion;
    const uint32_t flags = GameFile_U32At(at + 36);
    uint32_t required = version >= 6 ? kRecordPhysicsBytes : kRecordBaseBytes;
    if (flags >= kFormatLayers)
        required = kRecordLayerBytes;
    if (flags >= kFormatSequences)
        required = kRecordFullBytes;
    if (!GameFile_Fits(at, required))
        return GameFile_LoadFailure("ROOM", "the record of room %d runs past the end of the file", roomIndex);
    m_pRecord = g_GameFile.base + at;

    const char* name = nullptr;
    const char* caption = nullptr;
    if (!ReadString(at, &name, "name", roomIndex) || !ReadString(at + 4, &caption, "caption", roomIndex))
        return false;
    m_pName = MemCopyText(name);
    m_pCaption = MemCopyText(caption);
    m_width = GameFile_I32At(at + 8);
    m_height = GameFile_I32At(at + 12);
    m_speed = GameFile_I32At(at + 16);
    m_bPersistent = GameFile_U32At(at + 20) != 0;
    m_colour = GameFile_U32At(at + 24);
    m_bShowColour = GameFile_U32At(at + 28) != 0;

    if (g_GameFile.codePresent)
    {
        const int32_t code = GameFile_I32At(at + 32);
        if (!CodeIndexValid(code))
            return GameFile_LoadFailure(
                "ROOM", "the creation code of room %d names code entry %d, which the file lacks", roomIndex,
                code);
        m_pCreationCodeText = MemCopyText("");
        if (code != -1)
        {
            m_pCreationCode = new CCode(code, 0);
            m_bOwnsCreationCode = true;
        }
    }

    m_bViewsEnabled = (flags & 1) != 0;
    m_bClearViewBackground = (flags & 2) != 0;
    m_bClearDisplayBuffer = (flags & 4) == 0;

    if (version >= 6)
    {
        m_bPhysicsWorldEnabled = GameFile_U32At(at + 56) != 0;
        // Gravity is kept as given: a whole-number gravity would turn 9.8
        // into 9.
        m_gravityX = GameFile_F32At(at + 76);
        m_gravityY = GameFile_F32At(at + 80);
        m_pixelsToMetres = GameFile_F32At(at + 84);
        // A room with a physics world gets it now (update rate: the
        // header's game speed in version-2 mode, else the room speed; the
        // scale and the gravity).
        if (m_bPhysicsWorldEnabled && g_RunPhysicsHooks.roomLoaded != nullptr)
            g_RunPhysicsHooks.roomLoaded(this);
    }

    // Backgrounds: ten words each, at most eight.
    const uint32_t backgrounds = GameFile_U32At(at + 40);
    uint32_t count = 0;
    if (!ReadListHead(backgrounds, ROOM_BACKGROUND_COUNT, &count, "background", roomIndex))
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t e = 0;
        if (!ListEntry(backgrounds, i, kBackgroundEntryBytes, &e, "background", roomIndex))
            return false;
        if (e == 0)
            continue;
        RoomBackground& b = m_backgrounds[i];
        b.visible = GameFile_U32At(e) != 0;
        b.foreground = GameFile_U32At(e + 4) != 0;
        b.index = GameFile_I32At(e + 8);
        b.x = float(GameFile_I32At(e + 12));
        b.y = float(GameFile_I32At(e + 16));
        b.tileHorizontally = GameFile_U32At(e + 20) != 0;
        b.tileVertically = GameFile_U32At(e + 24) != 0;
        b.hspeed = float(GameFile_I32At(e + 28));
        b.vspeed = float(GameFile_I32At(e + 32));
        b.blend = 0xFFFFFF;
        b.alpha = 1.0f;
        // A stretched background (word 9) takes the room size over the
        // size of the background it names (read before the rooms).
        int32_t width = 0, height = 0;
        if (GameFile_U32At(e + 36) != 0 && g_RoomBackgrounds.size != nullptr &&
            g_RoomBackgrounds.size(b.index, &width, &height))
        {
            if (width > 0)
                b.xscale = float(m_width) / float(width);
            if (height > 0)
                b.yscale = float(m_height) / float(height);
        }
    }

    // Views: fourteen words each, at most eight.
    const uint32_t views = GameFile_U32At(at + 44);
    if (!ReadListHead(views, ROOM_VIEW_COUNT, &count, "view", roomIndex))
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t e = 0;
        if (!ListEntry(views, i, kViewEntryBytes, &e, "view", roomIndex))
            return false;
        if (e == 0)
            continue;
        RoomView& v = m_views[i];
        v.visible = GameFile_U32At(e) != 0;
        v.viewX = float(GameFile_I32At(e + 4));
        v.viewY = float(GameFile_I32At(e + 8));
        v.viewWidth = float(GameFile_I32At(e + 12));
        v.viewHeight = float(GameFile_I32At(e + 16));
        v.portX = GameFile_I32At(e + 20);
        v.portY = GameFile_I32At(e + 24);
        v.portWidth = GameFile_I32At(e + 28);
        v.portHeight = GameFile_I32At(e + 32);
        v.angle = 0.0f;
        v.borderX = GameFile_I32At(e + 36);
        v.borderY = GameFile_I32At(e + 40);
        v.speedX = GameFile_I32At(e + 44);
        v.speedY = GameFile_I32At(e + 48);
        v.object = GameFile_I32At(e + 52);
        // In version-2 mode the view draws through a camera made from it.
        if (g_GameFile.version2Mode && g_RunGraphics.createViewCamera != nullptr)
        {
            const int32_t definition[9] = {int32_t(v.viewX),
                                           int32_t(v.viewY),
                                           int32_t(v.viewWidth),
                                           int32_t(v.viewHeight),
                                           v.borderX,
                                           v.borderY,
                                           v.speedX,
                                           v.speedY,
                                           v.object};
            v.camera = g_RunGraphics.createViewCamera(definition);
        }
    }

    // Instance definitions: the records stay in the game data; their code
    // words become indices into the instance-code list.
    const uint32_t instances = GameFile_U32At(at + 48);
    if (!ReadListHead(instances, UINT32_MAX, &count, "instance", roomIndex))
        return false;
    if (count > 0)
    {
        m_pInstanceDefs = RoomDefinitionList::New(count, 0);
        m_bOwnsInstanceDefs = m_pInstanceDefs != nullptr;
        for (uint32_t i = 0; i < count && m_pInstanceDefs != nullptr; ++i)
        {
            uint32_t e = 0;
            if (!ListEntry(instances, i, ROOM_DEFINITION_SIZE, &e, "instance", roomIndex))
                return false;
            if (e == 0)
                continue;
            uint8_t* record = g_GameFile.base + e;
            RoomInstanceDef def = RoomInstanceDef_Read(record);
            if (!CodeIndexValid(def.creationCode) || !CodeIndexValid(def.preCreationCode))
                return GameFile_LoadFailure(
                    "ROOM", "instance %u of room %d names code entry %d, which the file lacks", i, roomIndex,
                    CodeIndexValid(def.creationCode) ? def.preCreationCode : def.creationCode);
            def.creationCode = CodeList_Add(def.creationCode, false);
            def.preCreationCode = CodeList_Add(def.preCreationCode, false);
            RoomInstanceDef_Write(record, def);
            m_pInstanceDefs->records[i] = record;
        }
    }

    // Tile definitions: they become run-time tiles at room start.
    const uint32_t tiles = GameFile_U32At(at + 52);
    if (!ReadListHead(tiles, UINT32_MAX, &count, "tile", roomIndex))
        return false;
    m_pTileDefs = RoomDefinitionList::New(count, 0);
    m_bOwnsTileDefs = m_pTileDefs != nullptr;
    for (uint32_t i = 0; i < count && m_pTileDefs != nullptr; ++i)
    {
        uint32_t e = 0;
        if (!ListEntry(tiles, i, ROOM_DEFINITION_SIZE, &e, "tile", roomIndex))
            return false;
        m_pTileDefs->records[i] = e != 0 ? g_GameFile.base + e : nullptr;
    }

    if (flags >= kFormatLayers && !g_RoomLayerServices.loadRoomLayers(this, roomIndex, GameFile_U32At(at + 88)))
        return false;
    if (flags >= kFormatSequences)
    {
        const uint32_t sequences = GameFile_U32At(at + 92);
        if (!ReadListHead(sequences, UINT32_MAX, &count, "sequence", roomIndex))
            return false;
        if (sequences != 0 && g_RunSequenceHooks.addElementsToRoom != nullptr)
            g_RunSequenceHooks.addElementsToRoom(this, sequences);
    }
    return true;
}

// --- Copying ---

void CRoom::CopyFrom(CRoom* source, bool clearFirst, bool createInstances)
{
    if (clearFirst)
        Clear();
    if (source == nullptr)
        return;

    MemFree(m_pCaption);
    m_pCaption = MemCopyText(source->m_pCaption);
    MemFree(m_pCreationCodeText);
    m_pCreationCodeText = MemCopyText(source->m_pCreationCodeText);
    m_width = source->m_width;
    m_height = source->m_height;
    m_speed = source->m_speed;
    m_bPersistent = source->m_bPersistent;
    m_colour = source->m_colour;
    m_bShowColour = source->m_bShowColour;
    m_bPhysicsWorldEnabled = source->m_bPhysicsWorldEnabled;
    m_gravityX = source->m_gravityX;
    m_gravityY = source->m_gravityY;
    m_pixelsToMetres = source->m_pixelsToMetres;
    if (m_bOwnsCreationCode)
        delete m_pCreationCode;
    m_pCreationCode = source->m_pCreationCode;
    m_bOwnsCreationCode = false;

    for (int32_t i = 0; i < ROOM_BACKGROUND_COUNT; ++i)
        m_backgrounds[i] = source->m_backgrounds[i];
    m_bViewsEnabled = source->m_bViewsEnabled;
    m_bClearViewBackground = source->m_bClearViewBackground;
    m_bClearDisplayBuffer = source->m_bClearDisplayBuffer;
    for (int32_t i = 0; i < ROOM_VIEW_COUNT; ++i)
    {
        const int32_t surface = m_views[i].surface;
        m_views[i] = source->m_views[i];
        m_views[i].surface = surface;
        // In version-2 mode the view gets a copy of the source view's camera.
        if (g_GameFile.version2Mode)
        {
            const int32_t camera = source->m_views[i].camera;
            m_views[i].camera = camera != -1 && g_RunGraphics.cloneViewCamera != nullptr
                                    ? g_RunGraphics.cloneViewCamera(camera)
                                    : -1;
        }
    }
    // A source with a physics world gives the copy a world of its own
    // (same rate, scale and gravity, no bodies).
    if (source->m_pPhysicsWorld != nullptr && g_RunPhysicsHooks.roomCopied != nullptr)
        g_RunPhysicsHooks.roomCopied(this, source);

    g_RoomLayerServices.buildRoomLayers(this, source);

    if (m_bOwnsDefinitions)
    {
        int32_t speedWord = 30;
        if (source->m_pRecord != nullptr)
            memcpy(&speedWord, source->m_pRecord + kRecordSpeedWord, 4);
        MakeOwnRecord(speedWord);
        m_bOwnsDefinitions = true;
        m_pInstanceDefs = RoomDefinitionList::CopyOf(source->m_pInstanceDefs, 0);
        m_bOwnsInstanceDefs = m_pInstanceDefs != nullptr;
        if (m_bOwnsTileDefs)
            RoomDefinitionList::Free(m_pTileDefs);
        m_pTileDefs = RoomDefinitionList::CopyOf(source->m_pTileDefs, 0);
        m_bOwnsTileDefs = m_pTileDefs != nullptr;
    }
    else
    {
        FreeDefinitions();
        m_pRecord = source->m_pRecord;
        m_pInstanceDefs = source->m_pInstanceDefs;
        m_pTileDefs = source->m_pTileDefs;
    }

    if (createInstances && source->m_pRecord != nullptr)
    {
        const RoomDefinitionList* defs = source->m_pInstanceDefs;
        if (defs != nullptr)
        {
            m_createdIds.Free();
            m_createdIds.Reserve(defs->count <= INT32_MAX ? int32_t(defs->count) : 0);
            for (int64_t i = 0; i < defs->count; ++i)
            {
                if (defs->records[i] == nullptr)
                    continue;
                const RoomInstanceDef def = RoomInstanceDef_Read(defs->records[i]);
                if (def.objectIndex < 0 || Run_IsCarriedInstanceId(def.id))
                    continue;
                CInstance* instance =
                    CInstance::New(def.id, def.objectIndex, true, float(def.x), float(def.y));
                NewInstance made{this, instance};
                HeldInstance held(&made);
                instance->m_pCreationCode = GetCodeByIndex(def.creationCode);
                instance->m_pPreCreationCode = GetCodeByIndex(def.preCreationCode);
                instance->m_imageXScale = def.xscale;
                instance->m_imageYScale = def.yscale;
                instance->m_instanceFlags |= INSTANCE_BBOX_DIRTY;
                instance->m_imageSpeed = def.imageSpeed;
                instance->SetImageIndexRaw(float(def.imageIndex));
                // Most placed instances start their head at 0, as an
                // instance without the block reads it.
                if (def.imageIndex != 0 || instance->m_pRare != nullptr)
                {
                    InstanceRareState& rare = instance->RareForWrite();
                    rare.sequenceHeadPosition = rare.sequenceHeadPrevious = float(def.imageIndex);
                }
                instance->m_imageBlend = def.colour & 0xFFFFFF;
                instance->m_imageAlpha = float(def.colour >> 24) / 255.0f;
                instance->m_imageAngle = def.angle;
                SetInstanceFlag(instance, INSTANCE_UNTRANSFORMED,
                                def.xscale == 1.0f && def.yscale == 1.0f && def.angle == 0.0f &&
                                    instance->m_imageBlend == 0xFFFFFF && instance->m_imageAlpha == 1.0f);
                g_EventObject = def.objectIndex;
                instance->CreatePhysicsBody(this);
                g_RoomLayerServices.addInstanceToLayer(this, g_RoomLayerServices.findById(this, g_RoomLayerServices.instanceLayerId(this, def.id)),
                                         instance);
                GC_AddRoot(instance);
                InsertByDepth(instance);
                InstanceIdMap_Insert(instance);
                Collision_AddCreatedInstance(instance);
                m_createdIds.Add(def.id);
                held.Taken();
            }
        }
        if (m_pTileDefs != nullptr && m_pTileDefs->count > 0)
        {
            m_tiles.Free();
            const int32_t defCount = m_pTileDefs->count <= INT32_MAX ? int32_t(m_pTileDefs->count) : 0;
            // Reserved whole, so that adding cannot fail.
            for (int32_t i = 0; i < defCount && m_tiles.Reserve(defCount); ++i)
            {
                if (m_pTileDefs->records[i] == nullptr)
                    continue;
                m_tiles.Add(RoomTile_Make(RoomTileDef_Read(m_pTileDefs->records[i])));
            }
        }
    }

    // Instances held by the source itself (none for a room resource) are
    // cloned with their state and ids.
    for (CInstance* from = source->m_pActiveFirst; from != nullptr; from = from->m_pRoomNext)
    {
        CInstance* copy = CInstance::New(0, g_InternalObjectIndex, false, 0.0f, 0.0f);
        copy->CopyFrom(from, true);
        GC_AddRoot(copy);
        InsertByDepth(copy);
        InstanceIdMap_Insert(copy);
    }
    for (CInstance* from = source->m_pDeactivatedFirst; from != nullptr; from = from->m_pRoomNext)
    {
        CInstance* copy = CInstance::New(0, g_InternalObjectIndex, false, 0.0f, 0.0f);
        copy->CopyFrom(from, false);
        GC_AddRoot(copy);
        AppendDeactivated(copy);
        copy->m_instanceFlags |= INSTANCE_IN_DEACTIVATED_LIST;
        InstanceIdMap_Insert(copy);
    }
}

// --- Instance lists ---

CInstance* CRoom::PlaceForDepth(float depth, const CInstance* near) const
{
    // Every insertion goes after the last instance whose sort depth is at
    // or below its own, so the sort depths of the list ascend but for NaN
    // ones (which are at or below nothing). The place is therefore found
    // from any instance of the list whose sort depth is a number: after it
    // when that depth is at or below this one, else before it.
    const bool fromNear = near != nullptr && near->m_pListRoom == this &&
                          near->m_roomList == RoomList::Active && !std::isnan(near->m_sortDepth);
    if (fromNear && near->m_sortDepth <= depth)
    {
        CInstance* after = const_cast<CInstance*>(near);
        for (CInstance* e = after->m_pRoomNext; e != nullptr; e = e->m_pRoomNext)
        {
            if (e->m_sortDepth <= depth)
                after = e;
            else if (e->m_sortDepth > depth)
                break; // so is every later one that is a number
        }
        return after;
    }
    CInstance* after = fromNear ? near->m_pRoomPrevious : m_pActiveLast;
    while (after != nullptr && !(after->m_sortDepth <= depth))
        after = after->m_pRoomPrevious;
    return after;
}

void CRoom::InsertByDepth(CInstance* instance, const CInstance* near)
{
    if (instance->m_pListRoom != nullptr)
        instance->m_pListRoom->UnlinkInstance(instance);
    const float depth = instance->m_depth;
    CInstance* after = PlaceForDepth(depth, near);
    instance->m_pRoomPrevious = after;
    if (after != nullptr)
    {
        instance->m_pRoomNext = after->m_pRoomNext;
        after->m_pRoomNext = instance;
    }
    else
    {
        instance->m_pRoomNext = m_pActiveFirst;
        m_pActiveFirst = instance;
    }
    if (instance->m_pRoomNext != nullptr)
        instance->m_pRoomNext->m_pRoomPrevious = instance;
    else
        m_pActiveLast = instance;
    instance->m_sortDepth = depth;
    instance->m_pListRoom = this;
    instance->m_roomList = RoomList::Active;
    instance->m_bDetached = false;
    ++m_activeCount;
    Walk_Changed(Walked::Instances);
}

template <typename Prepare>
CInstance* CRoom::EnterNewInstance(int32_t objectIndex, float x, float y, CLayer* layer, Prepare&& prepare)
{
    // The id is taken only by an instance that came to be.
    const int32_t id = g_RoomLastInstanceId + 1;
    CInstance* instance = CInstance::New(id, objectIndex, true, x, y);
    NewInstance made{this, instance};
    HeldInstance held(&made);
    prepare(instance);
    GC_AddRoot(instance);
    InsertByDepth(instance);
    InstanceIdMap_Insert(instance);
    if (layer != nullptr)
        g_RoomLayerServices.addInstanceToLayer(this, layer, instance);
    else
        g_RoomLayerServices.addInstance(this, instance);
    Room_ApplyTrackedRule(instance);
    Collision_AddCreatedInstance(instance);
    held.Taken();
    g_RoomLastInstanceId = id;
    m_bActiveListDirty = true;
    return instance;
}

CInstance* CRoom::CreateInstance(int32_t objectIndex, float x, float y)
{
    return EnterNewInstance(objectIndex, x, y, nullptr,
                            [this](CInstance* instance) { instance->CreatePhysicsBody(this); });
}

CInstance* CRoom::CreateInstanceDepth(int32_t depth, int32_t objectIndex, float x, float y)
{
    return EnterNewInstance(objectIndex, x, y, nullptr,
                            [this, depth](CInstance* instance)
                            {
                                instance->m_depth = float(depth);
                                instance->CreatePhysicsBody(this);
                            });
}

CInstance* CRoom::CreateInstanceLayer(CLayer* layer, int32_t objectIndex, float x, float y)
{
    if (layer == nullptr)
        return nullptr;
    return EnterNewInstance(objectIndex, x, y, layer,
                            [this, layer](CInstance* instance)
                            {
                                instance->m_depth = float(g_RoomLayerServices.depth(layer));
                                instance->CreatePhysicsBody(this);
                            });
}

CInstance* CRoom::CopyInstance(const CInstance* source)
{
    return EnterNewInstance(source->m_objectIndex, source->m_x, source->m_y, nullptr,
                            [source](CInstance* copy)
                            {
                                const int32_t id = copy->m_id;
                                copy->CopyFrom(source, true);
                                copy->m_id = id;
                                copy->m_instanceFlags &= ~INSTANCE_ON_LAYER;
                            });
}

void CRoom::RemoveInstance(CInstance* instance, bool removeRoot)
{
    g_RoomLayerServices.removeInstance(this, instance);
    if (!removeRoot)
    {
        RemoveInstanceKeepObject(instance);
        return;
    }
    // Out of the id map, the deferred queues, the object lists, this room's
    // list and the root set.
    instance->DetachAll();
    ReleaseInstance(instance);
}

void CRoom::RemoveInstanceKeepObject(CInstance* instance)
{
    g_RoomLayerServices.removeInstance(this, instance);
    InstanceIdMap_Remove(instance);
    // Unlinked first, so that leaving the deferred queues finds it on no
    // list and its root stays.
    if (instance->m_pListRoom == this)
    {
        if (instance->m_roomList == RoomList::Deactivated)
            UnlinkDeactivated(instance);
        else
            UnlinkActive(instance);
    }
    instance->Detach();
}

RoomListWalk::RoomListWalk(const char* walk, CRoom* room, RoomList list, bool fromLast)
    : m_room(room), m_list(list), m_fromLast(fromLast), m_ahead(nullptr), m_hold(walk, Walked::Instances)
{
    if (room == nullptr)
        return;
    if (list == RoomList::Deactivated)
        m_ahead = fromLast ? room->m_pDeactivatedLast : room->m_pDeactivatedFirst;
    else
        m_ahead = fromLast ? room->m_pActiveLast : room->m_pActiveFirst;
}

bool RoomListWalk::Holds(const CInstance* instance) const
{
    return instance->m_pListRoom == m_room && instance->m_roomList == m_list;
}

CInstance* RoomListWalk::After(const CInstance* instance) const
{
    return m_fromLast ? instance->m_pRoomPrevious : instance->m_pRoomNext;
}

CInstance* RoomListWalk::Next()
{
    if (m_hold.Changed())
    {
        if (m_ahead != nullptr && !Holds(m_ahead))
            m_ahead = m_last != nullptr && Holds(m_last) ? After(m_last) : nullptr;
        m_hold.Refound();
    }
    return NextFromHeldPlace();
}

CInstance* RoomListWalk::NextFromHeldPlace()
{
    m_hold.Resume();
    CInstance* instance = m_ahead;
    if (instance != nullptr)
    {
        m_last = instance;
        m_ahead = After(instance);
    }
    return instance;
}

void CRoom::UnlinkActive(CInstance* instance)
{
    if (instance->m_pListRoom != this || instance->m_roomList != RoomList::Active)
        return;
    if (instance->m_pRoomPrevious != nullptr)
        instance->m_pRoomPrevious->m_pRoomNext = instance->m_pRoomNext;
    else
        m_pActiveFirst = instance->m_pRoomNext;
    if (instance->m_pRoomNext != nullptr)
        instance->m_pRoomNext->m_pRoomPrevious = instance->m_pRoomPrevious;
    else
        m_pActiveLast = instance->m_pRoomPrevious;
    instance->m_pRoomNext = instance->m_pRoomPrevious = nullptr;
    instance->m_pListRoom = nullptr;
    instance->m_roomList = RoomList::None;
    --m_activeCount;
    Walk_Changed(Walked::Instances);
}

void CRoom::UnlinkDeactivated(CInstance* instance)
{
    if (instance->m_pListRoom != this || instance->m_roomList != RoomList::Deactivated)
        return;
    if (instance->m_pRoomPrevious != nullptr)
        instance->m_pRoomPrevious->m_pRoomNext = instance->m_pRoomNext;
    else
        m_pDeactivatedFirst = instance->m_pRoomNext;
    if (instance->m_pRoomNext != nullptr)
        instance->m_pRoomNext->m_pRoomPrevious = instance->m_pRoomPrevious;
    else
        m_pDeactivatedLast = instance->m_pRoomPrevious;
    instance->m_pRoomNext = instance->m_pRoomPrevious = nullptr;
    instance->m_pListRoom = nullptr;
    instance->m_roomList = RoomList::None;
    --m_deactivatedCount;
    Walk_Changed(Walked::Instances);
}

void CRoom::AppendDeactivated(CInstance* instance)
{
    instance->m_pRoomNext = nullptr;
    instance->m_pRoomPrevious = m_pDeactivatedLast;
    if (m_pDeactivatedLast != nullptr)
        m_pDeactivatedLast->m_pRoomNext = instance;
    else
        m_pDeactivatedFirst = instance;
    m_pDeactivatedLast = instance;
    instance->m_pListRoom = this;
    instance->m_roomList = RoomList::Deactivated;
    ++m_deactivatedCount;
    Walk_Changed(Walked::Instances);
}

void CRoom::UnlinkInstance(CInstance* instance)
{
    if (instance->m_pListRoom != this)
        return;
    if (instance->m_roomList == RoomList::Deactivated)
        UnlinkDeactivated(instance);
    else
        UnlinkActive(instance);
    GC_RemoveRoot(instance);
}

void CRoom::ClearActiveList()
{
    // Each instance would otherwise search the queues as it goes.
    Run_RemoveRoomFromDeferredQueues(this);
    while (m_pActiveFirst != nullptr)
        RemoveInstance(m_pActiveFirst, true);
    m_pActiveFirst = m_pActiveLast = nullptr;
    m_activeCount = 0;
}

void CRoom::ClearDeactivatedList()
{
    Run_RemoveRoomFromDeferredQueues(this);
    while (m_pDeactivatedFirst != nullptr)
        RemoveInstance(m_pDeactivatedFirst, true);
    m_pDeactivatedFirst = m_pDeactivatedLast = nullptr;
    m_deactivatedCount = 0;
}

void CRoom::RemoveDeadInstances()
{
    const int32_t dead = g_InstancesDeadCount;
    // Many removals at once: the tree goes first and is built again once,
    // instead of taking each instance out of it.
    const bool rebuild = dead > kDeadTreeRebuildThreshold && this == Run_Room;
    if (rebuild)
        Collision_DropTree();
    if (dead > 0)
    {
        CInstance* next = nullptr;
        for (CInstance* instance = m_pActiveFirst; instance != nullptr; instance = next)
        {
            next = instance->m_pRoomNext;
            if ((instance->m_instanceFlags & INSTANCE_DEAD) == 0)
                continue;
            RemoveInstance(instance, true);
            --g_InstancesDeadCount;
        }
        if (g_InstancesDeadCount > 0)
        {
            for (CInstance* instance = m_pDeactivatedFirst; instance != nullptr; instance = next)
            {
                next = instance->m_pRoomNext;
                if ((instance->m_instanceFlags & INSTANCE_DEAD) == 0)
                    continue;
                RemoveInstance(instance, true);
                --g_InstancesDeadCount;
            }
        }
    }
    if (rebuild)
        Collision_RebuildTree(false);
    g_InstancesDeadCount = 0;
}

void CRoom::UpdateActivation()
{
    CInstance* next = nullptr;
    // Each place is looked for from the one before: those deactivated
    // together, at one depth, come back without a walk of the list each.
    const CInstance* before = nullptr;
    for (CInstance* instance = m_pDeactivatedFirst; instance != nullptr; instance = next)
    {
        next = instance->m_pRoomNext;
        if ((instance->m_instanceFlags & INSTANCE_DEACTIVATED) != 0)
            continue;
        UnlinkDeactivated(instance);
        InsertByDepth(instance, before);
        before = instance;
        instance->m_instanceFlags &= ~INSTANCE_IN_DEACTIVATED_LIST;
        if (instance->m_pObject != nullptr)
            instance->m_pObject->AddInstance(instance);
        g_RoomLayerServices.updateInstanceActivation(this, instance);
    }
    for (CInstance* instance = m_pActiveFirst; instance != nullptr; instance = next)
    {
        next = instance->m_pRoomNext;
        if ((instance->m_instanceFlags & INSTANCE_DEACTIVATED) == 0)
            continue;
        UnlinkActive(instance);
        AppendDeactivated(instance);
        instance->LeaveObjectLists();
        instance->m_instanceFlags |= INSTANCE_IN_DEACTIVATED_LIST;
        g_RoomLayerServices.updateInstanceActivation(this, instance);
    }
}

void CRoom::CleanUpPersistent()
{
    // One destroyed by a Game End event has had its Clean Up.
    ForEachInstance(
        [](CInstance* instance)
        {
            if ((instance->m_instanceFlags & INSTANCE_PERSISTENT) != 0)
                PerformCleanUp(instance);
        });
}

// --- Definitions made at run time ---

int32_t CRoom::AddInstance(int32_t objectIndex, float x, float y)
{
    RoomDefinitionList* list = RoomDefinitionList::CopyOf(m_pInstanceDefs, 1);
    if (list == nullptr)
        return -1;
    if (m_bOwnsInstanceDefs)
        RoomDefinitionList::Free(m_pInstanceDefs);
    m_pInstanceDefs = list;
    m_bOwnsInstanceDefs = true;

    RoomInstanceDef def;
    def.x = TruncToInt32(x);
    def.y = TruncToInt32(y);
    def.objectIndex = objectIndex;
    def.id = ++g_RoomLastInstanceId;
    // No creation code is -1: index 0 of the instance-code list is the
    // creation code of whichever instance the file named first.
    def.creationCode = -1;
    def.xscale = 1.0f;
    def.yscale = 1.0f;
    def.imageSpeed = 1.0f;
    def.imageIndex = 0;
    def.colour = 0xFFFFFFFFu;
    def.angle = 0.0f;
    def.preCreationCode = -1;
    const int64_t last = list->count - 1;
    list->records[last] = list->OwnedRecord(last);
    RoomInstanceDef_Write(list->records[last], def);
    return def.id;
}

void CRoom::AddEffectLayer(int32_t layerId)
{
    if (m_effectLayers.IndexOf(layerId) < 0)
        m_effectLayers.Add(layerId);
}

// --- Per step and per view ---

void CRoom::UpdateLayers()
{
    if (!g_GameFile.version2Mode || m_pLayerFirst == nullptr)
        return;
    g_RoomLayerServices.updateRoomLayers(this);
}

void CRoom::ScrollBackgrounds()
{
    for (RoomBackground& background : m_backgrounds)
    {
        background.x += background.hspeed;
        background.y += background.vspeed;
    }
}

void CRoom::SortTilesByDepth()
{
    bool sorted = true;
    for (int32_t i = 1; i < m_tiles.Count() && sorted; ++i)
        sorted = m_tiles[i - 1].depth >= m_tiles[i].depth;
    if (sorted)
        return;
    // Insertion sort: a tile moves only past strictly shallower ones.
    for (int32_t i = 1; i < m_tiles.Count(); ++i)
    {
        const RoomTile tile = m_tiles[i];
        int32_t j = i;
        while (j > 0 && m_tiles[j - 1].depth < tile.depth)
        {
            m_tiles[j] = m_tiles[j - 1];
            --j;
        }
        m_tiles[j] = tile;
    }
    m_lastTileIndex = -1;
}
