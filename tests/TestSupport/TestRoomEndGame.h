// A game whose first room ends while commands are asked: the room tests ask
// them from the events that run at a room's end, the debugger's tests from a
// breakpoint in such an event.
#pragma once

#include "TestSupport/TestGameRun.h"

#include <string>

namespace gamesrc
{

// The body lines that add 1 to a variable.
inline std::string AddOne(const std::string& variable)
{
    return "    push.v " + variable + "\n    push.e 1\n    add.i.v\n    pop.v.v " + variable + "\n";
}

// The counts of games and rooms: the global script sets global.runs and
// global.visits to 0, and the code block ctl_game_start (a Game Start
// event) counts a game in global.runs and starts global.visits, the rooms
// entered in it, at 0 again.
inline std::string RunsAndVisits()
{
    return R"(code txs_GlobalScript_init
    push.e 0
    pop.v.i global.runs
    push.e 0
    pop.v.i global.visits
    exit.i
end
glob txs_GlobalScript_init
code ctl_game_start
)" + AddOne("global.runs") +
           "    push.e 0\n    pop.v.i global.visits\n    exit.i\nend\n";
}

// The body lines that jump to @later unless this is the first room of the
// first game (RunsAndVisits).
inline std::string UnlessFirstRoomOfFirstGame()
{
    return R"(    push.v global.runs
    push.e 1
    set.i.v eq
    bf @later
    push.v global.visits
    push.e 1
    set.i.v eq
    bf @later
)";
}

// Rooms 0 and 1 (in that order), each with an obj_ctl and an obj_keeper.
// obj_ctl counts the games (global.runs, at Game Start) and the rooms
// entered in the game (global.visits, at Room Start, where it prints
// "room <room> runs=<runs> visits=<visits>"); its alarm 0 runs `end` (the
// lines that end the first room) three steps into the game's first room;
// in any other room its alarm 1 prints "end of the run" and ends the game
// three steps in. Its Game End event prints "game end". obj_keeper's Clean
// Up, Room End and Game End events run `cleanUp`, `roomEnd` and `gameEnd`
// while the first room of the first game ends (obj_ctl's Game End runs
// before obj_keeper's). header: the game's first lines (bytecode, name,
// window, debugger settings).
inline std::string RoomEndCommandGame(const std::string& header, const std::string& end,
                                      const std::string& cleanUp, const std::string& roomEnd,
                                      const std::string& gameEnd = "")
{
    const std::string firstRoomOnly = UnlessFirstRoomOfFirstGame();
    auto keeper = [&](const std::string& name, const std::string& body)
    { return "code " + name + "\n" + firstRoomOnly + body + "@later:\n    exit.i\nend\n"; };
    auto joined = [](const std::string& text, const std::string& variable)
    {
        return "    push.s \"" + text + "\"\n    conv.s.v\n    add.v.v\n    push.v " + variable +
               "\n    call.i string 1\n    add.v.v\n";
    };
    return header + "room_order 0 1\n" + RunsAndVisits() + "code ctl_room_start\n" + AddOne("global.visits") +
           "    push.s \"> room \"\n    conv.s.v\n    push.v builtin.room\n" +
           "    call.i string 1\n    add.v.v\n" + joined(" runs=", "global.runs") +
           joined(" visits=", "global.visits") + "    call.i show_debug_message 1\n    popz.v\n" +
           firstRoomOnly + Call("alarm_set", {0, 3}) + "    exit.i\n@later:\n" + Call("alarm_set", {1, 3}) +
           "    exit.i\nend\ncode ctl_end\n" + end + "    exit.i\nend\ncode ctl_run_over\n" +
           PrintLine("end of the run") + Call("game_end") + "    exit.i\nend\ncode ctl_game_end\n" +
           PrintLine("game end") + "    exit.i\nend\n" + keeper("keeper_clean_up", cleanUp) +
           keeper("keeper_room_end", roomEnd) + keeper("keeper_game_end", gameEnd) + R"(object obj_ctl
    event other 2 ctl_game_start
    event other 4 ctl_room_start
    event alarm 0 ctl_end
    event alarm 1 ctl_run_over
    event other 3 ctl_game_end
end
object obj_keeper
    event cleanup 0 keeper_clean_up
    event other 5 keeper_room_end
    event other 3 keeper_game_end
end
room first speed=60
    instance obj_ctl 0 0
    instance obj_keeper 0 0
end
room second speed=60
    instance obj_ctl 0 0
    instance obj_keeper 0 0
end
)";
}

} // namespace gamesrc
