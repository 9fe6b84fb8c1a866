// What the ds kinds share: the lowest free index for each new container, nested
// maps and lists that their holder destroys exactly once, the shutdown pass,
// the lock taken by other threads, and the collector proxy that keeps array
// and struct values alive while only containers hold them.
#include "DS_TestSupport.h"

#include "Files/Code/Code_Roots.h"
#include "Files/Code/GC_TestSupport.h"
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/Support/Support_DsProxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace
{

using dstest::Ds;
using dstest::DsError;
using fntest::Value;

constexpr const char* kNoIndex = "Data structure with index does not exist.";

TEST(DsHandles, ADestroyedIndexIsRefusedUntilTheNextCreateTakesItAgain)
{
    dstest::EnsureDsRegistered();
    struct Kind
    {
        const char* create;
        const char* destroy;
        const char* size;
        int32_t kind;
    };
    for (const Kind& k : {Kind{"ds_list_create", "ds_list_destroy", "ds_list_size", 2},
                          Kind{"ds_map_create", "ds_map_destroy", "ds_map_size", 1},
                          Kind{"ds_stack_create", "ds_stack_destroy", "ds_stack_size", 3},
                          Kind{"ds_queue_create", "ds_queue_destroy", "ds_queue_size", 4},
                          Kind{"ds_priority_create", "ds_priority_destroy", "ds_priority_size", 6}})
    {
        const int32_t a = int32_t(Ds(k.create).Real());
        const int32_t b = int32_t(Ds(k.create).Real());
        const int32_t c = int32_t(Ds(k.create).Real());
        EXPECT_EQ(b, a + 1) << k.create;
        EXPECT_EQ(c, b + 1) << k.create;
        Ds(k.destroy, {b});
        // Until the next create the dead index names nothing.
        EXPECT_EQ(DsError(k.size, {b}), kNoIndex) << k.create;
        EXPECT_EQ(Ds("ds_exists", {b, k.kind}).Real(), 0.0) << k.create;
        // Destroying a dead index inside the table does nothing for lists
        // and maps, and raises for the other kinds.
        const std::string again = DsError(k.destroy, {b});
        EXPECT_EQ(again, k.kind <= 2 ? "" : kNoIndex) << k.create;
        // The lowest free index is taken again; the table's count stays.
        int32_t count = 0;
        DS_CountLive(DsKind(k.kind), &count);
        const int32_t d = int32_t(Ds(k.create).Real());
        EXPECT_EQ(d, b) << k.create << ": the freed index is taken again";
        int32_t countAfter = 0;
        EXPECT_EQ(DS_CountLive(DsKind(k.kind), &countAfter), 3) << k.create;
        EXPECT_EQ(countAfter, count) << k.create;
        EXPECT_EQ(Ds("ds_exists", {d, k.kind}).Real(), 1.0) << k.create;
        // The old index now names the new, empty container.
        EXPECT_EQ(Ds(k.size, {b}).Real(), 0.0) << k.create;
        EXPECT_EQ(int32_t(Ds(k.create).Real()), c + 1) << k.create;
        for (int32_t i : {a, b, c, c + 1})
            Ds(k.destroy, {i});
    }
    const int32_t grid = int32_t(Ds("ds_grid_create", {1, 1}).Real());
    EXPECT_EQ(DsError("ds_grid_width", {grid + 1}), kNoIndex);
    Ds("ds_grid_destroy", {grid});
    EXPECT_EQ(int32_t(Ds("ds_grid_create", {2, 2}).Real()), grid);
    EXPECT_EQ(Ds("ds_grid_width", {grid}).Real(), 2.0);
    Ds("ds_grid_destroy", {grid});
}

TEST(DsHandles, TheLowestFreeIndexIsTakenAndPagesOfFreeIndicesAreFreed)
{
    DsHandleTable table;
    int dummy[1];
    std::vector<int32_t> indices;
    for (int i = 0; i < 3 * DsHandleTable::kPageSize; ++i)
        indices.push_back(table.Reserve(dummy));
    EXPECT_EQ(indices.front(), 0);
    EXPECT_EQ(indices.back(), 3 * DsHandleTable::kPageSize - 1);
    EXPECT_EQ(table.PagesHeld(), 3);
    // Every index of the first page is freed: the page goes. One index of
    // the second page stays in use: that page stays.
    for (int i = 0; i < 2 * DsHandleTable::kPageSize - 1; ++i)
        EXPECT_EQ(table.Take(indices[size_t(i)]), dummy);
    EXPECT_EQ(table.PagesHeld(), 2);
    EXPECT_EQ(table.Live(), DsHandleTable::kPageSize + 1);
    EXPECT_EQ(table.Count(), 3 * DsHandleTable::kPageSize);
    EXPECT_EQ(table.Get(0), nullptr);
    EXPECT_EQ(table.Take(0), nullptr);
    EXPECT_EQ(table.Get(2 * DsHandleTable::kPageSize - 1), dummy);
    int32_t visited = 0;
    table.ForEachLive([&](int32_t, void* c) { visited += c == dummy ? 1 : 0; });
    EXPECT_EQ(visited, table.Live());
    // The lowest free index comes first, in the freed page (made again),
    // then the next ones in order; the count does not move.
    int other[1];
    EXPECT_EQ(table.Reserve(other), 0);
    EXPECT_EQ(table.PagesHeld(), 3);
    EXPECT_EQ(table.Reserve(other), 1);
    EXPECT_EQ(table.Get(0), other);
    EXPECT_EQ(table.Count(), 3 * DsHandleTable::kPageSize);
    // A hole below the last one taken is found again.
    EXPECT_EQ(table.Take(0), other);
    EXPECT_EQ(table.Reserve(dummy), 0);
    // With every index below the count in use, the next one is the count.
    for (int32_t i = 2; i < 2 * DsHandleTable::kPageSize - 1; ++i)
        EXPECT_EQ(table.Reserve(dummy), i);
    EXPECT_EQ(table.Reserve(dummy), 3 * DsHandleTable::kPageSize);
    EXPECT_EQ(table.Count(), 3 * DsHandleTable::kPageSize + 1);
    for (int32_t i = 0; i < table.Count(); ++i)
        table.Take(i);
    EXPECT_EQ(table.PagesHeld(), 0);
    EXPECT_EQ(table.Live(), 0);
    EXPECT_EQ(table.Reserve(dummy), 0);
    table.Take(0);
}

// --- Nested maps and lists ---

class DsNesting : public ::testing::Test
{
protected:
    void SetUp() override { dstest::EnsureDsRegistered(); }
    void TearDown() override { DS_FreeAll(); }
    static bool MapLives(int32_t m) { return DsMap_Find(m) != nullptr; }
    static bool ListLives(int32_t l) { return DsList_Find(l) != nullptr; }
    static int32_t NewMap() { return int32_t(Ds("ds_map_create").Real()); }
    static int32_t NewList() { return int32_t(Ds("ds_list_create").Real()); }
    static void AddToList(int32_t list, int32_t value, const char* mark)
    {
        Ds("ds_list_add", {list, value});
        Ds(mark, {list, int32_t(Ds("ds_list_size", {list}).Real()) - 1});
    }
};

TEST_F(DsNesting, AListDestroysTheMapItOwnsOnceWhateverRefersToItTwice)
{
    const int32_t list = NewList();
    const int32_t map = NewMap();
    AddToList(list, map, "ds_list_mark_as_map");
    AddToList(list, map, "ds_list_mark_as_map"); // a second owner entry of the same map
    EXPECT_EQ(Ds("ds_list_is_map", {list, 0}).Raw().kind, uint32_t(KIND_BOOL));
    EXPECT_EQ(Ds("ds_list_is_map", {list, 0}).Real(), 1.0);
    Ds("ds_list_destroy", {list});
    EXPECT_FALSE(MapLives(map));
    EXPECT_FALSE(ListLives(list));
}

TEST_F(DsNesting, MapsAndListsThatHoldThemselvesOrEachOtherGoOnce)
{
    // A map holding itself.
    const int32_t self = NewMap();
    Ds("ds_map_add_map", {self, "me", self});
    Ds("ds_map_destroy", {self});
    EXPECT_FALSE(MapLives(self));

    // A map and a list holding each other, destroyed from either side.
    for (bool fromMap : {true, false})
    {
        const int32_t map = NewMap();
        const int32_t list = NewList();
        Ds("ds_map_add_list", {map, "list", list});
        AddToList(list, map, "ds_list_mark_as_map");
        Ds(fromMap ? "ds_map_destroy" : "ds_list_destroy", {fromMap ? map : list});
        EXPECT_FALSE(MapLives(map));
        EXPECT_FALSE(ListLives(list));
    }

    // Clearing a map that holds itself keeps it, empty; its other nested
    // containers go.
    const int32_t keeper = NewMap();
    const int32_t inner = NewList();
    Ds("ds_map_add_map", {keeper, "me", keeper});
    Ds("ds_map_add_list", {keeper, "inner", inner});
    Ds("ds_map_clear", {keeper});
    EXPECT_TRUE(MapLives(keeper));
    EXPECT_EQ(Ds("ds_map_size", {keeper}).Real(), 0.0);
    EXPECT_FALSE(ListLives(inner));

    // A list cleared while a map it owns holds the list back.
    const int32_t outer = NewList();
    const int32_t back = NewMap();
    AddToList(outer, back, "ds_list_mark_as_map");
    Ds("ds_map_add_list", {back, "up", outer});
    Ds("ds_list_clear", {outer});
    EXPECT_TRUE(ListLives(outer));
    EXPECT_FALSE(MapLives(back));

    // Shutdown with cycles left over.
    const int32_t a = NewMap();
    const int32_t b = NewList();
    Ds("ds_map_add_list", {a, "b", b});
    AddToList(b, a, "ds_list_mark_as_map");
    AddToList(b, b, "ds_list_mark_as_list");
    DS_FreeAll();
    EXPECT_FALSE(MapLives(a));
    EXPECT_FALSE(ListLives(b));
}

// Chains of marked containers, each owning the next, as long as a game
// likes (all past 60,000 links, where each link once took a native stack
// frame and the process ended): destroying (or clearing) the first
// destroys all the others, one after another rather than one inside
// another; a chain that comes back to its start goes once.
TEST_F(DsNesting, LongChainsOfOwnedContainersAreDestroyedWhole)
{
    struct Case
    {
        const char* name;
        int32_t length;
        bool (*isMap)(int32_t link); // the kind of each link
        const char* destroy;         // of the first link; ds_*_clear keeps it
        bool closed;                 // the last link owns the first
    };
    const Case cases[] = {
        {"lists", 300000, [](int32_t) { return false; }, "ds_list_destroy", false},
        {"a cleared list", 100000, [](int32_t) { return false; }, "ds_list_clear", false},
        {"maps", 100000, [](int32_t) { return true; }, "ds_map_destroy", false},
        {"maps and lists in turn", 100000, [](int32_t i) { return i % 2 == 0; }, "ds_map_destroy", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int32_t kLength = c.length;
        std::vector<int32_t> links(size_t(c.length));
        for (int32_t i = 0; i < kLength; ++i)
            links[size_t(i)] = c.isMap(i) ? DsMap_Create() : DsList_Create();
        // The holder's entry: the owned index, marked by its kind.
        auto own = [&](int32_t holder, int32_t owned)
        {
            RValue next;
            RValue_SetReal(&next, links[size_t(owned)]);
            next.kind |= c.isMap(owned) ? KIND_FLAG_MAP : KIND_FLAG_LIST;
            if (c.isMap(holder))
                DsMap_Find(links[size_t(holder)])->AddKey("next", &next);
            else
                DsList_Find(links[size_t(holder)])->Add(&next);
        };
        for (int32_t i = 0; i + 1 < kLength; ++i)
            own(i, i + 1);
        if (c.closed)
            own(kLength - 1, 0);
        Ds(c.destroy, {links[0]});
        const bool cleared = strstr(c.destroy, "clear") != nullptr;
        EXPECT_EQ(c.isMap(0) ? MapLives(links[0]) : ListLives(links[0]), cleared);
        int32_t alive = 0;
        for (int32_t i = 1; i < kLength; ++i)
            alive += (c.isMap(i) ? MapLives(links[size_t(i)]) : ListLives(links[size_t(i)])) ? 1 : 0;
        EXPECT_EQ(alive, 0);
        DS_FreeAll();
    }
}

// A value marked as a map or list that names no index (a text that is no
// number, an array) is only released when its holder goes; one that reads
// as a number names that container.
TEST_F(DsNesting, AMarkedValueThatIsNoIndexIsOnlyReleased)
{
    const int32_t map = NewMap();
    const int32_t list = NewList();
    Ds("ds_list_add", {list, "not a number"});
    Ds("ds_list_mark_as_map", {list, 0});
    Ds("ds_list_add", {list, std::to_string(map).c_str()});
    Ds("ds_list_mark_as_map", {list, 1});
    Ds("ds_list_destroy", {list});
    EXPECT_FALSE(ListLives(list));
    EXPECT_FALSE(MapLives(map));

    // The map builtins refuse such a value; a map can hold one all the same.
    const int32_t holder = NewMap();
    RValue text;
    MakeStringValue(&text, "no index");
    text.kind |= KIND_FLAG_LIST;
    DsMap_Find(holder)->AddKey("text", &text);
    RValue_Free(&text);
    Ds("ds_map_clear", {holder});
    EXPECT_TRUE(MapLives(holder));
    EXPECT_EQ(Ds("ds_map_size", {holder}).Real(), 0.0);
}

TEST_F(DsNesting, DeleteKeepsCopiesShareAndTheTextCarriesNoFlag)
{
    const int32_t map = NewMap();
    const int32_t list = NewList();
    Ds("ds_map_add_list", {map, "l", list});
    Ds("ds_map_delete", {map, "l"});
    EXPECT_TRUE(ListLives(list)) << "a delete leaves the owned list";

    // ds_list_copy copies the flags: both lists own the map, the first
    // destroy takes it, the second finds it gone.
    const int32_t owned = NewMap();
    const int32_t first = NewList();
    const int32_t second = NewList();
    AddToList(first, owned, "ds_list_mark_as_map");
    Ds("ds_list_copy", {second, first});
    EXPECT_EQ(Ds("ds_list_is_map", {second, 0}).Real(), 1.0);
    Ds("ds_list_destroy", {first});
    EXPECT_FALSE(MapLives(owned));
    Ds("ds_list_destroy", {second});

    // The flag is not written: the value reads back plain.
    const int32_t holder = NewList();
    const int32_t nested = NewMap();
    AddToList(holder, nested, "ds_list_mark_as_map");
    const Value text = Ds("ds_list_write", {holder});
    const int32_t copy = NewList();
    Ds("ds_list_read", {copy, text});
    EXPECT_EQ(dstest::ShowList(DsList_Find(copy)), "[" + std::to_string(nested) + "]");
    // The flagged value handed to a script carries no flag.
    EXPECT_EQ(Ds("ds_list_find_value", {holder, 0}).Raw().kind, uint32_t(KIND_REAL));
}

TEST_F(DsNesting, ShutdownFreesEveryKindAndForgetsAsyncLoad)
{
    for (const char* create :
         {"ds_list_create", "ds_map_create", "ds_stack_create", "ds_queue_create", "ds_priority_create"})
        Ds(create);
    Ds("ds_grid_create", {2, 2});
    g_AsyncLoad = 3;
    DS_FreeAll();
    for (DsKind kind :
         {DS_KIND_MAP, DS_KIND_LIST, DS_KIND_STACK, DS_KIND_QUEUE, DS_KIND_GRID, DS_KIND_PRIORITY})
    {
        int32_t count = 0;
        EXPECT_EQ(DS_CountLive(kind, &count), 0) << kind;
        EXPECT_GT(count, 0) << "the count stays: " << kind;
    }
    EXPECT_EQ(g_AsyncLoad, -1);
}

// --- Other threads ---

TEST(DsThreads, ExtensionThreadsMakeAndFillMapsAndListsBesideTheMainThread)
{
    dstest::EnsureDsRegistered();
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < kRounds; ++i)
                {
                    const int32_t map =
                        DsMap_CreateWith(1, "thread", double(t), static_cast<const char*>(nullptr));
                    const int32_t list = DsList_Create();
                    bool ok = DsMap_AddReal(map, "i", i) && DsMap_AddInt64(map, "big", int64_t(1) << 40) &&
                              DsMap_AddString(map, "s", "text") && DsMap_AddBool(map, "b", true) == 1 &&
                              DsList_AddInt64(list, i) && DsList_AddMap(list, DsMap_CreateWith(0)) &&
                              DsMap_AddList(map, "list", list);
                    // Refused, not raised, on this thread.
                    ok = ok && !DsMap_AddReal(-1, "x", 1) && !DsList_AddInt64(1 << 24, 1) &&
                         DsMap_AddRealChecked(1 << 24, "x", 1) == 0 && DsMap_AddBool(map, nullptr, true) == 0;
                    if (!ok)
                        ++failures;
                    // The list and its map go with the map. The lock is held
                    // over both, so no other thread's new list takes the freed
                    // index in between.
                    DsMutexScope lock;
                    DsMap_Destroy(map);
                    if (DsList_Find(list) != nullptr)
                        ++failures;
                }
            });
    }
    // The main thread uses maps and lists meanwhile.
    for (int i = 0; i < kRounds; ++i)
    {
        const int32_t m = int32_t(Ds("ds_map_create").Real());
        Ds("ds_map_add", {m, "k", i});
        EXPECT_EQ(Ds("ds_map_find_value", {m, "k"}).Real(), double(i));
        Ds("ds_map_destroy", {m});
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

// --- The collector proxy ---

class DsProxy : public gctest::CollectorWorld
{
protected:
    void TearDown() override
    {
        DS_FreeAll();
        gctest::CollectorWorld::TearDown();
    }
    static Value Struct(ZrObjectBase** out)
    {
        *out = AllocObject(4, KIND_UNSET, OBJECT_KIND_STRUCT);
        return fntest::ObjectValue(*out);
    }
};

TEST_F(DsProxy, ValuesHeldOnlyByContainersOfEveryKindStayAlive)
{
    std::vector<ZrObjectBase*> held;
    ZrObjectBase* o = nullptr;
    auto next = [&]() -> Value
    {
        Value v = Struct(&o);
        held.push_back(o);
        return v;
    };
    auto* list = new CDS_List();
    auto* stack = new CDS_Stack();
    auto* queue = new CDS_Queue();
    auto* priority = new CDS_Priority();
    auto* map = new CDS_Map();
    auto* grid = new CDS_Grid(2, 2);
    const Value one(1);
    list->Add(&next().Raw());
    stack->Push(&next().Raw());
    queue->Enqueue(&next().Raw());
    priority->Add(&next().Raw(), &one.Raw());
    priority->Add(&one.Raw(), &next().Raw());
    map->Add(&next().Raw(), &one.Raw());
    map->Add(&one.Raw(), &next().Raw());
    grid->SetCell(1, 1, &next().Raw());
    for (CDS_Base* c : std::initializer_list<CDS_Base*>{list, stack, queue, priority, map, grid})
    {
        ASSERT_NE(c->Proxy(), nullptr);
        EXPECT_EQ(c->Proxy()->m_kind, OBJECT_KIND_CONTAINER);
        EXPECT_TRUE(container->HasRoot(c->Proxy()));
    }
    for (int depth = 0; depth < GC_GENERATION_COUNT; ++depth)
    {
        GC_Collect(depth);
        for (size_t i = 0; i < held.size(); ++i)
            EXPECT_TRUE(IsLive(held[i])) << "value " << i << " after a collection of depth " << depth;
    }
    DS_GCProxy* listProxy = list->Proxy();
    delete list;
    delete stack;
    delete queue;
    delete priority;
    delete map;
    delete grid;
    EXPECT_EQ(listProxy->m_dsKind, -1);
    GC_Collect(4);
    for (size_t i = 0; i < held.size(); ++i)
        EXPECT_FALSE(IsLive(held[i])) << "value " << i << " after its container went";
}

TEST_F(DsProxy, TheFirstArrayMakesTheProxyAndClearLetsItGo)
{
    dstest::EnsureDsRegistered();
    const int32_t l = int32_t(Ds("ds_list_create").Real());
    CDS_List* list = DsList_Find(l);
    Ds("ds_list_add", {l, 1, "text"});
    EXPECT_EQ(list->Proxy(), nullptr) << "numbers and strings need no proxy";
    const Value array = fntest::ArrayOf({1, 2});
    Ds("ds_list_add", {l, array});
    DS_GCProxy* first = list->Proxy();
    ASSERT_NE(first, nullptr);
    Ds("ds_list_clear", {l});
    EXPECT_EQ(list->Proxy(), nullptr);
    EXPECT_EQ(first->m_dsKind, -1);
    EXPECT_FALSE(container->HasRoot(first));
    Ds("ds_list_add", {l, fntest::ArrayOf({3})});
    EXPECT_NE(list->Proxy(), nullptr);
    EXPECT_TRUE(container->HasRoot(list->Proxy()));
}

TEST_F(DsProxy, AStructRemovedFromItsListIsReclaimed)
{
    dstest::EnsureDsRegistered();
    const int32_t l = int32_t(Ds("ds_list_create").Real());
    const int32_t copy = int32_t(Ds("ds_list_create").Real());
    ZrObjectBase* object = nullptr;
    {
        const Value v = Struct(&object);
        Ds("ds_list_add", {l, v});
    }
    // A copy of a list with a proxy gets one of its own.
    Ds("ds_list_copy", {copy, l});
    EXPECT_NE(DsList_Find(copy)->Proxy(), nullptr);
    GC_Collect(4);
    EXPECT_TRUE(IsLive(object));
    Ds("ds_list_delete", {l, 0});
    GC_Collect(4);
    EXPECT_TRUE(IsLive(object)) << "the copy still holds it";
    Ds("ds_list_destroy", {copy});
    GC_Collect(4);
    EXPECT_FALSE(IsLive(object));
}

} // namespace
