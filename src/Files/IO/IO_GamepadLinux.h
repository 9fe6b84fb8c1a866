// Game controllers read from the kernel's event devices (through the edge
// InputDevice/InputDevice_Evdev.h): slot k of the gamepad table is bound to
// "/dev/input/event<k>", k from 0 to 31. At start every slot is opened and
// probed; then once per step open slots are read, vanished devices are
// reported lost, new pads connected and mapped, and one closed slot (the
// step count modulo 32) is tried again. Main thread only; the handles are
// non-blocking, so a step never waits for a pad.
#pragma once

#include <cstdint>

constexpr int32_t GAMEPAD_LINUX_SLOTS = 32;

// Sets the table to 32 slots and opens and probes each slot's device.
void Gamepad_LinuxInit();
// The per-step update, from the input update.
void Gamepad_LinuxUpdate();
// Closes every device, frees every pad; the table has no slot.
void Gamepad_LinuxShutdown();

// The corrected value of an absolute axis event (exposed for the tests).
struct GamepadAxisCalibration
{
    bool used = false;
    int64_t c0 = 0, c1 = 0, c2 = 0;
    // The width the factor c2 was made from (c2 = 2^28 / width).
    int64_t width = 0;
};
GamepadAxisCalibration Gamepad_Calibrate(int32_t minimum, int32_t maximum, int32_t flat);
int32_t Gamepad_CorrectAxis(const GamepadAxisCalibration& calibration, int32_t value);
