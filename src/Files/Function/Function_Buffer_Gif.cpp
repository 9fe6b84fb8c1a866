// gif_* builtins: animated GIFs recorded from surfaces (Buffer_Gif).
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Gif.h"
#include "Files/Buffer/Buffer_Graphics.h"
#include "Files/Buffer/Buffer_Main.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Error.h"
#include "Platform/MemoryManager.h"

namespace
{

double Open(BuiltinCall& call)
{
    RValue_SetReal(&call.result, -1.0);
    if (call.argc < 2)
    {
        RuntimeError("gif_open: must specify dimensions for gif");
        return -1.0;
    }
    BuiltinPlainArgs<3> plain(call.args, call.argc < 3 ? call.argc : 3, 0, BuiltinWant::Int32);
    const int32_t width = GetArgInt32(plain.Args(), 0);
    const int32_t height = GetArgInt32(plain.Args(), 1);
    const int64_t background = call.argc >= 3 ? int64_t(uint32_t(GetArgInt32(plain.Args(), 2)) & 0xFFFFFF) : -1;
    return double(Gif_Open(width, height, background));
}

// The smallest frame the quantiser is given: its sampling needs more.
constexpr int32_t kSmallestQuantisedFrame = 503;

double AddSurface(BuiltinCall& call)
{
    RValue_SetReal(&call.result, -1.0);
    // (Made plain before anything is looked up: a struct's valueOf may free
    // the surface or end the recording.)
    BuiltinPlainArgs<6> plain(call.args, call.argc < 6 ? call.argc : 6, 3,
                              {BuiltinWant::Int32, BuiltinWant::Int32, BuiltinWant::Int32, BuiltinWant::Int32,
                               BuiltinWant::Int32, BuiltinWant::Number});
    RValue* args = plain.Args();
    const int32_t gif = GetArgInt32(args, 0);
    const int32_t surface = GetArgInt32(args, 1);
    const int32_t delay = GetArgInt32(args, 2);
    const int32_t x = call.argc >= 5 ? GetArgInt32(args, 3) : 0;
    const int32_t y = call.argc >= 5 ? GetArgInt32(args, 4) : 0;
    const bool quantise = call.argc >= 6 ? GetArgReal(args, 5) != 0.0 : true;
    int32_t width = 0;
    int32_t height = 0;
    const BufferGraphicsServices& g = g_BufferGraphics;
    if (!Gif_Size(gif, &width, &height) || g.surfaceExists == nullptr || !g.surfaceExists(surface))
        return -1.0;
    if (quantise && int64_t(width) * height < kSmallestQuantisedFrame)
    {
        RuntimeError("Gif too small");
        return -1.0;
    }
    int32_t surfaceWidth = -1;
    int32_t surfaceHeight = -1;
    g.surfaceSize(surface, &surfaceWidth, &surfaceHeight);
    uint8_t* pixels = surfaceWidth > 0 && surfaceHeight > 0 && g.readSurfacePixels != nullptr
                          ? g.readSurfacePixels(surface, 0, 0, surfaceWidth, surfaceHeight)
                          : nullptr;
    if (pixels == nullptr)
        return 0.0; // the surface could not be read: no frame
    const bool added = Gif_AddFrame(gif, pixels, surfaceWidth, surfaceHeight, delay, x, y, quantise);
    MemFree(pixels);
    return added ? 0.0 : -1.0;
}

double Save(int32_t gif, const char* name)
{
    const int32_t buffer = Gif_Finish(gif);
    if (buffer < 0)
        return -1.0;
    // Written into the save area through the buffer's file writer: mapped
    // by the file sandbox, written whole or not at all.
    if (IBuffer* b = Buffer_Get(buffer))
        b->Save(name, 0, -1);
    Buffer_Free(buffer);
    return 0.0;
}

double SaveBuffer(int32_t gif)
{
    return double(Gif_Finish(gif));
}

} // namespace

void Gif_RegisterBuiltins()
{
    // gif_add_surface takes 3 to 6 arguments.
    RegisterBuiltin("gif_add_surface", Builtin_Bind<AddSurface>, -1);
    RegisterBuiltin("gif_save", Builtin_Bind<Save>, 2);
    RegisterBuiltin("gif_save_buffer", Builtin_Bind<SaveBuffer>, 1);
    RegisterBuiltin("gif_open", Builtin_Bind<Open>, -1);
}
