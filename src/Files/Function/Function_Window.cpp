// window_* builtins of the game window itself: visibility, fullscreen,
// decorations, cursor, position and size, over the X11 window. Settings of
// desktop windows that this window does not have are accepted and ignored.
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_Window.h"
#include "Files/Support/Support_Console.h"
#include "Linux/Window/Window.h"
#include "Linux/Window/X11_WindowM.h"

namespace
{

void SetVisible(bool)
{
    // The window stays mapped on this platform.
}

double GetVisible()
{
    return 1.0;
}

void SetFullscreen(bool full)
{
    X11_SetFullscreen(full);
}

double GetFullscreen()
{
    return X11_GetFullscreen() ? 1.0 : 0.0;
}

// Window decorations this X11 window does not offer: accepted, kept nowhere.
void IgnoreFlag(bool)
{
}

double NoFlag()
{
    return 0.0;
}

void SetCursor(int32_t cursor)
{
    X11_SetCursor(cursor);
}

double GetCursor()
{
    return double(X11_GetCursor());
}

void SetPosition(int32_t x, int32_t y)
{
    if (!X11_GetFullscreen())
        X11_SetWindowPosition(x, y);
}

void SetSize(int32_t width, int32_t height)
{
    if (!X11_GetFullscreen())
        X11_SetWindowSize(width, height);
}

void Centre()
{
    WindowCentre();
}

void Default()
{
}

double WindowX()
{
    return double(X11_GetWindowX());
}

double WindowY()
{
    return double(X11_GetWindowY());
}

double WindowWidth()
{
    return double(X11_GetWindowWidth());
}

double WindowHeight()
{
    return double(X11_GetWindowHeight());
}

// Eight numbers per visible rectangle; none are reported on this platform.
RValue VisibleRects(double, double, double, double)
{
    RValue result;
    RValue_CreateRealArray(&result, 8 * X11_GetVisibleRects());
    return result;
}

// The game window always has the focus here.
double WindowHasFocus()
{
    return 1;
}

// The game window's X id as a pointer value (null without a window).
void WindowHandle(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    const unsigned long window = Window().nativeWindow != nullptr ? Window().nativeWindow() : 0;
    g_pMainLog->Output("Window is %lu\n", window);
    RValue_SetPtr(&result, reinterpret_cast<void*>(window));
}

// No graphics device object is handed out on this platform.
void WindowDevice(RValue&, CInstance*, CInstance*, int, RValue*) {}

} // namespace

void InitWindowPlatformFunctions()
{
    RegisterBuiltin("window_set_visible", Builtin_Bind<SetVisible>, 1);
    RegisterBuiltin("window_get_visible", Builtin_Bind<GetVisible>, 0);
    RegisterBuiltin("window_set_fullscreen", Builtin_Bind<SetFullscreen>, 1);
    RegisterBuiltin("window_get_fullscreen", Builtin_Bind<GetFullscreen>, 0);
    RegisterBuiltin("window_set_showborder", Builtin_Bind<IgnoreFlag>, 1);
    RegisterBuiltin("window_get_showborder", Builtin_Bind<NoFlag>, 0);
    RegisterBuiltin("window_set_showicons", Builtin_Bind<IgnoreFlag>, 1);
    RegisterBuiltin("window_get_showicons", Builtin_Bind<NoFlag>, 0);
    RegisterBuiltin("window_set_stayontop", Builtin_Bind<IgnoreFlag>, 1);
    RegisterBuiltin("window_get_stayontop", Builtin_Bind<NoFlag>, 0);
    RegisterBuiltin("window_set_sizeable", Builtin_Bind<IgnoreFlag>, 1);
    RegisterBuiltin("window_get_sizeable", Builtin_Bind<NoFlag>, 0);
    RegisterBuiltin("window_set_cursor", Builtin_Bind<SetCursor>, 1);
    RegisterBuiltin("window_get_cursor", Builtin_Bind<GetCursor>, 0);
    RegisterBuiltin("window_set_position", Builtin_Bind<SetPosition>, 2);
    RegisterBuiltin("window_set_size", Builtin_Bind<SetSize>, 2);
    RegisterBuiltin("window_center", Builtin_Bind<Centre>, 0);
    RegisterBuiltin("window_default", Builtin_Bind<Default>, 0);
    RegisterBuiltin("window_get_x", Builtin_Bind<WindowX>, 0);
    RegisterBuiltin("window_get_y", Builtin_Bind<WindowY>, 0);
    RegisterBuiltin("window_get_width", Builtin_Bind<WindowWidth>, 0);
    RegisterBuiltin("window_get_height", Builtin_Bind<WindowHeight>, 0);
    RegisterBuiltin("window_get_visible_rects", Builtin_Bind<VisibleRects>, 4);
}

void Window_RegisterHandleFunctions()
{
    RegisterBuiltin("window_handle", WindowHandle, 0);
    RegisterBuiltin("window_device", WindowDevice, 0);
}

void Window_RegisterFocusFunction()
{
    RegisterBuiltin("window_has_focus", Builtin_Bind<WindowHasFocus>, 0);
}
