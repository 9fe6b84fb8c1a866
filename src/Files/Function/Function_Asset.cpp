// asset_get_index and asset_get_type: assets found by name across every
// asset kind.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_Asset.h"
#include "Files/Tags/Asset_Lookup.h"

namespace
{

void GetIndex(BuiltinCall& call, const char* name)
{
    Asset_GetIndexValue(name, &call.result);
}

double GetType(const char* name)
{
    int32_t kind = -1;
    return Asset_FindByName(name, &kind) >= 0 ? double(kind) : -1.0;
}

} // namespace

void Asset_RegisterBuiltins()
{
    RegisterBuiltin("asset_get_index", Builtin_Bind<GetIndex>, 1);
    RegisterBuiltin("asset_get_type", Builtin_Bind<GetType>, 1);
}
