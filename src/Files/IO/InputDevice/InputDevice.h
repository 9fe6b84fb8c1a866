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
// Backends: the X11 window (InputDevice_LinuxM.cpp), whose event pump
// (Linux/TalvexionM.cpp) reports through its input hooks, unless a test
// installs the test device (InputDevice_Test.h), which it drives directly.
#pragma once

#include <cstdint>

struct InputDeviceBackend
{
    // Starts and stops reporting to the platform feed.
    void (*attach)();
    void (*detach)();
    // The pointer's last position in window pixels.
    void (*pointer)(int32_t* x, int32_t* y);
};

// The Linux backend: the X11 window's event pump.
extern const InputDeviceBackend g_LinuxInputDevice;

// Installs a backend (null: the Linux one): the one in use is detached when
// it is attached, and the new one is attached while the input layer runs.
void InputDevice_Install(const InputDeviceBackend* backend);
const InputDeviceBackend& InputDevice_Backend();
// The input layer's start (IO_Init) and end (IO_Shutdown).
void InputDevice_Attach();
void InputDevice_Detach();
