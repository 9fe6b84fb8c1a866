// application_surface_* and application_get_position: the application
// surface's switches, which room drawing reads.
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_Platform.h"
#include "Linux/Window/X11_WindowM.h"

namespace
{

void SurfaceEnable(bool enable)
{
    if (g_DisplayGui.appSurfaceEnabled)
        Display_AppSurfaceSize(&g_DisplayGui.appSurfaceRequestedWidth,
                               &g_DisplayGui.appSurfaceRequestedHeight);
    g_DisplayGui.appSurfaceEnabled = enable;
}
double SurfaceIsEnabled()
{
    return g_DisplayGui.appSurfaceEnabled ? 1 : 0;
}
void SurfaceDrawEnable(bool enable)
{
    g_DisplayGui.appSurfaceDrawAutomatically = enable;
}

// [x1, y1, x2, y2] of the application surface in the window.
void GetPosition(BuiltinCall& call)
{
    float x1 = 0, y1 = 0, x2 = float(g_WindowWidth), y2 = float(g_WindowHeight);
    // The letterboxed rectangle of the keep-aspect mode is the graphics
    // layer's; without it the surface fills the window.
    if (g_PlatformLaterServices.appSurfaceRect != nullptr)
        g_PlatformLaterServices.appSurfaceRect(&x1, &y1, &x2, &y2);
    RValue_CreateRealArray(&call.result, 4, double(x1), double(y1), double(x2), double(y2));
}

} // namespace

void InitApplicationSurfaceFunctions()
{
    RegisterBuiltin("application_surface_enable", Builtin_Bind<SurfaceEnable>, 1);
    RegisterBuiltin("application_surface_is_enabled", Builtin_Bind<SurfaceIsEnabled>, 0);
    RegisterBuiltin("application_surface_draw_enable", Builtin_Bind<SurfaceDrawEnable>, 1);
    RegisterBuiltin("application_get_position", Builtin_Bind<GetPosition>, 0);
}
