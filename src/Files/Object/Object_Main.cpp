/*
 * Reads object definitions from a chunk of the game file into a hash table keyed by object index,
 * and edits that table at run time. Object_Load checks each record against the file and the chunk,
 * refuses looping parent chains, has Object_LinkParents connect the objects and spread their
 * events, and then appends one internal object. Events are shared between the maps of several
 * objects, so a separate store owns them and frees them after the table is gone. Edits to events
 * or parents go through Object_RebuildEvents, which reduces each map to its own events before
 * linking again and rebuilding the event lists.
 */
#include "Files/Object/Object_Main.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Walk.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Platform/Clock/Clock.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Array.h"
#include "Platform/Platform_Hash.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// One past the highest index in use, not the number of live objects: empty table slots count, and
// Object_Delete does not lower it. Object_Add takes it as the next index.
int32_t g_ObjectCount = 0;
// Set at the end of Object_Load; Object_Shutdown deletes the object of this index before it drops
// the table.
int32_t g_InternalObjectIndex = 0;
// Set by ReadRecord once a sprite field carried the marker bit; Object_Init resets it.
bool g_bObjectSpriteMarker = false;

namespace
{

constexpr int32_t kTableBuckets = 512;
// Object_LinkParents leaves an object without a parent when its parent index is above this.
constexpr int32_t kParentIndexLimit = 99999;
// Eight fields of 4 bytes, from the name reference to the mask index.
constexpr uint32_t kRecordFixedBytes = 32;
constexpr uint32_t kRecordPhysicsBytes = 68; // through the vertex count
// The 68 bytes before it and three more fields of 4 bytes: friction, awake and kinematic.
constexpr uint32_t kRecordPhysics9Bytes = 80;
constexpr uint32_t kDefaultFrictionBits = 0x3E4CCCCDu; // 0.2f

// Null before the first init, load or add and after Object_Shutdown. Object_Load and Object_Add
// create it when it is missing.
Hash<CObject>* g_pObjectTable = nullptr;

// Every event the chunk made. One event stands in the maps of an object and
// of its descendants, so the events live as long as the table.
// An event the array cannot take is kept by its map only: freed with
// nothing worse than a leak.
struct EventStore
{
    TArray<CEvent*> events;

    void Add(CEvent* event) { events.Add(event); }
    // The maps hold plain pointers to these events, so this may run only when no map will be read
    // again.
    void FreeAll()
    {
        for (CEvent* event : events)
            delete event;
        events.Free();
    }
};
EventStore g_ObjectEvents;

void SetFlag(CObject* object, int32_t flag, bool on)
{
    if (on)
        object->m_flags |= flag;
    else
        object->m_flags &= ~flag;
}

// The object chunk being read (file offsets of its payload). A record and
// everything it holds (physics vertices, event table, event lists and
// records) lie in it: a chunk moved in the file, its offsets those of
// another place, points its records at other bytes, of itself or of the
// chunks after it, which the file checks alone would read as objects.
uint64_t g_ChunkBegin = 0;
// One past the last payload byte.
uint64_t g_ChunkEnd = 0;

// The size is compared with the room left, so a sum of offset and size cannot wrap; the tests
// before it keep that subtraction from going below zero. For a chunk from 100 to 200, 4 bytes at
// 196 fit and 5 do not, while 0 bytes at 200 pass.
bool InChunk(uint64_t at, uint64_t bytes)
{
    return at >= g_ChunkBegin && at <= g_ChunkEnd && bytes <= g_ChunkEnd - at;
}

// The load error of a part of object `index` (`part`, a printf format with
// its arguments) that lies in the file but not in the object chunk.
bool OutsideChunk(int32_t index, const char* part, ...) __attribute__((format(printf, 2, 3)));
bool OutsideChunk(int32_t index, const char* part, ...)
{
    // A longer part text is cut to 95 characters by vsnprintf, which still ends it with a zero.
    char text[96];
    va_list args;
    va_start(args, part);
    vsnprintf(text, sizeof text, part, args);
    va_end(args);
    // The payload starts 8 bytes into its chunk, so the message gives the offset of the chunk
    // header.
    return GameFile_LoadFailure("OBJT", "the chunk (%llu bytes at %llu) does not hold %s of object %d",
                                static_cast<unsigned long long>(g_ChunkEnd - g_ChunkBegin),
                                static_cast<unsigned long long>(g_ChunkBegin - 8), text, index);
}

// The events of a record: E event lists, one per type, each a count and
// that many offsets of event records {subtype, action list}.
bool ReadEvents(CObject* object, uint64_t at)
{
    const int32_t index = object->m_index;
    if (!GameFile_Fits(at, 4))
        return GameFile_LoadFailure("OBJT", "the event table of object %d lies outside the file", index);
    const uint32_t types = GameFile_U32At(at);
    // The product is taken in 64 bits: 0x40000000 types would wrap to a size of 0 in 32 bits and
    // pass the check.
    if (!GameFile_Fits(at + 4, 4ull * types))
        return GameFile_LoadFailure(
            "OBJT", "the event table of object %d (%u types) runs past the end of the file", index, types);
    // The chunk is tested after the file, so each failure gets its own message.
    if (!InChunk(at, 4 + 4ull * types))
        return OutsideChunk(index, "the event table (%u types)", types);
    for (uint32_t type = 0; type < types; ++type)
    {
        // The offset for a type follows the count: type 3 is read at 4 + 12 = 16 bytes into the
        // table. An offset of 0 means the object has no events of that type.
        const uint32_t listAt = GameFile_U32At(at + 4 + 4ull * type);
        if (listAt == 0)
            continue;
        if (!GameFile_Fits(listAt, 4))
            return GameFile_LoadFailure(
                "OBJT", "the event list of type %u of object %d lies outside the file", type, index);
        if (!InChunk(listAt, 4))
            return OutsideChunk(index, "the event list of type %u", type);
        // A count of zero or less is an empty list, not an error. Past this test the count is
        // positive, so the casts to unsigned below keep its value.
        const int32_t count = GameFile_I32At(listAt);
        if (count <= 0)
            continue;
        if (!GameFile_Fits(uint64_t(listAt) + 4, 4ull * uint32_t(count)))
            return GameFile_LoadFailure(
                "OBJT", "the event list of type %u of object %d runs past the end of the file", type, index);
        if (!InChunk(listAt, 4 + 4ull * uint32_t(count)))
            return OutsideChunk(index, "the event list of type %u", type);
        for (int32_t j = 0; j < count; ++j)
        {
            const uint32_t recordAt = GameFile_U32At(uint64_t(listAt) + 4 + 4ull * uint32_t(j));
            if (recordAt == 0)
                continue;
            if (!GameFile_Fits(recordAt, 8))
                return GameFile_LoadFailure(
                    "OBJT", "event record %d of type %u of object %d lies outside the file", j, type, index);
            if (!InChunk(recordAt, 8))
                return OutsideChunk(index, "event record %d of type %u", j, type);
            const int32_t subtype = GameFile_I32At(recordAt);
            CEvent* event = new CEvent();
            // The owner and the key record where the event was defined. IsOwnDefinition later uses
            // them to tell it from entries that reached a map by inheritance or widening.
            event->m_owner = index;
            event->m_key = Event_Key(int32_t(type), subtype);
            // Stored before its actions are read, so that an event whose loading fails is still
            // freed at shutdown.
            g_ObjectEvents.Add(event);
            if (!event->LoadActions(recordAt + 4))
                return GameFile_LoadFailure("OBJT",
                                            "the actions of event %u,%d of object %d lie outside the file",
                                            type, subtype, index);
            object->m_pEvents->Insert(Event_Key(int32_t(type), subtype), event);
        }
    }
    return true;
}

// Fills an object that already stands in the table. A failure leaves it partly filled and makes
// Object_Load stop; the name is set last, after the events have been read.
bool ReadRecord(CObject* object, uint32_t at)
{
    const int32_t index = object->m_index;
    if (!GameFile_Fits(at, kRecordFixedBytes))
        return GameFile_LoadFailure("OBJT", "object %d lies outside the file", index);
    if (!InChunk(at, kRecordFixedBytes))
        return OutsideChunk(index, "the record");
    const uint32_t nameRef = GameFile_U32At(at);
    const char* name = GameFile_StringAt(nameRef);
    // A reference of 0 stands for no name and passes; only a nonzero reference without a string is
    // an error.
    if (nameRef != 0 && name == nullptr)
        return GameFile_LoadFailure("OBJT", "the name of object %d lies outside the file", index);

    // The top bit is a marker only when the three bits below it are clear: 0x80000005 becomes
    // sprite 5 and sets the global flag. 0xFFFFFFFF has those bits set, so it is kept and stays
    // -1.
    uint32_t sprite = GameFile_U32At(at + 4);
    if ((sprite & 0x70000000u) == 0 && (sprite & 0x80000000u) != 0)
    {
        sprite &= 0x7FFFFFFFu;
        g_bObjectSpriteMarker = true;
    }
    object->m_spriteIndex = int32_t(sprite);
    SetFlag(object, OBJFLAG_VISIBLE, GameFile_U32At(at + 8) != 0);
    SetFlag(object, OBJFLAG_SOLID, GameFile_U32At(at + 12) != 0);
    object->m_depth = GameFile_I32At(at + 16);
    SetFlag(object, OBJFLAG_PERSISTENT, GameFile_U32At(at + 20) != 0);
    object->m_parentIndex = GameFile_I32At(at + 24);
    object->m_maskIndex = GameFile_I32At(at + 28);

    // The event table follows the last field that the file version stores. Below version 6 it
    // starts at byte 32; in version 9 with 4 vertices it starts at 80 + 4 * 8 = 112.
    uint64_t events = uint64_t(at) + kRecordFixedBytes;
    const uint8_t version = g_GameFile.bytecodeVersion;
    if (version >= 6)
    {
        if (!GameFile_Fits(at, kRecordPhysicsBytes))
            return GameFile_LoadFailure("OBJT", "the physics fields of object %d lie outside the file",
                                        index);
        if (!InChunk(at, kRecordPhysicsBytes))
            return OutsideChunk(index, "the physics fields");
        object->m_bUsesPhysics = GameFile_U32At(at + 32) != 0;
        object->m_bSensor = GameFile_U32At(at + 36) != 0;
        object->m_physicsShape = GameFile_I32At(at + 40);
        object->m_density = GameFile_F32At(at + 44);
        object->m_restitution = GameFile_F32At(at + 48);
        object->m_collisionGroup = GameFile_I32At(at + 52);
        object->m_linearDamping = GameFile_F32At(at + 56);
        object->m_angularDamping = GameFile_F32At(at + 60);
        const int32_t vertices = GameFile_I32At(at + 64);
        uint64_t pairs = uint64_t(at) + kRecordPhysicsBytes;
        if (version >= 9)
        {
            if (!GameFile_Fits(at, kRecordPhysics9Bytes))
                return GameFile_LoadFailure("OBJT", "the physics fields of object %d lie outside the file",
                                            index);
            if (!InChunk(at, kRecordPhysics9Bytes))
                return OutsideChunk(index, "the physics fields");
            object->m_friction = GameFile_F32At(at + 68);
            object->m_bAwake = GameFile_U32At(at + 72) != 0;
            object->m_bKinematic = GameFile_U32At(at + 76) != 0;
            pairs = uint64_t(at) + kRecordPhysics9Bytes;
        }
        else
        {
            // Records of versions 6 to 8 end at the vertex count, so the missing fields get
            // defaults. Copying the bits gives the friction exactly this float pattern.
            uint32_t bits = kDefaultFrictionBits;
            memcpy(&object->m_friction, &bits, sizeof bits);
            object->m_bAwake = true;
            object->m_bKinematic = false;
        }
        // The sign is tested first because the cast would turn -1 into 4294967295 vertices. Each
        // vertex takes 8 bytes, two floats.
        if (vertices < 0 || !GameFile_Fits(pairs, 8ull * uint32_t(vertices)))
            return GameFile_LoadFailure("OBJT", "the %u physics vertices of object %d lie outside the file",
                                        uint32_t(vertices), index);
        if (!InChunk(pairs, 8ull * uint32_t(vertices)))
            return OutsideChunk(index, "the %u physics vertices", uint32_t(vertices));
        object->m_vertexCount = vertices;
        if (vertices > 0)
        {
            object->m_pPhysicsVertices = static_cast<float*>(malloc(8ull * uint32_t(vertices)));
            if (object->m_pPhysicsVertices == nullptr)
                return GameFile_LoadFailure("OBJT", "no memory for the physics vertices of object %d", index);
            memcpy(object->m_pPhysicsVertices, g_GameFile.base + pairs, 8ull * uint32_t(vertices));
        }
        // With no vertices the event table follows the vertex count or, from version 9 on, the
        // kinematic field directly.
        events = pairs + 8ull * uint32_t(vertices);
    }
    if (!ReadEvents(object, events))
        return false;
    object->SetName(name);
    return true;
}

// A parent chain (followed by index, as the inheritance walks follow it)
// that comes back to an object would never end.
bool ParentChainsEnd()
{
    const int32_t n = g_ObjectCount;
    // Marking finished objects means each one is walked through only once, however many chains
    // share it. With parents 0 to 1, 1 to 2 and 2 to 0, the walk from 0 marks all three with 1,
    // meets 0 again and fails.
    std::vector<uint8_t> state(size_t(n > 0 ? n : 0), 0); // 0 not seen, 1 on this walk, 2 ends
    std::vector<int32_t> path;
    for (int32_t i = 0; i < n; ++i)
    {
        if (state[size_t(i)] != 0 || Object_Get(i) == nullptr)
            continue;
        path.clear();
        int32_t at = i;
        for (;;)
        {
            // A parent index that is negative, past the count or without an object ends the chain
            // like a root.
            const CObject* o = (at >= 0 && at < n) ? Object_Get(at) : nullptr;
            if (o == nullptr || state[size_t(at)] == 2)
                break;
            if (state[size_t(at)] == 1)
            {
                const char* name = o->m_pName != nullptr ? o->m_pName : "<undefined>";
                return GameFile_LoadFailure("OBJT", "the parent chain of object %d (%s) loops back to it", at,
                                            name);
            }
            state[size_t(at)] = 1;
            path.push_back(at);
            at = o->m_parentIndex;
        }
        // The walk came to an end, so every object on it does too; later walks that reach one of
        // them stop there.
        for (int32_t p : path)
            state[size_t(p)] = 2;
    }
    return true;
}

// The next node is read before the callback runs, so the callback may remove the current object.
// The order is that of the buckets, not of the indices.
template <typename F> void ForEachObject(F&& f)
{
    if (g_pObjectTable == nullptr)
        return;
    for (int32_t b = 0; b <= g_pObjectTable->Mask(); ++b)
    {
        for (const HashBase::Node* node = g_pObjectTable->BucketAt(b).head; node != nullptr;)
        {
            const HashBase::Node* next = node->next;
            if (node->value != nullptr)
                f(static_cast<CObject*>(node->value));
            node = next;
        }
    }
}

} // namespace

// Null for an index without an object and while there is no table, so callers need no range check
// of their own.
CObject* Object_Get(int32_t index)
{
    return g_pObjectTable != nullptr ? g_pObjectTable->Find(index) : nullptr;
}

const HashBase* Object_Table()
{
    return g_pObjectTable;
}

// Hands the event over to the store, which deletes it in Object_Shutdown; the caller must not
// delete it.
void Object_KeepEvent(CEvent* event)
{
    g_ObjectEvents.Add(event);
}

// Shuts down first, so calling it again starts from an empty table instead of leaking the old one.
void Object_Init()
{
    Object_Shutdown();
    g_pObjectTable = new Hash<CObject>(kTableBuckets);
    g_ObjectCount = 0;
    g_bObjectSpriteMarker = false;
}

// The payload must lie inside the loaded game file, since the chunk's offsets are taken as its
// distance from the file's base. On failure the objects read so far stay in the table until
// Object_Shutdown or Object_Init.
bool Object_Load(const uint8_t* payload, uint32_t length)
{
    if (g_pObjectTable == nullptr)
        g_pObjectTable = new Hash<CObject>(kTableBuckets);
    if (length < 4)
        return GameFile_LoadFailure("OBJT", "the chunk is too short for its count");
    g_ChunkBegin = uint64_t(payload - g_GameFile.base);
    g_ChunkEnd = g_ChunkBegin + length;
    const uint32_t count = GameFile_ReadU32(payload);
    // The limit of INT32_MAX - 1 leaves room for the internal object added at the end, which
    // raises the count by one.
    if (4 + 4ull * count > length || count > uint32_t(INT32_MAX - 1))
        return GameFile_LoadFailure("OBJT", "the table of %u objects runs past the end of the chunk", count);
    g_ObjectCount = int32_t(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t at = GameFile_ReadU32(payload + 4 + 4ull * i);
        // An offset of 0 leaves a gap: the index still counts, but Object_Get returns null for it.
        if (at == 0)
            continue;
        auto* object = new CObject(int32_t(i));
        // Inserted before it is read, so the table already holds the object if its record is
        // refused.
        g_pObjectTable->Insert(int32_t(i), object);
        if (!ReadRecord(object, at))
            return false;
    }
    // Must come before the linking, because the walks up the parents there rely on chains that
    // end.
    if (!ParentChainsEnd())
        return false;
    Object_LinkParents();
    // With 10 objects in the file the internal one gets index 10 and the count becomes 11.
    g_InternalObjectIndex = Object_Add();
    return true;
}

// Works in whole passes because the table is in bucket order and a child can be visited before its
// parent. All child maps are emptied first, so linking again after a parent change leaves no child
// under its old parent.
void Object_LinkParents()
{
    ForEachObject([](CObject* o) { o->m_pChildren->Clear(); });
    ForEachObject(
        [](CObject* o)
        {
            // Reset before the tests, so an object whose parent index no longer leads anywhere
            // ends up without a parent.
            o->m_pParent = nullptr;
            if (o->m_parentIndex < 0 || o->m_parentIndex > kParentIndexLimit)
                return;
            CObject* parent = Object_Get(o->m_parentIndex);
            if (parent == nullptr)
                return;
            o->m_pParent = parent;
            parent->m_pChildren->Insert(o->m_index, o);
        });
    const int64_t start = Timing_Time();
    ForEachObject([](CObject* o) { o->InheritParentEvents(); });
    // Runs after every object has inherited, so the widening sees inherited collision events as
    // well as own ones.
    ForEachObject([](CObject* o) { o->WidenCollisionEvents(); });
    g_pDebugLog->Output("Collision Event time(microsecs)=%ld\n", long(Timing_Time() - start));
}

bool Object_Prepare()
{
    g_pDebugLog->Output("Preparing %d objects:\n", g_ObjectCount);
    return true;
}

bool Object_Exists(int32_t index)
{
    return Object_Get(index) != nullptr;
}

// Never returns null: a missing object and an object without a name both give the placeholder
// text.
const char* Object_GetName(int32_t index)
{
    const CObject* object = Object_Get(index);
    return object != nullptr && object->m_pName != nullptr ? object->m_pName : "<undefined>";
}

// The comparison is case-sensitive. If several objects share a name, the first in bucket order
// wins, which need not be the lowest index; -1 means no match.
int32_t Object_FindByName(const char* name)
{
    if (name == nullptr || g_pObjectTable == nullptr)
        return -1;
    int32_t found = -1;
    ForEachObject(
        [&](CObject* o)
        {
            if (found < 0 && o->m_pName != nullptr && strcmp(o->m_pName, name) == 0)
                found = o->m_index;
        });
    return found;
}

// Appends an object under the next index, named for example __ZrInternalObject__10. It does not
// link parents or build the event lists.
int32_t Object_Add()
{
    if (g_pObjectTable == nullptr)
        g_pObjectTable = new Hash<CObject>(kTableBuckets);
    const int32_t index = g_ObjectCount;
    auto* object = new CObject(index);
    char name[48];
    snprintf(name, sizeof name, "__ZrInternalObject__%d", index);
    object->SetName(name);
    g_pObjectTable->Insert(index, object);
    ++g_ObjectCount;
    return index;
}

// Deleting an index that has no object counts as success. The object leaves the table first, every
// link to it is cut while it is still alive, and it is freed last.
bool Object_Delete(int32_t index)
{
    CObject* object = Object_Get(index);
    if (object == nullptr)
        return true;
    g_pObjectTable->Remove(index, object);
    // Its events leave every walk with it.
    Walk_Changed(Walked::EventLists);
    // Nothing may keep pointing at the freed record: the parent's children
    // map, the children's parent links and the links of instances; and the
    // ancestors' lists must not keep instances that only this object's
    // lists will let go of.
    for (InstanceListNode* node = object->m_allInstances.first; node != nullptr; node = node->next)
    {
        if (object->m_pParent != nullptr)
            object->m_pParent->FreeChainFrom(node->up);
        // The nodes above were just given to the parent to free, so this link must not be followed
        // again.
        node->up = nullptr;
        // The instance's chain ends below this object's lists, which go.
        const CInstance* instance = node->instance;
        // The chain of such an instance starts at this very node, so there is no lower node to
        // cut.
        if (instance->m_pListObject == object)
            continue;
        // Climbs from the instance's first node to the one just below this object's. For an
        // instance of C with parents B and A, deleting B frees the node in A's list and then ends
        // the chain at C's node.
        for (InstanceListNode* below = instance->m_pListNode; below != nullptr; below = below->up)
        {
            if (below->up == node)
            {
                below->up = nullptr;
                break;
            }
        }
    }
    object->ClearInstanceLists();
    if (object->m_pParent != nullptr)
        object->m_pParent->m_pChildren->Remove(index);
    // Only the pointer is cleared; the children keep the old parent index, for which a later
    // Object_LinkParents finds no object.
    ForEachObject(
        [&](CObject* o)
        {
            if (o->m_pParent == object)
                o->m_pParent = nullptr;
        });
    // Must come before the delete, while the address still identifies the object.
    Instance_ForgetObject(object);
    delete object;
    return true;
}

void Object_ClearInstanceLists()
{
    ForEachObject([](CObject* o) { o->ClearInstanceLists(); });
}

// The order matters: the internal object is deleted while the table can still find it, the
// instances drop their object links before the table goes, and the events are freed last because
// the maps point at them. Without a table it still resets the counters and empties the event
// store.
void Object_Shutdown()
{
    if (g_pObjectTable != nullptr)
    {
        Object_Delete(g_InternalObjectIndex);
        g_ObjectCount = 0;
        g_InternalObjectIndex = 0;
        Instance_ForgetAllObjects();
        delete g_pObjectTable;
        g_pObjectTable = nullptr;
    }
    g_ObjectCount = 0;
    g_InternalObjectIndex = 0;
    g_ObjectEvents.FreeAll();
}

// --- Edits at run time ---

namespace
{

// Whether the entry is an event the object defines itself under that key
// (not one it inherited or widened to a descendant of its target).
bool IsOwnDefinition(const CObject* object, int64_t key, const CEvent* event)
{
    // An inherited entry still names the ancestor that defined it as its owner.
    if (event == nullptr || event->m_owner != object->m_index)
        return false;
    // An event without a recorded key is judged by its owner alone. Otherwise the keys must agree:
    // if object 4 defines a collision with 7 and it is widened to 7's child 9, the entry for 9
    // still carries the key for 7 and is not a definition.
    return event->m_key == CEvent::kEventKeyUnknown || event->m_key == key;
}

// The objects whose parent links lead from the object up to the root.
template <typename F> void ForEachAncestor(CObject* object, F&& f)
{
    int32_t steps = g_ObjectCount + 1; // chains end; the walk is bounded all the same
    for (CObject* a = object->m_pParent; a != nullptr && steps-- > 0; a = a->m_pParent)
        f(a);
}

} // namespace

// Brings all maps, links and lists up to date after an edit. Inherited and widened entries are
// thrown away and derived afresh, so nothing from a former parent or a removed event stays behind.
void Object_RebuildEvents()
{
    ForEachObject(
        [](CObject* o)
        {
            ObjectEventMap* map = o->m_pEvents;
            // The entries are copied out because clearing the map discards them; the events they
            // point at belong to g_ObjectEvents and live on.
            TArray<ObjectEventMap::Entry> own;
            for (int32_t i = 0; i < map->Capacity(); ++i)
            {
                const ObjectEventMap::Entry* e = map->EntryAt(i);
                if (e->hash != 0 && IsOwnDefinition(o, e->key, e->value))
                    own.Add(*e);
            }
            map->Clear();
            for (const ObjectEventMap::Entry& e : own)
                map->Insert(e.key, e.value);
            // The widened entries are gone, so the flag must go too before Object_LinkParents
            // widens again.
            o->m_flags &= ~OBJFLAG_WIDENED;
        });
    Object_LinkParents();
    // Comes last, since the lists and pairs are read from the finished maps.
    ObjectLists_Build();
}

// Returns false for a missing object and for an event it only inherited or was widened to. After a
// removal the rebuild can put an ancestor's event under the same key.
bool Object_ClearOwnEvent(int32_t index, int32_t type, int32_t subtype)
{
    CObject* object = Object_Get(index);
    if (object == nullptr)
        return false;
    const int64_t key = Event_Key(type, subtype);
    if (!IsOwnDefinition(object, key, object->GetEvent(type, subtype)))
        return false;
    // Removes only the map entry; the event itself stays in the store until shutdown.
    object->m_pEvents->Remove(key);
    Walk_Changed(Walked::EventLists);
    Object_RebuildEvents();
    return true;
}

// A negative parent makes the object a root. All refusals come before the first change, so any
// result but Done leaves everything as it was.
ObjectParentChange Object_SetParent(int32_t index, int32_t parent)
{
    CObject* object = Object_Get(index);
    if (object == nullptr || index == parent)
        return ObjectParentChange::Nothing;
    const CObject* newParent = parent >= 0 ? Object_Get(parent) : nullptr;
    if (parent >= 0 && newParent == nullptr)
        return ObjectParentChange::NoSuchParent;
    // If B descends from A, making B the parent of A would close a loop, so it is refused.
    if (newParent != nullptr && newParent->HasAncestor(index))
        return ObjectParentChange::Cycle;

    // The instances of the object and of its descendants leave the
    // all-instances lists of the old ancestors and join those of the new.
    // Each instance's chain of list nodes (InstanceListNode) is cut above
    // this object's list and continued through the new ancestors' lists.
    for (InstanceListNode* node = object->m_allInstances.first; node != nullptr; node = node->next)
    {
        // Must happen while m_pParent is still the old parent, because the rebuild below replaces
        // it.
        if (object->m_pParent != nullptr)
            object->m_pParent->FreeChainFrom(node->up);
        node->up = nullptr;
    }
    object->m_parentIndex = parent >= 0 ? parent : -1;
    // Must come before the loop below, since ForEachAncestor follows the parent pointers that this
    // sets anew.
    Object_RebuildEvents();
    // A chain that finds no memory for a list ends below it.
    for (InstanceListNode* node = object->m_allInstances.first; node != nullptr; node = node->next)
    {
        // The last node joined so far, to which the next ancestor's node is attached. With a new
        // parent B under A, the object's node leads to one in B's list and that one to one in A's.
        InstanceListNode* below = node;
        ForEachAncestor(object,
                        [&](CObject* a)
                        {
                            // ForEachAncestor cannot be stopped early, so after a failed
                            // allocation the remaining ancestors are passed over here.
                            if (below == nullptr)
                                return;
                            auto* up = static_cast<InstanceListNode*>(MemAlloc(sizeof(InstanceListNode)));
                            if (up != nullptr)
                                a->m_allInstances.AppendIn(up, node->instance);
                            // When the allocation fails this stores null, which ends the chain
                            // cleanly at the last node that was made.
                            below->up = up;
                            below = up;
                        });
    }
    return ObjectParentChange::Done;
}
