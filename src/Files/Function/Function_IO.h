// The input builtin families: keyboard_*, mouse_*, io_clear and the
// device_mouse_* and virtual_key_* builtins, thin bindings over the input
// state (Files/IO), and the Windows-store stubs that answer every call
// with a line on the log.
#pragma once

// The interaction family's input builtins, in their table order: the
// keyboard builtins (keyboard_virtual_* only for a version-2 game), the
// mouse builtins, io_clear, device_mouse_dbclick_enable and
// browser_input_capture, then (version-2 games) the gesture builtins.
void InitInteractionFunctions();
// Each run of that table, in order.
void InitKeyboardFunctions();
void InitMouseFunctions();
void InitIoFunctions();
void InitDeviceMouseDoubleClickFunction();
void InitBrowserFunctions();

// The platform family's virtual-key builtins (Vesk_AddVirtualKey and
// virtual_key_add to Vesk_HideVirtualKey and virtual_key_hide).
void InitVirtualKeyFunctions();
// The platform family's device mouse builtins (Vesk_MouseCheckButton and
// device_mouse_check_button to Vesk_MouseY and device_mouse_y).
void InitDeviceMouseFunctions();

// The gesture_* builtins (version-2 games only): the 11 setters, then the
// 11 getters.
void InitGestureFunctions();

// The win8_* and uwp_* stubs.
void InitWin8Functions();
