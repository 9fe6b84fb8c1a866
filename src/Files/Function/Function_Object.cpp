// object_*: the object rows of the resource family. They read and edit
// object definitions; instances that exist keep what they took from their
// object when they were made.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Support/Support_Console.h"

namespace
{

// Script results are doubles, so each yes or no answer in this file passes through here.
double Flag(bool on)
{
    return on ? 1.0 : 0.0;
}

double ObjectExists(int32_t object)
{
    return Flag(Object_Exists(object));
}

const char* ObjectGetName(int32_t object)
{
    return Object_GetName(object);
}

// An index without an object gives -1 and raises no error; the mask and parent getters do the
// same.
double ObjectGetSprite(int32_t object)
{
    const CObject* o = Object_Get(object);
    return o != nullptr ? double(o->m_spriteIndex) : -1.0;
}

// Tests one bit of m_flags. With flags 5 and a mask of 4 the result is 1, with a mask of 2 it is
// 0. A missing object also gives 0, so the answer does not tell it from a cleared flag.
double ObjectFlag(int32_t object, int32_t flag)
{
    const CObject* o = Object_Get(object);
    return Flag(o != nullptr && (o->m_flags & flag) != 0);
}

double ObjectGetSolid(int32_t object)
{
    return ObjectFlag(object, OBJFLAG_SOLID);
}

double ObjectGetVisible(int32_t object)
{
    return ObjectFlag(object, OBJFLAG_VISIBLE);
}

double ObjectGetPersistent(int32_t object)
{
    return ObjectFlag(object, OBJFLAG_PERSISTENT);
}

double ObjectGetMask(int32_t object)
{
    const CObject* o = Object_Get(object);
    return o != nullptr ? double(o->m_maskIndex) : -1.0;
}

double ObjectGetParent(int32_t object)
{
    const CObject* o = Object_Get(object);
    return o != nullptr ? double(o->m_parentIndex) : -1.0;
}

// Physics use is a member of its own, not a bit in m_flags, so it cannot go through ObjectFlag.
double ObjectGetPhysics(int32_t object)
{
    const CObject* o = Object_Get(object);
    return Flag(o != nullptr && o->m_bUsesPhysics);
}

// The first argument is the object whose ancestry is searched. Only that one is looked up here;
// the ancestor index goes to HasAncestor as given.
double ObjectIsAncestor(int32_t object, int32_t ancestor)
{
    const CObject* o = Object_Get(object);
    return Flag(o != nullptr && o->HasAncestor(ancestor));
}

// A missing object is ignored without an error. The sprite index is stored as given, with no check
// here that such a sprite exists.
void ObjectSetSprite(int32_t object, int32_t sprite)
{
    if (CObject* o = Object_Get(object))
        o->m_spriteIndex = sprite;
}

// Changes one bit and keeps the rest: from flags 5, switching 4 off leaves 1, and switching 2 on
// gives 7. A missing object is left alone silently, which the three setters below inherit.
void SetObjectFlag(int32_t object, int32_t flag, bool on)
{
    CObject* o = Object_Get(object);
    if (o == nullptr)
        return;
    if (on)
        o->m_flags |= flag;
    else
        o->m_flags &= ~flag;
}

void ObjectSetSolid(int32_t object, bool on)
{
    SetObjectFlag(object, OBJFLAG_SOLID, on);
}

void ObjectSetVisible(int32_t object, bool on)
{
    SetObjectFlag(object, OBJFLAG_VISIBLE, on);
}

void ObjectSetPersistent(int32_t object, bool on)
{
    SetObjectFlag(object, OBJFLAG_PERSISTENT, on);
}

void ObjectSetMask(int32_t object, int32_t mask)
{
    if (CObject* o = Object_Get(object))
        o->m_maskIndex = mask;
}

// Object_SetParent decides whether the change is allowed; this only turns its two refusals into
// script errors. Any other outcome passes without a message.
void ObjectSetParent(int32_t object, int32_t parent)
{
    switch (Object_SetParent(object, parent))
    {
    case ObjectParentChange::NoSuchParent:
        RuntimeError("Setting a non-existing parent.");
        break;
    case ObjectParentChange::Cycle:
        RuntimeError("Creating a cycle in the parent relation.");
        break;
    default:
        break;
    }
}

double ObjectAdd()
{
    return double(Object_Add());
}

double ObjectDelete(int32_t object)
{
    // Checked first because deleting a missing object must raise an error and return 0;
    // Object_Delete runs only for an index that exists.
    if (!Object_Exists(object))
    {
        RuntimeError("Trying to delete non-existing object.");
        return 0.0;
    }
    Object_Delete(object);
    return 1.0;
}

void ObjectEventClear(int32_t object, int32_t type, int32_t subtype)
{
    Object_ClearOwnEvent(object, type, subtype);
}

// Has the full builtin signature because it is registered without Builtin_Bind. It reads no
// argument and leaves the result as the caller set it; the log line is its only effect.
void ObjectEventAdd(RValue&, CInstance*, CInstance*, int, RValue*)
{
    g_pMainLog->Output("object_event_add :: deprecated function\n");
}

} // namespace

void Resource_RegisterObjectFunctions()
{
    // The number must match the parameters of the bound function: none here takes a BuiltinCall,
    // so they are equal one for one.
    RegisterBuiltin("object_exists", Builtin_Bind<ObjectExists>, 1);
    RegisterBuiltin("object_get_name", Builtin_Bind<ObjectGetName>, 1);
    RegisterBuiltin("object_get_sprite", Builtin_Bind<ObjectGetSprite>, 1);
    RegisterBuiltin("object_get_solid", Builtin_Bind<ObjectGetSolid>, 1);
    RegisterBuiltin("object_get_visible", Builtin_Bind<ObjectGetVisible>, 1);
    RegisterBuiltin("object_get_persistent", Builtin_Bind<ObjectGetPersistent>, 1);
    RegisterBuiltin("object_get_mask", Builtin_Bind<ObjectGetMask>, 1);
    RegisterBuiltin("object_get_parent", Builtin_Bind<ObjectGetParent>, 1);
    RegisterBuiltin("object_get_physics", Builtin_Bind<ObjectGetPhysics>, 1);
    RegisterBuiltin("object_is_ancestor", Builtin_Bind<ObjectIsAncestor>, 2);
    RegisterBuiltin("object_set_sprite", Builtin_Bind<ObjectSetSprite>, 2);
    RegisterBuiltin("object_set_solid", Builtin_Bind<ObjectSetSolid>, 2);
    RegisterBuiltin("object_set_visible", Builtin_Bind<ObjectSetVisible>, 2);
    RegisterBuiltin("object_set_persistent", Builtin_Bind<ObjectSetPersistent>, 2);
    RegisterBuiltin("object_set_mask", Builtin_Bind<ObjectSetMask>, 2);
    RegisterBuiltin("object_set_parent", Builtin_Bind<ObjectSetParent>, 2);
    RegisterBuiltin("object_add", Builtin_Bind<ObjectAdd>, 0);
    RegisterBuiltin("object_delete", Builtin_Bind<ObjectDelete>, 1);
    RegisterBuiltin("object_event_clear", Builtin_Bind<ObjectEventClear>, 3);
    // Passed directly, as the function already has the form that Builtin_Bind would otherwise
    // produce.
    RegisterBuiltin("object_event_add", ObjectEventAdd, 4);
}
