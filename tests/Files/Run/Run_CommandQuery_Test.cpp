// The collision and instance queries: targets, tree or direct walks, the
// order of results, place and position tests, nearest and furthest, the
// counts that include queued object changes and activations, and region
// activation by the instances' computed boxes.
#include "Files/Code/Code_Instruction.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_TestSupport.h"
#include "Files/Object/Collision_TestSupport.h"
#include "Files/Object/Collision_Tree.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_CommandQuery.h"
#include "Files/Run/Run_Deferred.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

using namespace coltest;

using testsupport::ErrorOf;

namespace
{

const char* kObjects = R"(
object rock sprite=0 solid=1
end
object ghost sprite=0
end
object parent_obj sprite=0
end
object child_obj sprite=0 parent=parent_obj
end
object bare
end
object grandchild_obj sprite=0 parent=child_obj
end
)";
constexpr int32_t kRock = 0, kGhost = 1, kParent = 2, kChild = 3, kBare = 4, kGrandchild = 5;
constexpr int32_t kEveryObject[] = {kRock, kGhost, kParent, kChild, kBare, kGrandchild};

// Whether an instance of object counts for target once the lists hold it.
bool IsA(int32_t object, int32_t target)
{
    return object == target || Object_Get(object)->HasAncestor(target);
}

// The walks of target in a room of one instance of every object beside
// `instance`, which they meet once when met, else not at all:
// instance_number, instance_exists, and the ids instance_find yields for
// n = 0, 1, ... (as far as it finds any).
void ExpectWalksMeet(int32_t target, const CInstance* instance, bool met)
{
    int32_t expected = met ? 1 : 0;
    for (const int32_t object : kEveryObject)
        expected += IsA(object, target) ? 1 : 0;
    std::vector<int32_t> found;
    for (int32_t n = 0; n < 16; ++n)
        if (const int32_t id = Instance_Find(nullptr, nullptr, target, n); id != -4)
            found.push_back(id);
    EXPECT_EQ(Command_InstanceNumber(target), expected);
    EXPECT_EQ(Instance_Exists(nullptr, nullptr, target), expected > 0);
    EXPECT_EQ(int32_t(found.size()), expected);
    EXPECT_EQ(std::count(found.begin(), found.end(), instance->m_id), met ? 1 : 0);
}

std::vector<int32_t> Ids(const CollisionResults& found)
{
    std::vector<int32_t> ids;
    for (const CInstance* i : found)
        ids.push_back(i->m_id);
    return ids;
}

std::set<int32_t> IdSet(const CollisionResults& found)
{
    const std::vector<int32_t> ids = Ids(found);
    return std::set<int32_t>(ids.begin(), ids.end());
}

} // namespace

TEST(CollisionQueries, ShapesFindEveryInstanceOfTheTargetAndTheFirstAlone)
{
    SpriteWorld sw(kObjects);
    CInstance* a = sw.Create(kRock, 0, 0);
    CInstance* b = sw.Create(kGhost, 20, 0);
    CInstance* c = sw.Create(kChild, 40, 0);
    sw.Create(kRock, 200, 200);
    CollisionResults found;
    EXPECT_NE(Command_CollisionRectangle(nullptr, VM_TARGET_ALL, false, false, &found, 5, 5, 45, 6), nullptr);
    EXPECT_EQ(IdSet(found), (std::set<int32_t>{a->m_id, b->m_id, c->m_id}));
    // A parent object names its children's instances.
    EXPECT_EQ(Command_CollisionRectangle(nullptr, kParent, false, false, nullptr, 0, 0, 100, 10), c);
    EXPECT_EQ(Command_CollisionRectangle(nullptr, c->m_id, false, false, nullptr, 0, 0, 100, 10), c);
    EXPECT_EQ(Command_CollisionRectangle(nullptr, kBare, false, false, nullptr, 0, 0, 100, 10), nullptr);
    // -1 and -2 are object indices to these queries: nothing.
    EXPECT_EQ(Command_CollisionRectangle(a, VM_TARGET_SELF, false, false, nullptr, 0, 0, 100, 10), nullptr);
    // Not-me skips the caller, and finds nothing when it names the caller.
    EXPECT_EQ(Command_CollisionPoint(a, kRock, false, true, nullptr, 5, 5), nullptr);
    EXPECT_EQ(Command_CollisionPoint(a, kRock, false, false, nullptr, 5, 5), a);
    EXPECT_EQ(Command_CollisionPoint(a, a->m_id, false, true, nullptr, 5, 5), nullptr);
    // A circle of radius 0 tests its point; an ellipse its inscribed shape.
    EXPECT_EQ(Command_CollisionEllipse(nullptr, VM_TARGET_ALL, false, false, nullptr, 25, 5, 25, 5), b);
    EXPECT_EQ(Command_CollisionEllipse(nullptr, VM_TARGET_ALL, false, false, nullptr, 9, 9, 21, 21), nullptr);
    EXPECT_EQ(Command_InstancePosition(VM_TARGET_ALL, nullptr, 45, 5), c);
    // Dead and deactivated instances are passed over.
    b->m_instanceFlags |= INSTANCE_DEAD;
    c->m_instanceFlags |= INSTANCE_DEACTIVATED;
    found.Clear();
    Command_CollisionRectangle(nullptr, VM_TARGET_ALL, false, false, &found, 5, 5, 45, 6);
    EXPECT_EQ(Ids(found), (std::vector<int32_t>{a->m_id}));
}

TEST(CollisionQueries, LinesEitherWayRoundAndResultsOrderedFromTheFirstEndPoint)
{
    SpriteWorld sw(kObjects);
    CInstance* near1 = sw.Create(kRock, 10, 0);
    CInstance* far1 = sw.Create(kRock, 80, 0);
    CInstance* mid = sw.Create(kGhost, 40, 0);
    CollisionResults forward, backward;
    Command_CollisionLine(nullptr, VM_TARGET_ALL, false, false, &forward, 0, 5, 100, 5);
    Command_CollisionLine(nullptr, VM_TARGET_ALL, false, false, &backward, 100, 5, 0, 5);
    EXPECT_EQ(IdSet(forward), IdSet(backward));
    EXPECT_EQ(forward.Count(), 3);
    // Ordered from the first end point, even when it lies right of the
    // second; appended after what the list already holds.
    TArray<int32_t> ids;
    ids.Add(-7);
    Collision_ResultIds(backward, true, 100, 5, &ids);
    EXPECT_EQ(std::vector<int32_t>(ids.begin(), ids.end()),
              (std::vector<int32_t>{-7, far1->m_id, mid->m_id, near1->m_id}));
    EXPECT_EQ(Command_CollisionLine(nullptr, VM_TARGET_ALL, false, false, nullptr, 0, 50, 100, 50), nullptr);
}

TEST(CollisionQueries, SmallObjectsAreWalkedDirectlyAndQueriedObjectsBecomeTracked)
{
    SpriteWorld sw(kObjects);
    for (int i = 0; i < 60; ++i)
        sw.Create(kRock, float(i * 20), 500);
    ASSERT_GE(Collision_Tree()->Root()->level, 2);
    CInstance* ghost = sw.Create(kGhost, 0, 0);
    EXPECT_EQ(ghost->m_instanceFlags & INSTANCE_IN_TREE, 0u); // neither solid nor tracked
    // One instance, fewer than the tree's levels: found by walking the list,
    // and the object is not tracked for it.
    EXPECT_EQ(Command_CollisionRectangle(nullptr, kGhost, false, false, nullptr, 0, 0, 5, 5), ghost);
    EXPECT_EQ(Object_Get(kGhost)->m_flags & OBJFLAG_TRACKED, 0);
    // Enough instances: the object is tracked and its instances enter.
    for (int i = 0; i < 5; ++i)
        sw.Create(kGhost, float(i * 20), 100);
    EXPECT_NE(Command_CollisionRectangle(nullptr, kGhost, false, false, nullptr, 0, 100, 5, 105), nullptr);
    EXPECT_NE(Object_Get(kGhost)->m_flags & OBJFLAG_TRACKED, 0);
    EXPECT_NE(ghost->m_instanceFlags & INSTANCE_IN_TREE, 0u);
    // A query of all tracks every object at once.
    sw.Create(kParent, 0, 300);
    EXPECT_NE(Command_CollisionRectangle(nullptr, VM_TARGET_ALL, false, false, nullptr, 0, 300, 5, 305),
              nullptr);
    EXPECT_TRUE(Collision_AllTracked());
}

TEST(PlaceQueries, FreeEmptyMeetingAndThePlaceOfSelf)
{
    SpriteWorld sw(kObjects);
    CInstance* self = sw.Create(kGhost, 100, 100);
    CInstance* rock = sw.Create(kRock, 0, 0);
    CInstance* ghost = sw.Create(kGhost, 50, 0);
    // place_free sees solid instances only, and never self.
    EXPECT_FALSE(Command_PlaceFree(self, 5, 5));
    EXPECT_TRUE(Command_PlaceFree(self, 55, 5));
    EXPECT_TRUE(Command_PlaceFree(self, 100, 100));
    EXPECT_FALSE(Command_PlaceEmpty(self, VM_TARGET_ALL, 55, 5));
    EXPECT_TRUE(Command_PlaceEmpty(self, VM_TARGET_ALL, 30, 30));
    EXPECT_TRUE(Command_PlaceEmpty(self, kBare, 5, 5)); // no instances: empty
    EXPECT_EQ(Command_InstancePlace(self, kGhost, nullptr, 52, 2), ghost);
    EXPECT_EQ(Command_InstancePlace(self, VM_TARGET_ALL, nullptr, 2, 2), rock);
    EXPECT_TRUE(Command_PlaceMeeting(self, rock->m_id, 9, 9));
    EXPECT_FALSE(Command_PlaceMeeting(self, rock->m_id, 10, 10)); // touching only
    // Self is where it was after every trial, and so is its box once
    // brought up to date.
    EXPECT_EQ(self->m_x, 100.0f);
    Instance_EnsureBoundingBox(self);
    EXPECT_EQ(self->m_bboxLeft, 100.0f);
    CollisionResults found;
    Command_InstancePlace(self, VM_TARGET_ALL, &found, 45, 0);
    EXPECT_EQ(Ids(found), (std::vector<int32_t>{ghost->m_id}));
    // A struct or the global object is not an instance.
    ZrObjectBase* notAnInstance = g_pGlobalObject;
    EXPECT_EQ(ErrorOf([&] { Command_PlaceFree(notAnInstance, 0, 0); }), "current self is not an instance");
    EXPECT_EQ(ErrorOf([&] { Command_InstancePlace(notAnInstance, VM_TARGET_ALL, nullptr, 0, 0); }),
              "current self is not an instance");
}

TEST(PositionQueries, MeetingOccupiedNearestFurthest)
{
    SpriteWorld sw(kObjects);
    CInstance* a = sw.Create(kRock, 0, 0);
    CInstance* b = sw.Create(kGhost, 30, 0);
    CInstance* c = sw.Create(kChild, 60, 0);
    EXPECT_TRUE(Command_PositionMeeting(nullptr, nullptr, VM_TARGET_ALL, 35, 5));
    EXPECT_FALSE(Command_PositionMeeting(nullptr, nullptr, VM_TARGET_ALL, 25, 5));
    EXPECT_TRUE(Command_PositionMeeting(b, a, VM_TARGET_OTHER, 5, 5)); // -2: other
    EXPECT_FALSE(Command_PositionMeeting(b, a, VM_TARGET_SELF, 5, 5));
    EXPECT_TRUE(Command_PositionOccupied(kParent, 65, 5));
    EXPECT_EQ(Command_InstanceNearest(VM_TARGET_ALL, 29, 0), b);
    EXPECT_EQ(Command_InstanceFurthest(VM_TARGET_ALL, 29, 0), c);
    EXPECT_EQ(Command_InstanceNearest(VM_TARGET_SELF, 0, 0), nullptr);
    EXPECT_EQ(Command_InstanceNearest(a->m_id, 0, 0), nullptr);
    // Equal distances: the first in walk order wins.
    EXPECT_EQ(Command_InstanceNearest(VM_TARGET_ALL, 15, 0), a);
    EXPECT_EQ(Command_InstanceFurthest(VM_TARGET_ALL, 30, 0), a);
}

TEST(InstanceCounts, QueuedChangesAndActivationsCountForTheirNewObject)
{
    SpriteWorld sw(kObjects);
    CInstance* a = sw.Create(kRock, 0, 0);
    CInstance* b = sw.Create(kRock, 0, 0);
    CInstance* g = sw.Create(kGhost, 0, 0);
    EXPECT_EQ(Command_InstanceNumber(kRock), 2);
    EXPECT_EQ(Command_InstanceNumber(VM_TARGET_ALL), 3);
    EXPECT_EQ(Instance_Number(a, g, VM_TARGET_OTHER), 1);
    b->ChangeObject(kGhost); // queued: counted for the ghosts already
    EXPECT_EQ(Command_InstanceNumber(kRock), 1);
    EXPECT_EQ(Command_InstanceNumber(kGhost), 2);
    UpdateActiveLists();
    EXPECT_EQ(Command_InstanceNumber(kGhost), 2);
    g->Deactivate();
    UpdateActiveLists();
    EXPECT_EQ(Command_InstanceNumber(kGhost), 1);
    g->Activate(); // queued, still in the deactivated list
    EXPECT_EQ(Command_InstanceNumber(kGhost), 2);
    UpdateActiveLists();
    EXPECT_TRUE(Instance_Exists(nullptr, nullptr, kGhost));
    EXPECT_FALSE(Instance_Exists(nullptr, nullptr, kBare));
    EXPECT_EQ(Instance_Find(nullptr, nullptr, VM_TARGET_ALL, 0), a->m_id);
    EXPECT_EQ(Instance_Find(nullptr, nullptr, VM_TARGET_ALL, 3), -4);
    a->m_instanceFlags |= INSTANCE_DEAD;
    EXPECT_EQ(Instance_Find(nullptr, nullptr, VM_TARGET_ALL, 0), b->m_id);
    EXPECT_EQ(Command_InstanceNumber(a->m_id), 0);
}

// An instance whose change of object waits for the end of the stage is its
// new object for every walk of an object: counted, found and destroyed
// under the new object, and under the ancestors whose lists hold it
// already (the old object's); the other ancestors of the new object meet
// it once the list update has appended it to their lists.
TEST(InstanceCounts, AQueuedChangeIsTheNewObjectForEveryWalk)
{
    struct Change
    {
        int32_t from, to;
    };
    const Change changes[] = {{kRock, kGhost},       {kChild, kParent},     {kParent, kChild},
                              {kChild, kGhost},      {kGhost, kChild},      {kRock, kBare},
                              {kGhost, kGrandchild}, {kChild, kGrandchild}, {kGrandchild, kParent}};
    for (const Change& change : changes)
    {
        for (const bool settled : {false, true})
        {
            SpriteWorld sw(kObjects);
            CInstance* changed = sw.Create(change.from, 0, 0);
            // One instance of every object stays as it is.
            for (const int32_t object : kEveryObject)
                sw.Create(object, 0, 0);
            changed->ChangeObject(change.to);
            if (settled)
                UpdateActiveLists();
            for (const int32_t target : kEveryObject)
            {
                SCOPED_TRACE(testing::Message()
                             << "change " << change.from << " -> " << change.to << ", target " << target
                             << (settled ? ", settled" : ", waiting"));
                ExpectWalksMeet(target, changed,
                                IsA(change.to, target) &&
                                    (settled || change.to == target || IsA(change.from, target)));
            }
            if (settled)
                continue;
            // instance_destroy of the old object destroys it only when the
            // new one descends from it; of the new one always.
            Instance_Destroy(nullptr, nullptr, change.from, false);
            EXPECT_EQ((changed->m_instanceFlags & INSTANCE_DEAD) != 0, IsA(change.to, change.from));
            Instance_Destroy(nullptr, nullptr, change.to, false);
            EXPECT_EQ(changed->m_instanceFlags & INSTANCE_DEAD, INSTANCE_DEAD);
        }
    }
}

// A deactivated instance whose activation and change of object both wait
// for the end of the stage (asked in either order) is met once by every
// walk: under its new object only while they wait, under the new object
// and its ancestors once they are applied.
TEST(InstanceCounts, AnInstanceWaitingForItsActivationAndAChangeIsMetOnce)
{
    struct Case
    {
        int32_t from, to;
        bool changeFirst;
    };
    std::vector<Case> cases;
    for (const bool changeFirst : {false, true})
        for (const auto& [from, to] : std::vector<std::pair<int32_t, int32_t>>{{kGhost, kRock},
                                                                               {kGhost, kChild},
                                                                               {kChild, kParent},
                                                                               {kParent, kGrandchild},
                                                                               {kGrandchild, kChild}})
            cases.push_back({from, to, changeFirst});
    for (const Case& k : cases)
    {
        SpriteWorld sw(kObjects);
        CInstance* waiting = sw.Create(k.from, 0, 0);
        for (const int32_t object : kEveryObject)
            sw.Create(object, 0, 0);
        waiting->Deactivate();
        UpdateActiveLists();
        ASSERT_NE(waiting->m_instanceFlags & INSTANCE_IN_DEACTIVATED_LIST, 0u);
        if (k.changeFirst)
            waiting->ChangeObject(k.to);
        Instance_ActivateObject(nullptr, nullptr, k.changeFirst ? k.to : k.from);
        if (!k.changeFirst)
            waiting->ChangeObject(k.to);
        for (const bool settled : {false, true})
        {
            if (settled)
                UpdateActiveLists();
            for (const int32_t target : kEveryObject)
            {
                SCOPED_TRACE(testing::Message()
                             << "from " << k.from << " to " << k.to
                             << (k.changeFirst ? ", changed first" : ", activated first") << ", target "
                             << target << (settled ? ", settled" : ", waiting"));
                ExpectWalksMeet(target, waiting, settled ? IsA(k.to, target) : k.to == target);
            }
        }
        EXPECT_EQ(waiting->m_instanceFlags & (INSTANCE_DEACTIVATED | INSTANCE_IN_DEACTIVATED_LIST), 0u);
    }
}

TEST(RegionActivation, DeactivatesAndActivatesByTheirComputedBoxes)
{
    SpriteWorld sw(kObjects);
    // Boxes 0..10, 40..50 and 80..90; the dot has only its position.
    CInstance* a = sw.Create(kRock, 0, 0);
    CInstance* b = sw.Create(kGhost, 40, 0);
    CInstance* c = sw.Create(kGhost, 80, 0);
    CInstance* dot = sw.Create(kBare, 45, 5);
    // The boxes were never read: the region test computes them first.
    b->SetPosition(45.0f, 0.0f); // 45..55 now
    Instance_DeactivateRegion(nullptr, 52, 0, 20, 20, true, false);
    UpdateActiveLists();
    EXPECT_EQ(b->m_instanceFlags & INSTANCE_DEACTIVATED, INSTANCE_DEACTIVATED);
    EXPECT_EQ(a->m_instanceFlags & INSTANCE_DEACTIVATED, 0u);
    EXPECT_EQ(c->m_instanceFlags & INSTANCE_DEACTIVATED, 0u);
    EXPECT_EQ(dot->m_instanceFlags & INSTANCE_DEACTIVATED, 0u); // 45 lies left of the region
    // Everything outside 0..60 goes.
    Instance_DeactivateRegion(nullptr, 0, 0, 60, 60, false, false);
    UpdateActiveLists();
    EXPECT_EQ(c->m_instanceFlags & INSTANCE_DEACTIVATED, INSTANCE_DEACTIVATED);
    EXPECT_EQ(a->m_instanceFlags & INSTANCE_DEACTIVATED, 0u);
    // Back inside 75..100: c by its box; the moved b stays out.
    Instance_ActivateRegion(75, 0, 25, 25, true);
    UpdateActiveLists();
    EXPECT_EQ(c->m_instanceFlags & INSTANCE_DEACTIVATED, 0u);
    EXPECT_EQ(b->m_instanceFlags & INSTANCE_DEACTIVATED, INSTANCE_DEACTIVATED);
    Instance_ActivateRegion(54, 0, 1, 1, true); // b's box reaches 55
    UpdateActiveLists();
    EXPECT_EQ(b->m_instanceFlags & INSTANCE_DEACTIVATED, 0u);
}
