// Reading and writing builtin variables by name, as the interpreter does.
#pragma once

#include "Files/Code/Variable_BuiltIn.h"

#include <gtest/gtest.h>

#include <string>

struct BuiltinVariableAccess
{
    // The instance the accesses run for (null: none).
    CInstance* self = nullptr;

    // Takes the value (it is released).
    bool Set(const char* name, RValue value, int32_t index = BUILTIN_VARIABLE_NO_INDEX)
    {
        const int32_t id = Variable_BuiltIn_Find(name);
        EXPECT_GE(id, 0) << name;
        const bool ok = Variable_BuiltIn_Set(self, id, index, &value);
        RValue_Free(&value);
        return ok;
    }
    RValue Get(const char* name, int32_t index = BUILTIN_VARIABLE_NO_INDEX)
    {
        RValue r;
        RValue_SetUndefined(&r);
        Variable_BuiltIn_Get(self, Variable_BuiltIn_Find(name), index, &r);
        return r;
    }
    double Real(const char* name, int32_t index = BUILTIN_VARIABLE_NO_INDEX)
    {
        RValue r = Get(name, index);
        EXPECT_EQ(r.kind & KIND_MASK, KIND_REAL) << name;
        return r.real;
    }
    std::string Text(const char* name)
    {
        RValue r = Get(name);
        std::string s =
            (r.kind & KIND_MASK) == KIND_STRING && r.str != nullptr ? r.str->Text() : "<not text>";
        RValue_Free(&r);
        return s;
    }
};
