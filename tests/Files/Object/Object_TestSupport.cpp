/*
 * Runs a test game inside the engine's global state and records what its event code does. A World
 * clears that state, loads a game from source text with an extra "trace" builtin, and makes its
 * room the running one. Code built by TraceCode calls the builtin, which appends the tag, the
 * current event and both instance ids to one shared list that tests read back. The id helpers turn
 * engine lists into plain vectors for comparison. Since the state is global, only one World can be
 * live at a time.
 */
#include "Files/Code/Code_Roots.h"
#include "Files/Object/Object_TestSupport.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_GCCollect.h"

#include "Files/Motion/Motion_Grid.h"
#include "Files/Object/Collision_Tree.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_Main.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_Collision.h"
#include "Files/Run/Run_Deferred.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_GameFlags.h"

namespace objtest
{

namespace
{

std::vector<TraceEntry> g_Traces;

void TraceBuiltin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    TraceEntry e;
    // The mask drops extra bits from the kind before the compare; a call with no argument, or one
    // that is not a string, is still recorded, with an empty tag.
    e.tag = argc > 0 && (args[0].kind & KIND_MASK) == KIND_STRING ? args[0].str->Text() : "";
    e.eventObject = g_EventObject;
    e.eventType = g_EventType;
    e.eventNumber = g_EventNumber;
    const CInstance* s = CInstance::From(self);
    const CInstance* o = CInstance::From(other);
    e.selfId = s != nullptr ? s->m_id : -1;
    e.otherId = o != nullptr ? o->m_id : -1;
    g_Traces.push_back(e);
}

vmtest::GameOptions WithTrace(vmtest::GameOptions options)
{
    options.builtins.push_back({"trace", TraceBuiltin, -1});
    return options;
}

std::vector<int32_t> ListIds(const CInstance* first)
{
    std::vector<int32_t> ids;
    for (const CInstance* i = first; i != nullptr; i = i->m_pRoomNext)
        ids.push_back(i->m_id);
    return ids;
}

std::vector<int32_t> NodeIds(const InstanceList& list)
{
    std::vector<int32_t> ids;
    for (const InstanceListNode* n = list.first; n != nullptr; n = n->next)
        ids.push_back(n->instance->m_id);
    return ids;
}

} // namespace

std::vector<TraceEntry>& Traces()
{
    return g_Traces;
}

std::vector<std::string> TraceTags()
{
    std::vector<std::string> tags;
    for (const TraceEntry& e : g_Traces)
        tags.push_back(e.tag);
    return tags;
}

// The tag goes through a global, so the builtin receives it as a variable; popz then drops the
// call's result. The text is inserted unescaped, so a tag must hold no double quote.
std::string TraceCode(const std::string& name, const std::string& tag)
{
    return "code " + name + "\n    push.s \"" + tag +
           "\"\n    pop.v.s global.trace_tag\n    push.v global.trace_tag\n"
           "    call.i trace 1\n    popz.v\n    exit.i\nend\n";
}

// Runs before a load as well as after it, so a test starts clean whatever ran earlier. It also
// empties the traces: read them while the World is alive.
void ResetWorldState()
{
    // A collection half done, and the collector's remembered sets, would
    // still name the instances deleted below: the collection is finished
    // first and the sets are emptied after.
    if (g_GC.collectionInProgress)
        GC_Collect(0);
    InstanceIdMap_Clear();
    GC_ResetGenerations();
    Collision_FreeTree();
    Collision_FreeStageState();
    MotionGrid_FreeAll();
    Path_FreeAll();
    g_bOptionIntegerCollisionBoxes = false;
    Run_Room = nullptr;
    Run_ClearDeferredQueues();
    Run_ActivationQueue.Clear();
    ObjectLists_Free();
    Object_Shutdown();
    Instance_ForgetPrototype();
    ActiveInstances_Reset();
    PendingRoomCommand = ROOM_COMMAND_NONE;
    g_EventObject = -1;
    g_EventType = 0;
    g_EventNumber = 0;
    g_EventNesting = 0;
    g_bErrorAborting = false;
    g_GameHeader.featureFlags = ~0ull;
    g_Traces.clear();
}

// The comma expression makes the reset run before the game member is built; in the constructor
// body it would wipe the game just loaded.
World::World(const std::string& source, vmtest::GameOptions options)
    : game((ResetWorldState(), source), WithTrace(std::move(options)))
{
    // Must follow the reset, which sets Run_Room to null.
    Run_Room = &room;
}

World::~World()
{
    // The room's layers name the instances: they go before the instances do.
    Layer_ClearRoom(&room);
    // Members are destroyed after this body, so game and room still exist during the reset.
    ResetWorldState();
}

CInstance* World::Create(int32_t objectIndex, float depth, float x, float y)
{
    CInstance* instance = CInstance::New(nextId++, objectIndex, true, x, y);
    // Set before InsertByDepth, which places the instance by it.
    instance->m_depth = depth;
    GC_AddRoot(instance); // as a room holds its instances
    room.InsertByDepth(instance);
    InstanceIdMap_Insert(instance);
    return instance;
}

// Takes its id from the same counter as Create, but adds no root, room entry or id map entry.
CInstance* World::CreateLoose(int32_t objectIndex)
{
    return CInstance::New(nextId++, objectIndex, true, 0.0f, 0.0f);
}

std::vector<int32_t> ActiveIds(const CRoom& room)
{
    return ListIds(room.m_pActiveFirst);
}

std::vector<int32_t> DeactivatedIds(const CRoom& room)
{
    return ListIds(room.m_pDeactivatedFirst);
}

std::vector<int32_t> OwnIds(int32_t objectIndex)
{
    const CObject* o = Object_Get(objectIndex);
    return o != nullptr ? NodeIds(o->m_instances) : std::vector<int32_t>{};
}

// Includes instances of descendants: with leaf under middle under base, base's list holds the
// instances of both. A missing object gives an empty vector, just like one without instances.
std::vector<int32_t> AllIds(int32_t objectIndex)
{
    const CObject* o = Object_Get(objectIndex);
    return o != nullptr ? NodeIds(o->m_allInstances) : std::vector<int32_t>{};
}

} // namespace objtest
