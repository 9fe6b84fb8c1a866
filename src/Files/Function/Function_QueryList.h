// The *_list forms of the collision and instance queries: the game's
// ds_list is looked up before anything is searched (a missing one raises
// the ds error and the builtin returns without a result), and the ids of
// the instances found are appended to it, in the order found or by their
// distance from the query's origin; the builtin answers how many it found.
#pragma once

#include "Files/Run/Run_CommandQuery.h"

#include <cstdint>

class CDS_List;

// The list of the index; null after the ds error.
CDS_List* Function_QueryList(int32_t index);
// Appends the ids; the number of instances found.
double Function_AppendQueryResults(CDS_List* list, const CollisionResults& found, bool ordered, float originX,
                                   float originY);
