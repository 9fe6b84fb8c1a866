// The X11 event pump of the frame loop.
#pragma once

#include <cstdint>

// The input layer's entry points that the pump reports to; each may be
// left null until that layer installs it.
struct X11InputHooks
{
    void (*keysymDown)(unsigned long keysym, int modifiers, int character) = nullptr;
    void (*keyChar)(unsigned long keysym, int character) = nullptr;
    void (*keysymUp)(unsigned long keysym, int modifiers, int character) = nullptr;
    // Input button numbers (1 left, 2 right, 3 middle, 4 and 5 the wheel, 8 and 9).
    void (*mouseDown)(int button) = nullptr;
    void (*mouseUp)(int button) = nullptr;
};
extern X11InputHooks g_X11InputHooks;

// The pointer position in the game window, written by the pump.
extern int32_t g_MouseX, g_MouseY;

// The input button of an X11 button (1 to 9); 0 for the ignored ones.
int X11_InputButton(unsigned int x11Button);

// Drains the X11 queue once: keys (a release followed at once by a press of
// the same key at the same time is auto-repeat, and both are dropped),
// buttons, motion, focus, exposure (one frame tick), size changes and the
// window manager's close message ("Window closed", the game stops running).
void X11_DrainEvents();

// The modal pump of the splash and of blocking dialogs: drains the queue
// (dialog events, the close message, exposures only) and presents a frame;
// it loops while a dialog is open.
void X11_ProcessPendingEvents();

// An exposure of the game window runs one frame through this (the frame
// tick, installed at start-up) and presents it.
extern void (*g_X11ExposeFrame)();
// Set while the splash frames run.
extern bool g_bShowingSplash;
// Focus went to another window: g_bPauseRequested (Function_Platform.h).
