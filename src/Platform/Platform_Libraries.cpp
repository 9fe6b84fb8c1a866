#include "Platform/Platform_Libraries.h"

#if TALVEXION_SANITIZED
#include <dlfcn.h>
#include <link.h>
#endif

void Platform_PinLoadedLibraries()
{
#if TALVEXION_SANITIZED
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) -> int
        {
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
#endif
}

#if TALVEXION_SANITIZED
// In sanitizer builds no library is ever unloaded (see the header): the
// program's own dlclose calls (the GL table, the sound library, native
// extensions) leave the library in place.
extern "C" int dlclose(void*)
{
    return 0;
}
#endif
