// One game step: the order of its stages, alarms, instances made during a
// stage, motion, animation, an early return for a pending room command, and
// the frame pacing by room speed on a fake clock.
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_TestSupport.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Step.h"

#include <gtest/gtest.h>

using namespace objtest;

namespace
{

// spawn(object): a new instance of the object in the running room.
void SpawnBuiltin(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    Command_CreateInstanceDepth(int32_t(args[0].real), 0, nullptr, 0.0f, 0.0f);
    RValue_SetUndefined(&result);
}

// go(): asks for room 0 at the end of the frame.
void GoBuiltin(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    PendingRoomCommand = 0;
    RValue_SetUndefined(&result);
}

vmtest::GameOptions Options()
{
    vmtest::GameOptions options;
    options.builtins.push_back({"spawn", SpawnBuiltin, 1});
    options.builtins.push_back({"go", GoBuiltin, 0});
    return options;
}

std::string CallCode(const std::string& name, const std::string& tag, const std::string& call)
{
    return "code " + name + "\n    push.s \"" + tag +
           "\"\n    pop.v.s global.trace_tag\n    push.v global.trace_tag\n    call.i trace 1\n    popz.v\n" +
           call + "    exit.i\nend\n";
}

struct StepWorld : World
{
    explicit StepWorld(const std::string& source) : World(source, Options()) { ObjectLists_Build(); }
    ~StepWorld() { Run_InstanceImageNumber = nullptr; }
};

} // namespace

TEST(GameStep, StagesRunInOrder)
{
    StepWorld w(TraceCode("ev_begin", "begin") + TraceCode("ev_alarm", "alarm") +
                TraceCode("ev_step", "step") + TraceCode("ev_end", "end") + R"(
object obj
    event step 2 ev_end
    event step 0 ev_step
    event alarm 0 ev_alarm
    event step 1 ev_begin
end
)");
    CInstance* i = w.Create(0);
    i->m_alarms[0] = 1;
    DoAStep();
    EXPECT_EQ(TraceTags(), (std::vector<std::string>{"begin", "alarm", "step", "end"}));
}

TEST(GameStep, AlarmsCountDownOnlyWithTheirEvent)
{
    StepWorld w(TraceCode("ev_alarm0", "alarm0") + TraceCode("ev_alarm1", "alarm1") + R"(
object with_alarms
    event alarm 0 ev_alarm0
    event alarm 1 ev_alarm1
end
object without
end
)");
    CInstance* a = w.Create(0);
    CInstance* b = w.Create(1);
    a->m_alarms[0] = 0; // silent: becomes -1
    a->m_alarms[1] = 2;
    b->m_alarms[0] = 3; // its object has no alarm-0 event
    DoAStep();
    EXPECT_TRUE(TraceTags().empty());
    EXPECT_EQ(a->m_alarms[0], -1);
    EXPECT_EQ(a->m_alarms[1], 1);
    EXPECT_EQ(b->m_alarms[0], 3);
    DoAStep();
    EXPECT_EQ(TraceTags(), (std::vector<std::string>{"alarm1"}));
    EXPECT_EQ(a->m_alarms[1], 0);
    DoAStep();
    EXPECT_EQ(TraceTags().size(), 1u);
    EXPECT_EQ(a->m_alarms[1], -1);
}

TEST(GameStep, InstancesMadeDuringAStageWaitForTheNextStage)
{
    // obj_maker makes one obj_child in Begin Step (step 1) and one obj_late
    // in Step; the child gets Step in the same step, the late one only in
    // the next.
    StepWorld w(
        CallCode("maker_begin", "maker begin",
                 "    push.i 1\n    conv.i.v\n    call.i spawn 1\n    popz.v\n") +
        CallCode("maker_step", "maker step", "    push.i 2\n    conv.i.v\n    call.i spawn 1\n    popz.v\n") +
        TraceCode("child_step", "child step") + TraceCode("late_step", "late step") + R"(
object obj_maker
    event step 1 maker_begin
    event step 0 maker_step
end
object obj_child
    event step 0 child_step
end
object obj_late
    event step 0 late_step
end
)");
    w.Create(0);
    DoAStep();
    EXPECT_EQ(TraceTags(), (std::vector<std::string>{"maker begin", "maker step", "child step"}));
    Traces().clear();
    DoAStep();
    const std::vector<std::string> tags = TraceTags();
    EXPECT_EQ(std::count(tags.begin(), tags.end(), "late step"), 1);
    EXPECT_EQ(std::count(tags.begin(), tags.end(), "child step"), 2);
}

TEST(GameStep, APendingRoomCommandEndsTheStep)
{
    StepWorld w(CallCode("ev_begin", "begin", "    call.i go 0\n    popz.v\n") +
                TraceCode("ev_step", "step") + TraceCode("ev_end", "end") + R"(
object obj
    event step 1 ev_begin
    event step 0 ev_step
    event step 2 ev_end
end
)");
    w.Create(0);
    g_RunGlobals.stepCounter = 0;
    DoAStep();
    EXPECT_EQ(TraceTags(), (std::vector<std::string>{"begin"}));
    EXPECT_EQ(g_RunGlobals.stepCounter, 0);
    PendingRoomCommand = ROOM_COMMAND_NONE;
    Traces().clear();
}

TEST(GameStep, MotionAndPreviousPosition)
{
    StepWorld w("object obj\nend\n");
    CInstance* i = w.Create(0, 0.0f, 10.0f, 20.0f);
    i->m_hspeed = 2.0f;
    i->m_vspeed = -1.5f;
    g_RunGlobals.stepCounter = 0;
    DoAStep();
    EXPECT_FLOAT_EQ(i->m_x, 12.0f);
    EXPECT_FLOAT_EQ(i->m_y, 18.5f);
    EXPECT_FLOAT_EQ(i->m_xPrevious, 10.0f);
    EXPECT_FLOAT_EQ(i->m_yPrevious, 20.0f);
    EXPECT_EQ(g_RunGlobals.stepCounter, 1);
}

TEST(GameStep, AnimationWrapsAndRaisesAnimationEnd)
{
    StepWorld w(TraceCode("ev_anim", "animation end") + R"(
object obj
    event other 7 ev_anim
end
)");
    CInstance* i = w.Create(0);
    // Without a sprite there are no frames: the index moves and nothing is
    // raised.
    i->m_imageIndex = 2.0f;
    i->m_imageSpeed = 1.0f;
    DoAStep();
    EXPECT_FLOAT_EQ(i->m_imageIndex, 3.0f);
    EXPECT_TRUE(TraceTags().empty());

    Run_InstanceImageNumber = [](const CInstance*) { return 4; };
    struct Case
    {
        float index, speed, expected;
        bool raised;
    };
    const Case cases[] = {{5.5f, 0.0f, 1.5f, true}, {2.0f, 0.0f, 2.0f, false}, {0.5f, -1.0f, 3.5f, true}};
    for (const Case& c : cases)
    {
        Traces().clear();
        i->m_imageIndex = c.index;
        i->m_imageSpeed = c.speed;
        DoAStep();
        EXPECT_FLOAT_EQ(i->m_imageIndex, c.expected) << c.index;
        EXPECT_EQ(TraceTags().size(), c.raised ? 1u : 0u) << c.index;
    }
}

namespace
{

int64_t g_FakeNow = 0;
std::vector<int64_t> g_Sleeps;
int64_t FakeNow()
{
    return g_FakeNow;
}
void FakeSleep(int64_t microseconds, bool)
{
    g_Sleeps.push_back(microseconds);
    g_FakeNow += microseconds;
}

} // namespace

TEST(FrameTick, RoomSpeedPacesFramesOnTheClock)
{
    StepWorld w("major_version 1\nobject obj\nend\n");
    const RunClock saved = g_RunClock;
    g_RunClock = {FakeNow, FakeSleep};
    g_FakeNow = 5000000;
    g_RunCounters.frameStartTime = g_FakeNow;
    struct Case
    {
        int32_t speed;
        int64_t elapsed; // spent since the last frame started
        int64_t sleep;
    };
    // A speed of 0 is taken as 1 frame a second.
    const Case cases[] = {{50, 0, 20000}, {50, 5000, 15000}, {0, 0, 1000000}, {30, 40000, -1}};
    for (const Case& c : cases)
    {
        g_Sleeps.clear();
        w.room.m_speed = c.speed;
        g_FakeNow += c.elapsed;
        Run_Frame();
        if (c.sleep < 0)
            EXPECT_TRUE(g_Sleeps.empty()) << c.speed;
        else
            EXPECT_EQ(g_Sleeps, std::vector<int64_t>{c.sleep}) << c.speed;
    }
    EXPECT_EQ(w.room.m_speed, 30);
    g_RunClock = saved;
}
