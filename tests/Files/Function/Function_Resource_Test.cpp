// The object, timeline and room rows of the resource family: the table in
// its order, what each builtin gives and changes, the parent changes that
// are refused before anything changes, events that object_event_clear
// removes, and room_instance_clear.
#include "Function_TestSupport.h"
#include "Function_ValueSupport.h"

#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_Main.h"
#include "Files/Object/Object_TestSupport.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "TestSupport/TestLog.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace objtest;
using fntest::Call;
using fntest::CallError;
using fntest::Value;

namespace
{

// Slots are numbered in the order of the text, and a dash leaves one empty: obj_a, obj_b and obj_c
// are objects 0 to 2, object 3 is a hole, and timeline 1 is a hole after tl_main. The parents form
// the chain obj_c, obj_b, obj_a, so obj_a's two events reach the others by inheritance. Inserting
// an entry changes the numbers that the tests below expect.
const char* kObjects = R"(
code ev_a_create
    exit.i
end
code ev_a_hit
    exit.i
end
code ev_c_step
    exit.i
end
code tick
    exit.i
end
script txs_Script_tick tick
object obj_a sprite=3 solid=1 mask=2
    event create 0 ev_a_create
    event collision obj_target ev_a_hit
end
object obj_b parent=obj_a visible=0 persistent=1
end
object obj_c parent=obj_b physics=1
    event step 0 ev_c_step
end
object -
object obj_target
end
object obj_child_of_target parent=obj_target
end
object obj_lone
end
timeline tl_main
    moment 0 tick
    moment 10 tick
end
timeline -
room r0
    instance obj_a 0 0
    instance obj_lone 0 0
end
)";

// A world whose resource rows are registered, with a started game.
struct ResourceWorld
{
    explicit ResourceWorld(const char* source = kObjects) : world(source) { InitResourceFunctions(); }
    World world;
};

using fntest::Table;

// Registers the resource family with the version 2 flag set as asked. The flag is global, so its
// earlier value is put back afterwards and later tests see the game file as it was.
Table RegisteredResourceRows(bool version2)
{
    const bool was = g_GameFile.version2Mode;
    g_GameFile.version2Mode = version2;
    Table table = fntest::RegisteredBy(InitResourceFunctions);
    g_GameFile.version2Mode = was;
    return table;
}

// Tells whether an object is in the shared list for an event type and subtype. GetEvent asks the
// object itself, while this asks the lists, so the tests check both after a change.
bool Lists(int32_t type, int32_t subtype, int32_t object)
{
    const ObjectEventList* list = ObjectLists_Get(type, subtype);
    // A missing list counts as empty: the null test comes first in the condition, so Count is not
    // called on it and the function gives false.
    for (int32_t i = 0; list != nullptr && i < list->Count(); ++i)
    {
        if ((*list)[i] == object)
            return true;
    }
    return false;
}

} // namespace

// Checks one continuous run of the resource table: the last path row, 10 timeline rows, 20 object
// rows and the first room row. It runs with the version 2 flag off and on, and the run must be the
// same both times.
TEST(ResourceRegistration, TimelineObjectAndRoomRowsInTheirOrder)
{
    const Table timelines = {{"timeline_exists", 1},       {"timeline_get_name", 1},
                             {"timeline_add", 0},          {"timeline_delete", 1},
                             {"timeline_moment_clear", 2}, {"timeline_clear", 1},
                             {"timeline_moment_add", 3},   {"timeline_moment_add_script", 3},
                             {"timeline_size", 1},         {"timeline_max_moment", 1}};
    const Table objects = {{"object_exists", 1},      {"object_get_name", 1},
                           {"object_get_sprite", 1},  {"object_get_solid", 1},
                           {"object_get_visible", 1}, {"object_get_persistent", 1},
                           {"object_get_mask", 1},    {"object_get_parent", 1},
                           {"object_get_physics", 1}, {"object_is_ancestor", 2},
                           {"object_set_sprite", 2},  {"object_set_solid", 2},
                           {"object_set_visible", 2}, {"object_set_persistent", 2},
                           {"object_set_mask", 2},    {"object_set_parent", 2},
                           {"object_add", 0},         {"object_delete", 1},
                           {"object_event_clear", 3}, {"object_event_add", 4}};
    for (bool v2 : {false, true})
    {
        // After the path rows.
        const Table table = RegisteredResourceRows(v2);
        size_t at = 0;
        // Finds where the timelines start instead of counting the path rows. If the row is not
        // there, at ends as table.size(), and the size check below fails because size plus 30
        // exceeds size.
        while (at < table.size() && table[at].first != "timeline_exists")
            ++at;
        ASSERT_GT(at, 0u) << v2;
        EXPECT_EQ(table[at - 1].first, "path_shift") << v2;
        // Must hold before the slice is taken, since its end iterator, at + 30, may not lie past
        // the end of the table.
        ASSERT_GE(table.size(), at + timelines.size() + objects.size()) << v2;
        Table rows(table.begin() + long(at), table.begin() + long(at + timelines.size() + objects.size()));
        Table expected = timelines;
        expected.insert(expected.end(), objects.begin(), objects.end());
        EXPECT_EQ(rows, expected) << v2;
        // The rooms follow.
        EXPECT_EQ(table[at + timelines.size() + objects.size()].first, "room_exists") << v2;
    }
}

TEST(ObjectBuiltins, ReadAndSetTheDefinition)
{
    ResourceWorld w;
    const int32_t a = Object_FindByName("obj_a"), b = Object_FindByName("obj_b"),
                  c = Object_FindByName("obj_c");
    // Two ways for an index to name no object: 3 lies inside the table but its slot is empty, and
    // 999 lies beyond the end.
    const int32_t hole = 3, missing = 999;
    struct Row
    {
        const char* name;
        std::vector<Value> args;
        double result;
    };
    // For an object that does not exist, sprite, mask and parent give -1 and solid gives 0. Solid
    // is not inherited: obj_a has it, while its child obj_b reads 0. Ancestry follows the whole
    // chain upwards, so obj_c has both obj_b and obj_a as ancestors, but an object is not its own
    // ancestor.
    const std::vector<Row> rows = {
        {"object_exists", {a}, 1},
        {"object_exists", {hole}, 0},
        {"object_exists", {-1}, 0},
        {"object_get_sprite", {a}, 3},
        {"object_get_sprite", {missing}, -1},
        {"object_get_solid", {a}, 1},
        {"object_get_solid", {b}, 0},
        {"object_get_solid", {missing}, 0},
        {"object_get_visible", {a}, 1},
        {"object_get_visible", {b}, 0},
        {"object_get_persistent", {b}, 1},
        {"object_get_persistent", {a}, 0},
        {"object_get_mask", {a}, 2},
        {"object_get_mask", {missing}, -1},
        {"object_get_parent", {c}, double(b)},
        {"object_get_parent", {a}, -1},
        {"object_get_parent", {missing}, -1},
        {"object_get_physics", {c}, 1},
        {"object_get_physics", {a}, 0},
        {"object_is_ancestor", {c, a}, 1},
        {"object_is_ancestor", {c, b}, 1},
        {"object_is_ancestor", {a, c}, 0},
        {"object_is_ancestor", {a, a}, 0},
        {"object_is_ancestor", {missing, a}, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(fntest::CallArgs(r.name, r.args).Real(), r.result)
            << r.name << "(" << r.args[0].Real() << ")";
    EXPECT_EQ(Call("object_get_name", {a}).Text(), "obj_a");
    EXPECT_EQ(Call("object_get_name", {hole}).Text(), "<undefined>");

    // Each new value differs from the old one, so a setter without effect would be noticed: obj_a
    // goes from sprite 3 to 9, from mask 2 to 4, from solid to not solid and from not persistent
    // to persistent, and obj_b from hidden to visible.
    Call("object_set_sprite", {a, 9});
    Call("object_set_mask", {a, 4});
    Call("object_set_solid", {a, 0});
    Call("object_set_visible", {b, 1});
    Call("object_set_persistent", {a, 1});
    // Read from the object itself, so that a getter and a setter agreeing on the wrong field would
    // not pass.
    const CObject* oa = Object_Get(a);
    EXPECT_EQ(oa->m_spriteIndex, 9);
    EXPECT_EQ(oa->m_maskIndex, 4);
    // Solid, visible and persistent are bits of one field, so each is tested with its mask;
    // setting persistent on obj_a after clearing solid must leave solid clear.
    EXPECT_EQ(oa->m_flags & OBJFLAG_SOLID, 0);
    EXPECT_NE(oa->m_flags & OBJFLAG_PERSISTENT, 0);
    EXPECT_NE(Object_Get(b)->m_flags & OBJFLAG_VISIBLE, 0);
    // Nothing for an object that does not exist.
    Call("object_set_sprite", {missing, 1});

    // The new object goes at the end, so its index is the count less one; the hole at index 3 is
    // not filled.
    const double added = Call("object_add").Real();
    EXPECT_EQ(added, double(g_ObjectCount - 1));
    EXPECT_EQ(Call("object_get_name", {added}).Text(), "__ZrInternalObject__" + std::to_string(int(added)));
    EXPECT_EQ(Call("object_delete", {added}).Real(), 1.0);
    EXPECT_EQ(Call("object_exists", {added}).Real(), 0.0);
    // A second delete of the same index is an error and not a quiet no-op, unlike a setter on an
    // object that does not exist.
    EXPECT_EQ(CallError("object_delete", {added}), "Trying to delete non-existing object.");

    MainLogCapture log;
    EXPECT_EQ(Call("object_event_add", {a, 0, 0, 0}).Kind(), KIND_UNDEFINED);
    EXPECT_EQ(log.Text(), "object_event_add :: deprecated function\n");
}

TEST(ObjectBuiltins, SetParentRefusesALoopAndAMissingParentBeforeChangingAnything)
{
    ResourceWorld w;
    const int32_t a = Object_FindByName("obj_a"), b = Object_FindByName("obj_b"),
                  c = Object_FindByName("obj_c");
    const int32_t lone = Object_FindByName("obj_lone");
    const CEvent* create = Object_Get(a)->GetEvent(EVENT_CREATE, 0);
    ASSERT_NE(create, nullptr);
    // Inheritance shares the event: obj_c, two levels down, gives the very same CEvent pointer as
    // obj_a. The checks after each refusal can therefore compare pointers.
    ASSERT_EQ(Object_Get(c)->GetEvent(EVENT_CREATE, 0), create);

    struct Refusal
    {
        int32_t object, parent;
        const char* message;
    };
    // obj_c already has obj_a above it through obj_b, so putting obj_a under obj_c or obj_b would
    // close a loop. Parents 999 and 3 do not exist, the second being the hole. One world serves
    // all four cases because a refused call leaves it unchanged.
    for (const Refusal& r :
         {Refusal{a, c, "Creating a cycle in the parent relation."},
          Refusal{a, b, "Creating a cycle in the parent relation."},
          Refusal{b, 999, "Setting a non-existing parent."}, Refusal{b, 3, "Setting a non-existing parent."}})
    {
        EXPECT_EQ(CallError("object_set_parent", {r.object, r.parent}), r.message)
            << r.object << "," << r.parent;
        // Parents and inherited events are as they were.
        EXPECT_EQ(Object_Get(a)->m_parentIndex, -1);
        EXPECT_EQ(Object_Get(b)->m_parentIndex, a);
        EXPECT_EQ(Object_Get(c)->m_parentIndex, b);
        EXPECT_EQ(Object_Get(b)->GetEvent(EVENT_CREATE, 0), create);
        EXPECT_EQ(Object_Get(c)->GetEvent(EVENT_CREATE, 0), create);
    }
    // Its own parent, or an object that does not exist: nothing.
    EXPECT_EQ(CallError("object_set_parent", {b, b}), "");
    EXPECT_EQ(CallError("object_set_parent", {999, a}), "");
    EXPECT_EQ(Object_Get(b)->m_parentIndex, a);

    // A real change: obj_c (with an instance) moves under obj_lone. It
    // inherits obj_lone's events (none) and loses obj_a's; the instance
    // leaves obj_a's and obj_b's all-instances lists for obj_lone's.
    CInstance* instance = w.world.Create(c);
    // An all-instances list includes the instances of descendants, so the instance of obj_c shows
    // up under obj_a.
    EXPECT_EQ(AllIds(a), (std::vector<int32_t>{instance->m_id}));
    EXPECT_EQ(CallError("object_set_parent", {c, lone}), "");
    EXPECT_EQ(Object_Get(c)->m_parentIndex, lone);
    EXPECT_EQ(Object_Get(c)->m_pParent, Object_Get(lone));
    EXPECT_EQ(Object_Get(c)->GetEvent(EVENT_CREATE, 0), nullptr);
    // The object keeps its own step event but is not listed for the create event it had from
    // obj_a.
    EXPECT_FALSE(Lists(EVENT_CREATE, 0, c));
    EXPECT_TRUE(Lists(EVENT_STEP, 0, c));
    EXPECT_TRUE(AllIds(a).empty());
    EXPECT_TRUE(AllIds(b).empty());
    EXPECT_EQ(AllIds(lone), (std::vector<int32_t>{instance->m_id}));
    EXPECT_EQ(Call("object_is_ancestor", {c, lone}).Real(), 1.0);
    // Now obj_a may take obj_c as its parent, and inherits its step event.
    EXPECT_EQ(CallError("object_set_parent", {a, c}), "");
    // The same request was refused as a loop at the start. It is allowed now because obj_c's chain
    // leads to obj_lone and no longer to obj_a.
    EXPECT_NE(Object_Get(a)->GetEvent(EVENT_STEP, 0), nullptr);
    EXPECT_EQ(Object_Get(a)->GetEvent(EVENT_CREATE, 0), create);
    // obj_b is still under obj_a, so it receives the step event from obj_c two levels up. The test
    // makes no call to rebuild the lists, so object_set_parent must have brought them up to date
    // for descendants as well.
    EXPECT_TRUE(Lists(EVENT_STEP, 0, b));
    // A negative parent clears it.
    EXPECT_EQ(CallError("object_set_parent", {a, -1}), "");
    EXPECT_EQ(Object_Get(a)->m_parentIndex, -1);
    EXPECT_EQ(Object_Get(a)->m_pParent, nullptr);
    EXPECT_EQ(Object_Get(a)->GetEvent(EVENT_STEP, 0), nullptr);
    EXPECT_FALSE(Lists(EVENT_STEP, 0, a));
}

// object_event_clear removes an event only from the object that defines it, and the removal then
// has to reach the descendants that inherit the event and the collision keys widened to the
// target's children.
TEST(ObjectBuiltins, EventClearRemovesTheEventWithWhatInheritedAndWidenedIt)
{
    ResourceWorld w;
    const int32_t a = Object_FindByName("obj_a"), b = Object_FindByName("obj_b"),
                  c = Object_FindByName("obj_c");
    const int32_t target = Object_FindByName("obj_target"), child = Object_FindByName("obj_child_of_target");
    ObjectLists_Build();
    ASSERT_TRUE(Lists(EVENT_CREATE, 0, b));
    ASSERT_NE(Object_Get(a)->GetEvent(EVENT_COLLISION, child), nullptr); // widened to the target's child

    // An event obj_b only inherits is not its own: nothing changes.
    Call("object_event_clear", {b, EVENT_CREATE, 0});
    EXPECT_NE(Object_Get(b)->GetEvent(EVENT_CREATE, 0), nullptr);
    // Nor does a key obj_a holds only by widening.
    Call("object_event_clear", {a, EVENT_COLLISION, child});
    EXPECT_NE(Object_Get(a)->GetEvent(EVENT_COLLISION, target), nullptr);

    Call("object_event_clear", {a, EVENT_CREATE, 0});
    for (int32_t o : {a, b, c})
    {
        EXPECT_EQ(Object_Get(o)->GetEvent(EVENT_CREATE, 0), nullptr) << o;
        EXPECT_FALSE(Lists(EVENT_CREATE, 0, o)) << o;
    }
    // Cleared by the target it was defined for; the key for obj_child_of_target came from the same
    // event and has to go with it, for obj_a and its descendants.
    Call("object_event_clear", {a, EVENT_COLLISION, target});
    for (int32_t o : {a, b, c})
    {
        EXPECT_EQ(Object_Get(o)->GetEvent(EVENT_COLLISION, target), nullptr) << o;
        EXPECT_EQ(Object_Get(o)->GetEvent(EVENT_COLLISION, child), nullptr) << o;
    }
    // Other events stay.
    EXPECT_NE(Object_Get(c)->GetEvent(EVENT_STEP, 0), nullptr);
    EXPECT_TRUE(Lists(EVENT_STEP, 0, c));
}

TEST(TimeLineBuiltins, LookUpSizeMomentsAndTheirScripts)
{
    ResourceWorld w;
    EXPECT_EQ(Call("timeline_exists", {0}).Real(), 1.0);
    EXPECT_EQ(Call("timeline_exists", {1}).Real(), 0.0);
    EXPECT_EQ(Call("timeline_exists", {7}).Real(), 0.0);
    EXPECT_EQ(Call("timeline_get_name", {0}).Text(), "tl_main");
    EXPECT_EQ(Call("timeline_get_name", {1}).Text(), "<undefined>");
    EXPECT_EQ(Call("timeline_size", {0}).Real(), 2.0);
    // A timeline that does not exist gives -1, which keeps it apart from an existing empty one,
    // where size and largest moment are 0.
    EXPECT_EQ(Call("timeline_size", {1}).Real(), -1.0);
    EXPECT_EQ(Call("timeline_max_moment", {0}).Real(), 10.0);
    EXPECT_EQ(Call("timeline_max_moment", {5}).Real(), -1.0);

    const double added = Call("timeline_add").Real();
    // Index 2 follows tl_main at 0 and the hole at 1, so the hole is not reused.
    EXPECT_EQ(added, 2.0);
    EXPECT_EQ(Call("timeline_get_name", {added}).Text(), "__newtimeline2");
    EXPECT_EQ(Call("timeline_size", {added}).Real(), 0.0);
    EXPECT_EQ(Call("timeline_max_moment", {added}).Real(), 0.0);
    // A script by index, then by method; a second script at the same time
    // runs in place of the first.
    Call("timeline_moment_add_script", {added, 20, 100000});
    // Added after moment 20 but found at position 0 below: moments are kept in order of time, not
    // of adding.
    Call("timeline_moment_add_script", {added, 5, 100000});
    const Value method = Call("method", {Value(), Value(100000)});
    Call("timeline_moment_add_script", {added, 5, method});
    const CTimeLine* line = TimeLine_Data(2);
    ASSERT_NE(line, nullptr);
    // Three scripts were added, but two of them at time 5, so only the moments 5 and 20 remain.
    EXPECT_EQ(line->GetCount(), 2);
    EXPECT_EQ(line->GetTime(0), 5);
    // The entry is the one from the method, the last added at time 5. It holds the script index
    // shifted up by one bit with the lowest bit set: 100000 becomes 200001.
    EXPECT_EQ(line->GetEvent(0), (uint64_t(100000) << 1) | 1u);
    EXPECT_EQ(Call("timeline_max_moment", {added}).Real(), 20.0);
    Call("timeline_moment_clear", {added, 5});
    EXPECT_EQ(Call("timeline_size", {added}).Real(), 1.0);
    Call("timeline_clear", {added});
    EXPECT_EQ(Call("timeline_size", {added}).Real(), 0.0);
    EXPECT_EQ(Call("timeline_delete", {added}).Real(), 1.0);
    EXPECT_EQ(CallError("timeline_delete", {added}), "Trying to delete non-existing timeline.");

    MainLogCapture log;
    EXPECT_EQ(Call("timeline_moment_add", {0, 1, 2}).Kind(), KIND_UNDEFINED);
    EXPECT_EQ(log.Text(), "timeline_moment_add :: deprecated function\n");
    EXPECT_EQ(Call("timeline_size", {0}).Real(), 2.0);
}

TEST(RoomBuiltins, InstanceClearLeavesTheRoomWithoutItsInstances)
{
    ResourceWorld w;
    EXPECT_EQ(Room_Data(0)->m_pInstanceDefs->count, 2);
    Call("room_instance_clear", {0});
    EXPECT_EQ(Room_Data(0)->m_pInstanceDefs->count, 0);
    Call("room_instance_clear", {9}); // no room: nothing
    // The room starts without them; one added afterwards is made.
    const double id = Call("room_instance_add", {0, 5, 6, Object_FindByName("obj_lone")}).Real();
    // The current room is global. It is set to null so that the check after StartRoom shows that
    // this call made one.
    Run_Room = nullptr;
    StartRoom(0, false);
    ASSERT_NE(Run_Room, nullptr);
    EXPECT_EQ(ActiveIds(*Run_Room), (std::vector<int32_t>{int32_t(id)}));
    // Puts the global state back: kept running rooms first, then the current room, then the room
    // definitions.
    Run_FreeKeptRooms();
    Run_Room = nullptr;
    Room_FreeAll();
}

// The caption is the room's own copy of the text; a room index that names
// no room reads nothing and changes nothing.
TEST(RoomBuiltins, SetCaptionKeepsItsOwnCopy)
{
    ResourceWorld w;
    std::string text = "First";
    Call("room_set_caption", {0, text.c_str()});
    // Changes the caller's buffer after the call. A room that kept the pointer would now read
    // Xirst.
    text[0] = 'X';
    ASSERT_NE(Room_Data(0)->m_pCaption, nullptr);
    EXPECT_STREQ(Room_Data(0)->m_pCaption, "First");
    Call("room_set_caption", {0, 12.5}); // a number in its text form
    EXPECT_STREQ(Room_Data(0)->m_pCaption, "12.50");
    Room_Data(0)->SetCaption("");
    EXPECT_STREQ(Room_Data(0)->m_pCaption, "");
    Call("room_set_caption", {9, "none"});
    Room_FreeAll();
}

// The setters read their value only for a room (and a view) that exists: a
// value of the wrong kind is reported for room 0 and its view 1, not for a
// room index or view that names none.
TEST(RoomBuiltins, SettersReadTheValueOnlyWhenTheRoomAndViewExist)
{
    ResourceWorld w;
    const Value bad = fntest::ArrayOf({}); // no setter takes an array
    struct SetterCase
    {
        const char* name;
        std::vector<Value> unnamed; // a room or view that does not exist, then bad values
        std::vector<Value> named;   // room 0 (and view 1), then bad values
        const char* message;
    };
    // Arguments are read from left to right, and the first bad one is reported. To reach a later
    // argument, a case gives good values before it: room_set_background_colour is called with 0xff
    // second to get to the third. In the view cases, 8 and -1 name no view, while 1 does.
    const std::vector<SetterCase> cases = {
        {"room_set_width", {9, bad}, {0, bad}, "room_set_width argument 2 incorrect type (array)"},
        {"room_set_height", {-1, bad}, {0, bad}, "room_set_height argument 2 incorrect type (array)"},
        {"room_set_caption", {9, bad}, {0, bad}, "room_set_caption argument 2 incorrect type (array)"},
        {"room_set_persistent", {9, bad}, {0, bad}, "room_set_persistent argument 2 incorrect type (array)"},
        {"room_set_background_colour",
         {9, bad, bad},
         {0, bad, bad},
         "room_set_background_colour argument 2 incorrect type (array)"},
        {"room_set_background_colour",
         {9, 0xff, bad},
         {0, 0xff, bad},
         "room_set_background_colour argument 3 incorrect type (array)"},
        {"room_set_view_enabled",
         {9, bad},
         {0, bad},
         "room_set_view_enabled argument 2 incorrect type (array)"},
        {"room_set_viewport",
         {0, 8, bad, bad, bad, bad, bad},
         {0, 1, bad, bad, bad, bad, bad},
         "room_set_viewport argument 3 incorrect type (array)"},
        {"room_set_viewport",
         {9, 1, true, 1, 2, 3, bad},
         {0, 1, true, 1, 2, 3, bad},
         "room_set_viewport argument 7 incorrect type (array)"},
        {"room_set_camera", {0, -1, bad}, {0, 1, bad}, "room_set_camera argument 3 incorrect type (array)"},
    };
    // Gives the message of a script error, or empty text when the call returns. An exception of
    // another type is not caught and fails the test.
    auto error = [](const char* name, const std::vector<Value>& args) -> std::string {
        try
        {
            fntest::CallArgs(name, args);
        }
        catch (const ZrTXSException& e)
        {
            return e.Message();
        }
        return "";
    };
    for (const SetterCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error(c.name, c.unnamed), "");
        const std::string reported = error(c.name, c.named);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test, and any text the error adds after the message is ignored.
        EXPECT_EQ(reported.rfind(c.message, 0), 0u) << reported;
    }
    // The view index is read whether or not the room exists.
    EXPECT_EQ(CallError("room_set_camera", {9, bad, 0}).rfind("room_set_camera argument 2 incorrect type", 0),
              0u);
    Room_FreeAll();
}
