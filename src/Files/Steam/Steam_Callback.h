// The callback classes the library calls back through: a callback member
// of a holder object (CCallback, one event id, registered with the library
// until unregistered or destroyed) and a call result (CCallResult, the
// answer to one call handle).
#pragma once

#include "Files/Steam/Steam_Main.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// A callback whose three-argument Run runs the event alone.
template <int32_t Size> class CCallbackImpl : public CCallbackBase
{
public:
    void Run(void* data) override = 0;
    void Run(void* data, bool, SteamCallHandle) override { Run(data); }
    int32_t GetCallbackSizeBytes() override { return Size; }

protected:
    ~CCallbackImpl() { Unregister(); }

public:
    // Unregisters when the library marked the callback registered.
    void Unregister()
    {
        if ((m_nCallbackFlags & kRegistered) != 0 && g_SteamApi.unregisterCallback != nullptr)
            g_SteamApi.unregisterCallback(this);
        m_nCallbackFlags &= uint8_t(~kRegistered);
    }
};

template <class Handler, class Event> class CCallback final : public CCallbackImpl<int32_t(sizeof(Event))>
{
public:
    using Fn = void (Handler::*)(Event*);

    CCallback() { this->m_iCallback = Event::kId; }
    ~CCallback() = default;
    CCallback(const CCallback&) = delete;
    CCallback& operator=(const CCallback&) = delete;

    void Register(Handler* object, Fn fn)
    {
        m_object = object;
        m_fn = fn;
        if (g_SteamApi.registerCallback != nullptr)
            g_SteamApi.registerCallback(this, Event::kId);
    }
    void Run(void* data) override
    {
        if (m_object != nullptr)
            (m_object->*m_fn)(static_cast<Event*>(data));
    }

private:
    Handler* m_object = nullptr;
    Fn m_fn = nullptr;
};

template <class Handler, class Result> class CCallResult final : public CCallbackBase
{
public:
    using Fn = void (Handler::*)(Result*, bool ioFailure);

    CCallResult() { m_iCallback = Result::kId; }
    ~CCallResult() { Cancel(); }
    CCallResult(const CCallResult&) = delete;
    CCallResult& operator=(const CCallResult&) = delete;

    // Points the result at a call (a held one is given up first); a handle
    // of 0 registers nothing.
    void Set(SteamCallHandle call, Handler* object, Fn fn)
    {
        Cancel();
        m_call = call;
        m_object = object;
        m_fn = fn;
        if (call != 0 && g_SteamApi.registerCallResult != nullptr)
            g_SteamApi.registerCallResult(this, call);
    }
    bool IsActive() const { return m_call != 0; }
    SteamCallHandle Call() const { return m_call; }
    void Cancel()
    {
        if (m_call != 0 && g_SteamApi.unregisterCallResult != nullptr)
            g_SteamApi.unregisterCallResult(this, m_call);
        m_call = 0;
    }

    // The handler may delete itself (and so this result) inside its
    // function: nothing is touched after the call.
    void Run(void* data) override
    {
        if (m_object == nullptr)
            return;
        m_call = 0;
        (m_object->*m_fn)(static_cast<Result*>(data), false);
    }
    void Run(void* data, bool ioFailure, SteamCallHandle call) override
    {
        if (call == 0 || call != m_call)
            return;
        m_call = 0;
        (m_object->*m_fn)(static_cast<Result*>(data), ioFailure);
    }
    int32_t GetCallbackSizeBytes() override { return int32_t(sizeof(Result)); }

private:
    SteamCallHandle m_call = 0;
    Handler* m_object = nullptr;
    Fn m_fn = nullptr;
};

// A request answered by one call result: Start points it at the call; a
// call that was never made (handle 0) brings no answer, so the request goes
// at once. Derived::OnResult (result, IO failure) does the work and
// deletes the request.
template <class Derived, class Result> class SteamCallRequest : public SteamRequest
{
public:
    void Start(SteamCallHandle call)
    {
        m_result.Set(call, static_cast<Derived*>(this), &Derived::OnResult);
        if (call == 0)
            delete this;
    }

protected:
    CCallResult<Derived, Result> m_result;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
