/*
 * Stores key/value entries in hash buckets with ordered chains and lets the rest of the runner
 * fill such maps by index. DsMap_Hash turns a key into a hash, the hash picks the bucket, and
 * FindNode searches its chain or, in a map grown large, the group of that hash in the index. New
 * entries go through AddNew, which finishes a node on its own before LinkNew attaches it. Table
 * and index point at the same nodes, so they have to change together. The C-level adds by index
 * build a value, then find the map and fill it under one hold of DsMutex.
 */
#include "Files/Support/Support_DsMap.h"

#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_JSCompare.h"
#include "Files/Support/Support_CRC32.h"
#include "Files/Support/Support_DsList.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Held.h"
#include "Platform/Platform_OpenHashMap.h"

#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>

namespace
{

// Past this many entries per bucket (and at least kIndexMinimum entries) a
// map keeps its hash index.
constexpr int32_t kIndexLoad = 2;
// With the default 256 buckets the load decides: the count must reach 2 x 256 = 512. With few
// buckets this minimum decides: a map of one bucket reaches its load at 2 entries but goes without
// an index until it holds 64.
constexpr int32_t kIndexMinimum = 64;

// These kinds hash by the pointer they hold, so two separate arrays with the same contents are
// different keys to the hash.
bool IsRefForHash(uint32_t k)
{
    return k == KIND_ARRAY || k == KIND_PTR || k == KIND_VEC3 || k == KIND_OBJECT || k == KIND_VEC4 ||
           k == KIND_VEC44 || k == KIND_ACCESSOR;
}

// Only Set applies this test; Add and Replace take whatever kind they are given. It is narrower
// than what DsMap_Hash can hash: the vector and accessor kinds are refused here. The caller masks
// the flags off first.
bool IsLegalSetKey(uint32_t k)
{
    return k == KIND_REAL || k == KIND_STRING || k == KIND_ARRAY || k == KIND_PTR || k == KIND_UNDEFINED ||
           k == KIND_OBJECT || k == KIND_INT32 || k == KIND_INT64 || k == KIND_BOOL;
}

// A node and its entry in one block.
struct NodeBlock
{
    DsMapNode node;
    DsMapEntry entry;
};

// Null when no memory could be had (where no error can be raised).
DsMapNode* NewNode(int32_t hash)
{
    NodeBlock* block = static_cast<NodeBlock*>(MemAlloc(sizeof(NodeBlock)));
    if (block == nullptr)
        return nullptr;
    // Both values are made valid at once, so that FreeNode can release the node even when copying
    // the key or the value stops halfway.
    RValue_SetUndefined(&block->entry.key);
    RValue_SetUndefined(&block->entry.value);
    block->node.hash = hash;
    block->node.entry = &block->entry;
    return &block->node;
}

void FreeNode(DsMapNode* node)
{
    RValue_Free(&node->entry->key);
    RValue_Free(&node->entry->value);
    MemFree(node); // the node is the start of its block
}

// The record, its bits and its chunk pointers in one cleared block; the
// chunks come as they are used. Null when no memory could be had.
DsMapBuckets* NewTable(int32_t buckets)
{
    // Both sizes round up: 256 buckets need 4 words of bits and 16 chunk pointers, a single bucket
    // still needs one of each.
    const size_t words = (size_t(buckets) + 63) / 64;
    const size_t chunks = (size_t(buckets) + kDsMapChunk - 1) / kDsMapChunk;
    auto* table = static_cast<DsMapBuckets*>(
        MemAlloc(sizeof(DsMapBuckets) + words * sizeof(uint64_t) + chunks * sizeof(DsMapBucket*)));
    if (table == nullptr)
        return nullptr;
    table->used = reinterpret_cast<uint64_t*>(table + 1);
    table->chunks = reinterpret_cast<DsMapBucket**>(table->used + words);
    table->mask = buckets - 1;
    table->count = 0;
    return table;
}

// Frees every node of the table (destroying first what a flagged value
// owns, with destroyNested); the buckets are empty again, their bits clear.
void FreeNodes(DsMapBuckets* table, bool destroyNested)
{
    for (int32_t b = CDS_Map::NextUsedIn(table, 0); b <= table->mask; b = CDS_Map::NextUsedIn(table, b + 1))
    {
        DsMapNode* node = CDS_Map::BucketIn(table, b).first;
        while (node != nullptr)
        {
            // Read before FreeNode, which takes the link away with the block. What a flagged value
            // owns must also go first, while the value still holds the container's index.
            DsMapNode* next = node->next;
            if (destroyNested)
                DS_DestroyNested(&node->entry->value);
            FreeNode(node);
            node = next;
        }
    }
    // The same word count as in NewTable: for 256 buckets (255 + 64) / 64 = 4. The chunks stay,
    // still holding pointers to freed nodes; with the bits clear nothing reads them, and Touch
    // resets a bucket before its next use.
    memset(table->used, 0, (size_t(table->mask) + 64) / 64 * sizeof(uint64_t));
    table->count = 0;
}

// The table's nodes, chunks and record.
void FreeTable(DsMapBuckets* table, bool destroyNested)
{
    FreeNodes(table, destroyNested);
    // The shift binds tighter than the comparison: a mask of 255 gives chunks 0 to 15. Pointers of
    // chunks that were never taken are still null from the cleared block.
    for (int32_t c = 0; c <= table->mask >> kDsMapChunkShift; ++c)
        MemFree(table->chunks[c]);
    MemFree(table);
}

// The node joins the index: the first of its hash, or the last of the
// nodes of that hash (which share a bucket, so the index keeps them in
// chain order). The index must have room for a new hash.
void IndexNode(DsMapIndex* index, DsMapNode* node)
{
    // Nothing sets this link before the node is indexed, and a node added while the map was small
    // only gets here through BuildIndex.
    node->sameHashNext = nullptr;
    if (DsMapIndex::Entry* e = index->Find(node->hash))
    {
        DsMapNode* tail = e->value;
        while (tail->sameHashNext != nullptr)
            tail = tail->sameHashNext;
        tail->sameHashNext = node;
    }
    else
    {
        index->Insert(node->hash, node);
    }
}

// Equality allows for the epsilon while the hash does not: two reals can compare equal here and
// still have different hashes. FindNode misses such a pair; FindInOrder has a second pass for it.
bool KeysEqual(const RValue* stored, const RValue* key)
{
    return DS_CompareValues(stored, key, g_CompareEpsilon) == 0;
}

// Flags never take part when keys are compared.
RValue Unflagged(const RValue* v)
{
    // A plain copy of the struct that is never released, so it must not outlive the value it was
    // made from. Callers use it only to hash or compare.
    RValue plain = *v;
    plain.kind &= KIND_MASK;
    return plain;
}

} // namespace

// A real is hashed by its bits, so 0.0 and -0.0 get different hashes although they are equal as
// numbers. Whoever changes a stored key must keep its hash the same, since the node's hash also
// names its bucket.
int32_t DsMap_Hash(const RValue* key)
{
    const uint32_t k = key->kind & KIND_MASK;
    if (k == KIND_REAL)
        return int32_t(CRC32_Buffer(reinterpret_cast<const uint8_t*>(&key->real), 8));
    if (k == KIND_STRING)
        return int32_t(CRC32_String(DS_TextOf(key)));
    if (IsRefForHash(k))
        return int32_t(CRC32_Buffer(reinterpret_cast<const uint8_t*>(&key->ptr), 8));
    if (k == KIND_UNDEFINED || k == KIND_UNSET)
        return 0;
    // An int32 5 becomes 5.0 here and hashes like the real 5. Large int64 keys that round to the
    // same double share a hash, which costs a longer search but no wrong match, as KeysEqual still
    // decides.
    const RValue plain = Unflagged(key);
    const double d = ValueToReal(&plain);
    return int32_t(CRC32_Buffer(reinterpret_cast<const uint8_t*>(&d), 8));
}

// --- CDS_Map ---

CDS_Map::CDS_Map() : CDS_Map(kDefaultBuckets) {}

CDS_Map::CDS_Map(int32_t buckets)
    : CDS_Base(DS_KIND_MAP), m_table(nullptr), m_clearing(false), m_index(nullptr)
{
    // Both constructors pass here, so the table is ready before the map hashes its first key.
    CRC32_InitTable();
    // At least one bucket; at most 2^20, so that a script cannot ask for
    // gigabytes of empty buckets.
    if (buckets < 1)
        buckets = 1;
    if (buckets > (1 << 20))
        buckets = 1 << 20;
    m_table = NewTable(buckets);
    // A map is had with its table or not at all, as operator new has it.
    if (m_table == nullptr)
        throw std::bad_alloc();
}

DsMapNode* CDS_Map::FirstIn(int32_t b) const
{
    // The bit is tested first because with a clear bit the chunk may not exist yet, or the bucket
    // may hold leftover pointers.
    return (m_table->used[b >> 6] >> (b & 63) & 1) != 0 ? Bucket(b).first : nullptr;
}

bool CDS_Map::HoldChunk(int32_t b)
{
    // A reference into the table, so the new chunk is stored where later calls find it. If the add
    // fails afterwards the chunk simply stays: none of its bits were set for it, so no walk sees a
    // difference.
    DsMapBucket*& chunk = m_table->chunks[b >> kDsMapChunkShift];
    if (chunk == nullptr)
        chunk = static_cast<DsMapBucket*>(MemAllocNoClear(sizeof(DsMapBucket) * kDsMapChunk));
    return chunk != nullptr;
}

DsMapBucket& CDS_Map::Touch(int32_t b)
{
    uint64_t& word = m_table->used[b >> 6];
    const uint64_t bit = uint64_t(1) << (b & 63);
    if ((word & bit) == 0)
    {
        // With its bit clear the bucket's contents mean nothing: chunk memory comes uncleared, and
        // FreeNodes leaves old pointers behind. Both ends must be null before LinkNew reads them.
        word |= bit;
        Bucket(b).first = Bucket(b).last = nullptr;
    }
    return Bucket(b);
}

CDS_Map::~CDS_Map()
{
    Clear();
    // Clear has already destroyed the nested containers, freed the nodes and dropped the index, so
    // only the chunks and the record are left to go.
    FreeTable(m_table, false);
}

bool CDS_Map::LinkNew(DsMapNode* node)
{
    // The mask is never negative, so a negative hash still gives a valid bucket: -1 & 255 is 255.
    const int32_t b = node->hash & m_table->mask;
    if (!HoldChunk(b))
        return false;
    if (m_index != nullptr)
    {
        // A hash that is already indexed only lengthens its group, so room is needed only for a
        // new one.
        if (m_index->Find(node->hash) == nullptr && !m_index->MakeRoom())
            return false;
    }
    else if (m_table->count >= kIndexMinimum && m_table->count >= kIndexLoad * (m_table->mask + 1))
    {
        // The count does not include this node yet: with 256 buckets the 513th entry triggers the
        // build. The new index covers the nodes already linked, and this one joins through
        // IndexNode below.
        if (!BuildIndex())
            return false;
    }
    // Nothing from here on needs memory.
    DsMapBucket& bucket = Touch(b);
    // Appending at the tail is what keeps a chain in insertion order, and IndexNode relies on it
    // to keep each group in the same order.
    node->previous = bucket.last;
    node->next = nullptr;
    if (bucket.last != nullptr)
        bucket.last->next = node;
    else
        bucket.first = node;
    bucket.last = node;
    ++m_table->count;
    if (m_index != nullptr)
        IndexNode(m_index, node);
    return true;
}

// Takes the node out of its chain, the count and the index but does not free it. The bucket's bit
// stays set even when the chain becomes empty, so every walk over used buckets has to cope with a
// null first or last.
void CDS_Map::UnlinkNode(DsMapNode* node)
{
    DsMapBucket& bucket = Bucket(node->hash & m_table->mask);
    if (node->previous != nullptr)
        node->previous->next = node->next;
    else
        bucket.first = node->next;
    if (node->next != nullptr)
        node->next->previous = node->previous;
    else
        bucket.last = node->previous;
    --m_table->count;
    if (m_index == nullptr)
        return;
    DsMapIndex::Entry* e = m_index->Find(node->hash);
    if (e == nullptr)
        return;
    // The index points at the first node of a group. When that one leaves, the next takes its
    // place; when it was alone, the hash itself must go, or the index would keep a pointer to a
    // freed node.
    if (e->value == node)
    {
        if (node->sameHashNext != nullptr)
            e->value = node->sameHashNext;
        else
            m_index->Remove(node->hash);
        return;
    }
    // The group is linked one way only, so the node before this one has to be searched for.
    for (DsMapNode* n = e->value; n->sameHashNext != nullptr; n = n->sameHashNext)
    {
        if (n->sameHashNext == node)
        {
            n->sameHashNext = node->sameHashNext;
            return;
        }
    }
}

bool CDS_Map::BuildIndex()
{
    // Twice the entries with the one to come: no growth for a while.
    std::unique_ptr<DsMapIndex> index(new DsMapIndex((m_table->count + 1) * 2));
    // IndexNode inserts without asking for room, so this one call has to serve the whole loop. It
    // relies on the size asked for above: 512 nodes ask for (512 + 1) x 2 = 1026, more than the
    // distinct hashes they can have.
    if (!index->MakeRoom())
        return false;
    // The chains in order keep each group of one hash in chain order. The
    // nodes' links of their group are used only while the map is indexed.
    for (int32_t b = NextUsed(0); b <= m_table->mask; b = NextUsed(b + 1))
    {
        for (DsMapNode* node = Bucket(b).first; node != nullptr; node = node->next)
            IndexNode(index.get(), node);
    }
    // Published only when every node is in, because FindNode trusts the index alone once there is
    // one.
    m_index = index.release();
    return true;
}

// Both searches meet the nodes of one hash in chain order, so building the index never changes
// which entry is found. The chain mixes hashes, so there the cheap hash test comes before the
// value comparison; a group in the index shares one hash and needs no such test.
DsMapNode* CDS_Map::FindNode(const RValue* key) const
{
    const int32_t hash = DsMap_Hash(key);
    if (m_index != nullptr)
    {
        const DsMapIndex::Entry* e = m_index->Find(hash);
        for (DsMapNode* node = e != nullptr ? e->value : nullptr; node != nullptr; node = node->sameHashNext)
        {
            if (KeysEqual(&node->entry->key, key))
                return node;
        }
        return nullptr;
    }
    for (DsMapNode* node = FirstIn(hash & m_table->mask); node != nullptr; node = node->next)
    {
        if (node->hash == hash && KeysEqual(&node->entry->key, key))
            return node;
    }
    return nullptr;
}

DsMapEntry* CDS_Map::Find(const RValue* key) const
{
    DsMapNode* node = FindNode(key);
    // The entry lies in its node's block, so the pointer is good only until that entry is deleted
    // or the map is cleared or assigned.
    return node != nullptr ? node->entry : nullptr;
}

bool CDS_Map::AddNew(const RValue* key, const RValue* value)
{
    DsMapNode* node = NewNode(DsMap_Hash(key));
    if (node == nullptr)
        return false;
    // Until Taken is called the guard owns the node and frees it, with whatever was copied into
    // it, on a false return or a raised error alike. That is why the copies are made before
    // linking: a node in the chain is always complete.
    HeldUntilTaken<DsMapNode, FreeNode> held(node);
    StoreValue(&node->entry->key, key);
    StoreValue(&node->entry->value, value);
    if (!LinkNew(node))
        return false;
    held.Taken();
    return true;
}

bool CDS_Map::Add(const RValue* key, const RValue* value)
{
    if (Find(key) != nullptr)
        return false;
    return AddNew(key, value);
}

void CDS_Map::Set(const RValue* key, const RValue* value, RValue* old)
{
    if (!IsLegalSetKey(key->kind & KIND_MASK))
    {
        RuntimeErrorText("Illegal key type for ds_map");
        return;
    }
    if (DsMapEntry* entry = Find(key))
    {
        // Copied out before StoreValue overwrites it.
        if (old != nullptr)
            RValue_Copy(old, &entry->value);
        // The proxy the value needs comes before the key is replaced.
        if (DS_IsCollectedKind(value))
            EnsureProxy();
        // The key can change in place, without relinking: FindNode only returns a node whose hash
        // is that of the key, so its bucket and index group stay right.
        StoreValue(&entry->key, key);
        StoreValue(&entry->value, value);
        return;
    }
    if (old != nullptr)
        RValue_Copy(old, value);
    AddNew(key, value);
}

bool CDS_Map::Replace(const RValue* key, const RValue* value)
{
    if (DsMapEntry* entry = Find(key))
        StoreValue(&entry->value, value);
    else
        AddNew(key, value);
    return true;
}

void CDS_Map::Delete(const RValue* key)
{
    DsMapNode* node = FindNode(key);
    if (node == nullptr)
        return;
    // Unlinking reads the node's hash and links, so it must come before the node is freed.
    UnlinkNode(node);
    FreeNode(node);
}

bool CDS_Map::AddKeyValue(const char* key, const char* valueText, double number)
{
    // The map stores its own copies, so the scoped value can be released on return whether or not
    // the add succeeded.
    ScopedRValue v;
    if (valueText != nullptr)
        MakeStringValue(&v.v, valueText);
    else
        RValue_SetReal(&v.v, number);
    return AddKey(key, &v.v);
}

bool CDS_Map::AddKey(const char* key, const RValue* value)
{
    ScopedRValue k;
    MakeStringValue(&k.v, key);
    return Add(&k.v, value);
}

void CDS_Map::FreeEntries(bool destroyNested)
{
    // The index goes with the nodes it points at. The next add finds an empty map without an
    // index, and LinkNew builds one again once the count has climbed back.
    FreeNodes(m_table, destroyNested);
    delete m_index;
    m_index = nullptr;
}

void CDS_Map::Clear()
{
    DsMutexScope lock;
    // Set while nested containers are destroyed: a value inside them may lead back to this map,
    // which must not be destroyed in the middle of its own walk.
    m_clearing = true;
    FreeEntries(true);
    m_clearing = false;
    DetachProxy();
}

bool CDS_Map::CopyEntriesOf(const CDS_Map* source, bool destroyNested)
{
    EnsureProxyLike(source);
    // This map keeps its own bucket count. When source has another, the copies are added in
    // source's order but walked in the order of these buckets.
    DsMapBuckets* table = NewTable(BucketCount());
    if (table == nullptr)
        return false;
    // The copies go into a table of their own, this map's for now (so that
    // they are stored with its proxy as their owner); on any way out
    // before the last is in, that table goes and the old one comes back.
    struct Swap
    {
        CDS_Map* map;
        DsMapBuckets* oldTable;
        DsMapIndex* oldIndex;
        bool done = false;
        ~Swap()
        {
            if (done)
                return;
            // Not the nested containers: flagged values among the unfinished copies name the same
            // containers as source's entries.
            FreeTable(map->m_table, false);
            delete map->m_index;
            map->m_table = oldTable;
            map->m_index = oldIndex;
        }
    } swap{this, m_table, m_index};
    m_table = table;
    // The copies must not enter the old index. LinkNew builds a new one when they grow numerous
    // enough.
    m_index = nullptr;
    bool copied = true;
    // ForEach cannot be stopped, so after the first failure the test of copied skips the remaining
    // adds.
    source->ForEach([&](const DsMapEntry* e) { copied = copied && AddNew(&e->key, &e->value); });
    if (!copied)
        return false;
    // Must come before the old table is freed; otherwise leaving the function would free the new
    // table and put the freed one back.
    swap.done = true;
    DsMutexScope lock;
    m_clearing = destroyNested;
    FreeTable(swap.oldTable, destroyNested);
    m_clearing = false;
    delete swap.oldIndex;
    return true;
}

void CDS_Map::Assign(const CDS_Map* source)
{
    // Copying a map onto itself would walk the fresh, still empty table and leave the map with no
    // entries.
    if (source != this)
        CopyEntriesOf(source, false);
}

DsMapEntry* CDS_Map::FindFirst() const
{
    for (int32_t b = NextUsed(0); b <= m_table->mask; b = NextUsed(b + 1))
    {
        // A used bucket can be empty after deletes, so the walk moves on until it finds a node.
        if (Bucket(b).first != nullptr)
            return Bucket(b).first->entry;
    }
    return nullptr;
}

DsMapEntry* CDS_Map::FindLast() const
{
    for (int32_t b = PreviousUsed(m_table->mask); b >= 0; b = PreviousUsed(b - 1))
    {
        if (Bucket(b).last != nullptr)
            return Bucket(b).last->entry;
    }
    return nullptr;
}

DsMapNode* CDS_Map::FindInOrder(const RValue* key) const
{
    const RValue plain = Unflagged(key);
    // The quick way, enough for a key taken from the map itself. The scan below is for numbers
    // whose bits differ from the stored ones: a stored 0.1 + 0.2 and a key of 0.3 hash
    // differently, yet match if the epsilon is larger than their gap. It compares against the
    // whole map, so it is slow for absent keys.
    if (DsMapNode* node = FindNode(&plain))
        return node;
    for (int32_t b = NextUsed(0); b <= m_table->mask; b = NextUsed(b + 1))
    {
        for (DsMapNode* node = Bucket(b).first; node != nullptr; node = node->next)
        {
            const RValue stored = Unflagged(&node->entry->key);
            if (KeysEqual(&stored, &plain))
                return node;
        }
    }
    return nullptr;
}

DsMapNode* CDS_Map::NodeAfter(const DsMapNode* node) const
{
    if (node->next != nullptr)
        return node->next;
    // The node's hash tells which bucket it is in, so no search is needed. From the last bucket,
    // 255 of 256, the walk starts at 256 and NextUsed returns that at once, which ends the loop.
    for (int32_t b = NextUsed((node->hash & m_table->mask) + 1); b <= m_table->mask; b = NextUsed(b + 1))
    {
        if (Bucket(b).first != nullptr)
            return Bucket(b).first;
    }
    return nullptr;
}

DsMapNode* CDS_Map::NodeBefore(const DsMapNode* node) const
{
    if (node->previous != nullptr)
        return node->previous;
    // From bucket 0 the walk starts at -1, which PreviousUsed returns unchanged, so the first
    // entry has nothing before it.
    for (int32_t b = PreviousUsed((node->hash & m_table->mask) - 1); b >= 0; b = PreviousUsed(b - 1))
    {
        if (Bucket(b).last != nullptr)
            return Bucket(b).last;
    }
    return nullptr;
}

DsMapEntry* CDS_Map::FindNext(const RValue* key) const
{
    const DsMapNode* node = FindInOrder(key);
    const DsMapNode* next = node != nullptr ? NodeAfter(node) : nullptr;
    return next != nullptr ? next->entry : nullptr;
}

DsMapEntry* CDS_Map::FindPrevious(const RValue* key) const
{
    const DsMapNode* node = FindInOrder(key);
    const DsMapNode* previous = node != nullptr ? NodeBefore(node) : nullptr;
    return previous != nullptr ? previous->entry : nullptr;
}

// --- C-level functions ---

int32_t DsMap_NewIndex(CDS_Map* map)
{
    return DS_NewIndex(DS_KIND_MAP, map);
}

CDS_Map* DsMap_Get(int32_t index)
{
    return DsMap_Find(index);
}

int32_t DsMap_Create()
{
    return DsMap_NewIndex(new CDS_Map());
}

int32_t DsMap_CreateWith(int count, ...)
{
    // Deleted again when an add raises.
    std::unique_ptr<CDS_Map> map(new CDS_Map());
    va_list args;
    va_start(args, count);
    // Ends the argument list also when an add raises and leaves the loop early.
    struct End
    {
        va_list& args;
        ~End() { va_end(args); }
    } end{args};
    for (int i = 0; i < count; ++i)
    {
        // Read in separate statements because the order in which call arguments are evaluated is
        // not fixed. Variable arguments are not converted either: the caller must pass 5.0 and not
        // 5, and a char pointer for a missing text.
        const char* key = va_arg(args, const char*);
        const double number = va_arg(args, double);
        const char* text = va_arg(args, const char*);
        map->AddKeyValue(key, text, number);
    }
    return DsMap_NewIndex(map.release());
}

namespace
{

// key -> value into the map of the index, the whole add under DsMutex; -1
// when there is no key or no map, else Add's result (0 or 1).
int32_t AddLocked(int32_t index, const char* key, const RValue* value)
{
    if (key == nullptr)
        return -1;
    // Held across both the lookup and the add, so no other thread can destroy the map in between.
    DsMutexScope lock;
    CDS_Map* map = DsMap_Find(index);
    if (map == nullptr)
        return -1;
    return map->AddKey(key, value) ? 1 : 0;
}

} // namespace

bool DsMap_AddReal(int32_t index, const char* key, double number)
{
    RValue v;
    RValue_SetReal(&v, number);
    return AddLocked(index, key, &v) == 1;
}

bool DsMap_AddInt64(int32_t index, const char* key, int64_t number)
{
    RValue v;
    RValue_SetInt64(&v, number);
    return AddLocked(index, key, &v) == 1;
}

bool DsMap_AddString(int32_t index, const char* key, const char* text)
{
    // A string value has storage to release, hence the scoped holder; the numeric variants use a
    // bare RValue.
    ScopedRValue v;
    MakeStringValue(&v.v, text != nullptr ? text : "");
    return AddLocked(index, key, &v.v) == 1;
}

int32_t DsMap_AddRealChecked(int32_t index, const char* key, double number)
{
    RValue v;
    RValue_SetReal(&v, number);
    // A key that was already there gives 0 from AddLocked and still counts as success here; only
    // -1 does not.
    return AddLocked(index, key, &v) >= 0 ? 1 : 0;
}

int32_t DsMap_AddBool(int32_t index, const char* key, bool value)
{
    RValue v;
    RValue_SetBool(&v, value);
    return AddLocked(index, key, &v) >= 0 ? 1 : 0;
}

bool DsMap_AddList(int32_t index, const char* key, int32_t list)
{
    // Taken before the list is checked, so that the list still exists when the map becomes its
    // owner. AddLocked takes the same mutex again, so it has to allow nested locking by one
    // thread.
    DsMutexScope lock;
    if (DsList_Find(list) == nullptr)
        return false;
    RValue v;
    RValue_SetReal(&v, double(list));
    // With this flag, clearing or destroying the map destroys the list as well. When the add fails
    // nothing is stored, and the list remains the caller's.
    v.kind |= KIND_FLAG_LIST;
    return AddLocked(index, key, &v) == 1;
}

void DsMap_Clear(int32_t index)
{
    DsMutexScope lock;
    if (CDS_Map* map = DsMap_Find(index))
        map->Clear();
}

void DsMap_Destroy(int32_t index)
{
    DS_Destroy(DS_KIND_MAP, index);
}

namespace
{

// ds_map_add's path for the runner's own callers: a bad index raises.
bool AddRaising(int32_t index, const char* key, const RValue* value)
{
    // The scope also releases the mutex when the missing index raises. Unlike AddLocked, which
    // turns a null key away, this path replaces it and goes on.
    DsMutexScope lock;
    CDS_Map* map = DsMap_Find(index);
    if (map == nullptr)
    {
        DS_RaiseNoIndex();
        return false;
    }
    return map->AddKey(key != nullptr ? key : "", value);
}

} // namespace

bool DsMap_AddIntValue(int32_t index, const char* key, int32_t value)
{
    RValue v;
    // Stored as a real, which holds every int32 exactly.
    RValue_SetReal(&v, double(value));
    return AddRaising(index, key, &v);
}

bool DsMap_AddRealValue(int32_t index, const char* key, double value)
{
    RValue v;
    RValue_SetReal(&v, value);
    return AddRaising(index, key, &v);
}

bool DsMap_AddInt64Value(int32_t index, const char* key, int64_t value)
{
    RValue v;
    // Kept as an int64, because a double is exact only for integers up to 2^53.
    RValue_SetInt64(&v, value);
    return AddRaising(index, key, &v);
}

bool DsMap_AddStringValue(int32_t index, const char* key, const char* text)
{
    ScopedRValue v;
    MakeStringValue(&v.v, text != nullptr ? text : "");
    return AddRaising(index, key, &v.v);
}
