/*
 * Hashes bytes and strings, and keeps a chained table from int32 keys to pointers. A key's low
 * bits, taken with m_mask, choose a bucket, whose doubly linked nodes stay in insertion order;
 * duplicate keys are allowed, and the oldest is found and removed first. InsertValue does not
 * widen the table, which is Rehash's work. The destructor frees only the bucket array, so
 * DestroyAll must run first if nodes remain.
 */
#include "Platform/Platform_Hash.h"

#include "Platform/MemoryManager.h"
#include "Platform/MemoryManager_Quiet.h"

#include <bit>
#include <cstring>

uint32_t MurmurHash3_x86_32(const void* data, size_t length, uint32_t seed)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    const size_t blocks = length / 4;
    constexpr uint32_t c1 = 0xcc9e2d51;
    constexpr uint32_t c2 = 0x1b873593;

    uint32_t h = seed;
    for (size_t i = 0; i < blocks; ++i)
    {
        const uint8_t* p = bytes + i * 4;
        // Built byte by byte, so the data needs no alignment and the hash is the same on either
        // byte order.
        uint32_t k = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        k *= c1;
        k = std::rotl(k, 15);
        k *= c2;
        h ^= k;
        h = std::rotl(h, 13);
        h = h * 5 + 0xe6546b64;
    }

    const uint8_t* tail = bytes + blocks * 4;
    uint32_t k = 0;
    // The 1 to 3 bytes left over: with length 7, one block is mixed above and tail[0] to tail[2]
    // here.
    switch (length & 3)
    {
    case 3:
        k ^= uint32_t(tail[2]) << 16;
        [[fallthrough]];
    case 2:
        k ^= uint32_t(tail[1]) << 8;
        [[fallthrough]];
    case 1:
        k ^= tail[0];
        k *= c1;
        k = std::rotl(k, 15);
        k *= c2;
        h ^= k;
    }

    h ^= uint32_t(length);
    h ^= h >> 16;
    h *= 0x85ebca6b;
    h ^= h >> 13;
    h *= 0xc2b2ae35;
    h ^= h >> 16;
    return h;
}

uint32_t Hash_String(const char* text)
{
    // Null hashes like zero-length text, yet Hash_StringEquals tells the two apart.
    if (text == nullptr)
        return MurmurHash3_x86_32("", 0, 0);
    return MurmurHash3_x86_32(text, strlen(text), 0);
}

bool Hash_StringEquals(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return strcmp(a, b) == 0;
}

namespace
{

int32_t RoundUpToPowerOfTwo(int32_t n)
{
    // 100 gives 128, so a mask of 127; zero and negative counts give 1. Stopping at 1 << 30 keeps
    // the shift from overflowing.
    int32_t p = 1;
    while (p < n && p < (1 << 30))
        p <<= 1;
    return p;
}

} // namespace

HashBase::HashBase(int32_t bucketCount)
    : m_buckets(nullptr), m_mask(RoundUpToPowerOfTwo(bucketCount) - 1), m_count(0)
{
    // Nothing here sets the heads and tails to null, so the code relies on MemAlloc returning
    // zeroed memory. If it returns null, InsertValue tries again.
    m_buckets = static_cast<Bucket*>(MemAlloc(sizeof(Bucket) * size_t(m_mask + 1)));
}

HashBase::~HashBase()
{
    MemFree(m_buckets);
}

void HashBase::InsertValue(int32_t key, void* value)
{
    if (m_buckets == nullptr)
    {
        m_buckets = static_cast<Bucket*>(MemAlloc(sizeof(Bucket) * size_t(m_mask + 1)));
        if (m_buckets == nullptr)
            return;
    }
    Node* node = static_cast<Node*>(MemAlloc(sizeof(Node)));
    if (node == nullptr)
        return;
    // A negative key works too: -1 with a mask of 7 gives bucket 7.
    Bucket& bucket = m_buckets[key & m_mask];
    node->previous = bucket.tail;
    node->next = nullptr;
    node->key = key;
    node->value = value;
    if (bucket.tail != nullptr)
        bucket.tail->next = node;
    else
        bucket.head = node;
    bucket.tail = node;
    ++m_count;
}

void* HashBase::FindValue(int32_t key) const
{
    if (m_buckets == nullptr)
        return nullptr;
    // A stored null value reads the same as a missing key.
    for (const Node* node = m_buckets[key & m_mask].head; node != nullptr; node = node->next)
    {
        if (node->key == key)
            return node->value;
    }
    return nullptr;
}

bool HashBase::RemoveKey(int32_t key)
{
    return RemoveNode(key, nullptr, false);
}

bool HashBase::RemoveKeyValue(int32_t key, const void* value)
{
    return RemoveNode(key, value, true);
}

bool HashBase::RemoveNode(int32_t key, const void* value, bool matchValue)
{
    if (m_buckets == nullptr)
        return false;
    Bucket& bucket = m_buckets[key & m_mask];
    for (Node* node = bucket.head; node != nullptr; node = node->next)
    {
        // matchValue is separate from value so that a null value can be matched too. Values are
        // compared as pointers.
        if (node->key != key || (matchValue && node->value != value))
            continue;
        if (node->previous != nullptr)
            node->previous->next = node->next;
        else
            bucket.head = node->next;
        if (node->next != nullptr)
            node->next->previous = node->previous;
        else
            bucket.tail = node->previous;
        // Only the node is freed; the value stays with the caller.
        MemFree(node);
        --m_count;
        return true;
    }
    return false;
}

bool HashBase::Rehash(int32_t bucketCount)
{
    const int32_t mask = RoundUpToPowerOfTwo(bucketCount) - 1;
    Bucket* buckets = nullptr;
    {
        // The table works as it is without them: no error for the game.
        const MemoryManager_QuietScope quiet;
        buckets = static_cast<Bucket*>(MemAlloc(sizeof(Bucket) * size_t(mask + 1)));
    }
    if (buckets == nullptr)
        return false;
    for (int32_t i = 0; m_buckets != nullptr && i <= m_mask; ++i)
    {
        Node* next = nullptr;
        for (Node* node = m_buckets[i].head; node != nullptr; node = next)
        {
            // Read first, because relinking overwrites node->next. Walking from the head and
            // appending at the tail keeps duplicates of a key in their old order, and the nodes
            // themselves do not move.
            next = node->next;
            Bucket& bucket = buckets[node->key & mask];
            node->previous = bucket.tail;
            node->next = nullptr;
            if (bucket.tail != nullptr)
                bucket.tail->next = node;
            else
                bucket.head = node;
            bucket.tail = node;
        }
    }
    MemFree(m_buckets);
    m_buckets = buckets;
    m_mask = mask;
    return true;
}

void HashBase::DestroyAll(void (*release)(void* value))
{
    if (m_buckets == nullptr)
        return;
    for (int32_t i = m_mask; i >= 0; --i)
    {
        Node* node = m_buckets[i].head;
        // The chain is detached before any release call, so a callback that searches this table
        // cannot reach a freed node.
        m_buckets[i].head = m_buckets[i].tail = nullptr;
        while (node != nullptr)
        {
            Node* next = node->next;
            void* value = node->value;
            MemFree(node);
            --m_count;
            if (value != nullptr)
                release(value);
            node = next;
        }
    }
    MemFree(m_buckets);
    // With the array gone, lookups return null, and a later InsertValue allocates one of the same
    // size.
    m_buckets = nullptr;
}
