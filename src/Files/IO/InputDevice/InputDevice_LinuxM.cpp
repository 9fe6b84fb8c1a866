// The X11 window as the input device: the frame loop's event pump reports
// keys and buttons through its input hooks and keeps the pointer's window
// position.
#include "Files/IO/IO_Main.h"
#include "Files/IO/InputDevice/InputDevice.h"
#include "Linux/TalvexionM.h"

namespace
{

void KeysymDown(unsigned long keysym, int, int character)
{
    X11_KeysymDown(keysym, character);
}

void KeysymUp(unsigned long keysym, int, int character)
{
    X11_KeysymUp(keysym, character);
}

void KeyChar(unsigned long keysym, int character)
{
    X11_AddChar(keysym, character);
}

void Attach()
{
    g_X11InputHooks.keysymDown = KeysymDown;
    g_X11InputHooks.keyChar = KeyChar;
    g_X11InputHooks.keysymUp = KeysymUp;
    g_X11InputHooks.mouseDown = X11_MouseDown;
    g_X11InputHooks.mouseUp = X11_MouseUp;
}

void Detach()
{
    g_X11InputHooks = X11InputHooks{};
}

void Pointer(int32_t* x, int32_t* y)
{
    *x = g_MouseX;
    *y = g_MouseY;
}

} // namespace

const InputDeviceBackend g_LinuxInputDevice = {Attach, Detach, Pointer};
