// The resource builtin family: builtins that inspect and edit assets at run
// time.
#pragma once

// Registers the family's builtins in their table order (those that exist;
// the rows of version-2 mode only in that mode).
void InitResourceFunctions();

// The timeline rows (timeline_exists to timeline_max_moment), the object
// rows (object_exists to object_event_add) and the room rows (room_exists to
// room_set_camera, those of version-2 mode only in that mode), which
// InitResourceFunctions registers at their place.
void Resource_RegisterTimeLineFunctions();
void Resource_RegisterObjectFunctions();
void Resource_RegisterRoomFunctions();
