#include "Platform/Platform_OpenHashMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{

struct Obj; // pointer keys are never dereferenced

Obj* FakePointer(uint64_t address)
{
    return reinterpret_cast<Obj*>(address);
}

// The address whose HashPointer is hash (the mixer is a bijection of 64-bit
// words, whose low half is the hash): for keys that collide at will.
Obj* PointerWithHash(uint32_t hash, uint32_t upper)
{
    uint64_t y = (uint64_t(upper) << 32) | hash;
    y ^= y >> 33;
    y *= 0x9CB4B2F8129337DBull; // the inverse of 0xC4CEB9FE1A85EC53
    y ^= y >> 33;
    y *= 0x4F74430C22A54005ull; // the inverse of 0xFF51AFD7ED558CCD
    y ^= y >> 33;
    return FakePointer(y);
}

// Keys whose masked hash is 0, one per key kind.
constexpr int32_t kZeroHashInt = 1903481007;
Obj* const kZeroHashPointer = PointerWithHash(0x80000000u, 0x12345678u);
const char* const kZeroHashText = "key325707154";

// Checks the layout invariants that lookups rely on: every stored hash is
// the key's, and probe distances never rise by more than one from an entry
// to the next (so Robin Hood's early exit is sound).
template <typename Map> void ExpectWellFormed(const Map& map)
{
    int32_t occupied = 0;
    for (int32_t i = 0; i < map.Capacity(); ++i)
    {
        const auto* e = map.EntryAt(i);
        if (e->hash == 0)
            continue;
        ++occupied;
        ASSERT_EQ(e->hash, OpenHash_StoredHash(OpenHashKeyTraits<decltype(e->key)>::Hash(e->key))) << i;
        const int32_t next = (i + 1) & map.Mask();
        if (map.EntryAt(next)->hash != 0)
        {
            ASSERT_LE(map.ProbeDistance(next), map.ProbeDistance(i) + 1) << i;
        }
    }
    ASSERT_EQ(occupied, map.Count());
}

// ---- randomized comparison with std::unordered_map, per key kind ------------

struct IntKeys
{
    using Key = int32_t;
    using RefKey = int32_t;
    std::vector<int32_t> pool;
    IntKeys()
    {
        for (int32_t i = 0; i < 300; ++i)
            pool.push_back(i * 37);
        // Keys whose stored hashes are equal to another key's (bit 31 is not
        // hashed) and the key whose stored hash would be 0.
        for (int32_t i = 0; i < 20; ++i)
            pool.push_back(int32_t(uint32_t(i * 37) | 0x80000000u));
        pool.push_back(kZeroHashInt);
        pool.push_back(int32_t(uint32_t(kZeroHashInt) | 0x80000000u));
    }
    static RefKey Ref(Key k) { return k; }
};

struct PointerKeys
{
    using Key = Obj*;
    using RefKey = Obj*;
    std::vector<Obj*> pool;
    PointerKeys()
    {
        for (uint64_t i = 1; i <= 250; ++i)
            pool.push_back(FakePointer(0x7f0000000000ull + i * 48));
        // Keys that share their hash.
        for (uint32_t i = 0; i < 16; ++i)
            pool.push_back(PointerWithHash(0x13572468u, i));
        pool.push_back(kZeroHashPointer);
        // Its stored hash is the zero-hash key's stand-in.
        pool.push_back(PointerWithHash(0x7FFFFFFFu, 0x12345678u));
    }
    static RefKey Ref(Key k) { return k; }
};

struct TextKeys
{
    using Key = const char*;
    using RefKey = std::string;
    std::vector<std::string> storage;
    std::vector<const char*> pool;
    TextKeys()
    {
        for (int i = 0; i < 300; ++i)
            storage.push_back("name" + std::to_string(i));
        storage.push_back("");
        storage.push_back(kZeroHashText);
        for (const std::string& s : storage)
            pool.push_back(s.c_str());
    }
    static RefKey Ref(Key k) { return k; }
};

template <typename Keys> class OpenHashMapRandomized : public ::testing::Test
{
};
using KeyKinds = ::testing::Types<IntKeys, PointerKeys, TextKeys>;
TYPED_TEST_SUITE(OpenHashMapRandomized, KeyKinds);

TYPED_TEST(OpenHashMapRandomized, MatchesUnorderedMap)
{
    using Key = typename TypeParam::Key;
    TypeParam keys;
    for (int32_t initial : {8, 16})
    {
        OpenHashMap<Key, int64_t> map(initial);
        std::unordered_map<typename TypeParam::RefKey, int64_t> reference;
        std::mt19937 rng(1234 + initial);
        int64_t nextValue = 1;
        int growths = 0;

        for (int step = 0; step < 40000; ++step)
        {
            // Phases of mostly inserting and mostly removing, so the map grows
            // and empties again several times.
            const bool inserting = (step / 4000) % 2 == 0;
            const Key key = keys.pool[rng() % keys.pool.size()];
            const unsigned op = rng() % 10;
            if (op < (inserting ? 7u : 3u))
            {
                const int32_t capacity = map.Capacity();
                const bool mustGrow = map.Count() > map.GrowThreshold();
                map.Insert(key, nextValue);
                reference[TypeParam::Ref(key)] = nextValue++;
                ASSERT_EQ(map.Capacity(), mustGrow ? capacity * 2 : capacity) << "step " << step;
                growths += mustGrow;
            }
            else if (op < 9)
            {
                map.Remove(key);
                reference.erase(TypeParam::Ref(key));
            }
            else
            {
                const int32_t capacity = map.Capacity();
                const int32_t wanted = int32_t(float(map.Count()) * 1.6666666f);
                int32_t expected = 1;
                while (expected < std::max(wanted, initial))
                    expected <<= 1;
                map.Shrink();
                ASSERT_EQ(map.Capacity(), std::min(capacity, expected)) << "step " << step;
            }
            ASSERT_EQ(map.Count(), int32_t(reference.size())) << "step " << step;

            if (step % 97 == 0)
            {
                ExpectWellFormed(map);
                for (const Key k : keys.pool)
                {
                    auto* e = map.Find(k);
                    auto it = reference.find(TypeParam::Ref(k));
                    if (it == reference.end())
                    {
                        ASSERT_EQ(e, nullptr) << "step " << step;
                    }
                    else
                    {
                        ASSERT_NE(e, nullptr) << "step " << step;
                        ASSERT_EQ(e->value, it->second);
                    }
                }
            }
        }
        EXPECT_GT(growths, 3);
    }
}

// ---- edge cases --------------------------------------------------------------

struct HookLog
{
    static std::vector<std::pair<int32_t, int64_t>> calls;
    static void Record(int32_t* key, OpenHashMap<int32_t, int64_t>::Entry* entry)
    {
        EXPECT_EQ(key, &entry->key);
        calls.emplace_back(*key, entry->value);
    }
};
std::vector<std::pair<int32_t, int64_t>> HookLog::calls;

TEST(OpenHashMap, ThresholdsAreSixTenthsInSinglePrecision)
{
    const std::pair<int32_t, int32_t> cases[] = {{8, 4}, {16, 9}, {128, 76}, {5, 4}, {1, 0}};
    for (auto [capacity, threshold] : cases)
    {
        OpenHashMap<int32_t, int64_t> map(capacity);
        EXPECT_EQ(map.GrowThreshold(), threshold) << capacity;
        EXPECT_EQ(map.Count(), 0);
    }
}

TEST(OpenHashMap, SixthInsertIntoCapacityEightDoublesFirst)
{
    OpenHashMap<int32_t, int64_t> map(8);
    for (int32_t k = 100000; k < 100005; ++k)
        map.Insert(k, k);
    EXPECT_EQ(map.Capacity(), 8); // 4 entries do not exceed the threshold, so the fifth fits
    EXPECT_EQ(map.Count(), 5);
    map.Insert(100005, 1);
    EXPECT_EQ(map.Capacity(), 16);
    EXPECT_EQ(map.Mask(), 15);
    EXPECT_EQ(map.GrowThreshold(), 9);
    EXPECT_EQ(map.Count(), 6);
    for (int32_t k = 100000; k < 100006; ++k)
        EXPECT_NE(map.Find(k), nullptr) << k;
}

TEST(OpenHashMap, ReplaceCallsHookAndKeepsCount)
{
    OpenHashMap<int32_t, int64_t> map(8);
    map.SetReleaseHook(&HookLog::Record);
    HookLog::calls.clear();
    map.Insert(7, 70);
    map.Insert(9, 90);
    map.Insert(7, 71);
    EXPECT_EQ(map.Count(), 2);
    EXPECT_EQ(map.Find(7)->value, 71);
    ASSERT_EQ(HookLog::calls.size(), 1u);
    EXPECT_EQ(HookLog::calls[0], std::make_pair(7, int64_t(70)));

    map.Remove(9);
    map.Remove(9); // absent: no call
    ASSERT_EQ(HookLog::calls.size(), 2u);
    EXPECT_EQ(HookLog::calls[1], std::make_pair(9, int64_t(90)));

    map.Insert(1, 10);
    map.Clear();
    EXPECT_EQ(map.Count(), 0);
    EXPECT_EQ(map.Capacity(), 8);
    EXPECT_EQ(map.Find(7), nullptr);
    EXPECT_EQ(HookLog::calls.size(), 4u); // 7 and 1
}

TEST(OpenHashMap, ReplacingATextKeyStoresTheNewKey)
{
    // The owner of the old key frees it in its hook, so the entry must not
    // keep pointing at it.
    OpenHashMap<const char*, int64_t> map(8);
    std::string first = "sprite", second = "sprite";
    map.Insert(first.c_str(), 1);
    map.Insert(second.c_str(), 2);
    auto* e = map.Find("sprite");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->key, second.c_str());
    EXPECT_EQ(e->value, 2);
    EXPECT_EQ(map.Count(), 1);
}

// Int keys with a given home index in a map of 16.
std::vector<int32_t> KeysWithHome(uint32_t home, int n)
{
    std::vector<int32_t> keys;
    for (int32_t k = 0; int(keys.size()) < n; ++k)
        if ((OpenHash_StoredHash(HashInt(k)) & 15) == home)
            keys.push_back(k);
    return keys;
}

TEST(OpenHashMap, RemovalShiftsTheClusterBack)
{
    OpenHashMap<int32_t, int64_t> map(16);
    const std::vector<int32_t> cluster = KeysWithHome(3, 3);
    const std::vector<int32_t> next = KeysWithHome(4, 1);
    const std::vector<int32_t> lone = KeysWithHome(10, 1);
    for (int32_t k : cluster)
        map.Insert(k, k);
    map.Insert(next[0], next[0]); // home 4, pushed to index 6
    map.Insert(lone[0], lone[0]);
    EXPECT_EQ(map.EntryAt(6)->key, next[0]);

    // The only entry of its cluster: its index becomes empty.
    map.Remove(lone[0]);
    EXPECT_EQ(map.EntryAt(10)->hash, 0u);

    // The middle of the cluster: the followers move back one place each.
    map.Remove(cluster[1]);
    EXPECT_EQ(map.EntryAt(3)->key, cluster[0]);
    EXPECT_EQ(map.EntryAt(4)->key, cluster[2]);
    EXPECT_EQ(map.EntryAt(5)->key, next[0]);
    EXPECT_EQ(map.EntryAt(6)->hash, 0u);
    for (int32_t k : {cluster[0], cluster[2], next[0]})
        EXPECT_NE(map.Find(k), nullptr) << k;
    EXPECT_EQ(map.Find(cluster[1]), nullptr);

    // Wrapping around the end of the array.
    OpenHashMap<int32_t, int64_t> wrap(16);
    const std::vector<int32_t> tail = KeysWithHome(15, 3);
    for (int32_t k : tail)
        wrap.Insert(k, k);
    EXPECT_EQ(wrap.EntryAt(1)->key, tail[2]);
    wrap.Remove(tail[0]);
    EXPECT_EQ(wrap.EntryAt(15)->key, tail[1]);
    EXPECT_EQ(wrap.EntryAt(0)->key, tail[2]);
    EXPECT_EQ(wrap.EntryAt(1)->hash, 0u);
}

TEST(OpenHashMap, ShrinkGoesTowardTheInitialCapacity)
{
    struct Case
    {
        int32_t initial;
        int32_t keep;
        int32_t expected;
    };
    // Root set (8) and remembered set (16), each grown to 64 and left with 3
    // entries; 19 entries need 32 (19 * 1.67 = 31), 20 keep 64.
    const Case cases[] = {{8, 3, 8}, {16, 3, 16}, {8, 19, 32}, {8, 20, 64}, {16, 0, 16}};
    for (const Case& c : cases)
    {
        OpenHashMap<Obj*, Obj*> map(c.initial);
        std::vector<Obj*> keys;
        for (uint64_t i = 1; i <= 35; ++i)
            keys.push_back(FakePointer(i * 64));
        for (Obj* k : keys)
            map.Insert(k, k);
        ASSERT_EQ(map.Capacity(), 64);
        for (size_t i = size_t(c.keep); i < keys.size(); ++i)
            map.Remove(keys[i]);
        ASSERT_EQ(map.Count(), c.keep);
        map.Shrink();
        EXPECT_EQ(map.Capacity(), c.expected) << c.initial << "/" << c.keep;
        EXPECT_EQ(map.GrowThreshold(), int32_t(float(c.expected) * 0.6f));
        for (int32_t i = 0; i < c.keep; ++i)
            EXPECT_EQ(map.Find(keys[i])->value, keys[i]);
        ExpectWellFormed(map);
    }
}

TEST(OpenHashMap, ShrinkKeepsEntriesAwayFromTheHook)
{
    // A hook that frees what it is handed must not see entries that stay.
    static int calls;
    calls = 0;
    OpenHashMap<int32_t, int64_t> map(8);
    map.SetReleaseHook([](int32_t*, OpenHashMap<int32_t, int64_t>::Entry*) { ++calls; });
    for (int32_t k = 0; k < 40; ++k)
        map.Insert(k, k);
    for (int32_t k = 3; k < 40; ++k)
        map.Remove(k);
    calls = 0;
    map.Shrink();
    EXPECT_EQ(map.Capacity(), 8);
    EXPECT_EQ(calls, 0);
    for (int32_t k = 0; k < 3; ++k)
        EXPECT_EQ(map.Find(k)->value, k);
}

// Memory has just run out and what the game let go of is not given back
// yet: a removal that would shrink the map finds no smaller array. The map
// stays as it is, whole and usable, and no out-of-memory error is raised
// (a removal may stand where none may be, as when the room lets go of a
// dead instance between events); with memory back, it shrinks.
TEST(OpenHashMap, AShrinkWithNoMemoryLeftKeepsTheMapAndRaisesNothing)
{
    static int errors;
    errors = 0;
    void (*const saved)(const char*, int) = MemoryErrorCallback;
    MemoryErrorCallback = [](const char* text, int)
    {
        ++errors;
        throw std::runtime_error(text);
    };
    OpenHashMap<Obj*, Obj*> map(16);
    std::vector<Obj*> keys;
    for (uint64_t i = 1; i <= 100000; ++i)
        keys.push_back(FakePointer(i * 64));
    for (Obj* k : keys)
        map.Insert(k, k);
    const int32_t grown = map.Capacity();
    for (size_t i = 10000; i < keys.size(); ++i)
        map.Remove(keys[i]);
    MemoryManager::SetLimit(MemoryManager::TotalAllocated());
    EXPECT_NO_THROW(map.Shrink());
    MemoryManager::SetLimit(0);
    MemoryErrorCallback = saved;
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(map.Capacity(), grown);
    EXPECT_EQ(map.Count(), 10000);
    for (size_t i = 0; i < 10000; ++i)
        ASSERT_EQ(map.Find(keys[i])->value, keys[i]);
    ExpectWellFormed(map);
    map.Shrink();
    EXPECT_EQ(map.Capacity(), 32768);
    ExpectWellFormed(map);
}

// Objects as pools lay them out: runs of cells 48 bytes apart, the runs far
// from each other. Their keys spread over the whole table, so that no run of
// probes grows long (a hash that scaled the address stacked the runs on the
// same slots: 116,664 keys at 56% load made probe runs of 29,213 slots, and
// moving millions of such objects into a remembered set took minutes).
TEST(OpenHashMap, PointerKeysOfFarApartPoolsKeepProbesShort)
{
    OpenHashMap<Obj*, Obj*> map(16);
    for (uint64_t run = 0; run < 8; ++run)
    {
        for (uint64_t offset = 0; offset + 48 <= 700000; offset += 48)
        {
            Obj* key = FakePointer(0x7f6100000000ull + run * 100700000 + offset);
            ASSERT_TRUE(map.Insert(key, key));
        }
    }
    ASSERT_EQ(map.Count(), 116664);
    int32_t longest = 0;
    for (int32_t i = 0; i < map.Capacity(); ++i)
    {
        if (map.EntryAt(i)->hash != 0)
            longest = std::max(longest, map.ProbeDistance(i));
    }
    EXPECT_LT(longest, 64);
    ExpectWellFormed(map);
}

TEST(OpenHashMap, KeysWhoseHashIsZeroAreStorable)
{
    // The stand-in hash must not make these keys look like empty entries,
    // nor confuse them with the keys that really hash to the stand-in.
    ASSERT_EQ(HashInt(kZeroHashInt) & 0x7FFFFFFFu, 0u);
    ASSERT_EQ(HashPointer(kZeroHashPointer) & 0x7FFFFFFFu, 0u);
    ASSERT_EQ(Hash_String(kZeroHashText) & 0x7FFFFFFFu, 0u);

    OpenHashMap<int32_t, int64_t> ints(8);
    ints.Insert(kZeroHashInt, 1);
    EXPECT_EQ(ints.Count(), 1);
    ASSERT_NE(ints.Find(kZeroHashInt), nullptr);
    EXPECT_NE(ints.Find(kZeroHashInt)->hash, 0u);
    const int32_t standInKey = 1659478366; // really hashes to the stand-in value
    ASSERT_EQ(HashInt(standInKey) & 0x7FFFFFFFu, kOpenHashZeroHashStandIn);
    ints.Insert(standInKey, 2);
    EXPECT_EQ(ints.Count(), 2);
    EXPECT_EQ(ints.Find(kZeroHashInt)->value, 1);
    EXPECT_EQ(ints.Find(standInKey)->value, 2);
    ints.Remove(kZeroHashInt);
    EXPECT_EQ(ints.Find(kZeroHashInt), nullptr);
    EXPECT_EQ(ints.Find(standInKey)->value, 2);

    OpenHashMap<Obj*, Obj*> pointers(8);
    pointers.Insert(kZeroHashPointer, kZeroHashPointer);
    EXPECT_EQ(pointers.Find(kZeroHashPointer)->value, kZeroHashPointer);
    pointers.Remove(kZeroHashPointer);
    EXPECT_EQ(pointers.Count(), 0);
    EXPECT_EQ(pointers.Find(kZeroHashPointer), nullptr);

    OpenHashMap<const char*, int64_t> texts(8);
    texts.Insert(kZeroHashText, 5);
    texts.Insert("other", 6);
    EXPECT_EQ(texts.Find("key325707154")->value, 5);
    texts.Remove("key325707154");
    EXPECT_EQ(texts.Find(kZeroHashText), nullptr);
    EXPECT_EQ(texts.Find("other")->value, 6);
}

// Memory has run out where no error may be raised (the collector moving a
// remembered set): a map at its load bound that cannot grow refuses each
// new key and never fills past the bound, where every look-up would probe
// ever longer runs (a full table probes all of it). Keys it holds are still
// found and replaced; a map that must not lose a key (the collector's
// roots) takes it past the bound; with memory back it grows again.
TEST(OpenHashMap, AMapThatCannotGrowAtItsLoadBoundRefusesNewKeys)
{
    static int errors;
    errors = 0;
    MemoryManager::Init();
    void (*const saved)(const char*, int) = MemoryErrorCallback;
    MemoryErrorCallback = [](const char*, int) { ++errors; };
    OpenHashMap<Obj*, Obj*> map(16);
    uint64_t next = 1;
    for (; map.Count() <= map.GrowThreshold(); ++next)
        ASSERT_TRUE(map.Insert(FakePointer(64 * next), FakePointer(64 * next)));
    const int32_t full = map.Count();
    {
        MemoryManager_QuietScope quiet;
        MemoryManager::SetLimit(MemoryManager::TotalAllocated());
        for (int i = 0; i < 1000; ++i, ++next)
            EXPECT_FALSE(map.Insert(FakePointer(64 * next), FakePointer(64 * next))) << i;
        EXPECT_EQ(map.Count(), full);
        EXPECT_EQ(map.Capacity(), 16);
        EXPECT_TRUE(map.Insert(FakePointer(64), FakePointer(128)));
        EXPECT_EQ(map.Find(FakePointer(64))->value, FakePointer(128));
        EXPECT_EQ(map.Count(), full);
        EXPECT_TRUE(map.InsertEvenPastBound(FakePointer(64 * next), FakePointer(64 * next)));
        EXPECT_EQ(map.Count(), full + 1);
        MemoryManager::SetLimit(0);
    }
    EXPECT_EQ(errors, 0);
    for (uint64_t i = 2; i <= uint64_t(full); ++i)
        EXPECT_EQ(map.Find(FakePointer(64 * i))->value, FakePointer(64 * i)) << i;
    ExpectWellFormed(map);
    EXPECT_TRUE(map.Insert(FakePointer(64 * (next + 1)), FakePointer(1)));
    EXPECT_EQ(map.Capacity(), 32);
    EXPECT_EQ(map.Count(), full + 2);
    ExpectWellFormed(map);
    MemoryErrorCallback = saved;
}

TEST(OpenHashMap, NullPointerKeyIsIgnoredByRemove)
{
    OpenHashMap<Obj*, Obj*> map(8);
    map.Insert(nullptr, FakePointer(64));
    map.Remove(nullptr);
    EXPECT_EQ(map.Count(), 1);
    EXPECT_NE(map.Find(nullptr), nullptr);

    OpenHashMap<const char*, int64_t> texts(8);
    EXPECT_EQ(texts.Find(nullptr), nullptr);
}

TEST(OpenHashMap, EntriesAreSizedPerKeyKind)
{
    EXPECT_EQ(sizeof(OpenHashMap<int32_t, void*>::Entry), 16u);
    EXPECT_EQ(sizeof(OpenHashMap<Obj*, Obj*>::Entry), 24u);
    EXPECT_EQ(sizeof(OpenHashMap<const char*, void*>::Entry), 24u);
}

} // namespace
