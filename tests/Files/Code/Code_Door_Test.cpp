// The door check: game code entered where native code holds the door closed
// is reported naming the native function, wherever the entry comes from (a
// conversion in a builtin's body, an event it performs); the argument
// phase, a door opened on purpose and the events the runner dispatches are
// not; a lazy argument the binding declared converts through the
// builtin's own door where the body reads it, one a body makes of its own
// through the body's closed door; the compiler's own calls make their arguments
// plain first; the repeated run checks its entry; doors nest and put back
// what they found, also when an exception leaves through them; the modes;
// a caller that holds nothing opens its door with the mode of its
// environment.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_Walk.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_VM.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Extension/Extension_RunnerInterface.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_TestSupport.h"
#include "Files/Run/Run_Step.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

using namespace objtest;

namespace
{

// text_in_body(value): its body makes the value's text (a struct's
// toString runs there).
void TextInBody(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    char* text = nullptr;
    RValue_ToNewString(&text, &args[0], 16);
    MemFree(text);
}

// text_in_arguments(value): the binding reads the value as text in the
// argument phase.
void TakesText(const char*) {}

// perform_in_body() and perform_through_door(): self's User Event 0, run
// from the body as it is and through a door.
void PerformInBody(RValue&, CInstance* self, CInstance*, int, RValue*)
{
    PerformEventInstance(self, self, EVENT_OTHER, EVENT_OTHER_USER0);
}
void PerformThroughDoor(RValue&, CInstance* self, CInstance*, int, RValue*)
{
    const CodeDoor event;
    PerformEventInstance(self, self, EVENT_OTHER, EVENT_OTHER_USER0);
}

// lazy_text(value): bound with a lazy text argument, read at the body's
// end; lazy_in_body(value): a lazy argument made in the body, past the
// argument phase.
std::string g_LazyRead;
void LazyText(BuiltinLazyArg<const char*> text)
{
    g_LazyRead = text.Get();
}
void LazyInBody(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    g_LazyRead = BuiltinLazyArg<const char*>(args, 0).Get();
}

vmtest::GameOptions DoorOptions()
{
    vmtest::GameOptions options;
    options.languageBuiltins = true;
    options.builtins = {
        {"text_in_body", TextInBody, 1},
        {"text_in_arguments", Builtin_Bind<TakesText>, 1},
        {"perform_in_body", PerformInBody, 0},
        {"perform_through_door", PerformThroughDoor, 0},
        {"lazy_text", Builtin_Bind<LazyText>, 1},
        {"lazy_in_body", LazyInBody, 1},
        {"fail", vmtest::FailingBuiltin, 0},
    };
    return options;
}

// Each block hands global.printable (a struct whose toString is game code)
// to a builtin, or calls one for self.
std::string CallWith(const std::string& name, const std::string& builtin, bool printable)
{
    return "code " + name + "\n" + (printable ? "    push.v global.printable\n" : "") + "    call.i " + builtin +
           (printable ? " 1\n" : " 0\n") + "    popz.v\n    exit.i\nend\n";
}

const std::string kSource = TraceCode("ev_user", "user") + R"(
code txs_Script_text args=0
    push.s "text"
    conv.s.v
    ret.v
end
script txs_Script_text txs_Script_text
code txs_Script_minus_one args=0
    push.i -1
    conv.i.v
    ret.v
end
script txs_Script_minus_one txs_Script_minus_one
code get_instance
    push.v global.numeric
    call.i "@@GetInstance@@" 1
    popz.v
    exit.i
end
code copy_static
    push.v global.numeric
    call.i "@@CopyStatic@@" 1
    popz.v
    exit.i
end
code try_hook
    push.v global.numeric
    push.v global.numeric
    call.i "@@try_hook@@" 2
    popz.v
    call.i "@@try_unhook@@" 0
    popz.v
    exit.i
end
code raises
    call.i fail 0
    popz.v
    exit.i
end
object target
    event other 10 ev_user
end
)" + CallWith("text_in_body", "text_in_body", true) +
                            CallWith("text_in_arguments", "text_in_arguments", true) +
                            CallWith("perform_in_body", "perform_in_body", false) +
                            CallWith("perform_through_door", "perform_through_door", false) +
                            CallWith("lazy_text", "lazy_text", true) + CallWith("lazy_in_body", "lazy_in_body", true) +
                            "code user_event\n    push.i 0\n    conv.i.v\n    call.i event_user 1\n"
                            "    popz.v\n    exit.i\nend\n";

// The world with global.printable set and one instance of target; the
// check counts (report mode) while it stands, and the mode and counts are
// put back afterwards.
class DoorWorld
{
public:
    DoorWorld() : world(kSource, DoorOptions())
    {
        instance = world.Create(0);
        SetStructWithMethod("printable", "toString", "text");
        // (A struct whose number is -1: no try target, self.)
        SetStructWithMethod("numeric", "valueOf", "minus_one");
        CodeDoor_SetMode(CodeDoorMode::Report);
        CodeDoor_Reset();
        // (The test stands where the runner's caller does: a door is open.)
        g_CodeDoor = CodeDoorState{nullptr, false};
    }
    ~DoorWorld()
    {
        CodeDoor_SetMode(m_mode);
        CodeDoor_Reset();
        g_CodeDoor = CodeDoorState{nullptr, false};
    }
    DoorWorld(const DoorWorld&) = delete;
    DoorWorld& operator=(const DoorWorld&) = delete;

    // global.name = a struct whose member is the script as a method.
    static void SetStructWithMethod(const char* name, const char* member, const char* script)
    {
        ZrObjectBase* made = vmtest::NewStruct();
        RValue method;
        RValue_SetUndefined(&method);
        EXPECT_TRUE(VM_MakeMethodForIndex(&method, Script_FindId(script)));
        vmtest::SetMember(made, member, method);
        RValue_Free(&method);
        RValue value;
        RValue_SetObject(&value, made);
        vmtest::SetMember(g_pGlobalObject, name, value);
    }

    // Runs the block for the instance; the errors it raised.
    std::string Run(const char* block)
    {
        return world.game.RunError(block, reinterpret_cast<ZrObjectBase*>(instance));
    }

    World world;
    CInstance* instance = nullptr;

private:
    CodeDoorMode m_mode = CodeDoor_Mode();
};

std::string Closer()
{
    const char* closer = CodeDoor_LastCloser();
    return closer != nullptr ? closer : "";
}

} // namespace

TEST(CodeDoor, GameCodeEnteredThroughAClosedDoorIsReportedNamingTheNativeFunction)
{
    struct Case
    {
        const char* what;
        std::function<void(DoorWorld&)> run;
        int64_t reports;
        const char* closer; // "" for none
        int32_t eventsRun;
    };
    const auto block = [](const char* name) { return [name](DoorWorld& w) { EXPECT_EQ(w.Run(name), ""); }; };
    const auto performFrom = [](auto closeOrOpen)
    {
        return [closeOrOpen](DoorWorld& w)
        {
            const auto scope = closeOrOpen();
            PerformEventInstance(w.instance, w.instance, EVENT_OTHER, EVENT_OTHER_USER0);
        };
    };
    const Case cases[] = {
        {"a builtin's body makes a struct's text", block("text_in_body"), 1, "text_in_body", 0},
        {"the argument phase makes it", block("text_in_arguments"), 0, "", 0},
        {"a builtin's body performs an event", block("perform_in_body"), 1, "perform_in_body", 1},
        {"a builtin performs it through a door", block("perform_through_door"), 0, "", 1},
        // A lazy argument the binding declared converts where the body
        // reads it, through the builtin's door; one made in the body
        // converts in the body, through the body's closed door.
        {"a bound builtin reads a lazy argument at its end",
         [](DoorWorld& w)
         {
             g_LazyRead.clear();
             EXPECT_EQ(w.Run("lazy_text"), "");
             EXPECT_EQ(g_LazyRead, "text");
         },
         0, "", 0},
        {"a body makes a lazy argument of its own", block("lazy_in_body"), 1, "lazy_in_body", 0},
        // The compiler's own calls, named by a game file with a struct.
        {"@@GetInstance@@ is given a struct", block("get_instance"), 0, "", 0},
        {"@@CopyStatic@@ is given a struct", block("copy_static"), 0, "", 0},
        {"@@try_hook@@ is given structs", block("try_hook"), 0, "", 0},
        // The repeated run enters game code as every run does.
        {"native code that holds the door closed starts a repeated run",
         [](DoorWorld& w)
         {
             const CodeDoorClosed walk("a native walk");
             VMRepeatedRun run;
             ScopedRValue result;
             auto* self = reinterpret_cast<ZrObjectBase*>(w.instance);
             run.Run(w.world.game.Code("text_in_arguments"), self, self, &result.v);
         },
         1, "a native walk", 0},
        {"event_user performs it", block("user_event"), 0, "", 1},
        {"a stage of the runner dispatches it",
         performFrom([] { return std::make_unique<RunnerStageScope>("the test's stage"); }), 0, "", 1},
        {"native code that holds the door closed dispatches it",
         performFrom([] { return std::make_unique<CodeDoorClosed>("a native walk"); }), 1, "a native walk", 1},
        // An extension function's body reads its arguments through the
        // runner's interface: its conversions are doors.
        {"an extension reads a struct argument as text",
         [](DoorWorld&)
         {
             ZrRunnerInterface t;
             Extension_BuildRunnerInterface(&t);
             const RValue* printable = vmtest::Member(g_pGlobalObject, "printable");
             const CodeDoorClosed body("an extension function");
             EXPECT_STREQ(t.GetArgString(printable, 0), "text");
         },
         0, "", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        DoorWorld w;
        Traces().clear();
        c.run(w);
        EXPECT_EQ(CodeDoor_Reports(), c.reports);
        EXPECT_EQ(Closer(), c.closer);
        // A report does not stop the entry in this mode: the code runs.
        EXPECT_EQ(int32_t(Traces().size()), c.eventsRun);
        // Whatever ran, the test's own door is open again.
        EXPECT_EQ(g_CodeDoor.closedBy, nullptr);
    }
}

TEST(CodeDoor, DoorsNestAndPutBackWhatTheyFoundAlsoWhenAnExceptionLeavesThroughThem)
{
    DoorWorld w;
    {
        const CodeDoorClosed outer("outer", true);
        {
            const CodeDoor door;
            EXPECT_EQ(g_CodeDoor.closedBy, nullptr);
            {
                const CodeDoorClosed inner("inner");
                EXPECT_STREQ(g_CodeDoor.closedBy, "inner");
                EXPECT_FALSE(g_CodeDoor.eventsOpen);
                // Closed by native code that is not the runner's own work:
                // an event is no door.
                const CodeDoorIfRunnerClosed notADoor;
                EXPECT_STREQ(g_CodeDoor.closedBy, "inner");
            }
            EXPECT_EQ(g_CodeDoor.closedBy, nullptr);
        }
        EXPECT_STREQ(g_CodeDoor.closedBy, "outer");
        EXPECT_TRUE(g_CodeDoor.eventsOpen);
        {
            const CodeDoorIfRunnerClosed event;
            EXPECT_EQ(g_CodeDoor.closedBy, nullptr);
        }
        EXPECT_STREQ(g_CodeDoor.closedBy, "outer");
    }
    EXPECT_EQ(g_CodeDoor.closedBy, nullptr);

    // An error raised by game code that runs through a door a builtin's
    // body opened leaves both; the caller's state is back, and the next
    // entry through it is no report.
    bool raised = false;
    try
    {
        const CodeDoorClosed body("raising_builtin");
        const CodeDoor door;
        ScopedRValue result;
        ExecuteCode(w.world.game.Code("raises"), nullptr, nullptr, &result.v, nullptr, 0, nullptr);
    }
    catch (const ZrTXSException&)
    {
        raised = true;
    }
    EXPECT_TRUE(raised);
    EXPECT_EQ(g_CodeDoor.closedBy, nullptr);
    EXPECT_EQ(w.Run("text_in_arguments"), "");
    EXPECT_EQ(CodeDoor_Reports(), 0);
}

// The report mode's lines, as standard error would get them.
std::string g_CheckLines;
void KeepCheckLine(const char* line)
{
    g_CheckLines += line;
}

class CheckLines
{
public:
    CheckLines()
    {
        g_CheckLines.clear();
        CodeCheck_SetLineWriter(KeepCheckLine);
    }
    ~CheckLines() { CodeCheck_SetLineWriter(nullptr); }
    CheckLines(const CheckLines&) = delete;
    CheckLines& operator=(const CheckLines&) = delete;
};

TEST(CodeDoor, ReportModeWritesTheFirstEntryOfEachCloserCountsAllAndOffModeLetsEveryEntryPass)
{
    DoorWorld w;
    const CheckLines lines;
    EXPECT_EQ(w.Run("text_in_body"), "");
    EXPECT_EQ(w.Run("text_in_body"), "");
    EXPECT_EQ(w.Run("perform_in_body"), "");
    EXPECT_EQ(CodeDoor_Reports(), 3);
    // Once for each closer, on standard error, whatever the debug log does.
    EXPECT_EQ(g_CheckLines, "Game code entered with no door open, in text_in_body\n"
                            "Game code entered with no door open, in perform_in_body\n");
    g_CheckLines.clear();
    CodeCheck_ReportTotals();
    EXPECT_EQ(g_CheckLines, "Game code was entered with no door open 3 times\n");

    CodeDoor_Reset();
    g_CodeDoor = CodeDoorState{nullptr, false};
    CodeDoor_SetMode(CodeDoorMode::Off);
    EXPECT_EQ(w.Run("text_in_body"), "");
    EXPECT_EQ(w.Run("perform_in_body"), "");
    EXPECT_EQ(CodeDoor_Reports(), 0);
    EXPECT_EQ(CodeDoor_LastCloser(), nullptr);
    g_CheckLines.clear();
    CodeCheck_ReportTotals();
    EXPECT_EQ(g_CheckLines, "");
}

// A walk that holds a position is reported when it resumes from a list of
// its kind that changed, not when another kind changed, not when it found
// its place again; each walk's name once, all counted.
TEST(CodeWalk, AWalkResumingFromAChangedListIsReportedOnceByNameAndCounted)
{
    const CodeCheckMode saved = CodeWalk_Mode();
    CodeWalk_SetMode(CodeCheckMode::Report);
    CodeWalk_Reset();
    const CheckLines lines;
    {
        CodeWalkHold hold("the step's walk", Walked::ObjectInstances);
        Walk_Changed(Walked::RoomLayers);
        hold.Resume();
        EXPECT_EQ(CodeWalk_Reports(), 0);
        Walk_Changed(Walked::ObjectInstances);
        EXPECT_TRUE(hold.Changed());
        hold.Refound();
        EXPECT_FALSE(hold.Changed());
        hold.Resume();
        EXPECT_EQ(CodeWalk_Reports(), 0);
        Walk_Changed(Walked::ObjectInstances);
        hold.Resume();
        hold.Resume();
    }
    EXPECT_EQ(CodeWalk_Reports(), 2);
    EXPECT_STREQ(CodeWalk_LastWalk(), "the step's walk");
    EXPECT_EQ(g_CheckLines, "A walk resumed from a changed list: the step's walk (an object's instances changed under it)\n");
    g_CheckLines.clear();
    CodeCheck_ReportTotals();
    EXPECT_EQ(g_CheckLines, "A walk resumed from a changed list 2 times\n");

    CodeWalk_SetMode(CodeCheckMode::Off);
    CodeWalk_Reset();
    CodeWalkHold hold("the step's walk", Walked::EventLists);
    Walk_Changed(Walked::EventLists);
    hold.Resume();
    EXPECT_EQ(CodeWalk_Reports(), 0);
    CodeWalk_SetMode(saved);
}

TEST(CodeWalkDeathTest, AbortModeStopsAtTheFirstResumeNamingTheWalk)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(
        {
            CodeWalk_SetMode(CodeCheckMode::Abort);
            const CodeWalkHold hold("the drawing of the room's layers", Walked::RoomLayers);
            Walk_Changed(Walked::RoomLayers);
            hold.Resume();
        },
        "A walk resumed from a changed list: the drawing of the room's layers \\(a room's layers changed under "
        "it\\)");
}

TEST(CodeDoor, ACallerThatHoldsNothingOpensItsDoorWithTheModeOfItsEnvironment)
{
    const char* given = getenv("TALVEXION_DOOR_CHECK");
    const std::string saved = given != nullptr ? given : "";
    const CodeDoorMode mode = CodeDoor_Mode();
    const std::pair<const char*, CodeDoorMode> cases[] = {
        {"off", CodeDoorMode::Off}, {"report", CodeDoorMode::Report}, {"abort", CodeDoorMode::Abort}};
    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE(text);
        setenv("TALVEXION_DOOR_CHECK", text, 1);
        // As the program's state is after a reset: the runner's own work
        // holds the door closed.
        CodeDoor_Reset();
        EXPECT_NE(g_CodeDoor.closedBy, nullptr);
        CodeDoor_OpenForCallerHoldingNothing();
        EXPECT_EQ(CodeDoor_Mode(), expected);
        EXPECT_EQ(g_CodeDoor.closedBy, nullptr);
        EXPECT_FALSE(g_CodeDoor.eventsOpen);
    }
    if (given != nullptr)
        setenv("TALVEXION_DOOR_CHECK", saved.c_str(), 1);
    else
        unsetenv("TALVEXION_DOOR_CHECK");
    CodeDoor_SetMode(mode);
}

TEST(CodeDoorDeathTest, AbortModeStopsAtTheFirstEntryNamingTheNativeFunction)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(
        {
            DoorWorld w;
            CodeDoor_SetMode(CodeDoorMode::Abort);
            w.Run("text_in_body");
        },
        "Game code entered with no door open, in text_in_body");
}
