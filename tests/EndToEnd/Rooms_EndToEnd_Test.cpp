// Rooms and room commands on the real executable: games built by the
// game-file builder print what their events see with show_debug_message
// (every such line starts with "> ") and end themselves with game_end.
#include "TestSupport/TestGameCode.h"
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestRoomEndGame.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gamesrc;

namespace
{

// A code block that prints "> text".
std::string Print(const std::string& name, const std::string& text)
{
    return "code " + name + "\n" + PrintLine(text) + "    exit.i\nend\n";
}

const char* kHeader = R"(
bytecode 17
game_name "rooms"
display_name "Rooms test"
window 320 240
)";

} // namespace

TEST(RoomsEndToEnd, TheFirstRoomStartsInOrder)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string source = std::string(kHeader) + "room_order 0\n" + Print("pre_a", "precreate a") +
                               Print("pcc_a", "pre-creation code a") + Print("create_a", "create a") +
                               Print("cc_a", "creation code a") + Print("gs_a", "game start a") +
                               Print("pre_b", "precreate b") + Print("create_b", "create b") +
                               Print("rcc", "room creation code") + "code rs_a\n" +
                               PrintLine("room start a") + Call("game_end", {3}) + "    exit.i\nend\n" +
                               Print("re", "room end") + Print("ge", "game end") + R"(
object obj_a
    event precreate 0 pre_a
    event create 0 create_a
    event other 2 gs_a
    event other 4 rs_a
    event other 5 re
    event other 3 ge
end
object obj_b
    event precreate 0 pre_b
    event create 0 create_b
end
room first creation=rcc
    instance obj_a 10 10 creation=cc_a precreation=pcc_a
    instance obj_b 20 20
end
)";
    const TestGameRun r = RunTestGame(source);
    EXPECT_EQ(r.code, 0) << r.out;
    // Each instance in turn runs PreCreate, its pre-creation code,
    // Create and its creation code; then Game Start, the room's creation
    // code and Room Start; game_end ends the room with Room End and Game End.
    EXPECT_EQ(r.Printed(),
              (std::vector<std::string>{"precreate a", "pre-creation code a", "create a", "creation code a",
                                        "precreate b", "create b", "game start a", "room creation code",
                                        "room start a", "room end", "game end"}))
        << r.out;
    EXPECT_NE(r.out.find("###game_end###3\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Entering main loop."), std::string::npos) << r.out;
}

// A persistent controller goes r0 -> r1 (a persistent room) -> r2 -> r1;
// the second visit of r1 ends the game.
TEST(RoomsEndToEnd, RoomChangesWithPersistentRoomsAndInstances)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string source = std::string(kHeader) + "room_order 0 1 2\n" +
                               R"(
code txs_GlobalScript_init
    push.e 0
    pop.v.i global.visits
    exit.i
end
glob txs_GlobalScript_init
)" + Print("ctrl_create", "ctrl create") +
                               Print("ctrl_end", "ctrl room end") + Print("ctrl_gameend", "ctrl game end") +
                               "code ctrl_start\n" + PrintLine("ctrl room start") + "    exit.i\nend\n" +
                               "code go_next\n" + Call("room_goto_next") + "    exit.i\nend\n" +
                               Print("r1_create", "r1 create") + "code r1_start\n" +
                               PrintLine("r1 room start") + R"(
    push.v global.visits
    push.e 1
    add.i.v
    pop.v.v global.visits
    push.v global.visits
    push.e 2
    set.i.v ge
    bt @end
)" + Call("room_goto", {2}) + "    exit.i\n@end:\n" +
                               Call("game_end") + "    exit.i\nend\n" + Print("r2_create", "r2 create") +
                               "code r2_start\n" + PrintLine("r2 room start") + Call("room_goto_previous") +
                               "    exit.i\nend\n" + R"(
object obj_ctrl persistent=1
    event create 0 ctrl_create
    event other 4 ctrl_start
    event other 5 ctrl_end
    event other 3 ctrl_gameend
end
object obj_go
    event other 4 go_next
end
object obj_r1
    event create 0 r1_create
    event other 4 r1_start
end
object obj_r2
    event create 0 r2_create
    event other 4 r2_start
end
room r0
    instance obj_ctrl 0 0
    instance obj_go 0 0
end
room r1 persistent=1
    instance obj_r1 0 0
end
room r2
    instance obj_r2 0 0
end
)";
    const TestGameRun r = RunTestGame(source);
    EXPECT_EQ(r.code, 0) << r.out;
    const std::vector<std::string> printed = r.Printed();
    auto count = [&](const std::string& line) { return std::count(printed.begin(), printed.end(), line); };
    // The controller is made once and carried through every room.
    EXPECT_EQ(count("ctrl create"), 1) << r.out;
    EXPECT_EQ(count("ctrl room start"), 4) << r.out;
    EXPECT_EQ(count("ctrl room end"), 4) << r.out;
    EXPECT_EQ(count("ctrl game end"), 1) << r.out;
    // The persistent room keeps its instance: one Create for two visits.
    EXPECT_EQ(count("r1 create"), 1) << r.out;
    EXPECT_EQ(count("r1 room start"), 2) << r.out;
    EXPECT_EQ(count("r2 create"), 1) << r.out;
    const std::vector<std::string> rooms = {"ctrl create",   "ctrl room start", "ctrl room end",
                                            "r1 create",     "r1 room start",   "r2 create",
                                            "r2 room start", "r1 room start",   "ctrl game end"};
    size_t at = 0;
    for (const std::string& line : rooms)
    {
        const auto found = std::find(printed.begin() + at, printed.end(), line);
        ASSERT_NE(found, printed.end()) << line << " missing in order in:\n" << r.out;
        at = size_t(found - printed.begin()) + 1;
    }
    EXPECT_NE(r.out.find("###game_end###0\n"), std::string::npos) << r.out;
}

TEST(RoomsEndToEnd, GameRestartStartsTheGameAgain)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string source = std::string(kHeader) + "room_order 0\n" + R"(
code txs_GlobalScript_init
    push.e 0
    pop.v.i global.runs
    exit.i
end
glob txs_GlobalScript_init
)" + Print("create", "create") +
                               Print("gs", "game start") + Print("ge", "game end") + "code rs\n" +
                               PrintLine("room start") + R"(
    push.v global.runs
    push.e 1
    add.i.v
    pop.v.v global.runs
    push.v global.runs
    push.e 2
    set.i.v ge
    bt @end
)" + Call("game_restart") + "    exit.i\n@end:\n" +
                               Call("game_end") + "    exit.i\nend\n" + R"(
object obj_main
    event create 0 create
    event other 2 gs
    event other 4 rs
    event other 3 ge
end
room r0
    instance obj_main 0 0
end
)";
    const TestGameRun r = RunTestGame(source);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"create", "game start", "room start", "game end",
                                                     "create", "game start", "room start", "game end"}))
        << r.out;
}

// instance_create_depth, instance_create_layer, instance_copy,
// instance_change, instance_destroy and the activation builtins.
TEST(RoomsEndToEnd, InstanceCommands)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string source = std::string(kHeader) + "room_order 0\n" + Print("t_create", "t create") +
                               Print("t_destroy", "t destroy") + Print("t_cleanup", "t clean up") +
                               Print("t_end", "t room end") + Print("main_create", "main create") +
                               Print("main_destroy", "main destroy") + Print("u_create", "u create") +
                               Print("u_end", "u room end") + R"(
code main_start
    push.i 1
    conv.i.v
    push.i -5
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    call.i instance_create_depth 4
    pop.v.v global.first
)" + PrintVar("global.first") + R"(
    push.i 1
    conv.i.v
    push.s "Instances"
    conv.s.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    call.i instance_create_layer 4
    pop.v.v global.second
)" + PrintVar("global.second") +
                               R"(
    push.v global.first
    call.i instance_destroy 1
    popz.v
)" + Call("instance_copy", {0}) +
                               Call("instance_copy", {1}) + R"(
    push.i 1
    conv.i.v
    call.i instance_deactivate_object 1
    popz.v
)" + Call("instance_change", {2, 1}) +
                               Call("game_end") + "    exit.i\nend\n" + R"(
object obj_main
    event create 0 main_create
    event destroy 0 main_destroy
    event other 4 main_start
end
object obj_t
    event create 0 t_create
    event destroy 0 t_destroy
    event cleanup 0 t_cleanup
    event other 5 t_end
end
object obj_u
    event create 0 u_create
    event other 5 u_end
end
room r0
    layer Instances depth=0
    instance obj_main 0 0 layer=Instances
end
)";
    const TestGameRun r = RunTestGame(source);
    EXPECT_EQ(r.code, 0) << r.out;
    // The copy made without events prints nothing; the one with events runs
    // its Create. The change runs Destroy of the old and Create of the new
    // object. At game end the deactivated obj_t gets no Room End but its
    // Clean Up, as it ends with the room; the changed instance gets obj_u's
    // Room End.
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"main create", "t create", "100002", "t create",
                                                     "100003", "t destroy", "t clean up", "main create",
                                                     "main destroy", "u create", "u room end", "t clean up"}))
        << r.out;
}

// lives and health run No More Lives and No More Health for the room's
// instances, at once and only when the value drops from above 0 to 0 or
// below: a second 0 (or a further drop) runs nothing.
TEST(RoomsEndToEnd, NoMoreLivesAndNoMoreHealthRunOnce)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    auto set = [](const std::string& variable, int value) {
        return "    push.i " + std::to_string(value) + "\n    conv.i.v\n    pop.v.v builtin." + variable +
               "\n";
    };
    const std::string source = std::string(kHeader) + "room_order 0\n" + Print("nml", "no more lives") +
                               Print("nmh", "no more health") + "code rs\n" + set("lives", 3) +
                               PrintLine("lives 0") + set("lives", 0) + PrintLine("lives 0 again") +
                               set("lives", 0) + set("lives", -2) + PrintLine("health 0") + set("health", 0) +
                               PrintLine("health 0 again") + set("health", 0) + set("health", -5) +
                               PrintVar("builtin.lives") + PrintVar("builtin.health") + Call("game_end") +
                               "    exit.i\nend\n" + R"(
object obj_main
    event other 4 rs
    event other 6 nml
    event other 9 nmh
end
room r0
    instance obj_main 0 0
end
)";
    const TestGameRun r = RunTestGame(source);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"lives 0", "no more lives", "lives 0 again", "health 0",
                                                     "no more health", "health 0 again", "-2", "-5"}))
        << r.out;
}

// Two games of an -exit chain: each enters its first room, runs its events
// and sees the save area named after its own game.
TEST(RoomsEndToEnd, TheSecondGameOfAnExitChainStartsItsFirstRoom)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    auto game = [](const std::string& name)
    {
        return "bytecode 17\ngame_name \"" + name + "\"\ndisplay_name \"" + name +
               "\"\nwindow 320 240\nroom_order 0\ncode cr\n" + PrintLine("create " + name) +
               PrintVar("builtin.game_save_id") + "    exit.i\nend\ncode st\n" + Call("game_end", {0}) +
               "    exit.i\nend\nobject obj\n    event create 0 cr\n    event step 0 st\nend\nroom r0\n"
               "    instance obj 10 10\nend\n";
    };
    TestGameOptions options;
    options.moreGames = {{"second.unx", game("second")}};
    options.extraArgs = {"-exit", "second.unx"};
    const TestGameRun r = RunTestGame(game("first"), kTestGameGuardMs, {}, options);
    EXPECT_EQ(r.code, 0) << r.out;
    const std::vector<std::string> printed = r.Printed();
    ASSERT_EQ(printed.size(), 4u) << r.out;
    EXPECT_EQ(printed[0], "create first");
    EXPECT_NE(printed[1].find("/.config/first/"), std::string::npos) << printed[1];
    EXPECT_EQ(printed[2], "create second");
    EXPECT_NE(printed[3].find("/.config/second/"), std::string::npos) << printed[3];
    const size_t firstEnd = r.out.find("###game_end###0");
    ASSERT_NE(firstEnd, std::string::npos) << r.out;
    EXPECT_LT(r.out.find("> create first"), firstEnd);
    EXPECT_GT(r.out.find("> create second"), firstEnd);
    EXPECT_NE(r.out.find("###game_end###0", firstEnd + 1), std::string::npos) << r.out;
}

// A command asked while a room ends (in its Room End or Clean Up events) is
// kept: the later one wins over the command the room ends for, as a second
// command asked in a step does. game_end and game_restart from a Clean Up
// that room_restart runs end and restart the game once the room has
// started again; room_goto from it goes to that room instead; game_end
// from Room End during room_goto ends the game in the new room; and while
// the game ends, a change of room asked at its Room End is refused, and the
// Game End event still runs.
TEST(RoomsEndToEnd, ACommandAskedWhileARoomEndsIsKept)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    struct Case
    {
        const char* name;
        std::string end, cleanUp, roomEnd;
        std::vector<std::string> printed;
        const char* line = nullptr; // the log line the case writes, if any
    };
    const std::string first = "room 0 runs=1 visits=1";
    const std::vector<Case> cases = {
        {"game_end from a clean up",
         Call("room_restart"),
         Call("game_end"),
         "",
         {first, "room 0 runs=1 visits=2", "game end"}},
        {"game_restart from a clean up",
         Call("room_restart"),
         Call("game_restart"),
         "",
         {first, "room 0 runs=1 visits=2", "game end", "room 0 runs=2 visits=1", "end of the run",
          "game end"}},
        {"room_goto from a clean up",
         Call("room_restart"),
         Call("room_goto", {1}),
         "",
         {first, "room 1 runs=1 visits=2", "end of the run", "game end"}},
        {"game_end from room end",
         Call("room_goto", {1}),
         "",
         Call("game_end"),
         {first, "room 1 runs=1 visits=2", "game end"}},
        {"room_goto from room end while the game ends",
         Call("game_end"),
         "",
         Call("room_goto", {1}),
         {first, "game end"},
         "Unable to change room when exiting the game"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const TestGameRun r =
            RunTestGame(RoomEndCommandGame(std::string(kHeader), c.end, c.cleanUp, c.roomEnd));
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(r.Printed(), c.printed) << r.out;
        if (c.line != nullptr)
        {
            EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        }
    }
}

// game_restart and game_end, one asked in a step and the other, later, by an
// event that runs while the game ends for the first (its Room End, Clean Up
// or Game End): the later one wins, and the log names the one dropped. An
// end asked while the game ends for a restart ends it, with no new game; a
// restart asked while it ends for game_end starts it again.
TEST(RoomsEndToEnd, TheLaterOfAGameEndAndARestartWins)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string first = "room 0 runs=1 visits=1";
    const std::vector<std::string> ended = {first, "game end"};
    const std::vector<std::string> restarted = {first, "game end", "room 0 runs=2 visits=1", "end of the run",
                                                "game end"};
    struct Pair
    {
        const char* first;
        const char* later;
        const std::vector<std::string>& printed;
        const char* dropped;
    };
    const Pair pairs[] = {
        {"game_restart", "game_end", ended, "Game restart dropped: the game's end was asked after it\n"},
        {"game_end", "game_restart", restarted, "Game end dropped: the game's restart was asked after it\n"},
    };
    for (const Pair& pair : pairs)
    {
        for (const char* event : {"room end", "clean up", "game end"})
        {
            SCOPED_TRACE(std::string(pair.first) + " then " + pair.later + " from " + event);
            const std::string later = Call(pair.later);
            const std::string e = event;
            const TestGameRun r = RunTestGame(
                RoomEndCommandGame(std::string(kHeader), Call(pair.first), e == "clean up" ? later : "",
                                   e == "room end" ? later : "", e == "game end" ? later : ""));
            EXPECT_EQ(r.code, 0) << r.out;
            EXPECT_EQ(r.Printed(), pair.printed) << r.out;
            EXPECT_NE(r.out.find(pair.dropped), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("###game_end###0\n"), std::string::npos) << r.out;
        }
    }
}

// An error raised inside the game's unhandled-exception handler is reported
// as raised there, in the runner's stage of the moment: an exception out of
// the Game End event at the game's end or at a restart, out of an alarm
// event in a step, out of the Room End or Room Start event of a change of
// room, or out of the Room Start event of the game's first room, at its
// start or at a restart, reaches the handler, whose own error ends the game.
TEST(RoomsEndToEnd, AnErrorInTheUnhandledExceptionHandlerNamesTheHandlerAndTheStage)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    struct Case
    {
        std::string alarm;   // obj_ctl's alarm 0, two steps in
        std::string gameEnd; // its Game End event
        const char* stage;
        std::string roomEnd = "";   // its Room End event
        std::string roomStart = ""; // its Room Start event
    };
    const std::string thrown = "    push.s \"bye\"\n    conv.s.v\n    call.i \"@@throw@@\" 1\n    popz.v\n";
    // Raises once the alarm has set global.armed.
    const std::string armedThrow =
        "    push.v global.armed\n    push.e 1\n    set.i.v eq\n    bf @calm\n" + thrown + "@calm:\n";
    const std::string arm = "    push.e 1\n    pop.v.i global.armed\n";
    const std::vector<Case> cases = {
        {Call("game_end"), thrown, "the end of the game"},
        {Call("game_restart"), thrown, "the restart of the game"},
        {thrown, "", "the alarms"},
        {Call("room_restart"), "", "the change of room", thrown},
        {arm + Call("room_restart"), "", "the change of room", "", armedThrow},
        {arm + Call("game_restart"), "", "the restart of the game", "", armedThrow},
        {"", "", "the start of the game", "", thrown},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.stage << (c.roomEnd.empty() ? "" : " (room end)")
                                        << (c.roomStart.empty() ? "" : " (room start)"));
        const std::string source = std::string(kHeader) + R"(room_order 0
code txs_GlobalScript_init
    push.e 0
    pop.v.i global.armed
    exit.i
end
glob txs_GlobalScript_init
code txs_Script_handler args=1
    push.s "a"
    conv.s.v
    push.i 1
    conv.i.v
    add.v.v
    pop.v.v global.z
    push.i 0
    conv.i.v
    ret.v
end
script txs_Script_handler txs_Script_handler
code ctl_create
    push.i txs_Script_handler
    conv.i.v
    call.i exception_unhandled_handler 1
    popz.v
)" + Call("alarm_set", {0, 2}) + "    exit.i\nend\ncode ctl_alarm\n" +
                                   c.alarm + "    exit.i\nend\ncode ctl_game_end\n" + c.gameEnd +
                                   "    exit.i\nend\ncode ctl_room_end\n" + c.roomEnd +
                                   "    exit.i\nend\ncode ctl_room_start\n" + c.roomStart +
                                   R"(    exit.i
end
object obj_ctl
    event create 0 ctl_create
    event alarm 0 ctl_alarm
    event other 3 ctl_game_end
    event other 5 ctl_room_end
    event other 4 ctl_room_start
end
room first speed=60
    instance obj_ctl 0 0
end
)";
        const TestGameRun r = RunTestGame(source);
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find(std::string("ERROR in\nthe unhandled-exception handler during ") + c.stage +
                             "\n(outside any event):\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("Create Event"), std::string::npos) << r.out;
    }
}

// Persistent instances carried from room to room: thirteen at five depths
// (twelve made by the first room's controller, one placed on a named layer
// whose id the next room's definitions use too), through a room that is
// persistent, a room that lacks the named layer, and the persistent room
// again, beside each room's own instances. In every room the carried
// instances come in the active list's order of the first room (by depth,
// equal depths in the order they came), none gets a second Create, the room
// definition with a carried id makes nothing, and each gets its Clean Up
// once as the game ends. A persistent instance deactivated in the first
// room is not carried and ends with it.
TEST(RoomsEndToEnd, CarriedInstancesKeepTheirOrderAndEvents)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string self = R"(    push.e -1
    pop.v.i self.n
)";
    std::string source = std::string(kHeader) + R"(room_order 0 1 2
code txs_GlobalScript_init
    push.e 0
    pop.v.i global.i
    push.e 0
    pop.v.i global.visits
    exit.i
end
glob txs_GlobalScript_init
code ctl_create
)" + self + R"(    push.v global.visits
    push.e 0
    set.i.v eq
    bf @done
@loop:
    push.v global.i
    push.i 12
    set.i.v lt
    bf @done
    push.e 1
    conv.i.v
    push.v global.i
    push.i 7
    mul.i.v
    push.i 5
    mod.i.v
    push.i 20
    conv.i.v
    push.v global.i
    push.i 10
    mul.i.v
    call.i instance_create_depth 4
    popz.v
    push.v global.i
    push.e 1
    add.i.v
    pop.v.v global.i
    b @loop
@done:
    exit.i
end
code ctl_room_start
    push.v global.visits
    push.e 1
    add.i.v
    pop.v.v global.visits
    push.v global.visits
    push.e 1
    set.i.v eq
    bf @listed
)" + Call("instance_deactivate_object", {2}) +
                         R"(@listed:
    push.s ""
    conv.s.v
    pop.v.v global.order
)" + With(-3, R"(    push.v self.n
    push.e 0
    set.i.v ge
    bf @skip
    push.v global.order
    push.v self.n
    call.i string 1
    add.v.v
    push.s " "
    conv.s.v
    add.v.v
    pop.v.v global.order
@skip:
)") + R"(    push.s "> room "
    conv.s.v
    push.v global.visits
    call.i string 1
    add.v.v
    push.s ": "
    conv.s.v
    add.v.v
    push.v global.order
    add.v.v
    call.i show_debug_message 1
    popz.v
)" + Call("alarm_set", {0, 1}) +
                         R"(    exit.i
end
code ctl_alarm
    push.v global.visits
    push.e 4
    set.i.v ge
    bf @go
)" + Call("game_end") + R"(    exit.i
@go:
    push.i 2
    conv.i.v
    push.v global.visits
    push.i 2
    mod.i.v
    sub.v.v
    call.i room_goto 1
    popz.v
    exit.i
end
code p_create
    push.v global.i
    pop.v.v self.n
    push.s "> p"
    conv.s.v
    push.v self.n
    call.i string 1
    add.v.v
    push.s " create"
    conv.s.v
    add.v.v
    call.i show_debug_message 1
    popz.v
    exit.i
end
code p_cleanup
    push.s "> p"
    conv.s.v
    push.v self.n
    call.i string 1
    add.v.v
    push.s " cleanup"
    conv.s.v
    add.v.v
    call.i show_debug_message 1
    popz.v
    exit.i
end
code q_create
)" + self + PrintLine("q create") +
                         R"(    exit.i
end
code q_cleanup
)" + PrintLine("q cleanup") +
                         R"(    exit.i
end
code f_create
)" + self + R"(    exit.i
end
object obj_ctl
    event create 0 ctl_create
    event other 4 ctl_room_start
    event alarm 0 ctl_alarm
end
object obj_p persistent=1
    event create 0 p_create
    event cleanup 0 p_cleanup
end
object obj_q persistent=1
    event create 0 q_create
    event cleanup 0 q_cleanup
end
object obj_f
    event create 0 f_create
end
room first
    layer Ctl depth=-100
    instance obj_ctl 0 0 layer=Ctl
    layer Things depth=1
    instance obj_p 5 5 layer=Things id=100700
    layer Q depth=1
    instance obj_q 6 6 layer=Q
end
room kept persistent=1
    layer Ctl depth=-100
    instance obj_ctl 0 0 layer=Ctl
    layer Things depth=1
    instance obj_p 7 7 layer=Things id=100700
    layer F depth=2
    instance obj_f 1 1 layer=F
    instance obj_f 2 2 layer=F
    instance obj_f 3 3 layer=F
end
room plain
    layer Ctl depth=-100
    instance obj_ctl 0 0 layer=Ctl
    layer F depth=2
    instance obj_f 1 1 layer=F
    instance obj_f 2 2 layer=F
end
)";
    const TestGameRun r = RunTestGame(source);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    // The active list's order: by depth ((n * 7) mod 5 for the twelve made,
    // 1 for p12, which came first), equal depths in the order they came.
    // with (all) lists them from the last.
    const std::vector<int> order = {0, 5, 10, 12, 3, 8, 1, 6, 11, 4, 9, 2, 7};
    std::string listed;
    for (auto n = order.rbegin(); n != order.rend(); ++n)
        listed += std::to_string(*n) + " ";
    std::vector<std::string> expected;
    for (int n = 0; n <= 12; ++n)
        expected.push_back("p" + std::to_string(n) + " create");
    expected.push_back("q create");
    expected.push_back("room 1: " + listed);
    expected.push_back("q cleanup");
    for (int visit = 2; visit <= 4; ++visit)
        expected.push_back("room " + std::to_string(visit) + ": " + listed);
    for (const int n : order)
        expected.push_back("p" + std::to_string(n) + " cleanup");
    EXPECT_EQ(r.Printed(), expected) << r.out;
}
