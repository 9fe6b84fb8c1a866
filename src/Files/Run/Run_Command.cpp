#include "Files/Run/Run_Command.h"
#include "Files/Support/Support_DebugLink.h"

#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_EventContext.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_InstanceLookup.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_RValue.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Object/Instance_Iterator.h"
#include "Files/Object/Instance_Walk.h"
#include "Files/Object/Instance_SpriteServices.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_LayerServices.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Deferred.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Array.h"

#include <cstdio>
#include <memory>

namespace
{

constexpr int32_t kNoone = -4;

using Snapshot = TArray<CInstance*>;

// The active instances (for deactivation) and the deactivated ones (for
// activation).
Snapshot g_ActiveSnapshot;
Snapshot g_DeactivatedSnapshot;

bool g_bGameEnding = false;
bool g_bGameEndListDone = false;

bool IsDead(const CInstance* instance)
{
    return (instance->m_instanceFlags & INSTANCE_DEAD) != 0;
}

bool IsDeactivated(const CInstance* instance)
{
    return (instance->m_instanceFlags & INSTANCE_DEACTIVATED) != 0;
}

// An instance that changed its liveness invalidates the snapshot that
// holds it.
void MarkSnapshotChanged(CInstance* instance)
{
    if (Run_Room == nullptr)
        return;
    if (IsDeactivated(instance))
        Run_Room->m_bDeactivatedListDirty = true;
    else
        Run_Room->m_bActiveListDirty = true;
}

void Kill(CInstance* instance)
{
    instance->m_instanceFlags |= INSTANCE_DEAD;
    ++g_InstancesDeadCount;
    MarkSnapshotChanged(instance);
}

// An event of an instance's removal or change after the first: it runs
// also when an exception left an earlier one, which waits meanwhile.
void PerformOwedEvent(CInstance* instance, int32_t type)
{
    const JSLeavingHeld held;
    PerformEventInstance(instance, instance, type, 0);
}

// The same for the Clean Up, which runs once in the instance's life.
void PerformOwedCleanUp(CInstance* instance)
{
    const JSLeavingHeld held;
    PerformCleanUp(instance);
}

// Whether the events a removal of the instance runs can start: its Destroy
// (when the removal runs it) and the Clean Up it still owes. When one
// cannot, its error is raised and the removal (or change) is not begun.
// An exception on its way to a handler further out lets no event start:
// the removal goes on without them, as it always has then.
bool RemovalMayStart(CInstance* instance, bool destroyEvent)
{
    if (JS_LeavingForHandler())
        return true;
    const int32_t object = instance->m_objectIndex;
    if (destroyEvent && !Event_MayStart(instance, object, EVENT_DESTROY))
        return false;
    return (instance->m_instanceFlags & INSTANCE_CLEANED_UP) != 0 ||
           Event_MayStart(instance, object, EVENT_CLEANUP);
}

CInstance* FinishCreation(CInstance* instance, ZrObjectBase* owner)
{
    if (instance == nullptr)
        return nullptr;
    if (owner != nullptr)
    {
        instance->m_instanceFlags |= INSTANCE_DRAWN_BY_SEQUENCE | INSTANCE_OWNED_BY_SEQUENCE;
        instance->RareForWrite().sequenceInstance = owner;
        GC_WriteBarrier(instance, owner);
    }
    PerformEventInstance(instance, instance, EVENT_PRECREATE, 0);
    PerformEventInstance(instance, instance, EVENT_CREATE, 0);
    instance->m_instanceFlags |= INSTANCE_CREATED;
    return instance;
}

bool ObjectFound(int32_t objectIndex)
{
    if (Object_Exists(objectIndex))
        return true;
    RuntimeError("Creating instance for non-existing object: %d", objectIndex);
    return false;
}

// A bounding box (recomputed first when out of date) outside the region.
bool BoxOutside(CInstance* instance, float left, float top, float right, float bottom)
{
    Instance_EnsureBoundingBox(instance);
    return instance->m_bboxTop > bottom || top > instance->m_bboxBottom || instance->m_bboxLeft > right ||
           left > instance->m_bboxRight;
}

struct Region
{
    float left, top, right, bottom;
    bool inside;
};

void DeactivateInRegion(CInstance* instance, void* user)
{
    const Region& r = *static_cast<const Region*>(user);
    if (IsDead(instance))
        return;
    if (BoxOutside(instance, r.left, r.top, r.right, r.bottom) != r.inside)
        instance->Deactivate();
}

void ActivateInRegion(CInstance* instance, void* user)
{
    const Region& r = *static_cast<const Region*>(user);
    bool outside;
    if (Instance_SpriteExists(instance->m_spriteIndex) || Instance_SpriteExists(instance->m_maskIndex))
        outside = BoxOutside(instance, r.left, r.top, r.right, r.bottom);
    else
        outside = instance->m_y > r.bottom || instance->m_x > r.right || r.left > instance->m_x ||
                  instance->m_y < r.top;
    if (outside != r.inside)
        instance->Activate();
}

bool RoomChangeRefused()
{
    if (PendingRoomCommand != ROOM_COMMAND_GAME_END && PendingRoomCommand != ROOM_COMMAND_QUIT &&
        !Run_EndingGame())
        return false;
    g_pMainLog->Output("Unable to change room when exiting the game\n");
    return true;
}

// The quit command stays pending whether or not the error is caught, so a
// script that catches it does not leave a room change to a room that does
// not exist.
void RoomError(const char* text)
{
    PendingRoomCommand = ROOM_COMMAND_QUIT;
    RuntimeError("%s", text);
    PendingRoomCommand = ROOM_COMMAND_QUIT;
}

} // namespace

// --- Creation ---

CInstance* Command_CreateInstance(int32_t objectIndex, float x, float y)
{
    if (!ObjectFound(objectIndex) || Run_Room == nullptr)
        return nullptr;
    return FinishCreation(Run_Room->CreateInstance(objectIndex, x, y), nullptr);
}

CInstance* Command_CreateInstanceDepth(int32_t objectIndex, int32_t depth, ZrObjectBase* owner, float x,
                                       float y)
{
    if (!ObjectFound(objectIndex) || Run_Room == nullptr)
        return nullptr;
    return FinishCreation(Run_Room->CreateInstanceDepth(depth, objectIndex, x, y), owner);
}

CInstance* Command_CreateInstanceLayer(int32_t objectIndex, int32_t layerId, ZrObjectBase* owner, float x,
                                       float y)
{
    if (!ObjectFound(objectIndex))
        return nullptr;
    CLayer* layer = g_RoomLayerServices.findById(Run_Room, layerId);
    if (layer == nullptr)
    {
        g_pMainLog->Output("Specified layer does not exist\n");
        return nullptr;
    }
    return FinishCreation(Run_Room->CreateInstanceLayer(layer, objectIndex, x, y), owner);
}

CInstance* Command_CreateInstanceLayerByName(int32_t objectIndex, const char* layerName, ZrObjectBase* owner,
                                             float x, float y)
{
    if (!ObjectFound(objectIndex))
        return nullptr;
    CLayer* layer = g_RoomLayerServices.findByName(Run_Room, layerName);
    if (layer == nullptr)
    {
        RuntimeError("instance_create_layer :: specified layer \"%s\" does not exist",
                     layerName != nullptr ? layerName : "");
        return nullptr;
    }
    return FinishCreation(Run_Room->CreateInstanceLayer(layer, objectIndex, x, y), owner);
}

CInstance* Command_CopyInstance(CInstance* self, bool performEvent)
{
    if (Run_Room == nullptr)
        return nullptr;
    CInstance* source = CInstance::From(self);
    if (source == nullptr)
    {
        RuntimeError("not an instance");
        return nullptr;
    }
    CInstance* copy = Run_Room->CopyInstance(source);
    if (performEvent)
    {
        PerformEventInstance(copy, copy, EVENT_PRECREATE, 0);
        PerformEventInstance(copy, copy, EVENT_CREATE, 0);
        copy->m_instanceFlags |= INSTANCE_CREATED;
    }
    return copy;
}

// --- Destruction ---

void Command_Destroy(CInstance* instance)
{
    instance = CInstance::From(instance);
    if (instance == nullptr)
    {
        RuntimeError("not an instance");
        return;
    }
    if ((instance->m_instanceFlags & INSTANCE_BEING_DESTROYED) != 0 || !RemovalMayStart(instance, true))
        return;
    instance->m_instanceFlags |= INSTANCE_BEING_DESTROYED;
    {
        // The instance's own events are what destroying it runs: a door
        // (it holds the instance, which stays until the step's end).
        const CodeDoor events;
        PerformEventInstance(instance, instance, EVENT_DESTROY, 0);
        PerformOwedCleanUp(instance);
    }
    Kill(instance);
}

bool Command_RemovalStops()
{
    return JS_LeavingForHandler();
}

void Instance_Destroy(ZrObjectBase* self, ZrObjectBase* other, int32_t target, bool runDestroyEvent)
{
    // The instances the target names when the call is made, each once,
    // whatever a Destroy or Clean Up event does to the object lists (it may
    // delete an object or change a parent); those destroyed meanwhile are
    // passed over. The walk copies nothing: a game that filled its memory
    // with instances must still be able to let them go.
    InstanceTargetWalk walk("instance_destroy's walk of its target's instances", target, self, other);
    for (ZrObjectBase* object = walk.Next(); object != nullptr && !Command_RemovalStops(); object = walk.Next())
    {
        CInstance* instance = CInstance::From(object);
        if (instance != nullptr && IsDead(instance))
            continue;
        if (runDestroyEvent || instance == nullptr)
        {
            Command_Destroy(instance);
            continue;
        }
        if (!RemovalMayStart(instance, false))
            return;
        {
            const CodeDoor cleanUp;
            PerformCleanUp(instance);
        }
        Kill(instance);
    }
}

// --- Change ---

void Command_ChangeInstance(CInstance* instance, int32_t objectIndex, bool performEvents)
{
    if (!Object_Exists(objectIndex))
    {
        RuntimeError("Asking to change into non-existing object: %d", objectIndex);
        return;
    }
    instance = CInstance::From(instance);
    if (instance == nullptr)
    {
        RuntimeError("not an instance");
        return;
    }
    if (instance->m_objectIndex == objectIndex)
        return;
    if (!performEvents)
    {
        instance->ChangeObject(objectIndex);
        return;
    }
    // The change is made whole or not begun: every event it runs must be
    // able to start.
    const bool destroyEvents = (instance->m_instanceFlags & INSTANCE_BEING_DESTROYED) == 0;
    if ((destroyEvents && !RemovalMayStart(instance, true)) ||
        (!JS_LeavingForHandler() && (!Event_MayStart(instance, objectIndex, EVENT_PRECREATE) ||
                                     !Event_MayStart(instance, objectIndex, EVENT_CREATE))))
        return;
    if (destroyEvents)
    {
        PerformEventInstance(instance, instance, EVENT_DESTROY, 0);
        PerformOwedCleanUp(instance);
    }
    instance->ChangeObject(objectIndex);
    // A new life as the new object, whose Clean Up is owed in its turn.
    instance->m_instanceFlags &= ~INSTANCE_CLEANED_UP;
    PerformOwedEvent(instance, EVENT_PRECREATE);
    PerformOwedEvent(instance, EVENT_CREATE);
}

// --- Under a point ---

namespace
{

// Visits the instances of the active list under the point, in its order,
// holding the instance it visits next: the point test may pose a skeleton
// with its instance (its events run), and the visit runs events, either of
// which may destroy, move or make instances anywhere in it.
template <typename Fn> void ForEachUnderPoint(float x, float y, Fn fn)
{
    if (Run_Room == nullptr)
        return;
    RoomListWalk walk("the walk of the instances under a point", Run_Room, RoomList::Active);
    for (CInstance* instance = walk.Next(); instance != nullptr && !Command_RemovalStops(); instance = walk.Next())
    {
        const CodeDoor door;
        if ((instance->m_instanceFlags & INSTANCE_BEING_DESTROYED) == 0 &&
            instance->CollisionPoint(true, x, y))
            fn(instance);
    }
}

} // namespace

void Command_PositionDestroy(float x, float y)
{
    ForEachUnderPoint(x, y, [](CInstance* instance) { Command_Destroy(instance); });
}

void Command_PositionChange(int32_t objectIndex, bool performEvents, float x, float y)
{
    if (!Object_Exists(objectIndex))
    {
        RuntimeError("Asking to change into non-existing object: %d", objectIndex);
        return;
    }
    ForEachUnderPoint(
        x, y, [&](CInstance* instance) { Command_ChangeInstance(instance, objectIndex, performEvents); });
}

// --- Snapshots ---

int32_t Instance_GatherActive(InstanceGatherVisitor visitor, void* user, CInstance*** instances)
{
    CRoom* room = Run_Room;
    Snapshot& s = g_ActiveSnapshot;
    if (visitor != nullptr || room == nullptr || room->m_bActiveListDirty)
    {
        s.Clear();
        if (room != nullptr)
        {
            room->m_bActiveListDirty = false;
            // Every instance is cached also when a visitor sees it, so that
            // the cache is whole whenever its changed flag is clear.
            auto take = [&](CInstance* instance)
            {
                if (IsDead(instance))
                    return;
                s.Add(instance);
                if (visitor != nullptr)
                    visitor(instance, user);
            };
            for (CInstance* i = room->m_pActiveFirst; i != nullptr; i = i->m_pRoomNext)
                take(i);
            if (Run_ActivationQueue.Count() != 0)
            {
                for (CInstance* i = room->m_pDeactivatedFirst; i != nullptr; i = i->m_pRoomNext)
                    take(i);
            }
        }
    }
    if (instances != nullptr)
        *instances = s.Data();
    return s.Count();
}

int32_t Instance_GatherDeactivated(InstanceGatherVisitor visitor, void* user, CInstance*** instances)
{
    CRoom* room = Run_Room;
    Snapshot& s = g_DeactivatedSnapshot;
    if (visitor != nullptr || room == nullptr || room->m_bDeactivatedListDirty)
    {
        s.Clear();
        if (room != nullptr)
        {
            room->m_bDeactivatedListDirty = false;
            auto take = [&](CInstance* instance)
            {
                if (IsDead(instance) || !IsDeactivated(instance))
                    return;
                s.Add(instance);
                if (visitor != nullptr)
                    visitor(instance, user);
            };
            if (Run_ActivationQueue.Count() != 0)
            {
                for (CInstance* i = room->m_pActiveFirst; i != nullptr; i = i->m_pRoomNext)
                    take(i);
            }
            for (CInstance* i = room->m_pDeactivatedFirst; i != nullptr; i = i->m_pRoomNext)
                take(i);
        }
    }
    if (instances != nullptr)
        *instances = s.Data();
    return s.Count();
}

void Instance_FreeSnapshots()
{
    g_ActiveSnapshot.Free();
    g_DeactivatedSnapshot.Free();
}

// --- Deactivation and activation ---

void Instance_DeactivateAll(ZrObjectBase* self, bool notMe)
{
    CInstance** items = nullptr;
    const int32_t n = Instance_GatherActive(nullptr, nullptr, &items);
    // Deactivating sets the changed flags, which the next gather sees; the
    // array itself stays as it is during this walk.
    for (int32_t i = 0; i < n; ++i)
    {
        if (!IsDead(items[i]))
            items[i]->Deactivate();
    }
    CInstance* me = CInstance::From(self);
    if (notMe && me != nullptr && !IsDead(me))
        me->Activate();
}

void Instance_DeactivateObject(ZrObjectBase* self, ZrObjectBase* other, int32_t target)
{
    InstanceIterator it;
    it.Init(target, self, other, false);
    for (ZrObjectBase* object = it.Current(); object != nullptr; it.Next(), object = it.Current())
    {
        CInstance* instance = CInstance::From(object);
        if (instance != nullptr && !IsDead(instance))
            instance->Deactivate();
    }
}

void Instance_DeactivateRegion(ZrObjectBase* self, float left, float top, float width, float height,
                               bool inside, bool notMe)
{
    Region region = {left, top, left + width, top + height, inside};
    Instance_GatherActive(DeactivateInRegion, &region, nullptr);
    CInstance* me = CInstance::From(self);
    if (notMe && me != nullptr && IsDeactivated(me))
        me->Activate();
}

void Instance_ActivateAll()
{
    CInstance** items = nullptr;
    const int32_t n = Instance_GatherDeactivated(nullptr, nullptr, &items);
    for (int32_t i = 0; i < n; ++i)
    {
        CInstance* instance = items[i];
        if (IsDead(instance) || !IsDeactivated(instance))
            continue;
        Run_QueueActivation(instance);
        instance->SetDeactivated(false);
    }
}

void Instance_ActivateObject(ZrObjectBase* self, ZrObjectBase* other, int32_t target)
{
    auto activate = [](CInstance* instance)
    {
        if (instance != nullptr && !IsDead(instance))
            instance->Activate();
    };
    if (target == -1 || target == -2)
    {
        activate(CInstance::From(target == -1 ? self : other));
        return;
    }
    if (target >= 100000)
    {
        CInstance* instance = InstanceIdMap_Find(target);
        if (instance != nullptr && IsDeactivated(instance))
            activate(instance);
        return;
    }
    CInstance** items = nullptr;
    const int32_t n = Instance_GatherDeactivated(nullptr, nullptr, &items);
    // Activating changes only flags and the queue, and runs no game code:
    // nothing gathers the snapshot again under this walk.
    for (int32_t i = 0; i < n; ++i)
    {
        CInstance* instance = items[i];
        if (!IsDeactivated(instance))
            continue;
        if (target == -3 || instance->m_objectIndex == target ||
            (instance->m_pObject != nullptr && instance->m_pObject->HasAncestor(target)))
            activate(instance);
    }
}

void Instance_ActivateRegion(float left, float top, float width, float height, bool inside)
{
    Region region = {left, top, left + width, top + height, inside};
    Instance_GatherDeactivated(ActivateInRegion, &region, nullptr);
}

// --- Room commands ---

void Command_RoomGoto(int32_t room, int32_t transitionKind)
{
    (void)transitionKind;
    if (RoomChangeRefused())
        return;
    PendingRoomCommand = room;
    g_RunGlobals.transitionKind = 0;
    if (!Room_Exists(room))
    {
        char text[64];
        snprintf(text, sizeof text, "Unexisting room number: %d", room);
        RoomError(text);
    }
}

void Command_RoomGotoPrevious()
{
    if (RoomChangeRefused())
        return;
    const int32_t current = CurrentEventContext.roomIndex;
    if (current == Room_First())
    {
        RoomError("Moving to previous room before the first room.");
        return;
    }
    Command_RoomGoto(Room_Previous(current), g_RunGlobals.transitionKind);
}

void Command_RoomGotoNext()
{
    if (RoomChangeRefused())
        return;
    const int32_t current = CurrentEventContext.roomIndex;
    if (current == Room_Last())
    {
        RoomError("Moving to next room after the last room.");
        return;
    }
    Command_RoomGoto(Room_Next(current), g_RunGlobals.transitionKind);
}

void Command_RoomRestart()
{
    if (RoomChangeRefused())
        return;
    Command_RoomGoto(CurrentEventContext.roomIndex, g_RunGlobals.transitionKind);
}

bool Command_GameEnding()
{
    return g_bGameEnding;
}

void Command_ResetGameEndList()
{
    g_bGameEndListDone = false;
}

void Command_GameEnd()
{
    if (g_DebuggerRestarting)
        return;
    if (!g_bGameEndListDone)
    {
        struct EndingScope
        {
            EndingScope() { g_bGameEnding = true; }
            ~EndingScope() { g_bGameEnding = false; }
        } ending;
        g_bGameEndListDone = true;
        for (uint32_t i = 0; i < g_GameFile.gmenCount && g_GameFile.base != nullptr; ++i)
        {
            const uint32_t entry = GameFile_ReadU32(g_GameFile.base + g_GameFile.gmenList + 4ull * i);
            if (!g_GameFile.codePresent || entry >= g_GameFile.codeCount)
                continue;
            std::unique_ptr<CCode> code(new CCode(int32_t(entry), 0));
            ScopedRValue result;
            Code_Run(g_pGlobalObject, g_pGlobalObject, code.get(), &result.v);
        }
    }
    PendingRoomCommand = ROOM_COMMAND_GAME_END;
}

void Command_GameRestart()
{
    PendingRoomCommand = ROOM_COMMAND_RESTART;
    if (Debug_MessagesWanted())
        Debug_AddMessage(DEBUG_MESSAGE_STATE, "%s", "Game restarted");
}

int32_t Room_InstanceIdAt(int32_t n)
{
    if (n < 0 || Run_Room == nullptr || n >= Run_Room->m_activeCount)
        return kNoone;
    const CInstance* instance = Run_Room->m_pActiveFirst;
    for (int32_t i = 0; i < n && instance != nullptr; ++i)
        instance = instance->m_pRoomNext;
    return instance != nullptr ? instance->m_id : kNoone;
}
