// What the world offers the layers below it: fills the interpreter's
// WorldServices (instances, names, the room command) and the host's
// GameFileServices and chunk readers (objects, rooms, timelines).
#pragma once

void World_InstallServices();

// Back to the start-up state: no rooms, instances, objects or timelines, the
// run globals and counters at their start values, no room command, no
// extension hooks.
void World_ResetState();
