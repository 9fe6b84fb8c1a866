// MCI_command: kept for old games; it does nothing and answers the empty
// text, also with -noaudio.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_Sound.h"

namespace
{

const char* MciCommand(const char*)
{
    return "";
}

} // namespace

void Audio_RegisterMCIBuiltins()
{
    RegisterBuiltin("MCI_command", Builtin_Bind<MciCommand>, 1);
}
