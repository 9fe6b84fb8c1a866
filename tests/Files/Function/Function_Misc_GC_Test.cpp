/*
 * Runs real collections over a handful of structs and compares what the gc_* builtins report with
 * the collector's own state. The tests make objects in a chosen generation, drive GC_Collect
 * directly and then look either at the builtin's result or at whether an object is still live.
 * Collector settings and counters are shared global state, so the order of steps inside a test
 * matters: a step only shows what the calls before it left behind.
 */
#include "Files/Code/GC_TestSupport.h"
#include "Function_TestSupport.h"

#include "Files/Code/Code_Array.h"

#include <gtest/gtest.h>

namespace
{

using fntest::Call;
using fntest::Value;
using gctest::CollectorWorld;

class CollectorBuiltins : public CollectorWorld
{
};

// The name is turned into a variable id first, because members are looked up by id. The pointer
// leads into the stats struct, so the Value must outlive it.
const RValue* StatsMember(const Value& stats, const char* name)
{
    return stats.Raw().obj->PeekMember(Variable_FindInstance(name));
}

// A missing member or one of another kind gives -1.0, which fails the comparison in the caller
// instead of dereferencing null.
double StatsNumber(const Value& stats, const char* name)
{
    const RValue* v = StatsMember(stats, name);
    if (v == nullptr || RValue_Kind(v) != KIND_REAL)
        return -1.0;
    EXPECT_EQ(v->flags, 0u) << name;
    return v->real;
}

TEST_F(CollectorBuiltins, StatsDescribeTheLastCollection)
{
    ZrObjectBase* kept = StructIn(0);
    // Being a member of the global object is what keeps this struct alive. The seven made below
    // have no such holder, hence the 7 collected.
    StoreObject(global, "gc_kept", kept);
    StructIn(3); // lives: generation 3 is not collected below
    for (int i = 0; i < 7; ++i)
        StructIn(0);
    GC_Collect(0);

    Value stats = Call("gc_get_stats");
    ASSERT_EQ(stats.Kind(), uint32_t(KIND_OBJECT));
    EXPECT_STREQ(stats.Raw().obj->m_className, "Object");
    EXPECT_EQ(StatsNumber(stats, "objects_touched"), double(g_GCGenerations[0].marked));
    EXPECT_EQ(StatsNumber(stats, "objects_collected"), 7.0);
    EXPECT_EQ(StatsNumber(stats, "traversal_time"), double(g_GCGenerations[0].time));
    EXPECT_EQ(StatsNumber(stats, "collection_time"), double(g_GCCollector.threadBusyTime.load()));
    EXPECT_EQ(StatsNumber(stats, "gc_frame"), 1.0);
    EXPECT_EQ(StatsNumber(stats, "generation_collected"), 0.0);
    EXPECT_EQ(StatsNumber(stats, "num_generations"), 5.0);
    const RValue* counts = StatsMember(stats, "num_objects_in_generation");
    ASSERT_NE(counts, nullptr);
    ASSERT_EQ(RValue_Kind(counts), uint32_t(KIND_ARRAY));
    EXPECT_EQ(counts->flags, 0u);
    ASSERT_EQ(counts->arr->length, 5);
    // The kept struct survived but is still counted in generation 0.
    const double expected[5] = {1, 0, 0, 1, 2}; // kept; the old one; global object and root container
    for (int g = 0; g < 5; ++g)
    {
        EXPECT_EQ(RValue_Kind(&counts->arr->items[g]), uint32_t(KIND_REAL));
        EXPECT_EQ(counts->arr->items[g].real, expected[g]) << g;
    }
    EXPECT_EQ(counts->arr->refs, 1); // the builtin's own reference is gone

    // After a step without a completed collection the first three are 0.
    GC_SetAutomaticCollection(false);
    // With automatic collection off, this step completes nothing, so gc_frame stays at 1 instead
    // of moving on.
    GC_Collect(-1);
    Value later = Call("gc_get_stats");
    EXPECT_EQ(StatsNumber(later, "objects_touched"), 0.0);
    EXPECT_EQ(StatsNumber(later, "objects_collected"), 0.0);
    EXPECT_EQ(StatsNumber(later, "traversal_time"), 0.0);
    EXPECT_EQ(StatsNumber(later, "gc_frame"), 1.0);
    EXPECT_EQ(StatsNumber(later, "generation_collected"), 0.0);
}

TEST_F(CollectorBuiltins, TheTargetFrameTimeIsAnInt64BudgetNeverBelowZero)
{
    Value budget = Call("gc_get_target_frame_time", {Value()});
    EXPECT_EQ(budget.Kind(), uint32_t(KIND_INT64));
    EXPECT_EQ(budget.I64(), 100);
    Call("gc_target_frame_time", {Value(2500)});
    EXPECT_EQ(Call("gc_get_target_frame_time", {Value()}).I64(), 2500);
    // Negative budgets are clamped: -5 reads back as 0, still as an int64.
    Call("gc_target_frame_time", {Value(-5)});
    Value zero = Call("gc_get_target_frame_time", {Value()});
    EXPECT_EQ(zero.Kind(), uint32_t(KIND_INT64));
    EXPECT_EQ(zero.I64(), 0);
    // An int64 argument works like a real one, and the collector's own getter sees the same value.
    Call("gc_target_frame_time", {Value::Int64(7)});
    EXPECT_EQ(GC_StepBudget(), 7);
}

TEST_F(CollectorBuiltins, DisabledCollectionStillRunsARequestedOne)
{
    EXPECT_EQ(Call("gc_is_enabled").Real(), 1.0);
    Call("gc_enable", {Value::Bool(false)});
    Value off = Call("gc_is_enabled");
    EXPECT_EQ(off.Kind(), uint32_t(KIND_REAL));
    EXPECT_EQ(off.Real(), 0.0);

    ZrObjectBase* garbage = StructIn(2);
    // Nothing was requested yet, so the disabled step leaves the garbage alone.
    GC_Collect(-1);
    EXPECT_FALSE(g_GCCollector.completedThisCall);
    EXPECT_TRUE(IsLive(garbage));

    Call("gc_collect");
    // Collected at the call already; the step's collection runs as asked.
    EXPECT_FALSE(IsLive(garbage));
    GC_SetStepBudget(0);
    // Even with a budget of 0 the requested collection completes within this one step.
    GC_Collect(-1);
    EXPECT_TRUE(g_GCCollector.completedThisCall);
    EXPECT_EQ(g_GCCollector.lastDepth, 3);
    EXPECT_FALSE(IsLive(garbage));
    // The request does not switch automatic collection back on.
    EXPECT_EQ(Call("gc_is_enabled").Real(), 0.0);

    // Only the one.
    ZrObjectBase* next = StructIn(0);
    // The request was used up by the step before, so this one collects nothing.
    GC_Collect(-1);
    EXPECT_FALSE(g_GCCollector.completedThisCall);
    EXPECT_TRUE(IsLive(next));
    Call("gc_enable", {Value(1)});
    EXPECT_EQ(Call("gc_is_enabled").Real(), 1.0);
}

} // namespace
