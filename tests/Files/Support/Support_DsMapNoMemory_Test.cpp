// A ds_map change that runs out of memory leaves the map exactly as it was,
// in every view a game has of it (size, exists, find, the walks forward and
// backward, its text, a copy of it), whether the failure raises the game's
// error or, where none can be raised, only gives no memory; and once memory
// is back the same change, and deleting its key again, give what they give
// on a map that never failed. The memory manager's limit stands in for a
// machine that has no more, at several rooms, so that each allocation of a
// change (its entry, the index made or grown, a copy's table) is the one
// that fails in one of them.
#include "DS_TestSupport.h"

#include "TestSupport/TestMemoryShortage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

using dstest::Ds;
using dstest::Show;
using fntest::Value;

int32_t NewMap()
{
    return int32_t(Ds("ds_map_create").Real());
}

// The keys of a walk from one end, each with its value; a walk that runs
// past the map's size is cut short (and shows it).
std::string Walk(int32_t map, const char* first, const char* next)
{
    const int64_t size = int64_t(Ds("ds_map_size", {map}).Real());
    std::string text;
    int64_t steps = 0;
    for (Value k = Ds(first, {map}); k.Kind() != KIND_UNDEFINED; k = Ds(next, {map, k}))
    {
        if (++steps > size)
            return text + " ...past the size";
        text += " " + Show(k) + "=" + Show(Ds("ds_map_find_value", {map, k}));
    }
    return text;
}

// Everything a game can see of a map.
std::string Views(int32_t map, const std::vector<Value>& probes)
{
    std::string text = "size " + Show(Ds("ds_map_size", {map}));
    for (const Value& p : probes)
    {
        text += "\n" + Show(p) + ": exists " + Show(Ds("ds_map_exists", {map, p})) + ", value " +
                Show(Ds("ds_map_find_value", {map, p}));
    }
    text += "\nforward:" + Walk(map, "ds_map_find_first", "ds_map_find_next");
    text += "\nbackward:" + Walk(map, "ds_map_find_last", "ds_map_find_previous");
    text += "\ntext: " + Ds("ds_map_write", {map}).Text();
    const int32_t copy = NewMap();
    Ds("ds_map_copy", {copy, map});
    text += "\ncopy: " + Ds("ds_map_write", {copy}).Text();
    // Its keys go first: the containers it would own are the map's.
    for (int64_t left = int64_t(Ds("ds_map_size", {copy}).Real()); left > 0; --left)
        Ds("ds_map_delete", {copy, Ds("ds_map_find_first", {copy})});
    Ds("ds_map_destroy", {copy});
    return text;
}

// The first line where two views differ (the views of a large map are long).
std::string Difference(const std::string& got, const std::string& want)
{
    size_t line = 0;
    for (size_t at = 0; at < got.size() && at < want.size(); ++at)
    {
        if (got[at] != want[at])
        {
            const size_t start = got.rfind('\n', at) == std::string::npos ? 0 : got.rfind('\n', at) + 1;
            return "line " + std::to_string(line) + " from " + std::to_string(at - start) + ": " +
                   got.substr(at, 80) + "\n  instead of: " + want.substr(at, 80);
        }
        line += got[at] == '\n' ? 1 : 0;
    }
    return "one ends first: " + std::to_string(got.size()) + " against " + std::to_string(want.size());
}

// The maps a change may find: a few keys; one whose next key makes its hash
// index (with 64 keys and more than twice as many keys as buckets: of 16
// buckets, 64 keys, and the index of 256 entries is 4 KB); one whose index
// is at its load bound, so that a new key must grow it (those 256 entries
// hold 153 keys before they double); a map of one bucket about to be
// indexed. The default 256 buckets index and grow alike, at eight times as
// many keys.
struct MapKind
{
    const char* name;
    int32_t buckets;
    int32_t keys;
    bool mustGrow; // the change needs a block no room below 40 KB holds
};
const MapKind kMapKinds[] = {
    {"a few keys", 256, 3, false},
    {"about to be indexed", 16, 64, true},
    {"index at its load bound", 16, 154, true},
    {"one bucket about to be indexed", 1, 64, false},
};

int32_t MakeMap(const MapKind& kind)
{
    const int32_t map = int32_t(Ds("ds_map_create", {kind.buckets}).Real());
    for (int32_t i = 0; i < kind.keys; ++i)
        Ds("ds_map_add", {map, "key " + std::to_string(i), i});
    return map;
}

// One change of a map by key: what it needs is made beforehand (outside
// any limit) by prepare, for the map and for its twin alike.
struct Way
{
    const char* name;
    std::function<Value(int32_t map)> prepare;
    std::function<void(int32_t map, const Value& key, const Value& prepared)> change;
};

Value NoPreparation(int32_t)
{
    return Value();
}

// The map's keys and the new one, as the source of a copy.
Value SourceWithNewKey(int32_t map, const Value& key)
{
    const int32_t source = NewMap();
    Ds("ds_map_copy", {source, map});
    Ds("ds_map_set", {source, key, "copied"});
    return Value(source);
}

Value NewKey()
{
    return Value("the new key");
}

std::vector<Way> Ways()
{
    const auto builtin = [](const char* name) {
        return [name](int32_t map, const Value& key, const Value&) { Ds(name, {map, key, "new"}); };
    };
    return {
        {"ds_map_set", NoPreparation, builtin("ds_map_set")},
        {"ds_map_set_pre", NoPreparation, builtin("ds_map_set_pre")},
        {"ds_map_set_post", NoPreparation, builtin("ds_map_set_post")},
        {"ds_map_add", NoPreparation, builtin("ds_map_add")},
        {"ds_map_replace", NoPreparation, builtin("ds_map_replace")},
        {"ds_map_add_list", [](int32_t) { return Ds("ds_list_create"); },
         [](int32_t map, const Value& key, const Value& list) {
             Ds("ds_map_add_list", {map, key, list});
         }},
        {"ds_map_add_map", [](int32_t) { return Ds("ds_map_create"); },
         [](int32_t map, const Value& key, const Value& nested) {
             Ds("ds_map_add_map", {map, key, nested});
         }},
        {"ds_map_copy", [](int32_t map) { return SourceWithNewKey(map, NewKey()); },
         [](int32_t map, const Value&, const Value& source) {
             Ds("ds_map_copy", {map, source});
         }},
        {"ds_map_read",
         [](int32_t map)
         {
             const Value source = SourceWithNewKey(map, NewKey());
             const Value text = Ds("ds_map_write", {source});
             Ds("ds_map_destroy", {source});
             return text;
         },
         [](int32_t map, const Value&, const Value& text) {
             Ds("ds_map_read", {map, text});
         }},
        {"DsMap_AddReal (native extensions)", NoPreparation,
         [](int32_t map, const Value& key, const Value&) { DsMap_AddReal(map, key.Text().c_str(), 7.0); }},
    };
}

class DsMapNoMemory : public ::testing::Test
{
protected:
    void SetUp() override { dstest::EnsureDsRegistered(); }
    void TearDown() override { DS_FreeAll(); }

    // The change with room bytes to spare; true when it raised.
    static bool Attempt(const std::function<void()>& change, int64_t room, bool quiet)
    {
        // Cells of a map's sizes given back to the pools just before, as a
        // game that let go of a little has them.
        {
            CDS_Map scratch;
            for (int i = 0; i < 4; ++i)
                scratch.AddKeyValue(("scratch " + std::to_string(i)).c_str(), nullptr, i);
        }
        return GameMemoryErrors::Short(change, room, quiet);
    }

    GameMemoryErrors errors;
};

TEST_F(DsMapNoMemory, AChangeThatFindsNoMemoryLeavesTheMapExactlyAsItWas)
{
    const Value key = NewKey();
    const std::vector<Value> probes = {key, Value("key 0"), Value("key 2")};
    for (const MapKind& kind : kMapKinds)
    {
        for (const Way& way : Ways())
        {
            for (const bool quiet : {false, true})
            {
                SCOPED_TRACE(std::string(kind.name) + ", " + way.name + (quiet ? ", quiet" : ", raising"));
                int failures = 0;
                int successes = 0;
                for (const int64_t room :
                     {int64_t(0), int64_t(2) << 10, int64_t(40) << 10, int64_t(16) << 20})
                {
                    SCOPED_TRACE("room " + std::to_string(room));
                    const int32_t map = MakeMap(kind);
                    const int32_t twin = MakeMap(kind);
                    const Value prepared = way.prepare(map);
                    way.change(twin, key, prepared);
                    const std::string changed = Views(twin, probes);
                    const std::string before = Views(map, probes);
                    ASSERT_TRUE(changed != before);

                    const bool raised = Attempt([&] { way.change(map, key, prepared); }, room, quiet);
                    const std::string after = Views(map, probes);
                    if (raised || after != changed)
                    {
                        ++failures;
                        ASSERT_TRUE(after == before)
                            << (raised ? "raised: " : "found no memory: ") << Difference(after, before);
                        // With memory back: the change once, and its key
                        // deleted, as on the map that never failed.
                        way.change(map, key, prepared);
                        const std::string again = Views(map, probes);
                        ASSERT_TRUE(again == changed) << "the change again: " << Difference(again, changed);
                    }
                    else
                    {
                        ++successes;
                    }
                    Ds("ds_map_delete", {map, key});
                    Ds("ds_map_delete", {twin, key});
                    const std::string deleted = Views(map, probes);
                    const std::string twinDeleted = Views(twin, probes);
                    EXPECT_TRUE(deleted == twinDeleted)
                        << "its key deleted: " << Difference(deleted, twinDeleted);
                    Ds("ds_map_destroy", {twin});
                    Ds("ds_map_destroy", {map});
                }
                EXPECT_GT(successes, 0);
                if (kind.mustGrow)
                    EXPECT_GE(failures, 2) << "no room below 40 KB holds what the change needs";
            }
        }
    }
}

} // namespace
