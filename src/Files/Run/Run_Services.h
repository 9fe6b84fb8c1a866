// What the world offers the layers below it: fills the interpreter's
// WorldServices (instances, names, the room command) and the host's
// GameFileServices and chunk readers (objects, rooms, timelines).
#pragma once

void World_InstallServices();
