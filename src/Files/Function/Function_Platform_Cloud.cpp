// cloud_*: saves to and synchronisation with the platform's cloud storage.
// There is no cloud storage on this platform, so no Cloud event ever comes;
// the builtins check their arguments and hand the data over to nothing.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Platform.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"

#include <string>

namespace
{

// The request id the platform's request would have taken.
double RequestId()
{
    return *Async_RequestCounter();
}

bool CheckArguments(const BuiltinCall& call)
{
    if (call.argc != 2)
    {
        RuntimeError("Illegal argument count");
        return false;
    }
    if (RValue_Kind(&call.args[0]) != KIND_STRING && RValue_Kind(&call.args[1]) != KIND_STRING)
    {
        RuntimeError("Illegal argument type");
        return false;
    }
    return true;
}

void FileSave(BuiltinCall& call)
{
    const double id = RequestId();
    if (!CheckArguments(call))
        return;
    const std::string name = GetArgString(call.args, 0);
    int64_t size = 0;
    uint8_t* data = LoadSave_ReadSaveFile(name.c_str(), &size);
    if (data == nullptr)
        data = LoadSave_ReadBundleFile(name.c_str(), &size);
    if (data == nullptr)
    {
        g_pMainLog->Output("ERROR!!! :: Failed to open file: %s\n", name.c_str());
        RValue_SetReal(&call.result, 0.0);
        return;
    }
    // The platform's cloud save: nothing on this platform.
    MemFree(data);
    RValue_SetReal(&call.result, id);
}

void StringSave(BuiltinCall& call)
{
    const double id = RequestId();
    if (!CheckArguments(call))
        return;
    // The platform's cloud save of the text: nothing on this platform.
    RValue_SetReal(&call.result, id);
}

double Synchronise()
{
    // The platform's synchronisation: nothing on this platform.
    return RequestId();
}

} // namespace

void InitCloudFunctions()
{
    RegisterBuiltin("cloud_file_save", Builtin_Bind<FileSave>, 2);
    RegisterBuiltin("cloud_string_save", Builtin_Bind<StringSave>, 2);
    RegisterBuiltin("cloud_synchronise", Builtin_Bind<Synchronise>, 0);
}
