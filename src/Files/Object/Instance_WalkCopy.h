// A copy of the instances a walk will visit, for walks that run game code
// between their visits: the collision walks, whose tests pose a skeleton
// with its instance (its Animation Update event runs, and the animation's
// events reach it), and whatever else visits instances found in a list or
// the collision tree.
//
// The walk finds its instances first (a list, the tree, an iterator), with
// no game code while it holds a node; then it visits the copy, with a door
// open around each visit. Instances outlive the stage (the dead leave the
// room's lists, the collector's roots, only between the stages), so the copy
// holds the instances themselves, as a with-block does; each visit asks, as
// its walk's rules say, whether its instance was destroyed or deactivated
// meanwhile. Game code in a visit may
// start another such walk: each nesting level has a scratch list of its
// own, kept and reused, so a walk allocates nothing once its level grew.
#pragma once

#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_Walk.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CInstance;
class ZrObjectBase;

class InstanceWalkCopy
{
public:
    InstanceWalkCopy() = default;
    InstanceWalkCopy(const InstanceWalkCopy&) = delete;
    InstanceWalkCopy& operator=(const InstanceWalkCopy&) = delete;

    void Add(CInstance* instance) { m_instances.Items().push_back(instance); }
    // A collision tree search's callback that copies every entry it meets
    // (context: the copy).
    static bool AddFound(CInstance* instance, void* copy);
    // The instances of the running room's active list, in its order; of an
    // object's list with its descendants'; of a target as InstanceIterator
    // gives them (self and other for -1 and -2).
    void AddActive();
    void AddObject(int32_t objectIndex);
    void AddTarget(int32_t target, ZrObjectBase* self, ZrObjectBase* other);

    // Visits every instance of the copy in order, each with a door open:
    // the walk holds nothing but the copy, and game code a visit runs may
    // destroy, move or make instances. visit(instance) answers true to go
    // on; false when a visit ended the walk.
    template <typename Fn> bool Visit(Fn visit)
    {
        const std::vector<CInstance*>& instances = m_instances.Items();
        for (size_t i = 0; i < instances.size(); ++i)
        {
            CInstance* instance = instances[i];
            const CodeDoor door;
            if (!visit(instance))
                return false;
        }
        return true;
    }

private:
    WalkScratch<CInstance*> m_instances;
};
