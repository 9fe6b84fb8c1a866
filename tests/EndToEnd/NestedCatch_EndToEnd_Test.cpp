// Code that runs other code synchronously (a builtin that runs an event, a
// script or a method; a with-block) with an error caught inside that code:
// the caller goes on as if nothing had happened, with its self, other,
// locals, the entries it had on the stack and its next store and read as
// they were. The same when the inner catch throws the error again and the
// caller catches it one level out. On the real executable: one game walks
// every way in with a runtime error and a thrown value; one run per way
// catches a failed allocation (under an address-space limit); and the
// scenes as they were reported.
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace
{

using namespace gamesrc;

// The text with every key replaced by its value.
std::string Fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values)
{
    for (const auto& [key, value] : values)
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    return text;
}

std::string Tail(const std::string& out)
{
    return out.substr(out.size() > 6000 ? out.size() - 6000 : 0);
}

// builtin(args...) with integer arguments, its result left on the stack.
std::string Invoke(const std::string& builtin, const std::vector<int>& args)
{
    std::string code;
    for (size_t i = args.size(); i-- > 0;)
        code += "    push.i " + std::to_string(args[i]) + "\n    conv.i.v\n";
    return code + "    call.i " + builtin + " " + std::to_string(args.size()) + "\n";
}

// Error kinds the inner code raises (global.kind): a runtime error, a thrown
// value, an allocation that fails.
enum Kind
{
    kRuntime = 1,
    kThrown = 2,
    kMemory = 3
};

const char* KindName(int kind)
{
    return kind == kRuntime ? "runtime" : kind == kThrown ? "thrown" : "memory";
}

// The inner code ($ prefixes its labels): when global.kind is set, it takes
// it (so that only the first inner run of a row raises), raises that error
// inside a try, counts the catch in global.inner, keeps the caught value's
// text in global.caught and, when global.rethrow is set, throws the caught
// value again. Uses the locals e and k.
std::string InnerBody(const std::string& prefix)
{
    return Fill(R"(    push.v global.kind
    push.i 0
    conv.i.v
    set.v.v eq
    bt @$_none
    push.v global.kind
    pop.v.v local.k
    push.i 0
    conv.i.v
    pop.v.v global.kind
    push.i -1
    conv.i.v
    push.i @$_catch
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
    push.v local.k
    push.i 1
    conv.i.v
    set.v.v eq
    bf @$_thrown
    push.s "a"
    conv.s.v
    push.i 1
    conv.i.v
    add.v.v
    pop.v.v global.z
@$_thrown:
    push.v local.k
    push.i 2
    conv.i.v
    set.v.v eq
    bf @$_memory
    push.s "thrown"
    conv.s.v
    call.i "@@throw@@" 1
    popz.v
@$_memory:
    push.d 1900000000
    conv.d.v
    push.s "x"
    conv.s.v
    call.i string_repeat 2
    pop.v.v global.z
    call.i "@@try_unhook@@" 0
    popz.v
    b @$_none
@$_catch:
    pop.v.v local.e
    call.i "@@try_unhook@@" 0
    popz.v
    call.i "@@finish_catch@@" 0
    popz.v
    push.v local.e
    call.i string 1
    pop.v.v global.caught
    push.v global.inner
    push.i 1
    conv.i.v
    add.v.v
    pop.v.v global.inner
    push.v global.rethrow
    push.i 0
    conv.i.v
    set.v.v ne
    bf @$_none
    push.v local.e
    call.i "@@throw@@" 1
    popz.v
@$_none:
)",
                {{"$", prefix}});
}

// The objects of the table game, in index order. obj_ctl runs the rows in
// its Create; every event of the others runs the inner code, but
// obj_goer's Create, which asks for the next room first.
constexpr const char* kObjects = R"(object obj_base
    event create 0 inner
end
object obj_ctl parent=obj_base
    event create 0 ctl_create
end
object obj_victim
    event create 0 inner
    event destroy 0 inner
    event alarm 0 inner
    event other 10 inner
end
object obj_victim2 parent=obj_victim
end
object obj_goer persistent=1
    event create 0 goer_create
end
object obj_fin
    event create 0 fin_create
end
)";
constexpr int kVictim = 2;
constexpr int kVictim2 = 3;
constexpr int kGoer = 4;

// The running builtin's result: the next store (into the caller's self)
// and read.
const std::string kStoreResult = "    pop.v.v self.r\n    push.v self.r\n    popz.v\n";

// One way in: what the caller sets up first (with no error armed), and the
// lines that run the other code and store the result as kStoreResult does.
struct Way
{
    const char* name;
    std::string setup;
    std::string run;
};

std::vector<Way> Ways()
{
    const std::string victim =
        Invoke("instance_create_depth", {0, 0, 0, kVictim}) + "    pop.v.v global.victim\n";
    return {
        {"create_depth", "", Invoke("instance_create_depth", {0, 0, 0, kVictim}) + kStoreResult},
        {"create_layer", "",
         Fill("    push.i {VICTIM}\n    conv.i.v\n    push.s \"Instances\"\n    conv.s.v\n",
              {{"{VICTIM}", std::to_string(kVictim)}}) +
             "    push.i 0\n    conv.i.v\n    push.i 0\n    conv.i.v\n    call.i instance_create_layer 4\n" +
             kStoreResult},
        {"destroy", victim, "    push.v global.victim\n    call.i instance_destroy 1\n" + kStoreResult},
        // User event 0 of the caller itself.
        {"event_perform", "", Invoke("event_perform", {7, 10}) + kStoreResult},
        {"event_user", "", Invoke("event_user", {0}) + kStoreResult},
        {"alarm", "", Invoke("event_perform", {2, 0}) + kStoreResult},
        // The running event is obj_ctl's Create: its parent's runs.
        {"event_inherited", "", Invoke("event_inherited", {}) + kStoreResult},
        {"with", victim,
         "    push.v global.victim\n    push.e -9\n    pushenv @with_end\n@with_body:\n" + InnerBody("with") +
             "@with_end:\n    popenv @with_body\n    push.i 0\n    conv.i.v\n" + kStoreResult},
        {"script_execute", "",
         "    push.i scr_inner\n    conv.i.v\n    call.i script_execute 1\n" + kStoreResult},
        // call.v of the script's function index (a method without a bound
        // self), on the caller's own stack.
        {"method", "",
         "    push.i -1\n    conv.i.v\n    push.i scr_inner\n    conv.i.v\n    call.v 0\n" + kStoreResult},
        // A method that a builtin calls: array_sort's comparison, called
        // again after the first.
        {"method_native",
         "    push.i scr_compare\n    conv.i.v\n    push.v global.helper\n    call.i method 2\n    pop.v.v "
         "global.m\n" +
             Invoke("array_create", {3, 1}) + "    pop.v.v global.arr\n",
         "    push.v global.m\n    push.v global.arr\n    call.i array_sort 2\n" + kStoreResult},
        // Destroy of the old object, Create of the new one; instance_change
        // changes self, so the victim runs it.
        {"instance_change", victim,
         "    push.v global.victim\n    push.e -9\n    pushenv @change_end\n@change_body:\n" +
             Invoke("instance_change", {kVictim2, 1}) + kStoreResult +
             "@change_end:\n    popenv @change_body\n"},
        // A (persistent) instance whose Create asks for the next room first.
        {"room_goto", "", Invoke("instance_create_depth", {0, 0, 0, kGoer}) + kStoreResult},
    };
}

// The caller of one way, a script that obj_ctl's Create runs in a
// with-block over the helper, so that self is the helper (an obj_victim)
// and other obj_ctl. argument0 is the error kind, argument1 whether the
// inner catch throws it again; OUTER ways run inside a try of the caller's
// own. After the way the caller prints what it sees: "> <way> <kind>:
// inner=<catches inside> outer=<catches here> self=<self is the helper>
// other=<other is obj_ctl> a=<a local set before> b=<one set after>
// q=<an instance variable set and read after> stack=<the entry it left on
// the stack before>".
std::string Caller(const Way& way, bool outer)
{
    const std::string name = std::string("caller_") + way.name + (outer ? "_outer" : "_plain");
    const std::string hook = outer ? R"(    push.i -1
    conv.i.v
    push.i @outer
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
)"
                                   : "";
    const std::string unhook = outer ? R"(    call.i "@@try_unhook@@" 0
    popz.v
    b @after
@outer:
    pop.v.v local.e
    call.i "@@try_unhook@@" 0
    popz.v
    call.i "@@finish_catch@@" 0
    popz.v
    push.v global.outer
    push.i 1
    conv.i.v
    add.v.v
    pop.v.v global.outer
    push.i 0
    conv.i.v
)" + kStoreResult + "@after:\n"
                                     : "";
    return Fill(R"(code {NAME} args=2
    local a
    local b
    local e
    local k
{SETUP}    push.i 7
    conv.i.v
    pop.v.v local.a
    push.i 0
    conv.i.v
    pop.v.v global.inner
    push.i 0
    conv.i.v
    pop.v.v global.outer
    push.v argument.argument1
    pop.v.v global.rethrow
    push.i 1000
    conv.i.v
{HOOK}    push.v argument.argument0
    pop.v.v global.kind
{RUN}{UNHOOK}    pop.v.v global.sentinel
    push.i 9
    conv.i.v
    pop.v.v local.b
    push.i 3
    conv.i.v
    pop.v.v self.q
    push.v self.q
    pop.v.v global.q
    push.s "> {WAY} "
    conv.s.v
    push.v argument.argument0
    call.i kind_name 1
    add.v.v
    push.s "{RETHROWN}: inner="
    conv.s.v
    add.v.v
    push.v global.inner
    call.i string 1
    add.v.v
    push.s " outer="
    conv.s.v
    add.v.v
    push.v global.outer
    call.i string 1
    add.v.v
    push.s " self="
    conv.s.v
    add.v.v
    push.v builtin.id
    push.v global.helper
    set.v.v eq
    conv.b.v
    call.i string 1
    add.v.v
    push.s " other="
    conv.s.v
    add.v.v
    push.v other.id
    push.v global.ctl
    set.v.v eq
    conv.b.v
    call.i string 1
    add.v.v
    push.s " a="
    conv.s.v
    add.v.v
    push.v local.a
    call.i string 1
    add.v.v
    push.s " b="
    conv.s.v
    add.v.v
    push.v local.b
    call.i string 1
    add.v.v
    push.s " q="
    conv.s.v
    add.v.v
    push.v global.q
    call.i string 1
    add.v.v
    push.s " stack="
    conv.s.v
    add.v.v
    push.v global.sentinel
    call.i string 1
    add.v.v
    call.i show_debug_message 1
    popz.v
    exit.i
end
script {NAME} {NAME}
)",
                {{"{NAME}", name},
                 {"{SETUP}", way.setup},
                 {"{HOOK}", hook},
                 {"{RUN}", way.run},
                 {"{UNHOOK}", unhook},
                 {"{WAY}", way.name},
                 {"{RETHROWN}", outer ? " rethrown" : ""}});
}

struct Row
{
    const Way* way;
    int kind;
    bool rethrow;
};

// The line a row prints when the caller is right.
std::string Expected(const Row& row)
{
    return std::string(row.way->name) + " " + KindName(row.kind) + (row.rethrow ? " rethrown" : "") +
           ": inner=1 outer=" + (row.rethrow ? "1" : "0") + " self=1 other=1 a=7 b=9 q=3 stack=1000";
}

bool GoesToNextRoom(const Row& row)
{
    return std::string(row.way->name) == "room_goto";
}

// The game that walks the rows in obj_ctl's Create. Rows of room_goto come
// last: once a room change is pending only a persistent instance's Create
// still runs; the next room's instance ends the game. With printCaught,
// obj_ctl prints the text of the value caught last after the rows.
std::string TableGame(const std::vector<Row>& rows, bool printCaught = false)
{
    std::string source = R"(bytecode 17
game_name "nested"
window 320 240
room_order 0
code kind_name args=1
    push.v argument.argument0
    push.i 1
    conv.i.v
    set.v.v eq
    bf @not_runtime
    push.s "runtime"
    conv.s.v
    ret.v
@not_runtime:
    push.v argument.argument0
    push.i 2
    conv.i.v
    set.v.v eq
    bf @not_thrown
    push.s "thrown"
    conv.s.v
    ret.v
@not_thrown:
    push.s "memory"
    conv.s.v
    ret.v
end
script kind_name kind_name
)";
    source += "code inner\n    local e\n    local k\n" + InnerBody("event") + "    exit.i\nend\n";
    source += "code scr_inner\n    local e\n    local k\n" + InnerBody("script") +
              "    exit.i\nend\nscript scr_inner scr_inner\n";
    // array_sort's comparison answers a number.
    source += "code scr_compare args=2\n    local e\n    local k\n" + InnerBody("compare") +
              "    push.i 0\n    conv.i.v\n    ret.v\nend\nscript scr_compare scr_compare\n";
    source += "code goer_create\n    local e\n    local k\n" + Invoke("room_goto", {1}) + "    popz.v\n" +
              InnerBody("goer") + "    exit.i\nend\n";
    source += "code fin_create\n" + PrintLine("room 1") + Call("game_end") + "    exit.i\nend\n";

    std::vector<std::string> made;
    bool goes = false;
    std::string walk;
    for (const Row& row : rows)
    {
        const std::string name = std::string("caller_") + row.way->name + (row.rethrow ? "_outer" : "_plain");
        bool have = false;
        for (const std::string& m : made)
            have = have || m == name;
        if (!have)
        {
            source += Caller(*row.way, row.rethrow);
            made.push_back(name);
        }
        goes = goes || GoesToNextRoom(row);
        walk += Invoke(name, {row.kind, row.rethrow ? 1 : 0}) + "    popz.v\n";
    }
    source += Fill(
        R"(code ctl_create
    push.v builtin.id
    pop.v.v global.ctl
    push.i 0
    conv.i.v
    pop.v.v global.kind
    push.i 0
    conv.i.v
    pop.v.v global.rethrow
{HELPER}    push.v global.helper
    push.e -9
    pushenv @rows_end
@rows:
{WALK}@rows_end:
    popenv @rows
{AFTER}    exit.i
end
)",
        {{"{HELPER}", Invoke("instance_create_depth", {0, 0, 0, kVictim}) + "    pop.v.v global.helper\n"},
         {"{WALK}", walk},
         {"{AFTER}", (printCaught ? PrintVar("global.caught") : "") + (goes ? "" : Call("game_end"))}});
    source += kObjects;
    source += R"(room first speed=60
    layer Instances depth=0
    instance obj_ctl 0 0 layer=Instances
end
room second speed=60
    instance obj_fin 0 0
end
)";
    return source;
}

// The rows' lines are as expected, and the line after them holds `caught`
// (in the text of the value caught last), when given.
void CheckTable(const std::vector<Row>& rows, const TestGameRun& r, const std::string& caught = "")
{
    EXPECT_EQ(r.code, 0) << Tail(r.out);
    std::vector<std::string> expected;
    bool goes = false;
    for (const Row& row : rows)
    {
        expected.push_back(Expected(row));
        goes = goes || GoesToNextRoom(row);
    }
    std::vector<std::string> printed = r.Printed();
    if (!caught.empty())
    {
        ASSERT_GT(printed.size(), rows.size()) << Tail(r.out);
        EXPECT_NE(printed[rows.size()].find(caught), std::string::npos) << printed[rows.size()];
        printed.erase(printed.begin() + std::ptrdiff_t(rows.size()));
    }
    if (goes)
        expected.push_back("room 1");
    EXPECT_EQ(printed, expected) << Tail(r.out);
    EXPECT_EQ(r.out.find("ERROR!!!"), std::string::npos) << Tail(r.out);
}

} // namespace

// Every way in, each with a runtime error and a thrown value caught inside,
// and each of them thrown again by the inner catch and caught by the caller.
TEST(NestedCatchEndToEnd, EveryWayInLeavesTheCallerRight)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    static const std::vector<Way> ways = Ways();
    std::vector<Row> rows;
    for (const Way& way : ways)
        for (const int kind : {kRuntime, kThrown})
            for (const bool rethrow : {false, true})
                rows.push_back({&way, kind, rethrow});
    const TestGameRun r = RunTestGame(TableGame(rows));
    CheckTable(rows, r);
}

namespace
{

struct MemoryCase
{
    std::string way;
    bool rethrow;
};

void PrintTo(const MemoryCase& c, std::ostream* out)
{
    *out << c.way << (c.rethrow ? " rethrown" : "");
}

class NestedCatchMemory : public ::testing::TestWithParam<MemoryCase>
{
};

std::vector<MemoryCase> MemoryCases()
{
    std::vector<MemoryCase> cases;
    for (const Way& way : Ways())
        cases.push_back({way.name, false});
    // The failure thrown again to the caller, out of a Create and a Destroy.
    cases.push_back({"create_depth", true});
    cases.push_back({"destroy", true});
    return cases;
}

} // namespace

// A failed allocation caught inside, one per run: each run's memory
// reserve serves one report.
TEST_P(NestedCatchMemory, ACaughtAllocationFailureLeavesTheCallerRight)
{
#if TALVEXION_SANITIZED
    GTEST_SKIP() << "a sanitized runner reserves its shadow memory: no address-space limit leaves it room";
#endif
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    static const std::vector<Way> ways = Ways();
    const Way* way = nullptr;
    for (const Way& w : ways)
        if (GetParam().way == w.name)
            way = &w;
    ASSERT_NE(way, nullptr);
    const std::vector<Row> rows = {{way, kMemory, GetParam().rethrow}};
    TestGameOptions options;
    options.addressSpaceLimitKb = 2L * 1024 * 1024;
    const TestGameRun r = RunTestGame(TableGame(rows, true), kTestGameGuardMs, {}, options);
    CheckTable(rows, r, "Memory allocation failed: Attempting to allocate 1900000001 bytes");
}

INSTANTIATE_TEST_SUITE_P(Ways, NestedCatchMemory, ::testing::ValuesIn(MemoryCases()),
                         [](const ::testing::TestParamInfo<MemoryCase>& info)
                         { return info.param.way + (info.param.rethrow ? "_rethrown" : ""); });

namespace
{

// try { error } catch (e) { show_debug_message("> caught: " + e.message) }
// ($ prefixes the labels).
std::string CatchAndPrint(const std::string& prefix, const std::string& error)
{
    return Fill(R"(    push.i -1
    conv.i.v
    push.i @$_catch
    conv.i.v
    call.i "@@try_hook@@" 2
    popz.v
{ERROR}    call.i "@@try_unhook@@" 0
    popz.v
    b @$_done
@$_catch:
    pop.v.v local.e
    call.i "@@try_unhook@@" 0
    popz.v
    call.i "@@finish_catch@@" 0
    popz.v
    push.s "> caught: "
    conv.s.v
    push.s "message"
    conv.s.v
    push.v local.e
    call.i variable_struct_get 2
    add.v.v
    call.i show_debug_message 1
    popz.v
@$_done:
)",
                {{"$", prefix}, {"{ERROR}", error}});
}

// show_debug_message("> after, a=" + string(global.a))
const std::string kPrintAfter = R"(    push.s "> after, a="
    conv.s.v
    push.v global.a
    call.i string 1
    add.v.v
    call.i show_debug_message 1
    popz.v
)";

// The scenes as they were reported, in obj_ctl's Create: a victim whose
// Destroy catches an error (run by instance_destroy); one whose Create
// catches it, the caller then storing the new id (global.a shows that it
// exists); event_perform of obj_ctl's own user event, which catches it; and
// the Create again after the global held -4.
std::string ScenesGame(const std::string& error)
{
    const std::string instanceExists =
        "    push.v global.v\n    call.i instance_exists 1\n    pop.v.v global.a\n";
    return Fill(R"(bytecode 17
game_name "scenes"
window 320 240
room_order 0
code vd_destroy
    local e
{VD}    exit.i
end
code vc_create
    local e
{VC}    exit.i
end
code ctl_user0
    local e
{CU}    exit.i
end
code ctl_create
    push.i 5
    conv.i.v
    pop.v.v global.a
    push.i 1
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    call.i instance_create_depth 4
    pop.v.v global.v
    push.v global.v
    call.i instance_destroy 1
    popz.v
{AFTER}    push.i 2
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    call.i instance_create_depth 4
    pop.v.v global.v
{AFTER}{EXISTS}{AFTER}    push.i 5
    conv.i.v
    pop.v.v global.a
    push.i 10
    conv.i.v
    push.i 7
    conv.i.v
    call.i event_perform 2
    popz.v
{AFTER}    push.i -4
    conv.i.v
    pop.v.v global.v
    push.i 2
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    push.i 0
    conv.i.v
    call.i instance_create_depth 4
    pop.v.v global.v
{EXISTS}{AFTER}    call.i game_end 0
    popz.v
    exit.i
end
object obj_ctl
    event create 0 ctl_create
    event other 10 ctl_user0
end
object obj_vd
    event destroy 0 vd_destroy
end
object obj_vc
    event create 0 vc_create
end
room first speed=60
    instance obj_ctl 0 0
end
)",
                {{"{VD}", CatchAndPrint("vd", error)},
                 {"{VC}", CatchAndPrint("vc", error)},
                 {"{CU}", CatchAndPrint("cu", error)},
                 {"{EXISTS}", instanceExists},
                 {"{AFTER}", kPrintAfter}});
}

struct SceneError
{
    const char* name;
    std::string code;
};

void PrintTo(const SceneError& e, std::ostream* out)
{
    *out << e.name;
}

class NestedCatchScenes : public ::testing::TestWithParam<SceneError>
{
};

} // namespace

TEST_P(NestedCatchScenes, TheReportedScenesEndNormally)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const TestGameRun r = RunTestGame(ScenesGame(GetParam().code));
    EXPECT_EQ(r.code, 0) << Tail(r.out);
    const std::vector<std::string> printed = r.Printed();
    ASSERT_EQ(printed.size(), 9u) << Tail(r.out);
    for (const size_t i : {0u, 2u, 5u, 7u})
        EXPECT_EQ(printed[i].rfind("caught: ", 0), 0u) << printed[i];
    EXPECT_EQ(printed[1], "after, a=5");
    EXPECT_EQ(printed[3], "after, a=5");
    // The store of the new id reached the global: the instance exists.
    EXPECT_EQ(printed[4], "after, a=1");
    EXPECT_EQ(printed[6], "after, a=5");
    EXPECT_EQ(printed[8], "after, a=1");
}

// A runtime error of the interpreter ("a" + 1), and a damaged save's JSON.
INSTANTIATE_TEST_SUITE_P(Errors, NestedCatchScenes,
                         ::testing::Values(SceneError{"add", R"(    push.s "a"
    conv.s.v
    push.i 1
    conv.i.v
    add.v.v
    pop.v.v global.z
)"},
                                           SceneError{"json", R"(    push.s "{\"a\": "
    conv.s.v
    call.i json_parse 1
    pop.v.v global.z
)"}),
                         [](const ::testing::TestParamInfo<SceneError>& info)
                         { return std::string(info.param.name); });
