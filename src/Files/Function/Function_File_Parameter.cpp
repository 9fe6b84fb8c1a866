// parameter_count, parameter_string and environment_get_variable: the
// command-line tokens the runner kept and the process environment.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_File.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Support/Linux/Support_Platform.h"

namespace
{

// Passes the runner's token count, its tokens and environment variables to scripts as plain
// values; a missing token or variable becomes the empty string, so a script cannot tell it from
// one that is empty.
double ParameterCount()
{
    return double(Runner_GetParameterCount());
}

std::string ParameterString(int32_t n)
{
    // A std::string must not be built from a null pointer, hence the test.
    const char* token = Runner_GetParameter(n);
    return token != nullptr ? token : "";
}

std::string EnvironmentGetVariable(const char* name)
{
    return Platform_GetEnv(name).value_or("");
}

} // namespace

void File_RegisterParameterFunctions()
{
    RegisterBuiltin("parameter_count", Builtin_Bind<ParameterCount>, 0);
    RegisterBuiltin("parameter_string", Builtin_Bind<ParameterString>, 1);
    RegisterBuiltin("environment_get_variable", Builtin_Bind<EnvironmentGetVariable>, 1);
}
