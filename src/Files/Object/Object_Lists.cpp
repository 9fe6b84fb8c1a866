/*
 * Sorts object indices into a fixed table of lists by event type and subtype, and gathers the
 * object pairs that can collide into a hash set. ObjectLists_Build asks each object for its
 * events, then goes through the same event maps again for the collision flags and pairs, so
 * inherited events must already stand in the maps when it runs. The query functions only read
 * these two stores, which are globals of the file. Walk_Changed is called before the lists are
 * altered or freed.
 */
#include "Files/Object/Object_Lists.h"

#include "Files/Code/Code_Walk.h"

#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Runner/Runner_GameFlags.h"
#include "Platform/Clock/Clock.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Hash.h"

namespace
{

constexpr uint64_t kFeatureCollisionPairs = 1ull << 57;

ObjectEventList g_ObjectLists[OBJECT_LIST_TYPES][OBJECT_LIST_SUBTYPES];

using PairSet = OpenHashMap<int64_t, uint8_t, EventKeyTraits>;
// Null until the first build of the pairs and again after ObjectLists_Free, so the readers test
// it. Only the presence of a key counts; the stored value is a constant 1.
PairSet* g_pCollisionPairs = nullptr;

// (type, highest subtype) in build order; the collision type is cleared.
// The keyboard, key-press and key-release lists run to key code 255: keys
// above 128 (F12, the left and right modifier keys, the punctuation keys)
// raise events too.
struct ListType
{
    int32_t type;
    int32_t highest;
};
// The highest subtype is included: {2, 12} visits thirteen subtypes, 0 to 12. ObjectLists_Build
// indexes the table with these numbers unchecked, so they must stay below OBJECT_LIST_TYPES and
// OBJECT_LIST_SUBTYPES.
constexpr ListType kListTypes[] = {{0, 0},   {1, 0},  {2, 12},  {3, 16},   {5, 255},  {6, 128},
                                   {7, 128}, {8, 77}, {9, 255}, {10, 255}, {13, 128}, {14, 0}};

void ClearCounts(int32_t type)
{
    for (ObjectEventList& list : g_ObjectLists[type])
        list.Clear();
}

// Visits the objects in bucket order, not index order. The next node is read after the callback
// returns, so the callback must not remove the current object.
template <typename F> void ForEachObject(F&& f)
{
    const HashBase* table = Object_Table();
    if (table == nullptr)
        return;
    for (int32_t b = 0; b <= table->Mask(); ++b)
    {
        for (const HashBase::Node* node = table->BucketAt(b).head; node != nullptr; node = node->next)
        {
            if (node->value != nullptr)
                f(static_cast<CObject*>(node->value));
        }
    }
}

} // namespace

// A type in range that no build fills gives an empty list, not null. The pointer leads into the
// static table, so a later build changes what it shows.
const ObjectEventList* ObjectLists_Get(int32_t type, int32_t subtype)
{
    if (type < 0 || type >= OBJECT_LIST_TYPES || subtype < 0 || subtype >= OBJECT_LIST_SUBTYPES)
        return nullptr;
    return &g_ObjectLists[type][subtype];
}

void ObjectLists_Build()
{
    Walk_Changed(Walked::EventLists);
    for (const ListType& t : kListTypes)
    {
        ClearCounts(t.type);
        for (int32_t subtype = 0; subtype <= t.highest; ++subtype)
        {
            // With the index loop innermost, each list receives its indices in rising order.
            for (int32_t index = 0; index < g_ObjectCount; ++index)
            {
                const CObject* object = Object_Get(index);
                if (object != nullptr && object->GetEvent(t.type, subtype) != nullptr)
                    g_ObjectLists[t.type][subtype].Add(index);
            }
        }
        // The collision events are found through the pair set instead.
        if (t.type == EVENT_STEP)
            ClearCounts(EVENT_COLLISION);
    }
    ObjectLists_BuildCollisionPairs();
}

void ObjectLists_BuildCollisionPairs()
{
    const int64_t start = Timing_Time();
    bool physics = false;
    // A single physics object anywhere turns pair recording on for all objects.
    ForEachObject([&](CObject* o) { physics = physics || o->m_bUsesPhysics; });
    if (g_pCollisionPairs == nullptr)
        g_pCollisionPairs = new PairSet(16);
    const bool pairs = physics || (g_GameHeader.featureFlags & kFeatureCollisionPairs) != 0;
    int32_t counted = 0;
    ForEachObject(
        [&](CObject* o)
        {
            bool first = true;
            const ObjectEventMap* events = o->m_pEvents;
            for (int32_t i = 0; i < events->Capacity(); ++i)
            {
                const ObjectEventMap::Entry* e = events->EntryAt(i);
                // A hash of 0 marks an unused slot of the map.
                if (e->hash == 0 || Event_KeyType(e->key) != EVENT_COLLISION)
                    continue;
                o->m_flags |= OBJFLAG_COLLIDES;
                if (pairs && first)
                    ++counted;
                first = false;
                const int32_t targetIndex = Event_KeySubtype(e->key);
                CObject* target = Object_Get(targetIndex);
                // The object keeps its colliding flag even when the target does not exist; only
                // the pair is left out.
                if (target == nullptr)
                    continue;
                target->m_flags |= OBJFLAG_COLLIDES;
                if (!pairs)
                    continue;
                // Ordering the two indices makes both directions one key: 3 against 7 and 7
                // against 3 both give 0x0000000700000003.
                const int32_t larger = o->m_index > targetIndex ? o->m_index : targetIndex;
                const int32_t smaller = o->m_index > targetIndex ? targetIndex : o->m_index;
                const int64_t key = int64_t((uint64_t(uint32_t(larger)) << 32) | uint32_t(smaller));
                if (g_pCollisionPairs->Find(key) == nullptr)
                    g_pCollisionPairs->Insert(key, 1);
            }
        });
    const int64_t micros = Timing_Time() - start;
    // The division by 1000 is done in integers first, so the seconds are cut to whole
    // milliseconds: 2345 microseconds print as 0.002000.
    g_pDebugLog->Output("CreateColPairs took %lfs %lld usecs for %d object types obj_col_numb=%d "
                        "physobjcount=%d resizes %d final size %d\n",
                        double(micros / 1000) / 1000.0, static_cast<long long>(micros), g_ObjectCount, 0,
                        counted, 0, g_pCollisionPairs->Count());
}

// The arguments may come in either order, because the key is packed as in
// ObjectLists_BuildCollisionPairs.
bool ObjectLists_HasCollisionPair(int32_t a, int32_t b)
{
    if (g_pCollisionPairs == nullptr)
        return false;
    const int32_t larger = a > b ? a : b;
    const int32_t smaller = a > b ? b : a;
    return g_pCollisionPairs->Find(int64_t((uint64_t(uint32_t(larger)) << 32) | uint32_t(smaller))) !=
           nullptr;
}

// The vector is emptied before the set is tested, so old contents never survive a call.
void ObjectLists_CollisionPartners(int32_t object, std::vector<int32_t>* out)
{
    out->clear();
    if (g_pCollisionPairs == nullptr)
        return;
    for (int32_t i = 0; i < g_pCollisionPairs->Capacity(); ++i)
    {
        const auto* entry = g_pCollisionPairs->EntryAt(i);
        if (entry == nullptr || entry->hash == 0)
            continue;
        // Undoes the packing: 0x0000000700000003 splits into 7 and 3.
        const int32_t larger = int32_t(uint64_t(entry->key) >> 32);
        const int32_t smaller = int32_t(uint32_t(uint64_t(entry->key)));
        // A pair of the object with itself makes it its own partner.
        if (larger == object)
            out->push_back(smaller);
        else if (smaller == object)
            out->push_back(larger);
    }
}

int32_t ObjectLists_CollisionPairCount()
{
    return g_pCollisionPairs != nullptr ? g_pCollisionPairs->Count() : 0;
}

void ObjectLists_Free()
{
    Walk_Changed(Walked::EventLists);
    for (auto& type : g_ObjectLists)
    {
        for (ObjectEventList& list : type)
            list.Free();
    }
    delete g_pCollisionPairs;
    g_pCollisionPairs = nullptr;
}
