#include "Files/Run/Run_Deferred.h"
#include "Files/Support/Support_Profiler.h"
#include "Files/Room/Room_LayerServices.h"

#include "Files/Object/Instance_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Runner/Runner_GameFile.h"

#include <cstdlib>
#include <initializer_list>

namespace
{

constexpr int32_t kInitialQueueCapacity = 32;

TArray<int32_t> g_ParticleSystemQueue;

void QueueAppend(TArray<int32_t>& queue, int32_t item)
{
    if (queue.IndexOf(item) >= 0)
        return;
    if (queue.Add(item) == nullptr)
        abort(); // a lost change would leave the lists out of step with the particle system
}

// An instance joins a queue once: the flag says it waits there.
void QueueAppend(InstanceQueue& queue, CInstance* instance, uint32_t flag)
{
    if ((instance->m_instanceFlags & flag) != 0)
        return;
    if (queue.Add(instance) == nullptr)
        abort(); // a lost change would leave the lists out of step with the instance
    instance->m_instanceFlags |= flag;
}

// Takes the instance out, keeping the order of the others; true when the
// queue held it.
bool QueueRemove(InstanceQueue& queue, CInstance* instance, uint32_t flag)
{
    if ((instance->m_instanceFlags & flag) == 0)
        return false;
    instance->m_instanceFlags &= ~flag;
    const int32_t at = queue.IndexOf(instance);
    if (at < 0)
        return false;
    queue.RemoveAt(at);
    return true;
}

// Empties the queue; its instances no longer wait there.
void QueueClear(InstanceQueue& queue, uint32_t flag)
{
    for (CInstance* instance : queue)
    {
        if (instance != nullptr)
            instance->m_instanceFlags &= ~flag;
    }
    queue.Clear();
}

} // namespace

InstanceQueue Run_ObjectChangeQueue;
InstanceQueue Run_DepthChangeQueue;
InstanceQueue Run_ActivationQueue;
void (*Run_ParticleSystemMoveToRoom)(int32_t index) = nullptr;

namespace
{

// The queues exist from before main at their starting capacity, so the
// first changes of a game do not grow them.
struct DeferredQueueStorage
{
    DeferredQueueStorage()
    {
        for (InstanceQueue* q : {&Run_ObjectChangeQueue, &Run_DepthChangeQueue, &Run_ActivationQueue})
            q->Reserve(kInitialQueueCapacity);
        g_ParticleSystemQueue.Reserve(kInitialQueueCapacity);
    }
};
DeferredQueueStorage s_DeferredQueueStorage;

} // namespace

void Run_QueueObjectChange(CInstance* instance)
{
    QueueAppend(Run_ObjectChangeQueue, instance, INSTANCE_OBJECT_CHANGE_QUEUED);
}

void Run_QueueDepthChange(CInstance* instance)
{
    QueueAppend(Run_DepthChangeQueue, instance, INSTANCE_DEPTH_CHANGE_QUEUED);
}

void Run_QueueActivation(CInstance* instance)
{
    QueueAppend(Run_ActivationQueue, instance, INSTANCE_ACTIVATION_QUEUED);
}

void Run_ClearActivationQueue()
{
    QueueClear(Run_ActivationQueue, INSTANCE_ACTIVATION_QUEUED);
}

void Run_QueueParticleSystem(int32_t index)
{
    QueueAppend(g_ParticleSystemQueue, index);
}

int32_t Run_ParticleSystemQueueCount()
{
    return g_ParticleSystemQueue.Count();
}

void UpdateActiveLists()
{
    const ProfileScope profile(PROFILE_UpdateActiveLists);
    if (Run_ActivationQueue.Count() != 0)
    {
        if (Run_Room != nullptr)
            Run_Room->UpdateActivation();
        Run_ClearActivationQueue();
    }
    for (int32_t i = 0; i < Run_ObjectChangeQueue.Count(); ++i)
        Run_ObjectChangeQueue[i]->UpdateLists();
    QueueClear(Run_ObjectChangeQueue, INSTANCE_OBJECT_CHANGE_QUEUED);
    if (Run_DepthChangeQueue.Count() != 0)
        Run_ApplyDepthChanges();
    for (int32_t i = 0; i < g_ParticleSystemQueue.Count(); ++i)
    {
        if (Run_ParticleSystemMoveToRoom != nullptr)
            Run_ParticleSystemMoveToRoom(g_ParticleSystemQueue[i]);
    }
    g_ParticleSystemQueue.Clear();
}

void Run_ApplyDepthChanges()
{
    if (g_GameFile.version2Mode)
    {
        // Each queued instance moves to the layer of its new depth; the
        // list order stays.
        for (int32_t i = 0; i < Run_DepthChangeQueue.Count(); ++i)
            g_RoomLayerServices.updateInstanceDepth(Run_Room, Run_DepthChangeQueue[i]);
        QueueClear(Run_DepthChangeQueue, INSTANCE_DEPTH_CHANGE_QUEUED);
        return;
    }
    CRoom* room = Run_Room;
    if (room != nullptr)
    {
        // Every instance is unlinked before any is inserted again, so that
        // each lands after the instances that already had its depth. An
        // entry that the active list did not hold is not inserted.
        for (int32_t i = 0; i < Run_DepthChangeQueue.Count(); ++i)
        {
            CInstance* instance = Run_DepthChangeQueue[i];
            instance->m_instanceFlags &= ~INSTANCE_DEPTH_CHANGE_QUEUED;
            const bool held = instance->m_pListRoom == room && instance->m_roomList == RoomList::Active;
            if ((instance->m_instanceFlags & INSTANCE_DEACTIVATED) == 0 && held)
                room->UnlinkActive(instance);
            else
                Run_DepthChangeQueue[i] = nullptr;
        }
        for (int32_t i = 0; i < Run_DepthChangeQueue.Count(); ++i)
        {
            if (CInstance* instance = Run_DepthChangeQueue[i])
                room->InsertByDepth(instance);
        }
    }
    QueueClear(Run_DepthChangeQueue, INSTANCE_DEPTH_CHANGE_QUEUED);
}

void Run_RemoveFromDeferredQueues(CInstance* instance)
{
    if (Run_ActivationQueue.Count() != 0)
    {
        QueueRemove(Run_ActivationQueue, instance, INSTANCE_ACTIVATION_QUEUED);
        if (Run_Room != nullptr)
            Run_Room->UnlinkInstance(instance);
    }
    QueueRemove(Run_DepthChangeQueue, instance, INSTANCE_DEPTH_CHANGE_QUEUED);
    QueueRemove(Run_ObjectChangeQueue, instance, INSTANCE_OBJECT_CHANGE_QUEUED);
}

void Run_RemoveRoomFromDeferredQueues(const CRoom* room)
{
    struct Queue
    {
        InstanceQueue* queue;
        uint32_t flag;
    };
    for (const Queue& q : {Queue{&Run_ActivationQueue, INSTANCE_ACTIVATION_QUEUED},
                           Queue{&Run_DepthChangeQueue, INSTANCE_DEPTH_CHANGE_QUEUED},
                           Queue{&Run_ObjectChangeQueue, INSTANCE_OBJECT_CHANGE_QUEUED}})
    {
        InstanceQueue& queue = *q.queue;
        int32_t kept = 0;
        for (int32_t i = 0; i < queue.Count(); ++i)
        {
            CInstance* instance = queue[i];
            if (instance->m_pListRoom == room)
                instance->m_instanceFlags &= ~q.flag;
            else
                queue[kept++] = instance;
        }
        queue.Resize(kept);
    }
}

void Run_ClearDeferredQueues()
{
    QueueClear(Run_ObjectChangeQueue, INSTANCE_OBJECT_CHANGE_QUEUED);
    QueueClear(Run_DepthChangeQueue, INSTANCE_DEPTH_CHANGE_QUEUED);
}
