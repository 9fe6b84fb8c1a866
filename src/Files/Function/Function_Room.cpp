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
#include "Platform/MemoryManager.h"

#include <cstring>

namespace
{

// --- Rooms: a room index that names no room leaves everything as it is. ---

CRoom* ArgRoom(const RValue* args)
{
    return Room_Data(GetArgInt32(args, 0));
}

RoomView* ArgView(CRoom* room, const RValue* args, int index)
{
    const int32_t view = GetArgInt32(args, index);
    if (room == nullptr || view < 0 || view >= ROOM_VIEW_COUNT)
        return nullptr;
    return &room->m_views[view];
}

void F_RoomExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    RValue_SetReal(&result, Room_Exists(GetArgInt32(args, 0)) ? 1.0 : 0.0);
}

void F_RoomGetName(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    SetStringValue(&result, Room_GetName(GetArgInt32(args, 0)));
}

void F_RoomSetWidth(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<2> pad;
    args = pad.Get(args, argc);
    if (CRoom* room = ArgRoom(args))
        room->m_width = GetArgInt32(args, 1);
}

void F_RoomSetHeight(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<2> pad;
    args = pad.Get(args, argc);
    if (CRoom* room = ArgRoom(args))
        room->m_height = GetArgInt32(args, 1);
}

void F_RoomSetCaption(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<2> pad;
    args = pad.Get(args, argc);
    CRoom* room = ArgRoom(args);
    if (room == nullptr)
        return;
    const char* text = GetArgString(args, 1);
    const size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(MemAllocNoClear(n));
    if (copy == nullptr)
        return;
    memcpy(copy, text, n);
    MemFree(room->m_pCaption);
    room->m_pCaption = copy;
}

void F_RoomSetPersistent(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<2> pad;
    args = pad.Get(args, argc);
    if (CRoom* room = ArgRoom(args))
        room->m_bPersistent = GetArgBool(args, 1);
}

void F_RoomSetBackgroundColour(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<3> pad;
    args = pad.Get(args, argc);
    if (CRoom* room = ArgRoom(args))
    {
        room->m_colour = GetArgUInt32(args, 1);
        room->m_bShowColour = GetArgBool(args, 2);
    }
}

void F_RoomSetViewport(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<7> pad;
    args = pad.Get(args, argc);
    if (RoomView* view = ArgView(ArgRoom(args), args, 1))
    {
        view->visible = GetArgBool(args, 2);
        view->portX = GetArgInt32(args, 3);
        view->portY = GetArgInt32(args, 4);
        view->portWidth = GetArgInt32(args, 5);
        view->portHeight = GetArgInt32(args, 6);
    }
}

void F_RoomGetViewport(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<2> pad;
    args = pad.Get(args, argc);
    const RoomView* view = ArgView(ArgRoom(args), args, 1);
    if (view == nullptr)
    {
        RValue_CreateRealArray(&result, 5, 0.0, 0.0, 0.0, 0.0, 0.0);
        return;
    }
    RValue_CreateRealArray(&result, 5, view->visible ? 1.0 : 0.0, double(view->portX), double(view->portY),
                           double(view->portWidth), double(view->portHeight));
}

void F_RoomSetViewEnabled(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<2> pad;
    args = pad.Get(args, argc);
    if (CRoom* room = ArgRoom(args))
        room->m_bViewsEnabled = GetArgBool(args, 1);
}

void F_RoomAdd(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    RValue_SetReal(&result, double(Room_Add()));
}

void F_RoomDuplicate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    // The cameras of the copy's views lose their made-for-the-room mark
    // here, so that a room end does not destroy them, with the cameras.
    RValue_SetReal(&result, double(Room_Duplicate(GetArgInt32(args, 0))));
}

void F_RoomAssign(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<2> pad;
    args = pad.Get(args, argc);
    if (!Room_Assign(GetArgInt32(args, 0), GetArgInt32(args, 1)))
        RuntimeError("Error assigning a room.");
}

void F_RoomInstanceAdd(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<4> pad;
    args = pad.Get(args, argc);
    CRoom* room = ArgRoom(args);
    const float x = GetArgFloat(args, 1);
    const float y = GetArgFloat(args, 2);
    const int32_t object = GetArgInt32(args, 3);
    RValue_SetReal(&result, room != nullptr ? double(room->AddInstance(object, x, y)) : -1.0);
}

void F_RoomInstanceClear(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    // The room's instance definitions go: its next start makes none of them.
    if (CRoom* room = ArgRoom(args))
        room->ClearInstanceDefinitions();
}

void F_RoomGetCamera(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<2> pad;
    args = pad.Get(args, argc);
    const RoomView* view = ArgView(ArgRoom(args), args, 1);
    RValue_SetReal(&result, view != nullptr ? double(view->camera) : -1.0);
}

void F_RoomSetCamera(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<3> pad;
    args = pad.Get(args, argc);
    if (RoomView* view = ArgView(ArgRoom(args), args, 1))
        view->camera = GetArgInt32(args, 2);
}

// --- Room changes ---

void F_RoomGoto(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    Command_RoomGoto(GetArgInt32(args, 0), g_RunGlobals.transitionKind);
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

void F_RoomPrevious(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    const int32_t room = GetArgInt32(args, 0);
    const bool none = !Room_Exists(room) || room == Room_First();
    RValue_SetReal(&result, none ? -1.0 : double(Room_Previous(room)));
}

void F_RoomNext(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    const int32_t room = GetArgInt32(args, 0);
    const bool none = !Room_Exists(room) || room == Room_Last();
    RValue_SetReal(&result, none ? -1.0 : double(Room_Next(room)));
}

} // namespace

void Resource_RegisterRoomFunctions()
{
    RegisterBuiltin("room_exists", F_RoomExists, 1);
    RegisterBuiltin("room_get_name", F_RoomGetName, 1);
    RegisterBuiltin("room_set_width", F_RoomSetWidth, 2);
    RegisterBuiltin("room_set_height", F_RoomSetHeight, 2);
    RegisterBuiltin("room_set_caption", F_RoomSetCaption, 2);
    RegisterBuiltin("room_set_persistent", F_RoomSetPersistent, 2);
    RegisterBuiltin("room_set_background_color", F_RoomSetBackgroundColour, 3);
    RegisterBuiltin("room_set_background_colour", F_RoomSetBackgroundColour, 3);
    if (g_GameFile.version2Mode)
    {
        RegisterBuiltin("room_set_viewport", F_RoomSetViewport, 7);
        RegisterBuiltin("room_get_viewport", F_RoomGetViewport, 2);
    }
    RegisterBuiltin("room_set_view_enabled", F_RoomSetViewEnabled, 2);
    RegisterBuiltin("room_add", F_RoomAdd, 0);
    RegisterBuiltin("room_duplicate", F_RoomDuplicate, 1);
    RegisterBuiltin("room_assign", F_RoomAssign, 2);
    RegisterBuiltin("room_instance_add", F_RoomInstanceAdd, 4);
    RegisterBuiltin("room_instance_clear", F_RoomInstanceClear, 1);
    if (g_GameFile.version2Mode)
    {
        RegisterBuiltin("room_get_camera", F_RoomGetCamera, 2);
        RegisterBuiltin("room_set_camera", F_RoomSetCamera, 3);
    }
}

void Game_RegisterRoomFunctions()
{
    RegisterBuiltin("room_goto", F_RoomGoto, 1);
    RegisterBuiltin("room_goto_previous", F_RoomGotoPrevious, 0);
    RegisterBuiltin("room_goto_next", F_RoomGotoNext, 0);
    RegisterBuiltin("room_previous", F_RoomPrevious, 1);
    RegisterBuiltin("room_next", F_RoomNext, 1);
    RegisterBuiltin("room_restart", F_RoomRestart, 0);
}
