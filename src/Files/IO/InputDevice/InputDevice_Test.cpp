/*
 * Passes key, button and wheel events on to the X11_ input functions at once, so tests need no
 * window. The backend it installs does nothing on attach and detach, and its pointer query reads x
 * and y of the current object, which MoveTo sets.
 */
#include "Files/IO/InputDevice/InputDevice_Test.h"

#include "Files/IO/IO_Main.h"
#include "Linux/TalvexionM.h"

namespace
{

TestInputDevice* s_Current = nullptr;

void Nothing() {}

void Pointer(int32_t* x, int32_t* y)
{
    *x = s_Current != nullptr ? s_Current->x : 0;
    *y = s_Current != nullptr ? s_Current->y : 0;
}

const InputDeviceBackend kTestDevice = {Nothing, Nothing, Pointer};

// What the X11 pump does with a button event.
void Button(unsigned int x11Button, bool down)
{
    // A result of 0 means that the X button has no input button, and the event is dropped.
    const int32_t button = X11_InputButton(x11Button);
    if (button == 0)
        return;
    if (down)
        X11_MouseDown(button);
    else
        X11_MouseUp(button);
}

} // namespace

TestInputDevice::TestInputDevice()
{
    s_Current = this;
    m_previous = &InputDevice_Backend();
    InputDevice_Install(&kTestDevice);
}

TestInputDevice::~TestInputDevice()
{
    InputDevice_Install(m_previous);
    s_Current = nullptr;
}

void TestInputDevice::KeyPress(unsigned long keysym, int32_t character)
{
    X11_KeysymDown(keysym, character);
    X11_AddChar(keysym, character);
}

void TestInputDevice::KeyRelease(unsigned long keysym, int32_t character)
{
    X11_KeysymUp(keysym, character);
}

void TestInputDevice::ButtonPress(unsigned int x11Button)
{
    Button(x11Button, true);
}

void TestInputDevice::ButtonRelease(unsigned int x11Button)
{
    Button(x11Button, false);
}

void TestInputDevice::Wheel(bool up)
{
    // Sent as a pair, so that no wheel button stays held.
    ButtonPress(up ? 4 : 5);
    ButtonRelease(up ? 4 : 5);
}

void TestInputDevice::MoveTo(int32_t newX, int32_t newY)
{
    x = newX;
    y = newY;
}
