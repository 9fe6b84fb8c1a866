#include "App_Services.h"

#include "Files/Code/Code_Services.h"
#include "Files/Code/Code_VMServices.h"
#include "Files/Extension/Extension_Function.h"
#include "Files/Runner/Runner_Console.h"

namespace
{

int ExtensionArgCount(int32_t id)
{
    return Extension_GetArgCount(id);
}

} // namespace

void App_InstallServices()
{
    Console_Install();
    Interpreter_InstallServices();
    g_ExtensionServices.findByName = Extension_FindByName;
    g_ExtensionServices.argCount = ExtensionArgCount;
}
