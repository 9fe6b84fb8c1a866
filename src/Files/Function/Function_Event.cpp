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
    // The events these builtins perform are doors: they hold nothing but
    // the instances the call was made for.
    const CodeDoor event;
    PerformEventObject(self, other, object->m_parentIndex, g_EventType, g_EventNumber);
}

void EventPerform(BuiltinCall& c, int32_t type, int32_t subtype)
{
    const CodeDoor event;
    PerformEventInstance(c.self, c.other, type, subtype);
}

void EventPerformAsync(int32_t subtype, int32_t map)
{
    Async_QueueEvent(map, subtype);
}

void EventUser(BuiltinCall& c, int32_t user)
{
    const CodeDoor event;
    PerformEventInstance(c.self, c.other, EVENT_OTHER, user + EVENT_OTHER_USER0);
}

void EventPerformObject(BuiltinCall& c, int32_t object, int32_t type, int32_t subtype)
{
    const CodeDoor event;
    PerformEventObject(c.self, c.other, object, type, subtype);
}

} // namespace

void Misc_RegisterEventFunctions()
{
    RegisterBuiltin("event_inherited", F_EventInherited, 0);
    RegisterBuiltin("event_perform", Builtin_Bind<EventPerform>, 2);
    RegisterBuiltin("event_perform_async", Builtin_Bind<EventPerformAsync>, 2);
    RegisterBuiltin("event_user", Builtin_Bind<EventUser>, 1);
    RegisterBuiltin("event_perform_object", Builtin_Bind<EventPerformObject>, 3);
}
