/*
 * Checks that weak references follow the life of their targets, that method objects start empty,
 * and that the root container grows and shrinks as roots come and go. A weak reference and its
 * target know each other: the reference holds the target and the target lists the reference, so
 * the end of either one has to undo the other's half. Objects here are freed by hand, and a freed
 * struct's cell is handed out again, so several tests check that nothing of the old object clings
 * to it.
 */
#include "Code_TestSupport.h"

#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_Roots.h"
#include "Files/Code/Code_ScriptRef.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_WeakRef.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using namespace testsupport;

ZrObjectBase* NewStruct()
{
    return AllocObject(2, KIND_UNSET, OBJECT_KIND_STRUCT);
}

// Makes both halves of the link. The entry in the target's list is what lets a dying target find
// and clear the reference.
CWeakRef* WeakRefTo(ZrObjectBase* target)
{
    CWeakRef* w = new CWeakRef();
    w->SetTarget(target);
    target->AddWeakRef(w);
    return w;
}

// Reads the script-visible member "ref" of a weak reference.
RValue ReadRef(CWeakRef* w)
{
    RValue result = Undefined();
    RValue* v = w->GetMemberRef(Variable_FindInstance("ref"), &result);
    // "ref" is a property, so its value is worked out into the caller's result, and the returned
    // pointer must be that result and not a stored cell.
    EXPECT_EQ(v, &result);
    return result;
}

TEST(WeakReferences, HaveTheirScriptFace)
{
    CWeakRef* w = new CWeakRef();
    EXPECT_EQ(w->m_kind, OBJECT_KIND_WEAKREF);
    EXPECT_STREQ(w->m_className, "WeakRef");
    // The constructor itself enters the reference in the object table, so no Register call is
    // needed.
    EXPECT_GE(w->m_tableSlot, 0);
    // "ref" is found below although the member count is 0, so it is not counted as a member.
    EXPECT_EQ(w->m_memberCount, 0u);
    // PeekMember hands out the property itself without reading it, unlike GetMemberRef in ReadRef.
    const RValue* ref = w->PeekMember(Variable_FindInstance("ref"));
    ASSERT_NE(ref, nullptr);
    ASSERT_TRUE(IsPropertyValue(ref));
    EXPECT_EQ(ref->flags, 0u);
    EXPECT_EQ(ReadRef(w).kind, KIND_UNDEFINED); // never set
    // A plain struct to scripts: the struct prototype, the standard property
    // hooks, extensible.
    EXPECT_NE(w->m_prototype, nullptr);
    EXPECT_EQ(w->m_prototype, g_pStructPrototype);
    EXPECT_TRUE(w->IsExtensible());
    EXPECT_EQ(w->GetOwnPropertyFn(), JS_GetOwnProperty);
    EXPECT_EQ(w->DeletePropertyFn(), JS_DeleteProperty);
    EXPECT_EQ(w->DefineOwnPropertyFn(), JS_DefineOwnProperty);
    w->Free(false);
}

TEST(WeakReferences, AreClearedWhenTheirTargetDies)
{
    ZrObjectBase* target = NewStruct();
    CWeakRef* a = WeakRefTo(target);
    CWeakRef* b = WeakRefTo(target);
    EXPECT_EQ(target->WeakRefCount(), 2u);
    RValue read = ReadRef(a);
    ASSERT_EQ(read.kind, KIND_OBJECT);
    EXPECT_EQ(read.obj, target);

    target->Free(false);
    EXPECT_EQ(a->Target(), nullptr);
    EXPECT_EQ(b->Target(), nullptr);
    EXPECT_EQ(ReadRef(a).kind, KIND_UNDEFINED);
    EXPECT_EQ(ReadRef(b).kind, KIND_UNDEFINED);
    // The list went with the references: the pooled object comes back
    // without one, and a new reference to it starts a list of its own.
    EXPECT_EQ(target->WeakRefs(), nullptr);
    ZrObjectBase* again = NewStruct();
    // Stops the test if another cell comes back, since the checks below only mean something for
    // the reused one.
    ASSERT_EQ(again, target);
    EXPECT_EQ(again->WeakRefCount(), 0u);
    CWeakRef* c = WeakRefTo(again);
    EXPECT_EQ(again->WeakRefCount(), 1u);
    again->Free(false);
    EXPECT_EQ(c->Target(), nullptr);
    // References outlive their target, so they are freed separately.
    a->Free(false);
    b->Free(false);
    c->Free(false);
}

// The lists are kept beside their objects, by object: many targets at once
// (the table grows past its first size), each dying one clears only its own
// references, and the survivors keep theirs through the others' removal.
TEST(WeakReferences, ManyTargetsKeepTheirOwnListsWhileOthersDie)
{
    constexpr int kTargets = 300;
    std::vector<ZrObjectBase*> targets;
    std::vector<CWeakRef*> refs;
    for (int i = 0; i < kTargets; ++i)
    {
        targets.push_back(NewStruct());
        refs.push_back(WeakRefTo(targets.back()));
        // Every third target gets a second reference, which makes 400 references for 300 targets.
        if (i % 3 == 0)
            refs.push_back(WeakRefTo(targets.back()));
    }
    // Walks refs in step with the targets: target 0 owns entries 0 and 1, target 1 owns 2, target
    // 2 owns 3, and target 3 owns 4 and 5.
    size_t r = 0;
    for (int i = 0; i < kTargets; ++i)
    {
        ZrObjectBase* t = targets[size_t(i)];
        EXPECT_TRUE(t->HasWeakRefs()) << i;
        ASSERT_EQ(t->WeakRefCount(), i % 3 == 0 ? 2u : 1u) << i;
        EXPECT_EQ(t->WeakRefs()[0], refs[r]) << i;
        r += i % 3 == 0 ? 2 : 1;
    }
    // The even targets die. As every third has two references, both list lengths occur among the
    // dead (0 and 2) and among the survivors (3 and 1).
    for (int i = 0; i < kTargets; i += 2)
        targets[size_t(i)]->Free(false);
    r = 0;
    for (int i = 0; i < kTargets; ++i)
    {
        const size_t count = i % 3 == 0 ? 2 : 1;
        for (size_t k = 0; k < count; ++k, ++r)
            EXPECT_EQ(refs[r]->Target(), i % 2 == 0 ? nullptr : targets[size_t(i)]) << i;
        if (i % 2 == 1)
        {
            EXPECT_EQ(targets[size_t(i)]->WeakRefCount(), uint32_t(count)) << i;
        }
    }
    // Cells of the dead targets come back with no list and no flag.
    for (int i = 0; i < kTargets / 2; ++i)
    {
        ZrObjectBase* again = NewStruct();
        EXPECT_FALSE(again->HasWeakRefs());
        EXPECT_EQ(again->WeakRefs(), nullptr);
        again->Free(false);
    }
    for (int i = 1; i < kTargets; i += 2)
        targets[size_t(i)]->Free(false);
    for (CWeakRef* w : refs)
    {
        EXPECT_EQ(w->Target(), nullptr);
        w->Free(false);
    }
}

TEST(WeakReferences, RetargetingLeavesTheOldTargetsList)
{
    ZrObjectBase* first = NewStruct();
    ZrObjectBase* second = NewStruct();
    CWeakRef* w = WeakRefTo(first);
    w->SetTarget(second);
    second->AddWeakRef(w);
    // After both calls the reference is in one list only. An entry left with the first target
    // would let its death clear a reference that now belongs to the second.
    EXPECT_EQ(first->WeakRefCount(), 0u);
    EXPECT_EQ(second->WeakRefCount(), 1u);
    first->Free(false); // does not touch w
    EXPECT_EQ(w->Target(), second);

    // A dying weak reference detaches itself from its target.
    w->Free(false);
    EXPECT_EQ(second->WeakRefCount(), 0u);
    second->Free(false);
}

TEST(WeakReferences, DeletionOnEitherSideLeavesNothingDangling)
{
    // Made with new and not taken from the pool, so it has to be registered by hand and can be
    // deleted directly.
    ZrObjectBase* target = new ZrObjectBase(0, KIND_UNSET);
    target->Register();
    CWeakRef* w = WeakRefTo(target);
    // The destructor must clear the references too, as Free has not run.
    delete target; // not retired first
    EXPECT_EQ(w->Target(), nullptr);

    ZrObjectBase* other = NewStruct();
    CWeakRef* v = WeakRefTo(other);
    // The reference has to leave the list here, or freeing the other object would reach deleted
    // memory.
    delete v;
    EXPECT_EQ(other->WeakRefCount(), 0u);
    other->Free(false);
    w->Free(false);
}

TEST(WeakReferences, IndexingRefIsAnError)
{
    CWeakRef* w = new CWeakRef();
    // Fetches the unread property, because the error comes from reading it with an index, here 0.
    RValue* property = w->PeekMember(Variable_FindInstance("ref"));
    RValue result = Undefined();
    EXPECT_EQ(ErrorOf([&] { ReadValueOrProperty(&result, property, w, 0); }),
              "trying to index a property which is not an array");
    w->Free(false);
}

TEST(WeakReferences, ARemovalMovesTheLastEntryIntoPlace)
{
    ZrObjectBase* target = NewStruct();
    CWeakRef* refs[3] = {WeakRefTo(target), WeakRefTo(target), WeakRefTo(target)};
    // The list goes from 0, 1, 2 to 2, 1: the last entry fills the gap, so the order of a list is
    // not kept after a removal.
    target->RemoveWeakRef(refs[0]);
    ASSERT_EQ(target->WeakRefCount(), 2u);
    EXPECT_EQ(target->WeakRefs()[0], refs[2]);
    EXPECT_EQ(target->WeakRefs()[1], refs[1]);
    // No longer listed, this reference would not be cleared by the target's death, so it lets go
    // of the target first.
    refs[0]->SetTarget(nullptr);
    target->Free(false);
    for (CWeakRef* w : refs)
        w->Free(false);
}

TEST(MethodObjects, StartEmpty)
{
    CScriptRef* m = new CScriptRef(5, KIND_UNDEFINED);
    EXPECT_EQ(m->m_kind, OBJECT_KIND_SCRIPTREF);
    EXPECT_EQ(m->m_memberCount, 5u);
    EXPECT_EQ(m->DefaultMemberKind(), uint32_t(KIND_UNDEFINED));
    EXPECT_GE(m->m_tableSlot, 0);
    EXPECT_EQ(m->m_script, nullptr);
    EXPECT_EQ(m->m_native, nullptr);
    EXPECT_EQ(m->m_nativePtrArgs, nullptr);
    EXPECT_EQ(m->m_scope.kind, KIND_UNSET);
    EXPECT_EQ(m->m_boundSelf.kind, KIND_UNSET);
    EXPECT_EQ(m->m_constructPrototype, nullptr);
    EXPECT_EQ(m->m_instanceOf, nullptr);
    EXPECT_EQ(m->m_construct, nullptr);
    EXPECT_EQ(m->m_name, nullptr);
    // The slot is noted before Free, since the object must not be read afterwards.
    const int32_t slot = m->m_tableSlot;
    m->Free(false);
    EXPECT_EQ(ObjectTable.entries[slot], nullptr);
}

TEST(RootSet, AddingTwiceAndRemovingOnceUnroots)
{
    GCObjectContainer* container = new GCObjectContainer();
    EXPECT_EQ(container->m_kind, OBJECT_KIND_CONTAINER);
    EXPECT_EQ(container->RootCapacity(), 8);
    ZrObjectBase* o = NewStruct();
    GC_AddRoot(o); // no root container yet: nothing
    EXPECT_FALSE(container->HasRoot(o));

    GC_SetRootContainer(container);
    GC_AddRoot(o);
    // The roots are a set and do not count additions, so the single removal below is enough to
    // unroot the object.
    GC_AddRoot(o);
    EXPECT_EQ(container->RootCount(), 1);
    GC_RemoveRoot(o);
    EXPECT_FALSE(container->HasRoot(o));
    EXPECT_EQ(container->RootCount(), 0);
    // Both calls ignore null, so the count stays at 0.
    GC_AddRoot(nullptr);
    GC_RemoveRoot(nullptr);
    EXPECT_EQ(container->RootCount(), 0);

    // Detached before it is freed, so that the collector is not left with a pointer to a dead
    // container.
    GC_SetRootContainer(nullptr);
    o->Free(false);
    container->Free(false);
}

TEST(RootSet, ShrinksOnceLessThanAQuarterFullButNeverBelowEight)
{
    GCObjectContainer* container = new GCObjectContainer();
    ZrObjectBase* objects[40];
    // The loop variable is a reference to the array's pointer, so each new struct is stored in the
    // array.
    for (ZrObjectBase*& o : objects)
    {
        o = NewStruct();
        container->AddRoot(o);
    }
    // The capacity is 128 although 64 places could hold 40 roots: the container grows before it is
    // full.
    EXPECT_EQ(container->RootCapacity(), 128);
    for (int i = 0; i < 37; ++i)
        container->RemoveRoot(objects[i]);
    // Halving below a quarter takes 128 to 64 at 31 roots, to 32 at 15, to 16 at 7 and to 8 at 3.
    EXPECT_EQ(container->RootCount(), 3);
    EXPECT_EQ(container->RootCapacity(), 8);
    // The last three roots must still be found after the container has shrunk around them.
    for (int i = 37; i < 40; ++i)
        EXPECT_TRUE(container->HasRoot(objects[i]));
    for (ZrObjectBase* o : objects)
        o->Free(false);
    container->Free(false);
}

} // namespace
