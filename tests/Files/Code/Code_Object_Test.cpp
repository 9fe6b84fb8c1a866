#include "Code_TestSupport.h"

#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_MemberMap.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Property.h"
#include "Files/Code/Code_ScriptRef.h"
#include "Files/Code/Code_VMAccess.h"
#include "Files/Code/Code_VariableByName.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Variable_BuiltIn.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_CellPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using namespace testsupport;

ZrObjectBase* NewStruct()
{
    return AllocObject(2, KIND_UNSET, OBJECT_KIND_STRUCT);
}

int32_t Id(const char* name)
{
    return Variable_GetOrAddInstance(name);
}

// The value whose reference the list's entry i holds.
RValue DeferredReferenceValue(const DeferredReleaseList& list, int32_t i)
{
    bool isArray = false;
    const void* record = list.RecordAt(i, &isArray);
    RValue value = OfKind(isArray ? KIND_ARRAY : KIND_STRING);
    if (isArray)
        value.arr = static_cast<RefDynamicArrayOfRValue*>(const_cast<void*>(record));
    else
        value.str = static_cast<RefString*>(const_cast<void*>(record));
    return value;
}

TEST(ObjectMembers, AMissingMemberBecomesOneOwnEmptyCell)
{
    ZrObjectBase* o = NewStruct();
    EXPECT_EQ(o->m_members, nullptr);
    RValue* cell = o->GetMemberRef(Id("missing_member"), nullptr);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->kind, KIND_UNSET); // the object's default member kind
    EXPECT_EQ(cell->flags, 0u);
    EXPECT_EQ(o->GetMemberRef(Id("missing_member"), nullptr), cell);
    EXPECT_EQ(o->m_members->Count(), 1);
    o->Free(false);
}

// The interpreter's member reads start at the slot where a map last held the
// id. Whatever those guesses say (left by another object, by the same object
// before members were removed, added, the map grew or was cleared, or set to
// anything at all), they give exactly PeekMember's cell.
TEST(ObjectMembers, TheInterpretersGuessedReadsGiveWhatPeekMemberGives)
{
    ZrObjectBase* a = NewStruct();
    ZrObjectBase* b = NewStruct();
    std::vector<int32_t> ids;
    for (const char* name : {"guess_k", "guess_j", "guess_m", "guess_absent"})
        ids.push_back(Id(name));
    const auto same = [&](const char* step) {
        for (ZrObjectBase* o : {a, b, a})
            for (const int32_t id : ids)
                EXPECT_EQ(VM_PeekMember(o, id), o->PeekMember(id)) << step << ", id " << id;
    };
    same("no members");
    a->SetMemberReal("guess_k", 1.0, 7);
    a->SetMemberReal("guess_j", 2.0, 7);
    b->SetMemberReal("guess_j", 3.0, 7);
    b->SetMemberReal("guess_k", 4.0, 7);
    b->SetMemberReal("guess_m", 5.0, 7);
    same("two layouts");
    Variable_RemoveMember(a, "guess_k");
    same("a member removed");
    a->SetMemberReal("guess_m", 6.0, 7);
    a->SetMemberReal("guess_k", 7.0, 7);
    same("members added again");
    for (int i = 0; i < 40; ++i)
        a->SetMemberReal(("guess_more_" + std::to_string(i)).c_str(), i, 7);
    same("the map grown");
    for (int32_t slot = 0; slot < VM_MEMBER_SLOT_GUESSES; ++slot)
        VM_MemberSlotGuess[slot] = uint8_t(slot * 7);
    same("any guesses");
    a->Clear(true);
    b->Clear(false);
    same("cleared");
    a->Free(false);
    b->Free(false);
}

TEST(ObjectMembers, ReadsLookOneLevelOfPrototypeOnly)
{
    ZrObjectBase* grand = NewStruct();
    ZrObjectBase* parent = NewStruct();
    ZrObjectBase* child = NewStruct();
    parent->m_prototype = grand;
    child->m_prototype = parent;
    grand->SetMemberReal("far_member", 1.0, 7);
    parent->SetMemberReal("near_member", 2.0, 7);

    RValue* near = child->GetMemberRef(Id("near_member"), nullptr);
    EXPECT_EQ(near, parent->PeekMember(Id("near_member"))); // the prototype's own cell
    EXPECT_EQ(child->PeekMember(Id("near_member")), nullptr);

    RValue* far = child->GetMemberRef(Id("far_member"), nullptr);
    EXPECT_NE(far, grand->PeekMember(Id("far_member")));
    EXPECT_EQ(far->kind, KIND_UNSET);
    EXPECT_EQ(child->PeekMember(Id("far_member")), far);

    // A prototype without a member map holds nothing.
    ZrObjectBase* bare = NewStruct();
    ZrObjectBase* other = NewStruct();
    other->m_prototype = bare;
    EXPECT_EQ(other->GetMemberRef(Id("near_member"), nullptr)->kind, KIND_UNSET);
    for (ZrObjectBase* o : {child, parent, grand, bare, other})
        o->Free(false);
}

TEST(ObjectMembers, WritingAnInheritedMemberGivesTheObjectItsOwnCopy)
{
    ZrObjectBase* proto = NewStruct();
    ZrObjectBase* o = NewStruct();
    o->m_prototype = proto;
    proto->SetMemberString("shared_text", "from prototype", 5);
    RValue* inherited = proto->PeekMember(Id("shared_text"));

    RValue* own = o->GetOwnMemberRef(Id("shared_text"));
    ASSERT_NE(own, inherited);
    EXPECT_EQ(own->kind, KIND_STRING);
    EXPECT_EQ(own->flags, 5u);
    EXPECT_EQ(own->str, inherited->str);
    EXPECT_EQ(inherited->str->refs, 2);

    SetStringValue(own, "changed");
    EXPECT_STREQ(inherited->str->text, "from prototype");
    EXPECT_EQ(inherited->str->refs, 1);
    EXPECT_EQ(o->GetOwnMemberRef(Id("shared_text")), own);
    EXPECT_EQ(o->GetOwnMemberRef(Id("not_in_prototype"))->kind, KIND_UNSET);
    o->Free(false);
    proto->Free(false);
}

TEST(ObjectMembers, HasMemberIgnoresUnsetCells)
{
    ZrObjectBase* o = NewStruct();
    EXPECT_FALSE(o->HasMember("probe_member"));
    o->GetOrCreateMember(Id("probe_member"));
    EXPECT_FALSE(o->HasMember("probe_member"));
    o->SetMemberReal("probe_member", 0.0, 0);
    EXPECT_TRUE(o->HasMember("probe_member"));
    EXPECT_FALSE(o->HasMember("never_named_anywhere_at_all"));
    EXPECT_EQ(o->FindMemberByName("never_named_anywhere_at_all"), nullptr);
    EXPECT_EQ(Variable_FindInstance("never_named_anywhere_at_all"), -1);
    o->Free(false);
}

TEST(ObjectMembers, ByNameSettersStoreKindValueAndFlags)
{
    ZrObjectBase* o = NewStruct();
    ZrObjectBase* target = NewStruct();
    int marker = 0;
    o->SetMemberObject("m_object", target, 1);
    o->SetMemberBool("m_bool", true, 2);
    o->SetMemberInt("m_int", -3, 3);
    o->SetMemberReal("m_real", 2.5, 4);
    o->SetMemberInt64("m_int64", 1LL << 40, 5);
    o->SetMemberString("m_string", "text", 6);
    o->SetMemberPtr("m_ptr", &marker, 7);
    RValue value = String("copied");
    o->SetMemberValue("m_value", &value, 1);

    struct Expect
    {
        const char* name;
        uint32_t kind;
        uint32_t flags;
    } expected[] = {{"m_object", KIND_OBJECT, 1}, {"m_bool", KIND_BOOL, 2},   {"m_int", KIND_REAL, 3},
                    {"m_real", KIND_REAL, 4},     {"m_int64", KIND_INT64, 5}, {"m_string", KIND_STRING, 6},
                    {"m_ptr", KIND_PTR, 7},       {"m_value", KIND_STRING, 1}};
    for (const Expect& e : expected)
    {
        const RValue* cell = o->FindMemberByName(e.name);
        ASSERT_NE(cell, nullptr) << e.name;
        EXPECT_EQ(cell->kind, e.kind) << e.name;
        EXPECT_EQ(cell->flags, e.flags) << e.name;
    }
    EXPECT_EQ(o->FindMemberByName("m_object")->obj, target);
    EXPECT_EQ(o->FindMemberByName("m_bool")->real, 1.0);
    EXPECT_EQ(o->FindMemberByName("m_int")->real, -3.0);
    EXPECT_EQ(o->FindMemberByName("m_int64")->i64, 1LL << 40);
    EXPECT_STREQ(o->FindMemberByName("m_string")->str->text, "text");
    EXPECT_EQ(o->FindMemberByName("m_ptr")->ptr, &marker);
    EXPECT_EQ(value.str->refs, 2);

    // Overwriting releases the old string.
    o->SetMemberReal("m_value", 1.0, 0);
    EXPECT_EQ(value.str->refs, 1);
    // A string set from the member's own text survives.
    RValue* s = o->FindMemberByName("m_string");
    o->SetMemberString("m_string", s->str->text, 0);
    EXPECT_STREQ(o->FindMemberByName("m_string")->str->text, "text");
    RValue_Free(&value);

    // Nothing changes on an object that is not extensible.
    o->m_flags &= ~OBJECT_FLAG_EXTENSIBLE;
    o->SetMemberReal("m_real", 9.0, 0);
    o->SetMemberString("m_string", "no", 0);
    o->SetMemberValue("m_real", &value, 0);
    o->SetMemberReal("m_new_on_sealed_object", 1.0, 0);
    EXPECT_EQ(o->FindMemberByName("m_real")->real, 2.5);
    EXPECT_STREQ(o->FindMemberByName("m_string")->str->text, "text");
    EXPECT_EQ(Variable_FindInstance("m_new_on_sealed_object"), -1); // not even the name was added
    o->Free(false);
    target->Free(false);
}

RValue* ComputedGetter(ZrObjectBase* self, ZrObjectBase*, RValue* result, int, RValue**)
{
    char text[64];
    snprintf(text, sizeof text, "computed for %p", static_cast<void*>(self));
    SetStringValue(result, text);
    return result;
}

TEST(ObjectMembers, APropertyGetterResultGoesToTheCallersSlot)
{
    ZrObjectBase* o = NewStruct();
    o->SetMemberProperty("computed_member", false, ComputedGetter, nullptr, 6);
    const int32_t id = Variable_FindInstance("computed_member");
    ASSERT_GE(id, 0);
    EXPECT_TRUE(IsPropertyValue(o->PeekMember(id)));
    EXPECT_EQ(o->PeekMember(id)->flags, 6u);

    RValue first = Undefined();
    RValue second = Undefined();
    RValue* a = o->GetMemberRef(id, &first);
    RValue* b = o->GetMemberRef(id, &second);
    EXPECT_EQ(a, &first);
    EXPECT_EQ(b, &second);
    // Builtins rewinding and refilling the scratch do not touch either result.
    ResetStringScratch();
    memset(StringScratch_Reserve(256), 'z', 256);
    char expected[64];
    snprintf(expected, sizeof expected, "computed for %p", static_cast<void*>(o));
    ASSERT_EQ(first.kind, KIND_STRING);
    EXPECT_STREQ(first.str->text, expected);
    EXPECT_STREQ(second.str->text, expected);
    EXPECT_EQ(first.str->refs, 1);
    RValue_Free(&first);
    RValue_Free(&second);
    ResetStringScratch();

    // Without a slot the property cell itself comes back.
    EXPECT_TRUE(IsPropertyValue(o->GetMemberRef(id, nullptr)));

    // A builtin variable's name keys the property by its builtin index.
    Variable_BuiltIn_Clear();
    Variable_BuiltIn_Add("builtin_named", nullptr, nullptr);
    o->SetMemberProperty("builtin_named", true, ComputedGetter, nullptr, 0);
    EXPECT_TRUE(IsPropertyValue(o->PeekMember(0)));
    const RValue* context = o->PeekMember(0)->obj->PeekMember(PROPERTY_MEMBER_CONTEXT);
    EXPECT_EQ(context->ptr, nullptr); // null context: the self of the access
    Variable_BuiltIn_Clear();
    o->Free(false);
}

TEST(ObjectMembers, ASmallMapGrowsOutOfItsOwnBlockKeepingEveryCell)
{
    ZrObjectBase* o = NewStruct();
    char name[32];
    std::vector<RValue*> cells;
    for (int i = 0; i < 2; ++i)
    {
        snprintf(name, sizeof name, "grown_map_%d", i);
        o->SetMemberReal(name, i, 0);
        cells.push_back(o->PeekMember(Id(name)));
    }
    ASSERT_NE(o->m_members, nullptr);
    EXPECT_FALSE(o->m_members->IsHashed());
    // The map and its first two members are one 48-byte block: a cell of the
    // maps' own pool (a block of the manager in sanitizer builds).
    EXPECT_EQ(sizeof(MemberMap), 48u);
    EXPECT_TRUE(o->m_members->IsBlockCell(cells[0]));
    EXPECT_TRUE(o->m_members->IsBlockCell(cells[1]));
    EXPECT_NE(cells[0], cells[1]);
#if TALVEXION_SANITIZED
    EXPECT_EQ(MemoryManager::BlockSize(o->m_members), 48);
#else
    EXPECT_EQ(MemoryManager::PoolCellSize(o->m_members), 0) << "not a cell of the manager's size classes";
#endif
    for (int i = 2; i < 40; ++i)
    {
        snprintf(name, sizeof name, "grown_map_%d", i);
        o->SetMemberReal(name, i, 0);
        cells.push_back(o->PeekMember(Id(name)));
        EXPECT_FALSE(o->m_members->IsBlockCell(cells.back())) << i;
    }
    EXPECT_TRUE(o->m_members->IsHashed());
    EXPECT_GE(o->m_members->Slots(), 64);
    for (int i = 0; i < 40; ++i)
    {
        snprintf(name, sizeof name, "grown_map_%d", i);
        ASSERT_EQ(o->PeekMember(Id(name)), cells[size_t(i)]) << "a member cell never moves";
        EXPECT_EQ(cells[size_t(i)]->real, double(i));
    }
    // A kept map (one that grew a small table too) comes back small and
    // empty, and its block cells serve the reused object's members.
    o->Free(false);
    ZrObjectBase* small = NewStruct();
    small->SetMemberReal("kept_small_map", 1.0, 0);
    small->SetMemberReal("kept_small_map_d", 1.0, 0);
    small->SetMemberReal("kept_small_map_e", 1.0, 0);
    MemberMap* map = small->m_members;
    EXPECT_TRUE(map->IsHashed());
    small->Free(true);
    ZrObjectBase* again = AllocObject(2, KIND_UNSET, OBJECT_KIND_STRUCT);
    ASSERT_EQ(again, small);
    EXPECT_EQ(again->m_members, map);
    EXPECT_FALSE(map->IsHashed());
    EXPECT_EQ(map->Count(), 0);
    EXPECT_EQ(again->PeekMember(Id("kept_small_map")), nullptr);
    EXPECT_EQ(again->PeekMember(Id("kept_small_map_e")), nullptr);
    again->SetMemberReal("kept_small_map", 2.0, 0);
    again->SetMemberReal("kept_small_map_b", 3.0, 0);
    again->SetMemberReal("kept_small_map_c", 4.0, 0);
    EXPECT_EQ(again->PeekMember(Id("kept_small_map"))->real, 2.0);
    EXPECT_EQ(again->PeekMember(Id("kept_small_map_c"))->real, 4.0);
    again->Free(false);
    FreeObjectPools();
}

TEST(ObjectFields, TheDefaultMemberKindKeepsEveryValueKindAndUnsetForTheRest)
{
    const struct
    {
        uint32_t given;
        uint32_t kept;
    } cases[] = {
        {KIND_REAL, KIND_REAL},
        {KIND_UNDEFINED, KIND_UNDEFINED},
        {KIND_ITERATOR, KIND_ITERATOR},
        {30, 30},
        {31, KIND_UNSET},
        {0x123, KIND_UNSET},
        {KIND_UNSET, KIND_UNSET},
        {0xFF000000u | KIND_UNDEFINED, KIND_UNDEFINED}, // bits above the kind are not the kind
    };
    for (const auto& c : cases)
    {
        ZrObjectBase* made = new ZrObjectBase(0, c.given);
        made->Register();
        EXPECT_EQ(made->DefaultMemberKind(), c.kept) << c.given;
        EXPECT_EQ(made->GetOrCreateMember(Id("default_kind_member"))->kind, c.kept) << c.given;
        delete made;

        ZrObjectBase* pooled = AllocObject(0, c.given, OBJECT_KIND_STRUCT);
        EXPECT_EQ(pooled->DefaultMemberKind(), c.kept) << c.given;
        EXPECT_EQ(pooled->m_generation, 0) << c.given; // beside the kind in one byte
        pooled->Free(false);
    }
}

TEST(ObjectHooksRecord, ObjectsWithTheSameHooksShareOneRecord)
{
    const GetOwnPropertyHook get = [](ZrObjectBase*, RValue* result, const char*) { *result = RValue_Unset(); };
    const DeletePropertyHook del = [](ZrObjectBase*, RValue*, const char*, bool) {};
    const DefineOwnPropertyHook def = [](ZrObjectBase*, const char*, RValue*, bool) { return 1; };
    EXPECT_EQ(ObjectHooks_Intern(nullptr, nullptr, nullptr), nullptr);
    const ObjectHooks* all = ObjectHooks_Intern(get, del, def);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(ObjectHooks_Intern(get, del, def), all);
    EXPECT_NE(ObjectHooks_Intern(get, nullptr, def), all);

    ZrObjectBase* a = NewStruct();
    ZrObjectBase* b = NewStruct();
    EXPECT_EQ(a->GetOwnPropertyFn(), nullptr);
    EXPECT_EQ(a->DeletePropertyFn(), nullptr);
    a->SetHooks(get, del, def);
    b->SetGetOwnPropertyFn(get);
    EXPECT_EQ(b->DeletePropertyFn(), nullptr);
    EXPECT_EQ(b->DefineOwnPropertyFn(), nullptr);
    b->SetHooks(get, del, def);
    EXPECT_EQ(a->Hooks(), b->Hooks());
    // Changing one hook of one object leaves the other object's alone.
    b->SetGetOwnPropertyFn(nullptr);
    EXPECT_EQ(b->GetOwnPropertyFn(), nullptr);
    EXPECT_EQ(b->DeletePropertyFn(), static_cast<DeletePropertyHook>(del));
    EXPECT_EQ(b->DefineOwnPropertyFn(), static_cast<DefineOwnPropertyHook>(def));
    EXPECT_EQ(a->GetOwnPropertyFn(), static_cast<GetOwnPropertyHook>(get));
    // Many combinations stay distinct.
    static const DefineOwnPropertyHook defines[] = {
        [](ZrObjectBase*, const char*, RValue*, bool) { return 10; },
        [](ZrObjectBase*, const char*, RValue*, bool) { return 11; },
        [](ZrObjectBase*, const char*, RValue*, bool) { return 12; },
        [](ZrObjectBase*, const char*, RValue*, bool) { return 13; },
        [](ZrObjectBase*, const char*, RValue*, bool) { return 14; },
        [](ZrObjectBase*, const char*, RValue*, bool) { return 15; },
    };
    std::vector<const ObjectHooks*> records;
    for (int round = 0; round < 2; ++round)
        for (DefineOwnPropertyHook d : defines)
            for (int k = 0; k < 4; ++k)
                records.push_back(ObjectHooks_Intern(k % 2 ? get : nullptr, k / 2 ? del : nullptr, d));
    const size_t half = records.size() / 2;
    for (size_t i = 0; i < half; ++i)
    {
        EXPECT_EQ(records[i], records[i + half]) << i;
        EXPECT_EQ(records[i]->defineOwnProperty, defines[i / 4]) << i;
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(records[i], records[j]) << i << " " << j;
    }
    a->Free(false);
    b->Free(false);
}

TEST(ObjectCells, PlainObjectsTakeCellsOfTheirOwnSizeAndDroppedCellsComeBackFirst)
{
#if TALVEXION_SANITIZED
    GTEST_SKIP() << "sanitizer builds give every object a block of its own";
#endif
    EXPECT_EQ(sizeof(ZrObjectBase), 56u);
    // More objects than one block of the pool holds: none may overlap
    // another, across the block boundary too.
    constexpr int kCount = 5000;
    std::vector<ZrObjectBase*> objects;
    for (int i = 0; i < kCount; ++i)
    {
        auto* o = new ZrObjectBase(0, KIND_UNSET);
        EXPECT_EQ(MemoryManager::PoolCellSize(o), 0) << "not a cell of the manager's size classes";
        o->m_memberCount = uint32_t(i);
        objects.push_back(o);
    }
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(objects[size_t(i)]->m_memberCount, uint32_t(i)) << i;
    void* const cell = objects[1234];
    delete objects[1234];
    objects[1234] = new ZrObjectBase(0, KIND_UNSET);
    EXPECT_EQ(static_cast<void*>(objects[1234]), cell);
    for (ZrObjectBase* o : objects)
        delete o;
}

TEST(ObjectCells, EveryDroppedCellComesBackOnceAfterTheThreadsKeptCellsGoBackInGroups)
{
#if TALVEXION_SANITIZED
    GTEST_SKIP() << "sanitizer builds give every object a block of its own";
#endif
    // Dropped one by one (the thread's kept cells go back to the pool in
    // groups) and all at once off the free list: either way the next
    // objects made take every dropped cell again, none twice.
    for (const bool freeList : {false, true})
    {
        SCOPED_TRACE(freeList ? "off the free list" : "one by one");
        constexpr int kCount = 1000;
        std::vector<void*> dropped;
        for (int i = 0; i < kCount; ++i)
        {
            ZrObjectBase* o = freeList ? AllocObject(0, KIND_UNSET, OBJECT_KIND_STRUCT) : new ZrObjectBase(0, KIND_UNSET);
            dropped.push_back(o);
        }
        for (void* o : dropped)
        {
            if (freeList)
                static_cast<ZrObjectBase*>(o)->Free(false);
            else
                delete static_cast<ZrObjectBase*>(o);
        }
        if (freeList)
            FreeObjectPools();
        // Cells dropped before (kept by this thread or listed) may come
        // first: half as many again leaves room for them.
        std::vector<ZrObjectBase*> made;
        for (int i = 0; i < kCount * 3 / 2; ++i)
            made.push_back(new ZrObjectBase(0, KIND_UNSET));
        std::vector<void*> cells(made.begin(), made.end());
        std::sort(cells.begin(), cells.end());
        EXPECT_EQ(std::adjacent_find(cells.begin(), cells.end()), cells.end()) << "a cell handed out twice";
        for (void* o : dropped)
            EXPECT_TRUE(std::binary_search(cells.begin(), cells.end(), o)) << "a dropped cell was lost";
        for (ZrObjectBase* o : made)
            delete o;
    }
}

TEST(ObjectCells, CellsAThreadKeepsGoBackToThePoolWhenItEnds)
{
#if TALVEXION_SANITIZED
    GTEST_SKIP() << "sanitizer builds give every object a block of its own";
#endif
    // One thread makes and drops objects (its last dropped cell is its own
    // next one), then gives its cells back; another thread, making objects,
    // soon meets every cell the first dropped (kept, they would be lost).
    std::vector<void*> dropped;
    bool reusedOwn = false;
    std::thread first([&] {
        std::vector<ZrObjectBase*> objects;
        for (int i = 0; i < 3; ++i)
            objects.push_back(new ZrObjectBase(0, KIND_UNSET));
        for (ZrObjectBase* o : objects)
        {
            dropped.push_back(o);
            delete o;
        }
        ZrObjectBase* again = new ZrObjectBase(0, KIND_UNSET);
        reusedOwn = static_cast<void*>(again) == dropped.back();
        delete again;
        ObjectPools_ReturnThreadCells();
    });
    first.join();
    EXPECT_TRUE(reusedOwn);
    size_t met = 0;
    std::thread second([&] {
        std::vector<ZrObjectBase*> objects;
        for (int i = 0; i < 200 && met < dropped.size(); ++i)
        {
            objects.push_back(new ZrObjectBase(0, KIND_UNSET));
            if (std::find(dropped.begin(), dropped.end(), static_cast<void*>(objects.back())) != dropped.end())
                ++met;
        }
        for (ZrObjectBase* o : objects)
            delete o;
        ObjectPools_ReturnThreadCells();
    });
    second.join();
    EXPECT_EQ(met, dropped.size());
}

TEST(ObjectRetirement, PooledKindsGoBackOnTheirFreeListAndComeBackEmpty)
{
    ZrObjectBase* o = AllocObject(4, KIND_UNDEFINED, OBJECT_KIND_STRUCT);
    ZrObjectBase* proto = NewStruct();
    o->m_prototype = proto;
    o->m_className = "Thing";
    RValue text = String("member text");
    o->SetMemberValue("pooled_member", &text, 7);
    EXPECT_EQ(text.str->refs, 2);
    const int32_t slot = o->m_tableSlot;
    ASSERT_GE(slot, 0);

    ZrObjectBase* before = ObjectFreeList(OBJECT_KIND_STRUCT);
    o->Free(true);
    EXPECT_EQ(text.str->refs, 1);
    EXPECT_EQ(ObjectFreeList(OBJECT_KIND_STRUCT), o);
    EXPECT_EQ(o->m_tableSlot, -1);
    // The prototype is dropped; its field now links the free list.
    EXPECT_EQ(o->m_freeNext, before);
    EXPECT_EQ(o->m_className, nullptr);
    EXPECT_EQ(o->m_flags, OBJECT_FLAG_EXTENSIBLE);
    ASSERT_NE(o->m_members, nullptr); // a small map is kept, empty, for reuse
    EXPECT_EQ(o->m_members->Count(), 0);

    ZrObjectBase* again = AllocObject(3, KIND_UNSET, OBJECT_KIND_STRUCT);
    EXPECT_EQ(again, o);
    EXPECT_GE(again->m_tableSlot, 0);
    EXPECT_EQ(again->m_memberCount, 3u);
    EXPECT_EQ(again->DefaultMemberKind(), uint32_t(KIND_UNSET));
    EXPECT_EQ(again->m_freeNext, nullptr);
    EXPECT_EQ(again->m_prototype, nullptr);
    EXPECT_EQ(again->GetMemberRef(Id("pooled_member"), nullptr)->kind, KIND_UNSET);

    // Accessor pairs and property objects have lists of their own.
    ZrObjectBase* accessor = AllocObject(2, KIND_UNSET, OBJECT_KIND_ACCESSOR);
    accessor->Free(false);
    EXPECT_EQ(ObjectFreeList(OBJECT_KIND_ACCESSOR), accessor);
    EXPECT_EQ(accessor->m_members, nullptr);
    EXPECT_NE(ObjectFreeList(OBJECT_KIND_STRUCT), accessor);

    // Method objects and arrays are deleted, never pooled.
    CScriptRef* method = new CScriptRef(0, KIND_UNSET);
    method->Free(false);
    EXPECT_EQ(ObjectFreeList(OBJECT_KIND_SCRIPTREF), nullptr);
    RefDynamicArrayOfRValue* array = NewArrayObject();
    array->Free(false);
    EXPECT_EQ(ObjectFreeList(OBJECT_KIND_ARRAY), nullptr);

    again->Free(false);
    proto->Free(false);
    RValue_Free(&text);
    FreeObjectPools();
    for (int kind = 0; kind < OBJECT_KIND_COUNT; ++kind)
        EXPECT_EQ(ObjectFreeList(kind), nullptr) << kind;
}

TEST(ObjectRetirement, ALargeMemberMapIsFreedAndDeferredReleasesAreQueued)
{
    ZrObjectBase* o = NewStruct();
    char name[32];
    for (int i = 0; i < 12; ++i)
    {
        snprintf(name, sizeof name, "large_map_%d", i);
        o->SetMemberReal(name, i, 0);
    }
    EXPECT_GT(o->m_members->Slots(), 8);
    o->ReleaseMembers(true, nullptr);
    EXPECT_EQ(o->m_members, nullptr);

    RValue text = String("queued");
    RValue array = OfKind(KIND_ARRAY);
    array.arr = NewArrayObject();
    o->SetMemberValue("deferred_text", &text, 0);
    o->SetMemberValue("deferred_array", &array, 0);
    o->SetMemberReal("deferred_number", 1.0, 0);
    ZrObjectBase* proto = NewStruct();
    o->m_prototype = proto;

    DeferredReleaseList list;
    o->ClearDeferred(false, &list);
    EXPECT_EQ(o->m_members, nullptr);
    EXPECT_EQ(o->m_prototype, nullptr);
    // The list holds the references of the string and the array, which
    // outlive the map and its cells.
    ASSERT_EQ(list.referenceCount, 2);
    EXPECT_EQ(list.valueCount, 0);
    EXPECT_EQ(text.str->refs, 2); // dropped later, on the main thread
    ASSERT_NE(list.cellHead, nullptr);
    EXPECT_EQ(list.cellHead, list.cellTail); // the number's cell, the only one from the pool
    for (int i = 0; i < list.referenceCount; ++i)
    {
        RValue value = DeferredReferenceValue(list, i);
        RValue_Free(&value);
    }
    EXPECT_EQ(text.str->refs, 1);
    EXPECT_EQ(array.arr->refs, 1);
    list.FreeStorage();
    RValue_Free(&text);
    RValue_Free(&array);
    o->Free(false);
    proto->Free(false);
}

TEST(ObjectRetirement, DeferredReferencesOutliveTheMemberCells)
{
    // The collector thread clears a struct whose string and array sit in the
    // map's own cells and keeps the small map. Before the main thread drops
    // the deferred references, the reused map hands the same cells to new
    // members: dropping the references must not touch the cells.
    ZrObjectBase* o = NewStruct();
    RValue text = String("deferred text");
    RValue array = OfKind(KIND_ARRAY);
    array.arr = NewArrayObject();
    o->SetMemberValue("copied_text", &text, 0);
    o->SetMemberValue("copied_array", &array, 0);
    RValue* textCell = o->PeekMember(Id("copied_text"));
    ASSERT_TRUE(o->m_members->IsBlockCell(textCell));
    MemberMap* map = o->m_members;

    DeferredReleaseList list;
    o->ClearDeferred(true, &list);
    ASSERT_EQ(o->m_members, map) << "a small map is kept for the object's reuse";
    EXPECT_EQ(map->Count(), 0);
    EXPECT_EQ(list.cellHead, nullptr) << "no pool cell was used";
    ASSERT_EQ(list.referenceCount, 2);
    EXPECT_EQ(text.str->refs, 2);
    EXPECT_EQ(array.arr->refs, 2);

    o->SetMemberReal("after_reuse", 7.0, 0);
    o->SetMemberReal("after_reuse_b", 8.0, 0);
    EXPECT_EQ(o->PeekMember(Id("after_reuse")), textCell) << "the freed block cell is taken again";
    for (int i = 0; i < list.referenceCount; ++i)
    {
        RValue value = DeferredReferenceValue(list, i);
        RValue_Free(&value);
    }
    list.FreeStorage();
    EXPECT_EQ(o->PeekMember(Id("after_reuse"))->real, 7.0);
    EXPECT_EQ(o->PeekMember(Id("after_reuse_b"))->real, 8.0);
    EXPECT_EQ(text.str->refs, 1);
    EXPECT_EQ(array.arr->refs, 1);
    RValue_Free(&text);
    RValue_Free(&array);
    o->Free(false);
    FreeObjectPools();
}

TEST(ObjectMembers, ARemovedMembersCellIsTakenAgainOnlyWhenNoMemberHoldsIt)
{
    // Removing members frees their cells; a new member takes a block cell
    // only when no entry still holds it, so two members never share one.
    struct Case
    {
        const char* label;
        std::vector<const char*> set;
        std::vector<const char*> removed;
        std::vector<const char*> added;
    };
    const Case cases[] = {
        {"first of two", {"ra", "rb"}, {"ra"}, {"rc"}},
        {"second of two", {"ra", "rb"}, {"rb"}, {"rc", "rd"}},
        {"both of two", {"ra", "rb"}, {"ra", "rb"}, {"rc", "rd", "re"}},
        {"a block cell of a grown map", {"ra", "rb", "rc", "rd"}, {"rb", "rc"}, {"re", "rf", "rg"}},
        {"every member of a grown map", {"ra", "rb", "rc"}, {"ra", "rb", "rc"}, {"rd", "re", "rf", "rg"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        ZrObjectBase* o = NewStruct();
        double next = 1.0;
        std::vector<std::pair<const char*, double>> expected;
        for (const char* name : c.set)
        {
            o->SetMemberReal(name, next, 0);
            expected.emplace_back(name, next++);
        }
        for (const char* name : c.removed)
        {
            Variable_RemoveMember(o, name);
            std::erase_if(expected, [&](const auto& e) { return strcmp(e.first, name) == 0; });
        }
        for (const char* name : c.added)
        {
            o->SetMemberReal(name, next, 0);
            expected.emplace_back(name, next++);
        }
        std::vector<const RValue*> cells;
        for (const auto& [name, value] : expected)
        {
            const RValue* cell = o->PeekMember(Id(name));
            ASSERT_NE(cell, nullptr) << name;
            EXPECT_EQ(cell->real, value) << name;
            EXPECT_EQ(std::count(cells.begin(), cells.end(), cell), 0) << name << " shares a cell";
            cells.push_back(cell);
        }
        for (const char* name : c.removed)
            EXPECT_EQ(o->PeekMember(Id(name)), nullptr) << name;
        o->Free(false);
    }
}

TEST(ObjectRetirement, DeletingAnObjectReleasesItsMembersAndSlot)
{
    RValue text = String("held");
    ZrObjectBase* o = new ZrObjectBase(0, KIND_UNSET);
    o->Register();
    const int32_t slot = o->m_tableSlot;
    o->SetMemberValue("held_member", &text, 0);
    EXPECT_EQ(text.str->refs, 2);
    delete o;
    EXPECT_EQ(text.str->refs, 1);
    EXPECT_EQ(ObjectTable.entries[slot], nullptr);
    RValue_Free(&text);
}

TEST(ObjectRetirement, DisposeMemberWhileTheGameRuns)
{
    ZrObjectBase* o = NewStruct();
    o->SetMemberString("@@Dispose@@", "dispose", 0);
    g_bGameRunning = false;
    EXPECT_EQ(o->GetDisposeMember().kind, KIND_UNSET);
    g_bGameRunning = true;
    RValue dispose = o->GetDisposeMember();
    g_bGameRunning = false;
    ASSERT_EQ(dispose.kind, KIND_STRING);
    EXPECT_EQ(dispose.str->refs, 2);
    RValue_Free(&dispose);
    ZrObjectBase* none = NewStruct();
    g_bGameRunning = true;
    EXPECT_EQ(none->GetDisposeMember().kind, KIND_UNSET);
    g_bGameRunning = false;
    o->Free(false);
    none->Free(false);
}

// --- Object table ---

TEST(ObjectTableSlots, FirstRegistrationsTakeSlotsInOrderAndTheTableGrowsByHalf)
{
    FreshObjectTable fresh;
    std::vector<ZrObjectBase*> objects;
    for (int i = 0; i < 128; ++i)
    {
        objects.push_back(NewStruct());
        ASSERT_EQ(objects.back()->m_tableSlot, i);
    }
    EXPECT_EQ(ObjectTable.capacity, 128);
    objects.push_back(NewStruct());
    EXPECT_EQ(ObjectTable.capacity, 192);
    EXPECT_EQ(objects.back()->m_tableSlot, 128);
    EXPECT_EQ(ObjectTable.liveCount, 129);

    // A released slot is handed out again first.
    objects[5]->Free(false);
    EXPECT_EQ(ObjectTable.scanHint, 5);
    ZrObjectBase* reuse = NewStruct();
    EXPECT_EQ(reuse->m_tableSlot, 5);
    objects[5] = reuse;

    for (ZrObjectBase* o : objects)
        o->Free(false);
    EXPECT_EQ(ObjectTable.liveCount, 0);
    FreeObjectPools();
}

TEST(ObjectTableSlots, TheTableGrowsInItsReservationOrInAManagerBlockAlike)
{
    // Where the system refuses the reservation, the entries are a block of
    // the memory manager that grows by copying: both forms hand out the same
    // slots and keep the same entries while growing past 2 MB of slots.
    // Both tables are made here: the table's own reservation (every slot an
    // int32 names, 16 GB of address space) is refused under an address-space
    // limit, so a smaller one stands for it.
    for (bool reserved : {true, false})
    {
        FreshObjectTable fresh;
        if (reserved)
        {
            constexpr int64_t kReservedSlots = int64_t(1) << 20;
            ObjectTable.entries = static_cast<ZrObjectBase**>(
                MemoryManager::ReserveZeroed(sizeof(ZrObjectBase*) * size_t(kReservedSlots)));
            ASSERT_NE(ObjectTable.entries, nullptr);
            ObjectTable.reservedCapacity = kReservedSlots;
        }
        else
        {
            ObjectTable.entries = static_cast<ZrObjectBase**>(MemAlloc(sizeof(ZrObjectBase*) * 128));
        }
        ObjectTable.freeStack = static_cast<int32_t*>(MemAlloc(sizeof(int32_t) * 128));
        ObjectTable.capacity = 128;
        ObjectTable.freeCapacity = 128;
        constexpr int kCount = 300000; // 2.4 MB of slots
        std::vector<ZrObjectBase*> objects;
        objects.reserve(kCount);
        for (int i = 0; i < kCount; ++i)
        {
            objects.push_back(NewStruct());
            ASSERT_EQ(objects.back()->m_tableSlot, i) << reserved;
        }
        EXPECT_EQ(ObjectTable.reservedCapacity > 0, reserved);
        EXPECT_GE(ObjectTable.capacity, kCount);
        int wrong = 0, filled = 0;
        for (int i = 0; i < ObjectTable.capacity; ++i)
        {
            if (i < kCount && ObjectTable.entries[i] != objects[size_t(i)])
                ++wrong;
            if (i >= kCount && ObjectTable.entries[i] != nullptr)
                ++filled;
        }
        EXPECT_EQ(wrong, 0) << reserved;
        EXPECT_EQ(filled, 0) << "slots past the last object are empty";
        for (ZrObjectBase* o : objects)
            o->Free(false);
        EXPECT_EQ(ObjectTable.liveCount, 0);
        FreeObjectPools();
    }
}

TEST(ObjectTableSlots, SlotsGivenBackBeyondTheFreeStackAreFoundAgain)
{
    FreshObjectTable fresh;
    // More objects than the stack of given-back slots holds: every slot is
    // handed out in order while the table grows, each given-back slot is
    // handed out again before the table grows, and none twice.
    constexpr int kCount = 70000;
    std::vector<ZrObjectBase*> objects;
    for (int i = 0; i < kCount; ++i)
    {
        objects.push_back(NewStruct());
        ASSERT_EQ(objects.back()->m_tableSlot, i);
    }
    const int32_t capacity = ObjectTable.capacity;
    EXPECT_LE(ObjectTable.freeCapacity, 65536);
    for (ZrObjectBase* o : objects)
        o->Free(false);
    EXPECT_EQ(ObjectTable.liveCount, 0);
    EXPECT_LE(ObjectTable.freeCount, ObjectTable.freeCapacity);
    std::vector<char> taken(size_t(capacity), 0);
    for (int i = 0; i < kCount; ++i)
    {
        objects[size_t(i)] = NewStruct();
        const int32_t slot = objects[size_t(i)]->m_tableSlot;
        ASSERT_GE(slot, 0);
        ASSERT_LT(slot, kCount) << "a given-back slot comes first";
        ASSERT_EQ(taken[size_t(slot)], 0) << slot;
        taken[size_t(slot)] = 1;
    }
    EXPECT_EQ(ObjectTable.capacity, capacity);
    for (ZrObjectBase* o : objects)
        o->Free(false);
    FreeObjectPools();
}

TEST(ObjectTableSlots, WithNoSlotStackedANewObjectTakesTheFirstEmptySlotFromTheHint)
{
    FreshObjectTable fresh;
    std::vector<ZrObjectBase*> objects;
    for (int i = 0; i < 128; ++i)
        objects.push_back(NewStruct());
    ASSERT_EQ(ObjectTable.liveCount, ObjectTable.capacity);
    for (int slot : {3, 4, 40, 90, 91, 127})
    {
        objects[size_t(slot)]->Free(false);
        objects[size_t(slot)] = nullptr;
    }
    // As after a compaction: free slots are found by scanning only.
    ObjectTable.freeCount = 0;
    // The hint on an empty slot, on a full one before an empty one, before
    // a run of full ones, at the table's end (the scan wraps to the start).
    const struct
    {
        int32_t hint, expected;
    } cases[] = {{40, 40}, {89, 90}, {85, 91}, {126, 127}, {126, 3}, {0, 4}};
    for (const auto& c : cases)
    {
        ObjectTable.scanHint = c.hint;
        ZrObjectBase* o = NewStruct();
        EXPECT_EQ(o->m_tableSlot, c.expected) << "hint " << c.hint;
        EXPECT_EQ(ObjectTable.scanHint, c.expected);
        objects[size_t(c.expected)] = o;
    }
    EXPECT_EQ(ObjectTable.liveCount, 128);
    for (ZrObjectBase* o : objects)
        o->Free(false);
    FreeObjectPools();
}

TEST(ObjectTableSlots, ObjectsMadeDuringACollectionNeverGetASlotInItsRange)
{
    FreshObjectTable fresh;
    std::vector<ZrObjectBase*> objects;
    for (int i = 0; i < 40; ++i)
        objects.push_back(NewStruct());
    for (int i = 8; i < 16; ++i)
        objects[i]->Free(false); // free slots inside the range to come

    g_GC.collectionInProgress = true;
    g_GC.slotLo = 4;
    g_GC.slotHi = 20;
    std::vector<ZrObjectBase*> during;
    for (int i = 0; i < 150; ++i)
    {
        during.push_back(NewStruct());
        const int32_t slot = during.back()->m_tableSlot;
        ASSERT_TRUE(slot < 4 || slot >= 20) << slot;
    }
    // The table grew with the range counted as taken: (128 + 16) * 3 / 2.
    EXPECT_EQ(ObjectTable.capacity, 216);
    g_GC.collectionInProgress = false;
    g_GC.slotLo = g_GC.slotHi = 0;

    for (int i = 0; i < 40; ++i)
    {
        if (i < 8 || i >= 16)
            objects[i]->Free(false);
    }
    for (ZrObjectBase* o : during)
        o->Free(false);
    EXPECT_EQ(ObjectTable.liveCount, 0);
    FreeObjectPools();
}

// A large table keeps slots for the runner's objects (a room's instances,
// a sequence's, a saved game's): the game's objects grow it that many
// slots earlier (a 32nd of it, 4,096 at least, besides the report's 256),
// the runner's take them without growing it. A game that filled its memory
// with objects, growing the table being what failed, has its next room
// started all the same.
TEST(ObjectTableSlots, TheGamesObjectsLeaveSlotsForTheRunners)
{
    // (Whose object it is, is told on the main thread.)
    FreshObjectTable fresh;
    auto gameTop = [] { return ObjectTable.capacity - 256 - std::max(4096, ObjectTable.capacity / 32); };
    std::vector<ZrObjectBase*> game;
    while (ObjectTable.capacity < 65536 || ObjectTable.liveCount < gameTop())
        game.push_back(NewStruct());
    const int32_t capacity = ObjectTable.capacity;
    std::vector<ZrObjectBase*> runner;
    {
        const MemoryShareScope share(MemoryShare::kRunner);
        while (ObjectTable.liveCount < capacity - 256)
            runner.push_back(NewStruct());
    }
    EXPECT_EQ(ObjectTable.capacity, capacity);
    EXPECT_GE(runner.size(), size_t(4096));
    for (ZrObjectBase* o : runner)
        o->Free(false);
    // Where the runner's objects found their slots, the game's grow the
    // table.
    game.push_back(NewStruct());
    EXPECT_GT(ObjectTable.capacity, capacity);
    for (ZrObjectBase* o : game)
        o->Free(false);
    EXPECT_EQ(ObjectTable.liveCount, 0);
    FreeObjectPools();
}

TEST(ObjectTableSlots, RegistrationStampsTheGenerationAndItsRange)
{
    FreshObjectTable fresh;
    const GCGeneration saved = g_GCGenerations[4];
    g_GCGenerations[4].lowestSlot = 0x7FFFFFFF;
    g_GCGenerations[4].highestSlot = -1;
    g_GC.newObjectGeneration = 4;
    ZrObjectBase* a = NewStruct();
    ZrObjectBase* b = NewStruct();
    g_GC.newObjectGeneration = 0;
    EXPECT_EQ(a->m_generation, 4);
    EXPECT_EQ(g_GCGenerations[4].lowestSlot, a->m_tableSlot);
    EXPECT_EQ(g_GCGenerations[4].highestSlot, b->m_tableSlot);
    a->Free(false);
    b->Free(false);
    EXPECT_EQ(b->m_generation, 0);
    g_GCGenerations[4] = saved;
    FreeObjectPools();
}

// --- Text of objects ---

TEST(PrototypeText, ListsMembersOfTheObjectAndItsPrototypes)
{
    ZrObjectBase* o = NewStruct();
    ZrObjectBase* proto = NewStruct();
    ZrObjectBase* top = NewStruct();
    o->m_prototype = proto;
    proto->m_prototype = top;
    o->SetMemberReal("pt_number", 1.5, 7);
    o->GetOrCreateMember(Id("pt_unset")); // skipped
    proto->SetMemberString("pt_text", "x", 7);

    RValue result = Undefined();
    PrototypeToString(result, AsInstancePointer(o), nullptr, 0, nullptr);
    ASSERT_EQ(result.kind, KIND_STRING);
    EXPECT_STREQ(result.str->text, "{ pt_number : 1.50, pt_text : x,  }");

    ZrObjectBase* single = NewStruct();
    single->GetOrCreateMember(Id("pt_undefined"))->kind = KIND_UNDEFINED;
    PrototypeToString(result, AsInstancePointer(single), nullptr, 0, nullptr);
    EXPECT_STREQ(result.str->text, "{ pt_undefined : undefined }");

    // A member that refers to an object being printed.
    ZrObjectBase* self = NewStruct();
    self->SetMemberObject("pt_self", self, 7);
    const int position = TextVisited_Add(self);
    PrototypeToString(result, AsInstancePointer(self), nullptr, 0, nullptr);
    TextVisited_Remove(position, self);
    EXPECT_STREQ(result.str->text, "{ pt_self : \"Warning: recursive struct found\" }");
    RValue_Free(&result);
    for (ZrObjectBase* x : {o, proto, top, single, self})
        x->Free(false);
}

TEST(PrototypeText, StringBuilderRefusesUndefined)
{
    StringBuilder builder;
    StringBuilder_Init(&builder, 2);
    const RValue undefinedValue = Undefined();
    EXPECT_EQ(ErrorOf([&] { StringBuilder_AppendValue(&builder, &undefinedValue); }),
              "unable to add undefined to a string");
    const RValue big = Real(1e20);
    StringBuilder_AppendValue(&builder, &big);
    StringBuilder_AppendText(&builder, "!");
    EXPECT_STREQ(builder.text, "100000000000000000000.00!");
    EXPECT_EQ(builder.length, 25);
    StringBuilder_Free(&builder);
}

} // namespace
