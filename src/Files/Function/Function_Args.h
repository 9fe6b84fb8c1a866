// Argument padding shared by the builtin families. A builtin reads its
// arguments by index and the accessors do not check the count; a call with
// fewer arguments than a builtin reads (a method value or script_execute can
// make one) therefore sees the missing ones as undefined, so the accessors
// report them by name instead of reading past the caller's array.
#pragma once

#include "Files/Code/Code_RValue.h"

template <int N> class BuiltinArgs
{
public:
    // args itself when it holds N arguments; otherwise a copy of its argc
    // values (not owned: the caller's array keeps them alive) followed by
    // undefined values up to N.
    RValue* Get(RValue* args, int argc)
    {
        if (argc >= N)
            return args;
        int i = 0;
        for (; i < argc; ++i)
            m_values[i] = args[i];
        for (; i < N; ++i)
            RValue_SetUndefined(&m_values[i]);
        return m_values;
    }

private:
    RValue m_values[N];
};
