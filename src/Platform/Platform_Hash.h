// Key hashes of the hash maps, and Hash, the chained int32-keyed table.
#pragma once

#include <cstddef>
#include <cstdint>

inline uint32_t HashInt(int32_t key)
{
    return uint32_t(key) * 0x9E3779B1u + 1u;
}

// Every bit of the address reaches the low bits the maps index by. Objects
// made one after another lie at small, even strides, whole pools of them side
// by side; a hash that only scaled the address laid such runs over the same
// stretches of a table, so that a collection moving millions of them into a
// remembered set probed thousands of slots per insert and took minutes.
inline uint32_t HashPointer(const void* key)
{
    uint64_t x = reinterpret_cast<uintptr_t>(key);
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return uint32_t(x);
}

inline bool PointerKeysEqual(const void* a, const void* b)
{
    return a == b;
}

// The 32-bit MurmurHash3 (x86 variant) of length bytes.
uint32_t MurmurHash3_x86_32(const void* data, size_t length, uint32_t seed);

// MurmurHash3_x86_32 of the text without its terminator, seed 0. Null hashes
// as the empty text.
uint32_t Hash_String(const char* text);
// Equal texts; null equals only null.
bool Hash_StringEquals(const char* a, const char* b);

// Chained hash table keyed by int32, with values held by pointer. A key's
// bucket is key & mask; nodes of a bucket keep their insertion order.
// Duplicate keys are not detected: callers remove the old node first.
class HashBase
{
public:
    struct Node
    {
        Node* previous;
        Node* next;
        int32_t key;
        void* value;
    };
    struct Bucket
    {
        Node* head;
        Node* tail;
    };

    // bucketCount is rounded up to a power of two.
    explicit HashBase(int32_t bucketCount);
    HashBase(const HashBase&) = delete;
    HashBase& operator=(const HashBase&) = delete;

    int32_t Count() const { return m_count; }
    int32_t Mask() const { return m_mask; }
    // The nodes of a bucket, head to tail, for walking the table.
    const Bucket& BucketAt(int32_t index) const { return m_buckets ? m_buckets[index & m_mask] : kNoNodes; }
    const Bucket& BucketOf(int32_t key) const { return BucketAt(key & m_mask); }
    // Spreads the nodes over bucketCount buckets (rounded up to a power of
    // two), keeping the order of the nodes of each key; the nodes stay
    // where they are. False, the table as it was, when no memory is left
    // for the new buckets.
    bool Rehash(int32_t bucketCount);

protected:
    ~HashBase();
    void InsertValue(int32_t key, void* value);
    void* FindValue(int32_t key) const;
    // Unlinks and frees the first node with the key; false when none has it.
    bool RemoveKey(int32_t key);
    // The same for the node that holds exactly this value under the key.
    bool RemoveKeyValue(int32_t key, const void* value);
    // Frees every node, from the last bucket to the first, handing each value
    // to release, then the bucket array. A bucket's nodes are unlinked before
    // their values are released, so a value whose destructor removes its own
    // key finds nothing to remove. A later insert makes a new bucket array.
    void DestroyAll(void (*release)(void* value));

private:
    static constexpr Bucket kNoNodes = {nullptr, nullptr};
    bool RemoveNode(int32_t key, const void* value, bool matchValue);

    Bucket* m_buckets;
    int32_t m_mask;
    int32_t m_count;
};

// The typed table. Destroy (and the destructor) deletes every value through
// its virtual destructor.
template <typename T> class Hash : public HashBase
{
public:
    explicit Hash(int32_t bucketCount) : HashBase(bucketCount) {}
    ~Hash() { Destroy(); }

    void Insert(int32_t key, T* value) { InsertValue(key, value); }
    T* Find(int32_t key) const { return static_cast<T*>(FindValue(key)); }
    bool Remove(int32_t key) { return RemoveKey(key); }
    bool Remove(int32_t key, const T* value) { return RemoveKeyValue(key, value); }
    void Destroy()
    {
        DestroyAll([](void* value) { delete static_cast<T*>(value); });
    }
};
