#include "Files/Function/Function_Resource.h"

#include "Files/Function/Function_GameBuiltins.h"

void InitResourceFunctions()
{
    // PENDING(assets): before the rooms, the sprite and font rows; the
    // script rows (for now registered with the script builtins). The texture
    // rows are registered by the graphics layer just before this table.
    Resource_RegisterPathFunctions();
    Resource_RegisterTimeLineFunctions();
    Resource_RegisterObjectFunctions();
    Resource_RegisterRoomFunctions();
    // PENDING(assets, layers): after the rooms, asset lookup, effects and
    // tags. (Sequences and curves are registered by their own files.)
}
