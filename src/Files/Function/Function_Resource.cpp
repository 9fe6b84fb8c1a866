#include "Files/Function/Function_Resource.h"

#include "Files/Function/Function_GameBuiltins.h"

void InitResourceFunctions()
{
    // The world's rows of the resource family. The sprite, font, texture and
    // script rows before them and the asset lookup, tag, sequence and effect
    // rows after them are registered by their own layers; the family's
    // registrar puts every row into the family's order
    // (Function_RegisterAll_Resource.cpp).
    Resource_RegisterPathFunctions();
    Resource_RegisterTimeLineFunctions();
    Resource_RegisterObjectFunctions();
    Resource_RegisterRoomFunctions();
}
