// The member map of a script-visible object: variable id -> member cell.
// Kept out of Code_Object.h so that the map is compiled only where members
// are walked.
#pragma once

#include "Files/Code/Code_RValue.h"
#include "Platform/Platform_OpenHashMap.h"

#include <cstddef>
#include <cstdint>

struct DeferredReleaseList;

// One 48-byte block holds the map and its first two member cells: a small
// struct's members cost one allocation and no more bytes than the cells,
// their ids and a count. While every member sits in one of the block's cells
// the map is small (the ids beside the cells, found by comparing both); a
// third member makes it hashed (an open-addressing table of id -> cell, grown
// as members are added; the table's pointer takes the words of the ids, which
// the table then holds), later members get cells of the member-cell pool.
// Every struct has a map, and a struct made and dropped within one event
// stays in memory until the next collection, so each word of the block is
// paid for by every such struct. Blocks come
// from a pool of their own: made and dropped once per struct, they skip the
// manager's lock and its search for the pool that owns a freed block.
//
// A member cell never moves while its member stays: the table holds cell
// pointers and growing it moves only the table, so a cell pointer held while
// members are added (the interpreter's local cache, a member being assigned)
// stays good until its member is removed or the map is cleared or dropped.
class MemberMap
{
public:
    using Table = OpenHashMap<int32_t, RValue*>;
    using Entry = Table::Entry;
    static constexpr int32_t kBlockCells = 2;

    MemberMap() : m_entries(nullptr), m_count(0), m_shape(0) {}
    ~MemberMap()
    {
        if (IsHashed())
            FreeTable();
    }
    MemberMap(const MemberMap&) = delete;
    MemberMap& operator=(const MemberMap&) = delete;

    // A block of the maps' pool (uncleared: the constructor writes what is
    // read); throws std::bad_alloc when no block could be had (the manager
    // has reported the failure).
    static void* operator new(size_t size);
    static void operator delete(void* p);

    int32_t Count() const { return m_count; }

    // The cell of id, null when there is no such member.
    RValue* Find(int32_t id) const
    {
        if (!IsHashed())
        {
            const int32_t slot = BlockSlotOf(id);
            return slot >= 0 ? BlockCell(slot) : nullptr;
        }
        const Entry* entry = Table::FindIn(m_entries, Capacity(), id);
        return entry != nullptr ? entry->value : nullptr;
    }
    // As Find, also giving the slot where the member was found.
    RValue* FindWithSlot(int32_t id, int32_t* slot) const;
    // The cell of id when the given slot holds that member; null otherwise
    // (the member may still be elsewhere). Always inline: the interpreter's
    // quick member reads are built around it and must call nothing.
    __attribute__((always_inline)) RValue* CellIfSlotHolds(int32_t slot, int32_t id) const
    {
        if (!IsHashed())
        {
            return uint32_t(slot) < uint32_t(kBlockCells) && (BlockUsed() & (1u << slot)) != 0 && m_blockIds[slot] == id
                       ? BlockCell(slot)
                       : nullptr;
        }
        if (slot >= Capacity())
            return nullptr;
        const Entry& entry = m_entries[slot];
        return entry.hash != 0 && entry.key == id ? entry.value : nullptr;
    }

    // Adds id, which must be absent, and gives its cell: one of the block's
    // own while one is free, else one from the member-cell pool. Null when
    // no cell or no room can be had. The cell's contents are the caller's
    // to write.
    RValue* Add(int32_t id)
    {
        // The common case: a small map with a free block cell (the shape is
        // then below every block cell used).
        if (m_shape < kAllBlockCells)
        {
            ++m_count;
            return TakeBlockCell(id);
        }
        return AddPastTheBlock(id);
    }
    // Takes id out and gives its cell (null when absent) for the caller to
    // release and hand to GiveBackCell.
    RValue* Remove(int32_t id);
    // Forgets every member (their cells released already): the map is small
    // and empty again.
    void Clear();
    // Gives back the cell of a member no longer in the map (or about to go
    // with it): a block cell needs nothing, a pool cell goes back to the pool
    // (onto the list's chain when one is given).
    void GiveBackCell(RValue* cell, DeferredReleaseList* list)
    {
        if (!IsBlockCell(cell))
            PoolRelease(cell, list);
    }
    bool IsBlockCell(const RValue* cell) const
    {
        return uintptr_t(cell) - uintptr_t(m_cells) < sizeof(m_cells);
    }
    bool IsHashed() const { return m_shape >= kHashedShape; }

    // Walking the members: every slot below Slots() holds a member (its
    // cell and id) or nothing (a null cell).
    int32_t Slots() const { return IsHashed() ? Capacity() : kBlockCells; }
    RValue* CellAt(int32_t slot) const
    {
        if (!IsHashed())
            return (BlockUsed() & (1u << slot)) != 0 ? BlockCell(slot) : nullptr;
        return m_entries[slot].hash != 0 ? m_entries[slot].value : nullptr;
    }
    int32_t IdAt(int32_t slot) const { return IsHashed() ? m_entries[slot].key : m_blockIds[slot]; }
    // Calls visit(cell) for every member's cell. The walk reads the map's
    // form once, so visit must not add or remove members of this map.
    template <typename Visit> void ForEachCell(Visit visit) const
    {
        if (!IsHashed())
        {
            const uint32_t used = BlockUsed();
            for (int32_t i = 0; i < kBlockCells; ++i)
            {
                if ((used & (1u << i)) != 0)
                    visit(BlockCell(i));
            }
            return;
        }
        const Entry* entries = m_entries;
        const int32_t capacity = Capacity();
        for (int32_t i = 0; i < capacity; ++i)
        {
            if (entries[i].hash != 0)
                visit(entries[i].value);
        }
    }

private:
    // The shape word: bits 0-1 tell which block cells hold a member; bits
    // 8-15 are the table's capacity as a power of two, 0 while small.
    static constexpr uint32_t kAllBlockCells = (1u << kBlockCells) - 1;
    static constexpr uint32_t kBlockUsedMask = 0xFF;
    static constexpr uint32_t kCapacityShift = 8;
    static constexpr uint32_t kHashedShape = 1u << kCapacityShift;
    uint32_t BlockUsed() const { return m_shape & kBlockUsedMask; }
    // The table's capacity: of a hashed map only.
    int32_t Capacity() const { return int32_t(1u << (m_shape >> kCapacityShift)); }
    void SetCapacity(int32_t capacity)
    {
        m_shape = (m_shape & kBlockUsedMask) | (uint32_t(__builtin_ctz(uint32_t(capacity))) << kCapacityShift);
    }
    RValue* BlockCell(int32_t slot) const { return const_cast<RValue*>(&m_cells[slot]); }
    // The block cell holding id, -1 for none.
    int32_t BlockSlotOf(int32_t id) const
    {
        for (int32_t i = 0; i < kBlockCells; ++i)
        {
            if (m_blockIds[i] == id && (m_shape & (1u << i)) != 0)
                return i;
        }
        return -1;
    }
    // A free block cell, now holding id (null when none is free).
    RValue* TakeBlockCell(int32_t id)
    {
        const uint32_t free = ~m_shape & kAllBlockCells;
        if (free == 0)
            return nullptr;
        const int32_t i = __builtin_ctz(free);
        m_shape |= 1u << i;
        // A hashed map keeps its ids in the table (and its table where a
        // small one keeps the ids).
        if (!IsHashed())
            m_blockIds[i] = id;
        return &m_cells[i];
    }
    RValue* AddPastTheBlock(int32_t id);
    bool MakeHashed();
    bool GrowTable();
    void FreeTable();
    static RValue* PoolCell();
    static void PoolRelease(RValue* cell, DeferredReleaseList* list);

    union
    {
        Entry* m_entries;                // the hashed form's table
        int32_t m_blockIds[kBlockCells]; // a small map's ids, beside their cells
    };
    int32_t m_count;
    uint32_t m_shape; // see kBlockUsedMask and kCapacityShift
    RValue m_cells[kBlockCells];
};
static_assert(sizeof(MemberMap) == 48, "a small member map with its members is one 48-byte cell");

// The member cell of id, null when the map (or the map itself) has none.
inline RValue* MemberMap_Cell(const MemberMap* members, int32_t id)
{
    return members != nullptr ? members->Find(id) : nullptr;
}
