// The window edge's test backend: a window without a display. It keeps the
// size, position, caption, fullscreen flag and cursor it is given, on a
// 1920 x 1080 display, counts the frames presented, and delivers a close
// message when the test asks for one. Installed for the scope of a
// TestWindowScope, which starts it closed.
#pragma once

#include <string>

extern const struct WindowBackend g_TestWindow;

// Whether the window is open, and the frames presented since it opened.
bool TestWindow_IsOpen();
int TestWindow_Swaps();
// The next pump of the events delivers the window manager's close message.
void TestWindow_Close();
// After this many more frames presented, the close message comes (0: never).
void TestWindow_CloseAfterSwaps(int swaps);

class TestWindowScope
{
public:
    TestWindowScope();
    ~TestWindowScope();
    TestWindowScope(const TestWindowScope&) = delete;
    TestWindowScope& operator=(const TestWindowScope&) = delete;

private:
    const WindowBackend* m_previous;
};
