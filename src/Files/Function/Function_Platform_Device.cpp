// device_*: tilt sensors and the keypad (none here), and the raw and GUI
// positions of the mouse devices.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_Platform.h"
#include "Linux/TalvexionM.h"

#include <cmath>

namespace
{

constexpr int32_t kMouseDevices = 10;

// The window position of a mouse device.
int32_t WindowMouse(int32_t device, bool y)
{
    if (device < 0 || device >= kMouseDevices)
        return 0;
    int32_t (*read)(int32_t) =
        y ? g_PlatformLaterServices.windowMouseY : g_PlatformLaterServices.windowMouseX;
    if (read != nullptr)
        return read(device);
    // Before the input layer installs its devices: the pointer is device 0.
    return device == 0 ? (y ? g_MouseY : g_MouseX) : 0;
}

double Tilt()
{
    return 0; // no tilt sensor on this platform
}
double KeypadOpen()
{
    return 0;
}
double RawX(int32_t device)
{
    return WindowMouse(device, false);
}
double RawY(int32_t device)
{
    return WindowMouse(device, true);
}

// Other device numbers set no result.
void ToGui(BuiltinCall& call, bool y)
{
    const int32_t device = BuiltinReadArg<int32_t>(call.args, 0);
    if (device < 0 || device >= kMouseDevices)
        return;
    float gx = 0, gy = 0;
    Display_WindowToGui(float(WindowMouse(device, false)), float(WindowMouse(device, true)), &gx, &gy);
    RValue_SetReal(&call.result, std::floor(y ? gy : gx));
}
void MouseXToGui(BuiltinCall& call)
{
    ToGui(call, false);
}
void MouseYToGui(BuiltinCall& call)
{
    ToGui(call, true);
}

} // namespace

void InitDeviceFunctions()
{
    RegisterBuiltin("Vesk_GetTiltX", Builtin_Bind<Tilt>, 0);
    RegisterBuiltin("device_get_tilt_x", Builtin_Bind<Tilt>, 0);
    RegisterBuiltin("Vesk_GetTiltY", Builtin_Bind<Tilt>, 0);
    RegisterBuiltin("device_get_tilt_y", Builtin_Bind<Tilt>, 0);
    RegisterBuiltin("Vesk_GetTiltZ", Builtin_Bind<Tilt>, 0);
    RegisterBuiltin("device_get_tilt_z", Builtin_Bind<Tilt>, 0);
    RegisterBuiltin("Vesk_IsKeypadOpen", Builtin_Bind<KeypadOpen>, 0);
    RegisterBuiltin("device_is_keypad_open", Builtin_Bind<KeypadOpen>, 0);
    RegisterBuiltin("Vesk_MouseXRaw", Builtin_Bind<RawX>, 1);
    RegisterBuiltin("device_mouse_raw_x", Builtin_Bind<RawX>, 1);
    RegisterBuiltin("Vesk_MouseYRaw", Builtin_Bind<RawY>, 1);
    RegisterBuiltin("device_mouse_raw_y", Builtin_Bind<RawY>, 1);
    RegisterBuiltin("device_mouse_x_to_gui", Builtin_Bind<MouseXToGui>, 1);
    RegisterBuiltin("device_mouse_y_to_gui", Builtin_Bind<MouseYToGui>, 1);
}
