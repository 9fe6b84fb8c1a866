// The member map of a script-visible object: variable id -> member cell.
// Kept out of Code_Object.h so that the map template is compiled only where
// members are walked.
#pragma once

#include "Files/Code/Code_RValue.h"
#include "Platform/Platform_OpenHashMap.h"

class MemberMap : public OpenHashMap<int32_t, RValue*>
{
public:
    static constexpr int32_t kInitialCapacity = 8;
    MemberMap() : OpenHashMap<int32_t, RValue*>(kInitialCapacity) {}
};
