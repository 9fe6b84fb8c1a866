// The commands that change the population of the running room or ask for a
// change of room: creating instances (at a depth or on a layer), copying,
// destroying and changing them, deactivating and reactivating them, going
// to another room, restarting the room, and ending and restarting the
// game. Room changes are only asked for here; the frame tick carries the
// pending room command out at the end of the frame. Main thread only.
//
// A creation (instance_create_depth, instance_create_layer, instance_copy, a
// room's start) that runs out of memory at any of its allocations takes its
// instance out of whatever it had joined (its object's lists, the
// collector's roots, the room's list and id map, its layer and a dynamic
// layer made for it), and a builtin gives its id back, before the error goes
// on, so no walk ever meets a half-made instance.
//
// A builtin that destroys or changes several instances takes each one whole,
// Destroy, Clean Up and removal or change, before the next: when an
// exception leaves one of its events for a handler further out, that
// instance's remaining events still run and it is removed or changed all the
// same, then the exception goes on and the instances not reached stay as
// they were, with no event run. The same holds for layer_destroy_instances,
// layer_destroy (whose layer then stays with what it did not reach) and a
// sequence that goes (whose instances not reached stay as instances of their
// own).
//
// A command asked while a room ends (in its Room End or Clean Up events, or
// by the debugger's restart) is later than the one the room ends for and
// wins (the room's Room End and Game End events still run in full, for every
// instance); so do a game end, quit or restart once the next room has
// started; a change of room asked while the game ends is refused. Of
// game_end and game_restart the later one wins too: a game end (or a quit)
// asked while the game ends for a restart, in its Room End, Game End or Clean
// Up events, ends it with no new game, and a restart asked while it ends for
// game_end starts it again (one asked while it ends for a quit or a closed
// window is dropped); the log names what is dropped, "Game restart dropped:
// the game's end was asked after it" or "Game end dropped: the game's
// restart was asked after it".
#pragma once

#include <cstdint>

class CInstance;
class ZrObjectBase;

// --- Creation: the object must exist, else "Creating instance for
// non-existing object: <index>" is raised. PreCreate and Create run for the
// new instance, which then counts as created (flag 0x4). ---

CInstance* Command_CreateInstance(int32_t objectIndex, float x, float y);
// Null, silently, without a running room. An owning sequence instance
// marks the instance as drawn by and owned by it.
CInstance* Command_CreateInstanceDepth(int32_t objectIndex, int32_t depth, ZrObjectBase* owner, float x,
                                       float y);
// A layer id that names no layer of the running room writes "Specified
// layer does not exist\n" and gives null.
CInstance* Command_CreateInstanceLayer(int32_t objectIndex, int32_t layerId, ZrObjectBase* owner, float x,
                                       float y);
// A missing layer raises "instance_create_layer :: specified layer \"%s\"
// does not exist".
CInstance* Command_CreateInstanceLayerByName(int32_t objectIndex, const char* layerName, ZrObjectBase* owner,
                                             float x, float y);
// instance_copy: a copy of self with the next id; with performEvent its
// PreCreate and Create run. Null without a running room.
CInstance* Command_CopyInstance(CInstance* self, bool performEvent);

// --- Destruction and change of several instances ---
//
// Each instance is removed (or changed) whole before the next one is begun.
// When an exception leaves one of its events for a handler further out,
// that instance's remaining events still run (its Clean Up frees what it
// holds) while the exception waits, and it is removed (or changed) all the
// same; then the exception goes on to its handler and no further instance
// is begun: those not reached stay alive and in place, with no event run.
// The same holds for every removal of a set: instance_destroy, the
// instances under a point, layer_destroy_instances, layer_destroy (whose
// layer then stays, holding what was not reached) and a sequence that goes
// with the instances it made (those not reached stay, no longer its own).
// Such a walk asks this before each instance.
bool Command_RemovalStops();

// --- Destruction ---

// Destroy then Clean Up, then the instance is dead. An instance that is
// being destroyed already is left alone; a non-instance raises "not an
// instance". Called while an exception is on its way to a handler further
// out, the instance gets its Clean Up all the same, though its Destroy
// event cannot run. When an event it would run cannot start (nested past
// the limit), its error is raised before anything changes: the instance
// stays alive, its Clean Up still owed.
void Command_Destroy(CInstance* instance);
// Every live instance the target names: Command_Destroy, or without the
// destroy event only Clean Up and death (not begun when the Clean Up
// cannot start, as there).
void Instance_Destroy(ZrObjectBase* self, ZrObjectBase* other, int32_t target, bool runDestroyEvent);

// --- Change ---

// The object must exist ("Asking to change into non-existing object:
// <index>"); changing into its own object does nothing. With events:
// Destroy and Clean Up (unless being destroyed), the change, PreCreate and
// Create; made whole or not begun: when one of those events cannot start
// (nested past the limit), its error is raised and the instance stays the
// object it was.
void Command_ChangeInstance(CInstance* instance, int32_t objectIndex, bool performEvents);

// --- Under a point ---

// Every instance of the active list whose precise shape covers the point
// and that is not being destroyed: destroyed as by Command_Destroy /
// changed as by Command_ChangeInstance (the object checked first).
void Command_PositionDestroy(float x, float y);
void Command_PositionChange(int32_t objectIndex, bool performEvents, float x, float y);

// --- Activation ---

// The cached arrays of active and of deactivated instances, rebuilt when
// the room's instances may have changed (or always with a visitor, which
// sees each instance as it is added).
using InstanceGatherVisitor = void (*)(CInstance* instance, void* user);
int32_t Instance_GatherActive(InstanceGatherVisitor visitor, void* user, CInstance*** instances);
int32_t Instance_GatherDeactivated(InstanceGatherVisitor visitor, void* user, CInstance*** instances);
// instance_activate_object.
void Instance_ActivateObject(ZrObjectBase* self, ZrObjectBase* other, int32_t target);
void Instance_DeactivateAll(ZrObjectBase* self, bool notMe);
void Instance_DeactivateObject(ZrObjectBase* self, ZrObjectBase* other, int32_t target);
void Instance_DeactivateRegion(ZrObjectBase* self, float left, float top, float width, float height,
                               bool inside, bool notMe);
void Instance_ActivateAll();
void Instance_ActivateRegion(float left, float top, float width, float height, bool inside);
// Frees the snapshot arrays.
void Instance_FreeSnapshots();

// --- Room commands ---

// While the game is ending or quitting these write "Unable to change room
// when exiting the game\n" and change nothing. A room that does not exist
// raises "Unexisting room number: <n>"; stepping before the first or past
// the last room of the order raises "Moving to previous room before the
// first room." / "Moving to next room after the last room."; each of these
// errors leaves the quit command pending.
void Command_RoomGoto(int32_t room, int32_t transitionKind);
void Command_RoomGotoPrevious();
void Command_RoomGotoNext();
void Command_RoomRestart();
// Runs the game-end code list once, then asks for the game's end. Nothing
// while the game-end code runs.
void Command_GameEnd();
void Command_GameRestart();
// Set while the game-end code runs.
bool Command_GameEnding();
// The game-end code list runs again at the next game end (a new game).
void Command_ResetGameEndList();

// The id of the n-th instance of the running room's active list; -4 when n
// is negative, not below the list's count or no room runs.
int32_t Room_InstanceIdAt(int32_t n);
