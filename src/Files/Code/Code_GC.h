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
    // Objects flagged grey wait off the stack: it had no room for them and
    // no memory to grow (GC_RegreyWaiting).
    bool greyWaiting;

    ZrObjectBase** owners;
    int32_t ownerCount, ownerCapacity;
};

extern GCState g_GC;

// Empty remembered sets of their first size (16 slots) for every generation.
void GC_ResetRememberedSets();

// Gives the grey stack's storage back: the stack is empty and has no room,
// as at start-up. Outside a collection only.
void GC_FreeGreyStack();

// Objects the grey stack had no room for, when memory ran out, stay flagged
// grey off the stack. Once the stack is empty this puts them on it again,
// as many as it has room for (the rest wait for the next call); false when
// none were waiting.
bool GC_RegreyWaiting();
// A new collection starts: objects still waiting off the stack lose their
// grey flag.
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

// Greys an object (pushes it on the grey stack) unless it is grey already,
// was traversed in this cycle, or, without force, lies above the marking bound.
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
