/*
 * Checks the chained Hash table, the key hash functions and MurmurHash3. The table tests look at
 * the buckets themselves as well as at Find, because chain order decides which duplicate is found
 * and in what order values are deleted. A table deletes the values it still holds when it is
 * destroyed, so tests that insert locals take them out again before the end of the scope.
 */
#include "Platform/Platform_Hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Walks a bucket from head to tail and returns its keys in that order, checking on the way that
// the back links and the tail agree with the forward links. An empty bucket must have a null tail
// too.
std::vector<int32_t> Keys(const HashBase::Bucket& bucket)
{
    std::vector<int32_t> keys;
    const HashBase::Node* previous = nullptr;
    for (const HashBase::Node* n = bucket.head; n != nullptr; n = n->next)
    {
        EXPECT_EQ(n->previous, previous);
        previous = n;
        keys.push_back(n->key);
    }
    EXPECT_EQ(bucket.tail, previous);
    return keys;
}

struct Value
{
    virtual ~Value() = default;
    int id = 0;
};

// Records the order of deletion; deleted through the base's virtual destructor.
struct Tracked : Value
{
    static std::vector<int> deleted;
    explicit Tracked(int i) { id = i; }
    ~Tracked() override { deleted.push_back(id); }
};
std::vector<int> Tracked::deleted;

TEST(Hash, BucketKeepsInsertionOrderAndRelinksOnRemoval)
{
    // The mask picks the bucket: 1, 513 and 1025 all give 1 under & 511 and share a chain, while 2
    // has a bucket of its own.
    Hash<Value> table(512);
    EXPECT_EQ(table.Mask(), 511);
    Value a, b, c, d;
    table.Insert(1, &a);
    table.Insert(513, &b);
    table.Insert(1025, &c);
    table.Insert(2, &d);
    EXPECT_EQ(table.Count(), 4);
    EXPECT_EQ(Keys(table.BucketOf(1)), (std::vector<int32_t>{1, 513, 1025}));
    EXPECT_EQ(table.Find(513), &b);
    EXPECT_EQ(table.Find(2), &d);
    EXPECT_EQ(table.Find(3), nullptr);

    // A node from the middle: 1 and 1025 must be linked to each other in both directions, which
    // Keys checks.
    EXPECT_TRUE(table.Remove(513));
    EXPECT_EQ(Keys(table.BucketOf(1)), (std::vector<int32_t>{1, 1025}));
    EXPECT_EQ(table.Find(513), nullptr);
    EXPECT_EQ(table.Count(), 3);

    EXPECT_TRUE(table.Remove(1025)); // the tail
    EXPECT_EQ(Keys(table.BucketOf(1)), (std::vector<int32_t>{1}));
    EXPECT_TRUE(table.Remove(1)); // the last one
    EXPECT_EQ(table.BucketOf(1).head, nullptr);
    EXPECT_EQ(table.BucketOf(1).tail, nullptr);
    EXPECT_FALSE(table.Remove(1));
    // Key 2 is left, in a bucket the removals did not touch.
    EXPECT_EQ(table.Count(), 1);

    // Negative keys land in the bucket of their low bits.
    table.Insert(-1, &a);
    EXPECT_EQ(Keys(table.BucketAt(511)), (std::vector<int32_t>{-1}));
    table.Remove(-1);
    // The remaining values are locals; left in the table they would be deleted by its destructor.
    table.Remove(2);
}

TEST(Hash, DuplicatesAreKeptAndFoundHeadFirst)
{
    Hash<Value> table(4);
    Value a, b;
    table.Insert(6, &a);
    table.Insert(6, &b);
    EXPECT_EQ(table.Count(), 2);
    EXPECT_EQ(table.Find(6), &a);
    // Removal by key takes the first match, a, so b becomes the one found.
    table.Remove(6);
    EXPECT_EQ(table.Find(6), &b);
    table.Remove(6);
}

// Spreading the nodes over more buckets (or fewer) loses none and keeps the
// nodes of one key in the order they came in.
TEST(Hash, RehashKeepsEveryNodeAndTheOrderOfEachKeysNodes)
{
    Hash<Value> table(4);
    std::vector<Value> values(40);
    for (int i = 0; i < 40; ++i)
        table.Insert(i % 20 - 5, &values[i]); // keys -5..14, each twice
    for (const int buckets : {64, 1000, 2})
    {
        SCOPED_TRACE(buckets);
        ASSERT_TRUE(table.Rehash(buckets));
        // A bucket count that is no power of two is rounded up, since the mask needs one: 1000
        // becomes 1024.
        EXPECT_EQ(table.Mask() + 1, buckets == 1000 ? 1024 : buckets);
        EXPECT_EQ(table.Count(), 40);
        int nodes = 0;
        for (int32_t b = 0; b <= table.Mask(); ++b)
        {
            for (const int32_t key : Keys(table.BucketAt(b)))
                EXPECT_EQ(key & table.Mask(), b);
            nodes += int(Keys(table.BucketAt(b)).size());
        }
        EXPECT_EQ(nodes, 40);
        // Key k was inserted at i = k + 5 and again at i = k + 25; key -5, for example, has values
        // 0 and 20. Find must still return the earlier one after each rehash.
        for (int key = -5; key < 15; ++key)
            EXPECT_EQ(table.Find(key), &values[key + 5]) << key; // the first one in
    }
    for (int key = -5; key < 15; ++key)
    {
        EXPECT_TRUE(table.Remove(key, &values[key + 5]));
        // With the earlier node gone, the one inserted 20 steps later is found. Removing both also
        // empties the table before its destructor could delete elements of the vector.
        EXPECT_EQ(table.Find(key), &values[key + 25]) << key;
        EXPECT_TRUE(table.Remove(key));
    }
    EXPECT_EQ(table.Count(), 0);
}

TEST(Hash, DestroyDeletesValuesFromTheLastBucketToTheFirst)
{
    // The list is static and would otherwise keep entries from an earlier run.
    Tracked::deleted.clear();
    {
        Hash<Value> table(4);
        table.Insert(0, new Tracked(10));
        table.Insert(4, new Tracked(14));
        table.Insert(3, new Tracked(13));
        table.Insert(1, nullptr); // null values are skipped
        table.Insert(1, new Tracked(11));
    }
    // Bucket 3 holds 13, bucket 1 holds null and 11, bucket 0 holds 10 and 14. Buckets go from
    // last to first, but each chain goes from head to tail, so 10 comes before 14.
    EXPECT_EQ(Tracked::deleted, (std::vector<int>{13, 11, 10, 14}));
}

// A value that takes itself out of its table when deleted, as instances do.
struct SelfRemoving : Value
{
    Hash<Value>* owner;
    SelfRemoving(Hash<Value>* o, int key) : owner(o) { id = key; }
    // By the time a value is deleted the table must no longer find its key, so this Remove returns
    // false and cannot disturb the walk that is deleting.
    ~SelfRemoving() override { EXPECT_FALSE(owner->Remove(id)); }
};

TEST(Hash, DestroyCopesWithValuesThatRemoveThemselves)
{
    Hash<Value> table(8);
    // 20 keys in 8 buckets give chains of two or three nodes, so destructors also run while others
    // of the chain are waiting.
    for (int k = 0; k < 20; ++k)
        table.Insert(k, new SelfRemoving(&table, k));
    table.Destroy();
    EXPECT_EQ(table.Count(), 0);
    EXPECT_EQ(table.Find(3), nullptr);
    // Usable again afterwards.
    Value v;
    table.Insert(3, &v);
    EXPECT_EQ(table.Find(3), &v);
    table.Remove(3);
}

TEST(Hash, KeyHashes)
{
    EXPECT_EQ(HashInt(0), 1u);
    // The three results fit key * 0x9E3779B1 + 1 in wrapping 32-bit arithmetic.
    EXPECT_EQ(HashInt(1), 0x9E3779B2u);
    EXPECT_EQ(HashInt(-1), 0x61C88650u);
    EXPECT_EQ(HashPointer(reinterpret_cast<void*>(0x1000)), 0x89619D73u);
    // Every address bit counts: high ones too.
    EXPECT_NE(HashPointer(reinterpret_cast<void*>(0x4000000000ull + 0x1000)), 0x89619D73u);
    EXPECT_TRUE(PointerKeysEqual(&Tracked::deleted, &Tracked::deleted));
    EXPECT_EQ(Hash_String("abc"), 0xB3DD93FAu);
    EXPECT_EQ(Hash_String(""), 0u);
    // A null string hashes like an empty one instead of being read.
    EXPECT_EQ(Hash_String(nullptr), 0u);
    EXPECT_TRUE(Hash_StringEquals("a", "a"));
    EXPECT_FALSE(Hash_StringEquals("a", "b"));
    EXPECT_FALSE(Hash_StringEquals("a", nullptr));
    EXPECT_TRUE(Hash_StringEquals(nullptr, nullptr));
}

// SMHasher's verification: keys {}, {0}, {0,1}, ... {0..254} hashed with
// seed 256 - length, the 256 hashes concatenated little-endian and hashed
// with seed 0.
TEST(MurmurHash3, SMHasherVerificationValue)
{
    uint8_t key[256] = {};
    uint8_t hashes[256 * 4] = {};
    for (int i = 0; i < 256; ++i)
    {
        // Byte i is stored now but first hashed in the next round, as this round covers bytes 0 to
        // i - 1.
        key[i] = uint8_t(i);
        const uint32_t h = MurmurHash3_x86_32(key, size_t(i), uint32_t(256 - i));
        for (int b = 0; b < 4; ++b)
            hashes[i * 4 + b] = uint8_t(h >> (8 * b));
    }
    EXPECT_EQ(MurmurHash3_x86_32(hashes, sizeof hashes, 0), 0xB0F57EE3u);
}

TEST(MurmurHash3, KnownValues)
{
    struct Case
    {
        // Holds its own length, so the case of four zero bytes is hashed as 4 bytes and not as an
        // empty string.
        std::string data;
        uint32_t seed;
        uint32_t hash;
    };
    // The lengths 0, 4, 13 and 43 cover no input, whole 4-byte blocks, and tails of one and three
    // bytes.
    const Case cases[] = {
        {"", 0, 0},
        {"", 1, 0x514E28B7u},
        {"", 0xFFFFFFFFu, 0x81F16F39u},
        {std::string(4, '\0'), 0, 0x2362F9DEu},
        {"aaaa", 0x9747B28Cu, 0x5A97808Au},
        {"Hello, world!", 0x9747B28Cu, 0x24884CBAu},
        {"The quick brown fox jumps over the lazy dog", 0x9747B28Cu, 0x2FA826CDu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MurmurHash3_x86_32(c.data.data(), c.data.size(), c.seed), c.hash) << c.data;
}

} // namespace
