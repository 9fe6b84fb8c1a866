#include "Files/Run/Variable_BuiltIn_Accessors.h"
#include "Files/Object/Instance_Class.h"

#include <cstddef>
#include <type_traits>


#define BUILTIN_ADD_RO(fn, name) Variable_BuiltIn_Add(name, GV_##fn, nullptr);
#define BUILTIN_ADD_RW(fn, name) Variable_BuiltIn_Add(name, GV_##fn, SV_##fn);

// The instance variables whose getter reads a float of the instance as it
// is (ReadFloat): the interpreter reads these fields without the getter.
// The instance is its object base's only class, so its fields lie at fixed
// offsets from the object pointer that the interpreter holds.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#define BUILTIN_FLOAT_FIELD(name, member)                                                                   \
    static_assert(std::is_same_v<decltype(CInstance::member), float>);                                        \
    Variable_BuiltIn_SetFloatField(name, int32_t(offsetof(CInstance, member)));
void Variable_BuiltIn_AddFloatFields()
{
    BUILTIN_FLOAT_FIELD("x", m_x)
    BUILTIN_FLOAT_FIELD("y", m_y)
    BUILTIN_FLOAT_FIELD("xprevious", m_xPrevious)
    BUILTIN_FLOAT_FIELD("yprevious", m_yPrevious)
    BUILTIN_FLOAT_FIELD("xstart", m_xStart)
    BUILTIN_FLOAT_FIELD("ystart", m_yStart)
    BUILTIN_FLOAT_FIELD("hspeed", m_hspeed)
    BUILTIN_FLOAT_FIELD("vspeed", m_vspeed)
    BUILTIN_FLOAT_FIELD("direction", m_direction)
    BUILTIN_FLOAT_FIELD("speed", m_speed)
    BUILTIN_FLOAT_FIELD("friction", m_friction)
    BUILTIN_FLOAT_FIELD("gravity", m_gravity)
    BUILTIN_FLOAT_FIELD("gravity_direction", m_gravityDirection)
    BUILTIN_FLOAT_FIELD("depth", m_depth)
    BUILTIN_FLOAT_FIELD("image_alpha", m_imageAlpha)
    // What SV_x and SV_y do with a real.
    Variable_BuiltIn_SetFloatStore("x", CInstance::StoreX);
    Variable_BuiltIn_SetFloatStore("y", CInstance::StoreY);
}
#undef BUILTIN_FLOAT_FIELD
#pragma GCC diagnostic pop

void Variable_BuiltIn_AddInstanceVars()
{
    BUILTIN_INSTANCE_VARIABLES(BUILTIN_ADD_RO, BUILTIN_ADD_RW)
    Variable_BuiltIn_AddFloatFields();
}

void Variable_BuiltIn_AddGlobalVars()
{
    Variable_BuiltIn_BeginGlobals();
    BUILTIN_GLOBAL_VARIABLES(BUILTIN_ADD_RO, BUILTIN_ADD_RW, BUILTIN_ADD_RW)
    BUILTIN_PLATFORM_VARIABLES(BUILTIN_ADD_RO)
}

void Variable_BuiltIn_Init()
{
    Variable_BuiltIn_Clear();
    Variable_BuiltIn_AddInstanceVars();
    Variable_BuiltIn_AddGlobalVars();
}

