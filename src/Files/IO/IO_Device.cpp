/*
 * Keeps one input device current and attaches or detaches it as the input layer starts and stops.
 * s_Running holds what the layer wants and s_Attached what the device is, so repeated calls reach
 * the backend once and IO_SetDevice can swap devices in either state.
 */
#include "Files/IO/IO_Device.h"

namespace
{

const InputDevice* s_Device = &g_X11InputDevice;
bool s_Running = false;  // between IO_AttachDevice and IO_DetachDevice
bool s_Attached = false; // s_Device is attached

} // namespace

const InputDevice* IO_GetDevice()
{
    return s_Device;
}

const InputDevice* IO_SetDevice(const InputDevice* device)
{
    const InputDevice* previous = s_Device;
    if (s_Attached)
    {
        s_Device->detach();
        s_Attached = false;
    }
    s_Device = device != nullptr ? device : &g_X11InputDevice;
    if (s_Running)
    {
        s_Device->attach();
        s_Attached = true;
    }
    return previous;
}

void IO_AttachDevice()
{
    s_Running = true;
    if (!s_Attached)
    {
        s_Device->attach();
        s_Attached = true;
    }
}

void IO_DetachDevice()
{
    s_Running = false;
    if (s_Attached)
    {
        s_Device->detach();
        s_Attached = false;
    }
}
