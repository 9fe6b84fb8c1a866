// InstanceIterator: the walk over the instances that a target value names
// (-1 self, -2 other, -3 all, -4 noone, -5 global, an instance id, or an
// object index meaning the instances of that object and its descendants).
// Object changes and activations take effect only between stages, so the
// walk over an object also yields the instances queued to become exactly
// that object or to leave the deactivated list as one, and passes over
// those its lists still hold that are queued to become an object outside
// it; each instance once (the rule is written out in the .cpp).
//
//     InstanceIterator it;
//     it.Init(target, self, other, false);
//     for (ZrObjectBase* o; (o = it.Current()) != nullptr; it.Next()) ...
//
// The walk does not skip destroyed or deactivated instances; callers test
// the instance flags as they need. It goes on from a list node: a caller
// that runs game code between its steps finds its place again after it
// (FindPlaceAgain; InstanceTargetWalk does), or the walk check reports the
// walk when it goes on after the lists changed.
#pragma once

#include <cstdint>

class CInstance;
class CObject;
class ZrObjectBase;
struct InstanceListNode;

struct InstanceIterator
{
    enum Phase : int32_t
    {
        PHASE_SINGLE = -1,
        PHASE_ALL = -2,
        PHASE_OBJECT_LIST = 0,
        PHASE_OBJECT_CHANGES = 1,
        PHASE_ACTIVATIONS = 2,
        PHASE_DEACTIVATED = 3,
        PHASE_DONE = 4, // a reverse walk's end
    };

    // A reverse walk meets the same instances last to first: the parts of
    // the walk in the other order, each from its end.
    void Init(int32_t target, ZrObjectBase* self, ZrObjectBase* other, bool includeDeactivated,
              bool reverse = false);
    // The current object, or null when the walk is over.
    ZrObjectBase* Current();
    void Next();
    // After game code ran: the walk stands where it stood, at `at` (what
    // Current gave before the game code; `behind` is what it gave before
    // that, or null), in the lists as they are now. It finds that
    // instance's node again along the instance's chain of nodes, its entry
    // in the queue again by the instance, or its place in the room's list;
    // where the list no longer holds it, the walk goes on after `behind`
    // while the list holds that one, else that part of the walk ends (the
    // next part goes on). Nothing for a single instance.
    void FindPlaceAgain(const CInstance* at, const CInstance* behind);

    InstanceListNode* m_objectCursor;
    CInstance* m_allCursor;
    CInstance* m_deactivatedCursor;
    CObject* m_pTargetObject;
    ZrObjectBase* m_single;
    int32_t m_target;
    int32_t m_phase;
    int32_t m_queueIndex;
    bool m_includeDeactivated;
    bool m_reverse;
    // The instance lists' count of changes when the walk took its node:
    // the walk goes on from a node, so no game code may run between its
    // steps unless the walk finds its place again (FindPlaceAgain).
    uint64_t m_listChanges;

private:
    ZrObjectBase* CurrentReverse();
    void NextForward();
    void NextReverse();
    void ResumeObjectList() const;
    void EnterDeactivated();
    bool Matches(const CInstance* instance) const;
    bool ChangingAway(const CInstance* instance) const;
    bool AlreadyWalked(const CInstance* instance) const;
    bool JoinsTarget(const CInstance* instance) const;
    bool MetWithChanges(const CInstance* instance) const;
};
