// ds_set_precision and ds_exists, and the registration of every ds family.
#include "Files/Function/Function_DS.h"

#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_JSCompare.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Support/Linux/Support_Platform.h"
#include "Files/Support/Support_DsCommon.h"
#include "Platform/MemoryManager.h"

namespace
{

void DsSetPrecision(double precision)
{
    SetCompareEpsilon(precision);
}

double DsExists(int32_t index, int32_t kind)
{
    return DS_Exists(index, kind) ? 1.0 : 0.0;
}

// The resource counters are registered without a kind argument, so the kind is built in as a
// template parameter and each instance is a plain function. The live count comes back as the
// result of DS_CountLive, the slot count through its pointer.
template <DsKind K> bool CountTable(int32_t* live, int32_t* slots)
{
    *live = DS_CountLive(K, slots);
    return true;
}

} // namespace

// The result is made undefined before the test, so a null value still returns a properly set
// RValue. Callers use this by passing null for each kind of failed lookup.
RValue DS_ValueResult(const RValue* value)
{
    RValue r;
    RValue_SetUndefined(&r);
    if (value != nullptr)
        DS_CopyOut(&r, value);
    return r;
}

// Owns the block from here on: it is freed once the string value has been made from it, so the
// order of those two calls matters and the caller must not touch the text afterwards.
RValue DS_TextResult(char* text)
{
    RValue r;
    RValue_SetUndefined(&r);
    if (text != nullptr)
    {
        r.flags = 0;
        MakeStringValue(&r, text);
        MemFree(text);
    }
    return r;
}

// The count is tested first, so the third argument (index 2) is read only when the call has one;
// with two arguments the answer is false.
bool DS_LegacyArg(const BuiltinCall& call)
{
    return call.argc >= 3 && GetArgInt32(call.args, 2) > 0;
}

void InitDSFunctions()
{
    RegisterBuiltin("ds_set_precision", Builtin_Bind<DsSetPrecision>, 1);
    RegisterBuiltin("ds_exists", Builtin_Bind<DsExists>, 2);
    DS_RegisterStackFunctions();
    DS_RegisterQueueFunctions();
    DS_RegisterListFunctions();
    DS_RegisterMapFunctions();
    DS_RegisterPriorityFunctions();
    DS_RegisterGridFunctions();

    // One counter for each of the six families registered above. A new kind needs its own line
    // here to be counted.
    Debug_SetResourceCounter(DEBUG_RESOURCE_DS_LISTS, CountTable<DS_KIND_LIST>);
    Debug_SetResourceCounter(DEBUG_RESOURCE_DS_MAPS, CountTable<DS_KIND_MAP>);
    Debug_SetResourceCounter(DEBUG_RESOURCE_DS_QUEUES, CountTable<DS_KIND_QUEUE>);
    Debug_SetResourceCounter(DEBUG_RESOURCE_DS_GRIDS, CountTable<DS_KIND_GRID>);
    Debug_SetResourceCounter(DEBUG_RESOURCE_DS_PRIORITIES, CountTable<DS_KIND_PRIORITY>);
    Debug_SetResourceCounter(DEBUG_RESOURCE_DS_STACKS, CountTable<DS_KIND_STACK>);

    // The checked accessors are registered; a release mode set before (by
    // an earlier game of an -exit chain) keeps its unchecked ones.
    ReleaseMode_AddListener(DsGrid_SelectAccessors);
    if (!GetReleaseMode())
        DsGrid_SelectAccessors(false);
}
