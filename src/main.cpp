#include "App_Services.h"
#include "Talvexion.h"

#include <cstdlib>
#include <malloc.h>

// Process entry: everything else lives in the layer libraries so tests can reach it.

namespace
{

// The C library gives each thread that allocates an arena of its own, and
// each arena reserves 64 MiB of address space: with the graphics driver's
// threads that was over 1 GiB before a game ran, more than a process under
// an address-space limit (ulimit -v) has. Two arenas serve: the main
// thread's, and one the other threads share (the runner's own allocations
// go through its memory manager's lock anyway). Set before any thread
// exists; a MALLOC_ARENA_MAX in the environment is the user's choice and is
// left as it is.
void LimitMallocArenas()
{
    if (getenv("MALLOC_ARENA_MAX") == nullptr)
        mallopt(M_ARENA_MAX, 2);
}

} // namespace

int main(int argc, char** argv)
{
    LimitMallocArenas();
    App_InstallServices();
    return TalvexionMain(argc, argv);
}
