/*
 * Holds the one installed window backend; it is never null, so callers of Window() need no check.
 */
#include "Linux/Window/Window.h"

namespace
{
const WindowBackend* g_Backend = &g_X11Window;
}

void Window_Install(const WindowBackend* backend)
{
    g_Backend = backend != nullptr ? backend : &g_X11Window;
}

const WindowBackend& Window()
{
    return *g_Backend;
}
