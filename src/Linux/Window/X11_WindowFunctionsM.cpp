// The small window, display, pointer and cursor functions on the window state.
#include "Files/Runner/Runner_GameFlags.h"
#include "Files/Support/Support_Console.h"
#include "Linux/Window/X11_WindowM.h"
#include "Linux/Window/X11_WindowStateM.h"

#include <GL/gl.h>
#include <X11/Xutil.h>
#include <cstring>

namespace
{
// The display is opened before the window is made, so for a while the first is set and the second
// still 0. Both are tested because the X calls behind this check need both.
bool HaveWindow()
{
    return g_X11.display != nullptr && g_X11.window != 0;
}

// Standard cursor-font shapes for the cursor values 0, -1 ... -22 (index is
// the negated value; -1 is the blank cursor and has no shape).
constexpr unsigned kCursorShapes[23] = {
    68,                 // 0 left_ptr
    0,                  // -1 blank
    68,                 // -2
    30,                 // -3 cross
    152,                // -4 xterm
    68,                 // -5
    120,                // -6 sizing
    116,                // -7 sb_v_double_arrow
    120,                // -8
    108,                // -9 sb_h_double_arrow
    114,                // -10 sb_up_arrow
    150,                // -11 watch
    58,                 // -12 hand1
    0,   0, 0, 0, 0, 0, // -13 to -18 X_cursor
    150,                // -19 watch
    92,                 // -20 question_arrow
    58,                 // -21 hand1
    120,                // -22 sizing
};

// A null string, which glGetString returns on an error, becomes an empty one. At most 2047 bytes
// are looked at and copied, so a longer text is cut there.
std::string Cut(const GLubyte* text)
{
    if (text == nullptr)
        return {};
    const char* s = reinterpret_cast<const char*>(text);
    return std::string(s, strnlen(s, 2047));
}
// The window's top-left corner on the screen; 0, 0 without a window.
void WindowPosition(int* x, int* y)
{
    // The outputs stay as they were, so the 0, 0 that the callers start from becomes their answer.
    if (!HaveWindow())
        return;
    Window child = 0;
    // The window manager may have put the window inside a frame of its own, so its position within
    // its parent is not its place on the screen. The window's own 0, 0 is translated to root
    // coordinates instead.
    XTranslateCoordinates(g_X11.display, g_X11.window, RootWindow(g_X11.display, g_X11.screen), 0, 0, x, y,
                          &child);
}
} // namespace

int X11_GetWindowX()
{
    int x = 0, y = 0;
    WindowPosition(&x, &y);
    return x;
}

int X11_GetWindowY()
{
    int x = 0, y = 0;
    WindowPosition(&x, &y);
    return y;
}

// The answer is the device size, not g_WindowWidth. In fullscreen X11_CreateScreen makes it the
// display's width while g_WindowWidth keeps the windowed size.
int X11_GetWindowWidth()
{
    return HaveWindow() ? g_DeviceWidth : 0;
}

int X11_GetWindowHeight()
{
    return HaveWindow() ? g_DeviceHeight : 0;
}

void X11_SetWindowPosition(int x, int y)
{
    if (!HaveWindow() || g_X11.fullscreen)
        return;
    XMoveWindow(g_X11.display, g_X11.window, x, y);
    XFlush(g_X11.display);
}

void X11_SetWindowSize(int width, int height)
{
    // X has no windows without pixels: such a size is ignored.
    if (g_X11.fullscreen || width < 1 || height < 1)
        return;
    // The size is only noted here, even without a window. g_WindowWidth and g_WindowHeight keep
    // the old values until GraphicsResetM takes up the pair.
    if (width != g_WindowWidth || height != g_WindowHeight)
    {
        g_NewWindowWidth = width;
        g_NewWindowHeight = height;
        g_DeviceResetCountdown = 1;
    }
    if (!HaveWindow())
        return;
    // A window of fixed size has equal minimum and maximum hints. They must move to the new size
    // before the request below, or the window manager may hold the window to the old one.
    if ((g_HeaderInfoFlags & kInfoFlagResizable) == 0)
        X11_PinSize(width, height);
    XWindowChanges changes{};
    changes.width = width;
    changes.height = height;
    // Only the fields named in the mask are read, so the zero x and y in the structure do not move
    // the window.
    XConfigureWindow(g_X11.display, g_X11.window, CWWidth | CWHeight, &changes);
    XFlush(g_X11.display);
}

void WindowCentre()
{
    if (!HaveWindow())
        return;
    // Signed halves: a window larger than the CRTC is centred over it (its
    // origin goes negative) instead of being thrown far off the screen.
    const int x = g_X11.crtcX + (g_DisplayWidth - g_WindowWidth) / 2;
    // With a CRTC at y 0 that is 1080 high, a window 480 high goes to 300 and one 1200 high to
    // -60. ReadCrtc must have filled in the CRTC's values first.
    const int y = g_X11.crtcY + (g_DisplayHeight - g_WindowHeight) / 2;
    g_pMainLog->Output("WindowCentre: %d,%d\n", x, y);
    XMoveWindow(g_X11.display, g_X11.window, x, y);
    XFlush(g_X11.display);
}

void X11_SetCaption(const char* text)
{
    if (!HaveWindow() || text == nullptr)
        return;
    g_X11.caption = text;
    XTextProperty property{};
    char* list[] = {const_cast<char*>(text)};
    // On success Xlib allocates property.value, which is freed once the title is set. On failure
    // the title on the window stays as it was.
    if (XStringListToTextProperty(list, 1, &property))
    {
        XSetWMName(g_X11.display, g_X11.window, &property);
        XFree(property.value);
        XFlush(g_X11.display);
    }
}

int X11_GetDisplayWidth()
{
    return HaveWindow() ? g_DisplayWidth : 0;
}

int X11_GetDisplayHeight()
{
    return HaveWindow() ? g_DisplayHeight : 0;
}

float X11_GetDpiX()
{
    return HaveWindow() ? g_X11.dpiX : 0.0f;
}

float X11_GetDpiY()
{
    return HaveWindow() ? g_X11.dpiY : 0.0f;
}

namespace
{
// False means the pointer is on another screen than the window. The callers must test HaveWindow
// first, as nothing here does.
bool QueryPointer(int* rootX, int* rootY)
{
    Window root = 0, child = 0;
    int winX = 0, winY = 0;
    unsigned mask = 0;
    return XQueryPointer(g_X11.display, g_X11.window, &root, &child, rootX, rootY, &winX, &winY, &mask);
}
} // namespace

int X11_GetDisplayMouseX()
{
    int x = 0, y = 0;
    return HaveWindow() && QueryPointer(&x, &y) ? x : 0;
}

int X11_GetDisplayMouseY()
{
    int x = 0, y = 0;
    return HaveWindow() && QueryPointer(&x, &y) ? y : 0;
}

void X11_SetDisplayMouse(int x, int y)
{
    if (!HaveWindow() || !g_bWindowHasFocus)
        return;
    // The root window as destination makes x and y screen coordinates. With no source window the
    // pointer moves from wherever it is.
    XWarpPointer(g_X11.display, None, RootWindow(g_X11.display, g_X11.screen), 0, 0, 0, 0, x, y);
    XFlush(g_X11.display);
}

void X11_SetWindowMouse(int x, int y)
{
    if (!HaveWindow() || !g_bWindowHasFocus)
        return;
    // Here the destination is the window itself, so x and y count from its top-left corner.
    XWarpPointer(g_X11.display, None, g_X11.window, 0, 0, 0, 0, x, y);
    XFlush(g_X11.display);
}

void X11_CreateBlankCursor()
{
    // Both X11_CreateScreen and X11_SetCursor come here, so an existing cursor is kept rather than
    // made again.
    if (!HaveWindow() || g_X11.blankCursor != 0)
        return;
    static const char kEmpty[8] = {};
    // Eight zero bytes are 8 by 8 pixels at one bit each. The bitmap serves as shape and as mask,
    // and a mask without set bits draws nothing, whatever the colour.
    g_X11.blankBitmap = XCreateBitmapFromData(g_X11.display, g_X11.window, kEmpty, 8, 8);
    XColor black{};
    g_X11.blankCursor =
        XCreatePixmapCursor(g_X11.display, g_X11.blankBitmap, g_X11.blankBitmap, &black, &black, 0, 0);
}

// This must run while the display is still open; X11_ReleaseContext calls it before it destroys
// the window.
void X11_FreeCursors()
{
    if (g_X11.display == nullptr)
        return;
    if (g_X11.window != 0)
        XUndefineCursor(g_X11.display, g_X11.window);
    if (g_X11.fontCursor != 0)
        XFreeCursor(g_X11.display, g_X11.fontCursor);
    if (g_X11.blankCursor != 0)
        XFreeCursor(g_X11.display, g_X11.blankCursor);
    if (g_X11.blankBitmap != 0)
        XFreePixmap(g_X11.display, g_X11.blankBitmap);
    // Cleared handles make a second call free nothing twice and let X11_CreateBlankCursor make a
    // new cursor.
    g_X11.fontCursor = g_X11.blankCursor = 0;
    g_X11.blankBitmap = 0;
}

int X11_GetCursor()
{
    return g_X11.cursorValue;
}

void X11_SetCursor(int value)
{
    // A hidden cursor overrides the request, so X11_GetCursor then reports -1 and not the value
    // asked for.
    if (!g_bOptionCursorShown)
        value = -1;
    if (value < -22 || value > 0 || value == g_X11.cursorValue || !HaveWindow())
        return;
    // At most one font cursor is held at a time. The blank cursor is left alone, since it is
    // reused.
    if (g_X11.fontCursor != 0)
    {
        XFreeCursor(g_X11.display, g_X11.fontCursor);
        g_X11.fontCursor = 0;
    }
    if (value == -1)
    {
        X11_CreateBlankCursor();
        XDefineCursor(g_X11.display, g_X11.window, g_X11.blankCursor);
    }
    else
    {
        // The range check above keeps the index within 0 to 22: value -12 reads entry 12, shape
        // 58.
        g_X11.fontCursor = XCreateFontCursor(g_X11.display, kCursorShapes[-value]);
        XDefineCursor(g_X11.display, g_X11.window, g_X11.fontCursor);
    }
    XFlush(g_X11.display);
    g_X11.cursorValue = value;
}

int X11_GetVisibleRects()
{
    return 0;
}

bool X11_GetGLStrings(std::string& vendor, std::string& renderer, std::string& version)
{
    // glGetString needs a current context. Without one the three strings are left untouched.
    if (glXGetCurrentContext() == nullptr)
        return false;
    vendor = Cut(glGetString(GL_VENDOR));
    renderer = Cut(glGetString(GL_RENDERER));
    version = Cut(glGetString(GL_VERSION));
    return true;
}
