// The builtin argument kind TargetObject: an argument naming the object a
// builtin works on, resolved to the object itself when it is read.
#pragma once

#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_InstanceLookup.h"

// That of a struct or instance value, else the first instance of the target
// the value reads as, against the caller's self and other (null when it
// names none). Resolved before the next argument is read, whose conversion
// may run script code that changes the instances.
struct TargetObject
{
    ZrObjectBase* object;
};

template <> struct BuiltinArgReader<TargetObject>
{
    static TargetObject Read(const BuiltinCallSite& site, RValue* a, int i)
    {
        const ObjectOrTarget named = BuiltinArgReader<ObjectOrTarget>::Read(a, i);
        if (named.isObject)
            return TargetObject{named.object};
        return TargetObject{FindTargetInstance(SelfObject(site.self), SelfObject(site.other), named.target)};
    }
};
