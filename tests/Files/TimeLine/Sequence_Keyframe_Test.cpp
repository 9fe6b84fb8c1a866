// Change stamps, keyframe stores and their searches: adding keys in time
// order, the key covering a time, the ranges a head passes in one step
// under each loop mode, and how a change below a store reaches it.
#include "Files/TimeLine/Sequence_Manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// A store of graphic keys at the given times and lengths.
CKeyFrameStore* Store(const std::vector<std::pair<float, float>>& keys, bool stretch = false)
{
    auto* store = new CKeyFrameStore(TRACK_GRAPHIC);
    for (const auto& [time, length] : keys)
    {
        KeyChannelMap* map = KeyChannelMap_New();
        CTrackKeyBase* data = TrackKey_New(TRACK_GRAPHIC);
        data->m_channel = 0;
        map->Insert(0, data);
        EXPECT_TRUE(store->AddKeyframe(stretch, false, map, time, length));
    }
    return store;
}

std::vector<float> Times(const CKeyFrameStore* store)
{
    std::vector<float> times;
    for (int32_t i = 0; i < store->GetNumKeys(); ++i)
        times.push_back(store->Key(i)->m_time);
    return times;
}

// The key covering t ("none") and the next key ("-" when not written).
std::string At(const CKeyFrameStore* store, float t)
{
    Keyframe* key = nullptr;
    Keyframe* next = nullptr;
    store->FindKeyAt(&key, &next, t);
    if (key == nullptr)
        return "none";
    return std::to_string(int(key->m_time)) + "/" + (next != nullptr ? std::to_string(int(next->m_time)) : "-");
}

// The keys met in one step, in the order met, as their times.
std::vector<float> Passed(const CKeyFrameStore* store, int32_t mode, bool inclusive, bool wrapped, float stepTime,
                          float length, float from, float to, float direction, bool* found = nullptr)
{
    int32_t first[2], last[2];
    const bool any = store->FindKeysInRange(mode, first, last, inclusive, wrapped, stepTime, length, from, to,
                                            direction);
    if (found != nullptr)
        *found = any;
    std::vector<float> times;
    KeyRanges_Visit(store, first, last, [&](Keyframe* k) { times.push_back(k->m_time); });
    return times;
}

using Times_ = std::vector<float>;

} // namespace

TEST(SequenceStamps, NewObjectsTakeTheCounterAndChangesShowAbove)
{
    auto* a = new CCurvePoint();
    auto* b = new CCurvePoint();
    EXPECT_EQ(a->m_modifiedStamp, a->m_propagatedStamp);
    EXPECT_EQ(b->m_modifiedStamp, a->m_modifiedStamp + 1);
    const int32_t before = b->m_modifiedStamp;
    EXPECT_FALSE(b->IsModifiedSince(before));
    b->MarkModified();
    EXPECT_TRUE(b->IsModifiedSince(before));
    // A fresh game starts the counter again.
    Sequence_ResetCounters();
    EXPECT_EQ(Sequence_GetChangeStamp(), 1);
    EXPECT_EQ(Sequence_NextTrackId(), 0);
}

TEST(KeyframeStores, KeysStayInTimeOrderAndEqualTimesAreRefused)
{
    CKeyFrameStore* store = Store({{10, 1}, {0, 1}, {5, 1}});
    EXPECT_EQ(Times(store), (Times_{0, 5, 10}));
    KeyChannelMap* map = KeyChannelMap_New();
    EXPECT_FALSE(store->AddKeyframe(false, false, map, 5.0f, 1.0f));
    delete map;
    map = KeyChannelMap_New();
    EXPECT_FALSE(store->AddKeyframe(false, false, map, -0.0f, 1.0f));
    delete map;
    EXPECT_EQ(store->GetNumKeys(), 3);
    // The store is marked after its new key.
    EXPECT_GT(store->m_modifiedStamp, store->Key(2)->m_modifiedStamp);
    // A first channel is the lowest occupied slot of the map.
    EXPECT_NE(store->Key(0)->FirstChannel(), nullptr);
    EXPECT_EQ(store->Key(0)->Channel(1), nullptr);
}

TEST(KeyframeStores, TheKeyAtATime)
{
    CKeyFrameStore* spans = Store({{0, 4}, {10, 4}});
    const struct
    {
        float t;
        const char* want;
    } spanCases[] = {{3.9f, "0/10"}, {4.0f, "none"}, {10.0f, "10/-"}, {14.0f, "none"}, {-1.0f, "none"}};
    for (const auto& c : spanCases)
        EXPECT_EQ(At(spans, c.t), c.want) << c.t;

    CKeyFrameStore* stretched = Store({{0, 0}, {10, 0}, {20, 0}}, true);
    EXPECT_EQ(At(stretched, 15.0f), "10/20");
    EXPECT_EQ(At(stretched, 25.0f), "20/-");
    EXPECT_EQ(At(stretched, 1000000.0f), "20/-");

    // A stretched key followed by one of length 2.
    auto* mixed = new CKeyFrameStore(TRACK_GRAPHIC);
    mixed->AddKeyframe(true, false, KeyChannelMap_New(), 0.0f, 0.0f);
    mixed->AddKeyframe(false, false, KeyChannelMap_New(), 10.0f, 2.0f);
    EXPECT_EQ(At(mixed, 9.99f), "0/10");
    EXPECT_EQ(At(mixed, 11.0f), "10/-");
    EXPECT_EQ(At(mixed, 12.0f), "none");
    // A key of length 0 covers nothing; an empty store finds nothing.
    EXPECT_EQ(At(Store({{5, 0}}), 5.0f), "none");
    EXPECT_EQ(At(new CKeyFrameStore(TRACK_GRAPHIC), 0.0f), "none");
    // With the end rule, the last key counts at a head equal to the length
    // when it ends there.
    EXPECT_EQ(Sequence_KeyAtHead(spans, 14.0f, 14.0f), spans->Key(1));
    EXPECT_EQ(Sequence_KeyAtHead(spans, 14.0f, 20.0f), nullptr);
}

TEST(KeyframeStores, KeysPassedInOneStepUnderEachLoopMode)
{
    CKeyFrameStore* keys = Store({{0, 0}, {5, 0}, {10, 0}});
    struct Case
    {
        const char* what;
        int32_t mode;
        bool inclusive, wrapped;
        float stepTime, length, from, to, direction;
        Times_ want;
    };
    const Case cases[] = {
        {"once forward 0..5", 0, false, false, 1, 10, 0, 5, 1, {0}},
        {"once forward 5..10 inclusive", 0, true, false, 1, 10, 5, 10, 1, {5, 10}},
        {"once forward 5..10", 0, false, false, 1, 10, 5, 10, 1, {5}},
        {"once backward 10..0 inclusive", 0, true, false, 1, 10, 10, 0, -1, {10, 5, 0}},
        {"once backward 10..0", 0, false, false, 1, 10, 10, 0, -1, {10, 5}},
        {"loop wrapped 8..2", 1, false, true, 1, 10, 8, 2, 1, {0}},
        {"loop wrapped 8..2 inclusive", 1, true, true, 1, 10, 8, 2, 1, {10, 0}},
        {"loop from the very end inclusive", 1, true, true, 1, 10, 10, 2, 1, {0}},
        {"loop backward wrapped 2..8", 1, true, true, 1, 10, 2, 8, -1, {0, 10}},
        {"pingpong bounced at the end", 2, true, false, 1, 10, 9.5f, 9.5f, -1, {10}},
        {"pingpong plain step", 2, true, false, 1, 10, 3, 6, 1, {5}},
        {"loop mode 3", 3, true, false, 1, 10, 0, 10, 1, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Passed(keys, c.mode, c.inclusive, c.wrapped, c.stepTime, c.length, c.from, c.to, c.direction),
                  c.want)
            << c.what;
    bool found = true;
    Passed(keys, 3, true, false, 1, 10, 0, 10, 1, &found);
    EXPECT_FALSE(found);
    // A key that spans the whole step is met even when the head stood still.
    CKeyFrameStore* wide = Store({{0, 10}});
    EXPECT_EQ(Passed(wide, 0, false, false, 1, 10, 4, 4, 1), (Times_{0}));
    // The ping-pong bounce: range 0 runs forward from 9.5 to the end, with
    // no boundary key, range 1 back from the end.
    int32_t first[2], last[2];
    CKeyFrameStore* bounce = Store({{9.7f, 0}, {10, 0}});
    ASSERT_TRUE(bounce->FindKeysInRange(2, first, last, true, false, 1, 10, 9.5f, 9.5f, -1));
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(last[0], 0);
    EXPECT_EQ(first[1], 1);
    EXPECT_EQ(last[1], 0);
}

TEST(KeyframeStores, ChangesBelowAStoreReachIt)
{
    CKeyFrameStore* store = Store({{0, 1}, {1, 1}});
    const int32_t before = Sequence_NextChangeStamp();
    EXPECT_FALSE(store->IsModifiedSince(before));
    CTrackKeyBase* data = store->Key(1)->FirstChannel();
    data->MarkModified();
    EXPECT_TRUE(store->IsModifiedSince(before));
    EXPECT_EQ(store->m_modifiedStamp, data->m_modifiedStamp);

    // A real key reports the table curve it names, not itself.
    auto* reals = new CKeyFrameStore(TRACK_REAL);
    CAnimCurve* curve = AnimCurveManager_NewCurve();
    auto* key = static_cast<CRealTrackKey*>(TrackKey_New(TRACK_REAL));
    key->m_channel = 0;
    key->m_curveIndex = curve->m_id;
    KeyChannelMap* map = KeyChannelMap_New();
    map->Insert(0, key);
    reals->AddKeyframe(false, false, map, 0.0f, 10.0f);
    const int32_t stamp = Sequence_NextChangeStamp();
    key->MarkModified();
    EXPECT_FALSE(reals->IsModifiedSince(stamp));
    curve->MarkModified();
    EXPECT_TRUE(reals->IsModifiedSince(stamp));
}
