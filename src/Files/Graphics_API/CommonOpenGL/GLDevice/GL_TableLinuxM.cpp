// The Linux backend of the GL device edge: every entry point is asked of the
// driver by name through GLX. The addresses do not depend on the context, so
// the table is filled once and serves every context of the run. The table
// the renderer calls holds wrappers: each call is the driver's work
// (MemoryShare::kLibrary), so that what its code allocates through the
// program's operator new (its shader compiler does) never gets the game's
// error thrown through the driver's frames, and may take the room the
// game's blocks leave.
#include "Files/Graphics_API/CommonOpenGL/GLDevice/GL_Table.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"

#include <GL/glx.h>

namespace
{
// The driver's own entry points, which the wrappers call.
GLFunctionTable g_driver;

template <typename Fn> struct DriverCall;
template <typename R, typename... A> struct DriverCall<R(APIENTRY*)(A...)>
{
    template <R(APIENTRY* GLFunctionTable::*Entry)(A...)> static R APIENTRY Call(A... args)
    {
        const MemoryShareScope library(MemoryShare::kLibrary);
        return (g_driver.*Entry)(args...);
    }
};
template <typename Fn> bool Load(Fn& slot, const char* name)
{
    slot = reinterpret_cast<Fn>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
    if (slot != nullptr)
        return true;
    g_pMainLog->Output("OpenGL: entry point %s not found\n", name);
    return false;
}
} // namespace

bool GL_InstallLinux()
{
    GLFunctionTable table;
    bool ok = true;
#define TALVEXION_GL_LOAD(ret, name, params) ok = Load(table.name, g_GLEntryNames[GL_ENTRY_##name]) && ok;
    TALVEXION_GL_ENTRY_POINTS(TALVEXION_GL_LOAD)
#undef TALVEXION_GL_LOAD
    if (!ok)
    {
        GL_Uninstall();
        return false;
    }
    g_driver = table;
#define TALVEXION_GL_WRAP(ret, name, params)                                                                 \
    table.name = &DriverCall<decltype(GLFunctionTable::name)>::Call<&GLFunctionTable::name>;
    TALVEXION_GL_ENTRY_POINTS(TALVEXION_GL_WRAP)
#undef TALVEXION_GL_WRAP
    g_GL = table;
    GL_SetInstalledBackend(GLBackend::Linux);
    return true;
}
