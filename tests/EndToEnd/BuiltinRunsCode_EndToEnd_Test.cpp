// Builtins whose arguments or callbacks run game code, on the real
// executable (plain, and under the collector's stress mode, which poisons
// what it frees): whatever that code does, the builtin touches nothing it
// destroyed, answers from nothing it no longer has and gives back exactly
// what it took.
// - An array reference (array_get's by-reference form) whose index is a
//   struct with a valueOf that resizes the array holding the referenced
//   cell: the index is converted first, then the cell is taken where the
//   reference names it, in the array as it is then.
// - Texts of the string scratch held by a builtin while one argument's
//   conversion grows the scratch and the next runs a builtin.
// - Code reached through a builtin (script_execute, script_execute_ext, a
//   sort's comparator, event_perform, event_user, a Create event, toString,
//   valueOf) that gives its arguments new values and throws to a catch
//   outside the builtin: each argument is given back once.
#include "TestSupport/TestGameCode.h"
#include "TestSupport/TestGameRun.h"
#include "TestSupport/TestXServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace gamesrc;

std::string Tail(const std::string& out)
{
    return out.substr(out.size() > 6000 ? out.size() - 6000 : 0);
}

// Prints "> label " followed by the text of the value the lines leave on
// the stack.
std::string Show(const std::string& label, const std::string& value)
{
    return S("> " + label + " ") + value + "    call.i string 1\n    add.v.v\n    call.i show_debug_message 1\n"
                                           "    popz.v\n";
}

// builtin(args...) with its value left on the stack.
std::string Valued(const std::string& builtin, const std::vector<std::string>& args)
{
    std::string code;
    for (size_t i = args.size(); i-- > 0;)
        code += args[i];
    return code + "    call.i " + builtin + " " + std::to_string(args.size()) + "\n";
}

// dest = {key: method(global.helper, script)}.
std::string MethodStruct(const std::string& key, const std::string& script, const std::string& dest)
{
    return "    push.i " + script + "\n    conv.i.v\n    push.v global.helper\n    call.i method 2\n" + S(key) +
           "    call.i \"@@NewObject@@\" 2\n    pop.v.v " + dest + "\n";
}

// A script of the game: its code block and its script entry.
std::string Script(const std::string& name, int args, const std::string& body)
{
    return "code txs_Script_" + name + " args=" + std::to_string(args) + "\n" + body + "end\nscript txs_Script_" +
           name + " txs_Script_" + name + "\n";
}

// try { body } catch (e) { print "> label caught " and e, or (a runtime
// error's struct) its message }.
std::string Caught(const std::string& body, const std::string& label, const std::string& tag, bool error)
{
    const std::string text = error ? Valued("variable_struct_get", {V("local.e"), S("message")}) : V("local.e");
    return TryCatch(body, Show(label + " caught", text), tag);
}

// A game whose obj_ctl runs `create` in its Create event (the block
// declares the local e) and then ends the game; `more` is further source
// before it, `objects` further objects after obj_ctl.
std::string Game(const std::string& more, const std::string& create, const std::string& objects = "",
                 const std::string& ctlEvents = "")
{
    return "bytecode 17\ngame_name \"runscode\"\nwindow 320 240\nroom_order 0\n" + more +
           "code ctl_create\n    local e\n    call.i \"@@NewObject@@\" 0\n    pop.v.v global.helper\n" + create +
           S("> END") + "    call.i show_debug_message 1\n    popz.v\n" + I(0) +
           "    call.i game_end 1\n    popz.v\n    exit.i\nend\nobject obj_ctl\n    event create 0 ctl_create\n" +
           ctlEvents + "end\n" + objects +
           "room first speed=60\n    layer Instances depth=0\n    instance obj_ctl 0 0 layer=Instances\nend\n";
}

// Each game runs plain and under the collector's stress mode.
class BuiltinRunsCodeEndToEnd : public ::testing::TestWithParam<const char*>
{
protected:
    TestGameRun Run(const std::string& source)
    {
        TestGameOptions options;
        if (*GetParam() != '\0')
            options.environment = {std::string("TALVEXION_GC_STRESS=") + GetParam()};
        return RunTestGame(source, kTestGameGuardMs, {}, options);
    }
};

// --- Array references ---

struct ReferenceCase
{
    const char* builtin;
    bool twoD;        // the referenced cell holds a grid: [i][j] with i the struct, j 1
    const char* set;  // the value stored, when the builtin stores one
    const char* grow; // what it answers when the struct grows the array
    const char* gone; // what it raises when the struct empties the array
};

const ReferenceCase kReferenceCases[] = {
    {"array_get", false, nullptr, "7", "array_get :: argument 0 is not an array 3(00000003)"},
    {"array_set", false, "5", "undefined", "array_set :: argument 0 is not an array"},
    {"array_set_pre", false, "5", "5", "array_set_pre :: argument 0 is not an array"},
    {"array_set_post", false, "5", "7", "trying to index a variable which is not an array"},
    {"array_get_2D", true, nullptr, "7", "array_get_2D :: argument 0 is not an array"},
    {"array_set_2D", true, "5", "undefined", "array_set_2d :: argument 0 is not an array"},
    {"array_set_2D_pre", true, "5", "5", "array_set_2d_pre :: argument 0 is not an array"},
    {"array_set_2D_post", true, "5", "7", "array_set_2d_post :: argument 0 is not an array"},
};

} // namespace

// ref = array_get(outer, 0, true) names outer[0], which holds inner = [0, 7]
// (or, for the 2D forms, grid = [[0, 0], [0, 7]]); outer = [inner, 0, 0]
// keeps its elements in a block of their own. The index is a struct whose
// valueOf resizes outer and gives 1. Grown to 100 elements (the block
// moves), outer[0] still holds inner: the builtin reads 7 and stores 5
// into inner[1] (the grid's [1][1]). Emptied, outer has no element 0 any
// more: the reference names nothing, which is not an array, and nothing is
// stored.
TEST_P(BuiltinRunsCodeEndToEnd, AReferenceIsTakenWhereItNamesOnceItsIndexIsConverted)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string more =
        Script("grow", 0, Do("array_resize", {V("global.outer"), I(100)}) + I(1) + "    ret.v\n") +
        Script("empty", 0, Do("array_resize", {V("global.outer"), I(0)}) + I(1) + "    ret.v\n");
    std::string create = MethodStruct("valueOf", "txs_Script_grow", "global.grow") +
                         MethodStruct("valueOf", "txs_Script_empty", "global.empty");
    std::vector<std::string> expected;
    int tag = 0;
    for (const char* scene : {"grow", "empty"})
    {
        for (const ReferenceCase& c : kReferenceCases)
        {
            const std::string label = std::string(c.builtin) + " " + scene;
            create += Do("\"@@NewTXSArray@@\"", {I(0), I(7)}, "global.inner") +
                      Do("\"@@NewTXSArray@@\"", {I(0), I(0)}, "global.row") +
                      Do("\"@@NewTXSArray@@\"", {V("global.row"), V("global.inner")}, "global.grid") +
                      Do("\"@@NewTXSArray@@\"", {V(c.twoD ? "global.grid" : "global.inner"), I(0), I(0)},
                         "global.outer") +
                      Do("array_get", {V("global.outer"), I(0), "    push.b true\n    conv.b.v\n"}, "global.ref");
            std::vector<std::string> args = {V("global.ref"), V(std::string("global.") + scene)};
            if (c.twoD)
                args.push_back(I(1));
            if (c.set != nullptr)
                args.push_back(I(std::stoi(c.set)));
            const std::string call = Valued(c.builtin, args);
            const std::string probe = c.twoD ? Do("array_get_2D", {V("global.grid"), I(1), I(1)}, "global.probe")
                                             : Do("array_get", {V("global.inner"), I(1)}, "global.probe");
            create += Caught(Show(label, call), label, std::to_string(++tag), true) + probe +
                      Show(label + " after", "    push.v global.probe\n");
            const bool grown = std::string(scene) == "grow";
            expected.push_back(grown ? label + " " + c.grow : label + " caught " + c.gone);
            expected.push_back(label + " after " + (grown && c.set != nullptr ? "5" : "7"));
        }
    }
    expected.push_back("END");
    const TestGameRun r = Run(Game(more, create));
    EXPECT_EQ(r.code, 0) << Tail(r.out);
    EXPECT_EQ(r.Printed(), expected) << Tail(r.out);
}

// string_copy(12345678, s1, s2): the number's text is made in the string
// scratch as the first argument is read; s1.valueOf has a long text made
// there (a struct's toString of 5,000 characters given to string_length),
// which grows the scratch, and gives 2; s2.valueOf runs builtins (and makes
// 400 texts, which would take over what the scratch gave back) and gives
// 5. The first argument's text is still there when the body reads it.
TEST_P(BuiltinRunsCodeEndToEnd, ATextOfTheScratchOutlivesCodeThatGrowsTheScratch)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    const std::string more =
        Script("long", 0, Do("string_repeat", {S("y"), I(5000)}, "local.t") + "    push.v local.t\n    ret.v\n") +
        Script("grows", 0, Do("string_length", {V("global.long")}) + I(2) + "    ret.v\n") +
        Script("runs", 0,
               Do("abs", {I(-3)}) + I(0) + "    pop.v.v global.k\n@more:\n    push.v global.k\n" + I(400) +
                   "    set.v.v lt\n    bf @made\n" +
                   Do("array_push", {V("global.texts"), Valued("string_repeat", {S("z"), V("global.k")})}) +
                   "    push.v global.k\n" + I(1) + "    add.v.v\n    pop.v.v global.k\n    b @more\n@made:\n" +
                   I(5) + "    ret.v\n");
    std::string create = Do("\"@@NewTXSArray@@\"", {}, "global.texts") +
                         MethodStruct("toString", "txs_Script_long", "global.long") +
                         MethodStruct("valueOf", "txs_Script_grows", "global.s1") +
                         MethodStruct("valueOf", "txs_Script_runs", "global.s2") +
                         Show("copy", "    push.v global.s2\n    push.v global.s1\n    push.i 12345678\n"
                                      "    conv.i.v\n    call.i string_copy 3\n");
    const TestGameRun r = Run(Game(more, create));
    EXPECT_EQ(r.code, 0) << Tail(r.out);
    EXPECT_EQ(r.Printed(), (std::vector<std::string>{"copy 23456", "END"})) << Tail(r.out);
}

namespace
{

// A way in: the lines of f(a, b) that run the callee through a builtin, and
// whether the callee's arguments are f's own (an event shares its caller's).
struct Door
{
    const char* name;
    std::string run;
    bool shared;
};

std::vector<Door> Doors()
{
    const std::string a = V("argument.argument0"), b = V("argument.argument1");
    const std::string callee = "    push.i txs_Script_callee\n    conv.i.v\n";
    return {
        {"script_execute", Do("script_execute", {callee, a, b}), false},
        {"script_execute_ext", Do("script_execute_ext", {callee, Valued("\"@@NewTXSArray@@\"", {a, b})}), false},
        {"array_sort",
         Do("\"@@NewTXSArray@@\"", {a, b}, "global.sorted") + Do("array_sort", {V("global.sorted"), callee}), false},
        {"event_perform", Do("event_perform", {I(7), I(10)}), true},
        {"event_user", Do("event_user", {I(0)}), true},
        {"instance_create_depth", Do("instance_create_depth", {I(0), I(0), I(0), I(1)}), true},
        {"instance_create_layer", Do("instance_create_layer", {I(0), I(0), S("Instances"), I(1)}), true},
        {"toString", Do("string", {V("global.ts")}), false},
        {"valueOf", Do("abs", {V("global.vs")}), false},
    };
}

} // namespace

// f(a, b) with two texts runs, through each door in turn, code that sets
// argument0 and argument[1] to new texts and throws "boom", which f
// catches; then it prints its own arguments (new for an event, which shares
// them, else as they were) and, after the sort, the array. Twenty passes,
// then the two texts the game holds.
TEST_P(BuiltinRunsCodeEndToEnd, ArgumentsARunGaveNewValuesComeBackOnceWhenAThrowLeavesIt)
{
    ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
    constexpr int kPasses = 20;
    const std::string rewrite = Do("string_repeat", {S("n"), I(3)}, "argument.argument0") +
                                Do("string_repeat", {S("m"), I(2)}, "local.t") +
                                "    push.v local.t\n    push.e 1\n    pop.v.v [array]argument.argument\n" +
                                S("boom") + "    call.i \"@@throw@@\" 1\n    popz.v\n";
    std::string more = Script("callee", 2, "    local t\n" + rewrite + I(0) + "    ret.v\n") +
                       "code ev_rewrite\n    local t\n" + rewrite + "    exit.i\nend\n";
    std::string calls;
    std::vector<std::string> pass;
    int tag = 0;
    for (const Door& door : Doors())
    {
        std::string body = "    local e\n" +
                           Caught(door.run, door.name, std::to_string(++tag), false) +
                           Show(std::string(door.name) + " a", V("argument.argument0")) +
                           Show(std::string(door.name) + " b", V("argument.argument1"));
        pass.push_back(std::string(door.name) + " caught boom");
        pass.push_back(std::string(door.name) + " a " + (door.shared ? "nnn" : "kkkkk"));
        pass.push_back(std::string(door.name) + " b " + (door.shared ? "mm" : "qqqq"));
        if (std::string(door.name) == "array_sort")
        {
            body += Show("array_sort array", V("global.sorted"));
            pass.push_back("array_sort array [ \"kkkkk\",\"qqqq\" ]");
        }
        const std::string name = "f" + std::to_string(tag);
        more += Script(name, 2, body + I(0) + "    ret.v\n");
        calls += Do("txs_Script_" + name, {V("global.k1"), V("global.k2")});
    }
    std::string create = Do("string_repeat", {S("k"), I(5)}, "global.k1") +
                         Do("string_repeat", {S("q"), I(4)}, "global.k2") +
                         MethodStruct("toString", "txs_Script_callee", "global.ts") +
                         MethodStruct("valueOf", "txs_Script_callee", "global.vs") + I(0) +
                         "    pop.v.v global.pass\n@pass:\n    push.v global.pass\n" + I(kPasses) +
                         "    set.v.v lt\n    bf @passes\n" + calls + Do("gc_collect", {}) +
                         "    push.v global.pass\n" + I(1) + "    add.v.v\n    pop.v.v global.pass\n    b @pass\n"
                         "@passes:\n" +
                         Show("END", "    push.v global.k1\n" + S(" ") + "    add.v.v\n    push.v global.k2\n"
                                                                           "    add.v.v\n");
    std::vector<std::string> expected;
    for (int i = 0; i < kPasses; ++i)
        expected.insert(expected.end(), pass.begin(), pass.end());
    expected.push_back("END kkkkk qqqq");
    expected.push_back("END");
    const std::string objects = "object obj_victim\n    event create 0 ev_rewrite\nend\n";
    const TestGameRun r = Run(Game(more, create, objects, "    event other 10 ev_rewrite\n"));
    EXPECT_EQ(r.code, 0) << Tail(r.out);
    EXPECT_EQ(r.Printed(), expected) << Tail(r.out);
}

INSTANTIATE_TEST_SUITE_P(Modes, BuiltinRunsCodeEndToEnd, ::testing::Values("", "1"),
                         [](const ::testing::TestParamInfo<const char*>& info)
                         { return *info.param == '\0' ? std::string("Plain") : std::string("GCStress1"); });
