/*
 * Keeps one current backend and pairs its attach with a detach, in whatever order installing,
 * starting and stopping happen. One flag holds whether the input layer runs, the other whether the
 * backend is attached, so a repeated start or stop does nothing.
 */
#include "Files/IO/InputDevice/InputDevice.h"

namespace
{

const InputDeviceBackend* s_Backend = &g_LinuxInputDevice;
bool s_Running = false;  // between InputDevice_Attach and InputDevice_Detach
bool s_Attached = false; // s_Backend is attached

} // namespace

void InputDevice_Install(const InputDeviceBackend* backend)
{
    // The old backend must be detached before the pointer to it is replaced.
    if (s_Attached)
    {
        s_Backend->detach();
        s_Attached = false;
    }
    s_Backend = backend != nullptr ? backend : &g_LinuxInputDevice;
    if (s_Running)
    {
        s_Backend->attach();
        s_Attached = true;
    }
}

const InputDeviceBackend& InputDevice_Backend()
{
    return *s_Backend;
}

void InputDevice_Attach()
{
    s_Running = true;
    if (!s_Attached)
    {
        s_Backend->attach();
        s_Attached = true;
    }
}

void InputDevice_Detach()
{
    s_Running = false;
    if (s_Attached)
    {
        s_Backend->detach();
        s_Attached = false;
    }
}
