// display_get_dpi_* and the GUI size (display_set_gui_size,
// display_set_gui_maximise): settings that room drawing reads.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_Platform.h"
#include "Linux/Window/X11_WindowM.h"

// Keeps the GUI layer's size, scale and offset, together with the application surface switches, in
// one global state, g_DisplayGui, and answers DPI and GUI size queries. The setters overwrite the
// GUI fields as a group and then call GuiChanged, which has the transform recomputed only while
// guiPass is set. What belongs to the graphics layer is reached through function pointers in
// g_PlatformLaterServices, which are tested for null first, so sizes fall back to the window's. A
// negative GUI size means that the getters report the application surface's size instead.
DisplayGuiState g_DisplayGui;
PlatformLaterServices g_PlatformLaterServices;

namespace
{

// This is 2 to the power 31, which a float holds exactly and which is one above the largest
// int32_t. It marks an offset as not given, because 0 is an offset a game may really ask for.
constexpr float kUnsetOffset = 2147483648.0f;

// Outside the GUI pass the new values simply stay in g_DisplayGui; within it, the transform in use
// has to be refreshed at once.
void GuiChanged()
{
    if (g_DisplayGui.guiPass && g_PlatformLaterServices.updateGuiTransform != nullptr)
        g_PlatformLaterServices.updateGuiTransform();
}

double DpiX()
{
    return X11_GetDpiX();
}
double DpiY()
{
    return X11_GetDpiY();
}

// Replaces the whole GUI setup, so scales and offsets left by an earlier SetGuiMaximise do not
// survive. Each axis is judged separately later: after (-1, 360) GuiWidth follows the surface
// while GuiHeight answers 360.
double SetGuiSize(int32_t width, int32_t height)
{
    g_DisplayGui.guiWidth = width;
    g_DisplayGui.guiHeight = height;
    g_DisplayGui.guiMaximised = false;
    g_DisplayGui.guiOffsetX = g_DisplayGui.guiOffsetY = kUnsetOffset;
    g_DisplayGui.guiScaleX = g_DisplayGui.guiScaleY = 1.0f;
    // Must come after all the fields are set, since the hook may run immediately.
    GuiChanged();
    return 0;
}

// As far as they are given: x scale, y scale, x offset, y offset.
void SetGuiMaximise(BuiltinCall& call)
{
    BuiltinPlainArgs<4> plain(call.args, call.argc < 4 ? call.argc : 4);
    g_DisplayGui.guiMaximised = true;
    g_DisplayGui.guiOffsetX = g_DisplayGui.guiOffsetY = kUnsetOffset;
    g_DisplayGui.guiScaleX = g_DisplayGui.guiScaleY = 1.0f;
    // Drops any explicit size, so that GuiWidth and GuiHeight report the application surface
    // again.
    g_DisplayGui.guiWidth = g_DisplayGui.guiHeight = -1;
    // The order here is the argument order, with both scales before both offsets.
    float* fields[] = {&g_DisplayGui.guiScaleX, &g_DisplayGui.guiScaleY, &g_DisplayGui.guiOffsetX,
                       &g_DisplayGui.guiOffsetY};
    // The defaults set above stay for arguments left out: a call with (2, 3) sets the scales to 2
    // and 3 and leaves both offsets at kUnsetOffset.
    for (int i = 0; i < call.argc && i < 4; ++i)
        *fields[i] = GetArgFloat(plain.Args(), i);
    GuiChanged();
}

double GuiWidth()
{
    // Zero counts as an explicit size; only a negative value falls through to the surface.
    if (g_DisplayGui.guiWidth >= 0)
        return g_DisplayGui.guiWidth;
    int32_t w = 0, h = 0;
    Display_AppSurfaceSize(&w, &h);
    return w;
}
double GuiHeight()
{
    if (g_DisplayGui.guiHeight >= 0)
        return g_DisplayGui.guiHeight;
    int32_t w = 0, h = 0;
    Display_AppSurfaceSize(&w, &h);
    return h;
}

} // namespace

void DisplayGui_Reset()
{
    g_DisplayGui = DisplayGuiState{};
}

void DisplayGui_ResetGui()
{
    // A default-constructed state supplies the start values, so they are defined in one place.
    // Only the GUI fields are copied back; the application surface switches and inverseGuiMatrix
    // keep their values, unlike in DisplayGui_Reset.
    const DisplayGuiState start;
    DisplayGuiState& gui = g_DisplayGui;
    gui.guiWidth = start.guiWidth;
    gui.guiHeight = start.guiHeight;
    gui.guiMaximised = start.guiMaximised;
    gui.guiOffsetX = start.guiOffsetX;
    gui.guiOffsetY = start.guiOffsetY;
    gui.guiScaleX = start.guiScaleX;
    gui.guiScaleY = start.guiScaleY;
    gui.guiPass = start.guiPass;
}

void Display_WindowToGui(float x, float y, float* guiX, float* guiY)
{
    // The matrix is stored by columns, with the translation in m[12] and m[13]; z is taken as 0
    // and there is no division by w. With m[0] = 0.5, m[4] = 0 and m[12] = -10, x = 100 gives 40.
    const float* m = g_DisplayGui.inverseGuiMatrix;
    *guiX = m[0] * x + m[4] * y + m[12];
    *guiY = m[1] * x + m[5] * y + m[13];
}

void Display_AppSurfaceSize(int32_t* width, int32_t* height)
{
    if (g_PlatformLaterServices.appSurfaceSize != nullptr)
    {
        g_PlatformLaterServices.appSurfaceSize(width, height);
        return;
    }
    // Without the graphics layer the application surface would be made at
    // the window's size.
    *width = g_WindowWidth;
    *height = g_WindowHeight;
}

void InitDisplayGuiFunctions()
{
    RegisterBuiltin("display_get_dpi_x", Builtin_Bind<DpiX>, 0);
    RegisterBuiltin("display_get_dpi_y", Builtin_Bind<DpiY>, 0);
    RegisterBuiltin("display_set_gui_size", Builtin_Bind<SetGuiSize>, 2);
    RegisterBuiltin("display_set_gui_maximise", Builtin_Bind<SetGuiMaximise>, 2);
    RegisterBuiltin("display_set_gui_maximize", Builtin_Bind<SetGuiMaximise>, 2);
    RegisterBuiltin("display_get_gui_width", Builtin_Bind<GuiWidth>, 0);
    RegisterBuiltin("display_get_gui_height", Builtin_Bind<GuiHeight>, 0);
}
