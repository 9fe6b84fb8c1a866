// The resource builtin family: builtins that inspect and edit assets at run
// time.
#pragma once

// Registers the family's builtins in their table order (those that exist;
// the rows of version-2 mode only in that mode).
void InitResourceFunctions();

// timeline_add, timeline_delete, timeline_moment_clear, timeline_clear and
// timeline_moment_add_script: the timeline rows, which InitResourceFunctions
// registers at their place.
void Resource_RegisterTimeLineFunctions();
