// push_*: local notifications and the application badge, which this
// platform does not have; and the queue through which a platform would
// deliver push events.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_RValue.h"
#include "Files/Function/Function_Platform.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Thread.h"

namespace
{

// A node of a singly linked list. It comes from MemAlloc without a constructor running, so its
// fields must stay plain types and each must be assigned by Push_QueueEvent.
struct PushEvent
{
    PushEvent* next;
    int32_t value;
    int32_t type;
    // The node's own copy, released together with it in Push_FreeAll.
    char* text;
};

// The head of the list, with the newest event first. It is read and changed only with PushQMutex
// held.
PushEvent* g_pPushQueue = nullptr;

// Being local to the function, the mutex is built on first use, so it is ready even if an event
// arrives during static initialisation.
Mutex& PushQMutex()
{
    static Mutex mutex("PushQMutex");
    return mutex;
}

double LocalNotification(const RValue&, const RValue&, const RValue&, const RValue&)
{
    g_pMainLog->Output("Push notification functionality not supported on this platform\n");
    return 0;
}

double MinusOne(const RValue&)
{
    return -1;
}

double BadgeNumber()
{
    return -1;
}

} // namespace

void Push_Tick()
{
    // Nothing to poll on this platform.
}

void Push_QueueEvent(int32_t value, int32_t type, const char* text)
{
    // The node is filled before the lock is taken, so allocating, copying and logging do not hold
    // up other threads.
    auto* event = static_cast<PushEvent*>(MemAlloc(sizeof(PushEvent)));
    event->value = value;
    event->type = type;
    event->text = DuplicateString(text);
    g_pMainLog->Output("Queue PushEvent: type=%d\n", type);
    PushQMutex().Lock();
    // New events go in at the head: queueing A, B and C leaves the list as C, B, A.
    event->next = g_pPushQueue;
    g_pPushQueue = event;
    PushQMutex().Unlock();
}

// The count holds for the moment of the lock only; another thread may queue an event before the
// caller uses it.
int32_t Push_QueuedCount()
{
    PushQMutex().Lock();
    int32_t n = 0;
    for (const PushEvent* e = g_pPushQueue; e != nullptr; e = e->next)
        ++n;
    PushQMutex().Unlock();
    return n;
}

void Push_FreeAll()
{
    PushQMutex().Lock();
    while (PushEvent* e = g_pPushQueue)
    {
        // The head moves on before the node is freed, because next could not be read afterwards.
        // The loop ends with the head null, so the queue can be used again and a second call does
        // nothing.
        g_pPushQueue = e->next;
        MemFree(e->text);
        MemFree(e);
    }
    PushQMutex().Unlock();
}

void InitPushFunctions()
{
    g_pDebugLog->Output("InitPushFunctions...");
    RegisterBuiltin("push_local_notification", Builtin_Bind<LocalNotification>, 4);
    RegisterBuiltin("push_get_first_local_notification", Builtin_Bind<MinusOne>, 1);
    RegisterBuiltin("push_get_next_local_notification", Builtin_Bind<MinusOne>, 1);
    RegisterBuiltin("push_cancel_local_notification", Builtin_Bind<MinusOne>, 1);
    RegisterBuiltin("push_get_application_badge_number", Builtin_Bind<BadgeNumber>, 0);
    RegisterBuiltin("push_set_application_badge_number", Builtin_Bind<MinusOne>, 1);
}
