// The variable builtins (globals, struct members and instance variables by
// name), debug_event and debug_get_callstack.
#include "Function_ValueSupport.h"

#include "Files/Code/Code_MemberMap.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_VariableByName.h"
#include "Files/Code/VM_TestSupport.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_DsMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{

using fntest::ArrayOf;
using fntest::Call;
using fntest::CallError;
using fntest::ObjectValue;
using fntest::TextOf;
using fntest::Value;

// The builtin variables of the test game: the instance variable "x" (read
// as 42, written into g_XWritten) and the global "gspeed".
double g_XWritten = 0;
// The fixed 42 cannot come from a stored member, so reading it proves that the accessor ran.
bool GetX(CInstance*, int32_t, RValue* result)
{
    RValue_SetReal(result, 42);
    return true;
}
// Keeps the value outside any object, which lets a test see whether a write reached the accessor
// or became a plain member.
bool SetX(CInstance*, int32_t, RValue* value)
{
    g_XWritten = value->real;
    return true;
}
// Returns false and leaves the result alone. A value read under this builtin's name therefore has
// to come from somewhere else.
bool GetNothing(CInstance*, int32_t, RValue*)
{
    return false;
}

// The init code converts the integer 4 to a value and stores it in global.score, the starting
// value the tests below rely on.
const char* kVariableGame = R"(
var score kind=global
code init
    push.e 4
    conv.i.v
    pop.v.v global.score
    exit.i
end
)";

// Builds a fresh game for each test, with one instance builtin and one global builtin registered,
// and runs its init code so that score already holds 4.
class VariableBuiltins : public ::testing::Test
{
protected:
    void SetUp() override
    {
        vmtest::GameOptions options;
        options.instanceVariables.push_back({"x", GetX, SetX});
        // No setter is given here, unlike for x, so a write to this name has no accessor to go to.
        options.globalVariables.push_back({"gspeed", GetNothing, nullptr});
        game = std::make_unique<vmtest::Game>(kVariableGame, options);
        vmtest::Value ignored;
        // The result of init is of no interest, but Run needs a place to put it.
        game->Run("init", &ignored.v);
    }
    void TearDown() override { game.reset(); }

    // A builtin called for the given self, as the interpreter calls it.
    static Value CallFor(ZrObjectBase* self, const char* name, std::vector<Value> args)
    {
        std::vector<RValue> raw;
        for (const Value& a : args)
            raw.push_back(a.Raw());
        Value result;
        // The function is called through its pointer here, so the name that normally accompanies a
        // builtin call is set by hand.
        CurrentBuiltinName = name;
        // The same object is passed as self and as other, which is why the targets -1 and -2 name
        // one object in these tests.
        fntest::Lookup(name)(result.Raw(), AsInstancePointer(self), AsInstancePointer(self), int(raw.size()),
                             raw.data());
        return result;
    }

    // Collects the names into a set because their order is not part of what is tested. Duplicates
    // would disappear in it, so a test that cares about them has to check the array's length as
    // well.
    static std::set<std::string> Names(const Value& array)
    {
        std::set<std::string> names;
        for (int32_t i = 0; i < fntest::ArrayObject(array)->length; ++i)
        {
            const RValue& e = array.Raw().arr->items[i];
            EXPECT_EQ(e.kind, KIND_STRING);
            names.insert(e.str->Text());
        }
        return names;
    }

    std::unique_ptr<vmtest::Game> game;
};

TEST_F(VariableBuiltins, GlobalsByName)
{
    // The 4 was stored by the game's init code, so builtins and compiled code share one variable.
    EXPECT_EQ(Call("variable_global_get", {"score"}).Real(), 4.0);
    EXPECT_EQ(Call("variable_global_exists", {"score"}).Real(), 1.0);
    EXPECT_EQ(Call("variable_global_exists", {"score"}).Kind(), KIND_BOOL);

    // A name never used: nothing, until it is set under a new id.
    EXPECT_EQ(Variable_FindInstance("fresh"), -1);
    EXPECT_EQ(Call("variable_global_get", {"fresh"}).Kind(), KIND_UNDEFINED);
    // Neither the read nor this question creates the name; only the set below does.
    EXPECT_EQ(Call("variable_global_exists", {"fresh"}).Real(), 0.0);
    Call("variable_global_set", {"fresh", "new"});
    // Names made at run time get ids from VARIABLE_ID_USER_BASE upwards, which keeps them apart
    // from the builtin variables.
    EXPECT_GE(Variable_FindInstance("fresh"), VARIABLE_ID_USER_BASE);
    EXPECT_EQ(Call("variable_global_get", {"fresh"}).Text(), "new");
    EXPECT_EQ(Call("variable_global_exists", {"fresh"}).Real(), 1.0);
    // Looks at the global through the game as well, so the check does not depend on the builtin
    // that reads it back.
    EXPECT_EQ(game->Global("fresh")->str->Text(), std::string("new"));

    // An instance builtin is no global: nothing is written or read.
    Call("variable_global_set", {"x", 3});
    // SetX would have left 3 here. The 0 shows that the instance accessor was not called for a
    // global write.
    EXPECT_EQ(g_XWritten, 0.0);
    EXPECT_EQ(Call("variable_global_get", {"x"}).Kind(), KIND_UNDEFINED);
    EXPECT_EQ(Call("variable_global_exists", {"x"}).Real(), 0.0);
    // A global builtin's name is the global object's member of its index.
    Call("variable_global_set", {"gspeed", 7});
    // The getter of gspeed supplies nothing, so the 7 can only be the value stored in the global
    // object.
    EXPECT_EQ(Call("variable_global_get", {"gspeed"}).Real(), 7.0);
    EXPECT_EQ(Call("variable_global_exists", {"gspeed"}).Real(), 1.0);
    // The builtin's index serves directly as the member id, and the peek below finds the 7 under
    // it.
    const int32_t gspeed = Variable_BuiltIn_Find("gspeed");
    ASSERT_GE(gspeed, 0);
    EXPECT_EQ(g_pGlobalObject->PeekMember(gspeed)->real, 7.0);

    // The global object as a target.
    EXPECT_EQ(Call("variable_instance_get", {-5, "score"}).Real(), 4.0);
}

// Follows one struct through its life: empty, then with members a, b and c, then with b removed
// and finally with a emptied. The expected counts depend on these steps staying in order.
TEST_F(VariableBuiltins, StructMembersByName)
{
    ZrObjectBase* s = fntest::NewPlainStruct();
    const Value sv = ObjectValue(s);
    EXPECT_EQ(Call("variable_struct_names_count", {sv}).Real(), 0.0);
    EXPECT_EQ(Call("variable_struct_exists", {sv, "a"}).Real(), 0.0);
    Call("variable_struct_set", {sv, "a", 5});
    EXPECT_EQ(Call("variable_struct_get", {sv, "a"}).Real(), 5.0);
    EXPECT_EQ(Call("variable_struct_exists", {sv, "a"}).Real(), 1.0);
    // The post form writes 6 but returns the value from before, 5.
    EXPECT_EQ(Call("variable_struct_set_post", {sv, "a", 6}).Real(), 5.0);
    // The pre form returns the value just written, 7, so the two differ only in their result.
    EXPECT_EQ(Call("variable_struct_set_pre", {sv, "a", 7}).Real(), 7.0);
    EXPECT_EQ(Call("variable_struct_get", {sv, "a"}).Real(), 7.0);
    // The old value of a member that had none.
    EXPECT_EQ(Call("variable_struct_set_post", {sv, "b", "text"}).Kind(), KIND_UNDEFINED);
    const Value list = ArrayOf({1, 2});
    Call("variable_struct_set", {sv, "c", list});
    const Value read = Call("variable_struct_get", {sv, "c"});
    // The pointers are equal: storing and reading an array passes on the same array and makes no
    // copy.
    EXPECT_EQ(read.Raw().arr, list.Raw().arr);

    EXPECT_EQ(Call("variable_struct_names_count", {sv}).Real(), 3.0);
    const Value names = Call("variable_struct_get_names", {sv});
    EXPECT_EQ(Names(names), (std::set<std::string>{"a", "b", "c"}));
    // The set above would hide a name listed twice, so the length is checked too.
    EXPECT_EQ(fntest::ArrayObject(names)->length, 3);

    // Unknown names and missing members read as nothing.
    EXPECT_EQ(Call("variable_struct_get", {sv, "score"}).Kind(), KIND_UNDEFINED);
    // The two reads fail for different reasons: score has an id but this struct has no such
    // member, while never_named has no id at all.
    EXPECT_EQ(Call("variable_struct_get", {sv, "never_named"}).Kind(), KIND_UNDEFINED);
    EXPECT_EQ(Call("variable_struct_exists", {sv, "never_named"}).Real(), 0.0);

    // Removing takes the entry out of the member map.
    Call("variable_struct_remove", {sv, "b"});
    // Removing a name without an id, or one the struct does not hold, does nothing and raises
    // nothing.
    Call("variable_struct_remove", {sv, "never_named"});
    Call("variable_struct_remove", {sv, "score"});
    EXPECT_EQ(Call("variable_struct_exists", {sv, "b"}).Real(), 0.0);
    // The map itself has shrunk from 3 to 2, so the entry of b is gone and not just marked as
    // unset.
    EXPECT_EQ(s->m_members->Count(), 2);
    EXPECT_EQ(Names(Call("variable_struct_get_names", {sv})), (std::set<std::string>{"a", "c"}));
    // A member emptied as delete empties it holds nothing.
    RValue* a = s->PeekMember(Variable_FindInstance("a"));
    // The old value is released before the kind is overwritten, because afterwards nothing would
    // tell what there was to release.
    RValue_Free(a);
    a->kind = KIND_UNSET;
    EXPECT_EQ(Call("variable_struct_exists", {sv, "a"}).Real(), 0.0);
    // The entry of a is still in the map, yet only c is counted: the count goes by members that
    // hold a value and not by map entries.
    EXPECT_EQ(Call("variable_struct_names_count", {sv}).Real(), 1.0);
    EXPECT_EQ(Names(Call("variable_struct_get_names", {sv})), (std::set<std::string>{"c"}));

    // The instance forms are the same functions.
    EXPECT_EQ(Call("variable_instance_get", {sv, "c"}).Raw().arr, list.Raw().arr);
    // Counts the same single member as the struct form did just above.
    EXPECT_EQ(Call("variable_instance_names_count", {sv}).Real(), 1.0);
}

// The engine functions below the builtins: a read or an old value that is
// not there leaves the output as it was.
TEST_F(VariableBuiltins, ByNameFunctionsLeaveTheirOutputWhenThereIsNothing)
{
    ZrObjectBase* s = fntest::NewPlainStruct();
    RValue out;
    // The -1.0 is a marker: as long as it is still there, the call under test has not touched its
    // output.
    RValue_SetReal(&out, -1.0);
    EXPECT_FALSE(Variable_GetByName(s, "never_named", &out));
    // A null object is accepted and reads as nothing found.
    EXPECT_FALSE(Variable_GetByName(nullptr, "score", &out));
    EXPECT_FALSE(Variable_GlobalGetByName("x", &out)); // an instance builtin
    RValue five;
    RValue_SetReal(&five, 5.0);
    // The result tells that the write happened, not that there was an old value. The output
    // therefore keeps its -1.0 although the call returns true.
    EXPECT_TRUE(Variable_SetByName(s, "m", &five, &out)); // "m" held nothing before
    EXPECT_EQ(out.kind, KIND_REAL);
    EXPECT_EQ(out.real, -1.0);
    RValue six;
    RValue_SetReal(&six, 6.0);
    EXPECT_TRUE(Variable_SetByName(s, "m", &six, &out));
    // This time the member held 5, so the old value is handed out while 6 is stored.
    EXPECT_EQ(out.real, 5.0);
    EXPECT_TRUE(Variable_GetByName(s, "m", &out));
    EXPECT_EQ(out.real, 6.0);
    // Writing the same name twice leaves one member, not two.
    EXPECT_EQ(Variable_CountSetMembers(s), 1);
    Variable_RemoveMember(s, "m");
    EXPECT_EQ(Variable_CountSetMembers(s), 0);
    EXPECT_FALSE(Variable_Exists(s, "m"));
}

// A read that finds no member on the object goes on to its prototype. A write stays on the object
// itself, so a value shared through a prototype cannot be changed by way of one of its users.
TEST_F(VariableBuiltins, PrototypesAreReadButNeverWritten)
{
    ZrObjectBase* prototype = fntest::NewPlainStruct();
    ZrObjectBase* s = fntest::NewPlainStruct();
    // Linked by hand before the member exists, which works because the lookup follows the link at
    // the time of the read.
    s->m_prototype = prototype;
    Call("variable_struct_set", {ObjectValue(prototype), "shared", 3});
    const Value sv = ObjectValue(s);
    EXPECT_EQ(Call("variable_struct_get", {sv, "shared"}).Real(), 3.0);
    EXPECT_EQ(Call("variable_struct_exists", {sv, "shared"}).Real(), 1.0);
    // Names and counts are the object's own.
    EXPECT_EQ(Call("variable_struct_names_count", {sv}).Real(), 0.0);
    // Creates a member on s that hides the one below it: s now reads 4, while the prototype still
    // reads 3.
    Call("variable_struct_set", {sv, "shared", 4});
    EXPECT_EQ(Call("variable_struct_get", {sv, "shared"}).Real(), 4.0);
    EXPECT_EQ(Call("variable_struct_get", {ObjectValue(prototype), "shared"}).Real(), 3.0);
}

// Goes through the kinds of target a builtin accepts: numbers that name nothing, the calling
// objects, an instance with builtin variables and a struct. The same member name can lead to an
// accessor or to a plain member, depending on the target.
TEST_F(VariableBuiltins, TargetsAndInstances)
{
    // noone, an object index and an instance id name no instance yet.
    for (const Value& target : {Value(-4), Value(5), Value(100007), Value(-3)})
    {
        EXPECT_EQ(Call("variable_instance_exists", {target, "score"}).Real(), 0.0);
        // The read does not fall back to the global score, which exists with the value 4.
        EXPECT_EQ(Call("variable_instance_get", {target, "score"}).Kind(), KIND_UNDEFINED);
        Call("variable_instance_set", {target, "score", 1});
        // A missing target counts as -1, which keeps it apart from an object without members,
        // which counts as 0.
        EXPECT_EQ(Call("variable_instance_names_count", {target}).Real(), -1.0);
        EXPECT_EQ(TextOf(Call("variable_instance_get_names", {target})), "[  ]");
    }
    // None of the writes above went to the global of the same name.
    EXPECT_EQ(Call("variable_global_get", {"score"}).Real(), 4.0);

    // self and other are the calling objects.
    ZrObjectBase* self = fntest::NewPlainStruct();
    CallFor(self, "variable_instance_set", {-1, "mine", 9});
    EXPECT_EQ(CallFor(self, "variable_instance_get", {-1, "mine"}).Real(), 9.0);
    // Target -2 finds the member set through -1 because CallFor passes one object for both roles.
    EXPECT_EQ(CallFor(self, "variable_instance_exists", {-2, "mine"}).Real(), 1.0);
    // Without a calling object, -1 names nothing and the answer is false; no error is raised.
    EXPECT_EQ(CallFor(nullptr, "variable_instance_exists", {-1, "mine"}).Real(), 0.0);

    // On an instance, builtin instance variables go through their accessors.
    ZrObjectBase* instance = AllocObject(0, KIND_UNSET, OBJECT_KIND_INSTANCE);
    const Value iv = ObjectValue(instance);
    // The instance was never given an x. The 42 comes from GetX.
    EXPECT_EQ(Call("variable_instance_get", {iv, "x"}).Real(), 42.0);
    EXPECT_EQ(Call("variable_instance_exists", {iv, "x"}).Real(), 1.0);
    Call("variable_instance_set", {iv, "x", 11});
    // The write went to SetX and not into the instance's members.
    EXPECT_EQ(g_XWritten, 11.0);
    // The name hp belongs to no builtin, so it becomes an ordinary member of the instance.
    Call("variable_instance_set", {iv, "hp", 30});
    EXPECT_EQ(Call("variable_instance_get", {iv, "hp"}).Real(), 30.0);
    EXPECT_EQ(Call("variable_instance_exists", {iv, "hp"}).Real(), 1.0);
    EXPECT_EQ(Call("variable_instance_exists", {iv, "mp"}).Real(), 0.0);
    // On a struct the same name is a plain member.
    const Value sv = ObjectValue(fntest::NewPlainStruct());
    Call("variable_struct_set", {sv, "x", 5});
    EXPECT_EQ(Call("variable_struct_get", {sv, "x"}).Real(), 5.0);
    // Still the 11 from the instance write: setting x on a struct did not call SetX.
    EXPECT_EQ(g_XWritten, 11.0);
    // The variable outlives the test, and GlobalsByName expects to find 0 in it.
    g_XWritten = 0;

    // Pointer values are no targets.
    EXPECT_EQ(CallError("variable_struct_get", {Value::Ptr(reinterpret_cast<void*>(0x1234)), "x"}),
              "variable_struct_get argument 1 incorrect type (ptr) expecting a Number (ZrGI32)");
}

// --- debug_event ---

class DebugEvent : public ::testing::Test
{
protected:
    // The debug words switch flags that belong to the whole process, so each test ends by putting
    // them back. The collector thread is the one flag that goes back to true.
    void TearDown() override
    {
        VM_BadRefsIgnore = false;
        VM_TraceFlag = false;
        g_bDebugOutput = false;
        g_bDebugBreakOnError = false;
        g_bCollectorThreadEnabled = true;
    }
};

TEST_F(DebugEvent, WordsAreKnownByTheirFirstCharacters)
{
    const Value dump = Call("debug_event", {"DumpMemory"});
    ASSERT_EQ(dump.Kind(), KIND_OBJECT);
    EXPECT_STREQ(dump.Raw().obj->m_className, "Object");
    const RValue* total = vmtest::Member(dump.Raw().obj, "totalUsed");
    ASSERT_NE(total, nullptr);
    EXPECT_EQ(total->kind, KIND_REAL);
    // The amount depends on the run, so only its being positive can be checked.
    EXPECT_GT(total->real, 0.0);
    // Six characters are compared.
    EXPECT_NE(vmtest::Member(Call("debug_event", {"DumpMeXYZ"}).Raw().obj, "totalUsed"), nullptr);
    // Five characters are one short of the six compared, so the word is unknown and the struct
    // comes back without the member.
    EXPECT_EQ(vmtest::Member(Call("debug_event", {"DumpM"}).Raw().obj, "totalUsed"), nullptr);

    struct Case
    {
        const char* word;
        bool* flag;
        bool value;
    };
    // Most flags appear with both their words, so switching on and switching off are each seen.
    // The last entry has extra letters after a known word and must still work.
    const std::vector<Case> cases = {
        {"VMBadRefsIgnore", &VM_BadRefsIgnore, true},
        {"VMBadRefsCrash", &VM_BadRefsIgnore, false},
        {"VMTraceOn", &VM_TraceFlag, true},
        {"VMTraceOff", &VM_TraceFlag, false},
        {"MultithreadGCOff", &g_bCollectorThreadEnabled, false},
        {"MultithreadGCOn", &g_bCollectorThreadEnabled, true},
        {"OutputDebugOn", &g_bDebugOutput, true},
        {"OutputDebugOff", &g_bDebugOutput, false},
        {"BreakOnError", &g_bDebugBreakOnError, true},
        {"VMTraceOnward", &VM_TraceFlag, true},
    };
    // Each flag is first set to the opposite of the expected value. A word that did nothing would
    // therefore fail, even where the expected value is the default.
    for (const Case& c : cases)
    {
        *c.flag = !c.value;
        const Value r = Call("debug_event", {c.word});
        EXPECT_EQ(*c.flag, c.value) << c.word;
        EXPECT_EQ(r.Kind(), KIND_OBJECT);
    }
    // Unknown words and CheckGLError change nothing and still give a struct.
    VM_BadRefsIgnore = true;
    // The flag was set to true just before, so an unknown word that cleared it would show up
    // below.
    for (const char* word : {"CheckGLError", "Nonsense", ""})
        EXPECT_EQ(Call("debug_event", {word}).Kind(), KIND_OBJECT);
    EXPECT_TRUE(VM_BadRefsIgnore);
    // A missing argument is reported like an undefined one, as a type error and not as a wrong
    // count.
    EXPECT_EQ(CallError("debug_event"),
              "debug_event argument 1 incorrect type (undefined) expecting a String (ZrGS)");
}

// Installs counters that behave in different ways and checks both outputs of ResourceCounts: the
// text in the main log and the struct it returns. A table is reported only if it has a counter and
// that counter returns true.
TEST_F(DebugEvent, ResourceCountsReportEveryTableWithACounter)
{
    const int32_t first = DsMap_CreateWith(0);
    const int32_t second = DsMap_CreateWith(0);
    // One map is destroyed again, so the table has seen both a live and a released entry when it
    // is counted.
    DsMap_Destroy(first);
    int32_t mapSlots = 0;
    // Other tests may have left maps behind, so the expected numbers are taken from the table now
    // and not written as constants.
    const int32_t liveMaps = DsMap_CountLive(&mapSlots);

    // Only the map table reports here, whatever counters earlier tests left.
    for (DebugResourceTable t : {DEBUG_RESOURCE_DS_LISTS, DEBUG_RESOURCE_DS_QUEUES, DEBUG_RESOURCE_DS_GRIDS,
                                 DEBUG_RESOURCE_DS_PRIORITIES, DEBUG_RESOURCE_DS_STACKS})
        Debug_SetResourceCounter(t, nullptr);
    Debug_SetResourceCounter(DEBUG_RESOURCE_DS_MAPS,
                             [](int32_t* live, int32_t* slots)
                             {
                                 *live = DsMap_CountLive(slots);
                                 return true;
                             });

    // Returning false has the same effect as having no counter: the expected text below has no
    // line for instances.
    Debug_SetResourceCounter(DEBUG_RESOURCE_INSTANCES, [](int32_t*, int32_t*) { return false; });
    // A slot count of 0 does not suppress the table, since its live count of 3 is still printed.
    Debug_SetResourceCounter(DEBUG_RESOURCE_SPRITES,
                             [](int32_t* live, int32_t* slots)
                             {
                                 *live = 3;
                                 *slots = 0;
                                 return true;
                             });
    // The two numbers differ so that a mix-up of bufferCount and bufferMaxIndex would be noticed.
    Debug_SetResourceCounter(DEBUG_RESOURCE_BUFFERS,
                             [](int32_t* live, int32_t* slots)
                             {
                                 *live = 2;
                                 *slots = 8;
                                 return true;
                             });
    TErrStreamConsole console;
    tagIConsole* mainLog = g_pMainLog;
    // The log is redirected for this one call only. It goes back before the assertions, so nothing
    // writes to the local console once the test has ended.
    g_pMainLog = &console;
    const Value r = Call("debug_event", {"ResourceCounts"});
    g_pMainLog = mainLog;
    // Removed again because the counters are global and would change what later tests see
    // reported.
    for (DebugResourceTable t : {DEBUG_RESOURCE_INSTANCES, DEBUG_RESOURCE_SPRITES, DEBUG_RESOURCE_BUFFERS})
        Debug_SetResourceCounter(t, nullptr);
    DsMap_Destroy(second);

    // The whole text is compared, so an extra table or another order fails as well.
    EXPECT_EQ(std::string(console.Text()),
              "Resource Counts\nDS Maps: " + std::to_string(liveMaps) + "\nSprites: 3\nBuffers: 2\n");
    ZrObjectBase* report = r.Raw().obj;
    auto member = [&](const char* name) { return vmtest::Member(report, name); };
    ASSERT_NE(member("mapCount"), nullptr);
    EXPECT_EQ(member("mapCount")->real, double(liveMaps));
    EXPECT_EQ(member("mapMaxIndex")->real, double(mapSlots));
    EXPECT_EQ(member("bufferCount")->real, 2.0);
    EXPECT_EQ(member("bufferMaxIndex")->real, 8.0);
    // A table without a counter gets no member at all, not a member that is 0.
    EXPECT_EQ(member("listCount"), nullptr);
}

// --- debug_get_callstack ---

// txs_Script_deep returns the call stack it sees; main calls it, nested runs
// it through script_execute (a second execution context).
const char* kCallstackGame = R"(
code txs_Script_deep args=1
    push.v argument.argument0
    call.i debug_get_callstack 1
    ret.v
end
code main args=1
    push.v argument.argument0
    call.i txs_Script_deep 1
    ret.v
end
code nested args=1
    push.v argument.argument0
    push.i 100000
    conv.i.v
    call.i script_execute 2
    ret.v
end
code txs_Script_rec args=40
    push.v argument.argument0
    push.e 0
    set.i.v gt
    bf @bottom
    push.v argument.argument0
    push.e 1
    sub.i.v
    call.i txs_Script_rec 1
    ret.v
@bottom:
    push.e 100
    conv.i.v
    call.i debug_get_callstack 1
    ret.v
end
code recursive args=1
    push.v argument.argument0
    call.i txs_Script_rec 1
    ret.v
end
script txs_Script_deep txs_Script_deep
script txs_Script_rec txs_Script_rec
)";

// Runs compiled code that asks for its own call stack. The builtin under test is added to the
// game's table by hand, so the bytecode can call it by name.
class DebugCallstack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        vmtest::GameOptions options;
        options.languageBuiltins = true;
        options.builtins.push_back({"debug_get_callstack", fntest::Lookup("debug_get_callstack"), 0});
        game = std::make_unique<vmtest::Game>(kCallstackGame, options);
    }
    void TearDown() override { game.reset(); }

    // Runs the named code with the largest number of frames to list as its argument0, which each
    // script hands on to debug_get_callstack. The result is copied into the other Value type
    // because TextOf takes that one.
    std::string Run(const char* code, double max)
    {
        vmtest::Value result;
        game->Run(code, &result.v, nullptr, nullptr, {vmtest::Real(max)});
        Value copy;
        RValue_Copy(&copy.Raw(), &result.v);
        return TextOf(copy);
    }

    std::unique_ptr<vmtest::Game> game;
};

TEST_F(DebugCallstack, PositionsFromTheInnermostOutwards)
{
    EXPECT_EQ(Run("main", 100), "[ \"txs_Script_deep\",\"main\",0 ]");
    // The limit counts frames only: one entry is listed and the closing 0 is added after it.
    EXPECT_EQ(Run("main", 1), "[ \"txs_Script_deep\",0 ]");
    EXPECT_EQ(Run("main", 0), "[ 0 ]");
    // A negative limit acts like 0 and leaves just the closing 0.
    EXPECT_EQ(Run("main", -5), "[ 0 ]");
    // Every execution context, each with its frames.
    EXPECT_EQ(Run("nested", 100), "[ \"txs_Script_deep\",\"nested\",0 ]");
    // Outside running code there is nothing to list.
    EXPECT_EQ(TextOf(Call("debug_get_callstack")), "[ 0 ]");
}

// Each call of txs_Script_rec takes 40 argument slots: 31 of them outgrow
// the first stack block, and the whole stack moves while the frames are
// there.
TEST_F(DebugCallstack, DeepRecursionListsEveryCallAfterTheStackGrew)
{
    // The argument runs from 30 down to 0, which makes 31 calls of txs_Script_rec, or 31 * 40 =
    // 1240 argument slots. The innermost call asks for up to 100 frames, enough for those 31 and
    // the outer one.
    std::string expected = "[ ";
    for (int i = 0; i < 31; ++i)
        expected += "\"txs_Script_rec\",";
    expected += "\"recursive\",0 ]";
    EXPECT_EQ(Run("recursive", 30), expected);
    // With 0 the first call is already the bottom one. It also shows that the game still runs
    // normally after the deep recursion.
    EXPECT_EQ(Run("recursive", 0), "[ \"txs_Script_rec\",\"recursive\",0 ]");
}

TEST_F(DebugCallstack, CodeWithLineTablesGivesItsLines)
{
    // These arrays are static because g_GameFile keeps plain pointers to them, which would dangle
    // if the arrays ended with the test.
    static const char* const sources[] = {"a = 1;\nreturn debug_get_callstack(n);", "deep(1);"};
    static const uint32_t deepLines[] = {2, 0, 9};
    static const uint32_t mainLines[] = {2, 0, 0};
    static const uint8_t* const tables[] = {reinterpret_cast<const uint8_t*>(deepLines),
                                            reinterpret_cast<const uint8_t*>(mainLines)};
    // The game was already built in SetUp, so the tables are put in place afterwards and the first
    // script is then linked again.
    g_GameFile.debugSources = sources;
    g_GameFile.debugSourceCount = 2;
    g_GameFile.debugLineTables = tables;
    g_GameFile.debugLineTableCount = 2;
    Script_LinkCode(Script_Get(0));
    // The same run without tables gave bare names. Now each entry has a colon and a line, counted
    // from 1 within its own source.
    EXPECT_EQ(Run("main", 100), "[ \"txs_Script_deep:2\",\"main:1\",0 ]");
}

// In mode 1 the current time is given in UTC and in mode 0 in local time. The expected value comes
// from the C library.
TEST(DateNow, CurrentTimeFollowsTheTimeZoneMode)
{
    Call("date_set_timezone", {1});
    tm now{};
    ASSERT_TRUE(Date_CurrentTime(&now));
    // The clock is read a moment after the call under test, so only the year, day and hour are
    // compared, not minutes or seconds.
    const time_t t = time(nullptr);
    tm utc{};
    gmtime_r(&t, &utc);
    EXPECT_EQ(now.tm_year, utc.tm_year);
    EXPECT_EQ(now.tm_yday, utc.tm_yday);
    EXPECT_EQ(now.tm_hour, utc.tm_hour);
    // Switches to local time, which is also the mode the test leaves set.
    Call("date_set_timezone", {0});
    ASSERT_TRUE(Date_CurrentTime(&now));
    tm local{};
    localtime_r(&t, &local);
    EXPECT_EQ(now.tm_hour, local.tm_hour);
}

} // namespace
