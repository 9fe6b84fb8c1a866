#include "Files/Run/Run_Deferred.h"
#include "Files/Room/Room_LayerServices.h"

#include "Files/Object/Instance_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Platform/MemoryManager.h"

#include <cstdlib>
#include <initializer_list>

namespace
{

constexpr int32_t kInitialQueueCapacity = 32;

struct IndexQueue
{
    int32_t* entries;
    int32_t count;
    int32_t capacity;
};
IndexQueue g_ParticleSystemQueue = {nullptr, 0, 0};

template <typename Q, typename T> bool QueueHolds(const Q& queue, T item)
{
    for (int32_t i = 0; i < queue.count; ++i)
    {
        if (queue.entries[i] == item)
            return true;
    }
    return false;
}

template <typename Q, typename T> void QueueAppend(Q& queue, T item)
{
    if (QueueHolds(queue, item))
        return;
    if (queue.count >= queue.capacity)
    {
        const int32_t capacity = queue.capacity > 0 ? queue.capacity * 2 : kInitialQueueCapacity;
        auto* grown = static_cast<T*>(MemRealloc(queue.entries, sizeof(T) * size_t(capacity)));
        if (grown == nullptr)
            abort(); // a lost change would leave the lists out of step with the instance
        queue.entries = grown;
        queue.capacity = capacity;
    }
    queue.entries[queue.count++] = item;
}

// Removes every occurrence, keeping the order of the others; true when the
// queue held the instance.
bool QueueRemove(InstanceQueue& queue, const CInstance* instance)
{
    int32_t kept = 0;
    for (int32_t i = 0; i < queue.count; ++i)
    {
        if (queue.entries[i] != instance)
            queue.entries[kept++] = queue.entries[i];
    }
    const bool held = kept != queue.count;
    queue.count = kept;
    return held;
}

// The queues exist from before main, at their starting capacity, and their
// storage is freed at exit.
struct DeferredQueueStorage
{
    DeferredQueueStorage()
    {
        for (InstanceQueue* q : {&Run_ObjectChangeQueue, &Run_DepthChangeQueue, &Run_ActivationQueue})
        {
            q->entries = static_cast<CInstance**>(MemAlloc(sizeof(CInstance*) * kInitialQueueCapacity));
            q->capacity = q->entries != nullptr ? kInitialQueueCapacity : 0;
            q->count = 0;
        }
        g_ParticleSystemQueue.entries =
            static_cast<int32_t*>(MemAlloc(sizeof(int32_t) * kInitialQueueCapacity));
        g_ParticleSystemQueue.capacity = g_ParticleSystemQueue.entries != nullptr ? kInitialQueueCapacity : 0;
    }
    ~DeferredQueueStorage()
    {
        for (InstanceQueue* q : {&Run_ObjectChangeQueue, &Run_DepthChangeQueue, &Run_ActivationQueue})
        {
            MemFree(q->entries);
            *q = InstanceQueue{nullptr, 0, 0};
        }
        MemFree(g_ParticleSystemQueue.entries);
        g_ParticleSystemQueue = IndexQueue{nullptr, 0, 0};
    }
};

} // namespace

InstanceQueue Run_ObjectChangeQueue = {nullptr, 0, 0};
InstanceQueue Run_DepthChangeQueue = {nullptr, 0, 0};
InstanceQueue Run_ActivationQueue = {nullptr, 0, 0};
void (*Run_ParticleSystemMoveToRoom)(int32_t index) = nullptr;

namespace
{
DeferredQueueStorage s_DeferredQueueStorage;
} // namespace

void Run_QueueObjectChange(CInstance* instance)
{
    QueueAppend(Run_ObjectChangeQueue, instance);
}

void Run_QueueDepthChange(CInstance* instance)
{
    QueueAppend(Run_DepthChangeQueue, instance);
}

void Run_QueueActivation(CInstance* instance)
{
    QueueAppend(Run_ActivationQueue, instance);
}

void Run_QueueParticleSystem(int32_t index)
{
    QueueAppend(g_ParticleSystemQueue, index);
}

int32_t Run_ParticleSystemQueueCount()
{
    return g_ParticleSystemQueue.count;
}

void UpdateActiveLists()
{
    // PENDING(debugger): the profiler's section "UpdateActiveLists" encloses this.
    if (Run_ActivationQueue.count != 0)
    {
        if (Run_Room != nullptr)
            Run_Room->UpdateActivation();
        Run_ActivationQueue.count = 0;
    }
    for (int32_t i = 0; i < Run_ObjectChangeQueue.count; ++i)
    {
        CInstance* instance = Run_ObjectChangeQueue.entries[i];
        instance->UpdateLists();
        instance->m_instanceFlags &= ~INSTANCE_OBJECT_CHANGE_QUEUED;
    }
    Run_ObjectChangeQueue.count = 0;
    if (Run_DepthChangeQueue.count != 0)
        Run_ApplyDepthChanges();
    for (int32_t i = 0; i < g_ParticleSystemQueue.count; ++i)
    {
        if (Run_ParticleSystemMoveToRoom != nullptr)
            Run_ParticleSystemMoveToRoom(g_ParticleSystemQueue.entries[i]);
    }
    g_ParticleSystemQueue.count = 0;
}

void Run_ApplyDepthChanges()
{
    if (g_GameFile.version2Mode)
    {
        // Each queued instance moves to the layer of its new depth; the
        // list order stays.
        for (int32_t i = 0; i < Run_DepthChangeQueue.count; ++i)
            g_RoomLayerServices.updateInstanceDepth(Run_Room, Run_DepthChangeQueue.entries[i]);
        Run_DepthChangeQueue.count = 0;
        return;
    }
    CRoom* room = Run_Room;
    if (room != nullptr)
    {
        // Every instance is unlinked before any is inserted again, so that
        // each lands after the instances that already had its depth. An
        // entry that the active list did not hold is not inserted.
        for (int32_t i = 0; i < Run_DepthChangeQueue.count; ++i)
        {
            CInstance* instance = Run_DepthChangeQueue.entries[i];
            const bool held = instance->m_pListRoom == room && instance->m_roomList == RoomList::Active;
            if ((instance->m_instanceFlags & INSTANCE_DEACTIVATED) == 0 && held)
                room->UnlinkActive(instance);
            else
                Run_DepthChangeQueue.entries[i] = nullptr;
        }
        for (int32_t i = 0; i < Run_DepthChangeQueue.count; ++i)
        {
            if (CInstance* instance = Run_DepthChangeQueue.entries[i])
                room->InsertByDepth(instance);
        }
    }
    Run_DepthChangeQueue.count = 0;
}

void Run_RemoveFromDeferredQueues(CInstance* instance)
{
    if (Run_ActivationQueue.count != 0)
    {
        QueueRemove(Run_ActivationQueue, instance);
        if (Run_Room != nullptr)
            Run_Room->UnlinkInstance(instance);
    }
    QueueRemove(Run_DepthChangeQueue, instance);
    QueueRemove(Run_ObjectChangeQueue, instance);
}

void Run_ClearDeferredQueues()
{
    Run_ObjectChangeQueue.count = 0;
    Run_DepthChangeQueue.count = 0;
}
