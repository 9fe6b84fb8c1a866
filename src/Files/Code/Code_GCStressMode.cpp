#include "Files/Code/Code_GCStressMode.h"

#include "Files/Code/Code_GCCollect.h"
#include "Files/Code/Code_Object.h"
#include "Platform/MemoryManager.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

GCStressState g_GCStress;

namespace
{

// The freed objects' memory, kept (and reachable, for the leak checker).
std::mutex g_KeptLock;
std::vector<void*>* g_Kept = nullptr;

} // namespace

void GC_StressFromEnvironment()
{
    const char* text = getenv("TALVEXION_GC_STRESS");
    if (text == nullptr || *text == '\0')
        return;
    char* end = nullptr;
    const long every = strtol(text, &end, 10);
    if (*end != '\0' || every <= 0 || every > INT32_MAX)
        return;
    GC_SetStressMode(int32_t(every));
}

void GC_SetStressMode(int32_t every)
{
    g_GCStress.every = every > 0 ? every : 0;
    g_GCStress.made = 0;
    g_GCStress.pending = false;
    g_GCStress.points = 0;
    g_GCStress.slices = 0;
}

void GC_StressCountObject()
{
    if (++g_GCStress.made >= g_GCStress.every)
    {
        g_GCStress.made = 0;
        g_GCStress.pending = true;
    }
}

namespace
{

// The collector's settings for the mode's collections, the ones before
// back afterwards.
class StressSettings
{
public:
    explicit StressSettings(bool slice)
        : m_hold(g_GCCollector.holdDisposable), m_slices(g_GCCollector.slicesOnly)
    {
        g_GCCollector.holdDisposable = true;
        g_GCCollector.slicesOnly = slice;
    }
    ~StressSettings()
    {
        g_GCCollector.holdDisposable = m_hold;
        g_GCCollector.slicesOnly = m_slices;
    }
    StressSettings(const StressSettings&) = delete;
    StressSettings& operator=(const StressSettings&) = delete;

private:
    bool m_hold;
    bool m_slices;
};

// One slice of the incremental collection in progress, or of a new one.
void MarkSlice()
{
    const StressSettings settings(true);
    GC_Collect(-1);
}

} // namespace

void GC_StressCollect()
{
    g_GCStress.pending = false;
    GCCollectorState& c = g_GCCollector;
    // (Without the global object no game is loaded, or it is going: its
    // roots are gone.)
    if (c.collecting || g_pGlobalObject == nullptr || !MemoryManager::OnMainThread())
        return;
    const bool asked = c.requested;
    ++g_GCStress.points;
    // An incremental collection goes on (a collection the game asked for
    // abandons it, as the step's would). One that cannot run (automatic
    // collections off) leaves the point to the complete one.
    if (!asked && c.automatic)
    {
        if (g_GC.collectionInProgress)
        {
            if (++g_GCStress.slices < kStressSlices)
            {
                MarkSlice();
                return;
            }
            g_GCStress.slices = 0;
            const StressSettings settings(false);
            GC_FinishCollection();
        }
        else if (g_GCStress.points % kStressIncrementalEvery == 0)
        {
            g_GCStress.slices = 1;
            MarkSlice();
            if (g_GC.collectionInProgress)
                return;
        }
    }
    g_GCStress.slices = 0;
    {
        const StressSettings settings(false);
        GC_RequestCollection();
        GC_Collect(-1);
    }
    // The step's collection still runs when the game asked for one (the
    // instances it destroyed leave their room's lists in the drawing).
    if (asked)
        GC_RequestCollection();
}

void GC_StressKeepFreed(void* p, size_t bytes)
{
    if (p == nullptr)
        return;
    memset(p, 0xDB, bytes);
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(p, bytes);
#endif
    const std::lock_guard<std::mutex> guard(g_KeptLock);
    if (g_Kept == nullptr)
        g_Kept = new std::vector<void*>();
    g_Kept->push_back(p);
}

int64_t GC_StressKeptCount()
{
    const std::lock_guard<std::mutex> guard(g_KeptLock);
    return g_Kept != nullptr ? int64_t(g_Kept->size()) : 0;
}
