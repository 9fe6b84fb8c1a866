#include "Platform/Platform_Thread.h"

#include <cerrno>
#include <ctime>

Mutex::Mutex(const char*) : m_live(true)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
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

bool Thread::Start(Thread* t, Procedure procedure, void* argument, const char*, int)
{
    t->procedure = procedure;
    t->argument = argument;
    // Set before the thread exists, so a procedure that ends at once cannot
    // have its "finished" overwritten.
    t->running.store(true);
    t->createResult = pthread_create(&t->handle, nullptr, &Thread::Trampoline, t);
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
    t->procedure(t);
    t->running.store(false);
    return nullptr;
}

void Thread::Join()
{
    if (!m_joinable)
        return;
    m_joinable = false;
    pthread_join(handle, nullptr);
}

void Thread::Sleep(int milliseconds)
{
    if (milliseconds <= 0)
        return;
    timespec want{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    timespec left{};
    while (nanosleep(&want, &left) != 0 && errno == EINTR)
        want = left;
}
