// ds_map: the iteration order that the keys' CRC-32 gives (checked against
// zlib's CRC-32), the hash index of large maps (same order, same finds),
// set, replace and delete, copies between maps of other bucket counts, and
// the C-level functions the rest of the runner uses.
#include "DS_TestSupport.h"

#include "Files/Code/Code_TestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using dstest::Ds;
using dstest::Show;
using fntest::Value;

// The bucket of a string key as zlib computes its CRC-32 (the map's CRC has
// no final inversion).
uint32_t StringHash(const std::string& key)
{
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(key.data()), uInt(key.size()));
    return uint32_t(crc) ^ 0xFFFFFFFFu;
}
uint32_t RealHash(double d)
{
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(&d), 8);
    return uint32_t(crc) ^ 0xFFFFFFFFu;
}

// The keys of a map in iteration order, as find_first / find_next give them.
std::vector<std::string> KeysByFindNext(int32_t map)
{
    std::vector<std::string> keys;
    Value key = Ds("ds_map_find_first", {map});
    while (key.Kind() != KIND_UNDEFINED)
    {
        keys.push_back(Show(key));
        key = Ds("ds_map_find_next", {map, key});
    }
    return keys;
}

std::vector<std::string> KeysInOrder(const CDS_Map* map)
{
    std::vector<std::string> keys;
    map->ForEach([&](const DsMapEntry* e) { keys.push_back(Show(&e->key)); });
    return keys;
}

class DsMapTest : public ::testing::Test
{
protected:
    void SetUp() override { dstest::EnsureDsRegistered(); }
    void TearDown() override { DS_FreeAll(); }
};

TEST_F(DsMapTest, IterationFollowsTheBucketsOfTheKeysHashThenInsertionOrder)
{
    for (int32_t buckets : {256, 16, 1})
    {
        const int32_t map = int32_t(Ds("ds_map_create", {buckets}).Real());
        EXPECT_EQ(DsMap_Find(map)->BucketCount(), buckets);
        struct Expected
        {
            uint32_t bucket;
            int order;
            std::string shown;
        };
        std::vector<Expected> expected;
        for (int i = 0; i < 60; ++i)
        {
            const std::string key = "key" + std::to_string(i);
            Ds("ds_map_add", {map, key, i});
            expected.push_back({StringHash(key) & uint32_t(buckets - 1), i, "\"" + key + "\""});
        }
        for (int i = 0; i < 20; ++i)
        {
            Ds("ds_map_add", {map, double(i) / 4, i});
            expected.push_back({RealHash(double(i) / 4) & uint32_t(buckets - 1), 100 + i,
                                Show(&Value(double(i) / 4).Raw())});
        }
        std::stable_sort(expected.begin(), expected.end(),
                         [](const Expected& a, const Expected& b) { return a.bucket < b.bucket; });
        std::vector<std::string> order;
        for (const Expected& e : expected)
            order.push_back(e.shown);
        EXPECT_EQ(KeysByFindNext(map), order) << buckets << " buckets";
        EXPECT_EQ(Show(Ds("ds_map_find_last", {map})), order.back());
        EXPECT_EQ(Show(Ds("ds_map_find_previous", {map, Ds("ds_map_find_last", {map})})),
                  order[order.size() - 2]);
    }
    // "a" and "b": b's CRC has the lower low byte.
    const int32_t ab = int32_t(Ds("ds_map_create").Real());
    Ds("ds_map_add", {ab, "a", 1});
    Ds("ds_map_add", {ab, "b", 2});
    EXPECT_EQ(Show(Ds("ds_map_find_first", {ab})), "\"b\"");
}

// The buckets of a map are set up as they are first used: a map cleared,
// or emptied key by key, and filled again gives the order a fresh map gives,
// and an emptied map has no first or last key, whatever its bucket count
// (counts that do not fill a word of the buckets' bits among them).
TEST_F(DsMapTest, AMapClearedOrEmptiedAndFilledAgainKeepsTheOrderOfAFreshOne)
{
    for (int32_t buckets : {256, 130, 64, 65, 1})
    {
        SCOPED_TRACE(std::to_string(buckets) + " buckets");
        std::vector<Value> keys;
        for (int i = 0; i < 40; ++i)
            keys.push_back(Value("k" + std::to_string(i * 7)));
        for (int i = 0; i < 10; ++i)
            keys.push_back(Value(double(i) * 1.5));
        const auto fill = [&](int32_t map)
        {
            for (size_t i = 0; i < keys.size(); ++i)
                Ds("ds_map_add", {map, keys[i], int(i)});
        };
        const int32_t fresh = int32_t(Ds("ds_map_create", {buckets}).Real());
        fill(fresh);
        const std::vector<std::string> order = KeysByFindNext(fresh);
        ASSERT_EQ(order.size(), keys.size());

        const int32_t map = int32_t(Ds("ds_map_create", {buckets}).Real());
        EXPECT_EQ(Ds("ds_map_find_first", {map}).Kind(), KIND_UNDEFINED);
        EXPECT_EQ(Ds("ds_map_find_last", {map}).Kind(), KIND_UNDEFINED);
        fill(map);
        Ds("ds_map_clear", {map});
        EXPECT_EQ(Ds("ds_map_find_first", {map}).Kind(), KIND_UNDEFINED);
        EXPECT_EQ(Ds("ds_map_size", {map}).Real(), 0.0);
        fill(map);
        EXPECT_EQ(KeysByFindNext(map), order) << "after a clear";
        for (const Value& key : keys)
            Ds("ds_map_delete", {map, key});
        EXPECT_EQ(Ds("ds_map_find_first", {map}).Kind(), KIND_UNDEFINED);
        EXPECT_EQ(Ds("ds_map_find_last", {map}).Kind(), KIND_UNDEFINED);
        fill(map);
        EXPECT_EQ(KeysByFindNext(map), order) << "after every key was deleted";
        EXPECT_EQ(KeysInOrder(DsMap_Find(map)), order);
        EXPECT_EQ(Show(Ds("ds_map_find_last", {map})), order.back());
        EXPECT_EQ(Ds("ds_map_find_value", {map, keys[3]}).Real(), 3.0);
    }
}

TEST_F(DsMapTest, BucketCountsAreKeptWithinBounds)
{
    EXPECT_EQ(DsMap_Find(int32_t(Ds("ds_map_create", {0}).Real()))->BucketCount(), 1);
    EXPECT_EQ(DsMap_Find(int32_t(Ds("ds_map_create", {-7}).Real()))->BucketCount(), 1);
    EXPECT_EQ(DsMap_Find(int32_t(Ds("ds_map_create", {1 << 30}).Real()))->BucketCount(), 1 << 20);
}

TEST_F(DsMapTest, KeysOfOneKindOfNumberAndTheKindASetLeaves)
{
    const int32_t m = int32_t(Ds("ds_map_create").Real());
    EXPECT_EQ(Ds("ds_map_add", {m, 1.0, "real"}).Real(), 1.0);
    EXPECT_EQ(Ds("ds_map_add", {m, Value::Int64(1), "int64"}).Real(), 0.0) << "the same key";
    EXPECT_EQ(Ds("ds_map_add", {m, Value::Int32(1), "int32"}).Real(), 0.0);
    EXPECT_EQ(Ds("ds_map_add", {m, "1", "text"}).Real(), 1.0) << "a string is another key";
    // Setting 5 (int64) over the key 5.0 stores the new key's kind.
    Ds("ds_map_add", {m, 5.0, "five"});
    Ds("ds_map_set", {m, Value::Int64(5), "FIVE"});
    const DsMapEntry* e = DsMap_Find(m)->Find(&Value(5.0).Raw());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Show(&e->key), "i64:5");
    EXPECT_EQ(Show(&e->value), "\"FIVE\"");
    // Replace keeps the stored key.
    Ds("ds_map_replace", {m, 5.0, "again"});
    EXPECT_EQ(Show(&DsMap_Find(m)->Find(&Value(5.0).Raw())->key), "i64:5");
    EXPECT_EQ(DsMap_Find(m)->Size(), 3);
}

// The order a 256-bucket map must give keys added in this order.
std::vector<std::string> BucketOrder(const std::vector<const Value*>& inserted)
{
    std::vector<const Value*> sorted = inserted;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Value* a, const Value* b)
                     { return (DsMap_Hash(&a->Raw()) & 255) < (DsMap_Hash(&b->Raw()) & 255); });
    std::vector<std::string> order;
    for (const Value* v : sorted)
        order.push_back(Show(*v));
    return order;
}

TEST_F(DsMapTest, TheHashIndexOfALargeMapKeepsOrderFindsAndDeletes)
{
    // Real 0, a null pointer and a null struct all hash as eight zero bytes
    // but are three different keys: one group of equal hashes. (Vectors
    // hash alike too, but never compare equal, not even to themselves.)
    EXPECT_EQ(DsMap_Hash(&Value(0.0).Raw()), DsMap_Hash(&fntest::OfKind(KIND_OBJECT).Raw()));
    std::vector<Value> keys;
    for (int i = 0; i < 3000; ++i)
        keys.emplace_back("k" + std::to_string(i * 7919));
    keys.insert(keys.begin() + 1500, fntest::OfKind(KIND_OBJECT));
    keys.insert(keys.begin() + 10, Value(0.0));
    keys.insert(keys.begin() + 20, Value::Ptr(nullptr));
    auto* indexed = new CDS_Map();
    auto* plain = new CDS_Map(1 << 16); // so many buckets that it never needs an index
    std::vector<const Value*> inserted;
    for (size_t i = 0; i < keys.size(); ++i)
    {
        const Value v{int(i)};
        EXPECT_TRUE(indexed->Add(&keys[i].Raw(), &v.Raw()));
        EXPECT_TRUE(plain->Add(&keys[i].Raw(), &v.Raw()));
        inserted.push_back(&keys[i]);
    }
    EXPECT_EQ(KeysInOrder(indexed), BucketOrder(inserted));
    const Value zero(0.0);
    for (size_t i = 0; i < keys.size(); ++i)
    {
        const DsMapEntry* e = indexed->Find(&keys[i].Raw());
        ASSERT_NE(e, nullptr) << i;
        EXPECT_EQ(e->value.real, double(i));
        EXPECT_FALSE(indexed->Add(&keys[i].Raw(), &zero.Raw()));
    }
    // Delete every other key (members of the zero-hash group among them),
    // then add them back: they go to the ends of their buckets.
    for (size_t i = 0; i < keys.size(); i += 2)
    {
        indexed->Delete(&keys[i].Raw());
        plain->Delete(&keys[i].Raw());
        inserted.erase(std::find(inserted.begin(), inserted.end(), &keys[i]));
    }
    EXPECT_EQ(KeysInOrder(indexed), BucketOrder(inserted));
    for (size_t i = 0; i < keys.size(); ++i)
    {
        EXPECT_EQ(indexed->Find(&keys[i].Raw()) != nullptr, i % 2 == 1) << i;
        EXPECT_EQ(plain->Find(&keys[i].Raw()) != nullptr, i % 2 == 1) << i;
    }
    for (size_t i = 0; i < keys.size(); i += 2)
    {
        indexed->Add(&keys[i].Raw(), &zero.Raw());
        inserted.push_back(&keys[i]);
    }
    EXPECT_EQ(KeysInOrder(indexed), BucketOrder(inserted));
    EXPECT_EQ(indexed->Size(), int32_t(keys.size()));
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_NE(indexed->Find(&keys[i].Raw()), nullptr) << i;
    indexed->Clear();
    EXPECT_EQ(indexed->Find(&keys[1].Raw()), nullptr);
    delete indexed;
    delete plain;
}

TEST_F(DsMapTest, ACopyTakesTheEntriesInTheSourceOrderIntoItsOwnBuckets)
{
    const int32_t source = int32_t(Ds("ds_map_create").Real());
    const int32_t small = int32_t(Ds("ds_map_create", {1}).Real());
    for (const char* k : {"c", "a", "b"})
        Ds("ds_map_add", {source, k, k});
    Ds("ds_map_add", {small, "old", 0});
    Ds("ds_map_copy", {small, source});
    // One bucket: the source's iteration order (b, c, a) becomes insertion order.
    EXPECT_EQ(dstest::ShowMap(DsMap_Find(small)), "{\"b\":\"b\",\"c\":\"c\",\"a\":\"a\"}");
}

// Walks with find_first / find_next and find_last / find_previous meet
// every key once, in iteration order, on maps large and small, indexed or
// not, of one bucket or of a million mostly empty ones, and on keys that
// compare equal within the epsilon while they differ in their bits (two
// keys: a walk that took the one for the other never ended). A walk may
// delete the key it stands on (once it has the next one) or keys it has
// passed without missing or repeating any other; keys deleted ahead of it
// are not met.
TEST_F(DsMapTest, AWalkMeetsEveryKeyOnceWhateverItDeletesBehindIt)
{
    struct WalkMap
    {
        const char* name;
        int32_t buckets;
        std::vector<Value> keys;
    };
    std::vector<WalkMap> maps = {{"20,000 integer keys", 256, {}},
                                 {"5,000 string keys", 256, {}},
                                 {"keys within the epsilon of each other", 256, {}},
                                 {"one bucket", 1, {}},
                                 {"a million buckets", 1 << 20, {}}};
    for (int i = 0; i < 20000; ++i)
        maps[0].keys.emplace_back(i);
    for (int i = 0; i < 5000; ++i)
        maps[1].keys.emplace_back("name " + std::to_string(i * 7));
    for (const double d : {0.1, 0.1 + 1e-12, 5.0, 5.0 + 1e-12, 7.0})
        maps[2].keys.emplace_back(d);
    maps[2].keys.emplace_back("a");
    for (int i = 0; i < 300; ++i)
    {
        maps[3].keys.emplace_back(i * 3);
        maps[4].keys.emplace_back("k" + std::to_string(i));
    }
    enum class Deletes
    {
        None,
        TheCurrentKey,
        EveryKeyPassed,
        KeysAhead,
    };
    struct Direction
    {
        const char* first;
        const char* next;
    };
    for (const WalkMap& shape : maps)
    {
        for (const Direction direction : {Direction{"ds_map_find_first", "ds_map_find_next"},
                                          Direction{"ds_map_find_last", "ds_map_find_previous"}})
        {
            for (const Deletes deletes :
                 {Deletes::None, Deletes::TheCurrentKey, Deletes::EveryKeyPassed, Deletes::KeysAhead})
            {
                SCOPED_TRACE(std::string(shape.name) + ", from " + direction.first + ", deletes " +
                             std::to_string(int(deletes)));
                const int32_t map = int32_t(Ds("ds_map_create", {shape.buckets}).Real());
                for (size_t i = 0; i < shape.keys.size(); ++i)
                    Ds("ds_map_add", {map, shape.keys[i], int(i)});
                ASSERT_EQ(Ds("ds_map_size", {map}).Real(), double(shape.keys.size()));
                // Keys are told by their values: their places in shape.keys.
                std::vector<int> expected;
                DsMap_Find(map)->ForEach([&](const DsMapEntry* e)
                                         { expected.push_back(int(e->value.real)); });
                if (direction.next == std::string("ds_map_find_previous"))
                    std::reverse(expected.begin(), expected.end());
                std::vector<int> met;
                Value previous;
                Value key = Ds(direction.first, {map});
                while (key.Kind() != KIND_UNDEFINED && met.size() <= shape.keys.size())
                {
                    met.push_back(int(Ds("ds_map_find_value", {map, key}).Real()));
                    if (deletes == Deletes::KeysAhead && met.size() == 1)
                    {
                        // Every third key after the first goes before it is met.
                        std::vector<int> kept;
                        for (size_t i = 0; i < expected.size(); ++i)
                        {
                            if (i % 3 != 0 || i == 0)
                                kept.push_back(expected[i]);
                            else
                                Ds("ds_map_delete", {map, shape.keys[size_t(expected[i])]});
                        }
                        expected = kept;
                    }
                    const Value next = Ds(direction.next, {map, key});
                    if (deletes == Deletes::TheCurrentKey)
                        Ds("ds_map_delete", {map, key});
                    if (deletes == Deletes::EveryKeyPassed && previous.Kind() != KIND_UNDEFINED)
                        Ds("ds_map_delete", {map, previous});
                    previous = key;
                    key = next;
                }
                EXPECT_EQ(met, expected);
                const size_t left = deletes == Deletes::TheCurrentKey    ? 0
                                    : deletes == Deletes::EveryKeyPassed ? 1
                                                                         : expected.size();
                EXPECT_EQ(Ds("ds_map_size", {map}).Real(), double(left));
                Ds("ds_map_destroy", {map});
            }
        }
    }
}

TEST_F(DsMapTest, CLevelFunctionsOfTheRunnerAndTheirChecks)
{
    const int32_t m = DsMap_Create();
    EXPECT_TRUE(DsMap_AddIntValue(m, "i", 3));
    EXPECT_TRUE(DsMap_AddRealValue(m, "r", 2.5));
    EXPECT_TRUE(DsMap_AddInt64Value(m, "j", int64_t(1) << 40));
    EXPECT_TRUE(DsMap_AddStringValue(m, "s", "text"));
    EXPECT_FALSE(DsMap_AddStringValue(m, "s", "again"));
    EXPECT_EQ(DsMap_AddRealChecked(m, "r", 9.0), 1) << "1 also when the key was there";
    EXPECT_EQ(DsMap_AddBool(m, "b", true), 1);
    EXPECT_EQ(dstest::ShowMap(DsMap_Find(m)),
              "{\"b\":true,\"j\":i64:1099511627776,\"r\":2.5,\"i\":3,\"s\":\"text\"}");
    EXPECT_EQ(testsupport::ErrorOf([] { DsMap_AddIntValue(1 << 24, "x", 1); }),
              "Data structure with index does not exist.");
    const int32_t list = DsList_Create();
    EXPECT_TRUE(DsMap_AddList(m, "l", list));
    EXPECT_FALSE(DsMap_AddList(m, "l2", 1 << 24));
    EXPECT_EQ(Ds("ds_map_is_list", {m, "l"}).Real(), 1.0);
    DsMap_Clear(1 << 24); // nothing
    DsMap_Destroy(1 << 24);
    DsMap_Clear(m);
    EXPECT_EQ(DsList_Find(list), nullptr) << "the cleared map's list went with it";
    DsMap_Destroy(m);
    EXPECT_EQ(DsMap_Get(m), nullptr);
}

} // namespace
