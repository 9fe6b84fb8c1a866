// Objects read from the object chunk: records, physics layouts, holes, the
// internal object, parents with inherited and hidden events, widened
// collision events, refused parent loops and damaged chunks.
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_Main.h"
#include "Files/Object/Object_TestSupport.h"
#include "Files/Runner/Runner_GameFlags.h"
#include "tools/GameImage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace objtest;
using gamebuilder_test::GameImage;

namespace
{

// The load error of a game file, "" when it loads.
std::string LoadError(std::vector<uint8_t> image)
{
    ResetWorldState();
    std::string error;
    try
    {
        vmtest::Game game(std::move(image));
    }
    catch (const ZrTXSException& e)
    {
        error = e.Message();
    }
    ResetWorldState();
    vmtest::ResetProgramState();
    return error;
}

std::string LoadError(const gamebuilder::GameFile& model)
{
    return LoadError(model.Build());
}

std::string LoadError(const std::string& source)
{
    return LoadError(gamebuilder::ParseSource(source));
}

const CEvent* EventOf(int32_t object, int32_t type, int32_t subtype)
{
    return Object_Get(object)->GetEvent(type, subtype);
}

} // namespace

TEST(ObjectChunk, RecordsHolesAndTheInternalObject)
{
    World world(TraceCode("ev_ball_create", "create") + R"(
object obj_ball sprite=3 visible=0 solid=1 depth=-20 persistent=1 mask=7
    event create 0 ev_ball_create
end
object -
object null parent=0
end
)");
    EXPECT_EQ(g_ObjectCount, 4); // three records (one a hole) and the internal object
    const CObject* ball = Object_Get(0);
    ASSERT_NE(ball, nullptr);
    EXPECT_STREQ(ball->m_pName, "obj_ball");
    EXPECT_EQ(ball->m_spriteIndex, 3);
    EXPECT_EQ(ball->m_depth, -20);
    EXPECT_EQ(ball->m_maskIndex, 7);
    EXPECT_EQ(ball->m_parentIndex, -1);
    // Not visible, solid, persistent, may enter the collision tree, widened.
    EXPECT_EQ(ball->m_flags, OBJFLAG_SOLID | OBJFLAG_PERSISTENT | OBJFLAG_IN_TREE | OBJFLAG_WIDENED);
    EXPECT_EQ(ball->GetEvent(EVENT_CREATE, 0)->m_owner, 0);

    EXPECT_FALSE(Object_Exists(1));
    EXPECT_STREQ(Object_GetName(1), "<undefined>");
    const CObject* unnamed = Object_Get(2);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(unnamed->m_pName, nullptr);
    EXPECT_STREQ(Object_GetName(2), "<undefined>");
    EXPECT_EQ(unnamed->m_pParent, ball);
    EXPECT_EQ(unnamed->m_flags & OBJFLAG_CLEARED, OBJFLAG_CLEARED);

    EXPECT_EQ(g_InternalObjectIndex, 3);
    EXPECT_STREQ(Object_GetName(3), "__ZrInternalObject__3");
    EXPECT_EQ(Object_FindByName("__ZrInternalObject__3"), 3);
    EXPECT_EQ(Object_FindByName("obj_ball"), 0);
    EXPECT_EQ(Object_FindByName("obj_none"), -1);
    EXPECT_EQ(Object_Add(), 4);
    EXPECT_STREQ(Object_GetName(4), "__ZrInternalObject__4");
    EXPECT_EQ(g_ObjectCount, 5);
}

TEST(ObjectChunk, PhysicsFieldsFollowTheBytecodeVersion)
{
    struct Case
    {
        int version;
        bool physics;     // the record has physics fields
        bool ownFriction; // friction, awake and kinematic are read
    };
    const Case cases[] = {{5, false, false}, {8, true, false}, {17, true, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.version);
        const std::string physics = c.physics
                                        ? " physics=1 sensor=1 shape=2 density=0.25 restitution=0.5 group=-3"
                                          " linear_damping=0.75 angular_damping=0.125 friction=0.5 awake=0"
                                          " kinematic=1"
                                        : "";
        const std::string vertices = c.physics ? "    vertex 1 2\n    vertex -3.5 4\n" : "";
        World world("bytecode " + std::to_string(c.version) + "\n" + TraceCode("ev_step", "step") +
                    "object obj_body" + physics + "\n" + vertices + "    event step 2 ev_step\nend\n");
        const CObject* o = Object_Get(0);
        ASSERT_NE(o, nullptr);
        // The event table is found after the vertices in every layout.
        ASSERT_NE(o->GetEvent(EVENT_STEP, 2), nullptr);
        EXPECT_NE(o->GetEvent(EVENT_STEP, 2)->m_pCode, nullptr);
        if (!c.physics)
        {
            EXPECT_FALSE(o->m_bUsesPhysics);
            EXPECT_EQ(o->m_vertexCount, 0);
            EXPECT_EQ(o->m_pPhysicsVertices, nullptr);
            continue;
        }
        EXPECT_TRUE(o->m_bUsesPhysics);
        EXPECT_TRUE(o->m_bSensor);
        EXPECT_EQ(o->m_physicsShape, 2);
        EXPECT_FLOAT_EQ(o->m_density, 0.25f);
        EXPECT_FLOAT_EQ(o->m_restitution, 0.5f);
        EXPECT_EQ(o->m_collisionGroup, -3);
        EXPECT_FLOAT_EQ(o->m_linearDamping, 0.75f);
        EXPECT_FLOAT_EQ(o->m_angularDamping, 0.125f);
        ASSERT_EQ(o->m_vertexCount, 2);
        EXPECT_FLOAT_EQ(o->m_pPhysicsVertices[0], 1.0f);
        EXPECT_FLOAT_EQ(o->m_pPhysicsVertices[1], 2.0f);
        EXPECT_FLOAT_EQ(o->m_pPhysicsVertices[2], -3.5f);
        EXPECT_FLOAT_EQ(o->m_pPhysicsVertices[3], 4.0f);
        if (c.ownFriction)
        {
            EXPECT_FLOAT_EQ(o->m_friction, 0.5f);
            EXPECT_FALSE(o->m_bAwake);
            EXPECT_TRUE(o->m_bKinematic);
        }
        else
        {
            uint32_t bits;
            memcpy(&bits, &o->m_friction, 4);
            EXPECT_EQ(bits, 0x3E4CCCCDu);
            EXPECT_TRUE(o->m_bAwake);
            EXPECT_FALSE(o->m_bKinematic);
        }
    }
}

TEST(ObjectChunk, TheSpriteWordsMarkerBit)
{
    World world(R"(
object a sprite=-1
end
object b sprite=0x80000005
end
object c sprite=0xC0000005
end
)");
    EXPECT_EQ(Object_Get(0)->m_spriteIndex, -1);
    EXPECT_EQ(Object_Get(1)->m_spriteIndex, 5);
    EXPECT_TRUE(g_bObjectSpriteMarker);
    EXPECT_EQ(uint32_t(Object_Get(2)->m_spriteIndex), 0xC0000005u);
}

TEST(ObjectChunk, EventsAreInheritedAlongTheParentChainAndHiddenByOwnOnes)
{
    World world(TraceCode("ev_gp_step", "gp step") + TraceCode("ev_gp_create", "gp create") +
                TraceCode("ev_p_step", "p step") + R"(
object grandparent
    event step 0 ev_gp_step
    event create 0 ev_gp_create
end
object parent parent=grandparent
    event step 0 ev_p_step
end
object child parent=parent
end
object orphan parent=99
end
)");
    const CObject* child = Object_Get(2);
    EXPECT_EQ(EventOf(2, EVENT_STEP, 0)->m_owner, 1);                // the parent's hides the grandparent's
    EXPECT_EQ(EventOf(2, EVENT_CREATE, 0)->m_owner, 0);              // the grandparent's, through the parent
    EXPECT_EQ(EventOf(2, EVENT_STEP, 0), EventOf(1, EVENT_STEP, 0)); // one event, shared
    EXPECT_EQ(child->FindOwnEvent(EVENT_STEP, 0), nullptr);
    EXPECT_EQ(Object_Get(1)->FindOwnEvent(EVENT_STEP, 0), EventOf(1, EVENT_STEP, 0));
    EXPECT_FALSE(child->HasEvent(EVENT_DESTROY, 0));

    EXPECT_TRUE(child->HasAncestor(1));
    EXPECT_TRUE(child->HasAncestor(0));
    EXPECT_FALSE(child->HasAncestor(2)); // not its own ancestor
    EXPECT_FALSE(Object_Get(0)->HasAncestor(0));
    // A parent index that names no object links nothing and ends the chain.
    const CObject* orphan = Object_Get(3);
    EXPECT_EQ(orphan->m_parentIndex, 99);
    EXPECT_EQ(orphan->m_pParent, nullptr);
    EXPECT_FALSE(orphan->HasAncestor(0));
    EXPECT_EQ(Object_Get(0)->m_pChildren->Count(), 1);

    // Taking the inherited events away leaves the own ones.
    Object_Get(2)->RemoveInheritedEvents();
    Object_Get(1)->RemoveInheritedEvents();
    EXPECT_EQ(EventOf(2, EVENT_STEP, 0), nullptr);
    EXPECT_EQ(EventOf(1, EVENT_CREATE, 0), nullptr);
    EXPECT_NE(EventOf(1, EVENT_STEP, 0), nullptr);
}

TEST(ObjectChunk, CollisionEventsAreWidenedToDescendants)
{
    // obj_hunter collides with prey (children kid_a, kid_b; kid_a has
    // grandkid) and has its own collision event with kid_b, whose child
    // kid_b_child therefore keeps nothing of the prey event.
    World world(TraceCode("ev_hit_prey", "prey") + TraceCode("ev_hit_kid_b", "kid b") + R"(
object prey
end
object kid_a parent=prey
end
object kid_b parent=prey
end
object grandkid parent=kid_a
end
object kid_b_child parent=kid_b
end
object hunter
    event collision prey ev_hit_prey
    event collision kid_b ev_hit_kid_b
end
object hunter_child parent=hunter
end
)");
    const CEvent* prey = EventOf(5, EVENT_COLLISION, 0);
    const CEvent* kidB = EventOf(5, EVENT_COLLISION, 2);
    ASSERT_NE(prey, nullptr);
    ASSERT_NE(kidB, nullptr);
    EXPECT_NE(prey, kidB);
    EXPECT_EQ(EventOf(5, EVENT_COLLISION, 1), prey);
    EXPECT_EQ(EventOf(5, EVENT_COLLISION, 3), prey);
    EXPECT_EQ(EventOf(5, EVENT_COLLISION, 4), kidB); // below kid_b, which has its own
    // The child inherits the widened entries.
    for (int32_t target : {0, 1, 2, 3, 4})
        EXPECT_EQ(EventOf(6, EVENT_COLLISION, target), EventOf(5, EVENT_COLLISION, target)) << target;
    EXPECT_EQ(EventOf(6, EVENT_COLLISION, 4), kidB);
    for (int32_t i = 0; i <= 6; ++i)
        EXPECT_NE(Object_Get(i)->m_flags & OBJFLAG_WIDENED, 0) << i;
}

TEST(ObjectChunk, AParentChainThatLoopsIsRefused)
{
    struct Case
    {
        const char* what;
        const char* objects;
        const char* error;
    };
    const Case cases[] = {
        {"its own parent", "object a parent=a\nend\n",
         "Error on load\nOBJT: the parent chain of object 0 (a) loops back to it\n"},
        {"two objects", "object a parent=b\nend\nobject b parent=a\nend\n",
         "Error on load\nOBJT: the parent chain of object 0 (a) loops back to it\n"},
        {"a loop behind a tail",
         "object tail parent=c\nend\nobject a parent=b\nend\nobject b parent=a\nend\n"
         "object c parent=a\nend\n",
         "Error on load\nOBJT: the parent chain of object 1 (a) loops back to it\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LoadError(c.objects), c.error);
    }
    // A chain that ends is fine, however long.
    std::string chain = "object o0\nend\n";
    for (int i = 1; i < 300; ++i)
        chain += "object o" + std::to_string(i) + " parent=o" + std::to_string(i - 1) + "\nend\n";
    EXPECT_EQ(LoadError(chain), "");
}

TEST(ObjectChunk, DamagedRecordsAreLoadErrors)
{
    gamebuilder::GameFile model = gamebuilder::ParseSource(TraceCode("ev_step", "step") + R"(
object obj_a physics=1
    vertex 1 1
    event step 0 ev_step
end
)");
    const GameImage image(model.Build());
    const gamebuilder_test::ImageChunk objt = image.Chunk("OBJT");
    const uint32_t record = image.U32(objt.payload + 4) - uint32_t(objt.payload);
    // Version 17: vertices at 80, then E and E list offsets; the step list
    // holds one record {subtype, action count, first action offset}.
    const uint32_t table = record + 80 + 8;
    const uint32_t stepList = image.U32(objt.payload + table + 4 + 4 * 3) - uint32_t(objt.payload);
    const uint32_t eventRecord = image.U32(objt.payload + stepList + 4) - uint32_t(objt.payload);
    struct Case
    {
        const char* what;
        uint32_t at;
        uint32_t value;
        std::string error;
    };
    // Offsets inside the file but in another chunk, and counts that reach
    // past this one: a record holds everything of it in its own chunk.
    const uint32_t elsewhere = uint32_t(image.Chunk("STRG").payload);
    const uint64_t pairs = objt.payload + record + 80;
    const uint32_t pastTheChunk = uint32_t((objt.payload + objt.length - pairs) / 8 + 1);
    const std::string chunk =
        "the chunk (" + std::to_string(objt.length) + " bytes at " + std::to_string(objt.payload - 8) + ")";
    const Case cases[] = {
        {"record offset", 4, 0x7FFFFFF0u, "object 0 lies outside the file"},
        {"name", record, 0x7FFFFFF0u, "the name of object 0 lies outside the file"},
        {"vertex count", record + 64, 0x10000000u,
         "the 268435456 physics vertices of object 0 lie outside the file"},
        {"negative vertex count", record + 64, 0xFFFFFFFFu,
         "the 4294967295 physics vertices of object 0 lie outside the file"},
        {"event types", table, 0x40000000u,
         "the event table of object 0 (1073741824 types) runs past the end of the file"},
        {"event list", table + 4 + 4 * 3, 0x7FFFFFF0u,
         "the event list of type 3 of object 0 lies outside the file"},
        {"event count", stepList, 0x10000000u,
         "the event list of type 3 of object 0 runs past the end of the file"},
        {"event record", stepList + 4, 0x7FFFFFF0u,
         "event record 0 of type 3 of object 0 lies outside the file"},
        {"action offset", eventRecord + 8, 0x7FFFFFF0u,
         "the actions of event 3,0 of object 0 lie outside the file"},
        {"vertices past the chunk", record + 64, pastTheChunk,
         chunk + " does not hold the " + std::to_string(pastTheChunk) + " physics vertices of object 0"},
        {"event list in another chunk", table + 4 + 4 * 3, elsewhere,
         chunk + " does not hold the event list of type 3 of object 0"},
        {"event record in another chunk", stepList + 4, elsewhere,
         chunk + " does not hold event record 0 of type 3 of object 0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        gamebuilder::GameFile damaged = model;
        damaged.malform.pokes.push_back({"OBJT", c.at, c.value, 0});
        EXPECT_EQ(LoadError(damaged), std::string("Error on load\nOBJT: ") + c.error + "\n");
    }
    gamebuilder::GameFile shortChunk = model;
    shortChunk.malform.pokes.push_back({"OBJT", 0, 0x10000000u, 0});
    EXPECT_EQ(LoadError(shortChunk),
              "Error on load\nOBJT: the table of 268435456 objects runs past the end of the chunk\n");
}

// A chunk moved in the file, every length right, keeps the offsets of its
// old place. Swapped with the code list before it, the object chunk has its
// record read 16 bytes on, where the count of event types stands for the
// count of physics vertices: they reach past the chunk.
TEST(ObjectChunk, AChunkMovedInTheFileIsALoadError)
{
    const GameImage image(gamebuilder::BuildFromSource("code ev\n    exit.i\nend\nglob ev\nobject a\nend\n"));
    const GameImage moved(image.WithChunksSwapped("GLOB", "OBJT"));
    const gamebuilder_test::ImageChunk objt = moved.Chunk("OBJT");
    EXPECT_EQ(LoadError(moved.Bytes()), "Error on load\nOBJT: the chunk (" + std::to_string(objt.length) +
                                            " bytes at " + std::to_string(objt.payload - 8) +
                                            ") does not hold the 15 physics vertices of object 0\n");
    EXPECT_EQ(LoadError(image.Bytes()), "");
}

TEST(ObjectChunk, EventsWithoutActionsHaveNoCode)
{
    World world(TraceCode("ev_real", "real") + R"(
object obj_a
    event step 0 -
    event step 1 null
    event step 2 9999
    event step 3 -1
    event step 4 ev_real
end
)");
    for (int32_t subtype = 0; subtype < 4; ++subtype)
    {
        SCOPED_TRACE(subtype);
        const CEvent* event = EventOf(0, EVENT_STEP, subtype);
        ASSERT_NE(event, nullptr);          // the event exists ...
        EXPECT_EQ(event->m_pCode, nullptr); // ... and runs nothing
    }
    EXPECT_NE(EventOf(0, EVENT_STEP, 4)->m_pCode, nullptr);
    CInstance* a = world.Create(0);
    for (int32_t subtype = 0; subtype <= 4; ++subtype)
        PerformEvent(a, a, 0, EVENT_STEP, subtype);
    EXPECT_EQ(TraceTags(), std::vector<std::string>{"real"});
}

TEST(ObjectChunk, DeletingAnObjectLeavesNothingPointingAtIt)
{
    World world(R"(
object base
end
object middle parent=base
end
object leaf parent=middle
end
)");
    CInstance* m = world.Create(1);
    CInstance* l = world.Create(2);
    EXPECT_EQ(AllIds(0), (std::vector<int32_t>{m->m_id, l->m_id}));
    EXPECT_TRUE(Object_Delete(1));
    EXPECT_FALSE(Object_Exists(1));
    EXPECT_EQ(Object_Get(2)->m_pParent, nullptr);
    EXPECT_EQ(Object_Get(2)->m_parentIndex, 1);
    EXPECT_EQ(Object_Get(0)->m_pChildren->Count(), 0);
    EXPECT_EQ(m->m_pObject, nullptr);
    EXPECT_EQ(m->m_pListObject, nullptr);
    // The base's lists no longer hold what only the deleted object let go of.
    EXPECT_TRUE(AllIds(0).empty());
    EXPECT_EQ(AllIds(2), std::vector<int32_t>{l->m_id});
    l->LeaveObjectLists();
    EXPECT_TRUE(AllIds(2).empty());
}

TEST(ObjectLists, ListsPerEventAndTheCollidingPairs)
{
    const std::string source = TraceCode("ev", "x") + R"(
object a
    event step 0 ev
    event alarm 12 ev
    event collision b ev
end
object b
    event step 0 ev
    event draw 77 ev
    event keypress 128 ev
end
object c parent=b
end
object d
    event keyboard 200 ev
    event keyrelease 255 ev
    event mouse 200 ev
    event cleanup 0 ev
end
)";
    {
        World world(source);
        ObjectLists_Build();
        auto list = [](int32_t type, int32_t subtype)
        {
            const ObjectEventList* l = ObjectLists_Get(type, subtype);
            return std::vector<int32_t>(l->begin(), l->end());
        };
        EXPECT_EQ(list(EVENT_STEP, 0), (std::vector<int32_t>{0, 1, 2})); // c inherits b's
        EXPECT_EQ(list(EVENT_ALARM, 12), std::vector<int32_t>{0});
        EXPECT_EQ(list(EVENT_DRAW, 77), (std::vector<int32_t>{1, 2}));
        EXPECT_EQ(list(EVENT_KEYPRESS, 128), (std::vector<int32_t>{1, 2}));
        // Key events are listed for every key code; other types up to their
        // highest subtype.
        EXPECT_EQ(list(EVENT_KEYBOARD, 200), std::vector<int32_t>{3});
        EXPECT_EQ(list(EVENT_KEYRELEASE, 255), std::vector<int32_t>{3});
        EXPECT_TRUE(list(EVENT_MOUSE, 200).empty()); // beyond the highest subtype listed
        EXPECT_TRUE(list(EVENT_COLLISION, 1).empty());
        EXPECT_TRUE(list(EVENT_CLEANUP, 0).empty());
        EXPECT_EQ(ObjectLists_Get(15, 0), nullptr);
        // The collision with b was widened to b's child c. The feature
        // word is 0 here: no object uses physics, so no pairs are recorded.
        for (int32_t i : {0, 1, 2})
            EXPECT_NE(Object_Get(i)->m_flags & OBJFLAG_COLLIDES, 0) << i;
        EXPECT_EQ(Object_Get(3)->m_flags & OBJFLAG_COLLIDES, 0);
        EXPECT_EQ(ObjectLists_CollisionPairCount(), 0);
    }
    struct Case
    {
        const char* what;
        std::string header;
        std::string extra;
        int pairs;
    };
    const std::string bit57 = "header_bytes 0x70 0000000000000002\n";
    const Case cases[] = {
        {"bit 57 clear", "bytecode 17\nheader_bytes 0x70 fffffffffffffffd\n", "", 0},
        {"bit 57 set", "bytecode 17\n" + bit57, "", 2},
        {"an object uses physics", "bytecode 17\nheader_bytes 0x70 0000000000000000\n",
         "object phys physics=1\nend\n", 2},
        {"a header older than 12", "bytecode 11\n", "", 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        World world(c.header + source + c.extra);
        ObjectLists_Build();
        EXPECT_EQ(ObjectLists_CollisionPairCount(), c.pairs);
        if (c.pairs > 0)
        {
            EXPECT_TRUE(ObjectLists_HasCollisionPair(1, 0));
            EXPECT_TRUE(ObjectLists_HasCollisionPair(0, 2));
            EXPECT_FALSE(ObjectLists_HasCollisionPair(1, 2));
        }
        EXPECT_NE(Object_Get(0)->m_flags & OBJFLAG_COLLIDES, 0);
        EXPECT_NE(Object_Get(1)->m_flags & OBJFLAG_COLLIDES, 0);
    }
}

TEST(ObjectChunk, AQueriedObjectAndItsDescendantsAreTracked)
{
    World world(R"(
object top
end
object mid parent=top
end
object leaf parent=mid
end
object other_branch parent=top
end
object below parent=other_branch
end
)");
    Object_Get(3)->m_flags |= OBJFLAG_COLLIDES; // other_branch collides already: its subtree is left alone
    Object_Get(0)->MarkQueried();
    EXPECT_NE(Object_Get(0)->m_flags & OBJFLAG_TRACKED, 0);
    EXPECT_NE(Object_Get(1)->m_flags & OBJFLAG_TRACKED, 0);
    EXPECT_NE(Object_Get(2)->m_flags & OBJFLAG_TRACKED, 0);
    EXPECT_EQ(Object_Get(3)->m_flags & OBJFLAG_TRACKED, 0);
    EXPECT_EQ(Object_Get(4)->m_flags & OBJFLAG_TRACKED, 0);
    // An object that collides already changes nothing, below it neither.
    Object_Get(3)->MarkQueried();
    EXPECT_EQ(Object_Get(3)->m_flags & OBJFLAG_TRACKED, 0);
    EXPECT_EQ(Object_Get(4)->m_flags & OBJFLAG_TRACKED, 0);
}

// The event map answers look-ups of absent events from its key filter and
// repeated ones from the entry found last: both must follow every change.
// 200 keys fill every bit of the filter many times over, removals shift
// the entries the map keeps (and so the last one found), a shrink moves
// them, and a clear empties the filter.
TEST(ObjectEventMap, LookUpsFollowEveryChange)
{
    std::vector<CEvent*> events(200);
    for (size_t i = 0; i < events.size(); ++i)
        events[i] = reinterpret_cast<CEvent*>(uintptr_t(0x1000 + 16 * i));
    auto key = [](size_t i) { return Event_Key(int32_t(i % 15), int32_t(i * 7)); };
    ObjectEventMap map(8);
    auto expectHolds = [&](const std::vector<bool>& held)
    {
        for (size_t i = 0; i < events.size(); ++i)
        {
            const ObjectEventMap::Entry* e = map.Find(key(i));
            // Twice: the second answer comes from the entry found last.
            const ObjectEventMap::Entry* again = map.Find(key(i));
            EXPECT_EQ(e != nullptr ? e->value : nullptr, held[i] ? events[i] : nullptr) << i;
            EXPECT_EQ(again, e) << i;
        }
    };
    std::vector<bool> held(events.size(), false);
    expectHolds(held);
    for (size_t i = 0; i < events.size(); i += 2)
    {
        map.Insert(key(i), events[i]);
        held[i] = true;
    }
    expectHolds(held);
    for (size_t i = 0; i < events.size(); i += 4)
    {
        ASSERT_NE(map.Find(key(i)), nullptr);
        map.Remove(key(i));
        held[i] = false;
        EXPECT_EQ(map.Find(key(i)), nullptr) << i;
    }
    expectHolds(held);
    // A key given another event answers the new one at once.
    ASSERT_NE(map.Find(key(2)), nullptr);
    map.Insert(key(2), events[3]);
    EXPECT_EQ(map.Find(key(2))->value, events[3]);
    map.Insert(key(2), events[2]);
    for (size_t i = 0; i < events.size(); i += 4)
        map.Remove(key(i + 2));
    for (size_t i = 0; i < events.size(); i += 4)
        held[i + 2] = false;
    map.Shrink();
    expectHolds(held);
    map.Clear();
    expectHolds(std::vector<bool>(events.size(), false));
    map.Insert(key(5), events[5]);
    EXPECT_EQ(map.Find(key(5))->value, events[5]);
}
