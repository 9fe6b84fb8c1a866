// The one allocator of the program's own data. Small blocks (at most 512
// bytes) and blocks of exactly 16384 bytes come from size-class pools; the
// rest are tracked blocks from malloc with a 32-byte header. Every
// allocation names the caller's source file and line (a label only).
#pragma once

#include <cstddef>
#include <cstdint>

struct MemoryManager
{
    // Sets the pools-enabled flag; called on every pass of main's start loop.
    static void Init();

    // size 0 gives null. With clear the block is zero-filled. On failure the
    // error callback is told and null is returned.
    static void* Alloc(size_t size, const char* file, int line, bool clear = true);
    // Null p behaves as Alloc. The new tail beyond the old size is zero.
    static void* Realloc(void* p, size_t size, const char* file, int line);
    static void ReallocInto(void** slot, size_t size, const char* file, int line);
    static void Free(void* p);

    static void* AllocAligned(size_t size, int alignment, const char* file, int line, bool clear = true);
    static bool IsValidPointer(const void* p);
    static int BlockSize(const void* p);

    // Reports the bytes in use through callback(user, "totalUsed", bytes)
    // when callback is set, then logs the total on the main log.
    using TotalsCallback = void (*)(void* user, const char* name, int64_t value);
    static void DumpTotals(TotalsCallback callback, void* user);
    static int64_t PoolBytesFree();

    // Running totals of tracked blocks.
    static int64_t TotalAllocated();
    static int32_t TrackedBlockCount();

    static void FrameHook();
    static void FrameTick();

    static void TagBegin(const char* label);
    static void TagEnd();
    static void TagBlock(size_t size);

    static void LogEvent(const char* format, ...);
    static int FindLogName(const char* name);
    static int GetLogNameId(const char* name, int* id);
};

// Called with the failure text and 1 after an allocation fails; installed by
// the runner host, which raises the text as a script error.
extern void (*MemoryErrorCallback)(const char* text, int code);

#define MemAlloc(size) MemoryManager::Alloc((size), __FILE__, __LINE__, true)
#define MemAllocNoClear(size) MemoryManager::Alloc((size), __FILE__, __LINE__, false)
#define MemRealloc(p, size) MemoryManager::Realloc((p), (size), __FILE__, __LINE__)
#define MemFree(p) MemoryManager::Free(p)
