// CRoom: a room of the game. Every room of the room chunk is one CRoom in
// the room table (a room resource); the room that runs is a separate CRoom
// built from its resource at room start, or a persistent room kept from an
// earlier visit. A room has a size, a step rate, a background colour, eight
// legacy backgrounds and eight views, the instance and tile definitions it
// starts with, creation code, physics settings, layers, and the two lists
// that hold the instances of the running room: the active list (sorted by
// ascending depth; later insertions after equal depths) and the deactivated
// list (in order of deactivation).
//
// A change of room takes time in proportion to the instances it carries and
// ends: the id map spreads over more buckets as it fills, an instance leaves
// its object's lists through its own chain of list nodes and each deferred
// queue by its flag, and the carried instances go into the next room's depth
// order each from the one before. A room's end carries into the next room
// the persistent instances its active list holds once its end events have
// run and the moves between its lists they asked for are made; everything
// else it holds ends with it, whatever an event activates or deactivates
// later (a Clean Up as the room goes), those its Clean Up events make too.
// Nothing is carried as the game ends.
#pragma once

#include "Files/Code/Code_Walk.h"
#include "Platform/Platform_Array.h"

#include <cstdint>

class CCode;
class CInstance;
enum class RoomList : uint8_t;
class CLayer;
struct LayerRoomMaps;
class CPhysicsWorld;
class SaveReader;
class SaveWriter;

constexpr int32_t ROOM_BACKGROUND_COUNT = 8;
constexpr int32_t ROOM_VIEW_COUNT = 8;

struct RoomBackground
{
    bool visible = false;
    bool foreground = false; // drawn after the instances
    int32_t index = -1;      // background index, -1 for none
    float x = 0.0f, y = 0.0f;
    bool tileHorizontally = true, tileVertically = true;
    float hspeed = 0.0f, vspeed = 0.0f; // scroll per step
    float xscale = 1.0f, yscale = 1.0f;
    uint32_t blend = 0xFFFFFF;
    float alpha = 1.0f;
};

struct RoomView
{
    bool visible = false;
    float viewX = 0.0f, viewY = 0.0f, viewWidth = 640.0f, viewHeight = 480.0f;
    int32_t portX = 0, portY = 0, portWidth = 640, portHeight = 480;
    float angle = 0.0f;
    int32_t borderX = 32, borderY = 32;
    int32_t speedX = -1, speedY = -1; // -1: no limit
    int32_t object = -1;              // object index or instance id followed
    int32_t surface = -1;             // drawn into instead of the application surface
    int32_t camera = -1;              // version-2 mode
};

// A legacy tile of the running room.
struct RoomTile
{
    float x, y;
    int32_t background;
    int32_t left, top, width, height; // the part of the background
    float depth;
    int32_t id;
    float xscale, yscale;
    uint32_t blend; // low 24 bits
    float alpha;
    bool visible;
};

// An instance definition record (48 bytes, as the room chunk holds it).
// The code words hold indices into the instance-code list once the room
// is read; -1 is none.
struct RoomInstanceDef
{
    int32_t x, y;
    int32_t objectIndex; // negative: skipped at room start
    int32_t id;
    int32_t creationCode;
    float xscale, yscale;
    float imageSpeed;
    int32_t imageIndex;
    uint32_t colour; // blend in the low 24 bits, alpha in the top 8
    float angle;
    int32_t preCreationCode;
};
static_assert(sizeof(RoomInstanceDef) == 48, "the instance definition record is 48 bytes");

// A tile definition record (48 bytes).
struct RoomTileDef
{
    int32_t x, y;
    int32_t background;
    int32_t left, top, width, height;
    int32_t depth;
    int32_t id;
    float xscale, yscale;
    uint32_t colour;
};
static_assert(sizeof(RoomTileDef) == 48, "the tile definition record is 48 bytes");

constexpr uint32_t ROOM_DEFINITION_SIZE = 48;

// A counted list of pointers to 48-byte definition records, in one block.
// The records lie in the game data (rooms read from the file) or in the
// block itself (copies; rooms made at run time). An entry may be null.
struct RoomDefinitionList
{
    int64_t count;
    uint8_t** records; // count entries, inside the block

    // A block for count pointers and ownedRecords record copies, all null
    // and zero.
    static RoomDefinitionList* New(int64_t count, int64_t ownedRecords);
    // A block holding copies of every record of the source (null entries
    // stay null) with room for extra more; null source: an empty list.
    static RoomDefinitionList* CopyOf(const RoomDefinitionList* source, int64_t extra);
    // The place of owned record copy i in the block.
    uint8_t* OwnedRecord(int64_t i);
    static void Free(RoomDefinitionList* list);
};

RoomInstanceDef RoomInstanceDef_Read(const uint8_t* record);
void RoomInstanceDef_Write(uint8_t* record, const RoomInstanceDef& def);
RoomTileDef RoomTileDef_Read(const uint8_t* record);
// The visible tile a definition makes (its colour word split into blend and
// alpha).
RoomTile RoomTile_Make(const RoomTileDef& def);

class CRoom
{
public:
    // Empty lists, the default settings.
    CRoom();
    // Runs the room destruction: with the room as the current room for the
    // duration, the carried persistent instances leave it unreleased; in
    // version-2 mode every live instance it still holds then gets its
    // Clean Up, whatever its flags (those made by these events too, until
    // none is left without one); then everything it holds is released.
    ~CRoom();
    CRoom(const CRoom&) = delete;
    CRoom& operator=(const CRoom&) = delete;

    // Every field back to its default; the instances of both lists are
    // released, tiles, layers and created ids freed.
    void Clear();
    // Reads one room record of the room chunk at a file offset. Every
    // offset, count and code index is checked against the file; a bad one
    // raises "Error on load\nROOM: ..." and gives false.
    bool Load(uint32_t recordOffset, int32_t roomIndex);
    // Copies the source's settings, views, backgrounds, layers and
    // definitions; with createInstances also creates its instances (no
    // events run) and its legacy tiles, recording the new instances' ids.
    void CopyFrom(CRoom* source, bool clearFirst, bool createInstances);

    // --- Instance lists ---

    // Inserts into the active list by depth: walking from the last instance
    // towards the first, after the first whose sort depth is at or below
    // the instance's depth, else first. The sort depth becomes the depth.
    // An instance held by another list leaves it first. near, an instance
    // of the active list, is where the search starts (the place is the
    // same): a run of insertions in depth order, each near the one before,
    // walks the list once.
    void InsertByDepth(CInstance* instance, const CInstance* near = nullptr);
    // A new instance with the next instance id in the collector's roots,
    // the active list, the id map, its object's lists, on its layer and in
    // the collision lists; its object's colliding ancestors make the object
    // tracked. All of it or none: a creation that finds no memory for one
    // of them raises the error with the instance in none of them and its id
    // not taken.
    CInstance* CreateInstance(int32_t objectIndex, float x, float y);
    CInstance* CreateInstanceDepth(int32_t depth, int32_t objectIndex, float x, float y);
    // Null (and no id taken) without a layer.
    CInstance* CreateInstanceLayer(CLayer* layer, int32_t objectIndex, float x, float y);
    // instance_copy: as CreateInstance, the new instance a copy of source
    // (fields and variables) but for its id and its layer.
    CInstance* CopyInstance(const CInstance* source);
    // Takes the instance off its layer, out of the id map, the deferred
    // queues, its object's lists and this room's list; with removeRoot also
    // out of the root set. The collector reclaims it; without the collector
    // it is deleted at once.
    void RemoveInstance(CInstance* instance, bool removeRoot);
    // The same for an instance carried to the next room: it keeps its root
    // and its object, and is never deleted.
    void RemoveInstanceKeepObject(CInstance* instance);
    // Takes the instance out of whichever list of this room holds it without
    // releasing it; its root is removed. Nothing when no list holds it.
    void UnlinkInstance(CInstance* instance);
    // Unlinks from the active list (count lowered, links cleared); nothing
    // when the active list does not hold the instance.
    void UnlinkActive(CInstance* instance);
    // Release every instance of one list, first to last.
    void ClearActiveList();
    void ClearDeactivatedList();
    // Removes the instances marked dead since the last removal.
    void RemoveDeadInstances();
    // Moves reactivated instances (flag 0x2 clear) from the deactivated list
    // into the active list by depth, back into their object's lists; then
    // deactivated ones (flag 0x2 set) from the active list to the end of the
    // deactivated list, out of their object's lists.
    void UpdateActivation();
    // The Clean Up event of every persistent instance, active or
    // deactivated, that has not had it (the game ends).
    void CleanUpPersistent();

    // room_instance_add: a new instance definition with the next instance
    // id; returns that id.
    int32_t AddInstance(int32_t objectIndex, float x, float y);
    // room_instance_clear: the room keeps no instance definition, so the
    // next start of the room creates none of them.
    void ClearInstanceDefinitions();

    // The caption becomes a copy of text; when no copy can be made it stays
    // as it was.
    void SetCaption(const char* text);

    // --- Game saves (Room_Save.cpp) ---

    // Writes the room's state: settings, backgrounds, views, run-time tiles,
    // layers and both instance lists. A room with a physics world cannot be
    // saved: "ERROR: game_save unavailable for rooms using physics" is
    // raised before anything is written.
    void Serialise(SaveWriter& out);
    // Reads a saved state into a freshly constructed room: its instances go
    // into its lists (a collector root each); with registerInstances they
    // also join their objects' lists, the id map and their layers. False
    // (the reason kept by the reader) when the state is damaged or cut
    // short; what was read stays in the room, which the caller discards.
    bool Deserialise(SaveReader& in, bool registerInstances);
    // Gives the room its own zero-filled record with that speed word and
    // empty definition lists (rooms made at run time).
    void MakeOwnRecord(int32_t speedWord);

    // --- Per step and per view ---

    // Version-2 rooms: every layer scrolls by its speed (and its elements
    // animate, with the layers).
    void UpdateLayers();
    // The eight legacy backgrounds scroll by their speeds, visible or not.
    void ScrollBackgrounds();
    // The legacy tiles by descending depth (equal depths keep their order);
    // nothing when they are so already.
    void SortTilesByDepth();

    void AddSequenceElement(int32_t id) { m_sequenceElements.Add(id); }
    void RemoveSequenceElement(int32_t id) { m_sequenceElements.RemoveAt(m_sequenceElements.IndexOf(id)); }
    void AddEffectLayer(int32_t layerId);
    void RemoveEffectLayer(int32_t layerId) { m_effectLayers.RemoveAtSwap(m_effectLayers.IndexOf(layerId)); }
    void ClearEffectLayers() { m_effectLayers.Clear(); }

    // --- Settings ---
    int32_t m_lastTileIndex; // one-entry cache into m_tiles, -1 when none
    char* m_pCaption;        // owned, may be null
    int32_t m_speed;
    int32_t m_width, m_height;
    bool m_bPersistent;
    uint32_t m_colour; // 0x00BBGGRR
    bool m_bShowColour;
    RoomBackground m_backgrounds[ROOM_BACKGROUND_COUNT];
    bool m_bViewsEnabled;
    bool m_bClearViewBackground;
    bool m_bClearDisplayBuffer;
    RoomView m_views[ROOM_VIEW_COUNT];
    char* m_pCreationCodeText; // owned
    CCode* m_pCreationCode;    // shared by copies of the room
    bool m_bOwnsCreationCode;  // the room read it from the file
    bool m_bPhysicsWorldEnabled;
    float m_gravityX, m_gravityY;
    float m_pixelsToMetres;
    // Owned; made when a room record with physics is read (or by
    // physics_world_create), null for a room without physics.
    CPhysicsWorld* m_pPhysicsWorld;

    // --- Instance lists ---
    CInstance* m_pActiveFirst;
    CInstance* m_pActiveLast;
    int32_t m_activeCount;
    CInstance* m_pDeactivatedFirst;
    CInstance* m_pDeactivatedLast;
    int32_t m_deactivatedCount;
    // The ids of the instances made for the room at its last start.
    TArray<int32_t> m_createdIds;
    // Set when an instance may have joined, left or changed activation: the
    // activation and deactivation snapshots are rebuilt.
    bool m_bActiveListDirty;
    bool m_bDeactivatedListDirty;

    // --- Definitions ---
    // The room record in the game data, or the room's own record (rooms
    // made at run time and their copies); null for none.
    const uint8_t* m_pRecord;
    uint8_t* m_pOwnRecord; // owned, when the room has its own record
    RoomDefinitionList* m_pInstanceDefs;
    RoomDefinitionList* m_pTileDefs;
    // The room frees that list (resources do; running rooms share their
    // resource's).
    bool m_bOwnsInstanceDefs;
    bool m_bOwnsTileDefs;
    // The definition records are the room's own copies (room_duplicate).
    bool m_bOwnsDefinitions;
    // The run-time tiles of a started room (made from the definitions).
    TArray<RoomTile> m_tiles;
    char* m_pName; // owned, null for none

    // A room read from a game save that has not yet replaced the game's
    // rooms: while set, destroying it does not make it the current room, so
    // it runs no events and leaves the running room's collision tree alone.
    bool m_bPendingLoad = false;

    // --- Layers (Room_Layers) ---
    CLayer* m_pLayerFirst;
    CLayer* m_pLayerLast;
    int32_t m_layerCount;
    // The layers' id, element and instance maps (owned by the layers).
    LayerRoomMaps* m_pLayerMaps = nullptr;
    TArray<int32_t> m_sequenceElements;
    TArray<int32_t> m_effectLayers;

private:
    // The instance of the active list that one of that depth goes after
    // (InsertByDepth); null for the first place.
    CInstance* PlaceForDepth(float depth, const CInstance* near) const;
    void UnlinkDeactivated(CInstance* instance);
    void AppendDeactivated(CInstance* instance);
    // A new instance of the object made with the next id, prepared, and
    // taken into the room (see CreateInstance).
    template <typename Prepare>
    CInstance* EnterNewInstance(int32_t objectIndex, float x, float y, CLayer* layer, Prepare&& prepare);
    // fn (instance) for each instance of the active list, then of the
    // deactivated list, first to last, the next one taken before the call.
    template <typename Fn> void ForEachInstance(Fn fn);
    void FreeDefinitions();
    void ResetSettings();
};

// The room that runs; null before the first room starts.
extern CRoom* Run_Room;

// A walk along a room's active or deactivated list, in its order or from
// its end (the deepest first), that runs game code at each instance (an
// event): it holds the instance it visits next, never a node. Instances
// leave or move in the lists only when the lists are settled between
// stages, but game code adds instances to them, each where its depth puts
// it (one that joins after the place held is met). After any change the
// walk goes on from the instance it held while the list still holds it,
// else after the instance it visited last while the list holds that one,
// else it ends.
class RoomListWalk
{
public:
    RoomListWalk(const char* walk, CRoom* room, RoomList list, bool fromLast = false);
    // The next instance, its place found again first when the list changed.
    CInstance* Next();
    // The next instance from the place held, which must still be right:
    // reported by the walk check when the list changed since the place was
    // taken or last found.
    CInstance* NextFromHeldPlace();
    // The instance the walk visits next, for fetching it ahead.
    CInstance* Ahead() const { return m_ahead; }

private:
    bool Holds(const CInstance* instance) const;
    CInstance* After(const CInstance* instance) const;

    CRoom* m_room;
    RoomList m_list;
    bool m_fromLast;
    CInstance* m_ahead;
    CInstance* m_last = nullptr;
    CodeWalkHold m_hold;
};

// Instances marked dead since the dead were last removed.
extern int32_t g_InstancesDeadCount;

// True while the collector takes care of released instances: they are
// left to it instead of being deleted at once.
bool Room_CollectorRunning();

// The tracked-object rule: an object that neither collides nor is tracked
// becomes tracked when an ancestor collides or is tracked.
void Room_ApplyTrackedRule(CInstance* instance);
