// A with-block over several instances keeps their list in a heap array; an
// error that leaves the block must free it. What a with record holds is a
// root of the collector while the block runs.
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GCCollect.h"
#include "Files/Code/Code_Roots.h"
#include "Files/Code/Code_VM.h"
#include "Object_TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace objtest;

namespace
{

void FailNow(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    RuntimeError("failed inside the with-block");
}

const char* kSource = R"(
object walker
end

code leave_by_error
    push.e -3
    pushenv @end
@body:
    call.i fail_now 0
    popz.v
@end:
    popenv @body
    exit.i
end
)";

} // namespace

TEST(InstanceWith, AnErrorLeavingTheBlockFreesItsInstanceArray)
{
    vmtest::GameOptions options;
    options.builtins.push_back({"fail_now", FailNow, 0});
    World world(kSource, options);
    for (int i = 0; i < 4; ++i)
        world.Create(0);

    ASSERT_EQ(VM_WithHeapArraysLive(), 0);
    const std::string error = world.game.RunError("leave_by_error");
    EXPECT_NE(error.find("failed inside the with-block"), std::string::npos) << error;
    EXPECT_EQ(VM_WithHeapArraysLive(), 0);
}

namespace
{

using vmtest::Member;
using vmtest::NewStruct;
using vmtest::Real;
using vmtest::SetMember;

// What each run of the inner body saw: its self, and whether that was
// still a live object then.
struct BodySeen
{
    ZrObjectBase* self;
    bool live;
};
std::vector<BodySeen> g_Bodies;
std::vector<CInstance*> g_Walkers;
ZrObjectBase* g_SelfAfter = nullptr;
ZrObjectBase* g_OtherAfter = nullptr;

bool IsLive(const ZrObjectBase* object)
{
    for (int32_t i = 0; i < ObjectTable.capacity; ++i)
    {
        if (ObjectTable.entries[i] == object)
            return true;
    }
    return false;
}

// In the inner body: the first time, the walkers lose the root their room
// gives them (only the with records still name them) and a complete
// collection runs, followed by new structs that would take freed cells.
void BodyCollects(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    ZrObjectBase* body = SelfObject(self);
    if (g_Bodies.empty())
    {
        for (CInstance* walker : g_Walkers)
            GC_RemoveRoot(walker);
        GC_Collect(4);
        GC_RunDisposeQueue();
        for (int i = 0; i < 200; ++i)
            SetMember(NewStruct(), "gc_tag", Real(-1));
    }
    g_Bodies.push_back({body, IsLive(body)});
    RValue_SetReal(&result, 0.0);
}

void AfterBlocks(RValue& result, CInstance* self, CInstance* other, int, RValue*)
{
    g_SelfAfter = SelfObject(self);
    g_OtherAfter = SelfObject(other);
    RValue_SetReal(&result, 0.0);
}

// with (walker) { with (walker) { body_collects() } } after_blocks()
const char* kNestedWithSource = R"(
object walker
end

code nested_with
    push.e 0
    pushenv @outer_end
@outer_body:
    push.e 0
    pushenv @inner_end
@inner_body:
    call.i body_collects 0
    popz.v
@inner_end:
    popenv @inner_body
@outer_end:
    popenv @outer_body
    call.i after_blocks 0
    popz.v
    exit.i
end
)";

double Tag(ZrObjectBase* object)
{
    const RValue* tag = Member(object, "gc_tag");
    return tag != nullptr && (tag->kind & KIND_MASK) == KIND_REAL ? tag->real : -1;
}

} // namespace

// What a with record goes back to (the self and other of the code around
// the block) and the instances it still has to run are roots: the inner
// body collects once nothing else holds them, with one instance (nothing
// waits), two (one waits in the record) and four (three wait in the heap
// array), and every later body runs on a live instance, the code after the
// blocks on its own self and other.
TEST(InstanceWith, WhatItsRecordsGoBackToAndStillHaveToRunSurviveACollection)
{
    for (const int count : {1, 2, 4})
    {
        SCOPED_TRACE(std::to_string(count) + " instances");
        vmtest::GameOptions options;
        options.languageBuiltins = true;
        options.builtins.push_back({"body_collects", BodyCollects, 0});
        options.builtins.push_back({"after_blocks", AfterBlocks, 0});
        World world(kNestedWithSource, options);
        g_Walkers.clear();
        g_Bodies.clear();
        for (int i = 0; i < count; ++i)
            g_Walkers.push_back(world.Create(0));
        // The code's self and other: structs nothing else holds.
        ZrObjectBase* self = NewStruct();
        SetMember(self, "gc_tag", Real(3));
        ZrObjectBase* other = NewStruct();
        SetMember(other, "gc_tag", Real(4));

        vmtest::Value result;
        world.game.Run("nested_with", &result.v, self, other);
        ASSERT_EQ(g_Bodies.size(), size_t(count * count));
        for (const BodySeen& body : g_Bodies)
            EXPECT_TRUE(body.live);
        EXPECT_EQ(g_SelfAfter, self);
        EXPECT_EQ(g_OtherAfter, other);
        EXPECT_TRUE(IsLive(self));
        EXPECT_TRUE(IsLive(other));
        EXPECT_EQ(Tag(self), 3.0);
        EXPECT_EQ(Tag(other), 4.0);
        EXPECT_EQ(VM_WithHeapArraysLive(), 0);
        for (CInstance* walker : g_Walkers)
            GC_AddRoot(walker);
    }
}
