// Asynchronous buffer saves and loads: single calls and groups
// (buffer_async_group_begin ... end) become one request on the asynchronous
// event list. The asynchronous stage of the step does the file work on the
// main thread, then the request raises the save/load event (72) with an
// async_load map holding "id", "status" (1 all done, 0 some file failed) and
// "error" (0).
//
// Saves copy the bytes at the time of the call and go to the save area
// through the atomic writer, into the subdirectory of the group ("default"
// for single calls). Loads read group/name, then name, from the save area,
// then the bundle; a pending load keeps its buffer (a user) until the event.
#pragma once

#include <cstdint>

// The request's event subtype.
constexpr int32_t kAsyncSaveLoadEvent = 72;

// -1 inside a group, else the request id. Errors raise runtime errors as the
// builtins document; buffer and range are checked by the caller's table.
int32_t BufferAsync_Save(int32_t index, const char* name, int32_t offset, int32_t size);
int32_t BufferAsync_Load(int32_t index, const char* name, int32_t offset, int32_t size);
void BufferAsync_GroupBegin(const char* name);
int32_t BufferAsync_GroupEnd();
// The option's result (0, or 1 for the kept titles and dialog flag).
int32_t BufferAsync_GroupOption(const char* option, const struct RValue* value);

// Forgets the open group, the pending lists and the options (game end and
// tests); requests already on the event list are the list's.
void BufferAsync_Reset();
