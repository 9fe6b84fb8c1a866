// The frame loop's X11 event pump on a real window.
#include "Files/Code/Code_Object.h"
#include "Files/Support/Support_Console.h"
#include "Linux/TalvexionM.h"
#include "Linux/Window/X11_WindowM.h"
#include "TestSupport/TestFileArea.h"
#include "TestSupport/TestWait.h"
#include "TestSupport/TestXServer.h"

// gtest first: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace
{

// The hook calls as text, in the order they came, so that one vector comparison checks what was
// called, how often and in what order at once.
struct Recorded
{
    std::vector<std::string> events;
};
// Where Note writes. The hook lambdas capture nothing and so cannot reach the fixture; SetUp
// points this at the running test's record, and while it is null Note drops the text.
Recorded* g_Recorded = nullptr;

void Note(const std::string& text)
{
    if (g_Recorded != nullptr)
        g_Recorded->events.push_back(text);
}

class EventPump : public testing::Test
{
protected:
    // The window must be mapped and the hooks set before the first drain. The start-up events have
    // no known last one, so they are pumped for a fixed 100 ms and whatever they recorded is
    // thrown away.
    void SetUp() override
    {
        ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
        m_area = std::make_unique<TestFileArea>();
        m_client = std::make_unique<TestXClient>();
        CreateDesktopWindow(320, 200);
        ASSERT_TRUE(m_client->WaitForMapped(X11_GetWindow()));
        g_Recorded = &m_recorded;
        // Two numbers are kept: the keysym and the character. For XK_a both are 97, so the record
        // reads "down 97 97".
        g_X11InputHooks.keysymDown = [](unsigned long s, int, int c)
        { Note("down " + std::to_string(s) + " " + std::to_string(c)); };
        g_X11InputHooks.keysymUp = [](unsigned long s, int, int) { Note("up " + std::to_string(s)); };
        g_X11InputHooks.keyChar = [](unsigned long, int c) { Note("char " + std::to_string(c)); };
        g_X11InputHooks.mouseDown = [](int b) { Note("mouse down " + std::to_string(b)); };
        g_X11InputHooks.mouseUp = [](int b) { Note("mouse up " + std::to_string(b)); };
        // Let the window's own first events (map, expose, configure) go by.
        g_bGameRunning = true;
        Pump(100);
        m_recorded.events.clear();
    }
    // The hooks go first, so that nothing can write to m_recorded, which ends with the fixture.
    // The runner's window is released before the client and the file area go.
    void TearDown() override
    {
        g_X11InputHooks = X11InputHooks{};
        g_Recorded = nullptr;
        g_bGameRunning = false;
        X11_ReleaseContext();
        m_client.reset();
        m_area.reset();
    }

    // Drains the runner's queue for a while (events sent by the client
    // arrive asynchronously).
    void Pump(int milliseconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < end)
        {
            X11_DrainEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Drains the runner's queue until done() holds; false when it never did
    // within the hang guard.
    template <typename Done> bool PumpUntil(Done done)
    {
        // Drains before each look at done(), so a condition that already holds after the first
        // drain costs no sleep. The deadline only bounds a failing test.
        const auto end = TestGuardDeadline();
        while (std::chrono::steady_clock::now() < end)
        {
            X11_DrainEvents();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }

    // With an event mask of 0, XSendEvent delivers to the client that created the window, here the
    // runner. The time is the caller's, which lets a test build the equal-time pairs of a held
    // key. The event may stay in the client's buffer until XSync.
    void SendKey(int type, unsigned long time, KeySym symbol)
    {
        Display* d = m_client->Display();
        XEvent e{};
        e.xkey.type = type;
        e.xkey.display = d;
        e.xkey.window = X11_GetWindow();
        e.xkey.root = DefaultRootWindow(d);
        e.xkey.time = time;
        e.xkey.keycode = XKeysymToKeycode(d, symbol);
        e.xkey.same_screen = True;
        XSendEvent(d, X11_GetWindow(), False, 0, &e);
    }

    // Takes the same way as SendKey; x and y are relative to the window.
    void SendButton(int type, unsigned int button, int x, int y)
    {
        Display* d = m_client->Display();
        XEvent e{};
        e.xbutton.type = type;
        e.xbutton.display = d;
        e.xbutton.window = X11_GetWindow();
        e.xbutton.button = button;
        e.xbutton.x = x;
        e.xbutton.y = y;
        e.xbutton.same_screen = True;
        XSendEvent(d, X11_GetWindow(), False, 0, &e);
    }

    std::unique_ptr<TestFileArea> m_area;
    std::unique_ptr<TestXClient> m_client;
    Recorded m_recorded;
};

} // namespace

// The pairs at 200 and 300 must vanish, so six events for A leave three records: down, char, up. B
// is released at 600 and pressed at 601, so its four events are two strokes with six records.
TEST_F(EventPump, AHeldKeyIsOnePressAndOneRelease)
{
    // What the window system sends while a key is held: press, then release
    // and press pairs with equal times, then the final release.
    SendKey(KeyPress, 100, XK_a);
    SendKey(KeyRelease, 200, XK_a);
    SendKey(KeyPress, 200, XK_a);
    SendKey(KeyRelease, 300, XK_a);
    SendKey(KeyPress, 300, XK_a);
    SendKey(KeyRelease, 400, XK_a);
    // A release and a press at different times are two key strokes.
    SendKey(KeyPress, 500, XK_b);
    SendKey(KeyRelease, 600, XK_b);
    SendKey(KeyPress, 601, XK_b);
    SendKey(KeyRelease, 700, XK_b);
    // All ten events are at the server before the first drain, so the pump does not meet a release
    // whose matching press has yet to be sent.
    XSync(m_client->Display(), False);
    // Nine events are expected: more (a repeat taken for strokes) come no
    // later than the ninth.
    PumpUntil([this] { return m_recorded.events.size() >= 9; });
    const std::string a = std::to_string(XK_a), b = std::to_string(XK_b);
    EXPECT_EQ(m_recorded.events,
              (std::vector<std::string>{"down " + a + " 97", "char 97", "up " + a, "down " + b + " 98",
                                        "char 98", "up " + b, "down " + b + " 98", "char 98", "up " + b}));
}

// X counts the middle button as 2 and the right one as 3, while the runner's numbers have them the
// other way round. 6, 7 and 10 give no record, so ten presses make seven records and the release
// of 3 makes the eighth, "mouse up 2".
TEST_F(EventPump, ButtonsMapToInputButtonsAndKeepThePointer)
{
    const unsigned int buttons[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    for (unsigned int button : buttons)
        SendButton(ButtonPress, button, 10 + int(button), 20);
    SendButton(ButtonRelease, 3, 42, 43);
    XSync(m_client->Display(), False);
    PumpUntil([this] { return m_recorded.events.size() >= 8; });
    EXPECT_EQ(m_recorded.events,
              (std::vector<std::string>{"mouse down 1", "mouse down 3", "mouse down 2", "mouse down 4",
                                        "mouse down 5", "mouse down 8", "mouse down 9", "mouse up 2"}));
    // The position of the release, the last event sent; the press before it was at 20, 20.
    EXPECT_EQ(g_MouseX, 42);
    EXPECT_EQ(g_MouseY, 43);
}

TEST_F(EventPump, TheCloseMessageStopsTheGameAndSizeChangesAreTaken)
{
    TErrStreamConsole log;
    // The log is a local object, so the old pointer must be back before the test returns. Up to
    // that point the checks are EXPECTs, which carry on after a failure; an ASSERT would leave the
    // pointer on a dead object.
    tagIConsole* old = g_pMainLog;
    g_pMainLog = &log;
    XResizeWindow(m_client->Display(), X11_GetWindow(), 300, 180);
    XSync(m_client->Display(), False);
    PumpUntil([] { return g_DeviceWidth == 300 && g_ClientHeight == 180; });
    EXPECT_EQ(g_DeviceWidth, 300);
    EXPECT_EQ(g_ClientHeight, 180);
    // Taking a new size must not end the game; only the close message below may clear the flag.
    EXPECT_TRUE(g_bGameRunning);
    m_client->CloseWithDeleteWindow(X11_GetWindow());
    PumpUntil([] { return !g_bGameRunning; });
    g_pMainLog = old;
    EXPECT_FALSE(g_bGameRunning);
    const std::string text = log.Text();
    EXPECT_NE(text.find("Window Size w=300 h=180\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Window closed\n"), std::string::npos) << text;
}
