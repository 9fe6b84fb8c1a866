// io_*: forgetting all keyboard and mouse input.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_IO.h"
#include "Files/IO/IO_Main.h"

namespace
{

void IoClear()
{
    // Pending window messages would be processed first; there are none to
    // process on this platform.
    IO_Clear();
}

} // namespace

void InitIoFunctions()
{
    RegisterBuiltin("io_clear", Builtin_Bind<IoClear>, 0);
}
