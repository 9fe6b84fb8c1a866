#include "Files/Run/Run_Collision.h"
#include "Files/Support/Support_Profiler.h"

#include "Files/Object/Collision_Tree.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Object/Instance_SpriteServices.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Platform/Platform_Array.h"

namespace
{

struct CollisionPair
{
    CInstance* a; // the instance that searched the tree
    CInstance* b; // the candidate it met
};

constexpr int32_t kFirstPairCapacity = 32;

TArray<CollisionPair> g_Pairs;
TArray<CInstance*> g_Keep;
int32_t g_Stamp = 0;
int32_t g_TestedPairs = 0;
int32_t g_Collisions = 0;
CollisionPassCounts g_LastPass = {0, 0};

bool Deactivated(const CInstance* instance)
{
    return (instance->m_instanceFlags & INSTANCE_DEACTIVATED) != 0;
}

bool Solid(const CInstance* instance)
{
    return (instance->m_instanceFlags & INSTANCE_SOLID) != 0;
}

bool HasCollisionEvent(const CInstance* owner, const CInstance* with)
{
    return owner->m_pObject != nullptr && owner->m_pObject->GetEvent(EVENT_COLLISION, with->m_objectIndex);
}

bool CollectPair(CInstance* candidate, void* context)
{
    CInstance* searching = static_cast<CInstance*>(context);
    ++g_TestedPairs;
    // A candidate that searched earlier in this pass collected the pair
    // from its own side.
    if (candidate == searching || candidate->m_collisionStamp == g_Stamp)
        return true;
    if (!HasCollisionEvent(candidate, searching) && !HasCollisionEvent(searching, candidate))
        return true;
    if (g_Pairs.Capacity() == 0)
        g_Pairs.Reserve(kFirstPairCapacity);
    g_Pairs.Add(CollisionPair{searching, candidate});
    return true;
}

// Whether the instance's precise shape follows its animation frame: it is
// checked again in the next step even when nothing else changes.
bool KeptForAnimation(const CInstance* instance)
{
    if ((instance->m_instanceFlags & INSTANCE_PRECISE) == 0)
        return false;
    InstanceSpriteInfo info;
    return Instance_DescribeSprite(instance->ShapeSpriteIndex(), &info) && info.frameCount > 1;
}

void PutBack(CInstance* instance)
{
    instance->SetPosition(instance->m_xPrevious, instance->m_yPrevious);
    if (PathAndTimelineState* state = instance->m_pPathState)
        state->pathPosition = state->pathPreviousPosition;
}

void HandlePair(CInstance* a, CInstance* b)
{
    if (!Collision_Instance(a, b, true, false) || Deactivated(a) || Deactivated(b))
        return;
    ++g_Collisions;
    if (b->m_pObject != nullptr && (b->m_pObject->m_flags & OBJFLAG_COLLIDES) != 0)
        Collision_AddParticipant(b);
    if (Solid(a) || Solid(b))
    {
        PutBack(a);
        PutBack(b);
    }
    PerformEventInstance(a, b, EVENT_COLLISION, b->m_objectIndex);
    PerformEventInstance(b, a, EVENT_COLLISION, a->m_objectIndex);
    if (!Solid(a) && !Solid(b))
        return;
    a->AdvancePath();
    b->AdvancePath();
    a->SetPosition(a->m_x + a->m_hspeed, a->m_y + a->m_vspeed);
    b->SetPosition(b->m_x + b->m_hspeed, b->m_y + b->m_vspeed);
    // Tested where they are now: the boxes follow the moves first, or the
    // test would see the boxes of the place they were put back from.
    if (Collision_Instance(a, b, true, true))
    {
        PutBack(a);
        PutBack(b);
    }
}

} // namespace

void HandleCollision()
{
    const ProfileScope profile(PROFILE_HandleCollision);
    g_Pairs.Clear();
    g_Keep.Clear();
    if (Collision_TreeExists())
    {
        Collision_RefreshDirty();
        CollisionTree* tree = Collision_Tree();
        CInstance* next = nullptr;
        for (CInstance* instance = Collision_FirstParticipant(); instance != nullptr; instance = next)
        {
            next = Collision_NextParticipant(instance);
            if ((instance->m_instanceFlags & (INSTANCE_DEAD | INSTANCE_DEACTIVATED)) != 0)
            {
                Collision_RemoveParticipant(instance);
                continue;
            }
            int32_t hits = 0;
            tree->Search(Collision_InstanceRect(instance), hits, CollectPair, instance);
            Collision_RemoveParticipant(instance);
            if (KeptForAnimation(instance))
                g_Keep.Add(instance);
            instance->m_collisionStamp = g_Stamp;
        }
    }
    ++g_Stamp;
    g_LastPass.testedPairs = g_TestedPairs;
    g_TestedPairs = 0;
    g_Collisions = 0;
    Collision_ClearParticipants();
    // The list is built at its head: the kept instances go in reverse to
    // keep their order.
    for (int32_t i = g_Keep.Count() - 1; i >= 0; --i)
        Collision_AddParticipant(g_Keep[i]);
    for (int32_t i = 0; i < g_Pairs.Count(); ++i)
    {
        const CollisionPair pair = g_Pairs[i];
        HandlePair(pair.a, pair.b);
    }
    g_LastPass.collisions = g_Collisions;
}

CollisionPassCounts Collision_LastPassCounts()
{
    return g_LastPass;
}

int32_t Collision_CurrentStamp()
{
    return g_Stamp;
}

void Collision_FreeStageState()
{
    g_Pairs.Free();
    g_Keep.Free();
}
