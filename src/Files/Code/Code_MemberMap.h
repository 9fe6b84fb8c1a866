// The member map of a script-visible object: variable id -> member cell.
// Kept out of Code_Object.h so that the map template is compiled only where
// members are walked.
#pragma once

#include "Files/Code/Code_RValue.h"
#include "Platform/Platform_OpenHashMap.h"

// It starts with room for two members and doubles as members are set, so a
// small struct's map costs no more than its members.
class MemberMap : public OpenHashMap<int32_t, RValue*>
{
public:
    static constexpr int32_t kInitialCapacity = 2;
    MemberMap() : OpenHashMap<int32_t, RValue*>(kInitialCapacity) {}
};
