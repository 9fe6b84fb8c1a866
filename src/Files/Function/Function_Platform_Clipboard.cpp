// The clipboard builtins: this platform offers games no clipboard, so they
// answer nothing and change nothing.
#include "Files/Code/Code_Builtin.h"
#include "Files/Function/Function_Platform.h"

namespace
{

void NoClipboard(RValue&, CInstance*, CInstance*, int, RValue*) {}

} // namespace

void InitClipboardFunctions()
{
    RegisterBuiltin("clipboard_has_text", NoClipboard, 0);
    RegisterBuiltin("clipboard_set_text", NoClipboard, 1);
    RegisterBuiltin("clipboard_get_text", NoClipboard, 0);
}
