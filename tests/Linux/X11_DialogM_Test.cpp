// The Xlib dialogs on a real X server: asynchronous message, question, text
// and login requests answered by clicking their buttons and typing with
// xdotool, their async_load maps, one dialog at a time, a blocking dialog
// replacing an asynchronous one, dialogs without a font, the runtime-error
// dialog (Abort and Ignore), headless runs, field scrolling and label
// wrapping.
#include "Linux/X11_DialogM.h"

#include "Files/Code/Code_Error.h"
#include "Files/Debug/InputQuery.h"
#include "Files/Extension/Extension_Services.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Support/Linux/Support_Platform.h"
#include "Files/Support/Support_DsMap.h"
#include "Linux/Window/X11_WindowM.h"
#include "TestSupport/TestFileArea.h"
#include "TestSupport/TestWait.h"
#include "TestSupport/TestXServer.h"

// gtest first: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace
{

using Clock = std::chrono::steady_clock;

void Xdo(const std::string& args)
{
    const std::string command = "xdotool " + args + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string WindowId(unsigned long id)
{
    return std::to_string(id);
}

// The answer map of a completed request, by key: numbers as text.
using Answer = std::map<std::string, std::string>;

std::string MapText(CDS_Map* map, const char* key)
{
    RValue k;
    RValue_SetUndefined(&k);
    SetStringValue(&k, key);
    const DsMapEntry* e = map->Find(&k);
    RValue_Free(&k);
    if (e == nullptr)
        return "<missing>";
    if (RValue_Kind(&e->value) == KIND_STRING)
        return e->value.str != nullptr && e->value.str->text != nullptr ? e->value.str->text : "";
    char text[64];
    // Exactly, whatever the size: request ids grow with every request the
    // process made before (the whole binary's run makes millions).
    snprintf(text, sizeof text, "%.17g", e->value.real);
    return text;
}

class Dialogs : public testing::Test
{
protected:
    void SetUp() override
    {
        DsMap_InstallExtensionServices();
        ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
        m_area = std::make_unique<TestFileArea>();
        m_client = std::make_unique<TestXClient>();
        CreateDesktopWindow(640, 480);
        X11_CreateScreen(g_WindowWidth, g_WindowHeight);
        ASSERT_TRUE(m_client->WaitForMapped(X11_GetWindow()));
        ASSERT_TRUE(g_Dialog.display != nullptr) << "no dialog font";
    }

    void TearDown() override
    {
        Async_FreeAll();
        X11_ReleaseContext();
        g_bHeadless = false;
        g_bErrorAborting = false;
        PendingRoomCommand = ROOM_COMMAND_NONE;
        m_client.reset();
        m_area.reset();
    }

    // Hands the dialog window's events to the dialog (as the frame loop
    // does) until the condition holds; false after the timeout.
    bool PumpUntil(const std::function<bool()>& done, int timeoutMs = kTestGuardMs)
    {
        Display* d = X11_GetDisplay();
        const auto deadline = TestGuardDeadline(timeoutMs);
        while (Clock::now() < deadline)
        {
            while (XPending(d))
            {
                XEvent event;
                XNextEvent(d, &event);
                if (event.xany.window == X11_GetDialogWindow())
                    Dialog_HandleEvent(&g_Dialog, &event);
            }
            if (Dialog_IsOpen())
                Dialog_Tick(&g_Dialog);
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Waits until the dialog is up and drawn with the focus.
    void WaitShown()
    {
        ASSERT_TRUE(m_client->WaitForMapped(X11_GetDialogWindow()));
        ASSERT_TRUE(PumpUntil([] { return Dialog_IsOpen() && g_Dialog.hasFocus; }));
    }

    void Click(int x, int y)
    {
        Xdo("mousemove --window " + WindowId(X11_GetDialogWindow()) + " " + std::to_string(x) + " " +
            std::to_string(y) + " click 1");
    }
    void Type(const std::string& text)
    {
        Xdo("type --window " + WindowId(X11_GetDialogWindow()) + " '" + text + "'");
    }

    // Whether a request of the asynchronous list is complete (the list is
    // guarded for other threads).
    static bool AnyCompleted()
    {
        HttpMutexScope http;
        for (HTTP_REQ_CONTEXT* entry = Async_First(); entry != nullptr; entry = entry->m_next)
        {
            if (entry->m_status == ASYNC_STATUS_COMPLETE)
                return true;
        }
        return false;
    }

    // The completed request at the front of the asynchronous list, delivered
    // as the asynchronous stage delivers it; its map's keys.
    Answer Deliver()
    {
        Answer answer;
        HTTP_REQ_CONTEXT* entry = nullptr;
        auto completed = [&]
        {
            HttpMutexScope http;
            for (entry = Async_First(); entry != nullptr; entry = entry->m_next)
            {
                if (entry->m_status == ASYNC_STATUS_COMPLETE)
                    return true;
            }
            return false;
        };
        EXPECT_TRUE(PumpUntil(completed));
        if (entry == nullptr)
            return answer;
        Async_Remove(entry);
        int32_t map = -1;
        answer["kind"] = std::to_string(entry->m_completion(entry, entry->m_userData, &map));
        CDS_Map* m = DsMap_Get(map);
        for (const char* key : {"id", "status", "result", "value", "username", "password"})
        {
            const std::string text = m != nullptr ? MapText(m, key) : "<no map>";
            if (text != "<missing>")
                answer[key] = text;
        }
        DsMap_Destroy(map);
        delete entry;
        return answer;
    }

    // The pixel of the dialog window at (x, y), 0xRRGGBB.
    unsigned long Pixel(int x, int y)
    {
        XSync(X11_GetDisplay(), False);
        XImage* image = XGetImage(m_client->Display(), X11_GetDialogWindow(), x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr)
            return 0xFFFFFFFF;
        const unsigned long p = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return p;
    }

    std::unique_ptr<TestFileArea> m_area;
    std::unique_ptr<TestXClient> m_client;
};

constexpr int kOkX = 240, kOkY = 210;                // the message box's OK
constexpr int kYesX = 120, kNoX = 360, kPairY = 200; // YES/NO, OK/Cancel
constexpr int kAbortX = 80, kIgnoreX = 200, kErrorY = 610;

std::string Id(int32_t id)
{
    return std::to_string(id);
}

} // namespace

TEST_F(Dialogs, AsynchronousRequestsAreShownOneAtATimeAndAnswerWithTheirMaps)
{
    const int32_t message = InputQuery_MessageAsync("Caption", "hello there");
    const int32_t question = InputQuery_QuestionAsync("Caption", "really?");
    const int32_t text = InputQuery_GetStringAsync("Caption", "your age", "4");
    EXPECT_EQ(InputQuery_Count(), 3);
    WaitShown();
    // The message box: a label and one button, drawn in its colours.
    EXPECT_EQ(g_Dialog.controlCount, 2);
    ASSERT_TRUE(PumpUntil([&] { return Pixel(kOkX - 45, kOkY) == 0xC0C0C0; }));
    EXPECT_EQ(Pixel(5, 5), 0xE0E0E0u);
    Click(kOkX, kOkY);
    Answer a = Deliver();
    EXPECT_EQ(a, (Answer{{"kind", "63"}, {"id", Id(message)}, {"status", "1"}}));

    // Then the question, answered NO.
    WaitShown();
    EXPECT_EQ(g_Dialog.controls[0].kind, DIALOG_CONTROL_LABEL);
    EXPECT_STREQ(g_Dialog.controls[0].text, "really?");
    Click(kNoX, kPairY);
    a = Deliver();
    EXPECT_EQ(
        a, (Answer{{"kind", "63"}, {"id", Id(question)}, {"status", "0"}, {"result", ""}, {"value", "0"}}));

    // Then the text prompt with its default, typed into and confirmed.
    WaitShown();
    EXPECT_STREQ(g_DialogMainBuffer, "4");
    Type("2 years");
    ASSERT_TRUE(PumpUntil([] { return strcmp(g_DialogMainBuffer, "42 years") == 0; }));
    Click(kYesX, kPairY);
    a = Deliver();
    EXPECT_EQ(
        a,
        (Answer{{"kind", "63"}, {"id", Id(text)}, {"status", "1"}, {"result", "42 years"}, {"value", "42"}}));
    EXPECT_EQ(InputQuery_Count(), 0);
    EXPECT_FALSE(Dialog_IsOpen());
}

TEST_F(Dialogs, ALoginDeliversNameAndPasswordAndWipesThePassword)
{
    const int32_t login = InputQuery_LoginAsync("bo", "");
    WaitShown();
    Type("b");
    Click(200, 95); // the password field
    Type("secret");
    ASSERT_TRUE(PumpUntil([] { return strcmp(g_DialogPasswordBuffer, "secret") == 0; }));
    EXPECT_EQ(g_Dialog.controls[3].masked, 1);
    Click(kYesX, kPairY);
    const Answer a = Deliver();
    EXPECT_EQ(a, (Answer{{"kind", "63"},
                         {"id", Id(login)},
                         {"status", "4"},
                         {"username", "bob"},
                         {"password", "secret"}}));
    // The dialog's buffers no longer hold the password.
    for (char c : g_DialogPasswordBuffer)
        ASSERT_EQ(c, '\0');
    EXPECT_EQ(strstr(g_DialogMainBuffer, "secret"), nullptr);

    const int32_t cancelled = InputQuery_LoginAsync("x", "y");
    WaitShown();
    Click(kNoX, kPairY);
    EXPECT_EQ(
        Deliver(),
        (Answer{{"kind", "63"}, {"id", Id(cancelled)}, {"status", "0"}, {"username", ""}, {"password", ""}}));
}

TEST_F(Dialogs, ABlockingDialogReplacingAnAsynchronousOneCompletesItAsCancelled)
{
    const int32_t pending = InputQuery_QuestionAsync("Caption", "asynchronous");
    WaitShown();
    // Pressed, moved off and released elsewhere: nothing is answered.
    Xdo("mousemove --window " + WindowId(X11_GetDialogWindow()) + " " + std::to_string(kYesX) + " " +
        std::to_string(kPairY) + " mousedown 1 mousemove --window " + WindowId(X11_GetDialogWindow()) +
        " 240 20 mouseup 1");
    ASSERT_FALSE(PumpUntil([] { return !Dialog_IsOpen(); }, 300));

    // The window stays up for the blocking dialog; the asynchronous request
    // is answered once the blocking dialog has taken its place, and a click
    // after that is the blocking dialog's.
    std::thread player(
        [this]
        {
            TestXClient client;
            TestWaitUntil([this] { return AnyCompleted(); }, kTestGuardMs, 5);
            client.WaitForMapped(X11_GetDialogWindow());
            Click(kYesX, kPairY);
        });
    const int32_t code = Dialog_ShowQuestion("Caption", "blocking");
    player.join();
    EXPECT_EQ(code, 1);
    EXPECT_EQ(Deliver(),
              (Answer{{"kind", "63"}, {"id", Id(pending)}, {"status", "0"}, {"result", ""}, {"value", "0"}}));
}

TEST_F(Dialogs, TheRuntimeErrorDialogOffersAbortAndIgnore)
{
    struct Case
    {
        int x;
        bool aborts;
    };
    for (const Case& c : {Case{kIgnoreX, false}, Case{kAbortX, true}})
    {
        std::thread player(
            [this, c]
            {
                // Mapped by the dialog's show, before its loop reads the
                // click.
                TestXClient client;
                client.WaitForMapped(X11_GetDialogWindow());
                Click(c.x, kErrorY);
            });
        Error_Show("something went wrong", false);
        player.join();
        EXPECT_EQ(g_bErrorAborting, c.aborts);
        EXPECT_EQ(PendingRoomCommand, c.aborts ? ROOM_COMMAND_QUIT : ROOM_COMMAND_NONE);
        EXPECT_EQ(g_Dialog.width, 800);
    }
    // Headless runs keep to the log: the error aborts nothing and shows no dialog.
    g_bErrorAborting = false;
    PendingRoomCommand = ROOM_COMMAND_NONE;
    g_bHeadless = true;
    Error_Show("quietly", false);
    EXPECT_FALSE(g_bErrorAborting);
    EXPECT_FALSE(Dialog_IsOpen());
}

TEST_F(Dialogs, TypingPastTheFieldScrollsItAndTheCursorStaysAtTheEnd)
{
    InputQuery_GetStringAsync("Caption", "long", "");
    WaitShown();
    const std::string sixty(60, 'x');
    Type(sixty);
    ASSERT_TRUE(PumpUntil([] { return strlen(g_DialogMainBuffer) == 60; }));
    ASSERT_NE(g_Dialog.focusedField, nullptr);
    EXPECT_EQ(g_Dialog.focusedField->scroll, 60 - (440 - 8) / 9);
    EXPECT_EQ(g_Dialog.cachedLength, 60);
}

TEST_F(Dialogs, WithoutAFontRequestsCompleteAsCancelledAndMessagesGoToTheLog)
{
    Dialog_Release(&g_Dialog);
    const int32_t id = InputQuery_MessageAsync("Caption", "nobody sees this");
    EXPECT_EQ(Deliver(), (Answer{{"kind", "63"}, {"id", Id(id)}, {"status", "0"}}));
    const int32_t login = InputQuery_LoginAsync("a", "b");
    EXPECT_EQ(
        Deliver(),
        (Answer{{"kind", "63"}, {"id", Id(login)}, {"status", "0"}, {"username", ""}, {"password", ""}}));
    EXPECT_EQ(g_pShowMessageBox, nullptr);
    bool ok = true;
    EXPECT_EQ(Dialog_GetString("c", "p", "default", &ok), "default");
}

TEST(DialogLabels, WrapAtLineBreaksBlanksAndFullLines)
{
    struct Case
    {
        std::string text;
        int room;
        std::vector<std::string> lines;
    };
    const std::string sixty(60, 'a');
    const std::string hundred = std::string(40, 'b') + "\n\n" + std::string(58, 'c');
    const Case cases[] = {
        {"short", 440, {"short"}},
        {sixty, 440, {sixty.substr(0, 48), sixty.substr(48)}},
        // A text that fits but holds a line break is broken there.
        {"first line\nsecond line", 440, {"first line", "second line"}},
        {hundred, 440, {std::string(40, 'b'), std::string(48, 'c'), std::string(10, 'c')}},
        {"one two three four five six seven eight nine ten eleven",
         440,
         {"one two three four five six seven eight nine ", "ten eleven"}},
        {"a.b,c d", 36, {"a.b,", "c d"}},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> lines;
        for (const auto& [start, length] : Dialog_WrapLabel(c.text.c_str(), c.room))
            lines.push_back(c.text.substr(start, length));
        EXPECT_EQ(lines, c.lines) << c.text;
    }
}
