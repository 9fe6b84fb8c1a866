// The memory manager's figure of bytes in use ("Total memory used") around
// large data structures: it follows what they hold and comes back to where
// it started when they are destroyed, never below 0.
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_DsMap.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// The figure DumpTotals reports; its log line goes to a captured log.
int64_t TotalUsed()
{
    static int64_t reported;
    TErrStreamConsole log;
    tagIConsole* saved = g_pMainLog;
    g_pMainLog = &log;
    MemoryManager::DumpTotals([](void*, const char*, int64_t v) { reported = v; }, nullptr);
    g_pMainLog = saved;
    return reported;
}

} // namespace

TEST(DsMemory, TheBytesInUseComeBackAfterLargeMapsAreDestroyed)
{
#if TALVEXION_SANITIZED
    GTEST_SKIP() << "pools are off in sanitizer builds";
#endif
    const bool savedPools = MemoryManager::PoolsEnabled();
    MemoryManager::Init();
    // 200 maps of 2,000 entries, each key a text of its own: 400,000
    // entries in small cells, tens of megabytes, most of them from the pool
    // blocks of the manager's own regions.
    constexpr int kMaps = 200;
    constexpr int kEntries = 2000;
    std::vector<int32_t> maps;
    maps.reserve(kMaps);
    const int64_t before = TotalUsed();
    ASSERT_GT(before, 0);
    for (int m = 0; m < kMaps; ++m)
    {
        const int32_t map = DsMap_Create();
        for (int e = 0; e < kEntries; ++e)
            DsMap_AddReal(map, ("key number " + std::to_string(m * kEntries + e)).c_str(), e);
        maps.push_back(map);
    }
    const int64_t full = TotalUsed();
    // At least the entries' keys (some 16 bytes of text each) are counted.
    EXPECT_GE(full - before, int64_t(kMaps) * kEntries * 16);
    for (int32_t map : maps)
        DsMap_Destroy(map);
    const int64_t after = TotalUsed();
    EXPECT_GT(after, 0);
    // Back within what the pools keep for their own bookkeeping: a megabyte
    // against the tens of megabytes the maps held.
    EXPECT_LE(std::llabs(after - before), int64_t(1) << 20) << "before " << before << ", after " << after;
    MemoryManager::SetPoolsEnabled(savedPools);
}
