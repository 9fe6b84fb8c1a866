/*
 * Keeps what an object shares with its family: the events it takes from ancestors or spreads over
 * the children of collision targets, and the lists of its instances. An instance has one node in
 * its own object's list and one in the all-instances list of that object and of each ancestor,
 * chained by up from the own node, so leaving needs no search. Event maps share CEvent pointers
 * between objects, and m_owner tells whose event it is. Each change of an instance list is
 * reported through Walk_Changed, so that walks holding a place know to find it again.
 */
#include "Files/Object/Object_Class.h"

#include "Files/Code/Code_Walk.h"

#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Array.h"

#include <cstdlib>
#include <cstring>

namespace
{

constexpr int32_t kChildMapCapacity = 4;
constexpr int32_t kEventMapCapacity = 8;

// The walks below keep their stacks and scratch lists in arrays: a walk
// over a deep tree or a long chain must not use the call stack.
template <typename T> T TakeLast(TArray<T>& stack)
{
    // The stack must not be empty; callers test that first.
    T item = stack.Last();
    stack.RemoveAt(stack.Count() - 1);
    return item;
}

// An entry of the object's own map, kept with the collision target whose descendants are to
// receive the same event.
struct WideningPair
{
    CEvent* event;
    CObject* target;
};

} // namespace

// --- InstanceList ---

void InstanceList::AppendIn(InstanceListNode* node, CInstance* instance)
{
    // The up link is reset here, so a caller chaining nodes must set it after the append, as
    // AddInstance does.
    node->instance = instance;
    node->up = nullptr;
    node->next = nullptr;
    node->previous = last;
    if (last != nullptr)
        last->next = node;
    else
        first = node;
    last = node;
    ++count;
    Walk_Changed(Walked::ObjectInstances);
}

void InstanceList::Unlink(InstanceListNode* node)
{
    // Only the neighbours and the list's ends are mended. The node is not freed and keeps its up
    // link, so the caller still has both to deal with.
    if (node->previous != nullptr)
        node->previous->next = node->next;
    else
        first = node->next;
    if (node->next != nullptr)
        node->next->previous = node->previous;
    else
        last = node->previous;
    --count;
    Walk_Changed(Walked::ObjectInstances);
}

void InstanceList::Clear()
{
    // Instances are not told that their nodes are gone; whoever calls this must first reset the
    // m_pListNode of those whose own node is in the list.
    InstanceListNode* node = first;
    while (node != nullptr)
    {
        InstanceListNode* next = node->next;
        MemFree(node);
        node = next;
    }
    first = last = nullptr;
    count = 0;
    Walk_Changed(Walked::ObjectInstances);
}

// --- CObject ---

CObject::CObject(int32_t index)
    : m_pName(nullptr), m_pParent(nullptr), m_pChildren(new ObjectChildMap(kChildMapCapacity)),
      m_pEvents(new ObjectEventMap(kEventMapCapacity)), m_pPhysicsVertices(nullptr), m_bUsesPhysics(false),
      m_bSensor(false), m_bAwake(false), m_bKinematic(false), m_physicsShape(0), m_collisionGroup(0),
      m_density(0.0f), m_restitution(0.0f), m_linearDamping(0.0f), m_angularDamping(0.0f), m_friction(0.0f),
      m_vertexCount(0), m_flags(0), m_spriteIndex(-1), m_depth(0), m_parentIndex(-1), m_maskIndex(-1),
      m_index(index)
{
    Clear();
}

CObject::~CObject()
{
    // Must run while the event map still exists, since Clear empties that map.
    Clear();
    delete m_pChildren;
    m_pChildren = nullptr;
    delete m_pEvents;
    m_pEvents = nullptr;
}

void CObject::Clear()
{
    // The name and the vertices are released by different functions and must each be allocated to
    // match. The child map is left as it is.
    MemFree(m_pName);
    m_pName = nullptr;
    free(m_pPhysicsVertices);
    m_pPhysicsVertices = nullptr;
    m_vertexCount = 0;
    m_bUsesPhysics = false;
    m_flags = OBJFLAG_CLEARED;
    m_spriteIndex = -1;
    m_depth = 0;
    m_parentIndex = -1;
    m_pParent = nullptr;
    m_maskIndex = -1;
    ClearInstanceLists();
    m_pEvents->Clear();
}

void CObject::SetName(const char* text)
{
    // Null or empty text keeps the present name, as does a failed allocation below.
    if (text == nullptr || *text == '\0')
        return;
    const size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(MemoryManager::Alloc(n, "Files/Object/Object_Class", __LINE__, false));
    if (copy == nullptr)
        return;
    memcpy(copy, text, n);
    SetNameOwned(copy);
}

void CObject::SetNameOwned(char* text)
{
    // The object takes ownership and will release the text with MemFree. Handing it the pointer it
    // already holds must do nothing, or the name would be freed and then kept.
    if (text == m_pName)
        return;
    MemFree(m_pName);
    m_pName = text;
}

CEvent* CObject::FindOwnEvent(int32_t type, int32_t subtype) const
{
    // The map also holds events taken from ancestors under the same keys, so finding an entry is
    // not enough: its owner must be this object.
    CEvent* event = GetEvent(type, subtype);
    return event != nullptr && event->m_owner == m_index ? event : nullptr;
}

bool CObject::HasAncestor(int32_t index) const
{
    // Goes by parent indices looked up anew at each step, not by m_pParent. The object itself is
    // not tested first, and an index without an object ends the search with false.
    for (int32_t at = m_parentIndex; at != -1;)
    {
        if (at == index)
            return true;
        const CObject* ancestor = Object_Get(at);
        if (ancestor == nullptr)
            return false;
        at = ancestor->m_parentIndex;
    }
    return false;
}

void CObject::AddInstance(CInstance* instance)
{
    // Every node is had before any list changes, chained through their
    // next links meanwhile: an instance that half joined its lists would be
    // counted by one walk and missed by another.
    struct Spare
    {
        InstanceListNode* first = nullptr;
        ~Spare()
        {
            while (InstanceListNode* node = Take())
                MemFree(node);
        }
        InstanceListNode* Take()
        {
            InstanceListNode* node = first;
            if (node != nullptr)
                first = node->next;
            return node;
        }
    } spare;
    // For an object with a parent and a grandparent this gives 1 + 3 = 4 nodes: the own list's and
    // three all-instances lists'.
    int32_t lists = 1; // the own list, then an all-instances list for each step up the chain
    for (const CObject* o = this; o != nullptr; o = o->m_pParent)
        ++lists;
    for (int32_t i = 0; i < lists; ++i)
    {
        auto* node = static_cast<InstanceListNode*>(MemAlloc(sizeof(InstanceListNode)));
        // Spare's destructor frees the nodes had so far, and the instance stays in whatever lists
        // it was in.
        if (node == nullptr)
            return;
        node->next = spare.first;
        spare.first = node;
    }
    // An instance is in the lists of one object (and its ancestors) at most.
    if (instance->m_pListObject != nullptr)
        instance->m_pListObject->RemoveInstance(instance);
    InstanceListNode* own = spare.Take();
    m_instances.AppendIn(own, instance);
    InstanceListNode* below = own;
    // Walks the same chain that was counted, so Take has a node for each step. Linking each node
    // to the one above builds the path that RemoveInstance follows.
    for (CObject* o = this; o != nullptr; o = o->m_pParent)
    {
        InstanceListNode* node = spare.Take();
        o->m_allInstances.AppendIn(node, instance);
        below->up = node;
        below = node;
    }
    instance->m_pListObject = this;
    instance->m_pListNode = own;
    instance->m_bDetached = false;
}

void CObject::RemoveInstance(CInstance* instance)
{
    // An instance listed under another object, or under none, is left alone.
    if (instance->m_pListObject != this)
        return;
    if (InstanceListNode* own = instance->m_pListNode)
    {
        // Read before the own node is freed, as it is the only way to the nodes in the ancestors'
        // lists.
        InstanceListNode* up = own->up;
        m_instances.Unlink(own);
        MemFree(own);
        FreeChainFrom(up);
    }
    instance->m_pListNode = nullptr;
    instance->m_pListObject = nullptr;
}

void CObject::FreeChainFrom(InstanceListNode* node)
{
    // Nodes and parents are climbed in step, starting with this object's all-instances list. The
    // parent links must therefore be those AddInstance followed; otherwise Unlink would change the
    // ends and count of a list the node is not in.
    for (CObject* o = this; node != nullptr && o != nullptr; o = o->m_pParent)
    {
        InstanceListNode* up = node->up;
        o->m_allInstances.Unlink(node);
        MemFree(node);
        node = up;
    }
}

void CObject::ClearInstanceLists()
{
    // The back links go before the nodes are freed, so a later RemoveInstance returns early
    // instead of reaching a freed node.
    for (InstanceListNode* node = m_instances.first; node != nullptr; node = node->next)
    {
        if (node->instance->m_pListObject == this)
        {
            node->instance->m_pListObject = nullptr;
            node->instance->m_pListNode = nullptr;
        }
    }
    m_instances.Clear();
    m_allInstances.Clear();
}

void CObject::InheritParentEvents()
{
    // Nearest ancestor first, and a key already present is never replaced: if parent and
    // grandparent both have an event for a key, the parent's is taken, and the object's own beats
    // both.
    for (int32_t at = m_parentIndex; at != -1;)
    {
        const CObject* ancestor = Object_Get(at);
        if (ancestor == nullptr)
            return;
        const ObjectEventMap* map = ancestor->m_pEvents;
        for (int32_t i = 0; i < map->Capacity(); ++i)
        {
            const ObjectEventMap::Entry* e = map->EntryAt(i);
            // A hash of 0 marks an empty slot. The event is shared with the ancestor, not copied.
            if (e->hash != 0 && m_pEvents->Find(e->key) == nullptr)
                m_pEvents->Insert(e->key, e->value);
        }
        at = ancestor->m_parentIndex;
    }
}

void CObject::RemoveInheritedEvents()
{
    // Keys first: removal shifts entries back.
    TArray<int64_t> keys;
    for (int32_t i = 0; i < m_pEvents->Capacity(); ++i)
    {
        const ObjectEventMap::Entry* e = m_pEvents->EntryAt(i);
        if (e->hash != 0 && (e->value == nullptr || e->value->m_owner != m_index))
            keys.Add(e->key);
    }
    for (int64_t key : keys)
        m_pEvents->Remove(key);
}

void CObject::WidenCollisionEvents()
{
    if ((m_flags & OBJFLAG_WIDENED) != 0)
        return;
    // Ancestors that are not done yet go first, farthest first.
    TArray<CObject*> chain;
    // The climb stops at the first ancestor already widened. With none done, the chain is object,
    // parent, grandparent, and the loop below runs from index 2 to 0, because WidenOne copies from
    // the parent's map and needs it complete.
    for (CObject* o = this; o != nullptr && (o->m_flags & OBJFLAG_WIDENED) == 0; o = o->m_pParent)
        chain.Add(o);
    for (int32_t i = chain.Count() - 1; i >= 0; --i)
        chain[i]->WidenOne();
}

void CObject::WidenOne()
{
    // The collision events with an object that has children.
    TArray<WideningPair> pairs;
    // Gathered before anything is inserted, so that the map is not changed while its slots are
    // being read.
    for (int32_t i = 0; i < m_pEvents->Capacity(); ++i)
    {
        const ObjectEventMap::Entry* e = m_pEvents->EntryAt(i);
        if (e->hash == 0 || Event_KeyType(e->key) != EVENT_COLLISION)
            continue;
        CObject* target = Object_Get(Event_KeySubtype(e->key));
        if (target != nullptr && target->m_pChildren->Count() > 0)
            pairs.Add(WideningPair{e->value, target});
    }
    TArray<CObject*> pending;
    for (const WideningPair& pair : pairs)
    {
        pending.Clear();
        pending.Add(pair.target);
        while (!pending.Empty())
        {
            const CObject* node = TakeLast(pending);
            const ObjectChildMap* children = node->m_pChildren;
            for (int32_t i = 0; i < children->Capacity(); ++i)
            {
                const ObjectChildMap::Entry* c = children->EntryAt(i);
                if (c->hash == 0 || c->value == nullptr)
                    continue;
                const int64_t key = Event_Key(EVENT_COLLISION, c->key);
                // Say the event is with A, whose children are B and C, and D is below B. If the
                // map already has an entry for B, only C gets A's event here; D is left to B's own
                // pair. The order of the pairs thus does not matter.
                if (m_pEvents->Find(key) != nullptr)
                    continue; // this child and everything below it keep what they have
                m_pEvents->Insert(key, pair.event);
                pending.Add(c->value);
            }
        }
    }
    // Comes after the object's own events were spread, so a key filled that way keeps its event
    // even where the parent has another. Entries whose target no longer exists are not passed
    // down.
    if (m_pParent != nullptr)
    {
        const ObjectEventMap* parentEvents = m_pParent->m_pEvents;
        for (int32_t i = 0; i < parentEvents->Capacity(); ++i)
        {
            const ObjectEventMap::Entry* e = parentEvents->EntryAt(i);
            if (e->hash == 0 || Event_KeyType(e->key) != EVENT_COLLISION)
                continue;
            if (Object_Exists(Event_KeySubtype(e->key)) && m_pEvents->Find(e->key) == nullptr)
                m_pEvents->Insert(e->key, e->value);
        }
    }
    m_flags |= OBJFLAG_WIDENED;
}

void CObject::MarkQueried()
{
    if ((m_flags & (OBJFLAG_COLLIDES | OBJFLAG_TRACKED)) != 0)
        return;
    TArray<CObject*> pending;
    pending.Add(this);
    while (!pending.Empty())
    {
        CObject* o = TakeLast(pending);
        // A descendant with either flag is not entered, and nothing below it is reached through
        // it. The others are flagged before their children are pushed.
        if ((o->m_flags & (OBJFLAG_COLLIDES | OBJFLAG_TRACKED)) != 0)
            continue;
        o->m_flags |= OBJFLAG_TRACKED;
        for (int32_t i = 0; i < o->m_pChildren->Capacity(); ++i)
        {
            const ObjectChildMap::Entry* c = o->m_pChildren->EntryAt(i);
            if (c->hash != 0 && c->value != nullptr)
                pending.Add(c->value);
        }
    }
}
