// Games that run for long on the real executable (headless, as every test
// game) keep their memory flat: after a warm-up the memory manager's total
// ("Total memory used = ..." of debug_event("DumpMemory")) stays within a
// stated slack however many more room changes or steps follow. What is
// measured is what the game left behind, never how fast it ran.
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace gamesrc;

namespace
{

// The growth from the first figure after the warm-up to the lowest of the
// last three. The collector's thread frees what a collection found in its
// own time, so on a loaded machine a figure can still hold a few MB of
// garbage not yet freed (and the next one not); what the game left behind
// is in every figure after it, the lowest of the last three included.
int64_t GrowthAfter(const std::vector<int64_t>& totals, size_t warmUp)
{
    const size_t last = totals.size() >= warmUp + 4 ? totals.size() - 3 : warmUp + 1;
    int64_t lowest = totals[last];
    for (size_t i = last; i < totals.size(); ++i)
        lowest = std::min(lowest, totals[i]);
    return lowest - totals[warmUp];
}

// Three rooms with layers (two with a physics world and bodies in it, one
// persistent), a persistent controller carried between them onto layers
// the other rooms lack, a particle system that moves with the rooms, two
// looping sequences (an instance track and a sprite-frames track) on an
// asset layer, and
// in every room instances whose variables hold arrays, structs and parsed
// JSON (left to the collector), plus a layer made at run time. The
// controller changes room in every room start, alternating room_restart
// and room_goto, and dumps the memory totals every 1000 changes; the change
// before each dump asks for a complete collection (gc_collect), so that a
// figure holds what the rooms left behind, not the garbage the collector
// has yet to reach. After 10,000 changes it ends the game.
const char* kRoomChangeGame = R"(
bytecode 17
game_name "roomchanges"
window 320 240
room_order 0 1 2
game_speed 100000

code ctl_create
    push.e 0
    pop.v.i global.n
    call.i part_system_create 0
    pop.v.v global.ps
    exit.i
end

code ctl_start
    push.v global.n
    push.e 1
    add.i.v
    pop.v.v global.n
    push.i 0
    conv.i.v
    push.i 8
    conv.i.v
    call.i array_create 2
    pop.v.v self.keep
    push.v self.keep
    push.s "keep"
    conv.s.v
    call.i "@@NewObject@@" 2
    pop.v.v self.keepst
    push.v global.n
    push.i 1000
    conv.i.v
    mod.v.v
    push.e 0
    set.i.v eq
    bf @nodump
    push.s "DumpMemory"
    conv.s.v
    call.i debug_event 1
    popz.v
@nodump:
    push.v global.n
    push.i 1000
    conv.i.v
    mod.v.v
    push.i 999
    conv.i.v
    set.v.v eq
    bf @nocollect
    call.i gc_collect 0
    popz.v
@nocollect:
    push.v global.n
    push.i 10000
    conv.i.v
    set.v.v ge
    bf @change
    call.i game_end 0
    popz.v
    exit.i
@change:
    push.v global.n
    push.i 2
    conv.i.v
    mod.v.v
    push.e 0
    set.i.v eq
    bf @goto
    call.i room_restart 0
    popz.v
    exit.i
@goto:
    push.v builtin.room
    push.i 2
    conv.i.v
    set.v.v lt
    bf @first
    call.i room_goto_next 0
    popz.v
    exit.i
@first:
    push.i 0
    conv.i.v
    call.i room_goto 1
    popz.v
    exit.i
end

code thing_create
    push.i 0
    conv.i.v
    push.i 16
    conv.i.v
    call.i array_create 2
    pop.v.v self.arr
    push.v self.arr
    push.s "arr"
    conv.s.v
    call.i "@@NewObject@@" 2
    pop.v.v self.st
    push.s "{\"a\":[1,2,3],\"b\":{\"c\":\"text\"}}"
    conv.s.v
    call.i json_parse 1
    pop.v.v self.js
    push.s "extra"
    conv.s.v
    push.i -100
    conv.i.v
    call.i layer_create 2
    popz.v
    exit.i
end

sprite spr_block
    size 16 16
    frame none
end

object obj_box sprite=0 visible=0 physics=1 shape=1 density=1
    vertex -8 -8
    vertex 8 -8
    vertex 8 8
    vertex -8 8
    event create 0 thing_create
end

sequence seq_a length=60 loop=loop
    track InstanceTrack inst
    key 0 obj_thing length=60
    track SpriteFramesTrack frames
    key 0 0 length=30
end

object obj_ctl persistent=1
    event create 0 ctl_create
    event other 4 ctl_start
end

object obj_thing
    event create 0 thing_create
end

room ra physics=1
    layer inst depth=0
    layer bg type=background depth=100
    instance obj_ctl 0 0 layer=inst
    instance obj_thing 10 10 layer=inst
    instance obj_thing 20 10 layer=inst
    instance obj_thing 30 10 layer=inst
    instance obj_box 100 100 layer=inst
    instance obj_box 100 140 layer=inst
end

room rb
    layer inst2 depth=10
    layer art type=assets depth=50
    asset_sequence s1 seq_a 50 50
    asset_sequence s2 seq_a 80 50
    layer tiles type=tilemap depth=200
    instance obj_thing 10 20 layer=inst2
    instance obj_thing 20 20 layer=inst2
end

room rc persistent=1 physics=1
    layer inst3 depth=5
    instance obj_thing 10 30 layer=inst3
    instance obj_thing 20 30 layer=inst3
    instance obj_box 100 100 layer=inst3
end
)";

} // namespace

TEST(MemoryFlatEndToEnd, TenThousandRoomChangesGiveBackWhatTheyTake)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const TestGameRun r = RunTestGame(kRoomChangeGame);
    ASSERT_EQ(r.code, 0) << r.out.substr(0, 4000);
    const std::vector<int64_t> totals = r.MemoryTotals();
    // The game's start, then every 1000 changes.
    ASSERT_EQ(totals.size(), 11u) << r.out.substr(0, 4000);
    // After 2,000 changes everything a room change grows (pools, tables,
    // maps) has about its size; 6,000 to 8,000 more may add no more than 2 MB
    // (256 to 350 bytes a change, room for a pool block or a table that still
    // doubles; a room that left 1 KB behind would add 6 MB).
    const int64_t growth = GrowthAfter(totals, 2);
    EXPECT_LE(growth, 2 * 1024 * 1024) << "totals every 1000 changes:" << ::testing::PrintToString(totals);
}

// The soak game (bench/soak/soak.txs) headless: every step it makes and
// frees a sprite, a surface, a ds_map, a buffer and its sound, and leaves a
// struct, an array and a parsed JSON text to the collector. Headless or
// not, the step's collector reclaims them: 6,000 steps, the total every 600.
TEST(MemoryFlatEndToEnd, TheSoakGameHeadlessStaysFlat)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    std::ifstream in(std::string(TALVEXION_SOURCE_DIR) + "/bench/soak/soak.txs");
    std::stringstream source;
    source << in.rdbuf();
    ASSERT_FALSE(source.str().empty());
    TestGameOptions options;
    options.environment = {"SOAK_STEPS=6000", "SOAK_SPEED=100000"};
    const TestGameRun r = RunTestGame(source.str(), kTestGameGuardMs, {}, options);
    ASSERT_EQ(r.code, 0) << r.out.substr(0, 4000);
    const std::vector<int64_t> totals = r.MemoryTotals();
    // The game's start, then every 600 steps.
    ASSERT_EQ(totals.size(), 11u) << r.out.substr(0, 4000);
    // After 1,200 steps, 3,600 to 4,800 more may add no more than 2 MB
    // (about 440 to 580 bytes a step, room for a pool block or a table that
    // still doubles; the parses alone, never collected, would add 3 MB).
    const int64_t growth = GrowthAfter(totals, 2);
    EXPECT_LE(growth, 2 * 1024 * 1024) << "totals every 600 steps:" << ::testing::PrintToString(totals);
}

// Game code that ends with entries left on its stack (an exit over a 30 KB
// string and a counter, in the step event and in a script it calls; a
// script that returns over a string) gives them back: 1,200 steps would
// otherwise keep 108 MB. The total every 200 steps.
TEST(MemoryFlatEndToEnd, CodeThatEndsWithEntriesLeftGivesThemBack)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const char* game = R"(
bytecode 17
game_name "leftovers"
window 320 240
room_order 0
game_speed 100000

code txs_Script_exits
    push.i 30000
    conv.i.v
    push.s "y"
    conv.s.v
    call.i string_repeat 2
    push.i 7
    exit.i
end
code txs_Script_returns
    push.i 30000
    conv.i.v
    push.s "z"
    conv.s.v
    call.i string_repeat 2
    push.i 1
    conv.i.v
    ret.v
end
script txs_Script_exits txs_Script_exits
script txs_Script_returns txs_Script_returns

code ctl_create
    push.e 0
    pop.v.i global.n
    exit.i
end

code ctl_step
    push.v global.n
    push.e 1
    add.i.v
    pop.v.v global.n
    push.v global.n
    push.i 200
    conv.i.v
    mod.v.v
    push.e 0
    set.i.v eq
    bf @nodump
    push.s "DumpMemory"
    conv.s.v
    call.i debug_event 1
    popz.v
@nodump:
    push.v global.n
    push.i 1200
    conv.i.v
    set.v.v ge
    bf @going
    call.i game_end 0
    popz.v
    exit.i
@going:
    call.i txs_Script_exits 0
    popz.v
    call.i txs_Script_returns 0
    popz.v
    push.i 30000
    conv.i.v
    push.s "x"
    conv.s.v
    call.i string_repeat 2
    push.i 3
    exit.i
end

object obj_ctl
    event create 0 ctl_create
    event step 0 ctl_step
end
room first speed=60
    instance obj_ctl 0 0
end
)";
    const TestGameRun r = RunTestGame(game);
    ASSERT_EQ(r.code, 0) << r.out.substr(0, 4000);
    const std::vector<int64_t> totals = r.MemoryTotals();
    // The game's start, then every 200 steps.
    ASSERT_GE(totals.size(), 6u) << r.out.substr(0, 4000);
    const int64_t growth = GrowthAfter(totals, 1);
    EXPECT_LE(growth, 2 * 1024 * 1024) << "totals every 200 steps:" << ::testing::PrintToString(totals);
}
