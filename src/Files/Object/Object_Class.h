// CObject: the definition of one kind of instance (its name, parent,
// default sprite, mask, depth and flags, physics properties and the events
// it reacts to), with the two instance lists every object keeps: its own
// instances, and the instances of itself and every descendant.
#pragma once

#include "Platform/Platform_OpenHashMap.h"

#include <cstdint>

class CInstance;
class CEvent;
class CObject;

// An event key: (type << 32) | subtype, the subtype taken as its 32-bit pattern.
inline int64_t Event_Key(int32_t type, int32_t subtype)
{
    return int64_t((uint64_t(uint32_t(type)) << 32) | uint64_t(uint32_t(subtype)));
}
inline int32_t Event_KeyType(int64_t key)
{
    return int32_t(uint32_t(uint64_t(key) >> 32));
}
inline int32_t Event_KeySubtype(int64_t key)
{
    return int32_t(uint32_t(uint64_t(key)));
}

// 64-bit keys of the event maps and of the colliding-pair set.
struct EventKeyTraits
{
    static uint32_t Hash(int64_t key) { return uint32_t((uint64_t(key) * 0x9E3779B97F4A7C55ull) >> 32) + 1u; }
    static bool Equal(int64_t a, int64_t b) { return a == b; }
    static bool IgnoredOnRemove(int64_t) { return false; }
};

// The event map does not own its events: one CEvent stands in the maps of
// the object that defines it and of every descendant that inherits it.
// Most look-ups of the step and draw walks ask for an event the object does
// not have (Animation End of every instance whose frames wrap, the draw
// event of instances drawn the default way), so the map keeps a 64-bit
// filter of the keys it holds and answers those without probing. Every
// change of the keys or of where entries lie goes through Insert, Remove,
// Shrink and Clear.
class ObjectEventMap : public OpenHashMap<int64_t, CEvent*, EventKeyTraits>
{
    using Base = OpenHashMap<int64_t, CEvent*, EventKeyTraits>;

public:
    using Base::Base;

    Entry* Find(int64_t key) const
    {
        if ((m_filter & FilterBit(key)) == 0)
            return nullptr;
        // The step walk asks one object's map for the same event once per
        // instance: the last entry found answers again until a change.
        if (m_lastFound != nullptr && m_lastFound->key == key)
            return m_lastFound;
        Entry* found = Base::Find(key);
        m_lastFound = found;
        return found;
    }
    void Insert(int64_t key, CEvent* value)
    {
        m_lastFound = nullptr;
        m_filter |= FilterBit(key);
        Base::Insert(key, value);
    }
    void Remove(int64_t key)
    {
        m_lastFound = nullptr;
        Base::Remove(key);
        m_filter = 0;
        for (int32_t i = 0; i < Capacity(); ++i)
        {
            const Entry* e = EntryAt(i);
            if (e != nullptr && e->hash != 0)
                m_filter |= FilterBit(e->key);
        }
    }
    void Shrink()
    {
        m_lastFound = nullptr;
        Base::Shrink();
    }
    void Clear()
    {
        m_lastFound = nullptr;
        Base::Clear();
        m_filter = 0;
    }

private:
    static uint64_t FilterBit(int64_t key) { return uint64_t(1) << (EventKeyTraits::Hash(key) >> 26); }
    uint64_t m_filter = 0;
    mutable Entry* m_lastFound = nullptr;
};
using ObjectChildMap = OpenHashMap<int32_t, CObject*>;

// Object flags.
constexpr int32_t OBJFLAG_SOLID = 0x1;
constexpr int32_t OBJFLAG_VISIBLE = 0x2;
constexpr int32_t OBJFLAG_PERSISTENT = 0x4;
constexpr int32_t OBJFLAG_COLLIDES = 0x8; // owner or target of a collision event
constexpr int32_t OBJFLAG_IN_TREE = 0x10; // may enter the collision tree
constexpr int32_t OBJFLAG_TRACKED = 0x20; // named by a collision query
constexpr int32_t OBJFLAG_WIDENED = 0x40; // collision events already widened to descendants
constexpr int32_t OBJFLAG_CLEARED = OBJFLAG_VISIBLE | OBJFLAG_IN_TREE;

// Event types.
constexpr int32_t EVENT_CREATE = 0;
constexpr int32_t EVENT_DESTROY = 1;
constexpr int32_t EVENT_ALARM = 2;
constexpr int32_t EVENT_STEP = 3;
constexpr int32_t EVENT_COLLISION = 4;
constexpr int32_t EVENT_KEYBOARD = 5;
constexpr int32_t EVENT_MOUSE = 6;
constexpr int32_t EVENT_OTHER = 7;
constexpr int32_t EVENT_DRAW = 8;
constexpr int32_t EVENT_KEYPRESS = 9;
constexpr int32_t EVENT_KEYRELEASE = 10;
constexpr int32_t EVENT_CLEANUP = 12;
constexpr int32_t EVENT_GESTURE = 13;
constexpr int32_t EVENT_PRECREATE = 14;
// Other-event subtype of user event 0 (user events 0..15 are 10..25).
constexpr int32_t EVENT_OTHER_USER0 = 10;

// A doubly linked list of instances; nodes come from the memory manager.
// The nodes of one instance form a chain (up): its node in its object's
// own-instances list, then its nodes in the all-instances lists of that
// object, of its parent, and so on up, so that the instance leaves every
// list at once without a search (CObject::RemoveInstance). A chain may end
// below the top of the parent chain (a list that found no memory as the
// parent changed), never above it: each change of parent cuts the chains
// through the object's lists and continues them.
struct InstanceListNode
{
    InstanceListNode* next;
    InstanceListNode* previous;
    CInstance* instance;
    InstanceListNode* up; // the instance's node in the next list up; null at the end
};

struct InstanceList
{
    InstanceListNode* first = nullptr;
    InstanceListNode* last = nullptr;
    int32_t count = 0;

    // Appends the instance in a node the caller had from the memory manager
    // (at the end of a chain: up is null).
    void AppendIn(InstanceListNode* node, CInstance* instance);
    // Takes the node out of the list; the node is not freed.
    void Unlink(InstanceListNode* node);
    // Frees every node (the instances are not touched).
    void Clear();
};

class CObject
{
public:
    // Empty maps and lists, then the cleared state.
    explicit CObject(int32_t index);
    // Clears the object and frees both maps and both lists.
    ~CObject();
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;

    // Back to the cleared state: flags 0x12, sprite and mask -1, depth 0, no
    // parent, no name, no physics data, empty lists and an empty event map
    // (the children map is kept). Instances are not touched.
    void Clear();

    // A copy of the text; nothing for null or empty text.
    void SetName(const char* text);
    // Takes ownership of a memory-manager string.
    void SetNameOwned(char* text);

    // The event of (type, subtype), own or inherited; null when none.
    CEvent* GetEvent(int32_t type, int32_t subtype) const
    {
        const ObjectEventMap::Entry* e = m_pEvents->Find(Event_Key(type, subtype));
        return e != nullptr ? e->value : nullptr;
    }
    bool HasEvent(int32_t type, int32_t subtype) const { return GetEvent(type, subtype) != nullptr; }
    // The event only when this object defines it itself.
    CEvent* FindOwnEvent(int32_t type, int32_t subtype) const;

    // True when index is on the parent chain, starting at the parent (an
    // object is not its own ancestor). Stops at -1 or an index that names
    // no object.
    bool HasAncestor(int32_t index) const;

    // Appends the instance to the own list and to the all-instances list of
    // this object and of every ancestor (along the parent links), to all of
    // them or (when memory ran out) none. An instance held by another
    // object's lists leaves them first.
    void AddInstance(CInstance* instance);
    // Takes the instance out of the own list and the all-instances lists of
    // this object and its ancestors, along its chain of nodes; nothing when
    // these lists do not hold it.
    void RemoveInstance(CInstance* instance);
    // Frees the chain of nodes from node on, each taken out of its list:
    // node lies in the all-instances list of this object, the next in its
    // parent's, and so on.
    void FreeChainFrom(InstanceListNode* node);
    // Empties both lists; the instances no longer count as held by them.
    void ClearInstanceLists();

    // Adds every event of the ancestors whose key this map lacks, nearest
    // ancestor first, so that an own event hides an ancestor's and a nearer
    // ancestor's hides a farther one's.
    void InheritParentEvents();
    // Removes every entry whose event another object defines.
    void RemoveInheritedEvents();
    // Once per object: a collision event with an object that has children
    // also answers collisions with each descendant, except below a child for
    // which this object has its own (or inherited) collision event; the
    // parent's widened collision events are inherited.
    void WidenCollisionEvents();
    // Sets the tracked flag on this object and its descendants, unless this
    // object already collides or is tracked.
    void MarkQueried();

    // --- Fields, in record order ---
    char* m_pName; // memory-manager string, null for none
    CObject* m_pParent;
    ObjectChildMap* m_pChildren;
    ObjectEventMap* m_pEvents;
    float* m_pPhysicsVertices; // vertex-count (x, y) pairs, from malloc; null without physics data
    bool m_bUsesPhysics;
    bool m_bSensor;
    bool m_bAwake;
    bool m_bKinematic;
    int32_t m_physicsShape; // 0 circle, 1 box, 2 polygon
    int32_t m_collisionGroup;
    float m_density;
    float m_restitution;
    float m_linearDamping;
    float m_angularDamping;
    float m_friction;
    int32_t m_vertexCount;
    InstanceList m_instances;    // instances whose object is exactly this one
    InstanceList m_allInstances; // instances of this object and of every descendant
    int32_t m_flags;
    int32_t m_spriteIndex;
    int32_t m_depth;
    int32_t m_parentIndex;
    int32_t m_maskIndex;
    int32_t m_index;

private:
    void WidenOne();
};
