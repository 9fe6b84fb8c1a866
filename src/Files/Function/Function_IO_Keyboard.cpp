// keyboard_*: the keyboard state of the step, key simulation and the key
// map.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_IO.h"
#include "Files/IO/IO_Main.h"
#include "Files/Runner/Runner_GameFile.h"

namespace
{

constexpr int32_t kNoKey = 0;
constexpr int32_t kAnyKey = 1;

// 0: no key 0-255 has the entry; 1: some key has it; 2-255: that key has
// it; anything else 0.
double KeyCheck(bool (*entry)(int32_t), int32_t key)
{
    if (key == kNoKey || key == kAnyKey)
    {
        bool any = false;
        for (int32_t k = 0; k < IO_KEY_COUNT && !any; ++k)
            any = entry(k);
        return (key == kAnyKey) == any ? 1.0 : 0.0;
    }
    return key > kAnyKey && key < IO_KEY_COUNT && entry(key) ? 1.0 : 0.0;
}

double KeyboardCheck(int32_t key)
{
    return KeyCheck(IO_KeyDown, key);
}
double KeyboardCheckPressed(int32_t key)
{
    return KeyCheck(IO_KeyPressed, key);
}
double KeyboardCheckReleased(int32_t key)
{
    return KeyCheck(IO_KeyReleased, key);
}

// A key press as the window would report it; the key's low byte is typed.
void KeyboardKeyPress(int32_t key)
{
    X11_KeyDown(key);
    X11_AddChar(0, key & 0xFF);
}
void KeyboardKeyRelease(int32_t key)
{
    X11_KeyUp(key);
}
void KeyboardSetMap(int32_t key, int32_t value)
{
    IO_SetKeyMap(key, value);
}
double KeyboardGetMap(int32_t key)
{
    return IO_MapKey(key);
}
void KeyboardUnsetMap()
{
    IO_ResetKeyMap();
}
void KeyboardClear(int32_t key)
{
    // Pending window messages would be processed first; there are none to
    // process on this platform.
    IO_ClearKey(key);
}
// There is no num lock and no on-screen keyboard on this platform.
void NoEffect(RValue&, CInstance*, CInstance*, int, RValue*) {}

} // namespace

void InitKeyboardFunctions()
{
    RegisterBuiltin("keyboard_check", Builtin_Bind<KeyboardCheck>, 1);
    RegisterBuiltin("keyboard_check_pressed", Builtin_Bind<KeyboardCheckPressed>, 1);
    RegisterBuiltin("keyboard_check_released", Builtin_Bind<KeyboardCheckReleased>, 1);
    RegisterBuiltin("keyboard_check_direct", Builtin_Bind<KeyboardCheck>, 1);
    RegisterBuiltin("keyboard_key_press", Builtin_Bind<KeyboardKeyPress>, 1);
    RegisterBuiltin("keyboard_key_release", Builtin_Bind<KeyboardKeyRelease>, 1);
    RegisterBuiltin("keyboard_set_map", Builtin_Bind<KeyboardSetMap>, 2);
    RegisterBuiltin("keyboard_get_map", Builtin_Bind<KeyboardGetMap>, 1);
    RegisterBuiltin("keyboard_unset_map", Builtin_Bind<KeyboardUnsetMap>, 0);
    RegisterBuiltin("keyboard_clear", Builtin_Bind<KeyboardClear>, 1);
    RegisterBuiltin("keyboard_get_numlock", NoEffect, 0);
    RegisterBuiltin("keyboard_set_numlock", NoEffect, 1);
    if (g_GameFile.version2Mode)
    {
        RegisterBuiltin("keyboard_virtual_show", NoEffect, 4);
        RegisterBuiltin("keyboard_virtual_hide", NoEffect, 0);
        RegisterBuiltin("keyboard_virtual_status", NoEffect, 0);
        RegisterBuiltin("keyboard_virtual_height", NoEffect, 0);
    }
}
