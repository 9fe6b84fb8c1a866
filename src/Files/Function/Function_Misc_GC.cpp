// The collector builtins: a request for a complete collection, the switch
// of the game step's automatic collections, the marking budget per step and
// the statistics of the last collection.

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_GCCollect.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Function/Function_Misc.h"
#include "Platform/MemoryManager.h"

namespace
{

void F_GCCollect(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // A game that caught an out-of-memory error asks for a collection once
    // it let go of what it made: the collection gives that back at once,
    // before the game's next line or the runner's next block needs it,
    // whatever collections ran while memory was full, and the reserve is
    // completed from it.
    GC_RequestCollection();
    // The dispose members it calls run through a door: nothing is held.
    const CodeDoor disposeMembers;
    GC_CollectAsked();
    MemoryManager::RestoreReserve(true);
}

void GCEnable(bool enable)
{
    GC_SetAutomaticCollection(enable);
}

void F_GCIsEnabled(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    RValue_Free(&result);
    RValue_SetReal(&result, GC_AutomaticCollection() ? 1.0 : 0.0);
}

void F_GCGetStats(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    const GCStats stats = GC_GetStats();
    RValue_Free(&result);
    RValue_SetObject(&result, AllocObject(0, KIND_UNSET, OBJECT_KIND_STRUCT));
    Object_InitStruct(&result);
    ZrObjectBase* object = result.obj;
    object->SetMemberReal("objects_touched", double(stats.objectsTouched), 0);
    object->SetMemberReal("objects_collected", double(stats.objectsCollected), 0);
    object->SetMemberReal("traversal_time", double(stats.traversalTime), 0);
    object->SetMemberReal("collection_time", double(stats.collectionTime), 0);
    object->SetMemberReal("gc_frame", double(stats.gcFrame), 0);
    object->SetMemberReal("generation_collected", double(stats.generationCollected), 0);
    object->SetMemberReal("num_generations", double(GC_GENERATION_COUNT), 0);
    ScopedRValue counts;
    RValue_CreateRealArray(&counts.v, GC_GENERATION_COUNT, double(stats.objectsInGeneration[0]),
                           double(stats.objectsInGeneration[1]), double(stats.objectsInGeneration[2]),
                           double(stats.objectsInGeneration[3]), double(stats.objectsInGeneration[4]));
    object->SetMemberValue("num_objects_in_generation", &counts.v, 0);
}

void GCTargetFrameTime(int64_t budget)
{
    GC_SetStepBudget(budget);
}

void F_GCGetTargetFrameTime(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    RValue_Free(&result);
    RValue_SetInt64(&result, GC_StepBudget());
}

} // namespace

void Misc_RegisterGCFunctions()
{
    RegisterBuiltin("gc_collect", F_GCCollect, 0);
    RegisterBuiltin("gc_enable", Builtin_Bind<GCEnable>, 1);
    RegisterBuiltin("gc_is_enabled", F_GCIsEnabled, 0);
    RegisterBuiltin("gc_get_stats", F_GCGetStats, 0);
    RegisterBuiltin("gc_target_frame_time", Builtin_Bind<GCTargetFrameTime>, 1);
    RegisterBuiltin("gc_get_target_frame_time", F_GCGetTargetFrameTime, 1);
}
