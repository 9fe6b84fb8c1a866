// Open-addressing hash map with Robin Hood insertion and backward-shift
// removal. Keys are int32 (member maps), pointers (remembered sets, root set)
// or texts (name tables; keys are not copied). An entry whose stored hash is 0
// is empty; a stored hash is the key's hash with bit 31 cleared.
#pragma once

#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Quiet.h"
#include "Platform/Platform_Hash.h"

#include <cstdint>
#include <cstring>

// A key whose masked hash is 0 would look like an empty entry, so it is
// stored under this value instead; entries are always matched by key too.
constexpr uint32_t kOpenHashZeroHashStandIn = 0x7FFFFFFFu;

inline uint32_t OpenHash_StoredHash(uint32_t hash)
{
    hash &= 0x7FFFFFFFu;
    return hash != 0 ? hash : kOpenHashZeroHashStandIn;
}

template <typename K> struct OpenHashKeyTraits;

template <> struct OpenHashKeyTraits<int32_t>
{
    static uint32_t Hash(int32_t key) { return HashInt(key); }
    static bool Equal(int32_t a, int32_t b) { return a == b; }
    static bool IgnoredOnRemove(int32_t) { return false; }
};

template <typename T> struct OpenHashKeyTraits<T*>
{
    static uint32_t Hash(const T* key) { return HashPointer(key); }
    static bool Equal(const T* a, const T* b) { return PointerKeysEqual(a, b); }
    static bool IgnoredOnRemove(const T* key) { return key == nullptr; }
};

struct OpenHashTextKeyTraits
{
    static uint32_t Hash(const char* key) { return Hash_String(key); }
    static bool Equal(const char* a, const char* b) { return Hash_StringEquals(a, b); }
    static bool IgnoredOnRemove(const char*) { return false; }
};
template <> struct OpenHashKeyTraits<char*> : OpenHashTextKeyTraits
{
};
template <> struct OpenHashKeyTraits<const char*> : OpenHashTextKeyTraits
{
};

// V is the stored value (normally a pointer); it must be trivially copyable,
// and a zeroed V is what an empty entry holds.
template <typename K, typename V, typename Traits = OpenHashKeyTraits<K>> class OpenHashMap
{
public:
    struct Entry
    {
        V value;
        K key;
        uint32_t hash; // stored hash, 0 when empty
    };
    // Called with the key's address and the entry when an entry is replaced,
    // removed, or dropped by Clear.
    using ReleaseHook = void (*)(K* key, Entry* entry);

    // The capacity is rounded up to a power of two; Shrink never goes below it.
    explicit OpenHashMap(int32_t initialCapacity)
        : m_initialCapacity(RoundUpToPowerOfTwo(initialCapacity)), m_entries(nullptr),
          m_hook(nullptr)
    {
        SetCapacity(m_initialCapacity);
        m_count = 0;
        m_entries = AllocEntries(m_capacity);
    }
    ~OpenHashMap() { FreeEntries(m_entries); }
    OpenHashMap(const OpenHashMap&) = delete;
    OpenHashMap& operator=(const OpenHashMap&) = delete;

    Entry* Find(K key) const
    {
        if (m_entries == nullptr)
            return nullptr;
        return FindIn(m_entries, m_capacity, key);
    }

    // The lookup, placement and removal on a bare array of entries (the
    // capacity a power of two), for owners that keep the array themselves.
    static Entry* FindIn(Entry* entries, int32_t capacity, K key)
    {
        const uint32_t hash = OpenHash_StoredHash(Traits::Hash(key));
        uint32_t index = hash & uint32_t(capacity - 1);
        int32_t probe = -1;
        for (;;)
        {
            Entry& entry = entries[index];
            if (entry.hash == 0)
                return nullptr;
            if (entry.hash == hash && Traits::Equal(entry.key, key))
                return &entry;
            ++probe;
            if (DistanceIn(capacity, index, entry.hash) < probe)
                return nullptr;
            index = (index + 1) & uint32_t(capacity - 1);
        }
    }
    // Robin Hood placement of an entry known to be absent, in an array with
    // room for it.
    static void PlaceIn(Entry* entries, int32_t capacity, Entry carried)
    {
        PlaceUnlessEqualIn<false>(entries, capacity, carried);
    }
    // Robin Hood placement in an array with room for one more entry; with
    // FindEqual, an entry of an equal key met on the way is given back
    // untouched instead (nothing has moved then: an equal key lies before
    // any entry the new one would displace). Null when the entry was placed.
    template <bool FindEqual> static Entry* PlaceUnlessEqualIn(Entry* entries, int32_t capacity, Entry carried)
    {
        uint32_t index = carried.hash & uint32_t(capacity - 1);
        int32_t distance = 0;
        for (;;)
        {
            Entry& entry = entries[index];
            if (entry.hash == 0)
            {
                entry = carried;
                return nullptr;
            }
            const int32_t resident = DistanceIn(capacity, index, entry.hash);
            if (resident < distance)
            {
                const Entry evicted = entry;
                entry = carried;
                carried = evicted;
                distance = resident;
            }
            else if (FindEqual && entry.hash == carried.hash && resident == distance &&
                     Traits::Equal(entry.key, carried.key))
            {
                return &entry;
            }
            index = (index + 1) & uint32_t(capacity - 1);
            ++distance;
        }
    }
    // Takes out an entry of the array, shifting the ones after it back.
    static void RemoveFrom(Entry* entries, int32_t capacity, Entry* found)
    {
        uint32_t index = uint32_t(found - entries);
        for (;;)
        {
            const uint32_t next = (index + 1) & uint32_t(capacity - 1);
            const Entry& following = entries[next];
            if (following.hash == 0 || DistanceIn(capacity, next, following.hash) == 0)
                break;
            entries[index] = following;
            index = next;
        }
        entries[index] = Entry{};
    }
    static Entry MakeEntry(K key, V value) { return Entry{value, key, OpenHash_StoredHash(Traits::Hash(key))}; }

    // Adds the key, or replaces the key and value of an equal key (handing the
    // old entry to the hook first). False when the key is new and the map,
    // at its load bound, could not grow (no memory): the map never fills
    // past the bound, where every look-up would probe ever longer runs, so
    // the key is not added; the caller must take it as the failure it is.
    bool Insert(K key, V value)
    {
        if (m_entries == nullptr)
            Grow();
        if (m_entries == nullptr)
            return false;
        const Entry added = MakeEntry(key, value);
        if (m_count > m_growThreshold)
        {
            Grow();
            if (m_count > m_growThreshold)
            {
                Entry* equal = FindIn(m_entries, m_capacity, key);
                if (equal == nullptr)
                    return false;
                Replace(equal, added);
                return true;
            }
        }
        if (Entry* equal = PlaceUnlessEqualIn<true>(m_entries, m_capacity, added))
        {
            Replace(equal, added);
            return true;
        }
        ++m_count;
        return true;
    }

    // Grows the map now when the next new key would need it, so that the
    // next Insert needs no memory and cannot fail: an owner that links what
    // it adds elsewhere too makes room here first, and changes nothing when
    // there is none. False when the map could not grow (no memory: the
    // map is as it was, and the failure was reported as Grow reports it).
    bool MakeRoom()
    {
        if (m_entries == nullptr || m_count > m_growThreshold)
            Grow();
        return m_entries != nullptr && m_count <= m_growThreshold;
    }

    // As Insert, for a map that must not lose a key it is given (the
    // collector's roots, where a key lost is an object freed while in use):
    // when the map cannot grow at its load bound, the key goes in all the
    // same while more than one entry is free. False only then.
    bool InsertEvenPastBound(K key, V value)
    {
        if (Insert(key, value))
            return true;
        if (m_entries == nullptr || m_count >= m_capacity - 1)
            return false;
        Place(MakeEntry(key, value));
        ++m_count;
        return true;
    }

    void Remove(K key)
    {
        if (Traits::IgnoredOnRemove(key))
            return;
        Entry* found = Find(key);
        if (found == nullptr)
            return;
        if (m_hook != nullptr)
            m_hook(&found->key, found);
        RemoveFrom(m_entries, m_capacity, found);
        --m_count;
    }

    void Grow()
    {
        if (m_entries == nullptr)
        {
            m_entries = AllocEntries(m_capacity);
            return;
        }
        if (m_capacity >= (1 << 30))
            return;
        Rehash(m_capacity * 2);
    }

    // Reduces the capacity toward the initial one, to the smallest power of
    // two that holds count * 1.6666666 entries. Entries move without reaching
    // the hook: they stay in the map. A smaller array is a saving, never a
    // need: one that cannot be had (memory just ran out, and what the game
    // let go of is not given back yet) leaves the map as it is, with no
    // error, since a removal that shrinks may stand where none may be raised.
    void Shrink()
    {
        if (m_entries == nullptr)
            return;
        const int32_t wanted = int32_t(float(m_count) * 1.6666666f);
        const int32_t capacity = RoundUpToPowerOfTwo(wanted > m_initialCapacity ? wanted : m_initialCapacity);
        if (capacity < m_capacity)
        {
            MemoryManager_QuietScope quiet;
            Rehash(capacity);
        }
    }

    void Clear()
    {
        if (m_entries == nullptr)
        {
            m_entries = AllocEntries(m_capacity);
        }
        else
        {
            for (int32_t i = 0; i < m_capacity; ++i)
            {
                if (m_hook != nullptr && m_entries[i].hash != 0)
                    m_hook(&m_entries[i].key, &m_entries[i]);
            }
            memset(static_cast<void*>(m_entries), 0, sizeof(Entry) * size_t(m_capacity));
        }
        m_count = 0;
        SetCapacity(m_capacity);
    }

    void SetReleaseHook(ReleaseHook hook) { m_hook = hook; }

    int32_t Capacity() const { return m_capacity; }
    int32_t Count() const { return m_count; }
    int32_t Mask() const { return m_capacity - 1; }
    int32_t GrowThreshold() const { return m_growThreshold; }
    // Entries in index order, for walking the map; empty ones have hash 0.
    Entry* EntryAt(int32_t index) const { return m_entries != nullptr ? &m_entries[index] : nullptr; }
    // Probe distance of the occupied entry at index.
    int32_t ProbeDistance(int32_t index) const { return Distance(uint32_t(index), m_entries[index].hash); }

private:
    static int32_t RoundUpToPowerOfTwo(int32_t n)
    {
        int32_t p = 1;
        while (p < n && p < (1 << 30))
            p <<= 1;
        return p;
    }

    static Entry* AllocEntries(int32_t capacity)
    {
        return static_cast<Entry*>(MemAlloc(sizeof(Entry) * size_t(capacity)));
    }

    static void FreeEntries(Entry* entries) { MemFree(entries); }

    int32_t Distance(uint32_t index, uint32_t hash) const { return DistanceIn(m_capacity, index, hash); }
    static int32_t DistanceIn(int32_t capacity, uint32_t index, uint32_t hash)
    {
        return int32_t((index + uint32_t(capacity) - (hash & uint32_t(capacity - 1))) & uint32_t(capacity - 1));
    }

    void SetCapacity(int32_t capacity)
    {
        m_capacity = capacity;
        m_growThreshold = int32_t(float(capacity) * 0.6f);
    }

    // Moves every entry, in old index order, into a zeroed array of the given
    // capacity. The map is left as it was when no array can be had.
    void Rehash(int32_t capacity)
    {
        Entry* entries = AllocEntries(capacity);
        if (entries == nullptr)
            return;
        Entry* old = m_entries;
        const int32_t oldCapacity = m_capacity;
        m_entries = entries;
        SetCapacity(capacity);
        for (int32_t i = 0; i < oldCapacity; ++i)
        {
            if (old[i].hash != 0)
                Place(old[i]);
        }
        FreeEntries(old);
    }

    void Place(Entry carried) { PlaceIn(m_entries, m_capacity, carried); }

    void Replace(Entry* equal, const Entry& added)
    {
        if (m_hook != nullptr)
            m_hook(&equal->key, equal);
        *equal = added;
    }

    // 32 bytes in all, so a map's own record takes the smallest pool cell
    // that holds it (the mask is the capacity less one).
    int32_t m_capacity;
    int32_t m_count;
    int32_t m_growThreshold;
    int32_t m_initialCapacity;
    Entry* m_entries;
    ReleaseHook m_hook;
};
