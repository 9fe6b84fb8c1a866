// The buffer table: scripts name a buffer by its slot index. The table owns
// its buffers; freed slots are reused, lowest index first. Also the entry
// points through which the runner's other subsystems create, find, pin and
// free table buffers, and the frame lock "g_pBufferMutex".
//
// Threads: the builtins and the asynchronous stage run on the main thread
// inside the frame's hold of g_pBufferMutex; reserving a slot takes
// "Buffer_Alloc"; lookups take no lock. Code on other threads that reads or
// writes a table buffer holds g_pBufferMutex while it does.
#pragma once

#include <cstdint>

class IBuffer;
class Mutex;

// The frame's lock (made by Buffer_InitTable).
extern Mutex* g_pBufferMutex;

// Makes the two mutexes once; later calls do nothing.
void Buffer_InitTable();

// Reserves the first free slot (the table doubles from 32 slots when full)
// and returns its index; -1 when no memory could be had.
int32_t Buffer_AllocIndex();
// A new buffer of the kind in a new slot: kind 3 a Buffer_Fast, 0, 1, 2 and
// 4 a Buffer_Standard. Any other kind raises "Unknown buffer type, ..." and
// reserves nothing. -1 when no memory could be had.
int32_t Buffer_Create(int32_t size, int32_t type, int32_t alignment);
// A buffer of the bytes: kind 3 a Buffer_Fast (position at the end) that
// takes owned bytes themselves and copies others; other kinds wrap the
// bytes themselves (position 0, owned as owns says). All of it is used. The
// index, or -1 (the bytes are then freed when owned).
int32_t Buffer_CreateFromMemory(uint8_t* bytes, int32_t size, bool owns, int32_t type, int32_t alignment);
// Puts an existing buffer into a new slot; the table owns it from then on.
int32_t Buffer_Adopt(IBuffer* buffer);
// The buffer of an index, or null (negative, past the table, free slot).
IBuffer* Buffer_Get(int32_t index);
// Deletes the slot's buffer (if any) and frees the slot. A buffer that still
// has pinned users is not deleted under them: it leaves the table and goes
// when its last pinned user lets go.
void Buffer_Free(int32_t index);
// The serial of the index's buffer (0 when there is none), and Buffer_Free
// only while the index still holds the buffer of that serial: what the
// runner handed to an event and takes back afterwards, which the event may
// have deleted and made again under the same index.
uint64_t Buffer_SerialAt(int32_t index);
void Buffer_FreeIfSerial(int32_t index, uint64_t serial);
// Every buffer (runner shutdown), with the same rule for pinned buffers.
void Buffer_FreeAll();
// Occupied slots and the slot count.
void Buffer_CountLive(int32_t* live, int32_t* slots);

// Write and WriteArray on the buffer of an index; a bad index raises
// "Illegal Buffer Index %d" and gives -1.
int Buffer_WriteByIndex(int32_t index, int32_t type, const struct RValue* value);
int Buffer_WriteBytesByIndex(int32_t index, const uint8_t* bytes, int32_t length);

// ---- Users: what keeps a buffer alive ------------------------------------------
// A pending asynchronous load or an HTTP request that will write into a
// buffer adds a user; buffer_delete refuses while any is there. A sound that
// plays from a buffer's memory pins it: a pinned buffer is neither deleted
// nor resized (its writes do not grow it), so the address stays valid.

// False when the index names no buffer.
bool Buffer_AddUser(int32_t index);
// Lowers the count again, logging a bad index, a free slot or a count that
// was already 0 or less (the count still goes down).
void Buffer_RemoveUser(int32_t index);
// The buffer of the index, pinned; null when there is none.
IBuffer* Buffer_Pin(int32_t index);
// Lets a pin go (any thread). A buffer that left the table while pinned is
// deleted with its last pin and user.
void Buffer_Unpin(IBuffer* buffer);
