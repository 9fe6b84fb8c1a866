// The free large pages of the system, as the memory manager's pool regions
// read them before they ask for large pages.
#pragma once

#include <cstdint>

// The free blocks of 2 MB and more that a /proc/buddyinfo text lists,
// counted in 2 MB pages.
int64_t MemoryManager_LargePagesFree(const char* buddyInfo);
