// Native function calls: shared libraries opened with dlopen, their exported
// functions bound with dlsym into a table of records that lives for the
// whole process, and calls with script arguments. A bound function is a
// plain C function of real and string parameters with a real or string
// result, or a function with the runner's builtin signature, which gets the
// script values themselves.
#pragma once

#include "Files/Code/Code_Builtin.h"

#include <cstdint>

constexpr int32_t DLL_MAX_ARGS = 16;
// Plain C functions may mix string and real parameters up to this count.
constexpr int32_t DLL_MAX_MIXED_ARGS = 4;
// Call kinds: 0 and 1 plain C functions, 2 the builtin signature.
constexpr int32_t DLL_CALL_BUILTIN = 2;

struct DLLFunction
{
    char* libraryPath; // the path the library was opened under
    void* handle;      // null once the library was freed
    char* symbolName;
    void* function;
    int32_t callKind;
    int32_t argCount;
    int32_t argTypes[DLL_MAX_ARGS + 1]; // 1 a string, 0 a real
    int32_t resultType;                 // 1 a string, 0 a real
};

// The builtin-signature symbol of a function name:
// "_Z<length><name>R6RValueP9CInstanceS2_iPS_".
void DLL_BuiltinSymbol(const char* name, char* out, int outSize);

// Opens a library by name: the save area's file of that name, else the
// bundle's, else the name as given; an open library of the same path is
// reused. Null (and a log line) when dlopen fails. path receives the path
// (kLoadSavePathMax bytes).
void* DLL_Load(const char* name, char* path);
// Binds a symbol of a library (the name as given, else with its extension
// replaced by the 16 platform patterns). -1 when the library or the symbol
// cannot be had, or the signature is not supported (more than 16
// arguments, or strings among more than 4). The same library and symbol
// again give the same index.
int32_t DLL_Define(const char* library, const char* symbol, int32_t callKind, int32_t argCount,
                   const int32_t* argTypes, bool stringResult);
// The record of an index; null outside the table.
DLLFunction* DLL_GetFunction(int32_t index);
int32_t DLL_Count();
// Calls a bound function; result is always set (real 0 when nothing is
// called).
void DLL_Call(CInstance* self, CInstance* other, int32_t index, int32_t argc, RValue* args, RValue* result);
// Closes the library opened under exactly that path and unbinds its
// functions.
void DLL_Free(const char* libraryPath);
// Opens a library and calls the symbol once with one text argument. 0 on
// success, -1 when the library or the symbol is missing or the symbol only
// has the builtin signature (which takes no text).
int32_t DLL_CallByName(const char* library, const char* symbol, const char* argument);
// Frees every record (process exit and tests); libraries stay open.
void DLL_FreeAll();
