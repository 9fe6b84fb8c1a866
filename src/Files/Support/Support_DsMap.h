// ds_map: the key/value container behind the ds_map builtins and every
// async_load map, and the C-level functions through which the rest of the
// runner (asynchronous events, JSON, buffers, audio, networking) and native
// extensions make and fill maps by index.
//
// Keys hash with CRC-32 into a fixed number of buckets (256 by default);
// each bucket keeps its entries in insertion order, and iteration walks the
// buckets in ascending order. A large map also keeps an index from hash to
// entries beside the buckets, so lookups stay short while the iteration
// order stays the buckets'.
//
// A change that runs out of memory (for the entry, its bucket's chunk, the
// index or the index's growth) raises the game's error and leaves the map
// exactly as it was: its entries, their order, its count and its index.
// What it needs is had first; only then is anything linked.
#pragma once

#include "Files/Code/Code_RValue.h"
#include "Files/Support/Support_DsCommon.h"
#include "Files/Support/Support_DsCompare.h"

#include <cstdint>

template <typename K> struct OpenHashKeyTraits;
template <typename K, typename V, typename Traits> class OpenHashMap;

struct DsMapEntry
{
    RValue key;
    RValue value; // may carry KIND_FLAG_MAP / KIND_FLAG_LIST
};

struct DsMapNode
{
    DsMapNode* previous;
    DsMapNode* next;
    int32_t hash;
    DsMapEntry* entry;
    DsMapNode* sameHashNext; // the next node with this hash, while the map is indexed
};

struct DsMapBucket
{
    DsMapNode* first;
    DsMapNode* last;
};

// The buckets lie in chunks of kDsMapChunk, each taken (without clearing)
// when a node first goes into one of its buckets; a bucket holds its chain
// only once its bit in `used` is set (the first node added to it sets it
// and clears the bucket). So a new map costs its bits and chunk pointers,
// a map of a few keys a few small chunks, and a walk in iteration order
// skips empty stretches a word of bits at a time.
constexpr int32_t kDsMapChunkShift = 4;
constexpr int32_t kDsMapChunk = 1 << kDsMapChunkShift;

struct DsMapBuckets
{
    DsMapBucket** chunks; // bucket b is chunks[b >> kDsMapChunkShift][b % kDsMapChunk]
    uint64_t* used;       // one bit a bucket
    int32_t mask;         // bucket count - 1
    int32_t count;        // entries
};

using DsMapIndex = OpenHashMap<int32_t, DsMapNode*, OpenHashKeyTraits<int32_t>>;

class CDS_Map : public CDS_Base
{
public:
    static constexpr int32_t kDefaultBuckets = 256;

    // 256 buckets, or `buckets` (kept between 1 and 2^20); the bucket of a
    // hash is hash AND (count - 1).
    CDS_Map();
    explicit CDS_Map(int32_t buckets);
    // Clear (nested containers included), then the buckets are freed.
    ~CDS_Map();

    // The entry whose key compares equal, searched among the entries of the
    // key's hash only, first in chain order; null when absent.
    DsMapEntry* Find(const RValue* key) const;
    bool Exists(const RValue* key) const { return Find(key) != nullptr; }
    int32_t Size() const { return m_table->count; }
    bool Empty() const { return m_table->count == 0; }
    int32_t BucketCount() const { return m_table->mask + 1; }

    // Copies of key and value as a new entry unless the key is there
    // (false; false too when memory ran out where no error can be raised).
    bool Add(const RValue* key, const RValue* value);
    // Raises "Illegal key type for ds_map" for keys other than reals,
    // strings, arrays, pointers, undefined, structs, int32, int64 and bools.
    // A found entry takes copies of the key and the value (old, when given,
    // receives the previous value); otherwise the entry is added and old
    // receives a copy of the new value.
    void Set(const RValue* key, const RValue* value, RValue* old);
    // Adds, or replaces the value of the found entry (its key stays). True.
    bool Replace(const RValue* key, const RValue* value);
    // Removes the entry of the key; containers its value owns stay.
    void Delete(const RValue* key);
    // key (a string) -> the value text as a string, or the number when the
    // text is null. Add's result.
    bool AddKeyValue(const char* key, const char* valueText, double number);
    // key (a string) -> a copy of value. Add's result.
    bool AddKey(const char* key, const RValue* value);
    // Under DsMutex: destroys what flagged values own, releases every entry,
    // lets the proxy go; the buckets stay.
    void Clear();
    // ds_map_copy: the old entries are released (owned containers stay),
    // then copies of source's entries, flags included, in source's order.
    // A copy that runs out of memory leaves the map as it was.
    void Assign(const CDS_Map* source);

    // Iteration order: buckets ascending, each chain first to last.
    DsMapEntry* FindFirst() const;
    DsMapEntry* FindLast() const;
    // The entry after (before) the key's in iteration order; null when that
    // is the last (first) or the key is absent. The key's own entry is
    // found through its hash, so a walk takes constant time a step; a key
    // found there by no entry is compared with every stored key in
    // iteration order (flags ignored), the first that compares equal
    // standing for it (a number within the epsilon of a stored one).
    DsMapEntry* FindNext(const RValue* key) const;
    DsMapEntry* FindPrevious(const RValue* key) const;
    // f(entry) for every entry in iteration order.
    template <typename F> void ForEach(F&& f) const
    {
        for (int32_t b = NextUsed(0); b <= m_table->mask; b = NextUsed(b + 1))
        {
            for (DsMapNode* node = Bucket(b).first; node != nullptr; node = node->next)
                f(node->entry);
        }
    }
    // Bucket b, once its bit is set.
    DsMapBucket& Bucket(int32_t b) const { return BucketIn(m_table, b); }
    static DsMapBucket& BucketIn(const DsMapBuckets* table, int32_t b)
    {
        return table->chunks[b >> kDsMapChunkShift][b & (kDsMapChunk - 1)];
    }
    // The first bucket at or after b whose bit is set; mask + 1 when none.
    int32_t NextUsed(int32_t b) const { return NextUsedIn(m_table, b); }
    static int32_t NextUsedIn(const DsMapBuckets* table, int32_t b)
    {
        const int32_t end = table->mask + 1;
        while (b < end)
        {
            const uint64_t bits = table->used[b >> 6] >> (b & 63);
            if (bits != 0)
            {
                b += __builtin_ctzll(bits);
                return b < end ? b : end;
            }
            b = (b | 63) + 1;
        }
        return end;
    }
    // The last bucket at or before b whose bit is set; -1 when none.
    int32_t PreviousUsed(int32_t b) const
    {
        while (b >= 0)
        {
            const uint64_t bits = m_table->used[b >> 6] << (63 - (b & 63));
            if (bits != 0)
                return b - __builtin_clzll(bits);
            b = (b & ~63) - 1;
        }
        return -1;
    }

    // The serialised text (a new block, free with MemFree) and its reader:
    // true when the text was accepted and replaced the entries; otherwise
    // the map is unchanged.
    char* WriteToString() const;
    bool ReadFromString(const char* text);

    DsMapBuckets* m_table;
    bool m_clearing; // a Clear is under way: nested destroys skip this map

private:
    DsMapNode* FindNode(const RValue* key) const;
    // The node a walk in iteration order stops at for key (flags ignored).
    DsMapNode* FindInOrder(const RValue* key) const;
    // The node after (before) node in iteration order; null at the end.
    DsMapNode* NodeAfter(const DsMapNode* node) const;
    DsMapNode* NodeBefore(const DsMapNode* node) const;
    // The first node of bucket b: null while its bit is clear.
    DsMapNode* FirstIn(int32_t b) const;
    // The chunk of bucket b, taken when it has none yet; false when no
    // memory could be had for it.
    bool HoldChunk(int32_t b);
    // Bucket b (its chunk held), cleared and marked used when it was not.
    DsMapBucket& Touch(int32_t b);
    // A new entry holding copies of key and value, which must be absent.
    // When memory runs out for it the error is raised (false where none
    // can be), and the map is exactly as it was.
    bool AddNew(const RValue* key, const RValue* value);
    // Links a node into its bucket, the count and the index, all or
    // nothing: what needs memory (the bucket's chunk, the index's growth
    // or the index itself) is had before anything changes. False (or the
    // error raised) with nothing changed; the node stays the caller's.
    bool LinkNew(DsMapNode* node);
    void UnlinkNode(DsMapNode* node);
    void FreeEntries(bool destroyNested);
    // The hash index of the nodes the map holds, with room for one more;
    // false, and no index, when memory ran out.
    bool BuildIndex();
    // The entries become copies of source's, all or nothing: the copies are
    // made beside the entries they replace, which go only once every copy
    // is in. With destroyNested the old entries go as Clear lets them go.
    bool CopyEntriesOf(const CDS_Map* source, bool destroyNested);

    DsMapIndex* m_index; // hash -> first node of that hash; null for small maps
};

// The key hash: CRC-32 of a real's 8 bytes or of a string's text, of the
// payload for reference kinds, 0 for undefined and unset; other kinds as
// the real they convert to.
int32_t DsMap_Hash(const RValue* key);

// --- C-level functions: maps by index ---

// Stores the map under a new index (under DsMutex) and returns it.
int32_t DsMap_NewIndex(CDS_Map* map);
// The map of an index (read under DsMutex); null for an index that names
// none. Raises nothing.
CDS_Map* DsMap_Get(int32_t index);
// ds_map_create without argument; the index.
int32_t DsMap_Create();
// A new map of 256 buckets with `count` entries, each given as three
// arguments: key text (const char*), number (double), value text (const
// char*, or null to store the number). A repeated key keeps its first
// value. Built privately, then published under DsMutex; returns its index.
// This is how every async_load map is made; any thread may call it.
int32_t DsMap_CreateWith(int count, ...);

// For any thread (native extensions, asynchronous producers): each takes
// DsMutex for the whole add and checks the index; false when the index
// names no map or the key was there already.
bool DsMap_AddReal(int32_t index, const char* key, double number);
bool DsMap_AddInt64(int32_t index, const char* key, int64_t number);
bool DsMap_AddString(int32_t index, const char* key, const char* text);
// 0 for a null key or an index that names no map, else 1 (whether or not
// the key was new): key -> real, and key -> KIND_BOOL.
int32_t DsMap_AddRealChecked(int32_t index, const char* key, double number);
int32_t DsMap_AddBool(int32_t index, const char* key, bool value);
// key -> the list index, flagged: the map owns the list. False when either
// index names nothing or the key was there.
bool DsMap_AddList(int32_t index, const char* key, int32_t list);
// ds_map_clear and ds_map_destroy; nothing for an index that names no map.
void DsMap_Clear(int32_t index);
void DsMap_Destroy(int32_t index);

// For the runner's own subsystems on the main thread: ds_map_add with key
// (a string) and the value; like the builtin they raise "Data structure
// with index does not exist." for a bad index. True when added.
bool DsMap_AddIntValue(int32_t index, const char* key, int32_t value);
bool DsMap_AddRealValue(int32_t index, const char* key, double value);
bool DsMap_AddInt64Value(int32_t index, const char* key, int64_t value);
bool DsMap_AddStringValue(int32_t index, const char* key, const char* text);
