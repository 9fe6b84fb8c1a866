// The instance iterator over every kind of target, with the queued object
// changes and activations, the deactivated list and destroyed instances.
#include "Files/Code/Code_Variable.h"
#include "Files/Object/Instance_Iterator.h"
#include "Files/Object/Object_TestSupport.h"
#include "Files/Run/Run_Deferred.h"

#include <gtest/gtest.h>

using namespace objtest;

namespace
{

const char* kObjects = R"(
object base
end
object kid parent=base
end
object other_obj
end
object empty_obj
end
)";

// What a walk yields: instance ids, or -5 for the global object and -1 for
// any other non-instance.
std::vector<int32_t> Walk(int32_t target, bool includeDeactivated = false, ZrObjectBase* self = nullptr,
                          ZrObjectBase* other = nullptr)
{
    std::vector<int32_t> out;
    InstanceIterator it;
    it.Init(target, self, other, includeDeactivated);
    for (ZrObjectBase* o = it.Current(); o != nullptr; it.Next(), o = it.Current())
    {
        if (const CInstance* i = CInstance::From(o))
            out.push_back(i->m_id);
        else
            out.push_back(o == g_pGlobalObject ? -5 : -1);
        if (out.size() > 100)
            break; // a walk that does not end
    }
    return out;
}

} // namespace

TEST(InstanceIterator, SingleTargetsAndAll)
{
    World world(kObjects);
    CInstance* a = world.Create(0, 5.0f);
    CInstance* b = world.Create(2, 1.0f);
    ZrObjectBase* notAnInstance = vmtest::NewStruct();
    EXPECT_EQ(Walk(-1, false, a, b), std::vector<int32_t>{a->m_id});
    EXPECT_EQ(Walk(-2, false, a, b), std::vector<int32_t>{b->m_id});
    EXPECT_EQ(Walk(-1, false, notAnInstance, b), std::vector<int32_t>{-1});
    EXPECT_TRUE(Walk(-1).empty());
    EXPECT_EQ(Walk(-5), std::vector<int32_t>{-5});
    EXPECT_EQ(Walk(-3), (std::vector<int32_t>{b->m_id, a->m_id})); // the active list, by depth
    EXPECT_TRUE(Walk(-4).empty());
    EXPECT_TRUE(Walk(-7).empty());
    EXPECT_EQ(Walk(a->m_id), std::vector<int32_t>{a->m_id});
    EXPECT_TRUE(Walk(100999).empty());
    EXPECT_TRUE(Walk(99).empty()); // an object index that names no object
    EXPECT_TRUE(Walk(3).empty());  // an object without instances
    Run_Room = nullptr;
    EXPECT_TRUE(Walk(-3).empty());
    notAnInstance->Free(false);
}

TEST(InstanceIterator, AnObjectWalkCoversDescendantsQueuesAndTheDeactivatedList)
{
    World world(kObjects);
    CInstance* b1 = world.Create(0);
    CInstance* k1 = world.Create(1);
    CInstance* b2 = world.Create(0);
    CInstance* o1 = world.Create(2);
    CInstance* k2 = world.Create(1);
    EXPECT_EQ(Walk(0), (std::vector<int32_t>{b1->m_id, k1->m_id, b2->m_id, k2->m_id}));
    EXPECT_EQ(Walk(1), (std::vector<int32_t>{k1->m_id, k2->m_id}));

    // An object change shows at once: o1 becomes a base, the walk over base
    // finds it after the listed instances, and other_obj, whose lists
    // still hold it, has it no more.
    o1->ChangeObject(0);
    EXPECT_EQ(Walk(0), (std::vector<int32_t>{b1->m_id, k1->m_id, b2->m_id, k2->m_id, o1->m_id}));
    EXPECT_TRUE(Walk(2).empty());
    // An instance changed to an object without instances is found, and no
    // longer under base.
    b2->ChangeObject(3);
    EXPECT_EQ(Walk(3), std::vector<int32_t>{b2->m_id});
    // A kid changed to base is listed under base already: yielded once,
    // and no longer a kid.
    k1->ChangeObject(0);
    EXPECT_EQ(Walk(0), (std::vector<int32_t>{b1->m_id, k1->m_id, k2->m_id, o1->m_id}));
    EXPECT_EQ(Walk(1), std::vector<int32_t>{k2->m_id});
    UpdateActiveLists();
    EXPECT_EQ(Walk(0), (std::vector<int32_t>{b1->m_id, k2->m_id, o1->m_id, k1->m_id}));
    EXPECT_EQ(Walk(3), std::vector<int32_t>{b2->m_id});

    // Deactivated instances: only with include deactivated, children too.
    // (One application moves them in the active list's order.)
    k2->Deactivate();
    b1->Deactivate();
    UpdateActiveLists();
    EXPECT_EQ(DeactivatedIds(world.room), (std::vector<int32_t>{b1->m_id, k2->m_id}));
    EXPECT_EQ(Walk(0), (std::vector<int32_t>{o1->m_id, k1->m_id}));
    EXPECT_EQ(Walk(0, true), (std::vector<int32_t>{o1->m_id, k1->m_id, b1->m_id, k2->m_id}));
    EXPECT_EQ(Walk(1, true), (std::vector<int32_t>{k2->m_id}));
    EXPECT_EQ(Walk(2, true), std::vector<int32_t>{});

    // A queued reactivation shows at once (instances of exactly the object);
    // with include deactivated the deactivated list, which holds them, gives
    // them once, children too.
    b1->Activate();
    k2->Activate();
    EXPECT_EQ(Walk(0), (std::vector<int32_t>{o1->m_id, k1->m_id, b1->m_id}));
    EXPECT_EQ(Walk(1), std::vector<int32_t>{k2->m_id});
    EXPECT_EQ(Walk(0, true), (std::vector<int32_t>{o1->m_id, k1->m_id, b1->m_id, k2->m_id}));
    UpdateActiveLists();
    EXPECT_EQ(Walk(0), (std::vector<int32_t>{o1->m_id, k1->m_id, b1->m_id, k2->m_id}));

    // Destroyed instances are still yielded; callers skip them by flag.
    k1->m_instanceFlags |= INSTANCE_DEAD;
    EXPECT_EQ(Walk(0), (std::vector<int32_t>{o1->m_id, k1->m_id, b1->m_id, k2->m_id}));
    EXPECT_EQ(Walk(k1->m_id), std::vector<int32_t>{k1->m_id});
}

TEST(InstanceIterator, QueuesAloneAndTheDeactivatedListWithoutARoom)
{
    World world(kObjects);
    CInstance* k = world.Create(1);
    k->Deactivate();
    UpdateActiveLists();
    // base has no listed instance left: the walk starts with the queues,
    // and the deactivated list does not give the changed one again.
    k->ChangeObject(0);
    EXPECT_EQ(Walk(0), std::vector<int32_t>{k->m_id});
    EXPECT_EQ(Walk(0, true), std::vector<int32_t>{k->m_id});
    Run_Room = nullptr;
    EXPECT_EQ(Walk(0, true), std::vector<int32_t>{k->m_id}); // no room: no deactivated list
    Run_Room = &world.room;
}
