// The asynchronous event list and the ds_maps its events carry.
#include "Files/Code/Code_Exception.h"
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/Support/Support_DsMap.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{

// Checks the shared list of asynchronous entries and the ds_maps they carry. A producer fills a
// map and queues it with an event kind; DrainAll then pops entries from the front, asks the
// completion for kind and map, and lets the clean-up free the map before the entry is deleted.
// MapText turns a stored value into text for the checks, with markers for a missing map or key.
// The list outlives a test, so each test that uses it leaves it empty for the next.
std::string MapText(int32_t index, const char* key)
{
    CDS_Map* map = DsMap_Get(index);
    if (map == nullptr)
        return "<no map>";
    ScopedRValue k;
    MakeStringValue(&k.v, key);
    const DsMapEntry* e = map->Find(&k.v);
    if (e == nullptr)
        return "<absent>";
    if ((e->value.kind & KIND_MASK) == KIND_STRING)
        return e->value.str->Text();
    // to_string prints six decimals, so a stored 1.0 is compared as "1.000000".
    return std::to_string(e->value.real);
}

// Unlinks every entry in list order and gives (event kind, map) of each,
// as the step's drain takes them.
std::vector<std::pair<int32_t, int32_t>> DrainAll()
{
    std::vector<std::pair<int32_t, int32_t>> out;
    // Both scopes last for the whole drain and are left in reverse order on return. Keep the order
    // in which they are entered: threads that take two locks in opposite orders can block each
    // other.
    HttpMutexScope http;
    DsMutexScope ds;
    while (HTTP_REQ_CONTEXT* entry = Async_PopFirst())
    {
        EXPECT_EQ(entry->m_status, ASYNC_STATUS_COMPLETE);
        int32_t map = -1;
        const int32_t kind = entry->m_completion(entry, entry->m_userData, &map);
        out.emplace_back(kind, map);
        // Has to follow the completion, because it frees the map whose index was just taken, and
        // precede the delete, because it works on the entry.
        entry->m_cleanup(entry);
        delete entry;
    }
    return out;
}

} // namespace

TEST(AsyncEvents, EventsComeOutInTheOrderTheyWentIn)
{
    // Each key comes with a real and a text; with a null text the real is stored. So "id" reads
    // 1.000000, while "name" reads "first" and its 0.0 is ignored.
    const int32_t a = DsMap_CreateWith(2, "id", 1.0, nullptr, "name", 0.0, "first");
    const int32_t b = DsMap_CreateWith(1, "id", 2.0, nullptr);
    Async_QueueEvent(a, 62);
    Async_QueueEventWithBuffer(b, -1, 70);
    EXPECT_EQ(MapText(a, "name"), "first");
    EXPECT_EQ(MapText(a, "id"), "1.000000");
    const auto drained = DrainAll();
    ASSERT_EQ(drained.size(), 2u);
    EXPECT_EQ(drained[0], std::make_pair(62, a));
    EXPECT_EQ(drained[1], std::make_pair(70, b));
    // The clean-up freed both maps.
    EXPECT_EQ(DsMap_Get(a), nullptr);
    EXPECT_EQ(DsMap_Get(b), nullptr);
}

TEST(AsyncEvents, EntriesWithoutTheAppendFlagGoToTheFront)
{
    HTTP_REQ_CONTEXT* back = new HTTP_REQ_CONTEXT("http://a", 4, nullptr, nullptr, nullptr, true);
    HTTP_REQ_CONTEXT* front = new HTTP_REQ_CONTEXT(nullptr, 0, nullptr, nullptr, nullptr, false);
    EXPECT_EQ(Async_First(), front);
    EXPECT_EQ(front->m_next, back);
    EXPECT_EQ(front->m_id, back->m_id + 1);
    EXPECT_STREQ(back->m_url, "http://a");
    EXPECT_EQ(back->m_data[3], 0xFF);
    EXPECT_EQ(back->m_status, ASYNC_STATUS_NEW);
    EXPECT_EQ(back->m_httpStatus, 200);
    EXPECT_EQ(back->m_contentLength, -1);
    EXPECT_TRUE(back->m_active);

    // Lines may end in CR LF or in LF alone. The one without a colon is skipped, so three lines
    // give two entries, and the blank after the colon is not part of the value.
    back->SetResponseHeaders("Content-Type: text/plain\r\nno colon here\r\nX-Count: 3\n");
    CDS_Map* headers = DsMap_Get(back->m_headerMap);
    ASSERT_NE(headers, nullptr);
    EXPECT_EQ(headers->Size(), 2);
    EXPECT_EQ(MapText(back->m_headerMap, "Content-Type"), "text/plain");
    EXPECT_EQ(MapText(back->m_headerMap, "X-Count"), "3");
    // Copied out because back is deleted before the last check, which shows that the delete frees
    // the header map.
    const int32_t headerMap = back->m_headerMap;

    EXPECT_TRUE(Async_Remove(front));
    EXPECT_TRUE(Async_Remove(back));
    EXPECT_EQ(Async_First(), nullptr);
    delete front;
    delete back;
    EXPECT_EQ(DsMap_Get(headerMap), nullptr);
}

TEST(AsyncEvents, ProducersOnOtherThreadsKeepTheirOrder)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 50;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
    {
        producers.emplace_back(
            [t]
            {
                // The number tells who sent it and in which turn: thread 2's seventh event has i =
                // 6 and carries 2006 under kind 62. With 50 events per thread the ranges cannot
                // overlap.
                for (int i = 0; i < kEach; ++i)
                    Async_QueueEvent(DsMap_CreateWith(1, "n", double(t * 1000 + i), nullptr), 60 + t);
            });
    }
    for (std::thread& p : producers)
        p.join();
    // Holds the sequence number due next from each thread. Threads may interleave freely; within
    // one thread a swap or a gap breaks the match.
    std::vector<int> next(kThreads, 0);
    int count = 0;
    // Here map is the number stored under "n", not a map index. The walk leaves the entries
    // linked, so DrainAll below finds them again and runs each completion a second time.
    for (const auto& [kind, map] :
         [&]
         {
             std::vector<std::pair<int32_t, double>> seen;
             HttpMutexScope http;
             for (HTTP_REQ_CONTEXT* e = Async_First(); e != nullptr; e = e->m_next)
             {
                 int32_t m = -1;
                 const int32_t k = e->m_completion(e, e->m_userData, &m);
                 seen.emplace_back(k, std::stod(MapText(m, "n")));
             }
             return seen;
         }())
    {
        const int t = kind - 60;
        EXPECT_EQ(map, t * 1000 + next[t]);
        ++next[t];
        ++count;
    }
    EXPECT_EQ(count, kThreads * kEach);
    EXPECT_EQ(DrainAll().size(), size_t(kThreads * kEach));
}

TEST(AsyncEvents, ManyQueuedEventsAllArriveInOrder)
{
    // A peer flooding small packets queues this many events in one step.
    constexpr int kCount = 100000;
    std::vector<int32_t> maps;
    maps.reserve(kCount);
    for (int i = 0; i < kCount; ++i)
    {
        maps.push_back(DsMap_CreateWith(0));
        // Alternates the two ways of queueing to show that they share one order. Kinds cycle from
        // 60 to 75: i = 17 takes the buffer variant under kind 61.
        if (i % 2 == 0)
            Async_QueueEvent(maps.back(), 60 + i % 16);
        else
            Async_QueueEventWithBuffer(maps.back(), -1, 60 + i % 16);
    }
    const auto drained = DrainAll();
    ASSERT_EQ(drained.size(), size_t(kCount));
    // Counted rather than checked one by one, so a broken order gives one failure instead of up to
    // 100000.
    int outOfOrder = 0;
    for (int i = 0; i < kCount; ++i)
        outOfOrder += drained[size_t(i)] != std::make_pair(60 + i % 16, maps[size_t(i)]) ? 1 : 0;
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(Async_First(), nullptr);
    EXPECT_EQ(DsMap_Get(maps.front()), nullptr);
    EXPECT_EQ(DsMap_Get(maps.back()), nullptr);
}

namespace
{

// The ids of the list's entries, first to last.
std::vector<int32_t> ListIds()
{
    std::vector<int32_t> ids;
    HttpMutexScope http;
    for (HTTP_REQ_CONTEXT* e = Async_First(); e != nullptr; e = e->m_next)
        ids.push_back(e->m_id);
    return ids;
}

// The constructor puts the entry on the list, so calling this is already the insertion; the caller
// deletes the entry later.
HTTP_REQ_CONTEXT* NewEntry(bool appendAtBack)
{
    return new HTTP_REQ_CONTEXT(nullptr, 0, nullptr, nullptr, nullptr, appendAtBack);
}

} // namespace

TEST(AsyncEvents, AppendsAfterRemovalsFromTheMiddleAndTheEndFollowTheLastEntry)
{
    // A front entry on an empty list is also its last: an append goes behind it.
    HTTP_REQ_CONTEXT* a = NewEntry(false);
    HTTP_REQ_CONTEXT* b = NewEntry(true);
    HTTP_REQ_CONTEXT* c = NewEntry(true);
    HTTP_REQ_CONTEXT* d = NewEntry(true);
    EXPECT_EQ(ListIds(), (std::vector<int32_t>{a->m_id, b->m_id, c->m_id, d->m_id}));

    EXPECT_TRUE(Async_Remove(c)); // the middle
    EXPECT_TRUE(Async_Remove(d)); // the end: b is last now
    EXPECT_FALSE(Async_Remove(d));
    EXPECT_EQ(d->m_next, nullptr);
    HTTP_REQ_CONTEXT* e = NewEntry(true);
    EXPECT_EQ(ListIds(), (std::vector<int32_t>{a->m_id, b->m_id, e->m_id}));

    // The drain's unlink with the predecessor it walked past: the last entry.
    Async_Unlink(e, b);
    HTTP_REQ_CONTEXT* f = NewEntry(true);
    HTTP_REQ_CONTEXT* g = NewEntry(false);
    // f follows b, so unlinking e made b the last entry again; g, added without the append flag,
    // leads.
    EXPECT_EQ(ListIds(), (std::vector<int32_t>{g->m_id, a->m_id, b->m_id, f->m_id}));

    // Emptied from the front, the list starts again with whatever comes next.
    HTTP_REQ_CONTEXT* removed[] = {c, d, e, Async_PopFirst(), Async_PopFirst(), Async_PopFirst(),
                                   Async_PopFirst()};
    EXPECT_EQ(Async_PopFirst(), nullptr);
    // A braced list is evaluated left to right, so the four pops fill slots 3 to 6 in list order:
    // g, a, b, f.
    EXPECT_EQ(removed[3], g);
    EXPECT_EQ(removed[6], f);
    HTTP_REQ_CONTEXT* h = NewEntry(true);
    HTTP_REQ_CONTEXT* i = NewEntry(true);
    EXPECT_EQ(ListIds(), (std::vector<int32_t>{h->m_id, i->m_id}));
    EXPECT_TRUE(Async_Remove(i));
    EXPECT_TRUE(Async_Remove(h));
    EXPECT_EQ(Async_First(), nullptr);
    HTTP_REQ_CONTEXT* j = NewEntry(true);
    EXPECT_EQ(ListIds(), (std::vector<int32_t>{j->m_id}));
    EXPECT_EQ(Async_PopFirst(), j);

    for (HTTP_REQ_CONTEXT* entry : removed)
        delete entry;
    delete h;
    delete i;
    delete j;
}

TEST(DsMap, KeysIndicesAndComparison)
{
    // Two maps, the first destroyed: its index names nothing until the next
    // map takes it again.
    const int32_t first = DsMap_CreateWith(0);
    const int32_t second = DsMap_CreateWith(0);
    EXPECT_EQ(second, first + 1);
    DsMap_Destroy(first);
    EXPECT_EQ(DsMap_Get(first), nullptr);
    EXPECT_EQ(DsMap_CreateWith(0), first);
    EXPECT_NE(DsMap_Get(first), nullptr);
    // The freed index was taken first; with that gap filled, the next map goes behind second.
    EXPECT_EQ(DsMap_CreateWith(0), second + 1);
    DsMap_Destroy(-5); // nothing
    EXPECT_EQ(DsMap_Get(1 << 20), nullptr);

    // A repeated key keeps its first value; the real 1 and the int64 1 are one key.
    const int32_t m = DsMap_CreateWith(2, "k", 1.0, nullptr, "k", 2.0, "two");
    EXPECT_EQ(MapText(m, "k"), "1.000000");
    CDS_Map* map = DsMap_Get(m);
    RValue one, oneInt, text;
    RValue_SetReal(&one, 1.0);
    RValue_SetInt64(&oneInt, 1);
    EXPECT_TRUE(map->Add(&one, &one));
    EXPECT_FALSE(map->Add(&oneInt, &one));
    EXPECT_TRUE(DsMap_AddReal(m, "r", 3.5));
    EXPECT_FALSE(DsMap_AddString(m, "r", "again"));
    EXPECT_FALSE(DsMap_AddString(1 << 20, "x", "no map"));

    const double eps = 1e-08;
    RValue close;
    // Differs from 1 by 5e-9: within the 1e-8 tolerance, so equal, but distinct once the tolerance
    // is 0.
    RValue_SetReal(&close, 1.000000005);
    EXPECT_EQ(DS_CompareValues(&one, &close, eps), 0);
    EXPECT_NE(DS_CompareValues(&one, &close, 0.0), 0);
    MakeStringValue(&text, "10");
    RValue ten;
    RValue_SetReal(&ten, 10.0);
    EXPECT_EQ(DS_CompareValues(&text, &ten, eps), 0);
    RValue undefined;
    RValue_SetUndefined(&undefined);
    RValue zero;
    RValue_SetReal(&zero, 0.0);
    EXPECT_EQ(DS_CompareValues(&undefined, &zero, eps), -2);
    RValue unset;
    unset.kind = KIND_UNSET;
    unset.flags = 0;
    EXPECT_THROW(DS_CompareValues(&unset, &zero, eps), ZrTXSException);
    RValue_Free(&text);

    // Frees the maps this test left behind, after which their indices resolve to null.
    DS_FreeAll();
    EXPECT_EQ(DsMap_Get(second), nullptr);
    EXPECT_EQ(DsMap_Get(m), nullptr);
}
