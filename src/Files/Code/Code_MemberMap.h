// The member map of a script-visible object: variable id -> member cell.
// Kept out of Code_Object.h so that the map template is compiled only where
// members are walked.
#pragma once

#include "Files/Code/Code_RValue.h"
#include "Platform/Platform_OpenHashMap.h"

#include <cstddef>

// It starts with room for two members and doubles as members are set, so a
// small struct's map costs no more than its members. The first two entries
// share the map's own block (one 64-byte cell, one allocation for a small
// struct's map). Those blocks come from a pool of their own: made and
// dropped once per struct, they skip the manager's lock and its search for
// the pool that owns a freed block.
class MemberMap : public OpenHashMap<int32_t, RValue*>
{
public:
    static constexpr int32_t kInitialCapacity = 2;
    MemberMap() : OpenHashMap<int32_t, RValue*>(kInitialCapacity, EmbeddedEntries()) {}

    // The record with its first entries zeroed; throws std::bad_alloc when
    // no block could be had (the manager has reported the failure).
    static void* operator new(size_t size);
    static void operator delete(void* p);

    static constexpr size_t kEmbeddedBytes = sizeof(Entry) * size_t(kInitialCapacity);

private:
    // Zeroed by the allocation, right behind the record.
    Entry* EmbeddedEntries() { return reinterpret_cast<Entry*>(this + 1); }
};
static_assert(sizeof(MemberMap) % alignof(MemberMap::Entry) == 0, "entries follow the record aligned");

// The member cell of id, null when the map (or the map itself) has none.
inline RValue* MemberMap_Cell(const MemberMap* members, int32_t id)
{
    if (members == nullptr)
        return nullptr;
    const MemberMap::Entry* entry = members->Find(id);
    return entry != nullptr ? entry->value : nullptr;
}
