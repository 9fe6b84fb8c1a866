// The room table (every room resource by index, with its name), the room
// chunk reader, the room order of the header, rooms made at run time and
// the instance and tile id counters.
#pragma once

#include <cstdint>

class CRoom;

// Empties the room table, the names and the room order (the chunks are
// about to be read).
void Room_Init();
// Reads the room chunk: a u32 count and that many u32 record offsets (0 for
// an empty slot). Every count and offset is checked against the file; a bad
// one raises "Error on load\nROOM: ..." and gives false.
bool Room_Load(const uint8_t* payload, uint32_t length);
// The start-up step of that name: a game whose room order names no room of
// the file (an empty order among them) raises "Error on load\nGEN8: ...";
// false after it. True otherwise.
bool Room_Prepare();

// Size of the table, empty slots included.
int32_t Room_Number();
// Slots that hold a room.
int32_t Room_Count();
bool Room_Exists(int32_t index);
// The resource of an index; null out of range or for an empty slot.
CRoom* Room_Data(int32_t index);
// The room's name; "<undefined>" out of range, for an empty slot or for a
// room without a name.
const char* Room_GetName(int32_t index);
// The first index whose room has exactly that name (case-sensitive); -1.
int32_t Room_FindByName(const char* name);

// Frees every room resource, the kept rooms, the room order and the names;
// no room runs afterwards.
void Room_FreeAll();
// Room_FreeAll at runner shutdown.
void Room_Reset();

// --- Room order ---

// Copies the room order of a header payload (its count at the offset the
// bytecode version gives; the header reader has checked that it fits).
void Room_LoadOrder(const uint8_t* header, uint32_t length);
// The first or last entry of the order; -1 when it is empty.
int32_t Room_First();
int32_t Room_Last();
// The room before (after) r in the order; -1 with fewer than two entries.
// A room not in the order gives the next-to-last (the second) entry.
int32_t Room_Previous(int32_t r);
int32_t Room_Next(int32_t r);
int32_t Room_OrderCount();

// --- Id counters ---

// The id most recently given to an instance or a legacy tile.
extern int32_t g_RoomLastInstanceId;
extern int32_t g_RoomLastTileId;
void Room_SetLastInstanceId(int32_t value);
void Room_SetLastTileId(int32_t value);

// --- Rooms made at run time ---

// room_add: a new empty room named "__newroom<n>"; its index.
int32_t Room_Add();
// room_duplicate: a copy with its own definitions; -1 for no room.
int32_t Room_Duplicate(int32_t index);
// room_assign: the destination slot gets a new copy of the source (its
// settings and definitions); false unless both name rooms.
bool Room_Assign(int32_t destination, int32_t source);
