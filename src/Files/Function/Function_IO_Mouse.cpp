// mouse_*: the buttons and the wheel of the mouse (device 0) in this step.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_IO.h"
#include "Files/Function/Function_IO_Support.h"
#include "Files/IO/IO_Main.h"

namespace
{

constexpr int32_t kMouse = 0;
constexpr int32_t kAllButtons = -1;

double MouseCheckButton(int32_t button)
{
    return MouseButtonCheck(IO_MouseDown, kMouse, button);
}
double MouseCheckButtonPressed(int32_t button)
{
    return MouseButtonCheck(IO_MousePressed, kMouse, button);
}
double MouseCheckButtonReleased(int32_t button)
{
    return MouseButtonCheck(IO_MouseReleased, kMouse, button);
}
double MouseWheelUp()
{
    return IO_WheelUp(kMouse) ? 1.0 : 0.0;
}
double MouseWheelDown()
{
    return IO_WheelDown(kMouse) ? 1.0 : 0.0;
}
void MouseClear(int32_t button)
{
    // Pending window messages would be processed first; there are none to
    // process on this platform.
    if (button != kAllButtons)
    {
        IO_ClearMouseButton(button, kMouse);
        return;
    }
    for (int32_t b = 1; b <= IO_MOUSE_BUTTONS; ++b)
        IO_ClearMouseButton(b, kMouse);
}

} // namespace

void InitMouseFunctions()
{
    RegisterBuiltin("mouse_check_button", Builtin_Bind<MouseCheckButton>, 1);
    RegisterBuiltin("mouse_check_button_pressed", Builtin_Bind<MouseCheckButtonPressed>, 1);
    RegisterBuiltin("mouse_check_button_released", Builtin_Bind<MouseCheckButtonReleased>, 1);
    RegisterBuiltin("mouse_wheel_up", Builtin_Bind<MouseWheelUp>, 0);
    RegisterBuiltin("mouse_wheel_down", Builtin_Bind<MouseWheelDown>, 0);
    RegisterBuiltin("mouse_clear", Builtin_Bind<MouseClear>, 1);
}
