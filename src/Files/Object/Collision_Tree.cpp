#include "Files/Object/Collision_Tree.h"

#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Object/Instance_WalkCopy.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Platform/Platform_Hash.h"

namespace
{

CollisionTree* g_pTree = nullptr;
bool g_bAllTracked = false;

// List heads: the dirty list through m_collisionDirtyLink and the
// participant list through m_collisionLink.
InstanceLink g_Dirty = {&g_Dirty, &g_Dirty, nullptr, nullptr};
InstanceLink g_Participants = {&g_Participants, &g_Participants, nullptr, nullptr};

void Unlink(InstanceLink* link)
{
    if (link->list == nullptr)
        return;
    link->previous->next = link->next;
    link->next->previous = link->previous;
    link->Reset();
}

void PushHead(InstanceLink* head, InstanceLink* link)
{
    Unlink(link);
    link->next = head->next;
    link->previous = head;
    head->next->previous = link;
    head->next = link;
    link->list = head;
}

void ClearList(InstanceLink* head)
{
    while (head->next != head)
        Unlink(head->next);
}

bool Live(const CInstance* instance)
{
    return (instance->m_instanceFlags & (INSTANCE_DEAD | INSTANCE_DEACTIVATED)) == 0;
}

bool ObjectCollides(const CInstance* instance)
{
    return instance->m_pObject != nullptr && (instance->m_pObject->m_flags & OBJFLAG_COLLIDES) != 0;
}

bool ObjectCollidesOrTracked(const CInstance* instance)
{
    return instance->m_pObject != nullptr &&
           (instance->m_pObject->m_flags & (OBJFLAG_COLLIDES | OBJFLAG_TRACKED)) != 0;
}

CollisionTree::Rect RectOf(const float box[4])
{
    CollisionTree::Rect r;
    r.min[0] = box[0] < box[2] ? box[0] : box[2];
    r.max[0] = box[0] < box[2] ? box[2] : box[0];
    r.min[1] = box[1] < box[3] ? box[1] : box[3];
    r.max[1] = box[1] < box[3] ? box[3] : box[1];
    return r;
}

// Out of the tree under the rectangle, or by a walk of the whole tree.
void RemoveEntry(CInstance* instance, const CollisionTree::Rect& rect)
{
    if (g_pTree == nullptr)
        return;
    if (g_pTree->Remove(rect, instance))
        g_pTree->Remove(CollisionTree::NodeCover(g_pTree->Root()), instance);
}

void NewTree()
{
    delete g_pTree;
    g_pTree = nullptr; // not left pointing at the old tree when the new one finds no memory
    g_pTree = new CollisionTree(COLLISION_TREE_NODES_PER_BLOCK);
}

} // namespace

CollisionTree* Collision_Tree()
{
    if (g_pTree == nullptr)
        NewTree();
    return g_pTree;
}

bool Collision_TreeExists()
{
    return g_pTree != nullptr;
}

CollisionTree::Rect Collision_InstanceRect(const CInstance* instance)
{
    const float box[4] = {instance->m_bboxLeft, instance->m_bboxTop, instance->m_bboxRight,
                          instance->m_bboxBottom};
    return RectOf(box);
}

bool Collision_Qualifies(const CInstance* instance)
{
    if (!Live(instance) || instance->m_pObject == nullptr ||
        (instance->m_pObject->m_flags & OBJFLAG_IN_TREE) == 0)
        return false;
    return (instance->m_instanceFlags & INSTANCE_SOLID) != 0 || ObjectCollidesOrTracked(instance) ||
           g_bAllTracked;
}

void Collision_MarkDirty(CInstance* instance)
{
    // An instance already in the tree is listed whatever else holds: its
    // entry would otherwise keep a box it no longer has.
    if ((instance->m_instanceFlags & (INSTANCE_SOLID | INSTANCE_IN_TREE)) == 0 &&
        !ObjectCollidesOrTracked(instance))
        return;
    PushHead(&g_Dirty, &instance->m_collisionDirtyLink);
    if (ObjectCollides(instance))
        PushHead(&g_Participants, &instance->m_collisionLink);
}

void Collision_UpdateInstance(CInstance* instance, const float oldBox[4])
{
    const bool inTree = (instance->m_instanceFlags & INSTANCE_IN_TREE) != 0;
    if (!inTree && !Collision_Qualifies(instance))
        return;
    CollisionTree* tree = Collision_Tree();
    if (inTree)
        RemoveEntry(instance, RectOf(oldBox));
    tree->Insert(Collision_InstanceRect(instance), instance);
    instance->m_instanceFlags |= INSTANCE_IN_TREE;
}

void Collision_EnterInstance(CInstance* instance)
{
    if ((instance->m_instanceFlags & INSTANCE_IN_TREE) != 0)
        return;
    if ((instance->m_instanceFlags & INSTANCE_BBOX_DIRTY) != 0)
        Compute_BoundingBox(instance, false);
    Collision_Tree()->Insert(Collision_InstanceRect(instance), instance);
    instance->m_instanceFlags |= INSTANCE_IN_TREE;
}

void Collision_RemoveInstance(CInstance* instance)
{
    if ((instance->m_instanceFlags & INSTANCE_IN_TREE) != 0)
    {
        RemoveEntry(instance, Collision_InstanceRect(instance));
        instance->m_instanceFlags &= ~INSTANCE_IN_TREE;
    }
    Unlink(&instance->m_collisionDirtyLink);
    Unlink(&instance->m_collisionLink);
}

void Collision_RefreshDirty()
{
    if (g_Dirty.next == &g_Dirty)
        return;
    // A skeleton's box is its pose with its instance, whose events may move,
    // make or destroy instances, and so list them here again: the walk goes
    // over the instances listed when it began, each once, and leaves those
    // listed meanwhile for the next refresh (an event that moves its own
    // instance at every pose would otherwise keep this walk going for ever).
    InstanceWalkCopy listed;
    for (const InstanceLink* link = g_Dirty.next; link != &g_Dirty; link = link->next)
        listed.Add(link->instance);
    listed.Visit(
        [](CInstance* instance)
        {
            // (One refreshed meanwhile by a refresh inside an event left the list.)
            if (instance->m_collisionDirtyLink.list != &g_Dirty)
                return true;
            Unlink(&instance->m_collisionDirtyLink);
            if (Live(instance))
                Instance_RefreshCollisionBox(instance);
            return true;
        });
}

void Collision_AddCreatedInstance(CInstance* instance)
{
    Compute_BoundingBox(instance, true);
    if (ObjectCollides(instance))
        PushHead(&g_Participants, &instance->m_collisionLink);
}

void Collision_ResetTree()
{
    // No new tree here: the next room start (or query) makes one, so that
    // ending a room or the game, which may follow memory running out, needs
    // no memory.
    delete g_pTree;
    g_pTree = nullptr;
    ClearList(&g_Dirty);
    ClearList(&g_Participants);
}

namespace
{
void ClearObjectTracking()
{
    if (const HashBase* table = Object_Table())
    {
        for (int32_t b = 0; b <= table->Mask(); ++b)
        {
            for (const HashBase::Node* node = table->BucketAt(b).head; node != nullptr; node = node->next)
                static_cast<CObject*>(node->value)->m_flags &= ~OBJFLAG_TRACKED;
        }
    }
}
} // namespace

void Collision_RebuildTree(bool clearTracking)
{
    NewTree();
    if (clearTracking)
        ClearObjectTracking();
    if (Run_Room == nullptr)
        return;
    for (CInstance* instance = Run_Room->m_pActiveFirst; instance != nullptr;
         instance = instance->m_pRoomNext)
    {
        instance->m_instanceFlags |= INSTANCE_BBOX_DIRTY;
        instance->m_instanceFlags &= ~INSTANCE_IN_TREE;
        Collision_MarkDirty(instance);
        if (Live(instance) && instance->m_pObject != nullptr &&
            (instance->m_pObject->m_flags & OBJFLAG_IN_TREE) != 0)
            Compute_BoundingBox(instance, true);
    }
    for (CInstance* instance = Run_Room->m_pDeactivatedFirst; instance != nullptr;
         instance = instance->m_pRoomNext)
        instance->m_instanceFlags &= ~INSTANCE_IN_TREE;
}

void Collision_DropTree()
{
    delete g_pTree;
    g_pTree = nullptr;
}

void Collision_FreeTree()
{
    delete g_pTree;
    g_pTree = nullptr;
    g_bAllTracked = false;
    ClearList(&g_Dirty);
    ClearList(&g_Participants);
}

void Collision_ClearTree()
{
    Collision_FreeTree();
    ClearObjectTracking();
}

bool Collision_AllTracked()
{
    return g_bAllTracked;
}

void Collision_SetAllTracked(bool on)
{
    g_bAllTracked = on;
}

// --- The participant list ---

CInstance* Collision_FirstParticipant()
{
    return g_Participants.next != &g_Participants ? g_Participants.next->instance : nullptr;
}

CInstance* Collision_NextParticipant(const CInstance* instance)
{
    const InstanceLink* next = instance->m_collisionLink.next;
    return instance->m_collisionLink.list == &g_Participants && next != &g_Participants ? next->instance
                                                                                        : nullptr;
}

void Collision_AddParticipant(CInstance* instance)
{
    PushHead(&g_Participants, &instance->m_collisionLink);
}

void Collision_RemoveParticipant(CInstance* instance)
{
    Unlink(&instance->m_collisionLink);
}

void Collision_ClearParticipants()
{
    ClearList(&g_Participants);
}

int32_t Collision_DirtyCount()
{
    int32_t n = 0;
    for (const InstanceLink* l = g_Dirty.next; l != &g_Dirty; l = l->next)
        ++n;
    return n;
}
