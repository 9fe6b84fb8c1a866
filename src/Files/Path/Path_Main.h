// The path table: every path of the game by index (the paths of the path
// chunk, then those made at run time), with its name, and the path chunk
// reader. A path's index is its slot; deleted slots stay empty and are not
// reused. Main thread only.
#pragma once

#include <cstdint>

class CPath;

// An empty table (runner start-up).
void Path_Init();
// Reads the path chunk: {u32 count, count x u32 record offset (0 = empty
// slot)}; record {u32 name offset, u32 kind, u32 closed, u32 precision, u32
// point count N, N x {f32 x, f32 y, f32 speed}}. Every offset and count is
// checked against the file; a bad one raises "Error on load\nPATH: ..." and
// gives false.
bool Path_Load(const uint8_t* payload, uint32_t length);
// Frees every path and name; count and capacity 0 (shutdown, and before
// the chunks are read).
void Path_FreeAll();
void Path_FreeAllOnLoad();

bool Path_Exists(int32_t index);
// The path of an index; null out of range or for an empty slot.
CPath* Path_Find(int32_t index);
// The name; "<undefined>" for a bad index or an empty slot.
const char* Path_GetName(int32_t index);
// The first live slot with exactly that name; -1.
int32_t Path_FindByName(const char* name);
// Slots that hold a path / slots in all.
int32_t Path_Count();
int32_t Path_Number();

// A new empty path "__newpath<index>" at the end of the table; its index.
int32_t Path_Add();
// A copy of the path at the end of the table, named "__newpath<index>";
// -1 for a bad index or an empty slot.
int32_t Path_Duplicate(int32_t index);
// The target becomes a copy of the source (an empty target slot gets a new
// path first). False when the source is no live path or the target lies
// outside the table; the same index raises "ERROR: Can not assign a path to
// itself!" and gives false.
bool Path_Assign(int32_t target, int32_t source);
// Frees the path and its name and empties the slot; false when none.
bool Path_Delete(int32_t index);
