// The audio device edge: the system OpenAL library, which receives the
// finished stereo stream and provides capture. One interface, two backends:
// the Linux backend opens "libopenal.so" (then "libopenal.so.1") at run time
// and resolves the entry points by name (SystemAL_LinuxM.cpp); the test
// backend is an in-process stand-in that records what it is given and plays
// or captures only when a test says so (SystemAL_Test.h). Nothing is linked
// against the system library.
#pragma once

#include <cstdint>

// The 23 entry points the devices use, in the order they are resolved. The
// types are the C types of the library's interface.
struct SystemALFunctions
{
    void* (*alcCreateContext)(void* device, const int32_t* attributes);
    void* (*alcOpenDevice)(const char* name);
    char (*alcMakeContextCurrent)(void* context);
    void (*alGenBuffers)(int32_t n, uint32_t* buffers);
    void (*alGenSources)(int32_t n, uint32_t* sources);
    int32_t (*alGetError)();
    void (*alBufferData)(uint32_t buffer, int32_t format, const void* data, int32_t size, int32_t frequency);
    void (*alSourceQueueBuffers)(uint32_t source, int32_t n, const uint32_t* buffers);
    void (*alSourcePlay)(uint32_t source);
    void (*alSourceStop)(uint32_t source);
    void (*alGetSourcei)(uint32_t source, int32_t param, int32_t* value);
    void (*alSourceUnqueueBuffers)(uint32_t source, int32_t n, uint32_t* buffers);
    void (*alDeleteSources)(int32_t n, const uint32_t* sources);
    void (*alDeleteBuffers)(int32_t n, const uint32_t* buffers);
    void (*alcDestroyContext)(void* context);
    char (*alcCloseDevice)(void* device);
    const char* (*alcGetString)(void* device, int32_t param);
    void (*alcGetIntegerv)(void* device, int32_t param, int32_t size, int32_t* values);
    void* (*alcCaptureOpenDevice)(const char* name, uint32_t frequency, int32_t format, int32_t size);
    char (*alcCaptureCloseDevice)(void* device);
    void (*alcCaptureStart)(void* device);
    void (*alcCaptureStop)(void* device);
    void (*alcCaptureSamples)(void* device, void* buffer, int32_t samples);
};

// The names of the entry points, in the order of SystemALFunctions.
constexpr int kSystemALEntryPoints = 23;
extern const char* const kSystemALEntryPointNames[kSystemALEntryPoints];

// A way to reach a system library: open it (a handle, or null when it is
// missing), resolve a name in it, close it.
struct SystemALBackend
{
    void* (*Open)();
    void* (*Resolve)(void* handle, const char* name);
    void (*Close)(void* handle);
};

// The Linux backend (dlopen) and the backend in use (Linux unless a test
// installs its own). A backend is changed only while the library is not
// loaded.
extern const SystemALBackend g_SystemALLinux;
void SystemAL_SetBackend(const SystemALBackend* backend);

// The loaded library's entry points; valid while SystemAL_Loaded().
extern SystemALFunctions g_SystemAL;

// Loads the library for one more user (the output and the capture device
// each hold it while they live). The first load logs "Opened
// libopenal.so...\n" and every resolved entry point as "%s : %p\n", or
// "dlopen failed to open libopenal.so, there will be no sound!\n" when the
// library or one of the entry points is missing. False when not loaded.
bool SystemAL_Acquire();
// Gives one user's hold back; the last one closes the library.
void SystemAL_Release();
bool SystemAL_Loaded();
