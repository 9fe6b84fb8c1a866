/*
 * Wraps pthread mutexes, threads and sleeping, and tells a thread when its stack is nearly used
 * up. Start fills the Thread record and launches Trampoline, which runs the procedure and then
 * clears running. Both threads use that record, so it must outlive the procedure.
 */
#include "Platform/Platform_Thread.h"

#include <cerrno>
#include <climits>
#include <ctime>

namespace
{

// The address below which the calling thread's stack is low; 0 until it is
// known, 1 when the thread's stack cannot be found (never low then).
thread_local uintptr_t t_stackFloor = 0;

uintptr_t StackFloor()
{
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return 1;
    void* low = nullptr;
    size_t size = 0;
    const bool known = pthread_attr_getstack(&attributes, &low, &size) == 0 && low != nullptr && size > 0;
    pthread_attr_destroy(&attributes);
    if (!known)
        return 1;
    // A quarter of the stack caps the reserve, so a small stack does not count as low from the
    // start.
    const size_t reserve = size / 4 < kThreadStackReserve ? size / 4 : kThreadStackReserve;
    return reinterpret_cast<uintptr_t>(low) + reserve;
}

} // namespace

bool Thread_StackLow()
{
    if (__builtin_expect(t_stackFloor == 0, 0))
        t_stackFloor = StackFloor();
    // The stack grows downwards, so deeper calls bring the frame address towards the floor.
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < t_stackFloor;
}

Mutex::Mutex(const char*) : m_live(true)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Recursive, so a thread may lock again while holding it; each Lock needs its own Unlock.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

Mutex::~Mutex()
{
    Destroy();
}

void Mutex::Destroy()
{
    // Lets the destructor follow an explicit Destroy, as in RingBuffer::Free, without destroying
    // the pthread mutex twice.
    if (!m_live)
        return;
    m_live = false;
    pthread_mutex_destroy(&m_mutex);
}

bool Mutex::Lock()
{
    return pthread_mutex_lock(&m_mutex) == 0;
}

void Mutex::Unlock()
{
    pthread_mutex_unlock(&m_mutex);
}

bool Thread::Start(Thread* t, Procedure procedure, void* argument, const char*, int, size_t stackBytes)
{
    t->procedure = procedure;
    t->argument = argument;
    // Set before the thread exists, so a procedure that ends at once cannot
    // have its "finished" overwritten.
    t->running.store(true);
    pthread_attr_t attributes;
    const bool sized = pthread_attr_init(&attributes) == 0;
    if (sized)
    {
        // pthread_attr_setstacksize rejects sizes below this minimum, so smaller requests, 0
        // included, are raised to it.
        const size_t least = size_t(PTHREAD_STACK_MIN);
        pthread_attr_setstacksize(&attributes, stackBytes > least ? stackBytes : least);
    }
    t->createResult = pthread_create(&t->handle, sized ? &attributes : nullptr, &Thread::Trampoline, t);
    if (sized)
        pthread_attr_destroy(&attributes);
    if (t->createResult != 0)
    {
        t->running.store(false);
        t->m_joinable = false;
        return false;
    }
    t->m_joinable = true;
    return true;
}

void* Thread::Trampoline(void* arg)
{
    Thread* t = static_cast<Thread*>(arg);
    // The procedure receives the Thread itself and can reach its argument through it.
    t->procedure(t);
    t->running.store(false);
    return nullptr;
}

void Thread::Join()
{
    if (!m_joinable)
        return;
    // A pthread may be joined only once, so a repeated Join returns early.
    m_joinable = false;
    pthread_join(handle, nullptr);
}

void Thread::Sleep(int milliseconds)
{
    if (milliseconds <= 0)
        return;
    timespec want{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    timespec left{};
    // A signal can cut the sleep short; it then resumes with the time left.
    while (nanosleep(&want, &left) != 0 && errno == EINTR)
        want = left;
}
