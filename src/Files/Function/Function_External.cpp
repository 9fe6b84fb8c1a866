// external_define, external_call and external_free: native functions
// bound and called by scripts.
#include "Files/Function/Function_External.h"

#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Error.h"
#include "Files/Extension/Extension_DLL.h"
#include "Files/Runner/Runner_CommandLine.h"

#include <string>

namespace
{

// Binds native library functions to indexes that scripts then call. external_define checks the
// described signature and returns an index or -1, external_call passes that index and the
// remaining arguments on, and external_free releases by a text.
void ExternalDefine(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_SetReal(&result, -1.0);
    if (argc < 5)
    {
        RuntimeError("Wrong number of arguments to external_define()");
        return;
    }
    // (Made plain at once: a struct's conversion runs game code.)
    BuiltinPlainArgs<8> plain(args, argc, 0,
                              {BuiltinWant::Text, BuiltinWant::Text, BuiltinWant::Int32});
    // From here on the reads use the plain copies, so no game code can run between the checks and
    // the definition.
    args = plain.Args();
    const int32_t n = GetArgInt32(args, 4);
    // Five fixed arguments plus one type for each parameter: two parameters need seven. As argc is
    // at least 5 here, a match also rules out a negative count.
    if (argc != n + 5)
    {
        RuntimeError("Wrong number of arguments to external_define()");
        return;
    }
    // Must come before the loop, which writes n entries into a fixed array.
    if (n > DLL_MAX_ARGS)
    {
        RuntimeError("DLL functions can have at most 16 arguments");
        return;
    }
    int32_t types[DLL_MAX_ARGS + 1] = {};
    bool anyString = false;
    for (int32_t i = 0; i < n; ++i)
    {
        // Type 1 marks a string; other numbers are stored as 0.
        types[i] = GetArgInt32(args, 5 + i) == 1 ? 1 : 0;
        anyString = anyString || types[i] != 0;
    }
    if (n > DLL_MAX_MIXED_ARGS && anyString)
    {
        RuntimeError("DLL functions with more than 4 arguments cannot have string arguments");
        return;
    }
    // Local copies keep both names alive until DLL_Define returns.
    const std::string library = GetArgString(args, 0);
    const std::string symbol = GetArgString(args, 1);
    const int32_t index = DLL_Define(library.c_str(), symbol.c_str(), GetArgInt32(args, 2), n, types,
                                     GetArgInt32(args, 3) == 1);
    if (index < 0)
    {
        RuntimeError("Error defining an external function.");
        return;
    }
    RValue_SetReal(&result, double(index));
}

void ExternalCall(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // With no arguments the index becomes -1 and args is not read.
    const int32_t index = argc > 0 ? BuiltinReadArg<int32_t>(args, 0) : -1;
    if (index < 0)
    {
        RValue_SetReal(&result, -1.0);
        return;
    }
    // The index is stripped off: three script arguments give the native call two.
    DLL_Call(self, other, index, argc - 1, args + 1, &result);
}

void ExternalFree(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    // Expects a text, not the index that external_define returned.
    if (argc >= 1)
        DLL_Free(BuiltinReadArg<const char*>(args, 0));
}

} // namespace

void InitExternalFunctions()
{
    if (g_bExternalBuiltinsOff)
        return;
    RegisterBuiltin("external_define", ExternalDefine, -1);
    RegisterBuiltin("external_call", ExternalCall, -1);
    RegisterBuiltin("external_free", ExternalFree, 1);
}
