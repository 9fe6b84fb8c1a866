// The window edge: the game window with its GL context, its events and the
// window, display and cursor operations the rest of the runner uses. The
// X11 backend (Window_X11M.cpp over X11_WindowM.h and the event pump of
// TalvexionM.cpp) is installed unless a test installs the window-less one
// (Window_Test.h).
#pragma once

#include <cstdint>

struct WindowBackend
{
    // Opens the display and the game window with its context at the size
    // asked for (clamped to the display), captioned from options.ini, else
    // the header's display name; the process ends when there is no display.
    void (*create)(int width, int height);
    // Releases the context and closes the window and the display.
    void (*release)();
    // The native window the graphics device draws into (an X window id).
    unsigned long (*nativeWindow)();
    // Makes the back buffer of width x height; false when it cannot.
    bool (*createScreen)(int width, int height);
    // Vertical sync on or off; frees the window's cursors.
    void (*setVSync)(bool on);
    void (*freeCursors)();
    // Presents the frame drawn.
    void (*swapBuffers)();
    // Handles the window's queued events once (the frame loop's pump); a
    // close message logs "Window closed" and stops the game running.
    void (*drainEvents)();
    // The modal pump of the splash and of blocking dialogs.
    void (*processPendingEvents)();

    int (*getX)();
    int (*getY)();
    int (*getWidth)();
    int (*getHeight)();
    void (*setPosition)(int x, int y);
    void (*setSize)(int width, int height);
    const char* (*getCaption)();
    void (*setCaption)(const char* text);
    int (*displayWidth)();
    int (*displayHeight)();
    bool (*getFullscreen)();
    void (*setFullscreen)(bool on);
    int (*getCursor)();
    void (*setCursor)(int value);
    // Moves the pointer to (x, y) of the window while it has the focus.
    void (*setMouse)(int x, int y);
};

extern const WindowBackend g_X11Window;

// Installs a backend (null: the X11 one).
void Window_Install(const WindowBackend* backend);
const WindowBackend& Window();
