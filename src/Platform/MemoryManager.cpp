// First cut of the memory manager: every block comes from malloc. The
// size-class pools, tracked-block header and totals follow.
#include "Platform/MemoryManager.h"

#include <cstdlib>
#include <cstring>

void (*MemoryErrorCallback)(const char* text, int code) = nullptr;

void MemoryManager::Init() {}

void* MemoryManager::Alloc(size_t size, const char*, int, bool clear)
{
    if (size == 0)
        return nullptr;
    return clear ? std::calloc(1, size) : std::malloc(size);
}

void* MemoryManager::Realloc(void* p, size_t size, const char*, int)
{
    if (size == 0)
    {
        std::free(p);
        return nullptr;
    }
    return std::realloc(p, size);
}

void MemoryManager::ReallocInto(void** slot, size_t size, const char* file, int line)
{
    *slot = Realloc(*slot, size, file, line);
}

void MemoryManager::Free(void* p) { std::free(p); }

void* MemoryManager::AllocAligned(size_t size, int alignment, const char*, int, bool clear)
{
    if (size == 0)
        return nullptr;
    void* p = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (p && clear)
        std::memset(p, 0, size);
    return p;
}

bool MemoryManager::IsValidPointer(const void* p) { return p != nullptr; }
int MemoryManager::BlockSize(const void*) { return 0; }
void MemoryManager::DumpTotals(TotalsCallback, void*) {}
int64_t MemoryManager::PoolBytesFree() { return 0; }
int64_t MemoryManager::TotalAllocated() { return 0; }
int32_t MemoryManager::TrackedBlockCount() { return 0; }
void MemoryManager::FrameHook() {}
void MemoryManager::FrameTick() {}
void MemoryManager::TagBegin(const char*) {}
void MemoryManager::TagEnd() {}
void MemoryManager::TagBlock(size_t) {}
void MemoryManager::LogEvent(const char*, ...) {}
int MemoryManager::FindLogName(const char*) { return -1; }
int MemoryManager::GetLogNameId(const char*, int* id) { return id ? *id : -1; }
