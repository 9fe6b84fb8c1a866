// The script table: reading the script chunk, lookups, running a script
// from native code, and preparing the scripts when the game starts.
#include "Files/Run/Run_Main.h"
#include "Files/Code/Code_EventContext.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_Roots.h"
#include "Files/Code/VM_TestSupport.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/Support_Console.h"
#include "tools/GameImage.h"

#include <gtest/gtest.h>

using namespace vmtest;
using gamebuilder_test::GameImage;

namespace
{

// Slot 1 is left empty and slot 3 repeats slot 0's name with the code of slot 2. This lets the
// tests tell a slot from a name and a name from its code.
const char* kScripts = R"(
code txs_Script_first args=1
    push.v argument.argument0
    ret.v
end
code txs_Script_empty
end
script txs_Script_first txs_Script_first
script -
script txs_Script_empty txs_Script_empty
script txs_Script_first txs_Script_empty
)";

TEST(Scripts, TheTableKeepsSlotsNamesAndCode)
{
    Game game(kScripts);
    // The empty slot counts too, so slot numbers stay equal to positions in the chunk.
    EXPECT_EQ(Script_Count(), 4);
    ASSERT_NE(Script_Get(0), nullptr);
    EXPECT_EQ(Script_Get(1), nullptr);
    EXPECT_EQ(Script_Get(4), nullptr);
    EXPECT_EQ(Script_Get(-1), nullptr);
    EXPECT_STREQ(Script_Get(0)->m_name, "txs_Script_first");
    ASSERT_NE(Script_Get(0)->GetCode(), nullptr);
    EXPECT_STREQ(Script_Get(0)->GetCode()->m_name, "txs_Script_first");
    // Two slots share a name: the later one is found.
    EXPECT_EQ(Script_Find("txs_Script_first"), 3);
    EXPECT_EQ(Script_Find("txs_Script_none"), -1);
    EXPECT_TRUE(Script_Exists(2));
    // A script id is its slot plus 100000, and both forms are accepted: 100002 means slot 2.
    EXPECT_TRUE(Script_Exists(100002));
    EXPECT_FALSE(Script_Exists(1));
    // The name comes back without its txs_Script_ prefix, while m_name above keeps it. Empty and
    // out-of-range slots give a placeholder text, not null.
    EXPECT_STREQ(Script_GetName(100000), "first");
    EXPECT_STREQ(Script_GetName(1), "<undefined>");
    EXPECT_STREQ(Script_GetName(77), "<undefined>");
}

TEST(Scripts, RunningAScriptFromNativeCode)
{
    Game game(kScripts);
    // The script returns its first argument, so the text must come back in result even though the
    // argument itself is released by the call.
    RValue arguments[] = {Str("given")};
    Value result;
    EXPECT_TRUE(Script_Execute(100000, nullptr, nullptr, 1, &result.v, arguments));
    EXPECT_EQ(result.Text(), "given");
    // The arguments were released and left undefined.
    EXPECT_EQ(arguments[0].kind & KIND_MASK, KIND_UNDEFINED);
    // An empty script runs nothing; a missing one answers false.
    Value untouched;
    // Preset to 5 so that a write to the result by the empty script or by a failed call would
    // show.
    RValue_SetReal(&untouched.v, 5);
    EXPECT_TRUE(Script_Execute(2, nullptr, nullptr, 0, &untouched.v, nullptr));
    EXPECT_EQ(untouched.v.real, 5);
    EXPECT_FALSE(Script_Execute(1, nullptr, nullptr, 0, &untouched.v, nullptr));
    EXPECT_FALSE(Script_Execute(100099, nullptr, nullptr, 0, &untouched.v, nullptr));
    // After the calls, failed ones included, no current arguments may be left; a later reader
    // would otherwise see those of a script that has ended.
    EXPECT_EQ(VM_CurrentArguments().arguments, nullptr);
    EXPECT_EQ(VM_CurrentArguments().count, 0);
    EXPECT_FALSE(VM_GivenArguments.set);
}

TEST(Scripts, AFileWithoutCodeKeepsTheScriptsText)
{
    gamebuilder::GameFile model = gamebuilder::ParseSource(R"(
script txs_Script_text "source text"
)");
    // Without code blocks the file has no code chunk.
    Game game(model);
    ASSERT_NE(Script_Get(0), nullptr);
    EXPECT_STREQ(Script_Get(0)->m_text, "source text");
    // There is a text but no code block of that name, so linking answers false. Script_Prepare
    // turns the same state into a compilation error, as a later test shows.
    EXPECT_FALSE(Script_LinkCode(Script_Get(0)));
}

TEST(Scripts, AnEntryOutsideTheFileIsALoadError)
{
    std::vector<uint8_t> image = gamebuilder::BuildFromSource(kScripts);
    const GameImage view(image);
    const uint32_t bad = 0xFFFFFF00u;
    // Skips the 4-byte count at the start of the payload and overwrites the offset of entry 0.
    memcpy(image.data() + view.Chunk("SCPT").payload + 4, &bad, 4);
    try
    {
        Game game(image);
        ADD_FAILURE() << "loaded";
    }
    catch (const ZrTXSException& e)
    {
        EXPECT_STREQ(e.Message(), "Error on load\nSCPT entry 0 lies outside the file\n");
    }
    // The constructor threw, so Game's destructor never ran; the state of the half-finished load
    // has to be cleared here.
    ResetProgramState();
}

TEST(Scripts, FindingByProjectNameCompiledNameAndCode)
{
    Game game(kScripts);
    struct Case
    {
        const char* name;
        int32_t id;
    };
    // Names match with or without the txs_Script_ prefix. Script_FindId answers an id, 100003 for
    // slot 3, where Script_Find above answers the bare slot 3. An unknown, empty or null name
    // gives -1.
    const Case cases[] = {
        // Two slots are named txs_Script_first: the later one wins.
        {"first", 100003}, {"txs_Script_first", 100003},
        {"empty", 100002}, {"txs_Script_empty", 100002},
        {"none", -1},      {"", -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Script_FindId(c.name), c.id);
    }
    EXPECT_EQ(Script_FindId(nullptr), -1);
    const int32_t emptyCode = Script_Get(2)->GetCode()->m_index;
    // Slots 2 and 3 share this code block and the earlier one is found, the reverse of the lookup
    // by name.
    EXPECT_EQ(Script_FindByCodeIndex(emptyCode), Script_Get(2));
    EXPECT_EQ(Script_FindByCodeIndex(999), nullptr);
    EXPECT_EQ(Script_FindByFunction(nullptr), nullptr);
}

int g_InitRuns = 0;
ZrObjectBase* g_InitSelf = nullptr;

// The argument count picks the behaviour: a call without arguments is just recorded, while a call
// with one also asks for the game to end.
void InitBuiltin(RValue&, CInstance* self, CInstance*, int argc, RValue*)
{
    ++g_InitRuns;
    g_InitSelf = SelfObject(self);
    if (argc == 1)
        PendingRoomCommand = ROOM_COMMAND_GAME_END;
}

TEST(ScriptPrepare, LinksTheScriptsMakesTheMethodPrototypeAndRunsTheGlobalInitialisation)
{
    GameOptions options;
    // Registered with -1, the function is called with no argument here and with one in the next
    // test.
    options.builtins.push_back({"init", InitBuiltin, -1});
    Game game(R"(
code txs_Script_s
    exit.i
end
code txs_GlobalScript_a
    call.i init 0
    popz.v
    exit.i
end
code txs_GlobalScript_b
    call.i init 0
    popz.v
    exit.i
end
script txs_Script_s txs_Script_s
glob txs_GlobalScript_a txs_GlobalScript_b
)",
              options);
    g_InitRuns = 0;
    g_InitSelf = nullptr;
    ASSERT_TRUE(Script_Prepare());
    // Both glob blocks ran, one call each, with the global object as self.
    EXPECT_EQ(g_InitRuns, 2);
    EXPECT_EQ(g_InitSelf, g_pGlobalObject);
    EXPECT_EQ(Script_GlobalInitCount(), 2);
    EXPECT_STREQ(Script_GlobalInitCode(1)->m_name, "txs_GlobalScript_b");
    EXPECT_EQ(Script_GlobalInitCode(2), nullptr);
    ASSERT_NE(Script_Get(0)->GetCode(), nullptr);

    ZrObjectBase* prototype = g_pFunctionPrototype;
    ASSERT_NE(prototype, nullptr);
    EXPECT_STREQ(prototype->m_className, "[[Method]]");
    EXPECT_EQ(prototype->m_prototype, nullptr);
    EXPECT_EQ(prototype->GetOwnPropertyFn(), JS_GetOwnProperty);
    const RValue* toString = Member(prototype, "toString");
    ASSERT_NE(toString, nullptr);
    EXPECT_EQ(toString->flags, RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
    // Being a root keeps the prototype through collections even when no script value refers to it.
    EXPECT_TRUE(GC_GetRootContainer()->HasRoot(prototype));
    // A second preparation keeps the prototype.
    ASSERT_TRUE(Script_Prepare());
    EXPECT_EQ(g_pFunctionPrototype, prototype);
}

TEST(ScriptPrepare, AGameEndStopsTheGlobalInitialisation)
{
    GameOptions options;
    options.builtins.push_back({"init", InitBuiltin, -1});
    Game game(R"(
code txs_GlobalScript_end
    push.e 1
    conv.i.v
    call.i init 1
    popz.v
    exit.i
end
code txs_GlobalScript_never
    call.i init 0
    popz.v
    exit.i
end
glob txs_GlobalScript_end txs_GlobalScript_never
)",
              options);
    g_InitRuns = 0;
    // The first block requests the game's end, so the second is skipped. Preparation still answers
    // true, as an ending game isn't an error, and the count covers just the block that ran.
    ASSERT_TRUE(Script_Prepare());
    EXPECT_EQ(g_InitRuns, 1);
    EXPECT_EQ(Script_GlobalInitCount(), 1);
    // The pending command is global and would otherwise carry into later tests.
    PendingRoomCommand = ROOM_COMMAND_NONE;
}

TEST(ScriptPrepare, AScriptThatCannotBeLinkedStopsTheGame)
{
    // A script with a text and no code block can't be linked, and the raised error names the
    // script by its full name.
    Game game(gamebuilder::ParseSource("script txs_Script_text \"source text\"\n"));
    try
    {
        Script_Prepare();
        ADD_FAILURE() << "prepared";
    }
    catch (const ZrTXSException& e)
    {
        EXPECT_STREQ(e.Message(), "COMPILATION ERROR in Script: txs_Script_text\n");
    }
}

int g_Polls = 0;

TEST(ScriptPrepare, WaitsForADebuggerWhenAskedTo)
{
    Game game(kScripts);
    TErrStreamConsole log;
    tagIConsole* saved = g_pMainLog;
    g_pMainLog = &log;
    g_Polls = 0;
    // The callbacks share g_Polls, which the third one raises. Polling goes on until the second
    // answers true at 3, past the point at 2 where the first turns false.
    g_ScriptDebuggerWait =
        ScriptDebuggerWait{[] { return g_Polls < 2; }, [] { return g_Polls >= 3; }, [] { ++g_Polls; }};
    Script_Prepare();
    g_ScriptDebuggerWait = ScriptDebuggerWait{};
    // log is a local object, so the global pointer must be put back before the test returns.
    g_pMainLog = saved;
    EXPECT_EQ(g_Polls, 3);
    EXPECT_STREQ(log.Text(), "Waiting for debugger to connect...\n");
}

} // namespace
