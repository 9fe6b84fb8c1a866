// The *_list forms of the collision and instance queries: the game's
// ds_list is looked up before anything is searched (a missing one raises
// the ds error and the builtin returns without a result), and the ids of
// the instances found are appended to it, in the order found or by their
// distance from the query's origin; the builtin answers how many it found.
// The list is looked up again for the appending: the query's tests may run
// game code (a skeleton posed with its instance), which may destroy it (the
// ds error then) or make another under its index.
#pragma once

#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Run/Run_CommandQuery.h"

#include <cstdint>

class CDS_List;

// The list of the index; null after the ds error.
CDS_List* Function_QueryList(int32_t index);
// Appends the ids to the list of the index; the number of instances found.
double Function_AppendQueryResults(int32_t listIndex, const CollisionResults& found, bool ordered,
                                   float originX, float originY);

// A *_list builtin's body: query(found) fills the results, whose ids go
// to the list, ordered from (originX, originY) when asked.
template <typename Query>
void Function_QueryIntoList(BuiltinCall& c, int32_t listIndex, bool ordered, float originX, float originY,
                            Query query)
{
    if (Function_QueryList(listIndex) == nullptr)
        return;
    CollisionResults found;
    query(&found);
    RValue_SetReal(&c.result, Function_AppendQueryResults(listIndex, found, ordered, originX, originY));
}
