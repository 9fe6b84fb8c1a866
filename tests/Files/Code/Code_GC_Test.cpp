/*
 * Tests the garbage collector's bookkeeping through its global state: the stack of owners, the
 * remembered sets of the generations, the write barrier and the marking of objects through the
 * grey stack. The tests build structs by hand, set generations and cycle stamps directly, call one
 * collector function and then look at the sets, flags and bitmaps it touched. Objects are freed by
 * hand as well, so each must first be out of the remembered sets and off the grey stack. The
 * marking tests share a fixture that opens a new mark cycle and empties the grey stack afterwards.
 */
#include "Code_TestSupport.h"

#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Roots.h"
#include "Files/Code/Code_ScriptRef.h"
#include "Files/Code/Code_WeakRef.h"
#include "Platform/Platform_OpenHashMap.h"

#include <gtest/gtest.h>

#include <set>

namespace
{

using namespace testsupport;

// The caller owns the object and ends it with Free(false).
ZrObjectBase* NewStruct()
{
    return AllocObject(2, KIND_UNSET, OBJECT_KIND_STRUCT);
}

TEST(CollectorOwners, StackPushesPopsAndNeverGoesBelowEmpty)
{
    EXPECT_EQ(GC_CurrentOwner(), nullptr);
    ZrObjectBase* a = NewStruct();
    ZrObjectBase* b = NewStruct();
    GC_PushOwner(a);
    // A pushed null is an entry of its own that hides a, so the two single pops further down
    // remove b and this null before a shows again.
    GC_PushOwner(nullptr);
    EXPECT_EQ(GC_CurrentOwner(), nullptr);
    GC_PushOwner(b);
    EXPECT_EQ(GC_CurrentOwner(), b);
    GC_PopOwners(1);
    GC_PopOwners(1);
    EXPECT_EQ(GC_CurrentOwner(), a);
    // Only a is left, so asking for 5 clamps the count at 0 instead of taking it to -4.
    GC_PopOwners(5);
    EXPECT_EQ(g_GC.ownerCount, 0);
    EXPECT_EQ(GC_CurrentOwner(), nullptr);
    {
        // The scope pushes a when it is built and pops it at the closing brace, so the stack is
        // empty again afterwards.
        GCOwnerScope scope(a);
        EXPECT_EQ(GC_CurrentOwner(), a);
    }
    EXPECT_EQ(GC_CurrentOwner(), nullptr);
    a->Free(false);
    b->Free(false);
}

TEST(CollectorGenerations, StartEmptyAndExtendTheirSlotRange)
{
    for (int g = 0; g < GC_GENERATION_COUNT; ++g)
    {
        // ASSERT rather than EXPECT, because the next line reads through the pointer.
        ASSERT_NE(g_GCGenerations[g].remembered, nullptr);
        EXPECT_EQ(g_GCGenerations[g].remembered->Capacity(), 16);
        EXPECT_EQ(g_GCGenerations[g].index, g);
    }
    GCGeneration g = g_GCGenerations[3];
    // With the low end at the largest int and the high end at -1, the first slot sets both ends:
    // 40 gives 40..40, 12 then lowers the start, and 30 lies inside and changes nothing. The work
    // is done on a copy, so the live generation keeps its own range.
    g.lowestSlot = 0x7FFFFFFF;
    g.highestSlot = -1;
    g.ExtendRange(40);
    g.ExtendRange(12);
    g.ExtendRange(30);
    EXPECT_EQ(g.lowestSlot, 12);
    EXPECT_EQ(g.highestSlot, 40);
    EXPECT_EQ(GC_NewObjectGeneration(), 0);
}

TEST(CollectorGenerations, ForgettingAnObjectTakesItOutOfTheRememberedSets)
{
    ZrObjectBase* o = NewStruct();
    o->m_generation = 2;
    for (int g = 0; g < GC_GENERATION_COUNT; ++g)
        g_GCGenerations[g].remembered->Insert(o, o);
    // As every insertion of the collector marks the object.
    o->m_flags |= OBJECT_FLAG_REMEMBERED;
    GC_ForgetObject(o);
    EXPECT_EQ(g_GCGenerations[0].remembered->Find(o), nullptr);
    EXPECT_EQ(g_GCGenerations[2].remembered->Find(o), nullptr);
    EXPECT_NE(g_GCGenerations[3].remembered->Find(o), nullptr); // above its own generation
    // The sweep stops at the object's generation, 2, so the entries above it are taken out by
    // hand; otherwise those sets would keep a pointer to freed memory.
    g_GCGenerations[3].remembered->Remove(o);
    g_GCGenerations[4].remembered->Remove(o);
    o->Free(false);
}

TEST(CollectorWriteBarrier, OnlyAnOlderOwnerRemembersOutsideACollection)
{
    // Every pair of generations: the child goes into the sets from its own
    // generation up to the owner's (exclusive), the owner into those between.
    for (int ownerGeneration = 0; ownerGeneration < GC_GENERATION_COUNT; ++ownerGeneration)
    {
        for (int childGeneration = 0; childGeneration < GC_GENERATION_COUNT; ++childGeneration)
        {
            ZrObjectBase* owner = NewStruct();
            ZrObjectBase* child = NewStruct();
            owner->m_generation = uint8_t(ownerGeneration);
            child->m_generation = uint8_t(childGeneration);
            GC_WriteBarrier(owner, child);
            for (int g = 0; g < GC_GENERATION_COUNT; ++g)
            {
                GCObjectSet* set = g_GCGenerations[g].remembered;
                // With owner 3 and child 1, set 1 holds the child, set 2 holds the owner and the
                // other sets hold neither. With owner 1 and child 0 no set lies between, so only
                // the child is stored. An owner of the same or a lower generation than the child
                // stores nothing.
                const bool childKept = g == childGeneration && childGeneration < ownerGeneration;
                const bool ownerKept = g > childGeneration && g < ownerGeneration;
                EXPECT_EQ(set->Find(child) != nullptr, childKept)
                    << "owner " << ownerGeneration << ", child " << childGeneration << ", set " << g;
                EXPECT_EQ(set->Find(owner) != nullptr, ownerKept)
                    << "owner " << ownerGeneration << ", child " << childGeneration << ", set " << g;
            }
            if (childGeneration < ownerGeneration) // (the flag outlives a reused cell's sets)
            {
                EXPECT_NE(child->m_flags & OBJECT_FLAG_REMEMBERED, 0u);
            }
            // The child sits in the set of its own generation and the owner in sets below its own,
            // so forgetting both clears what the barrier added and the next pair starts with empty
            // sets.
            GC_ForgetObject(owner);
            GC_ForgetObject(child);
            owner->Free(false);
            child->Free(false);
        }
    }
}

// Starts a mark cycle as a collection would, and empties the grey stack after.
class MarkCycle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A new cycle number makes objects stamped in earlier cycles count as unmarked, without a
        // visit to each of them.
        ++g_GC.markCycle;
        // High enough that the generation filter stays out of the way; the test of that filter
        // lowers it to 1.
        g_GC.markingBound = 5;
        g_GC.greyEnd = g_GC.greyRead = 0;
        g_GC.markedCount = 0;
    }
    void TearDown() override
    {
        // An object whose grey flag is set is not stacked again, so a leftover flag would hide it
        // from later marking. The loop writes through the stacked pointers, which is why tests
        // call TearDown themselves before they free their objects; the framework's own call then
        // finds an empty stack.
        for (int i = 0; i < g_GC.greyEnd; ++i)
            g_GC.grey[i].object->m_flags &= ~OBJECT_FLAG_GREY;
        g_GC.greyEnd = g_GC.greyRead = 0;
        g_GC.forceFlag = false;
    }
    static std::set<ZrObjectBase*> Grey()
    {
        // Reads the stack from its bottom, and as a set, so the order of greying does not matter
        // to the checks.
        std::set<ZrObjectBase*> s;
        for (int i = 0; i < g_GC.greyEnd; ++i)
            s.insert(g_GC.grey[i].object);
        return s;
    }
};

TEST_F(MarkCycle, TraversalSetsTheBitAndGreysWhatTheObjectHolds)
{
    ZrObjectBase* o = NewStruct();
    ZrObjectBase* proto = NewStruct();
    ZrObjectBase* member = NewStruct();
    ZrObjectBase* weakTarget = NewStruct();
    RefDynamicArrayOfRValue* array = NewArrayObject();
    ZrObjectBase* element = NewStruct();
    RValue e = Object(element);
    array->Append(&e);
    o->m_prototype = proto;
    o->SetMemberObject("gc_member", member, 7);
    RValue arrayValue = OfKind(KIND_ARRAY);
    arrayValue.arr = array;
    o->SetMemberValue("gc_array", &arrayValue, 7);
    o->SetMemberReal("gc_number", 1, 7);
    CWeakRef* w = new CWeakRef();
    w->SetTarget(weakTarget);
    o->AddWeakRef(w);
    // Set beforehand so that the check below shows Mark clearing it.
    o->m_flags |= OBJECT_FLAG_DISPOSED;

    // 64 words of 32 bits give one bit for each of 2048 table slots.
    uint32_t bitmap[64] = {};
    EXPECT_TRUE(o->Mark(bitmap, 2048));
    EXPECT_EQ(o->m_lastMarkCycle, g_GC.markCycle);
    EXPECT_EQ(g_GC.markedCount, 1);
    EXPECT_EQ(o->m_flags & OBJECT_FLAG_DISPOSED, 0u);
    // The slot's upper bits pick the word and its low five the bit: slot 70 is bit 6 of bitmap[2].
    EXPECT_NE(bitmap[o->m_tableSlot >> 5] & (1u << (o->m_tableSlot & 31)), 0u);
    // One level only: the array is grey but its element is not yet, the number adds nothing, and
    // the weak reference object is held like a member.
    EXPECT_EQ(Grey(), (std::set<ZrObjectBase*>{proto, member, array, w}));
    EXPECT_NE(member->m_flags & OBJECT_FLAG_GREY, 0u);
    EXPECT_FALSE(o->Mark(bitmap, 2048)); // once per cycle

    // The array greys its elements; the weak reference does not grey its target.
    EXPECT_TRUE(array->Mark(bitmap, 2048));
    EXPECT_TRUE(Grey().count(element));
    EXPECT_TRUE(w->Mark(bitmap, 2048));
    EXPECT_FALSE(Grey().count(weakTarget));

    TearDown();
    for (ZrObjectBase* x : {o, proto, member, weakTarget, element})
        x->Free(false);
    array->Free(false);
    w->Free(false);
}

TEST_F(MarkCycle, GenerationsAboveTheBoundNeedForce)
{
    ZrObjectBase* old = NewStruct();
    old->m_generation = 3;
    g_GC.markingBound = 1;
    // Generation 3 lies above the bound of 1, so without force the object is not stacked, and Mark
    // refuses it too.
    GC_MarkObject(old, false);
    EXPECT_EQ(g_GC.greyEnd, 0);
    uint32_t bitmap[64] = {};
    EXPECT_FALSE(old->Mark(bitmap, 2048));
    GC_MarkObject(old, true);
    ASSERT_EQ(g_GC.greyEnd, 1);
    EXPECT_EQ(g_GC.grey[0].force, 1);
    GC_MarkObject(old, true); // already grey
    EXPECT_EQ(g_GC.greyEnd, 1);
    // The flag lets one Mark past the bound and is cleared by it, so it has to be set again before
    // each forced Mark.
    g_GC.forceFlag = true;
    EXPECT_TRUE(old->Mark(bitmap, 2048));
    EXPECT_FALSE(g_GC.forceFlag); // consumed
    TearDown();
    old->Free(false);
}

TEST_F(MarkCycle, ATraversedOwnerGreysAWhiteChildOfItsOwnGeneration)
{
    ZrObjectBase* owner = NewStruct();
    ZrObjectBase* child = NewStruct();
    // Puts the barrier in the state of a running collection, with the slot window opened to the
    // whole table so that the child falls inside it.
    g_GC.collectionInProgress = true;
    g_GC.deepestGeneration = 0;
    g_GC.slotLo = 0;
    g_GC.slotHi = ObjectTable.capacity;
    // The collector does not go through an owner twice in a cycle, so a white child stored now
    // would be missed if the barrier did not grey it.
    owner->m_lastMarkCycle = g_GC.markCycle; // traversed
    GC_WriteBarrier(owner, child);
    EXPECT_EQ(Grey(), std::set<ZrObjectBase*>{child});
    // A child that is not white (traversed already) is left alone.
    TearDown();
    ZrObjectBase* marked = NewStruct();
    marked->m_lastMarkCycle = g_GC.markCycle;
    GC_WriteBarrier(owner, marked);
    EXPECT_EQ(g_GC.greyEnd, 0);
    // The fixture does not reset these, and a barrier in a later test would otherwise act as if a
    // collection were running.
    g_GC.collectionInProgress = false;
    g_GC.slotLo = g_GC.slotHi = 0;
    owner->Free(false);
    child->Free(false);
    marked->Free(false);
}

TEST_F(MarkCycle, MethodsGreyTheirScopeSelfAndPrototype)
{
    CScriptRef* m = new CScriptRef(0, KIND_UNSET);
    ZrObjectBase* scope = NewStruct();
    ZrObjectBase* bound = NewStruct();
    ZrObjectBase* proto = NewStruct();
    RValue_SetObject(&m->m_scope, scope);
    RValue_SetObject(&m->m_boundSelf, bound);
    m->m_constructPrototype = proto;
    uint32_t bitmap[64] = {};
    EXPECT_TRUE(m->Mark(bitmap, 2048));
    EXPECT_EQ(Grey(), (std::set<ZrObjectBase*>{scope, bound, proto}));

    // A container greys its roots.
    GCObjectContainer* container = new GCObjectContainer();
    ZrObjectBase* root = NewStruct();
    container->AddRoot(root);
    EXPECT_TRUE(container->Mark(bitmap, 2048));
    // Membership only, since the stack still holds what the method greyed.
    EXPECT_TRUE(Grey().count(root));

    // MarkSelf and MarkReferenced only stamp.
    ZrObjectBase* o = NewStruct();
    ZrObjectBase* held = NewStruct();
    o->SetMemberObject("gc_held", held, 7);
    o->m_prototype = proto;
    uint32_t fresh[64] = {};
    // Stamps the member and the prototype and sets their bits, but leaves o's own bit clear. The
    // empty bitmap keeps the bits of the earlier Mark calls out of the result.
    o->MarkReferenced(fresh, 2048);
    EXPECT_EQ(held->m_lastMarkCycle, g_GC.markCycle);
    EXPECT_NE(fresh[held->m_tableSlot >> 5] & (1u << (held->m_tableSlot & 31)), 0u);
    EXPECT_NE(fresh[proto->m_tableSlot >> 5] & (1u << (proto->m_tableSlot & 31)), 0u);
    EXPECT_EQ(fresh[o->m_tableSlot >> 5] & (1u << (o->m_tableSlot & 31)), 0u);

    TearDown();
    m->Free(false);
    container->Free(false);
    for (ZrObjectBase* x : {scope, bound, proto, root, o, held})
        x->Free(false);
}

} // namespace
