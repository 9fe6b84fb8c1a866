// An instance target argument of a builtin: an instance value names its
// instance by id; anything else is read as a number (an object index, an
// instance id, or a target such as -3 all). Declare a parameter of type
// InstanceTarget with Builtin_Bind, or read one with Function_ArgTarget.
#pragma once

#include "Files/Code/Code_BuiltinBind.h"

#include <cstdint>

struct InstanceTarget
{
    int32_t value;
};

int32_t Function_ArgTarget(const RValue* args, int index);

template <> struct BuiltinArgReader<InstanceTarget>
{
    static InstanceTarget Read(RValue* a, int i) { return InstanceTarget{Function_ArgTarget(a, i)}; }
};
