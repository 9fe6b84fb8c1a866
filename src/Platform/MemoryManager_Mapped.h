// Large blocks that come and go (a network message being assembled, say):
// a tracked block of the memory manager in a mapping of its own, freed with
// MemoryManager::Free and resized with MemoryManager::Realloc (which moves
// its pages instead of copying its bytes). It takes memory only for the
// pages written, and gives it back to the system as soon as it is freed,
// where the C library's heap would keep it once its thresholds have grown.
// Where the address space has no room for a mapping (under an address-space
// limit, the heap keeping what a game gave back), it is a block of the heap.
#pragma once

#include <cstddef>

// An uncleared block of size bytes; null (after the failure was reported as
// for MemoryManager::Alloc) when the system refuses it.
void* MemoryManager_AllocMapped(size_t size, const char* file, int line);
