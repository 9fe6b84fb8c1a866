// The input devices' test backend: tests report key, button, wheel and
// pointer events exactly as the X11 pump would, without a window system.
//
//     TestInputDevice device;      // in use until it goes
//     device.KeyPress(XK_a, 'a');  // X11_KeysymDown, then X11_AddChar
//     device.MoveTo(40, 30);
//     device.ButtonPress(1);       // X button 1: input button 1 at (40, 30)
//     IO_Update();                 // the next step sees it
#pragma once

#include "Files/IO/InputDevice/InputDevice.h"

#include <cstdint>

class TestInputDevice
{
public:
    // Installs the test backend; the backend installed before comes back
    // when it goes. One at a time.
    TestInputDevice();
    ~TestInputDevice();
    TestInputDevice(const TestInputDevice&) = delete;
    TestInputDevice& operator=(const TestInputDevice&) = delete;

    // A key event by keysym and the one character its text gives (0: none).
    void KeyPress(unsigned long keysym, int32_t character = 0);
    void KeyRelease(unsigned long keysym, int32_t character = 0);
    // A button event by X button number (1-9; 4 and 5 the wheel) at the
    // pointer's position.
    void ButtonPress(unsigned int x11Button);
    void ButtonRelease(unsigned int x11Button);
    // Press and release of X button 4 (up) or 5 (down).
    void Wheel(bool up);
    void MoveTo(int32_t x, int32_t y);

    int32_t x = 0, y = 0;

private:
    const InputDeviceBackend* m_previous;
};
