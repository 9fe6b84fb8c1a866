// The memory manager's middle pools: under an address-space limit, blocks
// from 513 bytes up to below 128 KiB are cells of 32 pools, four size
// classes to each doubling (640, 768, 896, 1024, 1280 ... 131072 bytes),
// whose blocks are mappings of their own (PoolBlockAlloc) of about 256 KiB,
// cells packed one after another. The C library's heap keeps the address
// space of every block below one still in use: a game that filled its
// memory with such blocks and let go of them left the process as large as
// at its fullest, and its next large block found no room. A pool block
// whose cells are all free goes back to the system at the give-back
// (MemoryManager::GiveBackFreeMemory), address space and all.
#include "Platform/MemoryManager_Internal.h"

#include <array>
#include <tuple>
#include <utility>

namespace MemoryManagerInternal
{

namespace
{

constexpr size_t kMidSmallest = 512;
constexpr size_t kMidBlockTarget = size_t(256) << 10;

// Class i: the doubling from 2^(9 + i / 4) up, in quarters.
constexpr uint32_t MidCellBytes(int i)
{
    const uint32_t base = uint32_t(1) << (9 + i / 4);
    return base + uint32_t(i % 4 + 1) * (base / 4);
}

// As many cells as fit in the target with the tracked header (32 bytes)
// and the block's own (16), two at least.
constexpr uint32_t MidBlockBytes(int i)
{
    const uint32_t cell = MidCellBytes(i);
    const uint32_t cells = uint32_t((kMidBlockTarget - 48) / cell);
    return (cells < 2 ? 2 : cells) * cell;
}

static_assert(MidCellBytes(0) == 640 && MidCellBytes(3) == 1024 && MidCellBytes(kMidPoolCount - 1) == 131072,
              "the middle pools take what lies between the eight size classes and mappings of their own");

template <int I> using MidPool = CBucket<MidCellBytes(I), MidBlockBytes(I), true, true>;

template <class Indices> struct MidPoolSet;
template <int... I> struct MidPoolSet<std::integer_sequence<int, I...>>
{
    using Pools = std::tuple<MidPool<I>...>;
    static inline constinit Pools pools{};

    template <int J> static void* Alloc(bool clear) { return std::get<J>(pools).Alloc(clear); }

    static constexpr void* (*kAlloc[kMidPoolCount])(bool) = {&Alloc<I>...};
    static constexpr std::array<PoolEntry, kMidPoolCount> kEntries = {
        PoolEntry{&std::get<I>(pools), int32_t(MidPool<I>::kCellsPerBlock)}...};
};

using MidPools = MidPoolSet<std::make_integer_sequence<int, kMidPoolCount>>;

} // namespace

constinit const std::array<PoolEntry, kMidPoolCount> g_midPools = MidPools::kEntries;

int MidPoolClass(size_t size)
{
    if (size <= kMidSmallest || size >= MidCellBytes(kMidPoolCount - 1))
        return -1;
    // The doubling above size - 1, and the quarter of it that holds size.
    const int doubling = 63 - __builtin_clzll(size - 1);
    const size_t base = size_t(1) << doubling;
    const int quarter = int((size - base + base / 4 - 1) / (base / 4));
    return (doubling - 9) * 4 + quarter - 1;
}

void* MidPoolAlloc(int midClass, bool clear)
{
    return MidPools::kAlloc[midClass](clear);
}

} // namespace MemoryManagerInternal
