// The timeline rows of the resource family: adding and deleting timelines
// and adding and clearing their moments at run time.
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_Resource.h"
#include "Files/TimeLine/TimeLine_Main.h"

namespace
{

void F_TimeLineAdd(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    RValue_SetReal(&result, double(TimeLine_Add()));
}

void F_TimeLineDelete(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    RValue_SetReal(&result, 0.0);
    if (!TimeLine_Delete(GetArgInt32(args, 0)))
    {
        RuntimeError("Trying to delete non-existing timeline.");
        return;
    }
    RValue_SetReal(&result, 1.0);
}

void F_TimeLineMomentClear(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<2> pad;
    args = pad.Get(args, argc);
    RValue_SetUndefined(&result);
    if (CTimeLine* line = TimeLine_Data(GetArgInt32(args, 0)))
        line->ClearMoment(GetArgInt32(args, 1));
}

void F_TimeLineClear(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<1> pad;
    args = pad.Get(args, argc);
    RValue_SetUndefined(&result);
    if (CTimeLine* line = TimeLine_Data(GetArgInt32(args, 0)))
        line->Clear();
}

void F_TimeLineMomentAddScript(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    BuiltinArgs<3> pad;
    args = pad.Get(args, argc);
    RValue_SetUndefined(&result);
    CTimeLine* line = TimeLine_Data(GetArgInt32(args, 0));
    if (line == nullptr)
        return;
    const int32_t time = GetArgInt32(args, 1);
    const int32_t script = GetArgInt32(args, 2);
    const int32_t existing = line->FindMoment(time);
    if (existing >= 0)
        line->SetMomentScript(existing, script);
    else
        line->AddMoment(time, script);
}

} // namespace

void Resource_RegisterTimeLineFunctions()
{
    RegisterBuiltin("timeline_add", F_TimeLineAdd, 0);
    RegisterBuiltin("timeline_delete", F_TimeLineDelete, 1);
    RegisterBuiltin("timeline_moment_clear", F_TimeLineMomentClear, 2);
    RegisterBuiltin("timeline_clear", F_TimeLineClear, 1);
    RegisterBuiltin("timeline_moment_add_script", F_TimeLineMomentAddScript, 3);
}
