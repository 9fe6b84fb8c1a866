// The resource builtin family: builtins that inspect and edit assets at run
// time.
#pragma once

// Registers the family's builtins in their table order (those that exist;
// the rows of version-2 mode only in that mode).
void InitResourceFunctions();

// The timeline rows (timeline_exists to timeline_max_moment) and the object
// rows (object_exists to object_event_add), which InitResourceFunctions
// registers at their place.
void Resource_RegisterTimeLineFunctions();
void Resource_RegisterObjectFunctions();
