// The game's X11 window with its GLX context, the hidden dialog window
// beside it, and the small window, display, pointer and cursor functions the
// rest of the runner calls. No X11 or GL headers here: the display is an
// opaque pointer and windows are X ids.
#pragma once

#include <cstdint>
#include <string>

struct _XDisplay;

// ---- Sizes (pixels) -------------------------------------------------------
// The drawable size games see as the window size.
extern int32_t g_DeviceWidth, g_DeviceHeight;
extern int32_t g_ClientWidth, g_ClientHeight;
extern int32_t g_RealDeviceWidth, g_RealDeviceHeight;
extern int32_t g_WindowWidth, g_WindowHeight;
// The size the header asks for.
extern int32_t g_DesignWidth, g_DesignHeight;
// The first CRTC of the screen (XRandR), read when the window is created.
extern int32_t g_DisplayWidth, g_DisplayHeight;
// A window size asked for and not yet applied (-1 when none).
extern int32_t g_NewWindowWidth, g_NewWindowHeight;
// The frame tick's device reset countdown: a new window size sets it to 1,
// and the next frame resets the graphics device, which calls GraphicsResetM.
extern int32_t g_DeviceResetCountdown;
// Kept by the event pump: the game window has the keyboard focus.
extern bool g_bWindowHasFocus;

// Services of the graphics layer that the window uses when they are
// installed; each may be left null.
struct X11WindowHooks
{
    // Decodes PNG bytes into width x height RGBA pixels (red first); null
    // when it cannot. Each decode's pixels stay valid until releaseImage is
    // given them.
    const uint8_t* (*decodeRGBA)(const void* data, int size, int* width, int* height) = nullptr;
    void (*releaseImage)(const uint8_t* pixels) = nullptr;
    // The graphics layer's record of the caption.
    void (*captionChanged)(const char* caption) = nullptr;
    // Frees the previous back buffer and makes one of width x height;
    // false when it cannot.
    bool (*createBackBuffer)(int width, int height) = nullptr;
    // Places the window (the graphics layer's window rectangle).
    void (*setRectangle)(int x, int y, int width, int height) = nullptr;
    // Told after the window changed size.
    void (*resized)() = nullptr;
};
extern X11WindowHooks g_X11WindowHooks;

// ---- Window and context ---------------------------------------------------

// Opens the display (exits with code 1 when there is none) and creates the
// game window at the requested size clamped to the display, with the caption
// from options.ini, else the header's display name, else the default.
void CreateDesktopWindow(int width, int height);
// The game window, its GLX context (made current) and the dialog window.
// False when no GLX visual could be had.
bool X11_CreateGLWindow(const char* caption, int width, int height, int bits, bool exclusiveFullscreen);
void X11_SetVSync(bool on);
void X11_SetFullscreen(bool on);
bool X11_GetFullscreen();
bool X11_IsFullscreenChangePending();
// Applies a pending window size: new back buffer, window placed again.
void GraphicsResetM();
// Makes the back buffer (exits with code 255 when it cannot).
bool X11_CreateScreen(int width, int height);
// Releases the context, destroys both windows and closes the display.
void X11_ReleaseContext();
// Frees the blank and the font cursor and undefines the window's cursor.
void X11_FreeCursors();

_XDisplay* X11_GetDisplay();
unsigned long X11_GetWindow();
unsigned long X11_GetDialogWindow();
unsigned long X11_GetDeleteWindowAtom();
const char* X11_GetCaption();
bool X11_IsDoubleBuffered();
// glXSwapBuffers when the visual is double-buffered.
void X11_SwapBuffers();
// xevent points at an XEvent: true for the window manager's close message.
bool X11_IsCloseMessage(const void* xevent);
// A size notification of the game window: a size that differs from the
// window geometry becomes the geometry, device, client and real device
// size. Returns true when the size changed.
bool X11_HandleConfigure(int width, int height);

// ---- Vertical sync --------------------------------------------------------

enum class SwapControl
{
    Ext,
    Sgi,
    Mesa,
    Unavailable,
};
// The first swap-interval extension that the extension string names and
// whose entry point hasProc finds.
SwapControl X11_ChooseSwapControl(const char* extensions, bool (*hasProc)(const char* name));
// The interval to pass for on/off; -1 when nothing is to be called (the SGI
// extension cannot switch vertical sync off).
int X11_SwapIntervalFor(SwapControl method, bool on);

// ---- Window, display, pointer and cursor ----------------------------------
// Each does nothing, or gives 0, without a display and a game window.

int X11_GetWindowX();
int X11_GetWindowY();
int X11_GetWindowWidth();
int X11_GetWindowHeight();
void X11_SetWindowPosition(int x, int y);
void X11_SetWindowSize(int width, int height);
// Centres the window on the first CRTC.
void WindowCentre();
void X11_SetCaption(const char* text);
int X11_GetDisplayWidth();
int X11_GetDisplayHeight();
float X11_GetDpiX();
float X11_GetDpiY();
int X11_GetDisplayMouseX();
int X11_GetDisplayMouseY();
// Pointer warps happen only while the window has the focus.
void X11_SetDisplayMouse(int x, int y);
void X11_SetWindowMouse(int x, int y);
int X11_GetCursor();
// 0 and -2 to -22 pick a cursor shape, -1 hides the pointer; other values
// are ignored. With the cursor hidden by the game options every value is -1.
void X11_SetCursor(int value);
int X11_GetVisibleRects();

// The GL vendor, renderer and version texts (each at most 2047 bytes) of the
// current context; false without one.
bool X11_GetGLStrings(std::string& vendor, std::string& renderer, std::string& version);
