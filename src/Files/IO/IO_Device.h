// The input devices' edge. A backend reports what the window system sees,
// in the window system's own terms, to the platform feed of IO_Main.h: for
// a key press X11_KeysymDown and then X11_AddChar with the keysym and the
// one character of its text; for a key release X11_KeysymUp (the pump has
// already dropped the release and press pairs of auto-repeat); for a button
// X11_MouseDown or X11_MouseUp with the input button (X buttons 1, 2, 3, 4,
// 5, 8, 9 become 1, 3, 2, 4, 5, 8, 9; 4 and 5 are the wheel; 6 and 7 are
// dropped). The pointer's window position is asked of the backend once per
// step. Focus and the pointer entering or leaving the window change nothing
// in the input state.
//
// Backends: the X11 window (IO_DeviceX11M.cpp, the default), whose event
// pump (Linux/TalvexionM.cpp) reports through its input hooks, and the test
// device (IO_DeviceTest.h), which a test drives directly.
#pragma once

#include <cstdint>

struct InputDevice
{
    // Starts and stops reporting to the platform feed.
    void (*attach)();
    void (*detach)();
    // The pointer's last position in window pixels.
    void (*pointer)(int32_t* x, int32_t* y);
};

// The X11 window's device.
extern const InputDevice g_X11InputDevice;

// The device in use (the X11 window's unless another was put in).
const InputDevice* IO_GetDevice();
// Detaches the device in use when it is attached, then attaches the new one
// when the input layer is running (IO_Init has run); null puts the X11
// window's device back. Returns the previous device.
const InputDevice* IO_SetDevice(const InputDevice* device);
// IO_Init and IO_Shutdown.
void IO_AttachDevice();
void IO_DetachDevice();
