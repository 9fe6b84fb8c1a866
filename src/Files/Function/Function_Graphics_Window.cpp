// window_*: the window's caption, colour and size limits, and the mouse in
// window and room coordinates through the views drawn in the last frame.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Linux/Window/Window.h"

namespace
{

void SetCaption(const char* text)
{
    Window_SetCaption(text);
}
const char* GetCaption()
{
    return Window_GetCaption();
}
// The cast keeps the bits, so a negative number arrives as a large unsigned one: -1 becomes
// 0xFFFFFFFF.
void SetColour(int32_t colour)
{
    Window_SetColour(uint32_t(colour));
}
double GetColour()
{
    return Window_GetColour();
}
// The four limit setters each pass on one value. None compares it with the other limits or with
// the current size here.
void SetMinWidth(int32_t value)
{
    Window_SetMinWidth(value);
}
void SetMaxWidth(int32_t value)
{
    Window_SetMaxWidth(value);
}
void SetMinHeight(int32_t value)
{
    Window_SetMinHeight(value);
}
void SetMaxHeight(int32_t value)
{
    Window_SetMaxHeight(value);
}
void SetRectangle(int32_t x, int32_t y, int32_t width, int32_t height)
{
    Window_SetRectangle(x, y, width, height);
}
double MouseGetX()
{
    return Window_GetMouseX();
}
double MouseGetY()
{
    return Window_GetMouseY();
}
// Goes straight to the Window object, with the position passed on unchanged and no view mapping
// applied.
void MouseSet(int32_t x, int32_t y)
{
    Window().setMouse(x, y);
}
// Through one view's mapping; 0 when the view was not drawn in the last
// frame or its port is empty.
double ViewMouse(int32_t view, bool y)
{
    // One call maps both coordinates, and y picks which one is returned: a mouse mapped to room
    // position (40, 70) gives 40 for false and 70 for true. A result of 0 can therefore be a real
    // position as well as a failed mapping.
    int32_t roomX = 0, roomY = 0;
    if (!Window_ToViewCoords(view, Window_GetMouseX(), Window_GetMouseY(), &roomX, &roomY))
        return 0.0;
    return y ? roomY : roomX;
}
// The x and y getters each map the mouse afresh and share nothing between calls.
double ViewMouseGetX(int32_t view)
{
    return ViewMouse(view, false);
}
double ViewMouseGetY(int32_t view)
{
    return ViewMouse(view, true);
}
// Moving the mouse to a room position through the views does nothing here.
void ViewMouseSet() {}
// Takes no view index, unlike ViewMouseGetX: finding the view is left to Window_GetMouseRoomX.
double ViewsMouseGetX()
{
    return Window_GetMouseRoomX(0);
}
double ViewsMouseGetY()
{
    return Window_GetMouseRoomY(0);
}

} // namespace

void InitWindowFunctions()
{
    RegisterBuiltin("window_set_caption", Builtin_Bind<SetCaption>, 1);
    RegisterBuiltin("window_get_caption", Builtin_Bind<GetCaption>, 0);
    // Both spellings are bound to the same function, here and for the getter, so a change to one
    // reaches the other.
    RegisterBuiltin("window_set_color", Builtin_Bind<SetColour>, 1);
    RegisterBuiltin("window_set_colour", Builtin_Bind<SetColour>, 1);
    RegisterBuiltin("window_get_color", Builtin_Bind<GetColour>, 0);
    RegisterBuiltin("window_get_colour", Builtin_Bind<GetColour>, 0);
    RegisterBuiltin("window_set_min_width", Builtin_Bind<SetMinWidth>, 1);
    RegisterBuiltin("window_set_max_width", Builtin_Bind<SetMaxWidth>, 1);
    RegisterBuiltin("window_set_min_height", Builtin_Bind<SetMinHeight>, 1);
    RegisterBuiltin("window_set_max_height", Builtin_Bind<SetMaxHeight>, 1);
    RegisterBuiltin("window_set_rectangle", Builtin_Bind<SetRectangle>, 4);
    RegisterBuiltin("window_mouse_get_x", Builtin_Bind<MouseGetX>, 0);
    RegisterBuiltin("window_mouse_get_y", Builtin_Bind<MouseGetY>, 0);
    RegisterBuiltin("window_mouse_set", Builtin_Bind<MouseSet>, 2);
    RegisterBuiltin("window_view_mouse_get_x", Builtin_Bind<ViewMouseGetX>, 1);
    RegisterBuiltin("window_view_mouse_get_y", Builtin_Bind<ViewMouseGetY>, 1);
    // The same empty function serves window_views_mouse_set below. It takes no parameters, so the
    // 3 arguments here and the 2 there are accepted and dropped.
    RegisterBuiltin("window_view_mouse_set", Builtin_Bind<ViewMouseSet>, 3);
    RegisterBuiltin("window_views_mouse_get_x", Builtin_Bind<ViewsMouseGetX>, 0);
    RegisterBuiltin("window_views_mouse_get_y", Builtin_Bind<ViewsMouseGetY>, 0);
    RegisterBuiltin("window_views_mouse_set", Builtin_Bind<ViewMouseSet>, 2);
}
