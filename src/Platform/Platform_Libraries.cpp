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

#if defined(__SANITIZE_THREAD__)
// Suppressions of every program under ThreadSanitizer (the runner, the tools
// and the test program, which starts the runner for its end-to-end tests).
// The system libraries the program loads are not built for the sanitizer:
// OpenAL Soft (the sound device, and the peer some audio tests compare
// with) and Mesa's software GL driver hand data between their threads
// through atomics and locks the sanitizer cannot see, so what it reports
// inside them is not ours.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libopenal.so.1\n"
           "race:swrast_dri.so\n";
}
#endif
