// display_* builtins of the graphics family and the display switches of
// draw_*: the screen's size and pointer, the frame pacing settings, a
// graphics reset, and settings accepted for scripts written for other
// systems.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_Display.h"
#include "Files/Graphics/Graphics_Display.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Support/Linux/Support_Platform.h"
#include "Linux/Window/X11_WindowM.h"

namespace
{

// Answers script queries about the screen and pointer straight from the X11 layer, and keeps
// display settings in globals. The setters write g_DisplaySettings, g_SleepMargin or
// g_RunDrawEvents, and the matching getters read the same fields back. The two registration
// functions at the end bind these functions to script names with their argument counts.
double DisplayWidth()
{
    return double(X11_GetDisplayWidth());
}

double DisplayHeight()
{
    return double(X11_GetDisplayHeight());
}

double Frequency()
{
    // A fixed constant, so the result does not follow the refresh rate of the actual monitor.
    return kDisplayFrequency;
}

double Orientation()
{
    return double(Platform_GetOrientation());
}

void Reset(int32_t antiAlias, bool vsync)
{
    // The anti-aliasing level has no back-end hook on this platform.
    (void)uint8_t(antiAlias & 0xFF);
    // The stored option and the live window are set together so that they agree; the countdown
    // then only marks a reset as due, and nothing is reset inside this call.
    g_GraphicsOptions.vsync = vsync;
    X11_SetVSync(vsync);
    g_DeviceResetCountdown = 1;
}

double MouseX()
{
    return double(X11_GetDisplayMouseX());
}

double MouseY()
{
    return double(X11_GetDisplayMouseY());
}

void MouseSet(int32_t x, int32_t y)
{
    X11_SetDisplayMouse(x, y);
}

void EnableDrawEvent(bool enable)
{
    g_RunDrawEvents = enable;
}

// Takes the raw value, so an argument of any kind is accepted, and answers 0.
double Ignored(const RValue&)
{
    return 0.0;
}

void SetTimingMethod(int32_t method)
{
    // Method 0 sets the flag and 1 clears it; another number, such as 2, leaves the current method
    // in place.
    if (method == 0)
        g_DisplaySettings.timingMethodFlag = true;
    else if (method == 1)
        g_DisplaySettings.timingMethodFlag = false;
}

double GetTimingMethod()
{
    // Inverse of the setter's mapping: a set flag reads back as 0, a cleared one as 1.
    return g_DisplaySettings.timingMethodFlag ? 0.0 : 1.0;
}

void SetSleepMargin(int32_t ms)
{
    // Stored without a range check, so a negative margin reads back unchanged.
    g_SleepMargin = ms;
}

double GetSleepMargin()
{
    return double(g_SleepMargin);
}

void EnableSwfAA(bool enable)
{
    g_DisplaySettings.swfAntiAlias = enable;
}

void SetSwfAALevel(float level)
{
    // Clamped to 0..1: 1.5 is stored as 1 and -0.2 as 0.
    g_DisplaySettings.swfAntiAliasLevel = level < 0.0f ? 0.0f : level > 1.0f ? 1.0f : level;
}

double GetSwfAALevel()
{
    return double(g_DisplaySettings.swfAntiAliasLevel);
}

} // namespace

void Display_RegisterBuiltins()
{
    RegisterBuiltin("display_get_width", Builtin_Bind<DisplayWidth>, 0);
    RegisterBuiltin("display_get_height", Builtin_Bind<DisplayHeight>, 0);
    RegisterBuiltin("display_get_frequency", Builtin_Bind<Frequency>, 0);
    RegisterBuiltin("display_get_orientation", Builtin_Bind<Orientation>, 0);
    RegisterBuiltin("display_reset", Builtin_Bind<Reset>, 2);
    RegisterBuiltin("display_mouse_get_x", Builtin_Bind<MouseX>, 0);
    RegisterBuiltin("display_mouse_get_y", Builtin_Bind<MouseY>, 0);
    RegisterBuiltin("display_mouse_set", Builtin_Bind<MouseSet>, 2);
    RegisterBuiltin("draw_enable_drawevent", Builtin_Bind<EnableDrawEvent>, 1);
    // This name and the next share one function that changes no state.
    RegisterBuiltin("display_set_windows_alternate_sync", Builtin_Bind<Ignored>, 1);
    RegisterBuiltin("display_set_ui_visibility", Builtin_Bind<Ignored>, 1);
    RegisterBuiltin("display_set_timing_method", Builtin_Bind<SetTimingMethod>, 1);
    RegisterBuiltin("display_get_timing_method", Builtin_Bind<GetTimingMethod>, 0);
    RegisterBuiltin("display_set_sleep_margin", Builtin_Bind<SetSleepMargin>, 1);
    RegisterBuiltin("display_get_sleep_margin", Builtin_Bind<GetSleepMargin>, 0);
}

void Display_RegisterSwfBuiltins()
{
    RegisterBuiltin("draw_enable_swf_aa", Builtin_Bind<EnableSwfAA>, 1);
    RegisterBuiltin("draw_set_swf_aa_level", Builtin_Bind<SetSwfAALevel>, 1);
    RegisterBuiltin("draw_get_swf_aa_level", Builtin_Bind<GetSwfAALevel>, 0);
}
