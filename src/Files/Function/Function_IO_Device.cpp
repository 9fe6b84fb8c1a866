// device_mouse_* (and their Vesk_ names): the buttons and room position of
// any of the 10 mouse devices, and the double-click switch.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_IO.h"
#include "Files/Function/Function_IO_Support.h"
#include "Files/IO/IO_Main.h"

namespace
{

// Set by device_mouse_dbclick_enable; nothing on this platform reads it.
bool s_DoubleClickEnabled = false;

double DeviceMouseCheckButton(int32_t device, int32_t button)
{
    return MouseButtonCheck(IO_MouseDown, device, button);
}
double DeviceMouseCheckButtonPressed(int32_t device, int32_t button)
{
    return MouseButtonCheck(IO_MousePressed, device, button);
}
double DeviceMouseCheckButtonReleased(int32_t device, int32_t button)
{
    return MouseButtonCheck(IO_MouseReleased, device, button);
}
double DeviceMouseX(int32_t device)
{
    return IO_GetMouseRoomX(device);
}
double DeviceMouseY(int32_t device)
{
    return IO_GetMouseRoomY(device);
}
// Registered without arguments; a first argument is taken when given.
void DeviceMouseDbclickEnable(BuiltinCall& call)
{
    if (call.argc >= 1)
        s_DoubleClickEnabled = GetArgBool(call.args, 0);
}

} // namespace

void InitDeviceMouseDoubleClickFunction()
{
    RegisterBuiltin("device_mouse_dbclick_enable", Builtin_Bind<DeviceMouseDbclickEnable>, 0);
}

void InitDeviceMouseFunctions()
{
    struct Entry
    {
        const char* veskName;
        const char* name;
        BuiltinFn function;
        int argc;
    };
    static constexpr Entry kEntries[] = {
        {"Vesk_MouseCheckButton", "device_mouse_check_button", Builtin_Bind<DeviceMouseCheckButton>, 2},
        {"Vesk_MouseCheckButtonPressed", "device_mouse_check_button_pressed",
         Builtin_Bind<DeviceMouseCheckButtonPressed>, 2},
        {"Vesk_MouseCheckButtonReleased", "device_mouse_check_button_released",
         Builtin_Bind<DeviceMouseCheckButtonReleased>, 2},
        {"Vesk_MouseX", "device_mouse_x", Builtin_Bind<DeviceMouseX>, 1},
        {"Vesk_MouseY", "device_mouse_y", Builtin_Bind<DeviceMouseY>, 1},
    };
    for (const Entry& e : kEntries)
    {
        RegisterBuiltin(e.veskName, e.function, e.argc);
        RegisterBuiltin(e.name, e.function, e.argc);
    }
}
