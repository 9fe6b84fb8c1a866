// Deferred instance-list changes: the queues, UpdateActiveLists and the
// re-sorting by depth.
#include "Files/Object/Object_TestSupport.h"
#include "Files/Run/Run_Deferred.h"
#include "Files/Runner/Runner_GameFile.h"

#include <gtest/gtest.h>

using namespace objtest;

namespace
{

const char* kOlderFormat = R"(
major_version 1
object thing
end
object other_thing
end
)";

std::vector<int32_t> g_MovedSystems;
void MoveSystem(int32_t index)
{
    g_MovedSystems.push_back(index);
}

} // namespace

TEST(DeferredChanges, InstancesMovedToOneDepthEndInQueueOrderAfterThoseAlreadyThere)
{
    World world(kOlderFormat);
    ASSERT_FALSE(g_GameFile.version2Mode);
    CInstance* a = world.Create(0, 10.0f);
    CInstance* b = world.Create(0, 20.0f);
    CInstance* c = world.Create(0, 30.0f);
    CInstance* d = world.Create(0, 40.0f);
    CInstance* e = world.Create(0, 50.0f);
    CInstance* s = world.Create(0, 25.0f);
    for (CInstance* moved : {d, a, e})
    {
        moved->m_depth = 25.0f; // the depth setter of the older format queues them
        Run_QueueDepthChange(moved);
    }
    Run_QueueDepthChange(a);
    EXPECT_EQ(Run_DepthChangeQueue.Count(), 3);
    // Nothing moves until the changes are applied.
    EXPECT_EQ(ActiveIds(world.room),
              (std::vector<int32_t>{a->m_id, b->m_id, s->m_id, c->m_id, d->m_id, e->m_id}));
    UpdateActiveLists();
    EXPECT_EQ(ActiveIds(world.room),
              (std::vector<int32_t>{b->m_id, s->m_id, d->m_id, a->m_id, e->m_id, c->m_id}));
    EXPECT_EQ(world.room.m_activeCount, 6);
    EXPECT_FLOAT_EQ(d->m_sortDepth, 25.0f);
    EXPECT_EQ(Run_DepthChangeQueue.Count(), 0);
    // Applied once: a second application changes nothing.
    UpdateActiveLists();
    EXPECT_EQ(ActiveIds(world.room),
              (std::vector<int32_t>{b->m_id, s->m_id, d->m_id, a->m_id, e->m_id, c->m_id}));
    // Walking from the last instance gives the drawing order.
    std::vector<int32_t> back;
    for (const CInstance* i = world.room.m_pActiveLast; i != nullptr; i = i->m_pRoomPrevious)
        back.push_back(i->m_id);
    EXPECT_EQ(back, (std::vector<int32_t>{c->m_id, e->m_id, a->m_id, d->m_id, s->m_id, b->m_id}));
}

TEST(DeferredChanges, ADeactivatedInstanceKeepsItsPlaceUntilItComesBack)
{
    World world(kOlderFormat);
    CInstance* a = world.Create(0, 10.0f);
    CInstance* b = world.Create(0, 20.0f);
    CInstance* c = world.Create(0, 30.0f);
    a->Deactivate();
    UpdateActiveLists();
    a->m_depth = 40.0f;
    Run_QueueDepthChange(a);
    UpdateActiveLists();
    EXPECT_EQ(DeactivatedIds(world.room), std::vector<int32_t>{a->m_id});
    EXPECT_FLOAT_EQ(a->m_sortDepth, 10.0f);
    a->Activate();
    UpdateActiveLists();
    EXPECT_EQ(ActiveIds(world.room), (std::vector<int32_t>{b->m_id, c->m_id, a->m_id}));
    // An instance that no room list holds is not put into one.
    CInstance* loose = world.CreateLoose(1);
    Run_QueueDepthChange(loose);
    UpdateActiveLists();
    EXPECT_EQ(world.room.m_activeCount, 3);
    EXPECT_EQ(loose->m_pListRoom, nullptr);
    delete loose;
}

TEST(DeferredChanges, InVersionTwoModeTheListKeepsItsOrder)
{
    World world("object thing\nend\n");
    ASSERT_TRUE(g_GameFile.version2Mode);
    CInstance* a = world.Create(0, 10.0f);
    CInstance* b = world.Create(0, 20.0f);
    a->m_depth = 30.0f;
    Run_QueueDepthChange(a);
    UpdateActiveLists();
    EXPECT_EQ(ActiveIds(world.room), (std::vector<int32_t>{a->m_id, b->m_id}));
    EXPECT_EQ(Run_DepthChangeQueue.Count(), 0);
}

TEST(DeferredChanges, AnInstanceThatGoesAwayLeavesEveryQueue)
{
    World world(kOlderFormat);
    CInstance* a = world.Create(0, 10.0f);
    CInstance* b = world.Create(0, 20.0f);
    a->Deactivate();
    b->Deactivate();
    b->ChangeObject(1);
    Run_QueueDepthChange(b);
    ASSERT_EQ(Run_ActivationQueue.Count(), 2);
    b->Detach();
    EXPECT_EQ(Run_ActivationQueue.Count(), 1);
    EXPECT_EQ(Run_ActivationQueue[0], a);
    EXPECT_EQ(Run_ObjectChangeQueue.Count(), 0);
    EXPECT_EQ(Run_DepthChangeQueue.Count(), 0);
    EXPECT_TRUE(OwnIds(0) == std::vector<int32_t>{a->m_id});
    UpdateActiveLists();
    EXPECT_EQ(DeactivatedIds(world.room), std::vector<int32_t>{a->m_id});
    // Destroying an instance that waits in the activation queue takes it out
    // before the queue is applied.
    a->Activate();
    ASSERT_EQ(Run_ActivationQueue.Count(), 1);
    delete a;
    EXPECT_EQ(Run_ActivationQueue.Count(), 0);
    UpdateActiveLists();
    EXPECT_TRUE(DeactivatedIds(world.room).empty());
    EXPECT_EQ(world.room.m_deactivatedCount, 0);
}

TEST(DeferredChanges, TheQueuesGrowAndEmpty)
{
    World world(kOlderFormat);
    std::vector<CInstance*> many;
    for (int i = 0; i < 70; ++i)
        many.push_back(world.Create(0, float(70 - i)));
    for (CInstance* i : many)
        i->ChangeObject(1);
    for (CInstance* i : many)
        i->ChangeObject(1);
    EXPECT_EQ(Run_ObjectChangeQueue.Count(), 70);
    EXPECT_GE(Run_ObjectChangeQueue.Capacity(), 70);
    Run_ClearDeferredQueues();
    EXPECT_EQ(Run_ObjectChangeQueue.Count(), 0);
    EXPECT_EQ(Run_DepthChangeQueue.Count(), 0);
    // An emptied queue takes its instances again.
    many[0]->ChangeObject(0);
    EXPECT_EQ(Run_ObjectChangeQueue.Count(), 1);
    UpdateActiveLists();
    EXPECT_EQ(OwnIds(0).size(), 70u);

    Run_ParticleSystemMoveToRoom = MoveSystem;
    Run_QueueParticleSystem(4);
    Run_QueueParticleSystem(2);
    Run_QueueParticleSystem(4);
    EXPECT_EQ(Run_ParticleSystemQueueCount(), 2);
    UpdateActiveLists();
    EXPECT_EQ(g_MovedSystems, (std::vector<int32_t>{4, 2}));
    EXPECT_EQ(Run_ParticleSystemQueueCount(), 0);
    Run_ParticleSystemMoveToRoom = nullptr;
}

// Each queue holds an instance once, known by the instance's flag, which
// goes when the instance leaves the queue however it leaves: applied,
// taken out as the instance goes, or with every instance of its room.
TEST(DeferredChanges, AnInstanceWaitsInAQueueOnceAndItsFlagSaysSo)
{
    World world(kOlderFormat);
    CInstance* a = world.Create(0, 10.0f);
    CInstance* b = world.Create(0, 20.0f);
    constexpr uint32_t kQueued =
        INSTANCE_ACTIVATION_QUEUED | INSTANCE_OBJECT_CHANGE_QUEUED | INSTANCE_DEPTH_CHANGE_QUEUED;
    for (int twice = 0; twice < 2; ++twice)
    {
        a->Deactivate();
        a->Activate();
        a->Deactivate();
        a->ChangeObject(1);
        Run_QueueDepthChange(a);
    }
    EXPECT_EQ(Run_ActivationQueue.Count(), 1);
    EXPECT_EQ(Run_ObjectChangeQueue.Count(), 1);
    EXPECT_EQ(Run_DepthChangeQueue.Count(), 1);
    EXPECT_EQ(a->m_instanceFlags & kQueued, kQueued);
    UpdateActiveLists();
    EXPECT_EQ(a->m_instanceFlags & kQueued, 0u);
    EXPECT_EQ(DeactivatedIds(world.room), std::vector<int32_t>{a->m_id});

    // Taken out as it goes.
    b->Deactivate();
    b->ChangeObject(1);
    Run_QueueDepthChange(b);
    b->Detach();
    EXPECT_EQ(b->m_instanceFlags & kQueued, 0u);
    EXPECT_EQ(Run_ActivationQueue.Count() + Run_ObjectChangeQueue.Count() + Run_DepthChangeQueue.Count(), 0);

    // A room that releases its instances takes them all out in one pass;
    // an instance no list of the room holds keeps its place.
    CInstance* loose = world.CreateLoose(0);
    Run_QueueDepthChange(loose);
    a->Activate();
    a->ChangeObject(0);
    Run_QueueDepthChange(a);
    Run_RemoveRoomFromDeferredQueues(&world.room);
    EXPECT_EQ(a->m_instanceFlags & kQueued, 0u);
    EXPECT_EQ(Run_ActivationQueue.Count(), 0);
    EXPECT_EQ(Run_ObjectChangeQueue.Count(), 0);
    ASSERT_EQ(Run_DepthChangeQueue.Count(), 1);
    EXPECT_EQ(Run_DepthChangeQueue[0], loose);
    delete loose;
    EXPECT_EQ(Run_DepthChangeQueue.Count(), 0);
    // Emptied without being applied: a is queued again when asked.
    a->Activate();
    EXPECT_EQ(Run_ActivationQueue.Count(), 1);
    Run_ClearActivationQueue();
    EXPECT_EQ(a->m_instanceFlags & kQueued, 0u);
}
