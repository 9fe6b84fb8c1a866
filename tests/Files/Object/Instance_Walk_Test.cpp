// The walks over instances that run game code between two of their steps:
// what they visit when the lists change between visits, walks inside walks,
// and the walk check's report of a walk that goes on from a changed list
// without finding its place.
#include "Files/Object/Instance_Walk.h"

#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Object/Object_TestSupport.h"
#include "Files/Run/Run_Deferred.h"

#include <gtest/gtest.h>

#include <functional>

using namespace objtest;

namespace
{

const char* kObjects = R"(
object base
end
object kid parent=base
end
object other_obj
end
)";

constexpr int32_t kBase = 0;
constexpr int32_t kKid = 1;
constexpr int32_t kOther = 2;

int32_t Id(ZrObjectBase* object)
{
    const CInstance* instance = CInstance::From(object);
    return instance != nullptr ? instance->m_id : -1;
}

// The ids a walk visits from here on (at most `most`).
std::vector<int32_t> Rest(InstanceTargetWalk& walk, size_t most = 100)
{
    std::vector<int32_t> ids;
    while (ids.size() < most)
    {
        ZrObjectBase* object = walk.Next();
        if (object == nullptr)
            break;
        ids.push_back(Id(object));
    }
    return ids;
}

// b1, k1, b2, k2: two bases and two kids, in that order in base's list
// and in the room's.
struct Four
{
    explicit Four(World& world)
        : b1(world.Create(kBase)), k1(world.Create(kKid)), b2(world.Create(kBase)), k2(world.Create(kKid))
    {
    }
    CInstance *b1, *k1, *b2, *k2;
};

} // namespace

// A walk over an object visits each instance it took when it began once,
// in the iterator's order, whatever happens to the lists between two
// visits: instances made meanwhile are not taken, destroyed ones are
// passed over, and those that left the object's lists (a parent changed,
// an object deleted, an object change) are visited from the room's lists
// after the others.
TEST(InstanceTargetWalk, VisitsEachInstanceItTookOnceWhateverTheListsDoBetweenVisits)
{
    struct Row
    {
        const char* name;
        std::function<void(World&, Four&)> between; // after the first visit
        std::function<std::vector<CInstance*>(Four&)> visited;
    };
    const std::vector<Row> rows = {
        {"nothing", [](World&, Four&) {}, [](Four& f) { return std::vector{f.b1, f.k1, f.b2, f.k2}; }},
        {"instances made", [](World& w, Four&) { w.Create(kBase), w.Create(kKid); },
         [](Four& f) { return std::vector{f.b1, f.k1, f.b2, f.k2}; }},
        {"a later one destroyed", [](World&, Four& f) { f.k1->m_instanceFlags |= INSTANCE_DEAD; },
         [](Four& f) { return std::vector{f.b1, f.b2, f.k2}; }},
        {"a later one deactivated", [](World&, Four& f) { f.k1->Deactivate(); },
         [](Four& f) { return std::vector{f.b1, f.k1, f.b2, f.k2}; }},
        {"the kids' parent taken away", [](World&, Four&) { Object_SetParent(kKid, -1); },
         [](Four& f) { return std::vector{f.b1, f.b2, f.k1, f.k2}; }},
        {"the kids given another parent", [](World&, Four&) { Object_SetParent(kKid, kOther); },
         [](Four& f) { return std::vector{f.b1, f.b2, f.k1, f.k2}; }},
        {"the kids' object deleted", [](World&, Four&) { Object_Delete(kKid); },
         [](Four& f) { return std::vector{f.b1, f.b2, f.k1, f.k2}; }},
        {"the walked object deleted", [](World&, Four&) { Object_Delete(kBase); },
         [](Four& f) { return std::vector{f.b1, f.k1, f.b2, f.k2}; }},
        {"a later one changed to another object", [](World&, Four& f) { f.k1->ChangeObject(kOther); },
         [](Four& f) { return std::vector{f.b1, f.b2, f.k2, f.k1}; }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        World world(kObjects);
        Four four(world);
        std::vector<int32_t> expected;
        for (const CInstance* i : row.visited(four))
            expected.push_back(i->m_id);
        InstanceTargetWalk walk("the test's walk", kBase, nullptr, nullptr);
        std::vector<int32_t> ids{Id(walk.Next())};
        row.between(world, four);
        for (int32_t id : Rest(walk))
            ids.push_back(id);
        EXPECT_EQ(ids, expected);
    }
}

// A target of one is given once, as it is; an object without instances,
// or no room at all, gives nothing.
TEST(InstanceTargetWalk, ATargetOfOneIsGivenOnceAsItIs)
{
    World world(kObjects);
    Four four(world);
    four.b1->m_instanceFlags |= INSTANCE_DEAD;
    {
        InstanceTargetWalk walk("the test's walk", -1, four.b1, nullptr);
        EXPECT_EQ(Rest(walk), std::vector<int32_t>{four.b1->m_id});
    }
    {
        InstanceTargetWalk walk("the test's walk", four.k2->m_id, nullptr, nullptr);
        EXPECT_EQ(Rest(walk), std::vector<int32_t>{four.k2->m_id});
    }
    {
        InstanceTargetWalk walk("the test's walk", kOther, nullptr, nullptr);
        EXPECT_TRUE(Rest(walk).empty());
    }
    {
        InstanceTargetWalk walk("the test's walk", -3, nullptr, nullptr);
        EXPECT_EQ(Rest(walk), (std::vector<int32_t>{four.k1->m_id, four.b2->m_id, four.k2->m_id}));
    }
}

// A with-block's walk: what was active when it began, last to first, also
// when destroyed or deactivated since; nothing made or activated since. A
// walk over all instances goes along the room's list from its end.
TEST(InstanceTargetWalk, AWithBlocksWalkGivesWhatWasActiveLastToFirstAlsoWhatWasDestroyedSince)
{
    const InstanceTargetWalkWay with{true, true, true};
    World world(kObjects);
    Four f(world);
    f.k1->Deactivate();
    CInstance* made = nullptr;
    {
        InstanceTargetWalk walk("the test's walk", kBase, nullptr, nullptr, with);
        EXPECT_EQ(walk.Count(), 3);
        EXPECT_EQ(Id(walk.Next()), f.k2->m_id);
        f.b2->m_instanceFlags |= INSTANCE_DEAD;
        f.b1->Deactivate();
        f.k1->Activate();
        made = world.Create(kBase);
        EXPECT_EQ(Rest(walk), (std::vector<int32_t>{f.b2->m_id, f.b1->m_id}));
    }
    f.b2->m_instanceFlags &= ~INSTANCE_DEAD;
    UpdateActiveLists();
    CInstance* o = world.Create(kOther);
    InstanceTargetWalk walk("the test's walk", -3, nullptr, nullptr, with);
    // b1 went to the deactivated list.
    EXPECT_EQ(Rest(walk), (std::vector<int32_t>{o->m_id, made->m_id, f.k2->m_id, f.b2->m_id, f.k1->m_id}));
}

// A walk inside another over the same instances visits those the outer
// one has still to visit; when it stops early it leaves them to the outer
// one, and those it destroyed the outer one passes over.
TEST(InstanceTargetWalk, AWalkInsideAnotherVisitsWhatTheOuterHasStillToVisitAndLeavesWhatItDidNot)
{
    World world(kObjects);
    Four f(world);
    InstanceTargetWalk outer("the outer walk", kBase, nullptr, nullptr);
    EXPECT_EQ(Id(outer.Next()), f.b1->m_id);
    {
        InstanceTargetWalk inner("the inner walk", kBase, nullptr, nullptr);
        EXPECT_EQ(Rest(inner, 2), (std::vector<int32_t>{f.b1->m_id, f.k1->m_id}));
        f.k1->m_instanceFlags |= INSTANCE_DEAD;
    }
    {
        // Over the kids only: k2 is the outer walk's still.
        InstanceTargetWalk inner("the inner walk", kKid, nullptr, nullptr);
        EXPECT_EQ(Rest(inner), std::vector<int32_t>{f.k2->m_id});
    }
    EXPECT_EQ(Rest(outer), (std::vector<int32_t>{f.b2->m_id, f.k2->m_id}));
}

// The room's list walk goes on from the instance it held; when the list no
// longer holds that one, after the one it visited last; instances placed
// after its place are met.
TEST(RoomListWalk, GoesOnFromTheInstanceItHeldOrAfterTheLastItVisited)
{
    World world(kObjects);
    Four f(world);
    RoomListWalk walk("the test's walk", &world.room, RoomList::Active);
    EXPECT_EQ(walk.Next(), f.b1);
    EXPECT_EQ(walk.Ahead(), f.k1);
    CInstance* late = world.Create(kOther, 1.0f); // by depth, after k2
    EXPECT_EQ(walk.Next(), f.k1);
    world.room.UnlinkActive(f.b2);
    EXPECT_EQ(walk.Next(), f.k2);
    EXPECT_EQ(walk.Next(), late);
    EXPECT_EQ(walk.Next(), nullptr);
    world.room.InsertByDepth(f.b2);
}

TEST(InstanceWalkDeathTest, AWalkThatGoesOnFromAChangedListWithoutFindingItsPlaceIsReported)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    World world(kObjects);
    Four f(world);
    EXPECT_DEATH(
        {
            CodeWalk_SetMode(CodeCheckMode::Abort);
            InstanceTargetWalk walk("instance_destroy's walk", kBase, nullptr, nullptr);
            walk.Next();
            Walk_Changed(Walked::ObjectInstances);
            walk.NextFromHeldPlace();
        },
        "A walk resumed from a changed list: instance_destroy's walk \\(an object's instances changed under it\\)");
    EXPECT_DEATH(
        {
            CodeWalk_SetMode(CodeCheckMode::Abort);
            RoomListWalk walk("the motion of the instances", &world.room, RoomList::Active);
            walk.Next();
            Walk_Changed(Walked::Instances);
            walk.NextFromHeldPlace();
        },
        "A walk resumed from a changed list: the motion of the instances \\(the room's instances changed under it\\)");
}
