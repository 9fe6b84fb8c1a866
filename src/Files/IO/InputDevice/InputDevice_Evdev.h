// The game controllers' edge: the kernel's event devices, reached by path
// ("/dev/input/event%d") and then by handle. The gamepad layer
// (IO_GamepadLinux.h) asks only these questions of a device: its event-type,
// key, absolute-axis and relative-axis bits, its identity and name, the
// range of one absolute axis, and the input_event records waiting on it.
//
// Backends: the kernel (InputDevice_EvdevLinuxM.cpp: open, ioctl, read,
// stat), installed unless a test installs the test devices
// (InputDevice_EvdevTest.h), which replay recorded input_event streams for
// devices that a test describes.
#pragma once

#include <linux/input.h>

#include <cstdint>

struct EvdevBackend
{
    // Opens the path for reading; a handle, or -1.
    int (*open)(const char* path);
    void (*close)(int handle);
    // Whether anything exists at the path (an unplugged device's node goes).
    bool (*exists)(const char* path);
    // The bits of one event type (0: the event types themselves) into
    // bytes, at most size of them; the byte count the device gave, or -1.
    int (*bits)(int handle, int type, uint8_t* bytes, int size);
    // The bus type, vendor, product and version; false when refused.
    bool (*id)(int handle, input_id* id);
    // The name into text (size bytes at most, not always terminated); the
    // byte count, or -1.
    int (*name)(int handle, char* text, int size);
    // The value, range, fuzz and flat of one absolute axis; false when
    // refused.
    bool (*absInfo)(int handle, int code, input_absinfo* info);
    // Makes reads return at once when nothing waits; false when refused.
    bool (*setNonBlocking)(int handle);
    // Up to max waiting events into events; the count, 0 when none waits,
    // -1 when the device cannot be read (it went away).
    int (*read)(int handle, input_event* events, int max);
};

// The kernel's devices.
extern const EvdevBackend g_LinuxEvdev;

// Installs a backend (null: the kernel's).
void Evdev_Install(const EvdevBackend* backend);
const EvdevBackend& Evdev();
