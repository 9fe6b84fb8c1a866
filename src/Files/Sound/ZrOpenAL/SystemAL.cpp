/*
 * Shares one loaded system OpenAL library among several users by counting them. The first acquire
 * opens it through the current backend and resolves the names into a local array, which reaches
 * g_SystemAL only when complete; later acquires just raise the count, and the last release closes
 * the handle and clears the table. One lock guards these changes but not the calls made through
 * g_SystemAL, so a user must keep its hold for as long as it calls.
 */
#include "Files/Sound/ZrOpenAL/SystemAL.h"

#include "Files/Support/Support_Console.h"
#include "Platform/Platform_Thread.h"

#include <cstring>

// The order must match the members of SystemALFunctions, because the resolved pointers are copied
// over that struct as raw bytes: two swapped names would call the wrong function through the wrong
// type.
const char* const kSystemALEntryPointNames[kSystemALEntryPoints] = {
    "alcCreateContext", "alcOpenDevice",   "alcMakeContextCurrent", "alGenBuffers",
    "alGenSources",     "alGetError",      "alBufferData",          "alSourceQueueBuffers",
    "alSourcePlay",     "alSourceStop",    "alGetSourcei",          "alSourceUnqueueBuffers",
    "alDeleteSources",  "alDeleteBuffers", "alcDestroyContext",     "alcCloseDevice",
    "alcGetString",     "alcGetIntegerv",  "alcCaptureOpenDevice",  "alcCaptureCloseDevice",
    "alcCaptureStart",  "alcCaptureStop",  "alcCaptureSamples",
};

SystemALFunctions g_SystemAL{};

namespace
{

// The library's state: one handle for every user. Output and capture
// devices are opened and closed on the main thread, but the lock keeps the
// count honest should a test do otherwise.
Mutex g_SystemALLock{"SystemAL"};
const SystemALBackend* g_Backend = &g_SystemALLinux;
void* g_Handle = nullptr;
int g_Users = 0;

// Catches a member added or removed without its name, but not a changed order.
static_assert(sizeof(SystemALFunctions) == kSystemALEntryPoints * sizeof(void*),
              "one pointer per entry point");

} // namespace

void SystemAL_SetBackend(const SystemALBackend* backend)
{
    g_SystemALLock.Lock();
    // Ignored while the library is loaded, so a handle is closed by the same backend that opened
    // it.
    if (g_Users == 0)
        g_Backend = backend != nullptr ? backend : &g_SystemALLinux;
    g_SystemALLock.Unlock();
}

bool SystemAL_Acquire()
{
    g_SystemALLock.Lock();
    if (g_Users > 0)
    {
        ++g_Users;
        g_SystemALLock.Unlock();
        return true;
    }
    void* handle = g_Backend->Open();
    if (handle == nullptr)
    {
        g_pMainLog->Output("dlopen failed to open libopenal.so, there will be no sound!\n");
        g_SystemALLock.Unlock();
        return false;
    }
    g_pMainLog->Output("Opened libopenal.so...\n");
    void* resolved[kSystemALEntryPoints];
    bool complete = true;
    for (int i = 0; i < kSystemALEntryPoints; ++i)
    {
        resolved[i] = g_Backend->Resolve(handle, kSystemALEntryPointNames[i]);
        g_pMainLog->Output("%s : %p\n", kSystemALEntryPointNames[i], resolved[i]);
        // The loop runs on after a missing name, so the log shows every entry point.
        complete = complete && resolved[i] != nullptr;
    }
    // A library without one of the entry points would be called through a
    // null pointer: it counts as missing.
    if (!complete)
    {
        g_Backend->Close(handle);
        g_pMainLog->Output("dlopen failed to open libopenal.so, there will be no sound!\n");
        g_SystemALLock.Unlock();
        return false;
    }
    std::memcpy(static_cast<void*>(&g_SystemAL), resolved, sizeof g_SystemAL);
    g_Handle = handle;
    g_Users = 1;
    g_SystemALLock.Unlock();
    return true;
}

void SystemAL_Release()
{
    g_SystemALLock.Lock();
    // A release without a hold does nothing, and the count never drops below zero.
    if (g_Users > 0 && --g_Users == 0)
    {
        g_Backend->Close(g_Handle);
        g_Handle = nullptr;
        g_SystemAL = SystemALFunctions{};
    }
    g_SystemALLock.Unlock();
}

bool SystemAL_Loaded()
{
    g_SystemALLock.Lock();
    const bool loaded = g_Users > 0;
    g_SystemALLock.Unlock();
    return loaded;
}
