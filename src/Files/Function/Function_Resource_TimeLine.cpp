// timeline_*: the timeline rows of the resource family: looking timelines
// up, adding and deleting them, and adding and clearing their moments at
// run time.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Object.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Support/Support_Console.h"
#include "Files/TimeLine/TimeLine_Main.h"

namespace
{

double TimeLineExists(int32_t timeline)
{
    return TimeLine_Exists(timeline) ? 1.0 : 0.0;
}

const char* TimeLineGetName(int32_t timeline)
{
    return TimeLine_GetName(timeline);
}

double TimeLineAdd()
{
    return double(TimeLine_Add());
}

double TimeLineDelete(int32_t timeline)
{
    if (!TimeLine_Delete(timeline))
    {
        RuntimeError("Trying to delete non-existing timeline.");
        return 0.0;
    }
    return 1.0;
}

void TimeLineMomentClear(int32_t timeline, int32_t time)
{
    if (CTimeLine* line = TimeLine_Data(timeline))
        line->ClearMoment(time);
}

void TimeLineClear(int32_t timeline)
{
    if (CTimeLine* line = TimeLine_Data(timeline))
        line->Clear();
}

void TimeLineMomentAdd(RValue&, CInstance*, CInstance*, int, RValue*)
{
    g_pMainLog->Output("timeline_moment_add :: deprecated function\n");
}

// The script is a method value (its function index) or a script index; a
// moment at exactly that time runs it instead of what it ran, else a new
// moment is inserted in time order.
void TimeLineMomentAddScript(int32_t timeline, int32_t time, const RValue& script)
{
    CTimeLine* line = TimeLine_Data(timeline);
    if (line == nullptr)
        return;
    int32_t index = 0;
    if ((script.kind & KIND_MASK) == KIND_OBJECT)
        index = Method_GetFunctionIndex(script.obj);
    else
        index = GetArgInt32(const_cast<RValue*>(&script), 0);
    const int32_t existing = line->FindMoment(time);
    if (existing >= 0)
        line->SetMomentScript(existing, index);
    else
        line->AddMoment(time, index);
}

double TimeLineSize(int32_t timeline)
{
    const CTimeLine* line = TimeLine_Data(timeline);
    return line != nullptr ? double(line->GetCount()) : -1.0;
}

double TimeLineMaxMoment(int32_t timeline)
{
    const CTimeLine* line = TimeLine_Data(timeline);
    if (line == nullptr)
        return -1.0;
    return line->GetCount() > 0 ? double(line->GetTime(line->GetCount() - 1)) : 0.0;
}

} // namespace

void Resource_RegisterTimeLineFunctions()
{
    RegisterBuiltin("timeline_exists", Builtin_Bind<TimeLineExists>, 1);
    RegisterBuiltin("timeline_get_name", Builtin_Bind<TimeLineGetName>, 1);
    RegisterBuiltin("timeline_add", Builtin_Bind<TimeLineAdd>, 0);
    RegisterBuiltin("timeline_delete", Builtin_Bind<TimeLineDelete>, 1);
    RegisterBuiltin("timeline_moment_clear", Builtin_Bind<TimeLineMomentClear>, 2);
    RegisterBuiltin("timeline_clear", Builtin_Bind<TimeLineClear>, 1);
    RegisterBuiltin("timeline_moment_add", TimeLineMomentAdd, 3);
    RegisterBuiltin("timeline_moment_add_script", Builtin_Bind<TimeLineMomentAddScript>, 3);
    RegisterBuiltin("timeline_size", Builtin_Bind<TimeLineSize>, 1);
    RegisterBuiltin("timeline_max_moment", Builtin_Bind<TimeLineMaxMoment>, 1);
}
