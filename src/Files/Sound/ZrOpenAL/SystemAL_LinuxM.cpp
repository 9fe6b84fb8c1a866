// The Linux backend of the system OpenAL library: dlopen with every symbol
// bound at load.
#include "Files/Sound/ZrOpenAL/SystemAL.h"

#include <dlfcn.h>

namespace
{

void* OpenLinux()
{
    void* handle = dlopen("libopenal.so", RTLD_NOW);
    if (handle == nullptr)
        handle = dlopen("libopenal.so.1", RTLD_NOW);
    return handle;
}

void* ResolveLinux(void* handle, const char* name)
{
    return dlsym(handle, name);
}

void CloseLinux(void* handle)
{
    if (handle != nullptr)
        dlclose(handle);
}

} // namespace

const SystemALBackend g_SystemALLinux = {OpenLinux, ResolveLinux, CloseLinux};
