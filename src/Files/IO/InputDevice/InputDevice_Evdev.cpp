/*
 * Holds the backend that answers device questions, the kernel's until another is installed.
 */
#include "Files/IO/InputDevice/InputDevice_Evdev.h"

namespace
{

const EvdevBackend* s_Backend = &g_LinuxEvdev;

} // namespace

void Evdev_Install(const EvdevBackend* backend)
{
    s_Backend = backend != nullptr ? backend : &g_LinuxEvdev;
}

const EvdevBackend& Evdev()
{
    return *s_Backend;
}
