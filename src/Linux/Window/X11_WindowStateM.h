// The window state shared by the window and the window functions. Only
// their two source files include this (it pulls in Xlib and GLX).
#pragma once

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/extensions/xf86vmode.h>
#include <string>

struct X11WindowState
{
    Display* display = nullptr;
    int screen = 0;
    Window window = 0;
    Window dialogWindow = 0;
    GLXContext context = nullptr;
    Colormap colormap = 0;
    XSetWindowAttributes attributes{};
    bool doubleBuffered = false;
    Atom wmDeleteWindow = 0;

    // Window geometry from XGetGeometry.
    int geometryX = 0, geometryY = 0;
    unsigned geometryWidth = 0, geometryHeight = 0, depth = 0;

    // The first CRTC's position (its size is g_DisplayWidth/Height).
    int crtcX = 0, crtcY = 0;
    int displayWidthMM = 0, displayHeightMM = 0;
    float dpiX = 0.0f, dpiY = 0.0f;

    bool fullscreen = false;
    bool fullscreenChangePending = false;
    bool exclusiveFullscreen = false;
    bool haveDesktopMode = false;
    bool modeSwitched = false;
    XF86VidModeModeInfo desktopMode{};

    Pixmap blankBitmap = 0;
    Cursor blankCursor = 0;
    Cursor fontCursor = 0;
    int cursorValue = 0;

    std::string caption;
};

extern X11WindowState g_X11;

// Pins the window's size hints to width x height (minimum = maximum).
void X11_PinSize(int width, int height);
// Makes the 8 x 8 empty bitmap and its cursor once.
void X11_CreateBlankCursor();
