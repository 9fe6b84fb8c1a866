// The ds_* builtins: ds_set_precision and ds_exists, then the stack, queue,
// list, map, priority-queue and grid families, each in its own file and
// registered in that order under the "DS.." label.
#pragma once

#include "Files/Code/Code_RValue.h"
#include "Files/Support/Support_DsCommon.h"

#include <cstdint>

// Registers every ds builtin, installs the ds tables' resource counters and
// follows the release mode for the grid accessors.
void InitDSFunctions();

// The families' registrars, in InitDSFunctions' order.
void DS_RegisterStackFunctions();
void DS_RegisterQueueFunctions();
void DS_RegisterListFunctions();
void DS_RegisterMapFunctions();
void DS_RegisterPriorityFunctions();
void DS_RegisterGridFunctions();

// Binds "ds_grid_set" and "ds_grid_get" to the checked accessors (true) or
// to the unchecked ones of release mode.
void DsGrid_SelectAccessors(bool checked);

// What the families share: a copy of a value for a script (nested flags
// dropped; undefined for null), and a text result (null gives undefined).
RValue DS_ValueResult(const RValue* value);
RValue DS_TextResult(char* text); // takes the block

// The container, or (when it is null) the error "Data structure with index
// does not exist." and null.
template <typename T> T* DS_Require(T* container)
{
    if (container == nullptr)
        DS_RaiseNoIndex();
    return container;
}

struct BuiltinCall;
// The read builtins' optional third argument: legacy text when it is above 0.
bool DS_LegacyArg(const BuiltinCall& call);
