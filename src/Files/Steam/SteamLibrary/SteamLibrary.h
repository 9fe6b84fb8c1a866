// The Steam client library edge: opening the library by name, resolving its
// entry points and closing it. The Linux backend (SteamLibrary_LinuxM.cpp)
// is the dynamic loader; the test backend (SteamLibrary_Test.h) opens the
// project's stand-in library from its build path instead of the name.
#pragma once

struct SteamLibraryBackend
{
    // A handle, or null with the loader's text available through error().
    void* (*open)(const char* name);
    // The entry point, or null; error() then tells why.
    void* (*symbol)(void* handle, const char* name);
    void (*close)(void* handle);
    // The text of the last failure, after clearing it (null when none).
    const char* (*error)();
};

// The Linux backend: dlopen with RTLD_LAZY, dlsym, dlclose, dlerror.
extern const SteamLibraryBackend g_LinuxSteamLibrary;

// Installs a backend (null: the Linux one).
void SteamLibrary_Install(const SteamLibraryBackend* backend);
const SteamLibraryBackend& SteamLibrary();
