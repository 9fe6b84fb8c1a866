// The window edge over X11 and GLX.
#include "Linux/Window/Window.h"

#include "Linux/TalvexionM.h"
#include "Linux/Window/X11_WindowM.h"

// Entries match the members of WindowBackend by position; swapping two of the same signature, such
// as the width and height getters, would still compile, so a new member needs its entry at the
// same place.
const WindowBackend g_X11Window = {
    CreateDesktopWindow,  X11_ReleaseContext,    X11_GetWindow,       X11_CreateScreen,
    X11_SetVSync,         X11_FreeCursors,       X11_SwapBuffers,     X11_DrainEvents,
    X11_ProcessPendingEvents, X11_GetWindowX,    X11_GetWindowY,      X11_GetWindowWidth,
    X11_GetWindowHeight,  X11_SetWindowPosition, X11_SetWindowSize,   X11_GetCaption,
    X11_SetCaption,       X11_GetDisplayWidth,   X11_GetDisplayHeight, X11_GetFullscreen,
    X11_SetFullscreen,    X11_GetCursor,         X11_SetCursor,
    X11_SetWindowMouse,
};
