// The locks and the one thread primitive of the runner, thin wrappers over
// POSIX threads: Mutex for general use, SpinMutex for the allocator's and the
// strings' short critical sections. Every lock is recursive.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <sched.h>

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

// A lock held for a few instructions at a time (an allocation, a reference
// drop): one atomic exchange to take it, a thread that finds it taken yields
// until it is free. The holder may take it again. It needs no construction
// or destruction, so it serves before main and during static destruction.
class SpinMutex
{
public:
    constexpr SpinMutex() = default;
    SpinMutex(const SpinMutex&) = delete;
    SpinMutex& operator=(const SpinMutex&) = delete;

    void Lock()
    {
        const pthread_t self = pthread_self();
        // Only this thread ever stores its own id here.
        if (m_owner.load(std::memory_order_relaxed) == self)
        {
            ++m_depth;
            return;
        }
        while (m_taken.exchange(true, std::memory_order_acquire))
        {
            while (m_taken.load(std::memory_order_relaxed))
                sched_yield();
        }
        m_owner.store(self, std::memory_order_relaxed);
        m_depth = 1;
    }
    void Unlock()
    {
        if (--m_depth > 0)
            return;
        m_owner.store(pthread_t(), std::memory_order_relaxed);
        m_taken.store(false, std::memory_order_release);
    }

private:
    std::atomic<bool> m_taken{false};
    std::atomic<pthread_t> m_owner{};
    int32_t m_depth = 0;
};

// Native recursion whose depth a game chooses (code that runs code, the
// text forms of nested values) asks this before it goes a level deeper, and
// stops with an error or a cut while the calling thread's stack still has
// room for that error's report and the unwinding: true when fewer than
// kThreadStackReserve bytes of it remain below the caller (a quarter of the
// stack on a thread whose stack is smaller than four reserves).
constexpr size_t kThreadStackReserve = size_t(1) << 20;
bool Thread_StackLow();

// The stack a thread of the runner gets. A stack's whole size is taken from
// the address space when its thread starts, so under an address-space limit
// (ulimit -v) every thread's stack is room a game no longer has. The default
// serves the collector's release step and the decoders (the Vorbis decoder
// keeps its work buffers on the stack); threads that only wait, mix or copy
// take the small size; the debugger's thread, which runs game code in
// watches, takes the main thread's usual size, so a watch reaches as deep as
// the game's own code.
constexpr size_t kThreadStackDefault = size_t(1) << 20;
constexpr size_t kThreadStackSmall = size_t(256) << 10;
constexpr size_t kThreadStackGameCode = size_t(8) << 20;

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

    // Runs procedure(t) on a new thread with a stack of stackBytes (raised
    // to the system's least). Name and priority are not used. False when
    // the thread could not be created (running stays false).
    static bool Start(Thread* t, Procedure procedure, void* argument, const char* name, int priority,
                      size_t stackBytes = kThreadStackDefault);
    static void* Trampoline(void* t);
    // Waits for the thread to end. Does nothing when no thread was started
    // or it has been joined already.
    void Join();
    // Sleeps at least the given time, resuming after signals.
    static void Sleep(int milliseconds);

private:
    bool m_joinable = false;
};
