// animcurve_*: animation curves of the curve table and the channels and
// points scripts build curves from. Version-2 games only.
#include "Files/Function/Function_SequenceSupport.h"

#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/TimeLine/Sequence_Manager.h"

#include <cstring>

namespace
{

using seqfn::Arity;

// Frees whatever the slot holds before the object goes in. Most callers have already put a default
// of -1.0 there, while ChannelNew and PointNew arrive with the slot as the caller left it.
void SetObject(RValue& result, ZrObjectBase* object)
{
    RValue_Free(&result);
    RValue_SetObject(&result, object);
}

// A curve argument: a curve struct, or an index of the curve table. A
// struct of another kind sets *wrongStruct.
CAnimCurve* CurveArg(const RValue* args, int index, bool* wrongStruct)
{
    const RValue& v = args[index];
    *wrongStruct = false;
    if (RValue_Kind(&v) == KIND_OBJECT)
    {
        // The kind tag has to be tested before the cast, because static_cast does not check what
        // the object really is.
        if (v.obj != nullptr && v.obj->m_kind == OBJECT_KIND_ANIMCURVE)
            return static_cast<CAnimCurve*>(v.obj);
        *wrongStruct = true;
        // A null object sets the flag too, so CurveGetChannel can report both cases with one
        // message.
        return nullptr;
    }
    // Everything that is not an object is converted to an index, and the flag stays false even
    // when the table has no such curve.
    return AnimCurveManager_GetCurve(GetArgInt32(args, index));
}

// The first channel of that exact name; -1 when none.
int32_t ChannelIndex(const CAnimCurve* curve, const char* name)
{
    // Null and unnamed channels are skipped but still counted. With a null channel at 0 and "x" at
    // 1, looking for "x" gives 1, which is a valid index into m_channels.
    for (int32_t i = 0; i < curve->m_channels.Count(); ++i)
    {
        const CAnimCurveChannel* ch = curve->m_channels[i];
        if (ch != nullptr && ch->m_name != nullptr && strcmp(ch->m_name, name) == 0)
            return i;
    }
    return -1;
}

void CurveGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // The failure value is stored before any check, so each early return below leaves -1.0. The
    // other builtins here that can fail follow the same pattern.
    RValue_SetReal(&result, -1.0);
    if (!Arity(argc, 1, "animcurve_get() - requires a curve ID"))
        return;
    bool wrong = false;
    // The flag is not looked at afterwards: a struct of another kind and an unknown index raise
    // the same error.
    CAnimCurve* curve = CurveArg(args, 0, &wrong);
    if (curve == nullptr)
    {
        RuntimeError("animcurve_get() - specified curve not valid");
        return;
    }
    SetObject(result, curve);
}

// The channel is read only for a curve that exists: a name as it is, an
// index through the builtin's door (its valueOf may delete curves), after
// which the curve is found again.
void CurveGetChannel(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_SetReal(&result, -1.0);
    if (!Arity(argc, 2, "animcurve_get_channel() - wrong number of arguments"))
        return;
    bool wrong = false;
    CAnimCurve* curve = CurveArg(args, 0, &wrong);
    // Only a wrong or null struct is an error at this point. An index that names no curve leaves
    // quietly with -1.0, so the flag must be tested before the null check below.
    if (wrong)
    {
        RuntimeError("animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)");
        return;
    }
    if (curve == nullptr)
        return;
    if (RValue_Kind(&args[1]) == KIND_STRING)
    {
        const int32_t i = ChannelIndex(curve, args[1].str != nullptr ? args[1].str->Text() : "");
        // An unknown name leaves -1.0 without an error, whereas an index out of range raises one
        // further down.
        if (i >= 0)
            SetObject(result, curve->m_channels[i]);
        return;
    }
    const int32_t i = BuiltinReadArg<int32_t>(args, 1);
    // The pointer from the first lookup may be stale after the conversion above, so it is
    // replaced, not reused. If the curve is gone by now the call ends quietly with -1.0.
    curve = CurveArg(args, 0, &wrong);
    if (curve == nullptr)
        return;
    // The count comes from the curve as it is after the conversion, so channels removed meanwhile
    // are taken into account.
    if (i < 0 || i >= curve->m_channels.Count())
    {
        RuntimeError("animcurve_get_channel() - specified channel index out of range");
        return;
    }
    // A slot inside the range can still hold null, which ChannelIndex skips but a lookup by index
    // can hit.
    if (curve->m_channels[i] == nullptr)
    {
        RuntimeError("animcurve_get_channel() - specified channel is invalid");
        return;
    }
    SetObject(result, curve->m_channels[i]);
}

void CurveGetChannelIndex(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_SetReal(&result, -1.0);
    if (!Arity(argc, 2, "animcurve_get_channel_index() - wrong number of arguments"))
        return;
    bool wrong = false;
    const CAnimCurve* curve = CurveArg(args, 0, &wrong);
    // Unlike animcurve_get_channel, an index without a curve raises an error here too, not just a
    // struct of the wrong kind.
    if (curve == nullptr)
    {
        RuntimeError("animcurve_get() - specified curve not valid");
        return;
    }
    // No conversion is tried: a number as the second argument is refused, not turned into text.
    if (RValue_Kind(&args[1]) != KIND_STRING)
    {
        RuntimeError("animcurve_get_channel() - second parameter must be channel name");
        return;
    }
    // A name that is not found gives -1, the same value as a failed call, but raises no error.
    RValue_SetReal(&result, double(ChannelIndex(curve, args[1].str != nullptr ? args[1].str->Text() : "")));
}

// The position is read once the channel passed its check, through the
// builtin's door: its valueOf may change the channel's points, and the
// channel (an argument, so it stays) is evaluated as it is then.
void ChannelEvaluate(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // The default is 0.0 here instead of -1.0, so a failed evaluation reads as a curve value of
    // zero.
    RValue_SetReal(&result, 0.0);
    if (!Arity(argc, 2, "animcurvechannel_evaluate() - wrong number of arguments"))
        return;
    const RValue& v = args[0];
    // The null test must come before m_kind is read, and the kind test before the cast in the last
    // line.
    if (RValue_Kind(&v) != KIND_OBJECT || v.obj == nullptr || v.obj->m_kind != OBJECT_KIND_ANIMCURVE_CHANNEL)
    {
        RuntimeError("animcurvechannel_evaluate() - first parameter is not valid animation curve channel");
        return;
    }
    const float x = BuiltinReadArg<float>(args, 1);
    RValue_SetReal(&result, double(static_cast<CAnimCurveChannel*>(v.obj)->Evaluate(x)));
}

void CurveCreate(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    RValue_SetReal(&result, -1.0);
    CAnimCurve* curve = AnimCurveManager_NewCurve();
    if (curve == nullptr)
    {
        RuntimeError("animcurve_create() - could not create new curve");
        return;
    }
    SetObject(result, curve);
}

void CurveDestroy(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    // This value is not replaced on success, so a script gets -1.0 whether or not the curve was
    // removed.
    RValue_SetReal(&result, -1.0);
    if (!Arity(argc, 1, "animcurve_destroy() - requires a curve ID or object"))
        return;
    bool wrong = false;
    CAnimCurve* curve = CurveArg(args, 0, &wrong);
    if (curve == nullptr)
    {
        RuntimeError("animcurve_destroy() - specified curve not valid");
        return;
    }
    // A curve with m_gameData set stays in the table for good as far as this builtin goes; the
    // others can be removed.
    if (curve->m_gameData)
    {
        RuntimeError("animcurve_destroy() - can't delete a curve created in the IDE");
        return;
    }
    AnimCurveManager_Remove(curve);
}

void CurveExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    RValue_SetReal(&result, -1.0);
    if (!Arity(argc, 1, "animcurve_exists() - requires an animcurve ID or struct"))
        return;
    const RValue& v = args[0];
    bool exists;
    // A curve struct counts as existing only while the manager still contains it, so a script
    // holding a curve that was removed from the table gets 0. The kind test comes first because
    // the cast depends on it.
    if (RValue_Kind(&v) == KIND_OBJECT)
        exists = v.obj != nullptr && v.obj->m_kind == OBJECT_KIND_ANIMCURVE &&
                 AnimCurveManager_Contains(static_cast<const CAnimCurve*>(v.obj));
    else
        exists = AnimCurveManager_GetCurve(GetArgInt32(args, 0)) != nullptr;
    RValue_SetReal(&result, exists ? 1.0 : 0.0);
}

void ChannelNew(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    // The new channel is handed straight to the script. It is not attached to a curve here, and no
    // table learns of it; the same goes for the point below.
    SetObject(result, new CAnimCurveChannel());
}

void PointNew(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    SetObject(result, new CCurvePoint());
}

} // namespace

void AnimCurve_RegisterBuiltins()
{
    RegisterBuiltin("animcurve_get", CurveGet, 1);
    RegisterBuiltin("animcurve_get_channel", CurveGetChannel, 2);
    RegisterBuiltin("animcurve_get_channel_index", CurveGetChannelIndex, 2);
    RegisterBuiltin("animcurve_channel_evaluate", ChannelEvaluate, 2);
    RegisterBuiltin("animcurve_create", CurveCreate, 0);
    RegisterBuiltin("animcurve_destroy", CurveDestroy, 1);
    RegisterBuiltin("animcurve_exists", CurveExists, 1);
    RegisterBuiltin("animcurve_channel_new", ChannelNew, 0);
    RegisterBuiltin("animcurve_point_new", PointNew, 0);
}
