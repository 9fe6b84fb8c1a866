// Running events: own and inherited events with the running event's
// identity, the event builtins, the nesting limit, the rule for pending room
// changes, argument_relative, and the long event names.
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Error.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Object/Object_TestSupport.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/Support/Support_DsMap.h"

#include <gtest/gtest.h>

using namespace objtest;

namespace
{

// A block that traces TAG, then calls BUILTIN with small integer arguments
// (handed over through globals, last argument pushed first).
std::string TraceAndCall(const std::string& name, const std::string& tag, const std::string& builtin,
                         const std::vector<int>& args)
{
    // The erase cuts the closing exit and end off the finished block so that the call can be
    // appended to it. It relies on TraceCode ending its text in exactly these two lines; if rfind
    // found nothing, erase would throw std::out_of_range.
    std::string code = TraceCode(name, tag);
    code.erase(code.rfind("    exit.i\nend\n"));
    // Every argument is first stored in a global of its own, so the pushes below can take them in
    // reverse. For {3, 8, 64} arg0 to arg2 become 3, 8 and 64, and the pushes go 64, 8, 3. With no
    // arguments both loops add nothing.
    for (size_t i = 0; i < args.size(); ++i)
        code +=
            "    push.e " + std::to_string(args[i]) + "\n    pop.v.i global.arg" + std::to_string(i) + "\n";
    // The decrement sits in the condition because i is unsigned: the body sees size-1 down to 0,
    // and an empty list stops at once instead of wrapping round.
    for (size_t i = args.size(); i-- > 0;)
        code += "    push.v global.arg" + std::to_string(i) + "\n";
    // The count given to the call must match the pushes above, and popz.v drops the builtin's
    // result before the block exits.
    code += "    call.i " + builtin + " " + std::to_string(args.size()) + "\n    popz.v\n    exit.i\nend\n";
    return code;
}

void GotoRoom(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // Stands for game code asking for a room change. The walk test looks for this same 5 after
    // each walk, so the two values must change together.
    PendingRoomCommand = 5;
}

// Starts as true so that the test's check for false can pass only if ProbeRelative really ran
// inside the event.
bool g_RelativeSeen = true;
void ProbeRelative(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    g_RelativeSeen = Code_GetArgumentRelative();
}

// kEvents calls goto_room and probe_relative by name, so each World built from that source is
// given these options.
vmtest::GameOptions EventOptions()
{
    vmtest::GameOptions options;
    options.builtins.push_back({"goto_room", GotoRoom, 0});
    options.builtins.push_back({"probe_relative", ProbeRelative, 0});
    return options;
}

// The tests and the numeric arguments here name objects by their order in the text: grandparent 0,
// parent 1, child 2, other_obj 3, looper 4, goer 5, walker 6. A new object belongs at the end, or
// those numbers shift. For example {3, 8, 64} means other_obj's draw event 64, and {4, 0, 0} is
// looper's own create, which makes it call itself without end.
const std::string kEvents =
    TraceCode("ev_gp_step", "gp step") + TraceCode("ev_gp_user3", "gp user 3") +
    TraceCode("ev_gp_create", "gp create") + TraceAndCall("ev_p_step", "p step", "event_inherited", {}) +
    TraceAndCall("ev_c_alarm", "c alarm", "event_user", {3}) +
    TraceAndCall("ev_c_perform", "c perform", "event_perform", {0, 0}) +
    TraceAndCall("ev_c_perform_object", "c perform object", "event_perform_object", {3, 8, 64}) +
    TraceCode("ev_o_draw", "o draw") + TraceAndCall("ev_loop", "loop", "event_perform_object", {4, 0, 0}) +
    TraceAndCall("ev_goto", "goto", "goto_room", {}) + TraceCode("ev_step", "step") +
    TraceCode("ev_other", "other") + TraceCode("ev_cleanup", "cleanup") + R"(
code ev_relative
    call.i probe_relative 0
    popz.v
    exit.i
end
object grandparent
    event step 0 ev_gp_step
    event other 13 ev_gp_user3
    event create 0 ev_gp_create
end
object parent parent=grandparent
    event step 0 ev_p_step
end
object child parent=parent
    event alarm 2 ev_c_alarm
    event alarm 3 ev_c_perform
    event alarm 4 ev_c_perform_object
    event alarm 5 ev_relative
end
object other_obj
    event draw 64 ev_o_draw
end
object looper
    event create 0 ev_loop
end
object goer
    event step 0 ev_goto
    event other 10 ev_goto
    event cleanup 0 ev_goto
end
object walker
    event step 0 ev_step
    event other 10 ev_other
    event cleanup 0 ev_cleanup
end
)";

// One id fills the last two fields, as these tests pass the same instance for self and other;
// ExpectTraces compares selfId alone of the two.
TraceEntry Entry(const std::string& tag, int32_t object, int32_t type, int32_t number, int32_t self)
{
    return TraceEntry{tag, object, type, number, self, self};
}

void ExpectTraces(const std::vector<TraceEntry>& expected)
{
    const std::vector<TraceEntry>& seen = Traces();
    // The assertion keeps the loop from indexing past the shorter list. It leaves this helper
    // only, so the calling test goes on after a mismatch; the printed tags show which events ran.
    ASSERT_EQ(seen.size(), expected.size()) << testing::PrintToString(TraceTags());
    for (size_t i = 0; i < seen.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].tag, expected[i].tag);
        EXPECT_EQ(seen[i].eventObject, expected[i].eventObject);
        EXPECT_EQ(seen[i].eventType, expected[i].eventType);
        EXPECT_EQ(seen[i].eventNumber, expected[i].eventNumber);
        EXPECT_EQ(seen[i].selfId, expected[i].selfId);
    }
}

// The state between events. Type 0 and number 0 would also fit a create event, so it is the object
// of -1 that tells that none is running.
void ExpectNoRunningEvent()
{
    EXPECT_EQ(g_EventObject, -1);
    EXPECT_EQ(g_EventType, 0);
    EXPECT_EQ(g_EventNumber, 0);
    EXPECT_EQ(g_EventNesting, 0);
}

} // namespace

// Child has no step of its own, so the search climbs to the parent and records object 1 as the
// event object. event_inherited has to go on from that object, not from the instance's own:
// starting again at child would find the parent's step a second time. Self stays the child
// instance throughout.
TEST(EventDispatch, InheritedEventsRunWithTheDefiningObjectAsEventObject)
{
    World world(kEvents, EventOptions());
    CInstance* c = world.Create(2);
    PerformEvent(c, c, 2, EVENT_STEP, 0);
    // The parent's step, then event_inherited runs the grandparent's.
    ExpectTraces({Entry("p step", 1, EVENT_STEP, 0, c->m_id), Entry("gp step", 0, EVENT_STEP, 0, c->m_id)});
    ExpectNoRunningEvent();

    // Nothing for an object or event that does not exist.
    Traces().clear();
    // Three ways to find nothing: an event that neither child nor its ancestors define, an object
    // number past the last one, and a negative one. Each must return quietly without a trace.
    PerformEvent(c, c, 2, EVENT_DESTROY, 0);
    PerformEvent(c, c, 99, EVENT_STEP, 0);
    PerformEvent(c, c, -1, EVENT_STEP, 0);
    EXPECT_TRUE(Traces().empty());
}

TEST(EventDispatch, TheEventBuiltins)
{
    World world(kEvents, EventOptions());
    CInstance* c = world.Create(2);
    const int32_t id = c->m_id;
    // The alarm number picks which of child's alarm events to run, and so which builtin gets
    // called. The first expected trace is the alarm itself, the second the event that the builtin
    // started from inside it.
    struct Case
    {
        const char* what;
        int32_t alarm;
        std::vector<TraceEntry> traces;
    };
    // User events start at Other 10, so event_user(3) becomes 13, found at the grandparent (object
    // 0). In the last row the event object is 3 although self is still the child: the event is
    // borrowed, the instance is not.
    const Case cases[] = {
        {"event_user(3) is Other 13",
         2,
         {Entry("c alarm", 2, EVENT_ALARM, 2, id), Entry("gp user 3", 0, EVENT_OTHER, 13, id)}},
        {"event_perform(0, 0) runs self's (inherited) create",
         3,
         {Entry("c perform", 2, EVENT_ALARM, 3, id), Entry("gp create", 0, EVENT_CREATE, 0, id)}},
        {"event_perform_object runs another object's event for self",
         4,
         {Entry("c perform object", 2, EVENT_ALARM, 4, id), Entry("o draw", 3, EVENT_DRAW, 64, id)}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        Traces().clear();
        PerformEvent(c, c, 2, EVENT_ALARM, k.alarm);
        ExpectTraces(k.traces);
        ExpectNoRunningEvent();
    }
}

// Looper's create performs itself again. The call from the test is level 1 and each block traces
// before it calls, so 32 traces mean that levels 1 to 32 ran and that level 33 failed before its
// code started.
TEST(EventDispatch, The33rdNestedEventFails)
{
    World world(kEvents, EventOptions());
    CInstance* l = world.Create(4);
    try
    {
        PerformEvent(l, l, 4, EVENT_CREATE, 0);
        ADD_FAILURE() << "no error";
    }
    catch (const ZrTXSException& e)
    {
        EXPECT_STREQ(
            e.Message(),
            "PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
    }
    EXPECT_EQ(Traces().size(), 32u); // 32 nested events ran
    // The running event and the nesting depth are back where they were.
    ExpectNoRunningEvent();
    Traces().clear();
    // Were the depth still at 32, this call would fail as well. The instance is a looper, yet the
    // create that runs is the one child inherits, because the object argument chooses the event.
    PerformEvent(l, l, 2, EVENT_CREATE, 0); // child's inherited create runs again
    EXPECT_EQ(TraceTags(), std::vector<std::string>{"gp create"});
}

TEST(EventDispatch, ArgumentRelativeIsClearedWhileAnEventRuns)
{
    World world(kEvents, EventOptions());
    CInstance* c = world.Create(2);
    // The flag is set outside the event, must read as clear inside it, and must be back once the
    // event returns. The last line resets it because it is not part of the World and would carry
    // over into later tests.
    Code_SetArgumentRelative(1);
    PerformEvent(c, c, 2, EVENT_ALARM, 5);
    EXPECT_FALSE(g_RelativeSeen);
    EXPECT_TRUE(Code_GetArgumentRelative());
    Code_SetArgumentRelative(0);
}

TEST(EventDispatch, TheRuleForPendingRoomChanges)
{
    World world(kEvents, EventOptions());
    CInstance* plain = world.Create(6);
    CInstance* persistent = world.Create(6);
    persistent->m_instanceFlags |= INSTANCE_PERSISTENT;
    struct Case
    {
        bool room;
        bool pending;
        bool persistentInstance;
        bool persistentRoom;
        bool error;
        int32_t type;
        bool runs;
    };
    // Without a room nothing runs, not even clean up. With a room and no change pending, step
    // runs. While a change is pending, a plain instance in a plain room gets clean up but not step
    // or create; a persistent instance or room also lets events such as create, destroy, alarm and
    // other through, but not step, draw or key presses. An error being aborted holds back clean
    // up, and an unknown type is refused even when both are persistent.
    const Case cases[] = {
        {false, false, false, false, false, EVENT_STEP, false},
        {false, false, false, false, false, EVENT_CLEANUP, false},
        {true, false, false, false, false, EVENT_STEP, true},
        {true, true, false, false, false, EVENT_STEP, false},
        {true, true, false, false, false, EVENT_CREATE, false},
        {true, true, true, false, false, EVENT_CREATE, true},
        {true, true, true, false, false, EVENT_DESTROY, true},
        {true, true, true, false, false, EVENT_ALARM, true},
        {true, true, true, false, false, EVENT_OTHER, true},
        {true, true, true, false, false, EVENT_PRECREATE, true},
        {true, true, true, false, false, EVENT_STEP, false},
        {true, true, true, false, false, EVENT_DRAW, false},
        {true, true, false, true, false, EVENT_ALARM, true},
        {true, true, false, true, false, EVENT_KEYPRESS, false},
        {true, true, false, false, false, EVENT_CLEANUP, true},
        {true, false, false, false, true, EVENT_CLEANUP, false},
        {true, true, true, true, false, 100000, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "room " << c.room << " pending " << c.pending << " persistent "
                                        << c.persistentInstance << "/" << c.persistentRoom << " error "
                                        << c.error << " type " << c.type);
        // Every row sets all four globals, so no row depends on the one before it.
        Run_Room = c.room ? &world.room : nullptr;
        PendingRoomCommand = c.pending ? ROOM_COMMAND_RESTART : ROOM_COMMAND_NONE;
        world.room.m_bPersistent = c.persistentRoom;
        g_bErrorAborting = c.error;
        EXPECT_EQ(Event_MayRun(c.persistentInstance ? persistent : plain, c.type), c.runs);
    }
    // The last row leaves a pending change and a persistent room behind; both must go before the
    // checks below, which need the plain rule.
    Run_Room = &world.room;
    PendingRoomCommand = ROOM_COMMAND_NONE;
    world.room.m_bPersistent = false;
    g_bErrorAborting = false;

    // PerformEventObject follows the rule; PerformEvent does not.
    PendingRoomCommand = 3;
    PerformEventObject(plain, plain, 6, EVENT_STEP, 0);
    EXPECT_TRUE(Traces().empty());
    PerformEvent(plain, plain, 6, EVENT_STEP, 0);
    EXPECT_EQ(TraceTags(), std::vector<std::string>{"step"});
    PendingRoomCommand = ROOM_COMMAND_NONE;
}

TEST(EventDispatch, ARoomChangeRequestedDuringAWalkStopsLaterEventsButCleanUp)
{
    World world(kEvents, EventOptions());
    // The rising second argument is the depth, which puts goer first in the walk, so its request
    // is already pending when the others' turns come. The dead and the deactivated instance appear
    // in no expected list.
    CInstance* goer = world.Create(5, 0.0f);
    CInstance* plain = world.Create(6, 1.0f);
    CInstance* persistent = world.Create(6, 2.0f);
    persistent->m_instanceFlags |= INSTANCE_PERSISTENT;
    CInstance* dead = world.Create(6, 3.0f);
    dead->m_instanceFlags |= INSTANCE_DEAD;
    CInstance* asleep = world.Create(6, 4.0f);
    asleep->m_instanceFlags |= INSTANCE_DEACTIVATED;

    struct Case
    {
        const char* what;
        int32_t type;
        int32_t subtype;
        bool persistentRoom;
        std::vector<int32_t> ran; // ids, in order
    };
    // Goer asks for the room change in all three events. Step stops even for the persistent
    // instance, as step is not among the events that persistence lets through; Other 10 is, so
    // there persistence decides who still runs.
    const Case cases[] = {
        {"step: only the event that asked", EVENT_STEP, 0, false, {goer->m_id}},
        {"user event: persistent instances go on", EVENT_OTHER, 10, false, {goer->m_id, persistent->m_id}},
        {"user event in a persistent room",
         EVENT_OTHER,
         10,
         true,
         {goer->m_id, plain->m_id, persistent->m_id}},
        {"clean up goes on for everyone",
         EVENT_CLEANUP,
         0,
         false,
         {goer->m_id, plain->m_id, persistent->m_id}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Traces().clear();
        // The request of the previous case is still pending here, and a walk that begins with one
        // pending runs nothing.
        PendingRoomCommand = ROOM_COMMAND_NONE;
        world.room.m_bPersistent = c.persistentRoom;
        PerformEventAll(c.type, c.subtype);
        std::vector<int32_t> ran;
        for (const TraceEntry& e : Traces())
            ran.push_back(e.selfId);
        EXPECT_EQ(ran, c.ran);
        // The walk obeys the request but does not use it up: it must still be there afterwards for
        // whoever changes the room.
        EXPECT_EQ(PendingRoomCommand, 5);
    }
    // Nothing at all when a change is pending before the walk.
    Traces().clear();
    // The last case left its request pending. Clean up goes on when the change is asked for during
    // the walk, but a walk does not even begin when one is pending beforehand.
    PerformEventAll(EVENT_CLEANUP, 0);
    EXPECT_TRUE(Traces().empty());
    PendingRoomCommand = ROOM_COMMAND_NONE;
    Run_Room = nullptr;
    PerformEventAll(EVENT_STEP, 0);
    EXPECT_TRUE(Traces().empty());
}

TEST(EventDispatch, PerformEventInstanceNeedsAnInstanceAndARoom)
{
    World world(kEvents, EventOptions());
    CInstance* w = world.Create(6);
    PerformEventInstance(w, w, EVENT_STEP, 0);
    EXPECT_EQ(TraceTags(), std::vector<std::string>{"step"});
    Traces().clear();
    // A struct is an object but no instance, so the call has to check the kind of what it is
    // handed before it treats it as an instance; null takes the same quiet way out.
    ZrObjectBase* notAnInstance = vmtest::NewStruct();
    PerformEventInstance(AsInstancePointer(notAnInstance), w, EVENT_STEP, 0);
    PerformEventInstance(nullptr, w, EVENT_STEP, 0);
    Run_Room = nullptr;
    PerformEventInstance(w, w, EVENT_STEP, 0);
    EXPECT_TRUE(Traces().empty());
    notAnInstance->Free(false);
}

// Looper's endless create raises the nesting error. PerformEvent lets it through to its caller, as
// the nesting test shows, while here it ends the process with code 1. The World is built inside
// the statement, so it belongs to the child process; the empty pattern accepts any output.
TEST(EventDispatchDeathTest, AnErrorLeavingPerformEventInstanceIsReportedAsUncaught)
{
    EXPECT_EXIT(
        {
            World world(kEvents, EventOptions());
            CInstance* l = world.Create(4);
            PerformEventInstance(l, l, EVENT_CREATE, 0);
        },
        testing::ExitedWithCode(1), "");
}

TEST(EventDispatch, EventPerformAsyncQueuesAnAsynchronousEvent)
{
    World world(kEvents, EventOptions());
    const int32_t map = DsMap_CreateWith(1, "id", 4.0, nullptr);
    int index = -1;
    // The builtin is looked up by name and called directly, without running code, so self and
    // other can be null. The table must give it two arguments: the event number and the map.
    ASSERT_TRUE(FindFunctionIndex("event_perform_async", &index));
    BuiltinEntry* entry = nullptr;
    BuiltinFn fn = nullptr;
    int argc = 0;
    GetBuiltinEntry(index, &entry, &fn, &argc);
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(argc, 2);
    RValue args[2] = {vmtest::Real(70), vmtest::Real(map)};
    vmtest::Value result;
    fn(result.v, nullptr, nullptr, 2, args);
    EXPECT_EQ(result.Kind(), KIND_UNDEFINED);
    {
        // The queue is read under the lock, and the braces end the lock's scope before
        // Async_FreeAll is called.
        HttpMutexScope http;
        HTTP_REQ_CONTEXT* e = Async_First();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->m_next, nullptr);
        EXPECT_EQ(e->m_status, ASYNC_STATUS_COMPLETE);
        int32_t seen = -1;
        // The completion gives the event number as its result and the map through the last
        // argument. Seen starts at -1 so that a completion that writes nothing is noticed.
        EXPECT_EQ(e->m_completion(e, e->m_userData, &seen), 70);
        EXPECT_EQ(seen, map);
    }
    Async_FreeAll();
}

TEST(EventDispatch, EventBuiltinsCalledWithTooFewArgumentsReportTheirArgument)
{
    // The call passes a count of 0, so the builtin finds no value where it reads its arguments.
    // That reads as undefined and must end in an error naming the function and the argument, not
    // in an event being run.
    World world(R"(
code main
    call.i event_perform 0
    popz.v
    exit.i
end
)");
    const std::string error = world.game.RunError("main");
    EXPECT_NE(error.find("event_perform argument 1 incorrect type (undefined)"), std::string::npos) << error;
}

TEST(EventNames, EventToStringAndKeyToString)
{
    // Collision subtypes are object numbers, so the names need a loaded game: obj_wall is object
    // 0, and 9 has no object.
    World world("object obj_wall\nend\n");
    struct Case
    {
        int32_t type;
        int32_t subtype;
        const char* text;
    };
    // Many rows sit at the edge of a range or in a gap. Some numbers carry an index: Other 13 is
    // user event 13 - 10 = 3, and 57 is boundary view 57 - 50 = 7, while 59 lies past the views
    // and is unknown.
    const Case cases[] = {
        {0, 0, "Create Event"},
        {1, 0, "Destroy Event"},
        {2, 11, "Alarm Event for alarm 11"},
        {3, 1, " Step Event1"},
        {4, 0, "Collision Event with obj_wall"},
        {4, 9, "Collision Event with <undefined>"},
        {5, 65, "Keyboard Event for A-key Key"},
        {5, 300, "Keyboard Event for <unknown> Key"},
        {6, 4, "Mouse Event for Left Pressed"},
        {6, 12, "Mouse Event for <unknown>"},
        {6, 61, "Mouse Event for Mouse Wheel Down"},
        {6, 62, "Mouse Event for <unknown>"},
        {7, 0, "Other Event: Outside Room"},
        {7, 13, "Other Event: User Defined 3"},
        {7, 57, "Other Event: Boundary View 7"},
        {7, 59, "Other Event: <unknown>"},
        {7, 62, "Async Event: HTTP"},
        {7, 64, "Async Event: <unknown>"},
        {7, 75, "Async Event: System Event"},
        {7, 76, "Async Event: <unknown>"},
        {8, 64, "Draw Event"},
        {9, 13, "Key Press Event for <Enter> Key"},
        {10, 112, "Key Release Event for F1 Key"},
        {11, 0, "<Unknown Event>"},
        {12, 0, "<Unknown Event>"},
        {13, 0, "<Unknown Event>"},
        {14, 0, "PreCreate Event"},
        {-2, -1, "<Unknown Event>"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(EventToString(c.type, c.subtype), c.text) << c.type << "," << c.subtype;
    // Pairs around the borders: 90 is the last letter and 91 has no name, 96 to 105 are the keypad
    // digits, 108 is a gap among the keypad signs, and 123 is the last named function key before
    // 124.
    const std::pair<int32_t, const char*> keys[] = {
        {0, "<no key>"},   {1, "<any key>"}, {27, "<Escape>"},   {48, "0-key"},     {90, "Z-key"},
        {91, "<unknown>"}, {96, "Keypad-0"}, {105, "Keypad-9"},  {106, "Keypad *"}, {108, "<unknown>"},
        {111, "Keypad /"}, {123, "F12"},     {124, "<unknown>"}, {-1, "<unknown>"},
    };
    for (const auto& [key, text] : keys)
        EXPECT_STREQ(KeyToString(key), text) << key;
}
