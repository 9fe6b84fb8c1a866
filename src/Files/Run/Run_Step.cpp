#include "Files/Run/Run_Step.h"

#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Deferred.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/Run_Main.h"

int64_t g_DeltaTime = 0;
int32_t (*Run_InstanceImageNumber)(const CInstance* instance) = nullptr;

namespace
{

constexpr int32_t kAlarmCount = INSTANCE_ALARM_COUNT;
constexpr int32_t kOtherAnimationEnd = 7;
constexpr uint32_t kBoundingBoxStale = 0x8;

bool Skipped(const CInstance* instance, int64_t stamp)
{
    return (instance->m_instanceFlags & (INSTANCE_DEAD | INSTANCE_DEACTIVATED)) != 0 ||
           instance->m_creationSerial > stamp;
}

// Runs fn for each instance of each object that has the event (type,
// subtype), through the object's own instances, the next node taken first.
template <typename Fn> void ForEachListed(int32_t type, int32_t subtype, Fn fn)
{
    const ObjectEventList* list = ObjectLists_Get(type, subtype);
    if (list == nullptr)
        return;
    for (int32_t i = 0; i < list->count; ++i)
    {
        CObject* object = Object_Get(list->objects[i]);
        if (object == nullptr)
            continue;
        InstanceListNode* next = nullptr;
        for (InstanceListNode* node = object->m_instances.first; node != nullptr; node = next)
        {
            next = node->next;
            if (node->instance == nullptr)
                break;
            fn(node->instance);
        }
    }
}

// The deferred changes, then whether the step goes on.
bool Settle()
{
    UpdateActiveLists();
    return PendingRoomCommand == ROOM_COMMAND_NONE && Run_Room != nullptr;
}

} // namespace

void HandleStep(int32_t subtype)
{
    const int64_t stamp = g_DispatchSerial++;
    ForEachListed(EVENT_STEP, subtype,
                  [&](CInstance* instance)
                  {
                      if (!Skipped(instance, stamp))
                          PerformEventInstance(instance, instance, EVENT_STEP, subtype);
                  });
}

void HandleAlarm()
{
    const int64_t stamp = g_DispatchSerial++;
    for (int32_t alarm = 0; alarm < kAlarmCount; ++alarm)
    {
        ForEachListed(EVENT_ALARM, alarm,
                      [&](CInstance* instance)
                      {
                          if (Skipped(instance, stamp))
                              return;
                          int32_t& value = instance->m_alarms[alarm];
                          if (value < 0)
                              return;
                          --value;
                          if (value == 0)
                              PerformEventInstance(instance, instance, EVENT_ALARM, alarm);
                      });
    }
}

bool HandleInstanceMovement(bool)
{
    // A room with a physics world steps the world instead, with the physics
    // layer.
    if (Run_Room == nullptr)
        return false;
    g_DispatchSerial++;
    CInstance* next = nullptr;
    for (CInstance* instance = Run_Room->m_pActiveFirst; instance != nullptr; instance = next)
    {
        next = instance->m_pRoomNext;
        // Friction, gravity and path following come with instance motion.
        if (instance->m_hspeed != 0.0f || instance->m_vspeed != 0.0f)
        {
            instance->m_x += instance->m_hspeed;
            instance->m_y += instance->m_vspeed;
            instance->m_instanceFlags |= kBoundingBoxStale;
        }
    }
    return false;
}

void Instance_AdvanceAnimation(CInstance* instance)
{
    instance->m_imageIndex += instance->m_imageSpeed;
    const int32_t frames = Run_InstanceImageNumber != nullptr ? Run_InstanceImageNumber(instance) : 0;
    // Without frames there is nothing to wrap: an instance without a sprite
    // would otherwise raise Animation End in every step.
    if (frames <= 0)
        return;
    if (instance->m_imageIndex >= float(frames))
        instance->m_imageIndex -= float(frames);
    else if (instance->m_imageIndex < 0.0f)
        instance->m_imageIndex += float(frames);
    else
        return;
    PerformEventInstance(instance, instance, EVENT_OTHER, kOtherAnimationEnd);
}

void DoAStep()
{
    const int64_t now = g_RunClock.now();
    g_DeltaTime = now - g_RunCounters.lastStepTime;
    g_RunCounters.lastStepTime = now;
    if (Run_Room == nullptr)
        return;
    // The render states are applied afresh, a queued game load is applied
    // and input is read here, with their subsystems.
    CInstance* next = nullptr;
    for (CInstance* instance = Run_Room->m_pActiveFirst; instance != nullptr; instance = next)
    {
        next = instance->m_pRoomNext;
        instance->m_xPrevious = instance->m_x;
        instance->m_yPrevious = instance->m_y;
        Instance_AdvanceAnimation(instance);
        if (Run_Room == nullptr)
            return;
    }
    // Layer scrolling and the sequences' begin-step members come here.
    HandleStep(1);
    if (!Settle())
        return;
    // Sockets and timelines come here.
    if (!Settle())
        return;
    HandleAlarm();
    if (!Settle())
        return;
    // Keyboard and mouse events come here with input.
    HandleStep(0);
    if (!Settle())
        return;
    HandleInstanceMovement(false);
    if (!Settle())
        return;
    // Boundary and view events, asynchronous events and collisions come
    // here with their stages.
    HandleStep(2);
    if (!Settle())
        return;
    Run_Room->RemoveDeadInstances();
    // The room is drawn here with room drawing, and the legacy backgrounds
    // scroll, each followed by the deferred changes.
    UpdateActiveLists();
    g_RunGlobals.stepCounter += 1;
    Run_CollectorSlice();
}
