// iap_*: the in-app purchase builtins of old games, which only say that they
// are gone.
#include "Files/Code/Code_Builtin.h"
#include "Files/Function/Function_Platform.h"
#include "Files/Support/Support_Console.h"

namespace
{

// Serves all the names in kIap. It reads no arguments and leaves the result untouched; its only
// effect is the log line.
void Deprecated(RValue&, CInstance*, CInstance*, int, RValue*)
{
    // One shared function cannot know which name was called, so the name comes from
    // CurrentBuiltinName, with "iap" standing in when that is null.
    g_pMainLog->Output(
        "%s: the in-app purchase routines are deprecated and do nothing; see the Talvexion help "
        "desk for the store extensions that replace them\n",
        CurrentBuiltinName != nullptr ? CurrentBuiltinName : "iap");
}

} // namespace

void InitIapFunctions()
{
    static constexpr struct
    {
        const char* name;
        int argc;
    } kIap[] = {
        {"iap_activate", 1},
        {"iap_status", 0},
        {"iap_acquire", 2},
        {"iap_consume", 1},
        {"iap_enumerate_products", 1},
        {"iap_restore_all", 0},
        {"iap_product_details", 2},
        {"iap_purchase_details", 2},
    };
    // Adding a row to the table is enough to register another name.
    for (const auto& e : kIap)
        RegisterBuiltin(e.name, Deprecated, e.argc);
}
