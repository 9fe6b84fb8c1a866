// A table of the events the runner dispatches inside its walks (rows) and
// the builtins that destroy, move or reorder what those walks visit
// (columns), each cell followed by a full collection. Every cell has an
// object of its own with three instances on a layer of its own, whose armed
// event runs the cell's builtin once; the cells of one game run side by
// side, so a cell's change lands under the walks of the others. The game
// must reach its end, with every cell having run, under the door check and
// the walk check (and, in the stress builds, the collector's stress mode
// and AddressSanitizer).
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gamesrc;
using namespace gamesrc::calls;

namespace
{

struct SweepEvent
{
    const char* name;
    int type;
    int subtype;
    bool destroyed; // runs when the instance is destroyed (by obj_dbase's walk)
};

const std::vector<SweepEvent>& Events()
{
    static const std::vector<SweepEvent> events = {
        {"create", 0, 0, false},       {"destroy", 1, 0, true},        {"cleanup", 12, 0, true},
        {"alarm", 2, 0, false},        {"begin_step", 3, 1, false},    {"step", 3, 0, false},
        {"end_step", 3, 2, false},     {"draw", 8, 0, false},          {"draw_begin", 8, 72, false},
        {"draw_end", 8, 73, false},    {"draw_gui", 8, 64, false},     {"draw_gui_begin", 8, 74, false},
        {"draw_gui_end", 8, 75, false}, {"room_start", 7, 4, false},   {"room_end", 7, 5, false},
        {"animation_end", 7, 7, false},
    };
    return events;
}

const char* EventKeyword(int type)
{
    switch (type)
    {
    case 0:
        return "create";
    case 1:
        return "destroy";
    case 2:
        return "alarm";
    case 3:
        return "step";
    case 7:
        return "other";
    case 8:
        return "draw";
    default:
        return "cleanup";
    }
}

// Object indices every sweep game declares first.
constexpr int kBase = 0;  // the parent of every cell's object
constexpr int kDBase = 1; // the parent of the cells destroyed by obj_ctl's walk
constexpr int kPlain = 2; // what instance_change turns a victim into
constexpr int kFirstCell = 3;

struct Cell
{
    const SweepEvent* event;
    std::string builtin;
    int object; // the cell's object index
    int number; // the cell's number, from 0
};

// global.<name> = value
std::string Set(const std::string& name, int value)
{
    return I(value).code + "    pop.v.v global." + name + "\n";
}

std::string Inc(const std::string& name)
{
    return "    push.v global." + name + "\n    push.e 1\n    add.i.v\n    pop.v.v global." + name + "\n";
}

// The lines of the cell's builtin, then the collection.
std::string Action(const Cell& cell)
{
    const std::string& b = cell.builtin;
    std::string code;
    if (b == "object_delete")
        code = Do("object_delete", {I(cell.object)});
    else if (b == "object_set_parent")
        code = Do("object_set_parent", {I(cell.object), I(-1)});
    else if (b == "object_event_clear")
        code = Do("object_event_clear", {I(cell.object), I(cell.event->type), I(cell.event->subtype)});
    else if (b == "instance_destroy")
        code = Do("instance_destroy", {I(cell.object)});
    else if (b == "instance_change")
        code = Do("instance_change", {I(kPlain), I(1)});
    else if (b == "layer_depth")
        code = Do("layer_depth", {V("self.layer"), I(-10 - cell.number)});
    else if (b == "layer_destroy")
        code = Do("layer_destroy", {V("self.layer")});
    else if (b == "sprite_delete")
        code = Do("sprite_delete", {V("self.sprite_index")});
    else if (b == "buffer_delete")
        code = Do("buffer_delete", {V("global.buf" + std::to_string(cell.number))});
    else if (b == "room_goto")
        code = Do("room_goto", {I(1)});
    return code + Do("gc_collect", {});
}

// The cell's event: the first run in the cell counts the cell and runs its
// builtin.
std::string CellCode(const Cell& cell, const std::string& name)
{
    const std::string acted = "acted" + std::to_string(cell.number);
    return "code " + name + "\n    push.v global." + acted + "\n" + I(0).code + "    set.v.v eq\n    bf @done\n" +
           Set(acted, 1) + Inc("acted") + Action(cell) + "@done:\n    exit.i\nend\n";
}

struct Sweep
{
    std::string source;
    int cells = 0;
};

// The game of the cells: obj_ctl destroys obj_dbase's instances (one walk
// over several) in its third step and ends the game in its sixth; its Game
// End event, after every Room End, prints "cells=N acted=M". With room_goto
// the game goes to a second room, whose obj_last prints the line and ends
// the game there.
Sweep SweepGame(const std::vector<std::string>& builtins, const std::vector<SweepEvent>& events)
{
    std::vector<Cell> cells;
    for (const std::string& builtin : builtins)
        for (const SweepEvent& event : events)
            cells.push_back({&event, builtin, kFirstCell + int(cells.size()), int(cells.size())});
    std::string globals = Set("acted", 0) + Set("frame", 0);
    std::string code, objects, sprites, layers;
    int spriteCount = 0;
    for (const Cell& cell : cells)
    {
        const std::string n = std::to_string(cell.number);
        globals += Set("acted" + n, 0);
        if (cell.builtin == "buffer_delete")
            globals += Into("global.buf" + n, "buffer_create", {I(16), I(1), I(1)});
        code += CellCode(cell, "cell" + n);
        std::string object = "object obj_c" + n + " parent=" + (cell.event->destroyed ? "obj_dbase" : "obj_base");
        if (cell.builtin == "sprite_delete")
        {
            sprites += "sprite spr_" + n + "\n    size 16 16\n    bbox 0 0 15 15\n    frame none\nend\n";
            object += " sprite=" + std::to_string(spriteCount++);
        }
        object += "\n    event " + std::string(EventKeyword(cell.event->type)) + " " +
                  std::to_string(cell.event->subtype) + " cell" + n + "\n";
        if (cell.event->type == 2)
        {
            code += "code cell" + n + "_create\n" + Do("alarm_set", {I(0), I(2)}) + "    exit.i\nend\n";
            object += "    event create 0 cell" + n + "_create\n";
        }
        objects += object + "end\n";
        layers += "    layer L" + n + " depth=" + std::to_string(100 + cell.number) + "\n";
        for (int i = 0; i < 3; ++i)
            layers += "    instance obj_c" + n + " " + std::to_string(20 + 10 * i) + " 20 layer=L" + n + "\n";
    }
    const std::string summary = "    push.s \"> cells=" + std::to_string(cells.size()) +
                                " acted=\"\n    conv.s.v\n    push.v global.acted\n    call.i string 1\n"
                                "    add.v.v\n    call.i show_debug_message 1\n    popz.v\n";
    const std::string ctl = "code ctl_step\n" + Inc("frame") + "    push.v global.frame\n" + I(3).code +
                            "    set.v.v eq\n    bf @not3\n" + Do("instance_destroy", {I(kDBase)}) + "@not3:\n" +
                            "    push.v global.frame\n" + I(6).code + "    set.v.v eq\n    bf @not6\n" +
                            Do("game_end", {}) + "@not6:\n    exit.i\nend\ncode ctl_game_end\n" + summary +
                            "    exit.i\nend\ncode last_create\n" + summary + Do("game_end", {}) +
                            "    exit.i\nend\n";
    Sweep sweep;
    sweep.cells = int(cells.size());
    sweep.source = "bytecode 17\ngame_name \"walksweep\"\nwindow 320 240\nroom_order 0 1\n"
                   "code txs_GlobalScript_init\n" +
                   globals + "    exit.i\nend\nglob txs_GlobalScript_init\n" + code + ctl + sprites +
                   "object obj_base\nend\nobject obj_dbase parent=obj_base\nend\nobject obj_plain\nend\n" +
                   objects +
                   "object obj_ctl\n    event step 0 ctl_step\n    event other 3 ctl_game_end\nend\n"
                   "object obj_last\n    event create 0 last_create\nend\n"
                   "room first speed=60\n    layer Control depth=0\n    instance obj_ctl 0 0 layer=Control\n" +
                   layers + "end\nroom second speed=60\n    layer Control depth=0\n"
                            "    instance obj_last 0 0 layer=Control\nend\n";
    return sweep;
}

const std::vector<std::string> kBuiltins = {"object_delete",   "object_set_parent", "object_event_clear",
                                            "instance_destroy", "instance_change",   "layer_depth",
                                            "layer_destroy",    "sprite_delete",     "buffer_delete"};

TEST(WalkSweepEndToEnd, EveryEventOfAWalkRunsEachBuiltinThatChangesWhatWalksVisit)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const Sweep sweep = SweepGame(kBuiltins, Events());
    const TestGameRun r = RunTestGame(sweep.source);
    EXPECT_EQ(r.code, 0) << r.out.substr(r.out.size() > 8000 ? r.out.size() - 8000 : 0);
    const std::string line = "cells=" + std::to_string(sweep.cells) + " acted=" + std::to_string(sweep.cells);
    EXPECT_EQ(r.Printed(), std::vector<std::string>{line})
        << r.out.substr(r.out.size() > 8000 ? r.out.size() - 8000 : 0);
}

// room_goto in each event: one game per event, the room left from inside
// the walk that ran it.
TEST(WalkSweepEndToEnd, EveryEventOfAWalkMayLeaveTheRoom)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    for (const SweepEvent& event : Events())
    {
        SCOPED_TRACE(event.name);
        const Sweep sweep = SweepGame({"room_goto"}, {event});
        const TestGameRun r = RunTestGame(sweep.source);
        EXPECT_EQ(r.code, 0) << r.out.substr(r.out.size() > 8000 ? r.out.size() - 8000 : 0);
        EXPECT_EQ(r.Printed(), std::vector<std::string>{"cells=1 acted=1"})
            << r.out.substr(r.out.size() > 8000 ? r.out.size() - 8000 : 0);
    }
}

} // namespace
