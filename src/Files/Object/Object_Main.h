// The object table: every object of the game by index (the objects of the
// game data file's object chunk, the internal object appended after them,
// and objects added at run time), the object chunk reader and the linking
// of parents, inherited events and widened collision events.
#pragma once

#include "Files/Code/Code_InstanceLookup.h"

#include <cstdint>

class CObject;
class CEvent;
class HashBase;

// The number of object indexes in use: the chunk's entries (holes
// included), plus one for each object added.
extern int32_t g_ObjectCount;
// The object whose instances serve camera, layer and effect scripts,
// extension initialisation and debugger watches as self.
extern int32_t g_InternalObjectIndex;
// Set when a record's sprite word carried the marker bit (shown by the
// debug overlay).
extern bool g_bObjectSpriteMarker;

// The object of an index; null when there is none.
CObject* Object_Get(int32_t index);
// The table for walks in table order (bucket 0 to 511, each bucket in
// insertion order); null before Object_Init.
const HashBase* Object_Table();

// Deletes any earlier table and its events, then makes an empty one.
void Object_Init();
// Reads the object chunk: every record, the parent links, the inherited
// and the widened events, then the internal object. A record or table that
// lies outside the file, or a parent chain that loops, is a load error
// ("Error on load\nOBJT: ...").
bool Object_Load(const uint8_t* payload, uint32_t length);
// Links parents, inherits events and widens collision events (load and
// after parents change).
void Object_LinkParents();
// Logs "Preparing %d objects:"; true.
bool Object_Prepare();
// Index of the first object in table order with exactly that name; -1.
int32_t Object_FindByName(const char* name);
// A new empty object with the next index, named "__ZrInternalObject__"
// followed by that index.
int32_t Object_Add();
// Unlinks and frees the object; its children lose their parent link (their
// parent index stays). Always true.
bool Object_Delete(int32_t index);
// Empties both instance lists of every object.
void Object_ClearInstanceLists();
// Removes the internal object, then every other object and the table, and
// frees every event the chunk made.
void Object_Shutdown();

// Adopts an event made for an object so that it lives as long as the table.
void Object_KeepEvent(CEvent* event);

// The name of the object with that index, or "<undefined>".
const char* Object_GetName(int32_t objectIndex);
// True when an object has that index.
bool Object_Exists(int32_t objectIndex);

// --- Edits at run time (object_set_parent, object_event_clear) ---

// Every object's event map again from the events it defines itself: parent
// links and children maps, inherited events, widened collision events and
// the per-event object lists.
void Object_RebuildEvents();
// Removes the event the object defines itself under (type, subtype), and
// with it what descendants inherited and what it was widened to, then
// rebuilds the events. False (nothing changed) when the object does not
// define that event itself.
bool Object_ClearOwnEvent(int32_t index, int32_t type, int32_t subtype);

enum class ObjectParentChange
{
    Done,
    Nothing,      // no such object, or the object as its own parent
    NoSuchParent, // a parent index of 0 or more that names no object
    Cycle,        // the object is an ancestor of the parent
};
// A new parent (-1 or below: none). Checked before anything changes; when
// done, the events are rebuilt and the instances of the object and of its
// descendants move to the all-instances lists of the new ancestors.
ObjectParentChange Object_SetParent(int32_t index, int32_t parent);
