// surface_*: creating, resizing, freeing and asking about surfaces, and
// making them the render target. A surface id is a number; surfaces that
// do not exist are reported as the builtins' messages say.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Support/Support_DebugLink.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Graphics/Graphics_DrawColour.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Platform/MemoryManager.h"

#include <cstdint>

namespace
{

// Limit for one side in surface_resize, the limit itself included: 8192 passes, 8193 is an error.
// Surface_Create is called without this check.
constexpr int32_t kMaxSurfaceSide = 8192;

// Returns the new surface's id, which the script must keep: the other surface builtins find the
// surface by that number alone.
double Create(int32_t width, int32_t height)
{
    if (width < 1 || height < 1)
        RuntimeError(
            "Can't create a surface with either a width or height with a value less than or equal to "
            "zero");
    const int32_t id = Surface_Create(width, height, -1);
    if (Debug_MessagesWanted())
        Debug_AddMessage(DEBUG_MESSAGE_GRAPHICS, "Create %ix%i surface (id %i)", width, height, id);
    return id;
}

// Sets a result of 1 when the resize was done or, for the application surface, noted for later.
// When Surface_Resize fails the result stays as it was on entry and no debug message is written.
void Resize(BuiltinCall& call, int32_t id, int32_t width, int32_t height)
{
    if (width < 1 || width > kMaxSurfaceSide || height < 1 || height > kMaxSurfaceSide)
        RuntimeError("Invalid surface dimensions");
    // Tested before Surface_Exists, so a request for the application surface is noted even if that
    // surface does not exist at the moment.
    if (id == g_ApplicationSurface.id)
    {
        // Room drawing resizes the application surface at its next pass.
        g_RoomDraw.appSurfaceResizePending = true;
        // Only the latest size is kept: asking for 640x480 and then 800x600 before the next pass
        // leaves 800x600.
        g_RoomDraw.appSurfaceNewWidth = width;
        g_RoomDraw.appSurfaceNewHeight = height;
        RValue_SetReal(&call.result, 1.0);
        return;
    }
    if (!Surface_Exists(id))
        RuntimeError("Surface does not exist");
    if (!Surface_Resize(id, width, height))
        return;
    RValue_SetReal(&call.result, 1.0);
    if (Debug_MessagesWanted())
        Debug_AddMessage(DEBUG_MESSAGE_GRAPHICS, "Resize surface to %ix%i (id %i)", width, height, id);
}

// Negative ids are ignored without an error or a debug message, so a script may free a variable
// that still holds -1.
void Free(int32_t id)
{
    if (id < 0)
        return;
    // Must come before Surface_Free: a surface still on the target stack would otherwise be freed
    // while drawing can return to it.
    if (Surface_IsInUse(id))
        RuntimeError(
            "Surface in use via surface_set_target(). It can not be freed until it has been removed from "
            "the surface stack.");
    Surface_Free(id, false);
    if (Debug_MessagesWanted())
        Debug_AddMessage(DEBUG_MESSAGE_GRAPHICS, "Free surface (id %i)", id);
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
    // The id is carried in the pointer's bits and must not be dereferenced. Going through intptr_t
    // keeps the sign, so -1 becomes a pointer with all bits set.
    RValue_SetPtr(&call.result, reinterpret_cast<void*>(intptr_t(Surface_GetTexture(id))));
}
double GetTarget()
{
    return Surface_GetTarget();
}
// The same as surface_set_target_ext with slot 0. Each successful call is meant to be matched by a
// surface_reset_target, since Free refuses a surface that is in use as a target.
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

// The number given with each name counts script arguments only. The BuiltinCall parameter is not
// one of them, so surface_resize has 3 although Resize takes four parameters.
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

// ---- Depth option, saving, pixels and copies ---------------------------------

namespace
{

// The arguments are left unnamed because none is looked at: the call raises the error whatever it
// was given.
void CreateExt(const RValue&, const RValue&, const RValue&)
{
    RuntimeError("surface_create_ext() not supported");
}

// Only stores the flag; no surface is touched here.
void DepthDisable(bool disable)
{
    g_SurfaceDepthDisabled = disable;
}

double GetDepthDisable()
{
    return g_SurfaceDepthDisabled ? 1.0 : 0.0;
}

// Callers test the result instead of counting on RuntimeError not to return, so a missing surface
// is never read or drawn to.
bool Existing(int32_t id)
{
    if (Surface_Exists(id))
        return true;
    RuntimeError("Trying to use non-existing surface.");
    return false;
}

// Into the save area through the PNG writer, whole or not at all; nothing
// is written when the surface cannot be read.
void SaveRect(int32_t id, const char* name, int32_t x, int32_t y, int32_t width, int32_t height)
{
    // The block belongs to this function once returned and is given back with MemFree after the
    // write. Alpha is written as read, unlike screen_save, which forces it to 255.
    uint8_t* pixels = Surface_ReadPixels(id, x, y, width, height);
    if (pixels == nullptr)
        return;
    write_png_file(name, pixels, width, height);
    MemFree(pixels);
}

void Save(int32_t id, const char* name)
{
    if (Existing(id))
        SaveRect(id, name, 0, 0, Surface_GetWidth(id), Surface_GetHeight(id));
}

// The rectangle is handed on as given; screen_save_part, in contrast, clips its own to the window
// first.
void SavePart(int32_t id, const char* name, int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (Existing(id))
        SaveRect(id, name, x, y, width, height);
}

// Gives -1 for a missing surface and 0 when the pixel cannot be read.
double GetPixelExt(BuiltinCall& call, int32_t id, int32_t x, int32_t y)
{
    if (!Existing(id))
        return -1.0;
    RValue_SetReal(&call.result, 0.0);
    uint8_t* p = Surface_ReadPixels(id, x, y, 1, 1);
    if (p == nullptr)
        return 0.0;
    // The first byte ends up lowest: bytes 16, 32, 48, 255 give 0xFF302010, which is 4281344016.
    // The casts to uint32_t matter because a byte of 128 or more shifted by 24 does not fit a
    // signed int. A double holds every 32-bit value exactly.
    const uint32_t word = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    MemFree(p);
    return double(word);
}

// Reads through GetPixelExt and drops the top byte, the fourth one read: 0xFF302010 becomes
// 0x302010, which is 3153936.
double GetPixel(BuiltinCall& call, int32_t id, int32_t x, int32_t y)
{
    return double(uint32_t(GetPixelExt(call, id, x, y)) & 0xFFFFFF);
}

// The source rectangle drawn 1:1 into dest at (x, y), straight (no blending,
// no depth test), with dest as the render target for the copy.
void Copy(int32_t dest, int32_t x, int32_t y, int32_t src, int32_t xs, int32_t ys, int32_t ws, int32_t hs)
{
    if (!Existing(dest) || !Existing(src))
        return;
    // Nothing has been pushed yet at this point, so a refused target needs no undoing.
    if (!Surface_SetTarget(0, dest))
        return;
    // The two states changed below are for this copy only; Push and Pop keep them from leaking
    // into the script's own drawing.
    g_RenderStateManager.Push();
    g_RenderStateManager.SetRenderState(RS_ZTESTENABLE, 0);
    g_RenderStateManager.SetRenderState(RS_ALPHABLENDENABLE, 0);
    Graphics_CopyTextureToSurface(GR_Texture_GetGLTexture(Surface_GetTexture(dest)), x, y,
                                  GR_Texture_GetGLTexture(Surface_GetTexture(src)), xs, ys, ws, hs);
    // Undone in the reverse order of the setup. Both steps are needed on this path, or later
    // drawing would go on into dest or with the copy's states.
    g_RenderStateManager.Pop();
    Surface_PopTarget();
}

void SurfaceCopy(int32_t dest, int32_t x, int32_t y, int32_t src)
{
    // Copy checks both ids again, but the size of src is read for the call before Copy runs, so
    // the check is needed here too.
    if (!Existing(dest) || !Existing(src))
        return;
    Copy(dest, x, y, src, 0, 0, Surface_GetWidth(src), Surface_GetHeight(src));
}

void SurfaceCopyPart(int32_t dest, int32_t x, int32_t y, int32_t src, int32_t xs, int32_t ys, int32_t ws, int32_t hs)
{
    Copy(dest, x, y, src, xs, ys, ws, hs);
}

void CornerId(bool enable)
{
    Draw_SetCornerIdOption(enable);
}

} // namespace

// Registers the second half of the surface builtins; InitSurfaceFunctions does not call it, so
// both have to be run.
void InitSurfaceSaveFunctions()
{
    RegisterBuiltin("shader_enable_corner_id", Builtin_Bind<CornerId>, 1);
    RegisterBuiltin("surface_create_ext", Builtin_Bind<CreateExt>, 3);
    RegisterBuiltin("surface_depth_disable", Builtin_Bind<DepthDisable>, 1);
    RegisterBuiltin("surface_get_depth_disable", Builtin_Bind<GetDepthDisable>, 0);
    RegisterBuiltin("surface_save", Builtin_Bind<Save>, 2);
    RegisterBuiltin("surface_save_part", Builtin_Bind<SavePart>, 6);
    RegisterBuiltin("surface_getpixel", Builtin_Bind<GetPixel>, 3);
    RegisterBuiltin("surface_getpixel_ext", Builtin_Bind<GetPixelExt>, 3);
    RegisterBuiltin("surface_copy", Builtin_Bind<SurfaceCopy>, 4);
    RegisterBuiltin("surface_copy_part", Builtin_Bind<SurfaceCopyPart>, 8);
}
