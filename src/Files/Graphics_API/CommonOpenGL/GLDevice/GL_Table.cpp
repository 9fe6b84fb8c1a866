/*
 * Holds the shared GL function table, the entry names in list order and the backend tag;
 * uninstalling clears table and tag together, so the two keep agreeing.
 */
#include "Files/Graphics_API/CommonOpenGL/GLDevice/GL_Table.h"

GLFunctionTable g_GL;

const char* const g_GLEntryNames[GL_ENTRY_COUNT] = {
#define TALVEXION_GL_NAME(ret, name, params) "gl" #name,
    TALVEXION_GL_ENTRY_POINTS(TALVEXION_GL_NAME)
#undef TALVEXION_GL_NAME
};

namespace
{
GLBackend g_Backend = GLBackend::None;
}

GLBackend GL_InstalledBackend()
{
    return g_Backend;
}

void GL_SetInstalledBackend(GLBackend backend)
{
    g_Backend = backend;
}

void GL_Uninstall()
{
    g_GL = GLFunctionTable{};
    g_Backend = GLBackend::None;
}
