// The Linux backend of the GL device edge: every entry point is asked of the
// driver by name through GLX. The addresses do not depend on the context, so
// the table is filled once and serves every context of the run.
#include "Files/Graphics_API/CommonOpenGL/GLDevice/GL_Table.h"
#include "Files/Support/Support_Console.h"

#include <GL/glx.h>

namespace
{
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
    g_GL = table;
    GL_SetInstalledBackend(GLBackend::Linux);
    return true;
}
