// surface_*: creating, resizing, freeing and asking about surfaces, and
// making them the render target. A surface id is a number; surfaces that
// do not exist are reported as the builtins' messages say.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Graphics/Graphics_Surface.h"

#include <cstdint>

namespace
{

constexpr int32_t kMaxSurfaceSide = 8192;

double Create(int32_t width, int32_t height)
{
    if (width < 1 || height < 1)
        RuntimeError(
            "Can't create a surface with either a width or height with a value less than or equal to "
            "zero");
    // PENDING(debugger): "Create %ix%i surface (id %i)" goes to the debugger.
    return Surface_Create(width, height, -1);
}

void Resize(BuiltinCall& call, int32_t id, int32_t width, int32_t height)
{
    if (width < 1 || width > kMaxSurfaceSide || height < 1 || height > kMaxSurfaceSide)
        RuntimeError("Invalid surface dimensions");
    if (id == g_ApplicationSurface.id)
    {
        // Room drawing resizes the application surface at its next pass.
        g_RoomDraw.appSurfaceResizePending = true;
        g_RoomDraw.appSurfaceNewWidth = width;
        g_RoomDraw.appSurfaceNewHeight = height;
        RValue_SetReal(&call.result, 1.0);
        return;
    }
    if (!Surface_Exists(id))
        RuntimeError("Surface does not exist");
    if (Surface_Resize(id, width, height))
        RValue_SetReal(&call.result, 1.0);
}

void Free(int32_t id)
{
    if (id < 0)
        return;
    if (Surface_IsInUse(id))
        RuntimeError(
            "Surface in use via surface_set_target(). It can not be freed until it has been removed from "
            "the surface stack.");
    Surface_Free(id, false);
}

double Exists(int32_t id)
{
    return Surface_Exists(id) ? 1.0 : 0.0;
}
double GetWidth(int32_t id)
{
    return Surface_GetWidth(id);
}
double GetHeight(int32_t id)
{
    return Surface_GetHeight(id);
}
// A pointer-kind value holding the texture id (-1 for an unknown id).
void GetTexture(BuiltinCall& call, int32_t id)
{
    RValue_SetPtr(&call.result, reinterpret_cast<void*>(intptr_t(Surface_GetTexture(id))));
}
double GetTarget()
{
    return Surface_GetTarget();
}
double SetTarget(int32_t id)
{
    return Surface_SetTarget(0, id) ? 1.0 : 0.0;
}
double GetTargetExt(int32_t slot)
{
    return Surface_GetTargetExt(slot);
}
double SetTargetExt(int32_t slot, int32_t id)
{
    return Surface_SetTarget(slot, id) ? 1.0 : 0.0;
}
double ResetTarget()
{
    return Surface_PopTarget() ? 1.0 : 0.0;
}

} // namespace

void InitSurfaceFunctions()
{
    RegisterBuiltin("surface_create", Builtin_Bind<Create>, 2);
    RegisterBuiltin("surface_resize", Builtin_Bind<Resize>, 3);
    RegisterBuiltin("surface_free", Builtin_Bind<Free>, 1);
    RegisterBuiltin("surface_exists", Builtin_Bind<Exists>, 1);
    RegisterBuiltin("surface_get_width", Builtin_Bind<GetWidth>, 1);
    RegisterBuiltin("surface_get_height", Builtin_Bind<GetHeight>, 1);
    RegisterBuiltin("surface_get_texture", Builtin_Bind<GetTexture>, 1);
    RegisterBuiltin("surface_get_target", Builtin_Bind<GetTarget>, 0);
    RegisterBuiltin("surface_set_target", Builtin_Bind<SetTarget>, 1);
    RegisterBuiltin("surface_get_target_ext", Builtin_Bind<GetTargetExt>, 1);
    RegisterBuiltin("surface_set_target_ext", Builtin_Bind<SetTargetExt>, 2);
    RegisterBuiltin("surface_reset_target", Builtin_Bind<ResetTarget>, 0);
}
