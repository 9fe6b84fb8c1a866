// The collision tree of the running room: an R-tree of the bounding boxes
// of the instances that a collision query or a collision event can ask
// about, with two lists that keep it up to date cheaply.
//
// - Instances are entered only while they are live, their object may enter
//   the tree (object flag 0x10), and they are solid, their object has
//   collision events or is tracked (named by a query), or every object is
//   tracked. Entering sets instance flag 0x8000.
// - Setters never touch the tree: they mark the bounding box out of date
//   and put the instance on the dirty list (Collision_MarkDirty). Before
//   every query and the collision stage the dirty boxes are recomputed
//   (Collision_RefreshDirty), which moves their entries.
// - Instances of objects with collision events that moved or changed are
//   also put on the participant list, which the collision stage walks.
//
// Main thread only; the tree, the lists and the flags are unguarded.
#pragma once

#include "Files/Object/Collision_RTree.h"

#include <cstdint>

class CInstance;

using CollisionTree = RTree<CInstance*, float, float, 6, 2>;
constexpr int32_t COLLISION_TREE_NODES_PER_BLOCK = 1024;

// The tree, made empty on first need.
CollisionTree* Collision_Tree();
bool Collision_TreeExists();
// The instance's tree rectangle: its bounding box ordered per axis.
CollisionTree::Rect Collision_InstanceRect(const CInstance* instance);

// Whether the instance qualifies for the tree (the rule above).
bool Collision_Qualifies(const CInstance* instance);

// Queues the instance on the dirty list (moved to the head when listed
// already), and on the participant list when its object has collision
// events; only when it is solid, its object collides or is tracked, or it
// is in the tree already.
void Collision_MarkDirty(CInstance* instance);
// After the box was recomputed: moves the entry (removed under the old
// box, or by a walk of the whole tree when not found there), or enters the
// instance when it qualifies.
void Collision_UpdateInstance(CInstance* instance, const float oldBox[4]);
// Enters the instance (its box computed first when out of date) unless it
// is in the tree already.
void Collision_EnterInstance(CInstance* instance);
// Takes the instance out of the tree and both lists; clears flag 0x8000.
void Collision_RemoveInstance(CInstance* instance);
// Recomputes the box of every live instance of the dirty list (which moves
// its entry) and takes it off the list. A skeleton's box is its pose with
// its instance, whose events run there (a door is open around each
// instance): one those events list again waits for the next refresh.
void Collision_RefreshDirty();
// A new instance in the room: its box computed (which enters it), and on
// the participant list when its object has collision events.
void Collision_AddCreatedInstance(CInstance* instance);
// No tree (one is made when next needed); both lists emptied (room end,
// game end, a loaded game).
void Collision_ResetTree();
// A new tree built from the running room's active list; with clearTracking
// every object loses its tracked flag first.
void Collision_RebuildTree(bool clearTracking);
// Deletes the tree only (a rebuild follows).
void Collision_DropTree();
// Deletes the tree and empties both lists (shutdown, tests).
void Collision_FreeTree();
// As Collision_FreeTree, and every object loses its tracked flag: a room
// that is emptied leaves no tree (the next room start builds one), so that
// emptying it needs no memory.
void Collision_ClearTree();

// Every object tracked at once: set by a query of all instances.
bool Collision_AllTracked();
void Collision_SetAllTracked(bool on);

// --- The participant list ---

// The first instance of the list, and the one after an instance; null at
// the end.
CInstance* Collision_FirstParticipant();
CInstance* Collision_NextParticipant(const CInstance* instance);
// Puts the instance at the head (moved there when listed already).
void Collision_AddParticipant(CInstance* instance);
void Collision_RemoveParticipant(CInstance* instance);
void Collision_ClearParticipants();
int32_t Collision_DirtyCount();
