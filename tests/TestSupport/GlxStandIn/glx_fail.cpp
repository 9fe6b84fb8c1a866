// A graphics driver that fails to make a GL context, for the tests of the
// runner's start-up: loaded before the system's GL library (LD_PRELOAD), its
// glXCreateContext takes the place of the driver's. TALVEXION_TEST_GLX says
// how it fails: "fault" faults on the calling thread, "thread-fault" on a
// thread of its own (as a driver's worker would), anything else answers no
// context.
#include <cstdlib>
#include <cstring>
#include <pthread.h>

namespace
{

volatile int* volatile g_nowhere = nullptr;

void* Fault(void*)
{
    *g_nowhere = 1;
    return nullptr;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void* glXCreateContext(void*, void*, void*, int)
{
    const char* how = getenv("TALVEXION_TEST_GLX");
    if (how != nullptr && strcmp(how, "fault") == 0)
        Fault(nullptr);
    if (how != nullptr && strcmp(how, "thread-fault") == 0)
    {
        pthread_t worker;
        if (pthread_create(&worker, nullptr, Fault, nullptr) == 0)
            pthread_join(worker, nullptr);
    }
    return nullptr;
}
