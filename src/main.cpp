#include "App_Services.h"
#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_Walk.h"
#include "Files/Code/Code_GCStressMode.h"
#include "Talvexion.h"

#include <cstdlib>
#include <malloc.h>
#include <sys/resource.h>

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
// left as it is, except under an address-space limit, where one arena
// serves every thread: a thread whose allocation fails in its arena is
// moved to another for good, and the main thread, moved after one failure,
// would find none of what a game gave back (it lies in the first arena)
// while the other arena took the last of the address space for itself.
//
// Under an address-space limit, blocks of 128 KiB and more are mappings of
// their own, given back to the system the moment they are freed. The C
// library would raise that threshold to the size of each such block freed
// (up to 32 MiB), and keep the blocks below it in its heap, which holds
// their address space once they are freed: a game that made and dropped
// large things left the heap holding hundreds of megabytes in pieces that
// no larger block, and no mapping of anyone else's, could use. Without a
// limit the threshold is left to grow: the heap then reuses such blocks
// (the graphics driver makes and drops many while it starts) without the
// system clearing their pages each time.
void LimitMallocArenas()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    {
        mallopt(M_ARENA_MAX, 1);
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    }
    else if (getenv("MALLOC_ARENA_MAX") == nullptr)
    {
        mallopt(M_ARENA_MAX, 2);
    }
}

} // namespace

int main(int argc, char** argv)
{
    LimitMallocArenas();
    // The collector's stress mode, when the environment asks for it.
    GC_StressFromEnvironment();
    // The door check's mode, which the stress mode makes a checked run.
    CodeDoor_ModeFromEnvironment();
    CodeWalk_ModeFromEnvironment();
    App_InstallServices();
    const int code = TalvexionMain(argc, argv);
    // What the runner's checks found, counted, where the player sees it.
    CodeCheck_ReportTotals();
    return code;
}
