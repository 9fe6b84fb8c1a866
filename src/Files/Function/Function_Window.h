// The window_* builtins of the X11 game window.
#pragma once

// window_set_visible to window_get_visible_rects, in their order.
void InitWindowPlatformFunctions();

// window_handle and window_device (their place is among the misc builtins).
void Window_RegisterHandleFunctions();

// window_has_focus (its place is among the OS builtins).
void Window_RegisterFocusFunction();
