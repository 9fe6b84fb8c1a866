// Instances: construction and defaults, ids and the id map, the object lists
// of an object and its ancestors, object changes, activation, copies,
// retirement on the main thread, collector marking and the diagnostics.
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Roots.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Object/Object_TestSupport.h"
#include "Files/Run/Run_Deferred.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Support/Support_Console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace objtest;

namespace
{

const char* kFamily = R"(
object base sprite=4 depth=30 mask=6
end
object wall parent=base solid=1 persistent=1 visible=0 depth=-5 sprite=-1
end
object tile parent=wall
end
object loner depth=100
end
)";

} // namespace

TEST(Instance, ConstructionTakesDefaultsAndTheObjectsSettings)
{
    World world(kFamily);
    CInstance* i = world.Create(1, 0.0f, 12.5f, -3.0f);
    EXPECT_EQ(i->m_kind, OBJECT_KIND_INSTANCE);
    EXPECT_GE(i->m_tableSlot, 0);
    EXPECT_EQ(ObjectTable.entries[i->m_tableSlot], i);
    ASSERT_NE(i->m_prototype, nullptr);
    EXPECT_STREQ(i->m_prototype->m_className, "[[Instance]]");
    EXPECT_EQ(world.Create(3)->m_prototype, i->m_prototype); // one shared prototype
    EXPECT_EQ(i->m_id, 100001);
    EXPECT_EQ(i->m_objectIndex, 1);
    EXPECT_EQ(i->m_pObject, Object_Get(1));
    EXPECT_EQ(i->m_maskIndex, -1);
    EXPECT_EQ(i->m_spriteIndex, -1);
    // Solid, persistent, not visible; the box is out of date.
    EXPECT_EQ(i->m_instanceFlags, INSTANCE_SOLID | INSTANCE_PERSISTENT | INSTANCE_BBOX_DIRTY);
    EXPECT_FLOAT_EQ(i->m_x, 12.5f);
    EXPECT_FLOAT_EQ(i->m_yStart, -3.0f);
    EXPECT_FLOAT_EQ(i->m_xPrevious, 12.5f);
    EXPECT_FLOAT_EQ(i->m_imageSpeed, 1.0f);
    EXPECT_FLOAT_EQ(i->m_imageXScale, 1.0f);
    EXPECT_FLOAT_EQ(i->m_imageAlpha, 1.0f);
    EXPECT_EQ(i->m_imageBlend, 0xFFFFFFu);
    EXPECT_FLOAT_EQ(i->m_gravityDirection, 270.0f);
    EXPECT_FLOAT_EQ(i->Rare().sequenceHeadSpeed, 1.0f);
    EXPECT_FLOAT_EQ(i->m_skeletonFrameCount, -1.0f);
    EXPECT_EQ(i->m_collisionStamp, -1);
    EXPECT_EQ(i->m_layerId, -1);
    for (int32_t alarm : i->Rare().alarms)
        EXPECT_EQ(alarm, -1);
    EXPECT_EQ(i->m_collisionLink.next, &i->m_collisionLink);
    EXPECT_EQ(i->m_collisionLink.list, nullptr);

    const CInstance* b = world.Create(0);
    EXPECT_EQ(b->m_maskIndex, 6);
    EXPECT_EQ(b->m_spriteIndex, 4);
    CInstance* loose = CInstance::New(1, 0, false, 0, 0);
    EXPECT_FLOAT_EQ(loose->m_depth, 30.0f);                  // the object's depth
    EXPECT_TRUE(OwnIds(0) == std::vector<int32_t>{b->m_id}); // not added to the lists
    delete loose;
}

TEST(Instance, AnInstanceOfNoObjectReadsObjectIndexZeroWithoutLink)
{
    World world(kFamily);
    CInstance* none = world.Create(-1);
    EXPECT_EQ(none->m_objectIndex, 0);
    EXPECT_EQ(none->m_pObject, nullptr);
    EXPECT_EQ(none->m_instanceFlags, 0u);
    CInstance* missing = world.Create(42);
    EXPECT_EQ(missing->m_objectIndex, 42);
    EXPECT_EQ(missing->m_pObject, nullptr);
    EXPECT_TRUE(OwnIds(0).empty());
}

TEST(Instance, TheCreationSerialIsTheDispatchSerialOfItsTime)
{
    World world(kFamily);
    g_DispatchSerial = 41;
    CInstance* a = world.Create(0);
    ++g_DispatchSerial;
    CInstance* b = world.Create(0);
    EXPECT_EQ(a->m_creationSerial, 41);
    EXPECT_EQ(b->m_creationSerial, 42);
    g_DispatchSerial = 0;
}

TEST(InstanceIdMap, FindsInstancesByIdAndMovesThemWithTheirId)
{
    World world(kFamily);
    CInstance* a = world.Create(0);
    CInstance* b = world.Create(0);
    CInstance* c = CInstance::New(100001 + 512, 3, true, 0, 0); // same bucket as a
    InstanceIdMap_Insert(c);
    EXPECT_EQ(InstanceIdMap_Count(), 3);
    EXPECT_EQ(InstanceIdMap_Find(100001), a);
    EXPECT_EQ(InstanceIdMap_Find(100002), b);
    EXPECT_EQ(InstanceIdMap_Find(100001 + 512), c);
    EXPECT_EQ(InstanceIdMap_Find(100003), nullptr);

    b->SetId(200000, true);
    EXPECT_EQ(InstanceIdMap_Find(100002), nullptr);
    EXPECT_EQ(InstanceIdMap_Find(200000), b);
    a->SetId(300000, false); // the field only
    EXPECT_EQ(a->m_id, 300000);
    EXPECT_EQ(InstanceIdMap_Find(100001), a);
    a->SetId(100001, false);

    // Two instances under one id: removing one leaves the other's node.
    CInstance* twin = CInstance::New(100001, 3, true, 0, 0);
    InstanceIdMap_Insert(twin);
    InstanceIdMap_Remove(twin);
    EXPECT_EQ(InstanceIdMap_Find(100001), a);
    InstanceIdMap_Insert(twin);
    InstanceIdMap_Remove(a);
    EXPECT_EQ(InstanceIdMap_Find(100001), twin);
    InstanceIdMap_Insert(a);

    InstanceIdMap_Clear();
    EXPECT_EQ(InstanceIdMap_Count(), 0);
    EXPECT_EQ(InstanceIdMap_Find(200000), nullptr);
    // Deleting them took them out of the room and the object lists too.
    EXPECT_TRUE(ActiveIds(world.room).empty());
    EXPECT_EQ(world.room.m_activeCount, 0);
    EXPECT_TRUE(AllIds(0).empty());
    EXPECT_TRUE(OwnIds(3).empty());
}

// The map spreads over more buckets as it fills: each of many instances is
// still found by its id, and the instance of a room's active list by the
// room (the map also holds instances other lists hold under the same id).
TEST(InstanceIdMap, ManyInstancesAreFoundAndTheActiveListsOneByItsRoom)
{
    World world(kFamily);
    std::vector<CInstance*> many;
    for (int i = 0; i < 3000; ++i)
        many.push_back(world.Create(3));
    EXPECT_EQ(InstanceIdMap_Count(), 3000);
    for (const CInstance* instance : many)
    {
        ASSERT_EQ(InstanceIdMap_Find(instance->m_id), instance);
        ASSERT_EQ(InstanceIdMap_FindInActiveList(instance->m_id, &world.room), instance);
    }
    // An instance under the same id that the room's list does not hold
    // comes first in the map; the active list's one is found all the same.
    CInstance* loose = CInstance::New(many[7]->m_id, 3, false, 0, 0);
    InstanceIdMap_Remove(many[7]);
    InstanceIdMap_Insert(loose);
    InstanceIdMap_Insert(many[7]);
    EXPECT_EQ(InstanceIdMap_Find(many[7]->m_id), loose);
    EXPECT_EQ(InstanceIdMap_FindInActiveList(many[7]->m_id, &world.room), many[7]);
    CRoom other;
    EXPECT_EQ(InstanceIdMap_FindInActiveList(many[7]->m_id, &other), nullptr);
    // Nor the deactivated list's.
    many[8]->Deactivate();
    UpdateActiveLists();
    EXPECT_EQ(InstanceIdMap_FindInActiveList(many[8]->m_id, &world.room), nullptr);
    EXPECT_EQ(InstanceIdMap_FindInActiveList(100000, &world.room), nullptr);
    delete loose;
}

TEST(InstanceLists, AnObjectsListsHoldItsOwnAndItsDescendantsInstances)
{
    World world(kFamily);
    CInstance* b = world.Create(0);
    CInstance* w = world.Create(1);
    CInstance* t = world.Create(2);
    CInstance* l = world.Create(3);
    EXPECT_EQ(OwnIds(0), std::vector<int32_t>{b->m_id});
    EXPECT_EQ(AllIds(0), (std::vector<int32_t>{b->m_id, w->m_id, t->m_id}));
    EXPECT_EQ(OwnIds(1), std::vector<int32_t>{w->m_id});
    EXPECT_EQ(AllIds(1), (std::vector<int32_t>{w->m_id, t->m_id}));
    EXPECT_EQ(AllIds(2), std::vector<int32_t>{t->m_id});
    EXPECT_EQ(AllIds(3), std::vector<int32_t>{l->m_id});
    EXPECT_EQ(Object_Get(0)->m_allInstances.count, 3);

    // Adding to another object moves the instance: it is never listed twice.
    Object_Get(3)->AddInstance(t);
    EXPECT_EQ(AllIds(0), (std::vector<int32_t>{b->m_id, w->m_id}));
    EXPECT_EQ(AllIds(3), (std::vector<int32_t>{l->m_id, t->m_id}));
    Object_Get(1)->RemoveInstance(t); // not in wall's lists: nothing
    EXPECT_EQ(AllIds(3), (std::vector<int32_t>{l->m_id, t->m_id}));
    t->LeaveObjectLists();
    EXPECT_EQ(AllIds(3), std::vector<int32_t>{l->m_id});

    Object_ClearInstanceLists();
    EXPECT_TRUE(AllIds(0).empty());
    EXPECT_EQ(b->m_pListObject, nullptr);
}

// An instance leaves its object's list and every ancestor's at once, in
// whatever order the instances go, also after its object's parent changed
// or an ancestor went.
TEST(InstanceLists, InstancesLeaveTheirListsInAnyOrder)
{
    World world(kFamily + std::string("object other_base\nend\n"));
    std::vector<CInstance*> tiles, walls;
    for (int i = 0; i < 6; ++i)
    {
        tiles.push_back(world.Create(2));
        walls.push_back(world.Create(1));
    }
    auto ids = [](std::vector<CInstance*> instances)
    {
        std::vector<int32_t> out;
        for (const CInstance* i : instances)
            out.push_back(i->m_id);
        std::sort(out.begin(), out.end());
        return out;
    };
    auto sorted = [](std::vector<int32_t> v)
    {
        std::sort(v.begin(), v.end());
        return v;
    };
    // Out of order: the last, the first, one in the middle.
    for (const int at : {5, 0, 2})
    {
        tiles[at]->LeaveObjectLists();
        walls[at]->LeaveObjectLists();
    }
    std::vector<CInstance*> tilesLeft = {tiles[1], tiles[3], tiles[4]};
    std::vector<CInstance*> wallsLeft = {walls[1], walls[3], walls[4]};
    std::vector<CInstance*> both = tilesLeft;
    both.insert(both.end(), wallsLeft.begin(), wallsLeft.end());
    EXPECT_EQ(OwnIds(2), ids(tilesLeft));
    EXPECT_EQ(sorted(AllIds(1)), ids(both));
    EXPECT_EQ(sorted(AllIds(0)), ids(both));
    EXPECT_EQ(Object_Get(0)->m_allInstances.count, 6);

    // wall's parent becomes other_base: wall's and tile's instances leave
    // base's list and join other_base's.
    ASSERT_EQ(Object_SetParent(1, 4), ObjectParentChange::Done);
    EXPECT_TRUE(AllIds(0).empty());
    EXPECT_EQ(sorted(AllIds(4)), ids(both));
    tilesLeft[1]->LeaveObjectLists();
    EXPECT_EQ(Object_Get(4)->m_allInstances.count, 5);
    EXPECT_EQ(Object_Get(1)->m_allInstances.count, 5);
    EXPECT_EQ(Object_Get(2)->m_allInstances.count, 2);

    // wall goes: tile's instances stay in tile's lists only.
    ASSERT_TRUE(Object_Delete(1));
    EXPECT_TRUE(AllIds(4).empty());
    EXPECT_EQ(AllIds(2), (std::vector<int32_t>{tilesLeft[0]->m_id, tilesLeft[2]->m_id}));
    tilesLeft[2]->LeaveObjectLists();
    tilesLeft[0]->LeaveObjectLists();
    EXPECT_TRUE(AllIds(2).empty());
    EXPECT_EQ(Object_Get(2)->m_instances.count, 0);
}

TEST(InstanceChange, TheObjectChangesAtOnceAndTheListsWhenTheChangesAreApplied)
{
    World world("major_version 1\n" + std::string(kFamily)); // the older room format
    ASSERT_FALSE(g_GameFile.version2Mode);
    CInstance* i = world.Create(3, 100.0f);
    CInstance* other = world.Create(0, 50.0f);
    EXPECT_EQ(ActiveIds(world.room), (std::vector<int32_t>{other->m_id, i->m_id}));

    i->ChangeObject(1);
    i->ChangeObject(2); // queued once; the first previous object is kept
    EXPECT_EQ(Run_ObjectChangeQueue.Count(), 1);
    EXPECT_EQ(Run_DepthChangeQueue.Count(), 1);
    EXPECT_EQ(i->m_pPreviousObject, Object_Get(3));
    EXPECT_EQ(i->m_objectIndex, 2);
    EXPECT_EQ(i->m_pObject, Object_Get(2));
    EXPECT_NE(i->m_instanceFlags & INSTANCE_OBJECT_CHANGE_QUEUED, 0u);
    // Flags and depth are tile's own (objects do not inherit them).
    EXPECT_EQ(i->m_instanceFlags & INSTANCE_SOLID, 0u);
    EXPECT_NE(i->m_instanceFlags & INSTANCE_VISIBLE, 0u);
    EXPECT_FLOAT_EQ(i->m_depth, 0.0f);
    // The lists still say loner.
    EXPECT_EQ(AllIds(3), std::vector<int32_t>{i->m_id});
    EXPECT_TRUE(AllIds(2).empty());

    UpdateActiveLists();
    EXPECT_TRUE(AllIds(3).empty());
    EXPECT_EQ(OwnIds(2), std::vector<int32_t>{i->m_id});
    EXPECT_EQ(AllIds(0), (std::vector<int32_t>{other->m_id, i->m_id}));
    EXPECT_EQ(i->m_pPreviousObject, nullptr);
    EXPECT_EQ(i->m_instanceFlags & INSTANCE_OBJECT_CHANGE_QUEUED, 0u);
    EXPECT_EQ(Run_ObjectChangeQueue.Count(), 0);
    // Re-sorted by the new depth, once.
    EXPECT_EQ(ActiveIds(world.room), (std::vector<int32_t>{i->m_id, other->m_id}));
    EXPECT_EQ(world.room.m_activeCount, 2);
    UpdateActiveLists();
    EXPECT_EQ(OwnIds(2), std::vector<int32_t>{i->m_id});

    // A change to an index that names no object leaves the instance without
    // object and in no list.
    i->ChangeObject(77);
    UpdateActiveLists();
    EXPECT_EQ(i->m_pObject, nullptr);
    EXPECT_EQ(i->m_objectIndex, 77);
    EXPECT_EQ(AllIds(0), std::vector<int32_t>{other->m_id});
    EXPECT_EQ(i->m_pListObject, nullptr);
}

TEST(InstanceChange, InVersionTwoModeTheDepthStays)
{
    World world(kFamily); // major version 2
    ASSERT_TRUE(g_GameFile.version2Mode);
    CInstance* i = world.Create(3, 7.0f);
    i->ChangeObject(0);
    EXPECT_FLOAT_EQ(i->m_depth, 7.0f);
    EXPECT_EQ(Run_DepthChangeQueue.Count(), 0);
    UpdateActiveLists();
    EXPECT_EQ(OwnIds(0), std::vector<int32_t>{i->m_id});
}

TEST(InstanceActivation, DeactivationAndReactivationGoThroughTheQueue)
{
    World world(kFamily);
    CInstance* a = world.Create(0, 10.0f);
    CInstance* b = world.Create(1, 10.0f);
    CInstance* c = world.Create(0, 20.0f);

    b->Deactivate();
    EXPECT_NE(b->m_instanceFlags & INSTANCE_DEACTIVATED, 0u);
    EXPECT_TRUE(world.room.m_bActiveListDirty);
    EXPECT_TRUE(world.room.m_bDeactivatedListDirty);
    EXPECT_EQ(Run_ActivationQueue.Count(), 1);
    b->Deactivate();
    EXPECT_EQ(Run_ActivationQueue.Count(), 1);
    // Until the changes are applied the lists are as they were.
    EXPECT_EQ(ActiveIds(world.room), (std::vector<int32_t>{a->m_id, b->m_id, c->m_id}));

    UpdateActiveLists();
    EXPECT_EQ(ActiveIds(world.room), (std::vector<int32_t>{a->m_id, c->m_id}));
    EXPECT_EQ(DeactivatedIds(world.room), std::vector<int32_t>{b->m_id});
    EXPECT_EQ(world.room.m_activeCount, 2);
    EXPECT_EQ(world.room.m_deactivatedCount, 1);
    EXPECT_NE(b->m_instanceFlags & INSTANCE_IN_DEACTIVATED_LIST, 0u);
    EXPECT_EQ(AllIds(0), (std::vector<int32_t>{a->m_id, c->m_id}));

    // Deactivating it again queues nothing.
    b->Deactivate();
    EXPECT_EQ(Run_ActivationQueue.Count(), 0);

    // Activating an instance that is not held in the deactivated list only
    // clears its flag.
    a->SetDeactivated(true);
    EXPECT_EQ(Run_ActivationQueue.Count(), 0);
    a->Activate();
    EXPECT_EQ(Run_ActivationQueue.Count(), 0);
    EXPECT_EQ(a->m_instanceFlags & INSTANCE_DEACTIVATED, 0u);

    // A reactivated instance goes after the active instances of its depth
    // and back into its object's lists.
    CInstance* d = world.Create(0, 10.0f);
    b->Activate();
    EXPECT_EQ(Run_ActivationQueue.Count(), 1);
    UpdateActiveLists();
    EXPECT_EQ(ActiveIds(world.room), (std::vector<int32_t>{a->m_id, d->m_id, b->m_id, c->m_id}));
    EXPECT_TRUE(DeactivatedIds(world.room).empty());
    EXPECT_EQ(b->m_instanceFlags & INSTANCE_IN_DEACTIVATED_LIST, 0u);
    EXPECT_EQ(AllIds(0), (std::vector<int32_t>{a->m_id, c->m_id, d->m_id, b->m_id}));

    // The deactivated list keeps the order of deactivation, whatever the depth.
    c->Deactivate();
    UpdateActiveLists();
    a->Deactivate();
    UpdateActiveLists();
    EXPECT_EQ(DeactivatedIds(world.room), (std::vector<int32_t>{c->m_id, a->m_id}));
}

TEST(InstanceActivation, AnObjectChangeWhileDeactivatedListsTheInstanceOnceWhenItComesBack)
{
    World world(kFamily);
    CInstance* i = world.Create(3);
    i->Deactivate();
    UpdateActiveLists();
    i->ChangeObject(0);
    UpdateActiveLists();
    // Held by the deactivated list: in no object list.
    EXPECT_TRUE(AllIds(0).empty());
    EXPECT_TRUE(AllIds(3).empty());
    // A change and a reactivation in the same stage.
    i->ChangeObject(2);
    i->Activate();
    UpdateActiveLists();
    EXPECT_EQ(AllIds(2), std::vector<int32_t>{i->m_id});
    EXPECT_EQ(AllIds(0), std::vector<int32_t>{i->m_id});
    EXPECT_EQ(Object_Get(0)->m_allInstances.count, 1);
}

// Alarms, the sequence head and the owning sequence live in a block made on
// first use: an instance that never sets them carries none and reads the
// defaults; a copy from an instance without them puts the copy's back to
// the defaults.
TEST(InstanceRareState, MadeOnFirstUseAndReadAsDefaultsWithout)
{
    World world(kFamily);
    CInstance* plain = world.Create(0);
    EXPECT_EQ(plain->m_pRare, nullptr);
    plain->SetAlarm(3, -1); // what it reads already
    plain->SetAlarm(12, 5); // no such alarm
    EXPECT_EQ(plain->m_pRare, nullptr);
    EXPECT_EQ(plain->GetAlarm(3), -1);
    EXPECT_EQ(plain->Rare().sequenceInstance, nullptr);
    EXPECT_FLOAT_EQ(plain->Rare().sequenceHeadPosition, 0.0f);

    CInstance* timed = world.Create(0);
    timed->SetAlarm(3, 7);
    ASSERT_NE(timed->m_pRare, nullptr);
    for (int32_t a = 0; a < INSTANCE_ALARM_COUNT; ++a)
        EXPECT_EQ(timed->GetAlarm(a), a == 3 ? 7 : -1);
    EXPECT_FLOAT_EQ(timed->Rare().sequenceHeadSpeed, 1.0f);

    timed->CopyFrom(plain, true);
    for (int32_t a = 0; a < INSTANCE_ALARM_COUNT; ++a)
        EXPECT_EQ(timed->GetAlarm(a), -1);
    CInstance* copy = world.Create(0);
    copy->CopyFrom(plain, true);
    EXPECT_EQ(copy->m_pRare, nullptr);
}

// The passes over the room read an instance's path block only where its
// flags say it has one: a copy keeps the bit true to its own block, whatever
// the source's flags say.
TEST(InstanceCopy, ThePathBlockBitFollowsTheCopysOwnBlock)
{
    World world(kFamily);
    CInstance* withBlock = world.Create(0);
    withBlock->PathState()->pathIndex = 1;
    ASSERT_NE(withBlock->m_instanceFlags & INSTANCE_HAS_PATH_STATE, 0u);
    CInstance* without = world.Create(0);
    EXPECT_EQ(without->m_instanceFlags & INSTANCE_HAS_PATH_STATE, 0u);

    // A source without a block leaves the copy's block and bit as they are.
    withBlock->CopyFrom(without, true);
    ASSERT_NE(withBlock->m_pPathState, nullptr);
    EXPECT_NE(withBlock->m_instanceFlags & INSTANCE_HAS_PATH_STATE, 0u);
    // A source whose flags claim a block it lacks gives no bit.
    without->m_instanceFlags |= INSTANCE_HAS_PATH_STATE;
    CInstance* copy = world.Create(0);
    copy->CopyFrom(without, true);
    EXPECT_EQ(copy->m_pPathState, nullptr);
    EXPECT_EQ(copy->m_instanceFlags & INSTANCE_HAS_PATH_STATE, 0u);
    without->m_instanceFlags &= ~INSTANCE_HAS_PATH_STATE;
}

TEST(InstanceCopy, ACopyTakesFieldsMembersFlagsAndPathState)
{
    World world("var score\nvar name\n" + std::string(kFamily));
    CInstance* source = world.Create(1, 3.0f, 40.0f, 50.0f);
    source->m_speed = 4.0f;
    source->SetAlarm(11, 9);
    source->m_imageBlend = 0x123456;
    PathAndTimelineState* path = source->PathState();
    path->pathIndex = 2;
    path->pathPosition = 1.5f; // out of range: the copy clamps it
    path->timelineSpeed = 3.0f;
    vmtest::SetMember(source, "score", vmtest::Real(12));
    RValue name = vmtest::Str("bolt");
    vmtest::SetMember(source, "name", name);
    RValue_Free(&name);
    source->m_pCreationCode = reinterpret_cast<CCode*>(0x10);

    CInstance* copy = world.Create(3);
    copy->CopyFrom(source, true);
    EXPECT_EQ(copy->m_id, source->m_id); // the caller gives it a new id
    EXPECT_FLOAT_EQ(copy->m_x, 40.0f);
    EXPECT_FLOAT_EQ(copy->m_speed, 4.0f);
    EXPECT_FLOAT_EQ(copy->m_depth, 3.0f);
    EXPECT_EQ(copy->GetAlarm(11), 9);
    EXPECT_EQ(copy->m_imageBlend, 0x123456u);
    EXPECT_EQ(copy->m_instanceFlags, source->m_instanceFlags);
    EXPECT_EQ(copy->m_pObject, source->m_pObject);
    EXPECT_EQ(copy->m_pCreationCode, source->m_pCreationCode);
    ASSERT_NE(copy->m_pPathState, nullptr);
    EXPECT_NE(copy->m_pPathState, source->m_pPathState);
    EXPECT_EQ(copy->m_pPathState->pathIndex, 2);
    EXPECT_FLOAT_EQ(copy->m_pPathState->pathPosition, 1.0f);
    EXPECT_FLOAT_EQ(copy->m_pPathState->timelineSpeed, 3.0f);
    ASSERT_NE(vmtest::Member(copy, "score"), nullptr);
    EXPECT_EQ(vmtest::Member(copy, "score")->real, 12.0);
    const RValue* copiedName = vmtest::Member(copy, "name");
    ASSERT_NE(copiedName, nullptr);
    EXPECT_EQ(copiedName->str, vmtest::Member(source, "name")->str); // shared, counted
    EXPECT_EQ(copiedName->str->refs, 2);
    // The copy left loner's lists and joined wall's.
    EXPECT_TRUE(AllIds(3).empty());
    EXPECT_EQ(OwnIds(1), (std::vector<int32_t>{source->m_id, copy->m_id}));
    copy->m_pCreationCode = source->m_pCreationCode = nullptr;
}

// Where this run holds an instance, and what it did for it, stay the copy's
// own: a copy made in the source's Clean Up is owed its own, and waits in
// no queue and on no layer the source does.
TEST(InstanceCopy, ACopyKeepsItsOwnBookkeeping)
{
    World world(kFamily);
    CInstance* source = world.Create(1);
    source->m_instanceFlags |= INSTANCE_CLEANED_UP | INSTANCE_ON_LAYER;
    source->Deactivate();
    source->ChangeObject(0);
    Run_QueueDepthChange(source);
    ASSERT_NE(source->m_instanceFlags &
                  (INSTANCE_ACTIVATION_QUEUED | INSTANCE_OBJECT_CHANGE_QUEUED | INSTANCE_DEPTH_CHANGE_QUEUED),
              0u);
    CInstance* copy = world.Create(3);
    copy->CopyFrom(source, true);
    EXPECT_EQ(copy->m_instanceFlags & INSTANCE_BOOKKEEPING_FLAGS, 0u);
    EXPECT_EQ(copy->m_instanceFlags & ~INSTANCE_BOOKKEEPING_FLAGS,
              source->m_instanceFlags & ~INSTANCE_BOOKKEEPING_FLAGS);
    EXPECT_NE(copy->m_instanceFlags & INSTANCE_DEACTIVATED, 0u);
    // So it joins the queues as any instance does.
    copy->Deactivate();
    EXPECT_EQ(Run_ActivationQueue.Count(), 2);
    UpdateActiveLists();
    EXPECT_EQ(copy->m_instanceFlags & INSTANCE_BOOKKEEPING_FLAGS, INSTANCE_IN_DEACTIVATED_LIST);
}

TEST(InstanceRetirement, PreparingAnInstanceTakesItOutOfEverythingOnTheMainThread)
{
    World world(kFamily);
    CInstance* keep = world.Create(0);
    CInstance* dead = world.Create(3);
    dead->ChangeObject(1); // queued: loner's lists still hold it
    dead->Deactivate();
    Run_QueueDepthChange(dead);
    GC_AddRoot(dead);
    dead->m_instanceFlags |= INSTANCE_DEAD;

    Instance_PrepareRetire(dead);
    EXPECT_TRUE(dead->IsDetached());
    EXPECT_EQ(ActiveIds(world.room), std::vector<int32_t>{keep->m_id});
    EXPECT_EQ(world.room.m_activeCount, 1);
    EXPECT_TRUE(AllIds(3).empty());
    EXPECT_TRUE(AllIds(1).empty());
    EXPECT_EQ(Run_ObjectChangeQueue.Count(), 0);
    EXPECT_EQ(Run_DepthChangeQueue.Count(), 0);
    EXPECT_EQ(Run_ActivationQueue.Count(), 0);
    EXPECT_EQ(InstanceIdMap_Find(dead->m_id), nullptr);
    EXPECT_EQ(dead->m_pListRoom, nullptr);
    EXPECT_FALSE(GC_GetRootContainer()->HasRoot(dead));
    Instance_PrepareRetire(dead); // a second time changes nothing
    EXPECT_EQ(world.room.m_activeCount, 1);

    // The collector thread then only releases the members and frees it; the
    // main thread's lists are not touched.
    std::thread collector([dead] { dead->ClearDeferred(false, nullptr); });
    collector.join();
    EXPECT_EQ(ActiveIds(world.room), std::vector<int32_t>{keep->m_id});
    EXPECT_EQ(OwnIds(0), std::vector<int32_t>{keep->m_id});
    // Objects that are not instances have nothing to leave.
    ZrObjectBase* plain = vmtest::NewStruct();
    Instance_PrepareRetire(plain);
    plain->Free(false);
}

TEST(InstanceRetirement, AnInstanceThatWasNotPreparedIsNotFreedByTheCollectorThread)
{
    World world(kFamily);
    CInstance* i = world.Create(0);
    std::thread collector([i] { i->ClearDeferred(false, nullptr); });
    collector.join();
    // Still listed and still there; the main thread lets it go.
    EXPECT_EQ(ActiveIds(world.room), std::vector<int32_t>{i->m_id});
    EXPECT_EQ(OwnIds(0), std::vector<int32_t>{i->m_id});
    EXPECT_EQ(InstanceIdMap_Find(i->m_id), i);
    i->Clear(false); // main thread: leaves everything, then is deleted
    EXPECT_TRUE(ActiveIds(world.room).empty());
    EXPECT_TRUE(OwnIds(0).empty());
    EXPECT_EQ(InstanceIdMap_Count(), 0);
}

TEST(InstanceRetirement, ClearingWeakReferencesDetachesTheInstance)
{
    World world(kFamily);
    CInstance* i = world.Create(0);
    i->ClearWeakRefs();
    EXPECT_TRUE(i->IsDetached());
    EXPECT_TRUE(ActiveIds(world.room).empty());
    EXPECT_TRUE(OwnIds(0).empty());
    delete i;
}

TEST(InstanceCollector, MarkingAnInstanceGreysItsSequenceInstance)
{
    World world(kFamily);
    CInstance* i = world.Create(0);
    ZrObjectBase* sequence = vmtest::NewStruct();
    sequence->m_generation = 0;
    i->RareForWrite().sequenceInstance = sequence;
    i->m_generation = 0;
    ++g_GC.markCycle;
    const int32_t grey = g_GC.greyEnd;
    EXPECT_TRUE(i->Mark(nullptr, 0));
    ASSERT_EQ(g_GC.greyEnd, grey + 2); // the prototype and the sequence instance
    EXPECT_EQ(g_GC.grey[g_GC.greyEnd - 1].object, sequence);
    EXPECT_FALSE(i->Mark(nullptr, 0)); // once per cycle
    EXPECT_EQ(g_GC.greyEnd, grey + 2);
    for (int32_t k = grey; k < g_GC.greyEnd; ++k)
        g_GC.grey[k].object->m_flags &= ~OBJECT_FLAG_GREY;
    g_GC.greyEnd = grey;
    i->RareForWrite().sequenceInstance = nullptr;
    sequence->Free(false);
}

TEST(InstanceDiagnostics, DumpAndTheActiveInstanceList)
{
    World world("var score\n" + std::string(kFamily));
    CInstance* a = world.Create(3, 0.0f, 1.5f, 2.0f);
    a->SetAlarm(2, 30);
    vmtest::SetMember(a, "score", vmtest::Real(7));
    TErrStreamConsole console;
    a->Dump(&console);
    const std::string text = console.Text();
    EXPECT_EQ(text.rfind("i_id                   = 100001\ni_spriteindex          = -1(", 0), 0u) << text;
    EXPECT_NE(text.find("i_x                    = 1.500000\n"), std::string::npos);
    EXPECT_NE(text.find("i_objindex             = 3\n"), std::string::npos);
    EXPECT_NE(text.find("i_timer[2]           = 30\n"), std::string::npos);
    EXPECT_NE(text.find("score = 7\n"), std::string::npos);

    CInstance* b = world.Create(3);
    ActiveInstances_MoveToEnd(a);
    ActiveInstances_MoveToEnd(b);
    ActiveInstances_MoveToEnd(a);
    EXPECT_EQ(ActiveInstances_Count(), 2);
    TErrStreamConsole log;
    tagIConsole* mainLog = g_pMainLog;
    g_pMainLog = &log;
    EXPECT_TRUE(ActiveInstances_Check(2));
    EXPECT_FALSE(ActiveInstances_Check(3));
    g_pMainLog = mainLog;
    EXPECT_STREQ(log.Text(), "CheckInstances 2 is okay\nCheckInstances 3 is bad!!\n");
    CInstance* out[4] = {};
    EXPECT_EQ(ActiveInstances_Collect(out, 4), 2);
    EXPECT_EQ(out[0], b);
    EXPECT_EQ(out[1], a);
    EXPECT_EQ(ActiveInstances_Count(), 0);
    ActiveInstances_MoveToEnd(b);
    ActiveInstances_Reset();
    EXPECT_EQ(ActiveInstances_Count(), 0);
    EXPECT_EQ(b->m_activeLink.next, &b->m_activeLink);
}
