/*
 * Forwards each library operation to the dynamic loader and serves as the fallback whenever no
 * other backend is installed.
 */
#include "Files/Steam/SteamLibrary/SteamLibrary.h"

#include <dlfcn.h>

namespace
{

void* Open(const char* name)
{
    return dlopen(name, RTLD_LAZY);
}

void* Symbol(void* handle, const char* name)
{
    return dlsym(handle, name);
}

void Close(void* handle)
{
    dlclose(handle);
}

const char* Error()
{
    return dlerror();
}

const SteamLibraryBackend* g_Installed = nullptr;

} // namespace

const SteamLibraryBackend g_LinuxSteamLibrary = {Open, Symbol, Close, Error};

void SteamLibrary_Install(const SteamLibraryBackend* backend)
{
    // Stores the pointer without copying, so the backend must outlive its installation.
    g_Installed = backend;
}

const SteamLibraryBackend& SteamLibrary()
{
    return g_Installed != nullptr ? *g_Installed : g_LinuxSteamLibrary;
}
