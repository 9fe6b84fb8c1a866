// The gamepad_* builtins, thin bindings over the gamepad table and the
// controller mappings (Files/IO/IO_Gamepad.h, IO_GamepadMapping.h).
#pragma once

// Registers the 29 gamepad builtins in their table order.
void InitGamepadFunctions();
// Registers them, adds the built-in mappings, "gamecontrollerdb.txt" (save
// area first, then the bundle) and the mapping of SDL_GAMECONTROLLERCONFIG
// to the list, and starts the evdev gamepad layer.
void Gamepad_Init();
