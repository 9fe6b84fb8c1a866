#include "Platform/Platform_CellPool.h"

#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{

inline void*& Link(void* cell)
{
    return *static_cast<void**>(cell);
}

// Holds the global pool without ever running its destructor.
union GlobalCellPool
{
    CellPool pool;
    constexpr GlobalCellPool() : pool() {}
    ~GlobalCellPool() {}
};

constinit GlobalCellPool g_GlobalCellPool;

} // namespace

CellPool::~CellPool()
{
    while (m_slabs != nullptr)
    {
        void* next = Link(m_slabs);
        MemFree(m_slabs);
        m_slabs = next;
    }
}

void CellPool::Reset()
{
    m_slabs = nullptr;
    m_freeList = nullptr;
    m_usedCount = 0;
    m_freeCount = 0;
}

bool CellPool::Contains(const void* cell) const
{
    const uintptr_t p = reinterpret_cast<uintptr_t>(cell);
    for (void* slab = m_slabs; slab != nullptr; slab = Link(slab))
    {
        const uintptr_t start = reinterpret_cast<uintptr_t>(slab) + 16;
        if (p >= start && p < start + kSlabDataBytes)
            return true;
    }
    return false;
}

int32_t CellPool::CheckFreeList()
{
    int32_t count = 0;
    for (void* cell = m_freeList; cell != nullptr; cell = Link(cell))
    {
        if (!Contains(cell))
        {
            g_pMainLog->Output("CellPool: free cell %p lies outside every slab\n", cell);
            fflush(nullptr);
            abort();
        }
        ++count;
    }
    return count;
}

bool CellPool::FreeCell(void* cell)
{
    if (cell == nullptr || !Contains(cell))
        return false;
    Link(cell) = m_freeList;
    m_freeList = cell;
    ++m_freeCount;
    --m_usedCount;
    return true;
}

bool CellPool::MakeSlab()
{
    MemoryManager::TagBlock(kSlabDataBytes);
    uint8_t* slab = static_cast<uint8_t*>(MemAlloc(kSlabBytes));
    if (slab == nullptr)
        return false;
    memset(slab + 16, 0x78, kSlabBytes - 16);
    Link(slab) = m_slabs;
    m_slabs = slab;

    uint8_t* first = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(slab) + 32) & ~uintptr_t(15));
    for (int32_t i = 0; i < kCellsPerSlab - 1; ++i)
        Link(first + i * kCellSize) = first + (i + 1) * kCellSize;
    Link(first + (kCellsPerSlab - 1) * kCellSize) = m_freeList;
    m_freeList = first;
    m_freeCount += kCellsPerSlab;
    return true;
}

RValue* CellPool::Alloc()
{
    if (m_recycled != nullptr)
    {
        void* cell = m_recycled;
        m_recycled = Link(cell);
        m_recycledCount.fetch_sub(1, std::memory_order_relaxed);
        return static_cast<RValue*>(cell);
    }
    if (m_freeList == nullptr && !MakeSlab())
        return nullptr;
    void* cell = m_freeList;
    m_freeList = Link(cell);
    ++m_usedCount;
    --m_freeCount;
    return static_cast<RValue*>(cell);
}

void CellPool::Release(RValue* cell, DeferredReleaseList* list)
{
    if (list != nullptr)
    {
        Link(cell) = list->cellHead;
        list->cellHead = cell;
        if (list->cellTail == nullptr)
            list->cellTail = cell;
    }
    else
    {
        Link(cell) = m_recycled;
        m_recycled = cell;
    }
    m_recycledCount.fetch_add(1, std::memory_order_relaxed);
}

int64_t CellPool::BytesFree() const
{
    return (int64_t(m_freeCount) + m_recycledCount.load(std::memory_order_relaxed)) * kCellSize;
}

CellPool& CellPool_Global()
{
    return g_GlobalCellPool.pool;
}

RValue* CellPool_Alloc()
{
    return g_GlobalCellPool.pool.Alloc();
}

void CellPool_Release(RValue* cell, DeferredReleaseList* list)
{
    g_GlobalCellPool.pool.Release(cell, list);
}

int64_t CellPool_BytesFree()
{
    return g_GlobalCellPool.pool.BytesFree();
}
