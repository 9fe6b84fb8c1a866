// The memory manager's mapped blocks (MemoryManager_Mapped.h).
#include "Platform/MemoryManager_Mapped.h"
#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Internal.h"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>

namespace MemoryManagerInternal
{

// Mapped blocks: a tracked block alone in its own mapping, header at the
// mapping's start. Its pages are taken from the system as they are first
// written and go back to it the moment the block is freed, whatever the C
// library's heap thresholds have become.
size_t MappedBytes(size_t size)
{
    return (size + 32 + kPageSize - 1) & ~(size_t(kPageSize) - 1);
}

bool IsMappedBlock(const void* p)
{
    return HeaderOf(p)->spare[0] == kMappedBlockMark;
}

void* MappedAlloc(size_t size)
{
#if TALVEXION_SANITIZED
    return TrackedAlloc(size, false);
#else
    if (size > kMaxRequest || WithinLimit(size, true) != BlockRoom::kYes ||
        (__builtin_expect(t_runLimit.on, 0) && RunLimitRefuses(static_cast<int64_t>(size))))
        return nullptr;
    void* raw = mmap(nullptr, MappedBytes(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    WriteTrackedHeader(static_cast<TrackedHeader*>(raw), size, kMappedBlockMark);
    CountTrackedBlock(size);
    g_mappedBlockBytes += int64_t(MappedBytes(size));
    return static_cast<uint8_t*>(raw) + 32;
#endif
}

#if !TALVEXION_SANITIZED
// A mapped block resized by moving its pages (never its bytes); the tail
// beyond the old size is zero. Null when the system refuses; p is then
// untouched.
void* MappedRealloc(void* p, size_t size)
{
    TrackedHeader* h = HeaderOf(p);
    const size_t oldSize = h->fullSize;
    const size_t oldBytes = MappedBytes(oldSize);
    if (size > oldSize && (WithinLimit(size - oldSize, true) != BlockRoom::kYes ||
                           (__builtin_expect(t_runLimit.on, 0) &&
                            RunLimitRefuses(static_cast<int64_t>(size - oldSize)))))
        return nullptr;
    void* raw = mremap(h, oldBytes, MappedBytes(size), MREMAP_MAYMOVE);
    if (raw == MAP_FAILED)
        return nullptr;
    h = static_cast<TrackedHeader*>(raw);
    h->fullSize = size;
    h->size = static_cast<int32_t>(size & 0x7FFFFFFF);
    CountTrackedBlock(oldSize, -1);
    CountTrackedBlock(size);
    g_mappedBlockBytes += int64_t(MappedBytes(size)) - int64_t(oldBytes);
    // Pages added by the move read zero; only the old last page's rest may
    // hold bytes from before.
    if (size > oldSize)
        memset(static_cast<uint8_t*>(raw) + 32 + oldSize, 0, std::min(size, oldBytes - 32) - oldSize);
    return static_cast<uint8_t*>(raw) + 32;
}
#endif

} // namespace MemoryManagerInternal

using namespace MemoryManagerInternal;

void* MemoryManager_AllocMapped(size_t size, const char*, int)
{
    if (size == 0)
        return nullptr;
    void* p = nullptr;
    {
        ManagerLock lock;
        p = MappedAlloc(size);
        // No room for a mapping (the address space is taken, some of it by
        // the C library's heap, which keeps what was given back): a block
        // of the heap serves as well.
        if (p == nullptr)
            p = TrackedAlloc(size, false);
    }
    if (!p)
        ReportFailure(size, true);
    return p;
}

