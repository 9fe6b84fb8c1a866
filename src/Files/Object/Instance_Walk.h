// Walks over instances that run game code between two of their steps and
// need no copy of what they walk: a game may have made millions of
// instances and filled its memory besides, and the runner must still walk
// and release them. Each holds the instance it visits next, never a list
// node, and finds its place again after game code ran (Code_Walk.h).
#pragma once

#include "Files/Code/Code_Walk.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_Iterator.h"
#include "Files/Room/Room_Class.h"

#include <cstdint>
#include <optional>

// How an InstanceTargetWalk takes and visits its instances; the default is
// instance_destroy's.
struct InstanceTargetWalkWay
{
    bool reverse = false;      // last to first, each part of the walk from its end
    bool activeOnly = false;   // takes no deactivated instance
    bool destroyedToo = false; // visits what it took also when destroyed since
};

// A walk over the instances a target names when the walk begins (as
// InstanceIterator meets them), each visited once unless it was destroyed
// before its turn, whatever the game code run between two visits does to
// the lists: instance_destroy's, and a with-block's over all instances or
// an object's (last to first, also what was destroyed since). The walk
// takes its instances by marking them with its serial
// (CInstance::m_walkMark), so it needs no copy of them; instances made
// after it began are not taken. It goes along the
// target's lists, finding its place again after game code; instances it
// took that left those lists meanwhile (a parent changed, the object was
// deleted) are found in the room's lists afterwards.
//
// Walks nest (a Destroy event that destroys more, a with-block inside
// another): an instance that a walk further out took and has not visited
// yet stays that walk's, and an inner walk that meets it visits it too
// (unless it is destroyed, or deactivated for a walk of active ones); so an
// inner walk that stops early (an exception on its way out, a break) leaves
// it to the outer one.
class InstanceTargetWalk
{
public:
    InstanceTargetWalk(const char* walk, int32_t target, ZrObjectBase* self, ZrObjectBase* other,
                       InstanceTargetWalkWay way = {});
    ~InstanceTargetWalk();
    InstanceTargetWalk(const InstanceTargetWalk&) = delete;
    InstanceTargetWalk& operator=(const InstanceTargetWalk&) = delete;

    // The next instance to visit, or null at the end. A target of one
    // (self, other, global, an instance id) gives that object once, as it
    // is; a walk of lists gives only instances not destroyed.
    ZrObjectBase* Next();
    // Next from the place held, which must still be right: reported by the
    // walk check when the lists changed since the place was taken or last
    // found.
    ZrObjectBase* NextFromHeldPlace();
    // How many instances the walk met as it began and will visit (unless
    // destroyed meanwhile): a target of one counts as one.
    int64_t Count() const;
    // The instances the walk holds a place at or has still to visit, for
    // the collector.
    void ForEachHeld(void (*visit)(const void* instance, void* user), void* user) const;

private:
    bool HeldFurtherOut(uint64_t mark) const;
    bool Meets(const CInstance* instance) const;
    bool Visits(CInstance* instance);
    CInstance* FromRoomLists();

    const char* m_walk;
    InstanceTargetWalkWay m_way;
    InstanceTargetWalk* m_outer;
    InstanceTargetWalk* m_inner = nullptr;
    uint64_t m_serial;
    InstanceIterator m_it;
    bool m_single;
    ZrObjectBase* m_one = nullptr;
    CInstance* m_at = nullptr;     // where the iterator stands
    CInstance* m_behind = nullptr; // where it stood before, in the same part of the walk
    int64_t m_taken = 0;       // instances marked with the serial
    int64_t m_shared = 0;      // instances met as the walk began that a walk further out holds
    int64_t m_met = 0;         // of those, the ones met since
    CodeWalkHold m_objects;
    CodeWalkHold m_rooms;
    std::optional<RoomListWalk> m_roomWalk;
    bool m_roomWalkDeactivated = false;
};
