/*
 * Imitates a game window by keeping its state in one struct that the backend's functions read and
 * write. Presenting frames can count down to a pending close, which the next pump turns into the
 * log line and the stopped game. A scope object resets that state, installs the backend and puts
 * the earlier one back when it ends.
 */
#include "Linux/Window/Window_Test.h"

#include "Files/Code/Code_Object.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Runner/Runner_GameFlags.h"
#include "Files/Support/Support_Console.h"
#include "Linux/Window/Window.h"

#include <algorithm>

namespace
{

constexpr int kDisplayWidth = 1920;
constexpr int kDisplayHeight = 1080;

struct TestWindowState
{
    bool open = false;
    int x = 0, y = 0, width = 0, height = 0;
    std::string caption;
    bool fullscreen = false;
    int cursor = 0;
    int mouseX = 0, mouseY = 0;
    int swaps = 0;
    bool closePending = false;
    int closeAfterSwaps = 0;
};
TestWindowState g_Window;

void Create(int width, int height)
{
    g_Window.open = true;
    // A request for 4000 x 300 opens as 1920 x 300 at (0, 390); a size of 0 or less becomes 1.
    g_Window.width = std::clamp(width, 1, kDisplayWidth);
    g_Window.height = std::clamp(height, 1, kDisplayHeight);
    g_Window.x = (kDisplayWidth - g_Window.width) / 2;
    g_Window.y = (kDisplayHeight - g_Window.height) / 2;
    g_Window.swaps = 0;
    g_pMainLog->Output("CreateDesktopWindow %d,%d\n", g_Window.width, g_Window.height);
    // An options caption wins even when it is empty, while an empty header name falls through to
    // the default.
    if (g_pIniDisplayName != nullptr)
        g_Window.caption = g_pIniDisplayName;
    else if (g_pHeaderDisplayName != nullptr && g_pHeaderDisplayName[0] != '\0')
        g_Window.caption = g_pHeaderDisplayName;
    else
        g_Window.caption = "Talvexion";
}

void Release()
{
    g_Window.open = false;
}

unsigned long NativeWindow()
{
    return 0;
}

bool CreateScreen(int width, int height)
{
    return g_Window.open && width > 0 && height > 0;
}

void SetVSync(bool)
{
}

void FreeCursors()
{
}

void SwapBuffers()
{
    // Frames presented while closed neither count nor move the close countdown.
    if (!g_Window.open)
        return;
    ++g_Window.swaps;
    // With 3 set, the third present makes the close pending and leaves 0, so the countdown fires
    // once.
    if (g_Window.closeAfterSwaps > 0 && --g_Window.closeAfterSwaps == 0)
        g_Window.closePending = true;
}

void DrainEvents()
{
    if (!g_Window.closePending)
        return;
    // Cleared so that one request is delivered by one pump only.
    g_Window.closePending = false;
    g_pMainLog->Output("Window closed\n");
    g_bGameRunning = false;
}

int GetX()
{
    return g_Window.x;
}
int GetY()
{
    return g_Window.y;
}
int GetWidth()
{
    return g_Window.width;
}
int GetHeight()
{
    return g_Window.height;
}
void SetPosition(int x, int y)
{
    g_Window.x = x;
    g_Window.y = y;
}
void SetSize(int width, int height)
{
    g_Window.width = width;
    g_Window.height = height;
}
const char* GetCaption()
{
    return g_Window.caption.c_str();
}
void SetCaption(const char* text)
{
    g_Window.caption = text != nullptr ? text : "";
}
int DisplayWidth()
{
    return kDisplayWidth;
}
int DisplayHeight()
{
    return kDisplayHeight;
}
bool GetFullscreen()
{
    return g_Window.fullscreen;
}
void SetFullscreen(bool on)
{
    g_Window.fullscreen = on;
}
int GetCursor()
{
    return g_Window.cursor;
}
void SetCursor(int value)
{
    g_Window.cursor = value;
}
void SetMouse(int x, int y)
{
    g_Window.mouseX = x;
    g_Window.mouseY = y;
}

} // namespace

// Entries match the members of WindowBackend by position. DrainEvents stands twice, since with no
// dialogs here the modal pump has nothing more to do than the ordinary one.
const WindowBackend g_TestWindow = {
    Create,     Release,     NativeWindow, CreateScreen, SetVSync, FreeCursors, SwapBuffers, DrainEvents, DrainEvents,   GetX,          GetY,
    GetWidth,   GetHeight,   SetPosition, SetSize,     GetCaption,    SetCaption,    DisplayWidth,
    DisplayHeight, GetFullscreen, SetFullscreen, GetCursor, SetCursor, SetMouse,
};

bool TestWindow_IsOpen()
{
    return g_Window.open;
}

int TestWindow_Swaps()
{
    return g_Window.swaps;
}

void TestWindow_Close()
{
    g_Window.closePending = true;
}

void TestWindow_CloseAfterSwaps(int swaps)
{
    g_Window.closeAfterSwaps = swaps;
}

// The earlier backend is read in the initialiser, before the install replaces it. Nested scopes
// restore in reverse order, but they share one window state, which an inner scope clears.
TestWindowScope::TestWindowScope() : m_previous(&Window())
{
    g_Window = TestWindowState{};
    Window_Install(&g_TestWindow);
}

TestWindowScope::~TestWindowScope()
{
    Window_Install(m_previous);
}
