// view_*: the view settings of the running room, thin forms of the builtin
// variables view_camera, view_visible, view_xport ... view_surface_id. A view
// index outside 0-7 selects view 0; without a running room the getters give
// -1 (0 for the camera) and the setters change nothing. Setters take the
// value as a real rounded to the nearest (ties to even) and write no result.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Room/Room_Class.h"

#include <cmath>

namespace
{

RoomView* View(int32_t index)
{
    if (index < 0 || index >= ROOM_VIEW_COUNT)
        index = 0;
    return Run_Room != nullptr ? &Run_Room->m_views[index] : nullptr;
}

int32_t Rounded(double value)
{
    return int32_t(std::nearbyint(value));
}

double GetCamera(int32_t index)
{
    const RoomView* view = View(index);
    return view != nullptr ? view->camera : 0;
}
double GetVisible(int32_t index)
{
    const RoomView* view = View(index);
    return view != nullptr ? (view->visible ? 1 : 0) : -1;
}
template <int32_t RoomView::*Field> double GetField(int32_t index)
{
    const RoomView* view = View(index);
    return view != nullptr ? view->*Field : -1;
}

void SetCamera(int32_t index, double value)
{
    if (RoomView* view = View(index))
        view->camera = Rounded(value);
}
void SetVisible(int32_t index, double value)
{
    if (RoomView* view = View(index))
        view->visible = Rounded(value) > 0;
}
void SetSurface(int32_t index, double value)
{
    if (RoomView* view = View(index))
        view->surface = Rounded(value);
}
// The port fields move what the view shows: the cull bounds go stale, also
// without a room.
template <int32_t RoomView::*Field> void SetPort(int32_t index, double value)
{
    if (RoomView* view = View(index))
        view->*Field = Rounded(value);
    GR_InvalidateCullBounds();
}

} // namespace

void InitViewFunctions()
{
    RegisterBuiltin("view_get_camera", Builtin_Bind<GetCamera>, 1);
    RegisterBuiltin("view_get_visible", Builtin_Bind<GetVisible>, 1);
    RegisterBuiltin("view_get_xport", Builtin_Bind<GetField<&RoomView::portX>>, 1);
    RegisterBuiltin("view_get_yport", Builtin_Bind<GetField<&RoomView::portY>>, 1);
    RegisterBuiltin("view_get_wport", Builtin_Bind<GetField<&RoomView::portWidth>>, 1);
    RegisterBuiltin("view_get_hport", Builtin_Bind<GetField<&RoomView::portHeight>>, 1);
    // Without a room no view draws anywhere: -1, the window.
    RegisterBuiltin("view_get_surface_id", Builtin_Bind<GetField<&RoomView::surface>>, 1);
    RegisterBuiltin("view_set_camera", Builtin_Bind<SetCamera>, 2);
    RegisterBuiltin("view_set_visible", Builtin_Bind<SetVisible>, 2);
    RegisterBuiltin("view_set_xport", Builtin_Bind<SetPort<&RoomView::portX>>, 2);
    RegisterBuiltin("view_set_yport", Builtin_Bind<SetPort<&RoomView::portY>>, 2);
    RegisterBuiltin("view_set_wport", Builtin_Bind<SetPort<&RoomView::portWidth>>, 2);
    RegisterBuiltin("view_set_hport", Builtin_Bind<SetPort<&RoomView::portHeight>>, 2);
    RegisterBuiltin("view_set_surface_id", Builtin_Bind<SetSurface>, 2);
}
