// The one lock and the one thread primitive of the runner, thin wrappers over
// POSIX threads. Every mutex is recursive.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

class Mutex
{
public:
    // The name is a label for readers of the code only; it is not kept.
    explicit Mutex(const char* name = nullptr);
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Releases the POSIX mutex early; the destructor then does nothing.
    void Destroy();
    // True when the lock was taken.
    bool Lock();
    void Unlock();

private:
    pthread_mutex_t m_mutex;
    bool m_live;
};

struct Thread
{
    using Procedure = void (*)(Thread* self);

    pthread_t handle{};
    int32_t createResult = -1; // what thread creation returned, 0 on success
    // Set by the owner to ask the procedure to finish; the procedure polls it.
    std::atomic<bool> stopRequested{false};
    // True from Start until the procedure returns (or creation fails).
    std::atomic<bool> running{false};
    void* argument = nullptr;
    Procedure procedure = nullptr;

    // Runs procedure(t) on a new thread. Name and priority are not used.
    // False when the thread could not be created (running stays false).
    static bool Start(Thread* t, Procedure procedure, void* argument, const char* name, int priority);
    static void* Trampoline(void* t);
    // Waits for the thread to end. Does nothing when no thread was started
    // or it has been joined already.
    void Join();
    // Sleeps at least the given time, resuming after signals.
    static void Sleep(int milliseconds);

private:
    bool m_joinable = false;
};
