#include "Files/Run/Run_Game.h"
#include "Files/Support/Support_DebugLink.h"
#include "Files/Run/Run_PhysicsHooks.h"
#include "Files/Run/Run_GameState.h"

#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_EventContext.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GCCollect.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_RValue.h"
#include "Files/Function/Function_Platform.h"
#include "Files/Object/Collision_Tree.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_LayerServices.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_AudioHooks.h"
#include "Files/Run/Run_Deferred.h"
#include "Files/Run/Run_InputHooks.h"
#include "Files/Run/Run_LayerHooks.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Save.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Runner/Runner_GameFlags.h"
#include "Files/Runner/Runner_Uncaught.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_FrameClock.h"
#include "Linux/Window/Window.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Quiet.h"
#include "Platform/Platform_Array.h"

#include <algorithm>
#include <cstring>

bool (*Run_ExtensionInit)() = nullptr;
bool (*Run_ExtensionFinal)() = nullptr;
void (*Run_TextReset)() = nullptr;
RunGlobals g_RunGlobals = {};
bool g_bGamePreparationFailed = false;

namespace
{

constexpr int32_t kCarriedCapacity = 10;

// Kept rooms by room index.
// A slot per room index, null where no room is kept.
TArray<CRoom*> g_KeptRooms;

// The carried persistent instances and the names of their layers.
struct CarriedInstance
{
    CInstance* instance;
    char* layerName; // owned; null for none
};
TArray<CarriedInstance> g_Carried;
// The ids of the carried instances in ascending order, for the room copy's
// question of each instance definition; made when first asked after the
// list changed.
TArray<int32_t> g_CarriedIds;
bool g_bCarriedIdsSorted = false;

// EndGame is at work: its events may not change the room.
bool g_bEndingGame = false;

// EndGame has run and no game has started since: the game is over, and
// ending it again does nothing (its extensions' final functions ran once).
bool g_bGameEnded = false;

// Empties the list and gives it room for capacity entries (0 frees it).
void ResetCarried(int32_t capacity)
{
    for (CarriedInstance& carried : g_Carried)
        MemFree(carried.layerName);
    g_Carried.Free();
    g_CarriedIds.Free();
    g_bCarriedIdsSorted = false;
    if (capacity > 0)
        g_Carried.Reserve(capacity);
}

bool AppendCarried(CInstance* instance, const char* layerName)
{
    g_bCarriedIdsSorted = false;
    return g_Carried.Add(CarriedInstance{instance, MemCopyText(layerName)}) != nullptr;
}

// Sizes the kept-room table to count empty slots (rooms still kept are
// destroyed first).
void ResetKeptRooms(int32_t count)
{
    Run_FreeKeptRooms();
    if (count > 0)
        g_KeptRooms.Resize(count);
}

bool GrowKeptRooms(int32_t count)
{
    return count <= g_KeptRooms.Count() || g_KeptRooms.Resize(count);
}

void Settle(CRoom* room)
{
    UpdateActiveLists();
    if (room != nullptr)
        room->RemoveDeadInstances();
}

// Runs a code block for self and other into a discarded result.
void RunCode(CInstance* self, CCode* code)
{
    // An instance's or a room's creation code is one of the runner's events.
    const CodeDoorIfRunnerClosed openIfRunnerClosed;
    ScopedRValue result;
    Code_Run(self, self, code, &result.v);
}

// The running event while a room's creation code runs; put back also when
// an exception leaves the code.
class RoomCreationEventScope
{
public:
    RoomCreationEventScope() : m_object(g_EventObject), m_type(g_EventType), m_number(g_EventNumber)
    {
        g_EventObject = -1;
        g_EventType = EVENT_TYPE_ROOM_CREATION;
        g_EventNumber = -1;
    }
    ~RoomCreationEventScope()
    {
        g_EventObject = m_object;
        g_EventType = m_type;
        g_EventNumber = m_number;
    }
    RoomCreationEventScope(const RoomCreationEventScope&) = delete;
    RoomCreationEventScope& operator=(const RoomCreationEventScope&) = delete;

private:
    int32_t m_object, m_type, m_number;
};

// Brings carried instance i into the room (step 8 of a room start) and
// returns the instance of the active list that stands for it now (null
// when none). near: the one brought before, where its place in the active
// list is looked for from.
CInstance* BringCarried(CRoom* room, int32_t i, const CInstance* near)
{
    CInstance* carried = g_Carried[i].instance;
    g_Carried[i].instance = nullptr;
    g_bCarriedIdsSorted = false;
    if (carried == nullptr)
        return nullptr;
    int32_t layerId = -1;
    if (const char* name = g_Carried[i].layerName)
    {
        CLayer* layer = g_RoomLayerServices.findByName(room, name);
        if (layer == nullptr)
            layer = g_RoomLayerServices.create(room, TruncToInt32(carried->m_depth), name);
        if (layer != nullptr)
            layerId = g_RoomLayerServices.id(layer);
    }

    CInstance* target = InstanceIdMap_FindInActiveList(carried->m_id, room);
    if (target == nullptr)
    {
        if (carried->m_pObject != nullptr)
            carried->m_pObject->AddInstance(carried);
        // The room's instance element for its id, if any, is removed here
        // with the layers.
        carried->m_instanceFlags |= INSTANCE_BBOX_DIRTY;
        Collision_MarkDirty(carried);
        carried->RecreatePhysicsBody(room);
        room->InsertByDepth(carried, near);
        InstanceIdMap_Insert(carried);
        target = carried;
    }
    else
    {
        // The room's own definitions made an instance of that id: it takes
        // the carried instance's state, and the carried instance goes.
        if (g_GameFile.version2Mode)
        {
            target->m_depth = carried->m_depth;
            g_RoomLayerServices.removeInstance(room, target);
        }
        // Its entry in the collision tree goes with the state it gives up;
        // it enters again under the carried instance's box below.
        Collision_RemoveInstance(target);
        target->CopyFrom(carried, true);
        target->RecreatePhysicsBody(room);
        carried->DetachAll();
        if (!Room_CollectorRunning())
            delete carried;
    }
    target->m_instanceFlags &= ~INSTANCE_ON_LAYER;
    target->m_layerId = layerId;
    g_RoomLayerServices.addInstance(room, target);
    if (const CLayer* layer = g_RoomLayerServices.findById(room, layerId))
        target->m_depth = float(g_RoomLayerServices.depth(layer));
    target->m_instanceFlags &= ~INSTANCE_IN_TREE;
    target->m_instanceFlags |= INSTANCE_CARRIED;
    Room_ApplyTrackedRule(target);
    target->m_instanceFlags |= INSTANCE_BBOX_DIRTY;
    Collision_MarkDirty(target);
    return target;
}

} // namespace

// --- Room start ---

void StartRoom(int32_t n, bool gameStart)
{
    PendingRoomCommand = ROOM_COMMAND_NONE;
    if (gameStart && g_RunInputHooks.clear != nullptr)
        g_RunInputHooks.clear();
    if (g_RunLayerHooks.clearEffectParticles != nullptr)
        g_RunLayerHooks.clearEffectParticles();
    if (n < 0 || n >= Room_Number())
    {
        // An empty room order or a room index outside the table: no room to
        // start.
        if (n >= 0)
            g_pMainLog->Output("StartRoom: room %d does not exist\n", n);
        return;
    }
    if (!GrowKeptRooms(n + 1))
        return;
    CurrentEventContext.roomIndex = n;
    CRoom* room = g_KeptRooms[n];
    const bool kept = room != nullptr;
    if (kept)
    {
        Run_Room = room;
        for (CInstance* instance = room->m_pActiveFirst; instance != nullptr;
             instance = instance->m_pRoomNext)
        {
            if (instance->m_pObject != nullptr)
                instance->m_pObject->AddInstance(instance);
            instance->RecreatePhysicsBody(room);
            InstanceIdMap_Insert(instance);
            instance->m_instanceFlags &= ~INSTANCE_IN_TREE;
            Collision_AddCreatedInstance(instance);
        }
        for (CInstance* instance = room->m_pDeactivatedFirst; instance != nullptr;
             instance = instance->m_pRoomNext)
        {
            instance->RecreatePhysicsBody(room);
            instance->m_instanceFlags &= ~INSTANCE_IN_TREE;
        }
        Collision_RebuildTree(true);
    }
    else
    {
        room = new CRoom();
        g_KeptRooms[n] = room;
        room->CopyFrom(Room_Data(n), false, true);
        Run_Room = room;
    }
    if (!Collision_TreeExists())
        Collision_RebuildTree(true);
    // After the layers and the particle systems on them, the graphics
    // services make the camera scripts' instance (version-2 mode) and set
    // the window size the room needs.
    g_RoomLayerServices.createRoomElements(room);
    if (g_RunLayerHooks.particlesRoomStart != nullptr)
        g_RunLayerHooks.particlesRoomStart();
    if (g_RunGraphics.roomStarted != nullptr)
        g_RunGraphics.roomStarted();

    // In the order they were carried, which is the active list's order in
    // the room they left.
    const CInstance* brought = nullptr;
    for (int32_t i = 0; i < g_Carried.Count(); ++i)
    {
        if (const CInstance* target = BringCarried(room, i, brought))
            brought = target;
    }
    ResetCarried(0);

    if (!kept)
    {
        // Indexed: a create event may empty the list (a room change).
        for (int32_t i = 0; i < room->m_createdIds.Count(); ++i)
        {
            CInstance* instance = InstanceIdMap_Find(room->m_createdIds[i]);
            if (instance == nullptr)
                continue;
            if ((instance->m_instanceFlags & INSTANCE_CARRIED) != 0)
            {
                instance->m_instanceFlags &= ~INSTANCE_CARRIED;
                continue;
            }
            if ((instance->m_instanceFlags & INSTANCE_DEAD) != 0)
                continue;
            PerformEventObject(instance, instance, instance->m_objectIndex, EVENT_PRECREATE, 0);
            if (instance->m_pPreCreationCode != nullptr)
                RunCode(instance, instance->m_pPreCreationCode);
            PerformEventObject(instance, instance, instance->m_objectIndex, EVENT_CREATE, 0);
            if (instance->m_pCreationCode != nullptr)
                RunCode(instance, instance->m_pCreationCode);
            instance->m_instanceFlags |= INSTANCE_CREATED;
        }
        room->m_createdIds.Free();
    }
    Settle(Run_Room);

    if (gameStart)
    {
        PerformEventAll(EVENT_OTHER, 2); // Game Start
        Settle(Run_Room);
    }

    if (!kept && room->m_pCreationCode != nullptr && Run_Room == room)
    {
        // Error reports name the room for this event type.
        RoomCreationEventScope scope;
        CInstance* self = CInstance::New(0, g_InternalObjectIndex, false, 0.0f, 0.0f);
        try
        {
            RunCode(self, room->m_pCreationCode);
        }
        catch (...)
        {
            if (!Room_CollectorRunning())
                delete self;
            throw;
        }
        if (!Room_CollectorRunning())
            delete self;
    }

    PerformEventAll(EVENT_OTHER, 4); // Room Start
    if (g_RunLayerHooks.effectsBroadcast != nullptr)
        g_RunLayerHooks.effectsBroadcast("room_start");
    Settle(Run_Room);
}

// --- Room end ---

void EndRoom(bool gameEnding)
{
    CRoom* room = Run_Room;
    if (room == nullptr)
        return;
    // Each view's camera is kept when the room is persistent, and in
    // version-2 mode the cameras made for the room that are not kept are
    // destroyed.
    if (g_RunGraphics.roomEnding != nullptr)
        g_RunGraphics.roomEnding();
    Settle(room);

    // The end events run without the room-change rule: the command the
    // room ends for waits aside meanwhile. A command they ask for came
    // later and takes its place, as a second command asked in a step does
    // (a change of room is refused while the game ends), and holds back
    // none of the end events after it: they run in full.
    const int32_t command = PendingRoomCommand;
    PendingRoomCommand = ROOM_COMMAND_NONE;
    {
        const EndEventsInFull inFull;
        if (g_RunLayerHooks.effectsBroadcast != nullptr)
            g_RunLayerHooks.effectsBroadcast("room_end");
        PerformEventAll(EVENT_OTHER, 5); // Room End
        Settle(room);
        if (gameEnding)
        {
            PerformEventAll(EVENT_OTHER, 3); // Game End
            room->CleanUpPersistent();
            Settle(room);
        }
    }
    if (PendingRoomCommand == ROOM_COMMAND_NONE)
        PendingRoomCommand = command;

    if (g_RunLayerHooks.particlesRoomEnd != nullptr)
        g_RunLayerHooks.particlesRoomEnd();
    if (g_RunInputHooks.roomEnded != nullptr)
        g_RunInputHooks.roomEnded();
    room->UpdateActivation();
    Run_ClearActivationQueue();

    // The persistent instances go on into the next room: those the active
    // list holds now, after the end events and the moves between the lists
    // that they asked for. That decides it: a deactivated one ends with the
    // room, even when an event after this (a Clean Up as the room goes)
    // activates it. As the game ends none goes on: each ends with its room.
    ResetCarried(kCarriedCapacity);
    CInstance* next = nullptr;
    for (CInstance* instance = room->m_pActiveFirst; instance != nullptr; instance = next)
    {
        next = instance->m_pRoomNext;
        // The room's bodies go with it; carried instances get new ones in
        // the next room.
        if (instance->m_pPhysicsObject != nullptr && g_RunPhysicsHooks.freeBody != nullptr)
            g_RunPhysicsHooks.freeBody(instance);
        const uint32_t flags = instance->m_instanceFlags;
        if (gameEnding || (flags & INSTANCE_PERSISTENT) == 0 || (flags & INSTANCE_DEAD) != 0)
            continue;
        const CLayer* layer = g_RoomLayerServices.findById(room, instance->m_layerId);
        AppendCarried(instance, layer != nullptr ? g_RoomLayerServices.name(layer) : nullptr);
    }
    // Every carried instance leaves the room unreleased. A persistent room
    // keeps its lists; any other room is destroyed below, and the carried
    // instances must not go with it.
    for (const CarriedInstance& carried : g_Carried)
        room->RemoveInstanceKeepObject(carried.instance);

    Settle(room);
    room->m_bActiveListDirty = true;
    room->m_bDeactivatedListDirty = true;

    // The element objects go: instances leave their elements, which a
    // persistent room keeps for the next visit.
    g_RoomLayerServices.freeRoomElements(room);

    int32_t slot = CurrentEventContext.roomIndex;
    if (slot < 0 || slot >= g_KeptRooms.Count() || g_KeptRooms[slot] != room)
    {
        slot = -1;
        for (int32_t i = 0; i < g_KeptRooms.Count(); ++i)
        {
            if (g_KeptRooms[i] == room)
                slot = i;
        }
    }
    // A persistent room is kept for the next visit, unless the game ends.
    if (room->m_bPersistent && !gameEnding)
    {
        // The instances it still holds, but for those carried, wait in its
        // lists for the next visit, out of the object lists, their layers
        // and the id map.
        for (CInstance* instance = room->m_pActiveFirst; instance != nullptr;
             instance = instance->m_pRoomNext)
        {
            if ((instance->m_instanceFlags & INSTANCE_DEAD) != 0)
                continue;
            instance->LeaveObjectLists();
            g_RoomLayerServices.removeInstance(room, instance);
            InstanceIdMap_Remove(instance);
        }
        Collision_ResetTree();
        Run_Room = nullptr;
    }
    else
    {
        Run_Room = nullptr;
        if (slot >= 0)
            g_KeptRooms[slot] = nullptr;
        delete room;
    }
    Run_ClearActivationQueue();
}

bool SwitchRoom(int32_t n)
{
    if (Debug_MessagesWanted())
        Debug_AddMessage(DEBUG_MESSAGE_STATE, "Room switch from %s to %s",
                         Room_GetName(CurrentEventContext.roomIndex), Room_GetName(n));
    MemoryManager::LogEvent("SwitchRoom to %s", Room_GetName(n));
    EndRoom(false);
    // A command asked while the room ended (its Room End or Clean Up
    // events, the debugger's restart) came after this switch and wins: the
    // room it names is started instead.
    const int32_t asked = PendingRoomCommand;
    if (asked >= 0 || asked == ROOM_COMMAND_NONE)
    {
        StartRoom(asked >= 0 ? asked : n, false);
        return false;
    }
    // The game's end, a quit or a restart: the room is started all the same,
    // so that the persistent instances carried along end with it, and the
    // command waits for the caller. What the room's start asks in turn is
    // later still, but for a change of room, which the end of the game puts
    // aside.
    StartRoom(n, false);
    if (PendingRoomCommand == ROOM_COMMAND_NONE || PendingRoomCommand >= 0)
        PendingRoomCommand = asked;
    return true;
}

// --- Game start and end ---

bool StartGame()
{
    g_bGameEnded = false;
    // A restart takes the memory manager's reserve again, given up as the
    // game before it ended.
    MemoryManager::GameStarting();
    if (g_RunLayerHooks.effectsStart != nullptr)
        g_RunLayerHooks.effectsStart();
    if (g_RunGraphics.saveRenderState != nullptr)
        g_RunGraphics.saveRenderState();
    ObjectLists_Build();
    if (Run_ExtensionInit != nullptr && !Run_ExtensionInit())
    {
        // Without its extensions the game cannot run: rather than a loop
        // that shows nothing, the game ends with an error.
        g_pMainLog->Output("Extension initialisation failed: the game ends.\n");
        g_bGamePreparationFailed = true;
        g_bGameRunning = false;
        PendingRoomCommand = ROOM_COMMAND_QUIT;
        return false;
    }
    ResetKeptRooms(Room_Number());
    ResetCarried(0);
    // A game of an -exit chain starts with no command left from the game
    // before it (that game's game_end would otherwise name no room).
    if (PendingRoomCommand == ROOM_COMMAND_GAME_END || PendingRoomCommand == ROOM_COMMAND_QUIT)
        PendingRoomCommand = ROOM_COMMAND_NONE;
    // Unless the runner waits for a debugger, which starts the game itself.
    if (PendingRoomCommand == ROOM_COMMAND_NONE || PendingRoomCommand == ROOM_COMMAND_RESTART)
        PendingRoomCommand = Room_First();
    StartRoom(PendingRoomCommand, true);
    if (PendingRoomCommand >= 0)
        SwitchRoom(PendingRoomCommand);
    MemoryManager::DumpTotals(nullptr, nullptr);
    return true;
}

bool Run_EndingGame()
{
    return g_bEndingGame;
}

void EndGame()
{
    if (g_bGameEnded)
        return;
    g_bGameEnded = true;
    struct EndingScope
    {
        EndingScope() { g_bEndingGame = true; }
        ~EndingScope() { g_bEndingGame = false; }
    } ending;
    // Ending the game (its events, the collection, then the shutdown or
    // the restart) takes no room the game could have had: the memory
    // manager gives it the reserve.
    MemoryManager::GameEnding();
    // A load queued for a game that ends does not reach the next one.
    Game_ClearPendingLoad();
    try
    {
        EndRoom(true);
        Run_FreeKeptRooms();
        Run_Room = nullptr;
        if (Run_ExtensionFinal == nullptr || Run_ExtensionFinal())
        {
            Window().setCursor(0);
            if (g_RunAudioHooks.stopAll != nullptr)
                g_RunAudioHooks.stopAll();
            if (Run_TextReset != nullptr)
                Run_TextReset();
            if (g_RunGraphics.defaultRenderStates != nullptr)
                g_RunGraphics.defaultRenderStates();
            Collision_ResetTree();
            if (g_RunLayerHooks.effectsEnd != nullptr)
                g_RunLayerHooks.effectsEnd();
            GC_Collect(4);
        }
    }
    catch (const ZrTXSException& e)
    {
        Runner_ReportUncaught(e);
    }
}

// --- Kept rooms ---

int32_t Run_KeptRoomCount()
{
    return g_KeptRooms.Count();
}

CRoom* Run_KeptRoom(int32_t index)
{
    return g_KeptRooms.ValueAt(index);
}

void Run_FreeKeptRooms()
{
    for (int32_t i = 0; i < g_KeptRooms.Count(); ++i)
    {
        CRoom* room = g_KeptRooms[i];
        g_KeptRooms[i] = nullptr;
        if (room == Run_Room)
            Run_Room = nullptr;
        delete room;
    }
    g_KeptRooms.Free();
}

void Run_ReplaceKeptRooms(TArray<CRoom*>&& table)
{
    Run_Room = nullptr;
    if (g_GameFile.version2Mode)
    {
        for (int32_t i = 0; i < g_KeptRooms.Count(); ++i)
        {
            if (CRoom* room = g_KeptRooms[i])
            {
                for (RoomView& view : room->m_views)
                    view.camera = -1;
            }
        }
    }
    Run_FreeKeptRooms();
    g_KeptRooms = std::move(table);
}

// --- Carried instances ---

int32_t Run_CarriedCount()
{
    return g_Carried.Count();
}

CInstance* Run_CarriedAt(int32_t index)
{
    const CarriedInstance* carried = g_Carried.At(index);
    return carried != nullptr ? carried->instance : nullptr;
}

const char* Run_CarriedLayerName(int32_t index)
{
    const CarriedInstance* carried = g_Carried.At(index);
    return carried != nullptr ? carried->layerName : nullptr;
}

namespace
{

// Makes g_CarriedIds the carried ids in ascending order; false without the
// memory for them (no error: the list is searched instead).
bool SortCarriedIds()
{
    if (g_bCarriedIdsSorted)
        return true;
    {
        const MemoryManager_QuietScope quiet;
        if (!g_CarriedIds.Reserve(g_Carried.Count()))
            return false;
    }
    g_CarriedIds.Clear();
    for (const CarriedInstance& carried : g_Carried)
    {
        if (carried.instance != nullptr)
            g_CarriedIds.Add(carried.instance->m_id);
    }
    std::sort(g_CarriedIds.begin(), g_CarriedIds.end());
    g_bCarriedIdsSorted = true;
    return true;
}

} // namespace

bool Run_IsCarriedInstanceId(int32_t id)
{
    if (g_Carried.Count() == 0)
        return false;
    if (SortCarriedIds())
        return std::binary_search(g_CarriedIds.begin(), g_CarriedIds.end(), id);
    for (const CarriedInstance& carried : g_Carried)
    {
        if (carried.instance != nullptr && carried.instance->m_id == id)
            return true;
    }
    return false;
}

void Run_ClearCarriedInstances()
{
    for (CarriedInstance& carried : g_Carried)
        delete carried.instance;
    ResetCarried(0);
}

// --- Run globals ---

void Command_InitGlobals()
{
    GameState_Reset();
    g_bGameEnded = false;
    g_RunGlobals.transitionKind = 0;
    g_RunGlobals.viewCurrent = 0;
    g_RunGlobals.stepCounter = 0;
    g_RunGlobals.drawingEnabled = true;
    g_bPausedByDebugger = false;
    // Room drawing starts with no application surface, the GUI size unset and
    // the surface drawn into the window automatically.
    g_DisplayGui.guiWidth = g_DisplayGui.guiHeight = -1;
    g_DisplayGui.appSurfaceDrawAutomatically = true;
    if (g_RunGraphics.resetRoomDrawing != nullptr)
        g_RunGraphics.resetRoomDrawing(ROOM_DRAWING_ALL);
}

void Run_ResetGlobals()
{
    if (g_GameFile.version2Mode)
    {
        if (g_OptionGraphics.setDrawColour != nullptr)
            g_OptionGraphics.setDrawColour(g_OptionDefaultDrawColour);
        g_FrameClock.SetFrameRate(g_GameHeader.gameSpeed);
    }
    g_GameState.score = 0;
    g_GameState.lives = -1;
    g_GameState.cursorSprite = -1;
    g_RunGlobals.stepCounter = 0;
    g_RunGlobals.transitionKind = 0;
    Window().setCursor(g_Options.flags[kOptionCursorShown] ? 0 : -1);
    if (g_RunGraphics.followInterpolation != nullptr)
        g_RunGraphics.followInterpolation();
}

void Command_FreeGlobals()
{
    GameState_Free();
    g_RunGlobals = RunGlobals{};
    DisplayGui_Reset();
    if (g_RunGraphics.resetRoomDrawing != nullptr)
        g_RunGraphics.resetRoomDrawing(ROOM_DRAWING_ALL);
    FreeObjectPools();
}
