// Calls into the file family (and the ds and buffer families that its
// tests build on), registering them once per test process.
#pragma once

#include "Function_TestSupport.h"

#include "Files/Function/Function_Buffer.h"
#include "Files/Function/Function_DS.h"
#include "Files/Function/Function_File.h"
#include "Files/Function/Function_HighScore.h"
#include "Files/Function/Function_Http.h"

namespace fntest
{

inline void EnsureFileFamily()
{
    int index;
    if (!FindFunctionIndex("file_bin_open", &index))
        InitFileFunctions(InitHttpFunctions);
    if (!FindFunctionIndex("ds_map_create", &index))
        InitDSFunctions();
    if (!FindFunctionIndex("buffer_create", &index))
        Buffer_InitFunctions();
    if (!FindFunctionIndex("highscore_add", &index))
        InitHighScoreFunctions();
}

inline Value FileCall(const char* name, std::initializer_list<Value> args = {})
{
    EnsureFileFamily();
    return Call(name, args);
}

inline std::string FileError(const char* name, std::initializer_list<Value> args = {})
{
    EnsureFileFamily();
    return CallError(name, args);
}

} // namespace fntest
