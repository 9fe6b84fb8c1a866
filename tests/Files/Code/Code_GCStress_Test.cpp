// A randomized object graph against a reachability oracle of its own.
//
// The test keeps a model of every object it made: its kind, a tag stored in
// the object, its strong references (struct members and prototype, array
// elements, a method's bound self, scope and construction prototype) and
// the target of each weak reference. Between collector steps it changes the
// graph the way scripts do: new objects, stores, clears, moves between
// objects, roots added and removed, weak references retargeted and read
// back into strong ones. After every collector call the model is checked
// against the object table: no object the model reaches is gone, no live
// object refers to a gone one, and a weak reference whose target is gone
// reads as nothing. After a complete collection exactly the reachable
// objects are left.
#include "GC_TestSupport.h"

#include "Files/Code/Code_ScriptRef.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_WeakRef.h"
#include "Files/Run/Run_Main.h"
#include "Platform/Clock/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace
{

using namespace testsupport;
using gctest::CollectorWorld;

enum class Kind
{
    Struct,
    Array,
    Method,
    WeakRef,
};

constexpr int kSlots = 4;
constexpr int kGlobalSlots = 8;

struct ModelObject
{
    Kind kind;
    double tag;
    // Strong references by slot (null for none). For a weak reference slot
    // 0 is its target, which is weak.
    ZrObjectBase* slots[kSlots] = {};
};

struct StressParams
{
    uint32_t seed;
    bool threaded;
    // Entries the grey stack may hold (as when memory has run out), or
    // kGreyUnlimited.
    int32_t greyStack = kGreyUnlimited;
};

// Test listings show the parameters, not their bytes (padding included).
void PrintTo(const StressParams& params, std::ostream* out)
{
    *out << "seed " << params.seed << (params.threaded ? ", threaded" : "");
    if (params.greyStack != kGreyUnlimited)
        *out << ", grey stack of " << params.greyStack;
}

class CollectorStress : public CollectorWorld, public ::testing::WithParamInterface<StressParams>
{
public:
    void SetUp() override
    {
        CollectorWorld::SetUp();
        m_random.seed(GetParam().seed);
        if (GetParam().greyStack != kGreyUnlimited)
            m_greyCap.emplace(GetParam().greyStack);
        if (GetParam().threaded)
            GC_StartThread();
        else
            GC_SetThreadedSetting(false);
        m_shared = RefString::Make("shared text");
        for (int i = 0; i < kGlobalSlots; ++i)
            m_globalNames.push_back("gcs_g" + std::to_string(i));
        for (int i = 0; i < kSlots; ++i)
            m_slotNames.push_back("gcs_" + std::to_string(i));
    }

    void TearDown() override
    {
        for (ZrObjectBase* o : m_rooted)
            GC_RemoveRoot(o);
        m_rooted.clear();
        CollectorWorld::TearDown();
        m_greyCap.reset();
        // Every copy of the shared text went with the objects.
        EXPECT_EQ(m_shared->refs, 1);
        m_shared->Release();
    }

protected:
    int Random(int n) { return int(m_random() % uint32_t(n)); }
    bool Chance(int percent) { return Random(100) < percent; }

    static RValue ValueOf(ZrObjectBase* o)
    {
        RValue v;
        v.flags = 0;
        if (o != nullptr && o->m_kind == OBJECT_KIND_ARRAY)
        {
            v.kind = KIND_ARRAY;
            v.arr = static_cast<RefDynamicArrayOfRValue*>(o);
        }
        else
        {
            RValue_SetObject(&v, o);
        }
        return v;
    }

    RValue SharedText() const
    {
        RValue v;
        v.flags = 0;
        v.kind = KIND_STRING;
        v.str = m_shared; // borrowed: copies take their own reference
        return v;
    }

    // --- Making objects ---

    ZrObjectBase* Make()
    {
        const int pick = Random(100);
        return Make(pick < 55   ? Kind::Struct
                    : pick < 75 ? Kind::Array
                    : pick < 87 ? Kind::Method
                                : Kind::WeakRef);
    }

    ZrObjectBase* Make(Kind kind)
    {
        ZrObjectBase* o = nullptr;
        switch (kind)
        {
        case Kind::Struct:
            o = AllocObject(4, KIND_UNSET, OBJECT_KIND_STRUCT);
            break;
        case Kind::Array:
        {
            RefDynamicArrayOfRValue* a = NewArrayObject();
            a->Resize(kSlots);
            a->DecRef(); // the array lives by the collector; no value holds it yet
            o = a;
            break;
        }
        case Kind::Method:
            o = new CScriptRef(0, KIND_UNSET);
            break;
        case Kind::WeakRef:
            o = new CWeakRef();
            break;
        }
        const double tag = ++m_serial;
        Store(o, "gcs_tag", Real(tag));
        m_model[o] = ModelObject{kind, tag, {}};
        return o;
    }

    // --- Writing references ---

    void SetSlot(ZrObjectBase* owner, int slot, ZrObjectBase* target)
    {
        ModelObject& m = m_model.at(owner);
        const RValue value = target != nullptr ? ValueOf(target) : Undefined();
        switch (m.kind)
        {
        case Kind::Struct:
            if (slot == 3)
            {
                owner->m_prototype = target;
                GC_WriteBarrier(owner, target);
            }
            else
            {
                Store(owner, m_slotNames[size_t(slot)].c_str(), value);
            }
            break;
        case Kind::Array:
        {
            auto* a = static_cast<RefDynamicArrayOfRValue*>(owner);
            GCOwnerScope scope(a);
            RValue_Copy(&a->items[slot], &value);
            break;
        }
        case Kind::Method:
        {
            auto* method = static_cast<CScriptRef*>(owner);
            if (slot == 3)
            {
                Store(owner, m_slotNames[3].c_str(), value);
                break;
            }
            if (slot == 2)
                method->m_constructPrototype = target;
            else
                (slot == 0 ? method->m_boundSelf : method->m_scope) = value;
            GC_WriteBarrier(method, target);
            break;
        }
        case Kind::WeakRef:
        {
            auto* w = static_cast<CWeakRef*>(owner);
            if (slot != 0)
            {
                Store(owner, m_slotNames[size_t(slot)].c_str(), value);
                break;
            }
            if (w->Target() == target)
                return;
            w->SetTarget(target);
            if (target != nullptr)
                target->AddWeakRef(w);
            break;
        }
        }
        m.slots[slot] = target;
    }

    // A slot that holds no object may hold text or a number instead.
    void ClearSlot(ZrObjectBase* owner, int slot)
    {
        SetSlot(owner, slot, nullptr);
        const Kind kind = m_model.at(owner).kind;
        const bool plainMember = (kind == Kind::Struct && slot != 3) || (kind == Kind::Method && slot == 3) ||
                                 (kind == Kind::WeakRef && slot != 0);
        if (!Chance(50))
            return;
        const RValue other = Chance(50) ? SharedText() : Real(Random(1000));
        if (kind == Kind::Array)
        {
            auto* a = static_cast<RefDynamicArrayOfRValue*>(owner);
            GCOwnerScope scope(a);
            RValue_Copy(&a->items[slot], &other);
        }
        else if (plainMember)
        {
            Store(owner, m_slotNames[size_t(slot)].c_str(), other);
        }
    }

    void SetGlobal(int slot, ZrObjectBase* target)
    {
        Store(global, m_globalNames[size_t(slot)].c_str(), target != nullptr ? ValueOf(target) : Undefined());
        m_global[slot] = target;
    }

    // --- The oracle ---

    // What scripts can reach. A complete collection also keeps every weak
    // reference whose target it keeps (the target holds them), which a
    // younger collection that does not traverse an older target may not.
    std::unordered_set<ZrObjectBase*> Reachable(bool throughTargets = false) const
    {
        std::unordered_map<ZrObjectBase*, std::vector<ZrObjectBase*>> weakOf;
        for (const auto& [o, m] : m_model)
        {
            if (throughTargets && m.kind == Kind::WeakRef && m.slots[0] != nullptr)
                weakOf[m.slots[0]].push_back(o);
        }
        std::unordered_set<ZrObjectBase*> seen;
        std::vector<ZrObjectBase*> work(m_global, m_global + kGlobalSlots);
        work.insert(work.end(), m_rooted.begin(), m_rooted.end());
        while (!work.empty())
        {
            ZrObjectBase* o = work.back();
            work.pop_back();
            if (o == nullptr || !seen.insert(o).second)
                continue;
            const ModelObject& m = m_model.at(o);
            for (int s = m.kind == Kind::WeakRef ? 1 : 0; s < kSlots; ++s)
                work.push_back(m.slots[s]);
            auto w = weakOf.find(o);
            if (w != weakOf.end())
                work.insert(work.end(), w->second.begin(), w->second.end());
        }
        return seen;
    }

    static std::unordered_set<const ZrObjectBase*> TableObjects()
    {
        std::unordered_set<const ZrObjectBase*> live;
        for (int32_t i = 0; i < ObjectTable.capacity; ++i)
        {
            if (ObjectTable.entries[i] != nullptr)
                live.insert(ObjectTable.entries[i]);
        }
        return live;
    }

    double TagOf(ZrObjectBase* o) const
    {
        const RValue* tag = o->PeekMember(Variable_FindInstance("gcs_tag"));
        return tag != nullptr && RValue_Kind(tag) == KIND_REAL ? tag->real : -1.0;
    }

    // Checks the model against the table after a collector call and forgets
    // the objects that are gone.
    void Check(const char* after)
    {
        const std::unordered_set<ZrObjectBase*> reachable = Reachable();
        const std::unordered_set<const ZrObjectBase*> live = TableObjects();
        std::vector<ZrObjectBase*> gone;
        for (const auto& [o, m] : m_model)
        {
            if (live.count(o) == 0)
            {
                ASSERT_EQ(reachable.count(o), 0u) << "a reachable object was freed after " << after;
                gone.push_back(o);
            }
        }
        for (ZrObjectBase* o : reachable)
            ASSERT_EQ(TagOf(o), m_model.at(o).tag) << "a reachable object was overwritten after " << after;
        for (ZrObjectBase* o : gone)
            m_model.erase(o);
        for (auto& [o, m] : m_model)
        {
            if (m.kind == Kind::WeakRef)
            {
                auto* w = static_cast<CWeakRef*>(o);
                if (m.slots[0] != nullptr && m_model.count(m.slots[0]) == 0)
                {
                    ASSERT_EQ(w->Target(), nullptr)
                        << "a weak reference kept its dead target after " << after;
                    m.slots[0] = nullptr;
                }
                ASSERT_EQ(w->Target(), m.slots[0]);
            }
            for (int s = m.kind == Kind::WeakRef ? 1 : 0; s < kSlots; ++s)
            {
                if (m.slots[s] != nullptr)
                {
                    ASSERT_EQ(live.count(m.slots[s]), 1u)
                        << "a live object refers to a freed one after " << after;
                }
            }
        }
        for (auto it = m_rooted.begin(); it != m_rooted.end();)
        {
            ASSERT_EQ(live.count(*it), 1u) << "a root was freed after " << after;
            ++it;
        }
    }

    // After a complete collection exactly the reachable objects are left:
    // the model's, the global object and the root container, each live
    // weak reference's property object "ref", and, once a weak reference was
    // made, the struct prototype it shares with its "toString".
    void CheckComplete()
    {
        const std::unordered_set<ZrObjectBase*> reachable = Reachable(true);
        int32_t expected = g_pStructPrototype != nullptr ? 4 : 2;
        for (ZrObjectBase* o : reachable)
            expected += 1 + (m_model.at(o).kind == Kind::WeakRef ? 1 : 0);
        ASSERT_EQ(ObjectTable.liveCount, expected);
        ASSERT_EQ(m_model.size(), reachable.size());
    }

    // --- Picking ---

    ZrObjectBase* AnyReachable(const std::vector<ZrObjectBase*>& reachable)
    {
        return reachable.empty() ? nullptr : reachable[size_t(Random(int(reachable.size())))];
    }

    // One change to the graph, as a script could make it, on objects that
    // were reachable when the round began. Some may have been cut off since;
    // storing one of them again brings it back, as reading a weak reference
    // can, which the collector must bear.
    void Mutate(const std::vector<ZrObjectBase*>& reachable)
    {
        ZrObjectBase* owner = AnyReachable(reachable);
        const int op = Random(100);
        if (op < 3 || owner == nullptr)
        {
            // A run of new structs hung on one slot, which later changes
            // may cut off as a whole.
            ZrObjectBase* first = nullptr;
            ZrObjectBase* at = nullptr;
            for (int i = 0, n = 20 + Random(200); i < n; ++i)
            {
                ZrObjectBase* made = Make(Kind::Struct);
                if (at != nullptr)
                    SetSlot(at, Random(3), made);
                else
                    first = made;
                at = made;
            }
            if (owner != nullptr && Chance(70))
                SetSlot(owner, Random(kSlots), first);
            else
                SetGlobal(Random(kGlobalSlots), first);
        }
        else if (op < 30)
        {
            // A new object, stored somewhere or left as garbage.
            ZrObjectBase* made = Make();
            const int where = Random(10);
            if (where < 3)
                SetGlobal(Random(kGlobalSlots), made);
            else if (where < 8 && owner != nullptr)
                SetSlot(owner, Random(kSlots), made);
            // Sometimes it refers to something itself.
            if (Chance(50) && owner != nullptr)
                SetSlot(made, Random(kSlots), owner);
        }
        else if (op < 50)
        {
            SetSlot(owner, Random(kSlots), AnyReachable(reachable));
        }
        else if (op < 62)
        {
            ClearSlot(owner, Random(kSlots));
        }
        else if (op < 72)
        {
            // Moved between objects: taken from one slot into another.
            const ModelObject& m = m_model.at(owner);
            const int from = Random(kSlots);
            ZrObjectBase* moved = m.slots[from];
            if (moved == nullptr || (m.kind == Kind::WeakRef && from == 0))
                return;
            ZrObjectBase* to = AnyReachable(reachable);
            ClearSlot(owner, from);
            if (Chance(20))
                SetGlobal(Random(kGlobalSlots), moved);
            else
                SetSlot(to, Random(kSlots), moved);
        }
        else if (op < 78)
        {
            SetGlobal(Random(kGlobalSlots), Chance(70) ? AnyReachable(reachable) : nullptr);
        }
        else if (op < 86)
        {
            // Roots added and removed.
            if (!m_rooted.empty() && Chance(50))
            {
                const size_t i = size_t(Random(int(m_rooted.size())));
                GC_RemoveRoot(m_rooted[i]);
                m_rooted.erase(m_rooted.begin() + ptrdiff_t(i));
            }
            else
            {
                ZrObjectBase* made = Chance(50) ? Make() : owner;
                if (std::find(m_rooted.begin(), m_rooted.end(), made) == m_rooted.end())
                {
                    GC_AddRoot(made);
                    m_rooted.push_back(made);
                }
            }
        }
        else
        {
            // Weak references: retargeted, or read and held strongly again.
            std::vector<ZrObjectBase*> weak;
            for (ZrObjectBase* o : reachable)
            {
                if (m_model.at(o).kind == Kind::WeakRef)
                    weak.push_back(o);
            }
            if (weak.empty())
                return;
            ZrObjectBase* w = weak[size_t(Random(int(weak.size())))];
            if (Chance(50))
            {
                SetSlot(w, 0, Chance(80) ? AnyReachable(reachable) : nullptr);
            }
            else if (ZrObjectBase* target = static_cast<CWeakRef*>(w)->Target())
            {
                SetSlot(owner, Random(kSlots), target);
            }
        }
    }

    void CollectorCall()
    {
        const int op = Random(100);
        if (op < 80)
        {
            GC_SetStepBudget(Random(30));
            GC_Collect(-1);
            m_unfinishedSteps += g_GC.collectionInProgress ? 1 : 0;
            Check("a step");
        }
        else if (op < 88)
        {
            GC_RequestCollection();
            GC_Collect(-1);
            Check("a requested collection");
        }
        else if (op < 96)
        {
            GC_Collect(Random(GC_GENERATION_COUNT));
            Check("an explicit collection");
        }
        else
        {
            GC_Collect(4);
            GC_RunDisposeQueue();
            Check("a complete collection");
            CheckComplete();
            Run_DeleteRetiredObjects(Timing_Time(), 1000000);
        }
    }

    std::mt19937 m_random;
    std::unordered_map<ZrObjectBase*, ModelObject> m_model;
    ZrObjectBase* m_global[kGlobalSlots] = {};
    std::vector<ZrObjectBase*> m_rooted;
    std::vector<std::string> m_globalNames;
    std::vector<std::string> m_slotNames;
    RefString* m_shared = nullptr;
    double m_serial = 0;
    int m_unfinishedSteps = 0; // steps that left marking for a later one
    std::optional<gctest::GreyStackCap> m_greyCap;
};

TEST_P(CollectorStress, NoReachableObjectIsFreedAndEveryUnreachableOneIsInTheEnd)
{
    for (int round = 0; round < 300; ++round)
    {
        const std::unordered_set<ZrObjectBase*> reached = Reachable();
        const std::vector<ZrObjectBase*> reachable(reached.begin(), reached.end());
        const int changes = 5 + Random(40);
        for (int i = 0; i < changes; ++i)
            Mutate(reachable);
        CollectorCall();
        if (HasFatalFailure())
            return;
    }
    // Everything left unreachable goes with one complete collection.
    for (int i = 0; i < kGlobalSlots; ++i)
    {
        if (Chance(50))
            SetGlobal(i, nullptr);
    }
    GC_Collect(4);
    GC_RunDisposeQueue();
    Check("the last collection");
    CheckComplete();
    // The changes between steps met collections in the middle of marking.
    EXPECT_GT(m_unfinishedSteps, 10);
}

INSTANTIATE_TEST_SUITE_P(Seeds, CollectorStress,
                         ::testing::Values(StressParams{1, false}, StressParams{2, false},
                                           StressParams{3, false}, StressParams{1, true},
                                           StressParams{2, true}, StressParams{3, true},
                                           StressParams{4, false, 64}, StressParams{5, true, 64},
                                           StressParams{6, false, 0}, StressParams{7, true, 0}),
                         [](const ::testing::TestParamInfo<StressParams>& info)
                         {
                             std::string name = "Seed" + std::to_string(info.param.seed);
                             name += info.param.threaded ? "WithTheCollectorThread" : "OnTheMainThread";
                             if (info.param.greyStack != kGreyUnlimited)
                                 name += "AndAGreyStackOf" + std::to_string(info.param.greyStack);
                             return name;
                         });

} // namespace
