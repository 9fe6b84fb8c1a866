// event_*: the running event's inherited event, any event of the instance or
// of an object performed at once, user events, and asynchronous events
// queued with a ds_map of their values.
#include "Files/Function/Function_Event.h"

#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Runner/Runner_AsyncEvents.h"

namespace
{

void F_EventInherited(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    const CObject* object = Object_Get(g_EventObject);
    if (object == nullptr || Object_Get(object->m_parentIndex) == nullptr)
        return;
    PerformEventObject(self, other, object->m_parentIndex, g_EventType, g_EventNumber);
}

void F_EventPerform(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<2> pad;
    args = pad.Get(args, argc);
    const int32_t type = GetArgInt32(args, 0);
    const int32_t subtype = GetArgInt32(args, 1);
    PerformEventInstance(self, other, type, subtype);
}

void F_EventPerformAsync(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<2> pad;
    args = pad.Get(args, argc);
    const int32_t subtype = GetArgInt32(args, 0);
    const int32_t map = GetArgInt32(args, 1);
    Async_QueueEvent(map, subtype);
}

void F_EventUser(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    const int32_t user = GetArgInt32(args, 0);
    PerformEventInstance(self, other, EVENT_OTHER, user + EVENT_OTHER_USER0);
}

void F_EventPerformObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    BuiltinArgs<3> pad;
    args = pad.Get(args, argc);
    const int32_t object = GetArgInt32(args, 0);
    const int32_t type = GetArgInt32(args, 1);
    const int32_t subtype = GetArgInt32(args, 2);
    PerformEventObject(self, other, object, type, subtype);
}

} // namespace

void Misc_RegisterEventFunctions()
{
    RegisterBuiltin("event_inherited", F_EventInherited, 0);
    RegisterBuiltin("event_perform", F_EventPerform, 2);
    RegisterBuiltin("event_perform_async", F_EventPerformAsync, 2);
    RegisterBuiltin("event_user", F_EventUser, 1);
    RegisterBuiltin("event_perform_object", F_EventPerformObject, 3);
}
