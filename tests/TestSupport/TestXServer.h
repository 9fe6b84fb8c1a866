// Real X11 for tests: one Xvfb server per test process, and an Xlib client
// that acts as the user or the window manager would.
//
//   TEST(Window, Something)
//   {
//       ASSERT_TRUE(TestX_StartServer()) << TestX_Error();
//       TestXClient client;
//       ...
//   }
//
// The server is started on first use (24-bit screen of 1280 x 1024 with GLX,
// no TCP); Xvfb picks a free display number itself (-displayfd), so test
// processes running side by side (ctest -j) each get their own. DISPLAY is
// pointed at it and LIBGL_ALWAYS_SOFTWARE=1 selects Mesa's software OpenGL.
// The server stops when the process that started it exits (also when that
// process dies).
#pragma once

#include "TestSupport/TestWait.h"

#include <cstdint>
#include <string>
#include <vector>

struct _XDisplay;

constexpr int kTestScreenWidth = 1280;
constexpr int kTestScreenHeight = 1024;

bool TestX_StartServer();
// Why the server could not be started.
const std::string& TestX_Error();

// While it stands, an X error on that connection (a window that went away
// between a listing and a look at it: a game closing as the next one starts)
// is the request's failed answer, not the end of the process, which is what
// Xlib's own handler makes of it. Errors of other connections go to the
// handler that was set before. Its end waits for the server's answers to
// what was sent in it, so none arrives after.
class TestXErrorScope
{
public:
    explicit TestXErrorScope(_XDisplay* display);
    ~TestXErrorScope();
    TestXErrorScope(const TestXErrorScope&) = delete;
    TestXErrorScope& operator=(const TestXErrorScope&) = delete;

private:
    friend struct TestXErrorScopeAccess;
    _XDisplay* m_display;
    void (*m_previousHandler)(); // Xlib's XErrorHandler, kept out of this header
    const TestXErrorScope* m_outer;
};

// Acts on the display as a player's keyboard and mouse do (xdotool, through
// XTEST): runs xdotool with the command chain actions. When windowName is
// given, the window of that name is waited for until it is shown, and "%1"
// in actions stands for it (as after xdotool's own search). False when the
// window did not show or xdotool failed; xdotool itself has the guard.
bool TestX_Xdo(const std::string& actions, const std::string& windowName = "");

class TestXClient
{
public:
    // A connection of its own to DISPLAY.
    TestXClient();
    ~TestXClient();
    TestXClient(const TestXClient&) = delete;
    TestXClient& operator=(const TestXClient&) = delete;

    _XDisplay* Display() const { return m_display; }

    // Every query below may name a window of another client, which may be
    // gone by then: each answers as for a window that is not there (no
    // caption, size 0, unmapped, nothing found) instead of ending the process.

    // Sends WM_DELETE_WINDOW, as a window manager does when the user closes
    // the window.
    void CloseWithDeleteWindow(unsigned long window);
    // WM_NAME; "<none>" when unset.
    std::string Caption(unsigned long window);
    struct Size
    {
        int width, height;
        bool operator==(const Size&) const = default;
    };
    Size WindowSize(unsigned long window);
    // Position relative to the root window.
    Size WindowOrigin(unsigned long window);
    // The first window under the root whose WM_NAME is the name, searched
    // for at most timeoutMs; 0 when none shows up.
    unsigned long FindWindow(const std::string& name, int timeoutMs = kTestGuardMs);
    // The same once it is also mapped (shown), as a player sees it.
    unsigned long FindShownWindow(const std::string& name, int timeoutMs = kTestGuardMs);
    // The window's pixels as the server holds them: width x height RGBA,
    // row 0 at the top, alpha 255 (empty when they cannot be read).
    std::vector<uint8_t> Capture(unsigned long window, int* width, int* height);
    bool IsMapped(unsigned long window);
    bool WaitForMapped(unsigned long window, int timeoutMs = kTestGuardMs);
    // The window's _NET_WM_ICON values (empty when none).
    std::vector<unsigned long> Icon(unsigned long window);
    // The minimum and maximum size hints, when set.
    bool SizeHints(unsigned long window, Size* minimum, Size* maximum);

    // Takes the window manager's place (substructure redirect on the root):
    // later map and configure requests of other clients reach this client
    // instead of the server. False when another client already has it.
    bool BecomeWindowManager();
    // Waits for a client message of that type sent to the root window; its
    // five data values go to data. False on timeout.
    bool WaitForRootMessage(const char* type, long data[5], int timeoutMs = kTestGuardMs);

private:
    _XDisplay* m_display = nullptr;
};
