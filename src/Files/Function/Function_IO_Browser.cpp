// browser_*: what a browser build would do with input; nothing here.
#include "Files/Code/Code_Builtin.h"
#include "Files/Function/Function_IO.h"

namespace
{

void BrowserInputCapture(RValue&, CInstance*, CInstance*, int, RValue*) {}

} // namespace

void InitBrowserFunctions()
{
    RegisterBuiltin("browser_input_capture", BrowserInputCapture, 1);
}
