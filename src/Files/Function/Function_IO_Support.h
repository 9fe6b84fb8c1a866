// What the mouse and the device mouse builtins share.
#pragma once

#include <cstdint>

// The mouse_check_button rules on one device: button -1 any of 1-5 has the
// entry, 0 none has it, 1-5 that one has it; anything else, and a device
// outside 0-9, 0.
double MouseButtonCheck(bool (*entry)(int32_t button, int32_t device), int32_t device, int32_t button);
