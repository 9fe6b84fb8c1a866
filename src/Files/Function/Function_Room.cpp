// room_*: the rooms as assets (their size, caption, persistence, colour,
// views and cameras, new and duplicated rooms, instances added to them) and
// the room changes of the running game (room_goto and its kin).
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_GameBuiltins.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Game.h"
#include "Files/Runner/Runner_GameFile.h"


namespace
{

// --- Rooms: a room index that names no room leaves everything as it is. ---

RoomView* ViewOf(CRoom* room, int32_t view)
{
    // A missing room and a view index outside 0 to ROOM_VIEW_COUNT - 1 give the same null, so
    // callers need only one test.
    if (room == nullptr || view < 0 || view >= ROOM_VIEW_COUNT)
        return nullptr;
    // This points into the room's own array, so it must not be kept across code that may add or
    // change rooms.
    return &room->m_views[view];
}

double RoomExists(int32_t room)
{
    return Room_Exists(room) ? 1.0 : 0.0;
}

void RoomGetName(BuiltinCall& c, int32_t room)
{
    SetStringValue(&c.result, Room_GetName(room));
}

// The setters read the value only when the room (and the view) exists,
// where they take it: reading may run game code (a struct's valueOf), which
// may add or change rooms; the room is found again afterwards.
template <typename Read, typename Take> void OnRoom(int32_t room, Read read, Take take)
{
    // The room goes in as a lookup and not as a pointer, since the lookup has to be repeated after
    // the read; a CRoom* captured here could be stale by the time take writes through it.
    Builtin_ReadFor([&] { return Room_Data(room); }, read, take);
}
template <typename Read, typename Take> void OnView(int32_t room, int32_t index, Read read, Take take)
{
    // Room and view are looked up together, so the repeated lookup also gets a fresh RoomView
    // pointer, and a bad view index keeps the value from being read just as a bad room does.
    Builtin_ReadFor([&] { return ViewOf(Room_Data(room), index); }, read, take);
}

void RoomSetWidth(int32_t room, BuiltinLazyArg<int32_t> width)
{
    OnRoom(
        room, [&] { return width.Get(); }, [](CRoom* r, int32_t w) { r->m_width = w; });
}

void RoomSetHeight(int32_t room, BuiltinLazyArg<int32_t> height)
{
    OnRoom(
        room, [&] { return height.Get(); }, [](CRoom* r, int32_t h) { r->m_height = h; });
}

void RoomSetCaption(int32_t room, BuiltinLazyArg<const char*> caption)
{
    OnRoom(
        room, [&] { return caption.Get(); }, [](CRoom* r, const char* text) { r->SetCaption(text); });
}

void RoomSetPersistent(int32_t room, BuiltinLazyArg<bool> persistent)
{
    OnRoom(
        room, [&] { return persistent.Get(); }, [](CRoom* r, bool on) { r->m_bPersistent = on; });
}

void RoomSetBackgroundColour(int32_t room, BuiltinLazyArg<uint32_t> colour, BuiltinLazyArg<bool> show)
{
    // Both values travel through one OnRoom call, so both are read before either is stored and no
    // game code can run between the two writes.
    struct Background
    {
        uint32_t colour;
        bool shown;
    };
    OnRoom(
        room,
        [&] {
            // Braces evaluate from left to right, so colour is read before show; the arguments of
            // a plain function call would have no fixed order.
            return Background{colour.Get(), show.Get()};
        },
        [](CRoom* r, const Background& b)
        {
            r->m_colour = b.colour;
            r->m_bShowColour = b.shown;
        });
}

void RoomSetViewport(int32_t room, int32_t index, BuiltinLazyArg<bool> visible, BuiltinLazyArg<int32_t> x,
                     BuiltinLazyArg<int32_t> y, BuiltinLazyArg<int32_t> width, BuiltinLazyArg<int32_t> height)
{
    struct Port
    {
        bool visible;
        int32_t x, y, width, height;
    };
    OnView(
        room, index,
        [&] {
            return Port{visible.Get(), x.Get(), y.Get(), width.Get(), height.Get()};
        },
        [](RoomView* view, const Port& port)
        {
            view->visible = port.visible;
            view->portX = port.x;
            view->portY = port.y;
            view->portWidth = port.width;
            view->portHeight = port.height;
        });
}

void RoomGetViewport(BuiltinCall& c, int32_t room, int32_t index)
{
    RValue& result = c.result;
    const RoomView* view = ViewOf(Room_Data(room), index);
    if (view == nullptr)
    {
        // A missing room or view still gives five entries, so a script can read indexes 0 to 4
        // without testing the length. The zeros look the same as a hidden view of no size at 0,0.
        RValue_CreateRealArray(&result, 5, 0.0, 0.0, 0.0, 0.0, 0.0);
        return;
    }
    // The order is that of the values room_set_viewport takes after room and index. A visible 640
    // by 480 port at the origin gives 1, 0, 0, 640, 480.
    RValue_CreateRealArray(&result, 5, view->visible ? 1.0 : 0.0, double(view->portX), double(view->portY),
                           double(view->portWidth), double(view->portHeight));
}

void RoomSetViewEnabled(int32_t room, BuiltinLazyArg<bool> enabled)
{
    OnRoom(
        room, [&] { return enabled.Get(); }, [](CRoom* r, bool on) { r->m_bViewsEnabled = on; });
}

void F_RoomAdd(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    RValue_SetReal(&result, double(Room_Add()));
}

double RoomDuplicate(int32_t room)
{
    // The cameras of the copy's views lose their made-for-the-room mark
    // here, so that a room end does not destroy them, with the cameras.
    return double(Room_Duplicate(room));
}

void RoomAssign(int32_t room, int32_t source)
{
    // A failed assignment is reported, where the setters above pass over a missing room in
    // silence.
    if (!Room_Assign(room, source))
        RuntimeError("Error assigning a room.");
}

double RoomInstanceAdd(int32_t index, float x, float y, int32_t object)
{
    // The arguments are already plain values here, so no game code can run between this lookup and
    // AddInstance, and one lookup is enough.
    CRoom* room = Room_Data(index);
    return room != nullptr ? double(room->AddInstance(object, x, y)) : -1.0;
}

void RoomInstanceClear(int32_t index)
{
    // The room's instance definitions go: its next start makes none of them.
    if (CRoom* room = Room_Data(index))
        room->ClearInstanceDefinitions();
}

double RoomGetCamera(int32_t room, int32_t index)
{
    const RoomView* view = ViewOf(Room_Data(room), index);
    // The stored id is returned without a test that such a camera exists; -1 also stands for a
    // missing room or view.
    return view != nullptr ? double(view->camera) : -1.0;
}

void RoomSetCamera(int32_t room, int32_t index, BuiltinLazyArg<int32_t> camera)
{
    OnView(
        room, index, [&] { return camera.Get(); }, [](RoomView* view, int32_t id) { view->camera = id; });
}

// --- Room changes ---

void RoomGoto(int32_t room)
{
    // The transition kind is taken at the moment of the call, so it has to be set before room_goto
    // to count for this change.
    Command_RoomGoto(room, g_RunGlobals.transitionKind);
}

void F_RoomGotoPrevious(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    Command_RoomGotoPrevious();
}

void F_RoomGotoNext(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    Command_RoomGotoNext();
}

void F_RoomRestart(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    Command_RoomRestart();
}

double RoomPrevious(int32_t room)
{
    // Room_Previous is asked only about an existing room that is not the first; the two excluded
    // cases give -1 here.
    const bool none = !Room_Exists(room) || room == Room_First();
    return none ? -1.0 : double(Room_Previous(room));
}

double RoomNext(int32_t room)
{
    // The same test at the other end of the order. In a game with a single room, that room is both
    // first and last, so both functions give -1 for it.
    const bool none = !Room_Exists(room) || room == Room_Last();
    return none ? -1.0 : double(Room_Next(room));
}

} // namespace

void Resource_RegisterRoomFunctions()
{
    RegisterBuiltin("room_exists", Builtin_Bind<RoomExists>, 1);
    RegisterBuiltin("room_get_name", Builtin_Bind<RoomGetName>, 1);
    RegisterBuiltin("room_set_width", Builtin_Bind<RoomSetWidth>, 2);
    RegisterBuiltin("room_set_height", Builtin_Bind<RoomSetHeight>, 2);
    RegisterBuiltin("room_set_caption", Builtin_Bind<RoomSetCaption>, 2);
    RegisterBuiltin("room_set_persistent", Builtin_Bind<RoomSetPersistent>, 2);
    RegisterBuiltin("room_set_background_color", Builtin_Bind<RoomSetBackgroundColour>, 3);
    RegisterBuiltin("room_set_background_colour", Builtin_Bind<RoomSetBackgroundColour>, 3);
    // The flag is read once, while registering, so it must be set before this runs; in other games
    // the viewport builtins are not registered by this function.
    if (g_GameFile.version2Mode)
    {
        RegisterBuiltin("room_set_viewport", Builtin_Bind<RoomSetViewport>, 7);
        // The number counts what game code passes, not the C++ parameters: RoomGetViewport has
        // three, but the BuiltinCall is not an argument of the script, so it is 2.
        RegisterBuiltin("room_get_viewport", Builtin_Bind<RoomGetViewport>, 2);
    }
    RegisterBuiltin("room_set_view_enabled", Builtin_Bind<RoomSetViewEnabled>, 2);
    RegisterBuiltin("room_add", F_RoomAdd, 0);
    RegisterBuiltin("room_duplicate", Builtin_Bind<RoomDuplicate>, 1);
    RegisterBuiltin("room_assign", Builtin_Bind<RoomAssign>, 2);
    RegisterBuiltin("room_instance_add", Builtin_Bind<RoomInstanceAdd>, 4);
    RegisterBuiltin("room_instance_clear", Builtin_Bind<RoomInstanceClear>, 1);
    if (g_GameFile.version2Mode)
    {
        RegisterBuiltin("room_get_camera", Builtin_Bind<RoomGetCamera>, 2);
        RegisterBuiltin("room_set_camera", Builtin_Bind<RoomSetCamera>, 3);
    }
}

void Game_RegisterRoomFunctions()
{
    RegisterBuiltin("room_goto", Builtin_Bind<RoomGoto>, 1);
    RegisterBuiltin("room_goto_previous", F_RoomGotoPrevious, 0);
    RegisterBuiltin("room_goto_next", F_RoomGotoNext, 0);
    RegisterBuiltin("room_previous", Builtin_Bind<RoomPrevious>, 1);
    RegisterBuiltin("room_next", Builtin_Bind<RoomNext>, 1);
    RegisterBuiltin("room_restart", F_RoomRestart, 0);
}
