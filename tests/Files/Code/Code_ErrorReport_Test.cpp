// Error reports: the report a runtime error builds (event header, position,
// call stack, long message), the call-stack text, showing an error (main
// log, dialog, debugger, aborting), the dialog layout, the debug-console
// output and compile errors.
#include "Files/Run/Run_Main.h"
#include "Files/Code/Code_EventContext.h"
#include "Files/Code/VM_TestSupport.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Runner/Runner_GameFlags.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace vmtest;

namespace
{

// A missing member or one of another kind comes back as a marker text such as "<no string
// script>", so the comparison fails with a readable message instead of following a null pointer.
std::string StringMember(const RValue& v, const char* name)
{
    const RValue* m = Member(v.obj, name);
    if (m == nullptr || (m->kind & KIND_MASK) != KIND_STRING || m->str == nullptr)
        return "<no string " + std::string(name) + ">";
    return m->str->Text();
}

// The fallback of -12345.0 differs from the line numbers expected here (0, 2 and 41), so a missing
// member cannot pass for a real one. A number of another kind than KIND_REAL gives the fallback
// too.
double RealMember(const RValue& v, const char* name)
{
    const RValue* m = Member(v.obj, name);
    return m != nullptr && (m->kind & KIND_MASK) == KIND_REAL ? m->real : -12345.0;
}

// A missing member, a value that is no array and an empty array all give an empty list. The items
// are read as strings without a check of their kind.
std::vector<std::string> StackTrace(const RValue& v)
{
    std::vector<std::string> lines;
    const RValue* m = Member(v.obj, "stacktrace");
    if (m == nullptr || (m->kind & KIND_MASK) != KIND_ARRAY || m->arr == nullptr)
        return lines;
    for (int32_t i = 0; i < m->arr->length; ++i)
        lines.push_back(m->arr->items[i].str->Text());
    return lines;
}

// The error struct that running f raised.
template <typename F> RValue ReportOf(F&& f)
{
    RValue out;
    RValue_SetUndefined(&out);
    try
    {
        f();
        // ADD_FAILURE marks the test as failed but does not leave the function, so the caller then
        // gets an undefined value instead of a struct.
        ADD_FAILURE() << "no error raised";
    }
    catch (const ZrTXSException& e)
    {
        // The exception object ends with this catch block, so its value is copied out. The caller
        // owns the copy and releases it with RValue_Free.
        RValue_Copy(&out, &e.Value());
    }
    return out;
}

// Replaces the global event context for one block. The member initialiser saves the old record
// before the constructor body overwrites it, and the destructor puts it back even when a failed
// ASSERT leaves the test early.
struct EventContextScope
{
    EventContextRecord saved = CurrentEventContext;
    explicit EventContextScope(EventContextRecord record) { CurrentEventContext = record; }
    ~EventContextScope() { CurrentEventContext = saved; }
};

TEST(ErrorReport, TheHeaderNamesTheRunningEvent)
{
    Game game("code main\n    exit.i\nend\n");
    struct Case
    {
        const char* name;
        EventContextRecord event;
        const char* longMessage;
    };
    // The action index counts from zero: 2 prints as action number 3, and 0 as action number 1.
    // The object, time line and room numbers find no name in this small game, so <undefined>
    // stands in their place. Only the room creation text ends with a line feed after the message.
    const Case cases[] = {
        {"object event",
         {3, 0, 5, 2, 0, nullptr},
         "ERROR in\naction number 3\nof  Step Event0\nfor object <undefined>:\n\n\nbad thing"},
        {"timeline moment",
         {EVENT_TYPE_TIMELINE, 7, 1, 0, 0, nullptr},
         "ERROR in\naction number 1\nat time step7\nof time line <undefined>:\n\n\nbad thing"},
        {"room creation code",
         {EVENT_TYPE_ROOM_CREATION, 0, -1, 0, 4, nullptr},
         "FATAL ERROR in Room Creation Code for room <undefined>\n\n\nbad thing\n"},
        {"a stage of the runner's own",
         {EVENT_TYPE_RUNNER_STAGE, 0, -1, 0, 0, "the drawing of the room"},
         "ERROR in\nthe drawing of the room\n(outside any event):\n\n\nbad thing"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EventContextScope event(c.event);
        RValue report = ReportOf([] { RuntimeError("bad %s", "thing"); });
        // The helpers below read through report.obj, which is meaningful only for a struct, so any
        // other kind has to stop the test here.
        ASSERT_EQ(report.kind & KIND_MASK, KIND_OBJECT);
        // Outside running code: the header alone, no position.
        EXPECT_EQ(StringMember(report, "message"), "bad thing");
        EXPECT_EQ(StringMember(report, "longMessage"), c.longMessage);
        // With no code on the VM's stack, the script falls back to "unknown" and the line to 0,
        // but both members still exist.
        EXPECT_EQ(StringMember(report, "script"), "unknown");
        EXPECT_EQ(RealMember(report, "line"), 0.0);
        EXPECT_TRUE(StackTrace(report).empty());
        RValue_Free(&report);
    }
}

TEST(ErrorReport, ATextLongerThan1023CharactersIsCut)
{
    Game game("code main\n    exit.i\nend\n");
    const std::string text(3000, 'y');
    // The text goes in as an argument, so the limit is shown to apply to the expanded message and
    // not to the format, which is two characters long.
    RValue report = ReportOf([&] { RuntimeError("%s", text.c_str()); });
    EXPECT_EQ(StringMember(report, "message"), std::string(1023, 'y'));
    RValue_Free(&report);
}

// Two blocks with debug information: main, compiled from an object event's
// chunk, calls the script s, which raises.
const char* kSourceMain = "before\n#line txs_Object_player_Step_2 40\ns();";
const char* kSourceScript = "x = 1;\ny = fail();";
// The last value of each table is a character position in its source, not a line. Position 7 is
// the y that starts the second script line. In kSourceMain, 7 characters for the first line and 34
// for the directive put s(); at position 41. Its reported line is also 41, but for another reason:
// the directive names 40 and the call is on the line after it. Changing a source text therefore
// means recounting its table.
const uint32_t kLinesScript[] = {2, 0, 7};
const uint32_t kLinesMain[] = {2, 0, 41};

void FailBuiltin(RValue&, CInstance*, CInstance*, int, RValue*)
{
    RuntimeError("failed on purpose");
}

// The text belongs to the caller of VM_GetCallStackText, so it is freed once the result has been
// set from it.
void CallStackBuiltin(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    char* text = VM_GetCallStackText();
    SetStringValue(&result, text);
    MemFree(text);
}

// Raises a fatal error against the running code while errors are suppressed, so the code has to
// end without a script exception for the caller to catch.
void SuppressedFatalBuiltin(RValue&, CInstance*, CInstance*, int, RValue*)
{
    ErrorSuppressScope suppress;
    FatalError(VM_CurrentExec, "DoAdd :: Execution Error");
}

// Builds a game of six code blocks and gives the first four debug information. The arrays in SetUp
// go by block order, so moving a block means moving its source and line table as well.
class ErrorReportWithLines : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GameOptions options;
        options.builtins.push_back({"fail", FailBuiltin, 0});
        options.builtins.push_back({"callstack", CallStackBuiltin, 0});
        options.builtins.push_back({"suppressed_fatal", SuppressedFatalBuiltin, 0});
        // In the last two blocks a call to record follows the call that fails, so anything
        // recorded would show that the code went on. The local named kept gives the script
        // something to release when it is left halfway.
        game = std::make_unique<Game>(R"(
code txs_Script_s
    call.i fail 0
    popz.v
    exit.i
end
code main
    call.i txs_Script_s 0
    popz.v
    exit.i
end
code stack_s
    call.i callstack 0
    ret.v
end
code direct
    call.i fail 0
    popz.v
    exit.i
end
code txs_Script_fatal
    local kept
    push.s "kept"
    pop.v.s local.kept
    call.i suppressed_fatal 0
    popz.v
    call.i record 0
    popz.v
    exit.i
end
code fatal
    call.i txs_Script_fatal 0
    popz.v
    call.i record 0
    popz.v
    exit.i
end
script txs_Script_s txs_Script_s
script txs_Script_fatal txs_Script_fatal
)",
                                      options);
        // The arrays are static because g_GameFile holds only pointers to them, which are used
        // after SetUp has returned. stack_s shares the script's source, and direct shares main's.
        static const char* sources[] = {kSourceScript, kSourceMain, kSourceScript, kSourceMain};
        static const uint8_t* tables[] = {
            reinterpret_cast<const uint8_t*>(kLinesScript), reinterpret_cast<const uint8_t*>(kLinesMain),
            reinterpret_cast<const uint8_t*>(kLinesScript), reinterpret_cast<const uint8_t*>(kLinesMain)};
        g_GameFile.debugSources = sources;
        g_GameFile.debugSourceCount = 4;
        g_GameFile.debugLineTables = tables;
        g_GameFile.debugLineTableCount = 4;
        // Script 0 is txs_Script_s, linked here after its source and line table are in place.
        Script_LinkCode(Script_Get(0));
    }

    std::unique_ptr<Game> game;
};

TEST_F(ErrorReportWithLines, TheReportNamesThePositionAndTheCallStack)
{
    // main calls txs_Script_s, which calls fail, so the exception leaves two frames. The stack
    // list runs from the innermost frame outwards.
    RValue report = ReportOf(
        [&]
        {
            Value result;
            game->Run("main", &result.v);
        });
    EXPECT_EQ(StringMember(report, "message"), "failed on purpose");
    EXPECT_EQ(StringMember(report, "script"), "txs_Script_s");
    EXPECT_EQ(RealMember(report, "line"), 2.0);
    // The caller's chunk belongs to an object event: its trailing digits are
    // the action number.
    EXPECT_EQ(StackTrace(report), (std::vector<std::string>{"txs_Script_s (line 2)",
                                                            "txs_Object_player_Step_2 (line 41) - s();"}));
    // The long message holds only the innermost position, with its source text, while the same
    // entry in the stack list has none. The chunk name says Step but the header says Create Event,
    // so the event is not taken from that name.
    EXPECT_EQ(StringMember(report, "longMessage"),
              "ERROR in\naction number 2\nof Create Event\nfor object <undefined>:\n\n\nfailed on purpose\n"
              " at txs_Script_s (line 2) - y = fail();\n");
    RValue_Free(&report);

    // Raised in the object chunk itself, the chunk is the script.
    RValue direct = ReportOf(
        [&]
        {
            Value result;
            game->Run("direct", &result.v);
        });
    EXPECT_EQ(StringMember(direct, "script"), "txs_Object_player_Step_2");
    EXPECT_EQ(RealMember(direct, "line"), 41.0);
    // Source text is added for callers only; with a single frame there is no caller, so the entry
    // ends after the line number.
    EXPECT_EQ(StackTrace(direct), std::vector<std::string>{"txs_Object_player_Step_2 (line 41)"});
    EXPECT_EQ(StringMember(direct, "longMessage"),
              "ERROR in\naction number 2\nof Create Event\nfor object <undefined>:\n\n\nfailed on purpose\n"
              " at txs_Object_player_Step_2 (line 41) - s();\n");
    RValue_Free(&direct);
}

TEST_F(ErrorReportWithLines, TheCallStackTextNamesCodeAndLine)
{
    // With no code running the text is a fixed placeholder with line -1 and no line feed at its
    // end.
    char* outside = VM_GetCallStackText();
    EXPECT_STREQ(outside, "allocated_outside_vm:-1");
    MemFree(outside);
    Value result;
    game->Run("stack_s", &result.v);
    // The line comes from the script source that stack_s shares, where the table points at the
    // second line. Here the entry ends with a line feed.
    EXPECT_EQ(result.Text(), "stack_s:2\n");
}

TEST_F(ErrorReportWithLines, AFatalErrorWhileSuppressedEndsTheRunningCode)
{
    g_bErrorRaised = false;
    // Counted before the run, so that an equal count afterwards shows that the local of the
    // abandoned script was released.
    const int32_t locals = LiveLocals();
    Value result;
    game->Run("fatal", &result.v);
    EXPECT_TRUE(g_bErrorRaised);
    // Neither the script nor its caller went on, and the script call that
    // was left gave its locals back.
    EXPECT_TRUE(Recorded().empty());
    EXPECT_EQ(LiveLocals(), locals);
    // The flag is global and outlives the test; left set, it would for example keep
    // Error_FormatCompileError from storing a new text.
    g_bErrorRaised = false;
}

// --- Showing errors ---

struct ShowRecord
{
    int dialogs = 0;
    int beforeDialog = 0;
    int clearInput = 0;
    int afterAbort = 0;
    int debuggerPauses = 0;
    std::string lastText;
    // -1 means that no dialog was asked; a request sets it to 0 or 1.
    int lastCanIgnore = -1;
    // What the dialog hook returns to Error_Show: 0 lets the game go on, 1 aborts it.
    int answer = 0;
};
// Global because the hooks are plain functions and lambdas without captures, which have no other
// place to count.
ShowRecord g_Show;

int RecordDialog(const ErrorDialogRequest* request)
{
    ++g_Show.dialogs;
    g_Show.lastText = request->text;
    g_Show.lastCanIgnore = request->canIgnore;
    return g_Show.answer;
}

// Puts a recording log and recording hooks in place of the real ones and sets the error options to
// known values. They are all global, so both SetUp and TearDown reset them.
class ErrorShow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_Show = ShowRecord{};
        savedLog = g_pMainLog;
        g_pMainLog = &log;
        g_ErrorHostHooks =
            ErrorHostHooks{RecordDialog, [] { ++g_Show.beforeDialog; }, [] { ++g_Show.clearInput; },
                           [](const char* text)
                           {
                               ++g_Show.debuggerPauses;
                               g_Show.lastText = text;
                           },
                           [] { ++g_Show.afterAbort; }};
        g_bErrorAborting = false;
        g_bOptionErrorsAlwaysAbort = false;
        g_bErrorOccurred = false;
        g_bHeadless = false;
        g_bShowErrorDialog = true;
        PendingRoomCommand = ROOM_COMMAND_NONE;
    }
    void TearDown() override
    {
        // The log is a member of the fixture and is destroyed after TearDown, so the global
        // pointer must let go of it here.
        g_pMainLog = savedLog;
        g_ErrorHostHooks = ErrorHostHooks{};
        g_bErrorAborting = false;
        g_bOptionErrorsAlwaysAbort = false;
        g_bErrorOccurred = false;
        g_bHeadless = false;
        g_bShowErrorDialog = true;
        VM_Debug.connected = false;
        VM_Debug.debugLoop = false;
        PendingRoomCommand = ROOM_COMMAND_NONE;
    }

    TErrStreamConsole log;
    tagIConsole* savedLog = nullptr;
};

TEST_F(ErrorShow, AnIgnorableErrorAsksTheDialogAndIsLogged)
{
    Error_Show("first\nsecond", false);
    EXPECT_EQ(g_Show.beforeDialog, 1);
    EXPECT_EQ(g_Show.dialogs, 1);
    EXPECT_EQ(g_Show.lastCanIgnore, 1);
    // The dialog gets the laid-out text, with a ruled line on top and \r\n line ends. The log
    // below keeps the plain \n and adds its own prefix and final line feed.
    EXPECT_EQ(g_Show.lastText, "\r\n___________________________________________\r\nfirst\r\nsecond");
    EXPECT_EQ(g_Show.clearInput, 1);
    EXPECT_STREQ(log.Text(), "ERROR!!! :: first\nsecond\n");
    EXPECT_TRUE(g_bErrorOccurred);
    ASSERT_NE(g_pErrorLast, nullptr);
    EXPECT_STREQ(g_pErrorLast->Text(), "first\nsecond");
    EXPECT_FALSE(g_bErrorAborting);
    EXPECT_EQ(PendingRoomCommand, ROOM_COMMAND_NONE);
}

TEST_F(ErrorShow, AnAbortEndsTheGameAndLaterErrorsAreNotShown)
{
    g_Show.answer = 1;
    Error_Show("fatal one", false);
    EXPECT_TRUE(g_bErrorAborting);
    EXPECT_EQ(PendingRoomCommand, ROOM_COMMAND_QUIT);
    EXPECT_EQ(g_Show.afterAbort, 1);
    // While the aborting flag is set, an error is dropped entirely: no dialog, no log line, and
    // g_pErrorLast keeps the first text.
    Error_Show("second", false);
    EXPECT_EQ(g_Show.dialogs, 1);
    EXPECT_STREQ(log.Text(), "ERROR!!! :: fatal one\n");
    EXPECT_STREQ(g_pErrorLast->Text(), "fatal one");
    // A new game clears the aborting flag.
    Error_ClearAborting();
    Error_Show("third", false);
    EXPECT_EQ(g_Show.dialogs, 2);
}

TEST_F(ErrorShow, WhoIsAskedDependsOnTheOptions)
{
    struct Case
    {
        const char* name;
        bool headless;
        bool dialogs;
        bool alwaysAbort;
        bool debugger;
        bool abort;
        int expectedDialogs;
        int expectedBefore;
        int expectedPauses;
        int expectedCanIgnore;
        bool expectedAbort;
    };
    // Two of the cases show a dialog, and there the abort is already settled, so ignoring is not
    // offered. Headless skips even the hook before the dialog but still aborts. With -noerrors
    // that hook runs and the game goes on. A connected debugger pauses in place of the dialog.
    const Case cases[] = {
        {"asked to abort", false, true, false, false, true, 1, 1, 0, 0, true},
        {"game option forces abort", false, true, true, false, false, 1, 1, 0, 0, true},
        {"headless", true, true, false, false, true, 0, 0, 0, -1, true},
        {"-noerrors", false, false, false, false, false, 0, 1, 0, -1, false},
        {"debugger connected", false, true, false, true, false, 0, 1, 1, -1, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh record has answer 0, so an abort in these cases comes from the argument or the
        // game option and never from the dialog.
        g_Show = ShowRecord{};
        // An abort in the case before would otherwise silence this one.
        g_bErrorAborting = false;
        g_bHeadless = c.headless;
        g_bShowErrorDialog = c.dialogs;
        g_bOptionErrorsAlwaysAbort = c.alwaysAbort;
        VM_Debug.connected = c.debugger;
        VM_Debug.debugLoop = c.debugger;
        Error_Show("text", c.abort);
        EXPECT_EQ(g_Show.dialogs, c.expectedDialogs);
        EXPECT_EQ(g_Show.beforeDialog, c.expectedBefore);
        EXPECT_EQ(g_Show.debuggerPauses, c.expectedPauses);
        EXPECT_EQ(g_Show.lastCanIgnore, c.expectedCanIgnore);
        EXPECT_EQ(g_bErrorAborting, c.expectedAbort);
        EXPECT_EQ(g_Show.clearInput, 1);
    }
}

TEST_F(ErrorShow, ASuppressedErrorIsNotLogged)
{
    ErrorSuppressScope suppress;
    Error_Show("quiet", false);
    // Suppression keeps the text out of the log, yet it is still remembered as the last error.
    EXPECT_STREQ(log.Text(), "");
    EXPECT_STREQ(g_pErrorLast->Text(), "quiet");
}

TEST(ErrorLayout, LineEndsAndTabsAreLaidOutForTheDialog)
{
    const std::string head = "\r\n___________________________________________\r\n";
    struct Case
    {
        const char* text;
        const char* laidOut;
    };
    // Two line-end characters in a row count as one break, whether \r\n or \n\n. So \n\n\n is one
    // pair and one single, giving two breaks. A lone \r or \n becomes \r\n, and a tab becomes
    // spaces.
    const Case cases[] = {
        {"", ""},
        {"one line", "one line"},
        {"a\r\nb", "a\r\nb"},
        {"a\n\nb", "a\r\nb"},
        {"a\rb\nc", "a\r\nb\r\nc"},
        {"a\n\n\nb", "a\r\n\r\nb"},
        {"\tx", "       x"},
        {"end\n", "end\r\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        char* laidOut = Error_LayoutText(c.text);
        EXPECT_EQ(std::string(laidOut), head + c.laidOut);
        MemFree(laidOut);
    }
    // Output beyond twice the text's length and 256 bytes is cut.
    const std::string tabs(400, '\t');
    char* cut = Error_LayoutText(tabs.c_str());
    // For 400 tabs the limit is 2 * 400 + 256 = 1056 bytes. One goes to the terminator, leaving
    // 1055 characters, ruled line included.
    EXPECT_EQ(strlen(cut), 2 * tabs.size() + 255);
    MemFree(cut);
}

TEST(ErrorOutput, DebugConsoleOutputWritesTheTextUnchanged)
{
    TErrStreamConsole console;
    tagIConsole* saved = g_pDebugLog;
    g_pDebugLog = &console;
    // The inserted %s must come out as it is, which shows that the finished text is not formatted
    // a second time.
    DebugConsoleOutput("%d%% of %s", 50, "%s");
    g_pDebugLog = saved;
    EXPECT_STREQ(console.Text(), "50% of %s");
}

TEST(ErrorOutput, CompileErrorsNameLineAndPosition)
{
    g_bErrorRaised = false;
    const CompileErrorHolder code{"a = 1;\r\nb = ;\nc", true};
    // Position 12 counts from zero and is the semicolon after "b = ". The second line starts at 8,
    // after the \r\n, so the message gives position 12 - 8 + 1 = 5.
    Error_FormatCompileError(&code, 12, "unexpected ;");
    EXPECT_STREQ(Error_LastCompileError(),
                 "Error in code at line 2:\n   b = ;\n\nat position 5: unexpected ;");
    // The first error stays until the flag is cleared.
    const CompileErrorHolder expression{"1 +", false};
    Error_FormatCompileError(&expression, 99, "end of text");
    EXPECT_STREQ(Error_LastCompileError(),
                 "Error in code at line 2:\n   b = ;\n\nat position 5: unexpected ;");
    g_bErrorRaised = false;
    // Position 99 lies past the end of the three characters and is brought back to 4, just behind
    // the last one.
    Error_FormatCompileError(&expression, 99, "end of text");
    EXPECT_STREQ(Error_LastCompileError(), "Error in expression: 1 +\n position 4: end of text");
    g_bErrorRaised = false;
}

} // namespace
