// The collector's interface to the rest of the runtime: the owner stack that
// value copies consult, the write barrier, the five generations with their
// object-table slot ranges, the mark cycle and the greying of objects, and
// the root set. Collections themselves (scheduling, stepping, sweeping,
// promotion and the collector thread) build on these (Code_GCCollect.h).
#pragma once

#include <cstdint>

class ZrObjectBase;
struct RValue;
class GCObjectContainer;
template <typename K> struct OpenHashKeyTraits;
template <typename K, typename V, typename Traits> class OpenHashMap;

// Objects keyed by their own address: remembered sets and the root set.
using GCObjectSet = OpenHashMap<ZrObjectBase*, ZrObjectBase*, OpenHashKeyTraits<ZrObjectBase*>>;

constexpr int GC_GENERATION_COUNT = 5;

struct GCGeneration
{
    GCObjectSet* remembered; // roots when this generation is the deepest collected
    ZrObjectBase** stepRoots;
    int32_t stepRootCount;
    int32_t stepRootCapacity;
    int32_t index;
    int32_t lowestSlot;  // 0x7FFFFFFF when the generation holds no object
    int32_t highestSlot; // -1 when it holds none
    int32_t lastCollection;
    int32_t baselineMarked;
    int32_t baselineFreed;
    int32_t marked;
    int32_t freed;
    float baselineRatio;
    int64_t time;

    void ExtendRange(int32_t slot)
    {
        if (slot < lowestSlot)
            lowestSlot = slot;
        if (slot > highestSlot)
            highestSlot = slot;
    }
    // Empties the step roots, the remembered set and the slot range and
    // clears the statistics.
    void Reset();
};

extern GCGeneration g_GCGenerations[GC_GENERATION_COUNT];

struct GCGreyEntry
{
    ZrObjectBase* object;
    uint8_t force;
};

// Process-wide collector state that this interface reads and writes.
struct GCState
{
    uint32_t markCycle;        // grows when a collection starts
    bool collectionInProgress; // marking started, sweep not finished
    int32_t deepestGeneration; // n of the collection in progress
    int32_t slotLo, slotHi;    // [lo, hi) of the collection in progress; 0, 0 outside one
    int32_t markingBound;      // generations above it are traversed only when forced
    bool forceFlag;            // the next Mark traverses whatever the generation
    int32_t markedCount;
    int32_t newObjectGeneration; // 4 while the game data file loads, else 0

    GCGreyEntry* grey;
    int32_t greyCapacity, greyEnd, greyRead;
    // Entries the stack may grow to: kGreyUnlimited, unless a test caps it.
    int32_t greyLimit;
    // The stack could not grow in this collection (no memory, or its
    // limit): it is not tried again before the next one. What then finds
    // no room waits off the stack, flagged grey, for a walk over the object
    // table in slot order (GC_NextWaiting).
    bool greyCannotGrow;
    // The next slot of the walk in progress, kGreyNoSlot when none. An
    // object greyed at or after it takes no stack entry: the walk comes to
    // it.
    int32_t greyWalk;
    // The lowest slot of an object waiting where no walk in progress comes
    // (behind it), kGreyNoSlot when none: the next walk starts there.
    int32_t greyWaitFrom;
    // Slots the walks of the collection visited.
    int64_t greyWalked;

    ZrObjectBase** owners;
    int32_t ownerCount, ownerCapacity;
};

constexpr int32_t kGreyUnlimited = 0x7FFFFFFF;
constexpr int32_t kGreyNoSlot = 0x7FFFFFFF;

extern GCState g_GC;

// Empty remembered sets of their first size (16 slots) for every generation.
void GC_ResetRememberedSets();

// Gives the grey stack's storage back: the stack is empty and has no room,
// as at start-up. Outside a collection only.
void GC_FreeGreyStack();

// Objects the grey stack had no room for stay flagged grey off the stack,
// and are found by walking the object table in slot order: with the stack
// empty, this gives the next one the walk finds and moves the walk past
// it, so that what traversing it greys ahead of the walk needs no stack
// entry (only what it greys behind takes one, or waits for a later walk
// from its slot). Null when no object waits any more, or when slots slots
// went by without one (the walk goes on from there at the next call). So
// marking stays linear in the live objects when memory has run out: about
// one walk over the table, however many objects wait.
ZrObjectBase* GC_NextWaiting(int32_t slots);
// Whether an object waits off the stack.
inline bool GC_GreyWaits()
{
    return g_GC.greyWalk != kGreyNoSlot || g_GC.greyWaitFrom != kGreyNoSlot;
}
// A new collection starts: objects still waiting off the stack lose their
// grey flag, and the stack may try to grow again.
void GC_ForgetWaiting();

// --- Owner stack: the object being filled while values are copied. ---

void GC_GrowOwnerStack();
inline void GC_PushOwner(ZrObjectBase* owner)
{
    if (g_GC.ownerCount >= g_GC.ownerCapacity)
        GC_GrowOwnerStack();
    g_GC.owners[g_GC.ownerCount++] = owner;
}
inline void GC_PopOwners(int n)
{
    g_GC.ownerCount = g_GC.ownerCount > n ? g_GC.ownerCount - n : 0;
}
inline ZrObjectBase* GC_CurrentOwner()
{
    return g_GC.ownerCount > 0 ? g_GC.owners[g_GC.ownerCount - 1] : nullptr;
}

// Pushes an owner for the lifetime of the scope, also when an error unwinds it.
class GCOwnerScope
{
public:
    explicit GCOwnerScope(ZrObjectBase* owner) { GC_PushOwner(owner); }
    ~GCOwnerScope() { GC_PopOwners(1); }
    GCOwnerScope(const GCOwnerScope&) = delete;
    GCOwnerScope& operator=(const GCOwnerScope&) = delete;
};

// Called whenever owner comes to reference child; either may be null.
void GC_WriteBarrier(ZrObjectBase* owner, ZrObjectBase* child);

inline int32_t GC_NewObjectGeneration()
{
    return g_GC.newObjectGeneration;
}
inline uint32_t GC_CurrentMarkCycle()
{
    return g_GC.markCycle;
}

// Greys an object (pushes it on the grey stack, or leaves it waiting off
// the stack for GC_NextWaiting) unless it is grey already, was traversed in
// this cycle, or, without force, lies above the marking bound.
void GC_MarkObject(ZrObjectBase* object, bool force);
// GC_MarkObject(payload, false) for array, object and accessor values.
void GC_MarkValue(const RValue* v);
// Removes the object from the remembered sets of generations 0 up to its own.
void GC_ForgetObject(ZrObjectBase* object);

// An object retired explicitly (ZrObjectBase::Free) while a collection may
// be in progress: it leaves the grey stack, so that the next marking step
// does not traverse it, and loses its mark bit, so that the sweep does not
// count it as a live object.
void GC_ForgetRetired(ZrObjectBase* object);

// --- Roots ---

// The root container, created while the game data file loads; null before.
GCObjectContainer* GC_GetRootContainer();
void GC_SetRootContainer(GCObjectContainer* container);
// Keep an engine-held object alive / let it go (nothing without a container).
void GC_AddRoot(ZrObjectBase* object);
void GC_RemoveRoot(ZrObjectBase* object);

// --- Values native code holds ---

// Values and objects that the runner's own C++ frames hold across a point
// where game code or a collection can run (an exception set aside while
// owed code runs, a sort's target while its comparator runs, an element
// while its toString runs). A collection may run at any such point, so
// whatever native code holds there must be a root as long as it is held;
// the VM stacks are not the place for it, since the frame holding it is a
// C++ one. A scope registers its span for its lifetime: every marking step
// greys the values (arrays, objects and accessors) and the objects of every
// live scope. The scopes form an intrusive list through themselves, so
// holding needs no memory and cannot fail, and scopes may end in any order.
// Main thread only, as every collection's marking is.
class GCRootScope
{
public:
    // Nothing yet: Hold, HoldObjects say what.
    GCRootScope() { Link(); }
    // One value, read where it is whenever a collection runs (so a value
    // that changes while the scope lasts is held as it is then).
    explicit GCRootScope(const RValue* value) : m_values(value), m_valueCount(1) { Link(); }
    // count values from values onwards.
    GCRootScope(const RValue* values, int32_t count) : m_values(values), m_valueCount(count) { Link(); }
    // A scope that is no root until Link() (for a holder that may live on
    // another thread, whose values no collection could meet).
    struct Unlinked
    {
    };
    explicit GCRootScope(Unlinked) {}
    ~GCRootScope() { Unlink(); }
    GCRootScope(const GCRootScope&) = delete;
    GCRootScope& operator=(const GCRootScope&) = delete;

    // What the scope holds from now on; a null span holds nothing.
    void Hold(const RValue* values, int32_t count)
    {
        m_values = values;
        m_valueCount = values != nullptr ? count : 0;
    }
    // Objects (pointers that need not be registered objects: only those
    // that are count, so an instance or a pointer to something else may be
    // given as it is).
    void HoldObjects(ZrObjectBase* const* objects, int32_t count)
    {
        m_objects = objects;
        m_objectCount = objects != nullptr ? count : 0;
    }

    // Calls value for every value and object for every object that a live
    // scope holds (the collector's root scan).
    static void ForEach(void (*value)(const RValue* v, void* user), void (*object)(const void* p, void* user),
                        void* user);
    // Live scopes (for tests).
    static int32_t Count();

    // Makes a scope made Unlinked a root; nothing when it is one already.
    void LinkOnce()
    {
        if (!Linked())
            Link();
    }
    bool Linked() const { return m_prev != nullptr || s_newest == this; }

private:
    // Inline: every builtin call holds its result in a scope. (The list
    // holds a scope on the stack only until its destructor unlinks it.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
    void Link()
    {
        m_next = s_newest;
        if (m_next != nullptr)
            m_next->m_prev = this;
        s_newest = this;
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    void Unlink()
    {
        if (m_prev != nullptr)
            m_prev->m_next = m_next;
        else if (s_newest == this)
            s_newest = m_next;
        else
            return; // never linked
        if (m_next != nullptr)
            m_next->m_prev = m_prev;
    }

    static inline GCRootScope* s_newest = nullptr; // the newest live scope
    GCRootScope* m_prev = nullptr;
    GCRootScope* m_next = nullptr;
    const RValue* m_values = nullptr;
    int32_t m_valueCount = 0;
    ZrObjectBase* const* m_objects = nullptr;
    int32_t m_objectCount = 0;
};

// One object held for the scope's lifetime: a GCRootScope with the object's
// pointer as its span.
class GCRootObject
{
public:
    explicit GCRootObject(ZrObjectBase* object) : m_object(object) { m_scope.HoldObjects(&m_object, 1); }
    GCRootObject(const GCRootObject&) = delete;
    GCRootObject& operator=(const GCRootObject&) = delete;

private:
    ZrObjectBase* m_object;
    GCRootScope m_scope;
};
