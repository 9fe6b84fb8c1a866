// Pools of cells of one exact object size (plain objects, array objects):
// the manager's next size class up would waste up to half of every cell.
// Cells are cut from blocks of the memory manager (a 16-byte link header,
// then the cells) that are kept for reuse, and handed out in the order of
// the manager's own pools: freed ones first, then a new block's from the
// highest down, left as the block holds them (the objects' constructors
// write what is read). Any thread may make or drop an object, hence the
// lock; each thread keeps a few cells of its own (its last dropped ones
// come back first). Sanitizer builds give every object a block of its own,
// as they do for every pool.
#pragma once

#include "Platform/MemoryManager_Bucket.h"
#include "Platform/Platform_Thread.h"

#include <cstddef>
#include <cstdint>
#include <new>

constexpr size_t kObjectPoolBlockHeader = 16;

// A new block of the given cell bytes linked in front of *blocks and
// entered in the index; its first cell, or null (the failure reported) when
// the manager could not make the block.
uint8_t* ObjectPool_NewBlock(void** blocks, PoolBlockIndex* index, size_t cellBytes);
// Gives a block of ObjectPool_NewBlock back to the manager.
void ObjectPool_FreeBlock(void* block);
// Whether p lies in the cell bytes of one of the blocks.
bool ObjectPool_BlocksHold(const void* blocks, const void* p, size_t cellBytes);

// Every cell given back comes from its own pool (the class's own operator
// delete), so the bucket's unchecked flavour serves, under the pool's lock.
// The cells per block must not make the bucket one of the manager's own
// size classes (CBucket<128, 524288> is the manager's 128-byte pool).
#define TVX_OBJECT_POOL_BUCKET(BucketType)                                                                   \
    template <> bool BucketType::AddBlock()                                                                  \
    {                                                                                                        \
        uint8_t* cells = ObjectPool_NewBlock(&m_blocks, &m_index, size_t(kBlockBytes));                      \
        if (cells == nullptr)                                                                                \
            return false;                                                                                    \
        AddFreshCells(cells, kCellsPerBlock);                                                                \
        return true;                                                                                         \
    }                                                                                                        \
    template <> bool BucketType::Contains(const void* cell) const                                            \
    {                                                                                                        \
        return ObjectPool_BlocksHold(m_blocks, cell, size_t(kBlockBytes));                                   \
    }

template <class Bucket> class ObjectCellPool
{
public:
    // A cell; throws std::bad_alloc when no block could be made (the
    // manager has reported the failure).
    void* Alloc()
    {
        Stash& stash = t_stash;
        if (stash.head == nullptr)
            return Refill(stash);
        void* cell = stash.head;
        stash.head = *static_cast<void**>(cell);
        --stash.count;
        return cell;
    }
    // The cell goes to this thread's stash, handed out again first; a full
    // stash goes back to the pool first.
    void Free(void* cell)
    {
        if (cell == nullptr)
            return;
        Stash& stash = t_stash;
        if (stash.count >= kStashCells)
        {
            FreeIntoEmptiedStash(cell);
            return;
        }
        Stash_Push(stash, cell);
    }
    // Gives the calling thread's stash back to the pool (a thread that ends).
    void ReturnThreadCells() { ReturnStash(t_stash); }
    // Gives back count cells at once, linked head to tail through their
    // first 8 bytes (the last link is overwritten): for a run of many
    // objects dropped together, which would only pass through the stash.
    void FreeChain(void* head, void* tail, int32_t count)
    {
        static_assert(Bucket::kLocked, "cells are put back unchecked");
        if (head == nullptr)
            return;
        Guard guard(m_lock);
        *static_cast<void**>(tail) = m_bucket.m_freeList;
        m_bucket.m_freeList = head;
        m_bucket.m_free += count;
        m_bucket.m_inUse -= count;
    }
    const Bucket& GetBucket() const { return m_bucket; }
    // Gives back to the manager the blocks whose cells are all free, after
    // the calling thread's own cells went back to the pool; the bytes
    // given back.
    int64_t GiveBackFreeBlocks()
    {
        ReturnStash(t_stash);
        Guard guard(m_lock);
        int64_t bytes = 0;
        m_bucket.GiveBackFreeBlocks(m_bucket.m_index, int32_t(Bucket::kCellsPerBlock), [this, &bytes](void* block) {
            bytes += int64_t(kObjectPoolBlockHeader + Bucket::kBlockBytes);
            ObjectPool_FreeBlock(block);
        });
        return bytes;
    }
    // Taken for a run of frees on one thread: the lock is recursive, so each
    // free inside the run takes it again without a locked instruction.
    void LockRun() { m_lock.Lock(); }
    void UnlockRun() { m_lock.Unlock(); }

private:
    // Held for one pool operation; released also when a failed block
    // allocation raises its script error through the memory manager.
    struct Guard
    {
        explicit Guard(SpinMutex& lock) : m_lock(lock) { m_lock.Lock(); }
        ~Guard() { m_lock.Unlock(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        SpinMutex& m_lock;
    };

    // Cells a thread keeps: making and dropping objects takes the pool's
    // lock (a locked exchange, which waits for every store before it) once
    // for a group of cells instead of once for each.
    // The cells are linked head to tail through their first 8 bytes, so
    // that the stash goes back to the pool in one piece.
    struct Stash
    {
        void* head;
        void* tail; // the last cell while head is not null
        int32_t count;
    };
    static constexpr int32_t kStashCells = 64;
    static constexpr int32_t kRefillCells = 16;
    static thread_local Stash t_stash;

    // The first of up to kRefillCells cells, the others kept in the stash in
    // the order the pool hands them out; only the first may make a block.
    void* Refill(Stash& stash)
    {
        void* first;
        void* chain;
        void* last = nullptr;
        int32_t taken = 0;
        {
            Guard guard(m_lock);
            first = m_bucket.AllocUnfilled();
            if (first == nullptr)
                throw std::bad_alloc();
            chain = m_bucket.TakeChain(kRefillCells - 1, stash.head, &taken, &last);
        }
        // Refill runs on an empty stash: the chain's last cell is its tail.
        if (taken > 0)
            stash.tail = last;
        stash.head = chain;
        stash.count += taken;
        return first;
    }
    static void Stash_Push(Stash& stash, void* cell)
    {
        if (stash.head == nullptr)
            stash.tail = cell;
        *static_cast<void**>(cell) = stash.head;
        stash.head = cell;
        ++stash.count;
    }
    // Free's rare part, out of line so that the common one saves no
    // registers: the full stash goes back, then the cell starts a new one.
    __attribute__((noinline)) void FreeIntoEmptiedStash(void* cell)
    {
        Stash& stash = t_stash;
        ReturnStash(stash);
        Stash_Push(stash, cell);
    }
    void ReturnStash(Stash& stash)
    {
        FreeChain(stash.head, stash.tail, stash.count);
        stash.head = stash.tail = nullptr;
        stash.count = 0;
    }

    SpinMutex m_lock;
    Bucket m_bucket;
};

template <class Bucket> thread_local typename ObjectCellPool<Bucket>::Stash ObjectCellPool<Bucket>::t_stash = {nullptr, nullptr, 0};

// Cells of dropped objects gathered for one give-back, linked through their
// first 8 bytes (each object's own life is over when it is added).
struct ObjectCellChain
{
    void* head = nullptr;
    void* tail = nullptr;
    int32_t count = 0;

    void Add(void* cell)
    {
        *static_cast<void**>(cell) = head;
        if (head == nullptr)
            tail = cell;
        head = cell;
        ++count;
    }
};

// Gives the chain's cells back to their pool at once; sanitizer builds,
// where each object is a block of its own, give each block back.
template <class Bucket> void ObjectCellPool_FreeChain(ObjectCellPool<Bucket>& pool, ObjectCellChain& chain)
{
#if TALVEXION_SANITIZED
    (void)pool;
    for (void* cell = chain.head; cell != nullptr;)
    {
        void* next = *static_cast<void**>(cell);
        ::operator delete(cell);
        cell = next;
    }
#else
    pool.FreeChain(chain.head, chain.tail, chain.count);
#endif
    chain = ObjectCellChain{};
}

// Holds a pool for the whole process without ever running its destructor:
// objects may still be dropped while statics are torn down.
template <class Bucket> union GlobalObjectCellPool
{
    ObjectCellPool<Bucket> pool;
    constexpr GlobalObjectCellPool() : pool() {}
    ~GlobalObjectCellPool() {}
};
