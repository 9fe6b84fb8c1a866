#include "Files/Run/Run_Step.h"
#include "Files/Support/Support_Profiler.h"
#include "Files/Run/Run_PhysicsHooks.h"
#include "Platform/Clock/Clock.h"

#include "Files/Function/Function_Platform.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_SpriteServices.h"
#include "Files/Object/Instance_Walk.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Boundary.h"
#include "Files/Run/Run_Collision.h"
#include "Files/Run/Run_Deferred.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/Run_InputHooks.h"
#include "Files/Run/Run_LayerHooks.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_PollHooks.h"
#include "Files/Run/Run_Save.h"
#include "Files/Run/Run_SequenceHooks.h"
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_EventContextMap.h"
#include "Files/Code/Code_GCCollect.h"
#include "Files/Code/Code_Services.h"
#include "Files/Code/Code_VM.h"
#include "Files/Code/Code_VMGameData.h"
#include "Files/Code/Code_Walk.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_FrameClock.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "Platform/MemoryManager_Quiet.h"

#include <vector>

RunSequenceHooks g_RunSequenceHooks = {};

RunnerStageScope::RunnerStageScope(const char* stage)
    : m_type(CurrentEventContext.eventType), m_number(CurrentEventContext.eventNumber),
      m_object(CurrentEventContext.eventObject), m_stage(CurrentEventContext.stage), m_door(stage, true)
{
    CurrentEventContext.eventType = EVENT_TYPE_RUNNER_STAGE;
    CurrentEventContext.eventNumber = 0;
    CurrentEventContext.eventObject = -1;
    CurrentEventContext.stage = stage;
}

RunnerStageScope::~RunnerStageScope()
{
    CurrentEventContext.eventType = m_type;
    CurrentEventContext.eventNumber = m_number;
    CurrentEventContext.eventObject = m_object;
    CurrentEventContext.stage = m_stage;
}

namespace
{

constexpr int32_t kAlarmCount = INSTANCE_ALARM_COUNT;
constexpr int32_t kOtherAnimationEnd = 7;
constexpr int32_t kOtherEndOfPath = 8;
constexpr int32_t kAsyncFirst = 60;
constexpr int32_t kAsyncLast = 75;
constexpr int32_t kAsyncUnused = 65;
constexpr int32_t kAsyncHttp = 62;

// The timing bars of the step's stages (drawn by the debug overlay).
constexpr uint32_t kBarGarbageCollector = 0xffff0000u;
constexpr uint32_t kBarInput = 0xff00ff00u;
constexpr uint32_t kBarUpdate = 0xff0000ffu;
constexpr uint32_t kBarDraw = 0xff00ffffu;
constexpr uint32_t kBarScroll = 0xff008080u;

// A bar open for a scope (closed also when the step returns early).
struct TimingBarScope
{
    TimingBarScope(uint32_t colour, const char* name)
    {
        if (g_RunGraphics.timingBegin != nullptr)
            g_RunGraphics.timingBegin(colour, name);
    }
    ~TimingBarScope()
    {
        if (g_RunGraphics.timingEnd != nullptr)
            g_RunGraphics.timingEnd();
    }
    TimingBarScope(const TimingBarScope&) = delete;
    TimingBarScope& operator=(const TimingBarScope&) = delete;
};

// The deferred changes, then whether the step goes on. A collection the
// game asked for after memory ran out gives back what it let go of before
// the next stage needs memory.
bool Settle()
{
    UpdateActiveLists();
    GC_CollectAskedWhenShort();
    return PendingRoomCommand == ROOM_COMMAND_NONE && Run_Room != nullptr;
}

} // namespace

namespace
{

// The objects of the (type, subtype) list as it is when the walk starts, in
// its order, each once; one deleted meanwhile is passed over. They are
// copied before the first event runs: an event may delete an object, change
// a parent or clear an event, which rebuilds the per-event lists under a
// walk that held a position in them. The copy is the walk's scratch list,
// so that a step does not allocate once the levels have grown.
template <typename Fn> void ForEachListedObject(int32_t type, int32_t subtype, Fn visit)
{
    const ObjectEventList* list = ObjectLists_Get(type, subtype);
    if (list == nullptr || list->Count() == 0)
        return;
    WalkScratch<int32_t> copy;
    std::vector<int32_t>& objects = copy.Items();
    for (int32_t i = 0; i < list->Count(); ++i)
        objects.push_back((*list)[i]);
    for (const int32_t index : objects)
        if (CObject* object = Object_Get(index))
            visit(object);
}

// A walk of one object's own-instances list. It goes on from the instance
// it visits next, not from that instance's node: an event may free nodes
// (an object deleted), but an instance outlives the stage (the dead leave
// the room's lists, the collector's roots, only between the stages). The
// node is used as long as no instance list changed; after a change the
// walk finds the instance's node again through the instance, and ends
// when the instance left the list.
struct ListWalk
{
    const CObject* object;
    const InstanceListNode* aheadNode;
    CInstance* ahead;
    CodeWalkHold hold{"the walk of an object's instances", Walked::ObjectInstances};
    InstanceEventPrefetch prefetch;

    explicit ListWalk(const CObject* of)
        : object(of), aheadNode(of->m_instances.first), ahead(aheadNode != nullptr ? aheadNode->instance : nullptr)
    {
    }
    CInstance* Next()
    {
        CInstance* instance = ahead;
        if (instance == nullptr)
            return nullptr;
        if (hold.Changed())
        {
            hold.Refound();
            if (instance->m_pListObject != object || instance->m_pListNode == nullptr)
            {
                ahead = nullptr;
                return nullptr;
            }
            aheadNode = instance->m_pListNode;
        }
        hold.Resume();
        const InstanceListNode* node = aheadNode;
        aheadNode = node->next;
        ahead = aheadNode != nullptr ? aheadNode->instance : nullptr;
        if (aheadNode != nullptr)
            PrefetchAlongStride(node, aheadNode);
        prefetch.Next(instance);
        return instance;
    }
};

// The instances a step stage runs an object's event for, handed to the
// event's runs: those neither destroyed, deactivated nor made during the
// stage that the room-change rule lets run. One changed to another object
// during the stage waits in the list until the lists are settled and runs
// the event of its new object: the source ends there, holding it. When the
// objects or their events changed under the walk (an event deleted the
// object, cleared its event or changed a parent), the walk goes on only
// while the object is still there with the same event.
// (An instance's object pointer is the object of its index, or null.)
struct StepSource
{
    ListWalk walk;
    const CObject* object;
    const CEvent* event;
    int32_t objectIndex;
    int32_t subtype;
    int64_t stamp;
    CInstance* held = nullptr;
    CodeWalkHold events{"the step's walk of an object's instances", Walked::EventLists};

    StepSource(const CObject* of, const CEvent* ran, int32_t sub, int64_t at)
        : walk(of), object(of), event(ran), objectIndex(of->m_index), subtype(sub), stamp(at)
    {
    }

    // The object and its event are as the walk took them.
    bool Holds()
    {
        if (events.Changed())
        {
            const CObject* now = Object_Get(objectIndex);
            if (now != object || now->GetEvent(EVENT_STEP, subtype) != event)
                return false;
            events.Refound();
        }
        events.Resume();
        return true;
    }

    static ZrObjectBase* Next(void* user)
    {
        auto* source = static_cast<StepSource*>(user);
        while (CInstance* instance = source->walk.Next())
        {
            if (!source->Holds())
                return nullptr;
            if (Dispatch_Skips(instance, source->stamp) || instance->m_pObject == nullptr)
                continue;
            if (instance->m_pObject != source->object)
            {
                source->held = instance;
                return nullptr;
            }
            if (Event_MayRun(instance, EVENT_STEP))
                return SelfObject(instance);
        }
        return nullptr;
    }
};

} // namespace

void ForEachListedInstance(int32_t type, int32_t subtype, ListedInstanceVisit visit, void* user)
{
    ForEachListedObject(type, subtype,
                        [&](const CObject* object)
                        {
                            ListWalk walk(object);
                            while (CInstance* instance = walk.Next())
                                visit(instance, user);
                        });
}

bool Walk_PassesOver(const CInstance* instance)
{
    return (instance->m_instanceFlags & (INSTANCE_DEAD | INSTANCE_DEACTIVATED)) != 0;
}

bool Dispatch_Skips(const CInstance* instance, int64_t stamp)
{
    return Walk_PassesOver(instance) || instance->m_creationSerial > stamp;
}

void HandleStep(int32_t subtype)
{
    const ProfileScope profile(PROFILE_HandleStep);
    const int64_t stamp = g_DispatchSerial++;
    VMRepeatedRun run;
    ForEachListedObject(EVENT_STEP, subtype,
                        [&](const CObject* object)
                        {
                            // An earlier object's event may have cleared this one's.
                            CEvent* event = object->GetEvent(EVENT_STEP, subtype);
                            if (event == nullptr)
                                return;
                            StepSource source(object, event, subtype, stamp);
                            for (;;)
                            {
                                PerformEventOfEach(event, EVENT_STEP, subtype, &run,
                                                   VMSelfSource{StepSource::Next, &source});
                                CInstance* held = source.held;
                                if (held == nullptr)
                                    break;
                                source.held = nullptr;
                                PerformEventInstance(held, held, EVENT_STEP, subtype);
                            }
                        });
}

void HandleAlarm()
{
    const ProfileScope profile(PROFILE_HandleAlarm);
    const int64_t stamp = g_DispatchSerial++;
    for (int32_t alarm = 0; alarm < kAlarmCount; ++alarm)
    {
        ForEachListed(EVENT_ALARM, alarm,
                      [&](CInstance* instance)
                      {
                          if (Dispatch_Skips(instance, stamp))
                              return;
                          // An instance without the block has no alarm set.
                          if (instance->m_pRare == nullptr)
                              return;
                          int32_t& value = instance->m_pRare->alarms[alarm];
                          if (value < 0)
                              return;
                          --value;
                          if (value == 0)
                              PerformEventInstance(instance, instance, EVENT_ALARM, alarm);
                      });
    }
}

bool HandleInstanceMovement(bool anyPath)
{
    const ProfileScope profile(PROFILE_HandleInstanceMovement);
    if (Run_Room == nullptr)
        return false;
    // A room with a physics world steps the world instead, and its
    // collision events come from the world's contacts.
    if (Run_Room->m_pPhysicsWorld != nullptr && g_RunPhysicsHooks.step != nullptr)
    {
        const int32_t speed = g_GameFile.version2Mode ? int32_t(g_FrameClock.GetFrameRate()) : Run_Room->m_speed;
        const ProfileScope world(PROFILE_PhysicsWorldUpdate);
        g_RunPhysicsHooks.step(Run_Room, speed, anyPath);
        return true;
    }
    const int64_t stamp = g_DispatchSerial++;
    // An End of Path may destroy or deactivate instances the walk has
    // still to visit (or make new ones): those are passed over, as the
    // step's other walks pass over them, and so are those destroyed earlier
    // in the step, which stay in the list until the dead are removed.
    RoomListWalk walk("the motion of the instances", Run_Room, RoomList::Active);
    while (CInstance* instance = walk.Next())
    {
        if (CInstance* next = walk.Ahead())
            Instance_PrefetchAhead(instance, next);
        if (Walk_PassesOver(instance))
            continue;
        // Most instances have neither friction, gravity nor a path.
        if (instance->m_friction != 0.0f || instance->m_gravity != 0.0f)
            instance->ApplyFrictionGravity();
        if ((instance->m_instanceFlags & INSTANCE_HAS_PATH_STATE) != 0 && instance->AdvancePath() &&
            instance->m_creationSerial <= stamp)
            PerformEventInstance(instance, instance, EVENT_OTHER, kOtherEndOfPath);
        // Most instances have no speed: the call is made only where the
        // move does something.
        const float x = instance->m_x + instance->m_hspeed;
        const float y = instance->m_y + instance->m_vspeed;
        if (g_InstanceSkeletonSprites || !instance->MoveKeeps(x, y))
            instance->SetPosition(x, y);
    }
    return false;
}

void HandleAsyncEvent(int32_t subtype)
{
    if (subtype < kAsyncFirst || subtype > kAsyncLast || subtype == kAsyncUnused)
        return;
    if (g_RunSequenceHooks.roomEvent != nullptr)
        g_RunSequenceHooks.roomEvent(Run_Room, EVENT_OTHER, subtype);
    const int64_t stamp = g_DispatchSerial++;
    ForEachListed(EVENT_OTHER, subtype,
                  [&](CInstance* instance)
                  {
                      if (!Dispatch_Skips(instance, stamp))
                          PerformEvent(instance, instance, instance->m_objectIndex, EVENT_OTHER, subtype);
                  });
}

namespace
{

// What the asynchronous stage found in its list: an entry that completed
// (unlinked, with the event kind and map its completion gave), or a
// transfer in progress with its progress map; neither once the list has
// been walked to its end.
struct AsyncFound
{
    HTTP_REQ_CONTEXT* completed = nullptr;
    HTTP_REQ_CONTEXT* inProgress = nullptr;
    int32_t kind = 0;
    int32_t map = -1;
};

// Walks on from the entry after *previous (from the head when it is null),
// holding the list's locks ("HttpMutex", then the ds lock): each active
// entry passed is given its per-step work; the walk stops at the first that
// completed, which is unlinked and completed, or at the first transfer in
// progress, whose progress map is made. *previous ends as the entry before
// the one found.
AsyncFound FindAsyncWork(HTTP_REQ_CONTEXT** previous)
{
    HttpMutexScope http;
    DataLockScope ds;
    AsyncFound found;
    HTTP_REQ_CONTEXT* entry = *previous != nullptr ? (*previous)->m_next : Async_First();
    for (; entry != nullptr; *previous = entry, entry = entry->m_next)
    {
        if (!entry->m_active)
            continue;
        if (entry->m_step != nullptr)
            entry->m_step(entry);
        if (entry->m_status == ASYNC_STATUS_COMPLETE)
        {
            Async_Unlink(entry, *previous);
            found.completed = entry;
            // The completion's work (a picture decoded, its event's map) is
            // done for the game's request: without the memory for it the
            // request ends without its event, and the game goes on.
            if (entry->m_completion != nullptr &&
                !MemoryManager_DoForRequest(
                    [&] { found.kind = entry->m_completion(entry, entry->m_userData, &found.map); }))
            {
                found.kind = 0;
                found.map = -1;
                g_pMainLog->Output("Asynchronous request %d: no memory for its event; it is dropped\n",
                                   entry->m_id);
            }
            return found;
        }
        if (entry->m_status == ASYNC_STATUS_IN_PROGRESS && entry->m_completion != nullptr)
        {
            found.inProgress = entry;
            // A progress report without the memory for its map is not
            // made this step; the transfer goes on.
            MemoryManager_DoForRequest(
                [&]
                {
                    found.map = g_DataServices.mapCreateWith(
                        5, "id", double(entry->m_id), static_cast<const char*>(nullptr), "status", 1.0,
                        static_cast<const char*>(nullptr), "url", 0.0,
                        entry->m_url != nullptr ? entry->m_url : "", "contentLength",
                        double(entry->m_contentLength), static_cast<const char*>(nullptr), "sizeDownloaded",
                        double(entry->m_downloadedSize), static_cast<const char*>(nullptr));
                    found.kind = kAsyncHttp;
                });
            return found;
        }
    }
    return found;
}

} // namespace

void HandleAsyncRequests()
{
    Push_Tick();
    // HTTP transfers advance first, so one that ends now is handled below.
    if (Async_PollTransfers != nullptr)
        Async_PollTransfers();
    // The list is walked under its locks, but the game's events run with
    // neither held: an event may open a blocking dialog, whose "Debugger
    // Thread" takes the ds lock to answer the debugger (a map's contents)
    // and is joined when the dialog closes; and an event's network builtins
    // take "SocketMutex", which comes before both. Only this stage unlinks
    // entries that are under way, so the one an event leaves in the list
    // stays there, and the walk goes on after it (an event may drop the
    // queued events of a thing it destroys, which are complete ones).
    HTTP_REQ_CONTEXT* previous = nullptr;
    for (;;)
    {
        const AsyncFound found = FindAsyncWork(&previous);
        if (found.completed == nullptr && found.inProgress == nullptr)
            return;
        // The map is taken back by its identity: the event may have
        // destroyed it and made one of the game's under the same index.
        const uint64_t mapSerial = EventData_MapSerial(found.map);
        g_AsyncLoad = found.map;
        if (found.kind >= kAsyncFirst)
            HandleAsyncEvent(found.kind);
        g_AsyncLoad = -1;
        EventData_DestroyMap(found.map, mapSerial);
        if (found.inProgress != nullptr)
        {
            previous = found.inProgress;
            continue;
        }
        {
            HttpMutexScope http;
            DataLockScope ds;
            if (found.completed->m_cleanup != nullptr)
                found.completed->m_cleanup(found.completed);
            delete found.completed;
        }
        // The events may have added or completed requests anywhere.
        previous = nullptr;
    }
}

namespace
{

// The frame advanced by the image speed. Only a skeleton instance's frame
// needs GetImageIndex's rescaling; the others' is the field itself (the
// skeleton pointer lies off the line this pass reads, and is looked at only
// where there may be one).
inline float FrameAdvancedBySpeed(CInstance* instance)
{
    return (g_InstanceSkeletonSprites && instance->m_pSkeleton != nullptr ? instance->GetImageIndex()
                                                                         : instance->m_imageIndex) +
           instance->m_imageSpeed;
}

// The wrap of the frame past the sprite's frames, which raises Animation
// End. With no frames (an instance without a sprite) the wrap moves nothing
// but still raises Animation End, in every step; games written for this
// runner's behaviour count on it.
void WrapFrame(CInstance* instance, float frames)
{
    if (instance->m_imageIndex >= frames)
        instance->m_imageIndex -= frames;
    else if (instance->m_imageIndex < 0.0f)
        instance->m_imageIndex += frames;
    else
        return;
    // Most objects have no Animation End event: the object answers that
    // before the dispatch looks at the instance.
    // (The object pointer, where set, is the object of the instance's index.)
    const CObject* object = instance->m_pObject;
    if (object != nullptr && !object->HasEvent(EVENT_OTHER, kOtherAnimationEnd))
        return;
    PerformEventInstance(instance, instance, EVENT_OTHER, kOtherAnimationEnd);
}

} // namespace

void Instance_AdvanceAnimation(CInstance* instance)
{
    // An instance without a sprite (-1) is not described: the description
    // would only say so, once per instance and step.
    if (instance->m_spriteIndex < 0)
    {
        instance->m_imageIndex = FrameAdvancedBySpeed(instance);
        WrapFrame(instance, 0.0f);
        return;
    }
    InstanceSpriteInfo sprite;
    const bool described = Instance_DescribeSprite(instance->m_spriteIndex, &sprite);
    if (!g_GameFile.version2Mode || !described)
        instance->m_imageIndex = FrameAdvancedBySpeed(instance);
    else if (g_RunSequenceHooks.advanceInstance != nullptr && g_RunSequenceHooks.advanceInstance(instance))
        return; // the sprite's own sequence moved the head and the frame
    else if (sprite.playbackSpeedType == 1)
        instance->m_imageIndex += instance->m_imageSpeed * sprite.playbackSpeed;
    else
    {
        const double rate = g_FrameClock.GetFrameRate();
        if (rate != 0.0)
            instance->m_imageIndex += float(sprite.playbackSpeed / rate * instance->m_imageSpeed);
    }
    // The frame count of the sprite described above (a skeleton sprite's
    // comes from its animation).
    const float frames = !described                             ? 0.0f
                         : sprite.kind != SPRITE_KIND_SKELETON ? float(sprite.frameCount)
                                                               : instance->GetImageNumber();
    WrapFrame(instance, frames);
}

namespace
{

// The stages from the previous positions to the end step (bar "Update");
// false when the step ends early (a pending room command, no room).
bool UpdateStages(RunnerStageScope& stage)
{
    TimingBarScope update(kBarUpdate, "Update");
    stage.Set("the animation of the instances and layers");
    bool anyTimeline = false;
    bool anyPath = false;
    // An Animation End may destroy or deactivate instances the walk has
    // still to visit: those are passed over, and so are those a Draw event
    // destroyed, which stay in the list until the next drawing.
    RoomListWalk walk("the animation of the instances", Run_Room, RoomList::Active);
    while (CInstance* instance = walk.Next())
    {
        if (CInstance* next = walk.Ahead())
            Instance_PrefetchAhead(instance, next);
        if (Walk_PassesOver(instance))
            continue;
        instance->m_xPrevious = instance->m_x;
        instance->m_yPrevious = instance->m_y;
        if ((instance->m_instanceFlags & INSTANCE_HAS_PATH_STATE) != 0)
        {
            PathAndTimelineState* state = instance->m_pPathState;
            state->pathPreviousPosition = state->pathPosition;
            anyPath = anyPath || state->pathIndex >= 0;
        }
        anyTimeline = anyTimeline || (instance->m_instanceFlags & INSTANCE_TIMELINE_RUNNING) != 0;
        Instance_AdvanceAnimation(instance);
        if (Run_Room == nullptr)
            return false;
    }
    Run_Room->UpdateLayers();
    stage.Set("the begin step");
    if (g_RunSequenceHooks.roomEvent != nullptr)
        g_RunSequenceHooks.roomEvent(Run_Room, EVENT_STEP, 1);
    HandleStep(1);
    if (!Settle())
        return false;
    stage.Set("the network and Steam polling");
    if (g_RunPollHooks.network != nullptr)
        g_RunPollHooks.network();
    if (g_RunPollHooks.steam != nullptr)
        g_RunPollHooks.steam();
    if (!Settle())
        return false;
    stage.Set("the timelines");
    if (anyTimeline)
        HandleTimelines();
    if (!Settle())
        return false;
    stage.Set("the alarms");
    HandleAlarm();
    if (!Settle())
        return false;
    stage.Set("the keyboard events");
    if (g_RunInputHooks.handleKeyboard != nullptr)
        g_RunInputHooks.handleKeyboard();
    if (!Settle())
        return false;
    stage.Set("the mouse events");
    if (g_RunInputHooks.handleMouse != nullptr)
        g_RunInputHooks.handleMouse();
    if (!Settle())
        return false;
    // The effect layers step first, then the sequence elements advance and
    // run their step member before the instances' step.
    stage.Set("the step");
    if (g_RunLayerHooks.effectsStep != nullptr)
        g_RunLayerHooks.effectsStep();
    if (g_RunSequenceHooks.update != nullptr)
        g_RunSequenceHooks.update(Run_Room);
    if (g_RunSequenceHooks.roomEvent != nullptr)
        g_RunSequenceHooks.roomEvent(Run_Room, EVENT_STEP, 0);
    HandleStep(0);
    if (!Settle())
        return false;
    stage.Set("the broadcast messages");
    if (g_RunSequenceHooks.dispatchSpriteMessages != nullptr)
        g_RunSequenceHooks.dispatchSpriteMessages();
    if (!Settle())
        return false;
    stage.Set("the motion of the instances");
    const bool physicsStepped = HandleInstanceMovement(anyPath);
    if (!Settle())
        return false;
    stage.Set("the boundary and view events");
    HandleOther();
    if (!Settle())
        return false;
    stage.Set("the asynchronous events");
    HandleAsyncRequests();
    if (!Settle())
        return false;
    stage.Set("the collision events");
    if (!physicsStepped)
        HandleCollision();
    if (!Settle())
        return false;
    stage.Set("the end step");
    if (g_RunSequenceHooks.roomEvent != nullptr)
        g_RunSequenceHooks.roomEvent(Run_Room, EVENT_STEP, 2);
    HandleStep(2);
    if (!Settle())
        return false;
    stage.Set("the particles");
    if (g_RunLayerHooks.updateParticles != nullptr)
        g_RunLayerHooks.updateParticles();
    return Settle();
}

} // namespace

namespace
{

// The step's stages after the collector's first bar; returns early when
// the room changes, the game ends or a stage stops the step.
void RunStepStages(RunnerStageScope& stage)
{
    GC_CollectAskedWhenShort();
    // Every render state is sent again.
    if (g_RunGraphics.applyRenderStates != nullptr)
        g_RunGraphics.applyRenderStates();
    // A queued game load replaces the running game here, before anything
    // of the step runs.
    stage.Set("the loading of a saved game");
    Command_ApplyLoadGame();
    {
        TimingBarScope input(kBarInput, "IO&Vesk");
        stage.Set("the input update");
        if (g_RunInputHooks.update != nullptr)
            g_RunInputHooks.update();
        OS_UpdatePauseEvent();
    }
    if (Run_Room == nullptr || !UpdateStages(stage))
        return;
    {
        TimingBarScope draw(kBarDraw, "Draw");
        stage.Set("the drawing of the room");
        Run_Room->RemoveDeadInstances();
        if (g_RunGlobals.drawingEnabled && g_RunGraphics.drawRoom != nullptr)
        {
            g_RunGraphics.drawRoom();
            UpdateActiveLists();
        }
    }
    if (Run_Room == nullptr)
        return;
    {
        TimingBarScope scroll(kBarScroll, "Scroll");
        stage.Set("the scrolling of the backgrounds");
        Run_Room->ScrollBackgrounds();
        UpdateActiveLists();
        g_RunGlobals.stepCounter += 1;
    }
}

} // namespace

void DoAStep()
{
    const int64_t now = Timing_Time();
    g_RunCounters.deltaTime = now - g_RunCounters.lastStepTime;
    g_RunCounters.lastStepTime = now;
    {
        TimingBarScope collector(kBarGarbageCollector, "Garbage Collector");
    }
    RunnerStageScope stage("the game step");
    RunStepStages(stage);
    // The collector's slice runs in every step, also in one that a room
    // change or the game's end cut short: a game that changes room in
    // every step makes garbage in every step too.
    {
        TimingBarScope collector(kBarGarbageCollector, "Garbage Collector");
        stage.Set("the garbage collection");
        Run_CollectorSlice();
    }
}
