// One game step: the order of its stages, alarms, instances made during a
// stage, motion, animation, an early return for a pending room command, and
// the frame pacing by room speed on a fake clock.
#include "Files/Code/Code_Exception.h"
#include "Files/Code/Code_GCCollect.h"
#include "Files/Code/Code_RuntimeError.h"
#include "Files/Code/Code_Services.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Object/Instance_SpriteServices.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_TestSupport.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/Run_LayerHooks.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_PollHooks.h"
#include "Files/Run/Run_SequenceHooks.h"
#include "Files/Run/Run_Step.h"
#include "Files/Run/Variable_BuiltIn_Accessors.h"
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/Support/Support_DsMap.h"
#include "Files/Support/Support_FrameClock.h"
#include "Linux/Window/X11_WindowM.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Clock/Clock_Test.h"
#include "TestSupport/TestWait.h"
#include "Variable_BuiltIn_TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>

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

// change(object): the instance the test names becomes one of that object.
CInstance* g_ToChange = nullptr;
void ChangeBuiltin(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    g_ToChange->ChangeObject(int32_t(args[0].real));
    RValue_SetUndefined(&result);
}

vmtest::GameOptions Options()
{
    vmtest::GameOptions options;
    options.builtins.push_back({"spawn", SpawnBuiltin, 1});
    options.builtins.push_back({"go", GoBuiltin, 0});
    options.builtins.push_back({"change", ChangeBuiltin, 1});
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
    ~StepWorld() { Instance_SetSpriteServices(nullptr); }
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
    i->SetAlarm(0, 1);
    DoAStep();
    EXPECT_EQ(TraceTags(), (std::vector<std::string>{"begin", "alarm", "step", "end"}));
}

// The layer effects, the sequences and the particles run in the step
// beside the instances' step events: the effects just before the sequence
// stage, each sequence member before the instances' event of its stage, the
// sprite messages after the step events and the particles after the end step.
TEST(GameStep, LayerEffectsSequencesAndParticlesTakeTheirPlacesAmongTheStepEvents)
{
    struct HookScope
    {
        RunLayerHooks layer = g_RunLayerHooks;
        RunSequenceHooks sequence = g_RunSequenceHooks;
        ~HookScope()
        {
            g_RunLayerHooks = layer;
            g_RunSequenceHooks = sequence;
        }
    } keep;
    static const auto mark = [](const char* tag) { Traces().push_back({tag, -1, -1, -1, -1, -1}); };
    g_RunLayerHooks = {};
    g_RunSequenceHooks = {};
    g_RunLayerHooks.effectsStep = [] { mark("effects"); };
    g_RunLayerHooks.updateParticles = [] { mark("particles"); };
    g_RunSequenceHooks.update = [](CRoom*) { mark("sequences"); };
    g_RunSequenceHooks.dispatchSpriteMessages = [] { mark("sprite messages"); };
    g_RunSequenceHooks.roomEvent = [](CRoom*, int32_t type, int32_t subtype) {
        if (type == EVENT_STEP)
            mark(subtype == 1 ? "sequence begin" : subtype == 0 ? "sequence step" : "sequence end");
    };
    StepWorld w(TraceCode("ev_begin", "begin") + TraceCode("ev_step", "step") + TraceCode("ev_end", "end") + R"(
object obj
    event step 1 ev_begin
    event step 0 ev_step
    event step 2 ev_end
end
)");
    w.Create(0);
    DoAStep();
    EXPECT_EQ(TraceTags(), (std::vector<std::string>{"sequence begin", "begin", "effects", "sequences",
                                                     "sequence step", "step", "sprite messages", "sequence end",
                                                     "end", "particles"}));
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
    a->SetAlarm(0, 0); // silent: becomes -1
    a->SetAlarm(1, 2);
    b->SetAlarm(0, 3); // its object has no alarm-0 event
    DoAStep();
    EXPECT_TRUE(TraceTags().empty());
    EXPECT_EQ(a->GetAlarm(0), -1);
    EXPECT_EQ(a->GetAlarm(1), 1);
    EXPECT_EQ(b->GetAlarm(0), 3);
    DoAStep();
    EXPECT_EQ(TraceTags(), (std::vector<std::string>{"alarm1"}));
    EXPECT_EQ(a->GetAlarm(1), 0);
    DoAStep();
    EXPECT_EQ(TraceTags().size(), 1u);
    EXPECT_EQ(a->GetAlarm(1), -1);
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

TEST(GameStep, AnInstanceChangedDuringTheStageRunsTheStepOfItsNewObject)
{
    // The first obj_a changes the second to obj_b in its Step: the second,
    // still in obj_a's list until the lists settle, runs obj_b's Step (once)
    // between the Steps of the first and the third; from the next step on
    // it is walked in obj_b's list.
    StepWorld w(CallCode("a_step", "a step",
                         "    push.i 1\n    conv.i.v\n    call.i change 1\n    popz.v\n") +
                TraceCode("b_step", "b step") + R"(
object obj_a
    event step 0 a_step
end
object obj_b
    event step 0 b_step
end
)");
    w.Create(0);
    g_ToChange = w.Create(0);
    w.Create(0);
    DoAStep();
    EXPECT_EQ(TraceTags(), (std::vector<std::string>{"a step", "b step", "a step"}));
    EXPECT_EQ(g_ToChange->m_objectIndex, 1);
    Traces().clear();
    DoAStep();
    EXPECT_EQ(TraceTags(), (std::vector<std::string>{"a step", "a step", "b step"}));
    g_ToChange = nullptr;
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
    // The first instance's Begin Step asks for a room: the second's does
    // not run.
    w.Create(0);
    w.Create(0);
    g_RunGlobals.stepCounter = 0;
    DoAStep();
    EXPECT_EQ(TraceTags(), (std::vector<std::string>{"begin"}));
    EXPECT_EQ(g_RunGlobals.stepCounter, 0);
    PendingRoomCommand = ROOM_COMMAND_NONE;
    Traces().clear();
}

// The step that a room command cuts short still gives the collector its
// slice: a game that changes room in every step makes garbage in every
// step. A requested collection completes in that step.
TEST(GameStep, TheCollectorRunsAlsoInAStepThatARoomCommandEnds)
{
    StepWorld w(CallCode("ev_begin", "begin", "    call.i go 0\n    popz.v\n") + R"(
object obj
    event step 1 ev_begin
end
)");
    w.Create(0);
    GC_RequestCollection();
    const int32_t before = GC_GetStats().gcFrame;
    DoAStep();
    EXPECT_EQ(TraceTags(), (std::vector<std::string>{"begin"}));
    EXPECT_EQ(GC_GetStats().gcFrame, before + 1);
    PendingRoomCommand = ROOM_COMMAND_NONE;
    Traces().clear();
}

// An error the runner's own work raises between events (a block it could
// not have: the polling's, the drawing's) is reported as raised in that
// stage of the step, not in the event that ran last; an event before it
// in the same step puts the stage back as it ends, and after the step the
// record is what it was before.
TEST(GameStep, AnErrorRaisedOutsideAnyEventNamesItsStage)
{
    StepWorld w(CallCode("ev_begin", "begin", "") + R"(
object obj
    event step 1 ev_begin
end
)");
    w.Create(0);
    const RunPollHooks savedPoll = g_RunPollHooks;
    const RunGraphicsServices savedGraphics = g_RunGraphics;
    struct Case
    {
        const char* stage;
        void (*set)();
    };
    const Case cases[] = {
        {"the network and Steam polling", [] { g_RunPollHooks.network = [] { RuntimeError("no block"); }; }},
        {"the drawing of the room", [] { g_RunGraphics.drawRoom = [] { RuntimeError("no block"); }; }},
    };
    for (const Case& c : cases)
    {
        g_RunPollHooks = savedPoll;
        g_RunGraphics = savedGraphics;
        c.set();
        // The last event that ran: a create event of the object.
        CurrentEventContext.eventType = 0;
        CurrentEventContext.eventNumber = 0;
        CurrentEventContext.eventObject = 0;
        std::string report;
        try
        {
            DoAStep();
            ADD_FAILURE() << c.stage << ": no error";
        }
        catch (const ZrTXSException& e)
        {
            const RValue* text = (e.Value().kind & KIND_MASK) == KIND_OBJECT
                                     ? vmtest::Member(e.Value().obj, "longMessage")
                                     : nullptr;
            report = text != nullptr && (text->kind & KIND_MASK) == KIND_STRING ? text->str->Text() : "";
        }
        EXPECT_EQ(report, std::string("ERROR in\n") + c.stage + "\n(outside any event):\n\n\nno block");
        EXPECT_EQ(TraceTags(), (std::vector<std::string>{"begin"}));
        Traces().clear();
        EXPECT_EQ(CurrentEventContext.eventType, 0);
        EXPECT_EQ(CurrentEventContext.eventObject, 0);
    }
    g_RunPollHooks = savedPoll;
    g_RunGraphics = savedGraphics;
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

TEST(GameStep, AnInstanceWithoutSpeedStaysWhereItIsUnlessItsPositionIsNoNumber)
{
    StepWorld w("object obj\nend\n");
    CInstance* still = w.Create(0, 0.0f, 10.0f, 20.0f);
    CInstance* lost = w.Create(0, 0.0f, std::nanf(""), 20.0f);
    for (CInstance* i : {still, lost})
        i->m_instanceFlags &= ~INSTANCE_BBOX_DIRTY;
    DoAStep();
    EXPECT_EQ(still->m_x, 10.0f);
    EXPECT_EQ(still->m_y, 20.0f);
    EXPECT_EQ(still->m_instanceFlags & INSTANCE_BBOX_DIRTY, 0u);
    // The move a no-number position makes still marks its box out of date.
    EXPECT_TRUE(std::isnan(lost->m_x));
    EXPECT_NE(lost->m_instanceFlags & INSTANCE_BBOX_DIRTY, 0u);
}

TEST(GameStep, AnimationWrapsAndRaisesAnimationEnd)
{
    StepWorld w(TraceCode("ev_anim", "animation end") + R"(
object obj
    event other 7 ev_anim
end
)");
    CInstance* i = w.Create(0);
    // Without a sprite there are no frames: the index moves, the wrap leaves
    // it, and Animation End is raised in every step.
    i->m_imageIndex = 2.0f;
    i->m_imageSpeed = 1.0f;
    DoAStep();
    EXPECT_FLOAT_EQ(i->m_imageIndex, 3.0f);
    EXPECT_EQ(TraceTags().size(), 1u);
    DoAStep();
    EXPECT_FLOAT_EQ(i->m_imageIndex, 4.0f);
    EXPECT_EQ(TraceTags().size(), 2u);

    // Sprite 0: 4 frames; speed 1 frame per game frame.
    InstanceSpriteServices sprites{};
    sprites.describe = [](int32_t sprite, InstanceSpriteInfo* out)
    {
        if (sprite != 0)
            return false;
        *out = InstanceSpriteInfo{};
        out->frameCount = 4;
        out->playbackSpeed = 1.0f;
        out->playbackSpeedType = 1;
        return true;
    };
    Instance_SetSpriteServices(&sprites);
    i->m_spriteIndex = 0;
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

TEST(GameStep, AnimationFollowsTheSpritesPlaybackSpeed)
{
    // Sprite 0: 10 frames at 15 frames per second; sprite 1: 10 frames at 2
    // frames per game frame.
    InstanceSpriteServices sprites{};
    sprites.describe = [](int32_t sprite, InstanceSpriteInfo* out)
    {
        if (sprite != 0 && sprite != 1)
            return false;
        *out = InstanceSpriteInfo{};
        out->frameCount = 10;
        out->playbackSpeed = sprite == 0 ? 15.0f : 2.0f;
        out->playbackSpeedType = sprite == 0 ? 0 : 1;
        return true;
    };
    const struct
    {
        const char* header;
        int32_t sprite;
        float expected;
    } cases[] = {
        {"", 0, 0.5f * 15.0f / 30.0f}, // version 2: speed / frame rate x image_speed
        {"", 1, 0.5f * 2.0f},          // version 2: frames per game frame
        {"major_version 1\n", 0, 0.5f}, // older games: image_speed as it is
    };
    for (const auto& c : cases)
    {
        StepWorld w(std::string(c.header) + "object obj\nend\n");
        Instance_SetSpriteServices(&sprites);
        g_FrameClock.SetFrameRate(30.0);
        CInstance* i = w.Create(0);
        i->m_spriteIndex = c.sprite;
        i->m_imageIndex = 0.0f;
        i->m_imageSpeed = 0.5f;
        DoAStep();
        EXPECT_FLOAT_EQ(i->m_imageIndex, c.expected) << c.header << c.sprite;
        g_FrameClock.SetFrameRate(0.0);
    }
}

TEST(FrameTick, RoomSpeedPacesFramesOnTheClock)
{
    StepWorld w("major_version 1\nobject obj\nend\n");
    TestClockScope clock;
    TestClock_Advance(5000000);
    g_RunCounters.frameStartTime = Timing_Time();
    struct Case
    {
        int32_t speed;
        int64_t elapsed; // spent since the last frame started
        int64_t sleep;
    };
    // A speed of 0 is taken as 1 frame a second.
    const Case cases[] = {{50, 0, 20000}, {50, 5000, 15000}, {0, 0, 1000000}, {30, 40000, 0}};
    for (const Case& c : cases)
    {
        w.room.m_speed = c.speed;
        TestClock_Advance(c.elapsed);
        const int64_t sleptBefore = TestClock_Slept();
        Run_Frame();
        EXPECT_EQ(TestClock_Slept() - sleptBefore, c.sleep) << c.speed;
    }
    EXPECT_EQ(w.room.m_speed, 30);
}

namespace
{

std::vector<std::string> g_GraphicsCalls;

// The graphics layer's part in the frame tick, recorded.
struct RecordedFrameServices
{
    RunGraphicsServices saved = g_RunGraphics;
    bool savedWait = g_bFrameTimingWait;
    bool savedDrawing = g_RunGlobals.drawingEnabled;
    RecordedFrameServices()
    {
        g_RunGlobals.drawingEnabled = true;
        g_RunGraphics.startFrame = [] { return g_GraphicsCalls.push_back("start"), true; };
        g_RunGraphics.endFrame = [](bool present)
        { return g_GraphicsCalls.push_back(present ? "end, presented" : "end"), true; };
        g_RunGraphics.resetDevice = [] { return g_GraphicsCalls.push_back("reset"), true; };
        g_RunGraphics.applyRenderStates = [] { g_GraphicsCalls.push_back("states"); };
        g_GraphicsCalls.clear();
        g_bFrameTimingWait = false;
    }
    ~RecordedFrameServices()
    {
        g_RunGraphics = saved;
        g_bFrameTimingWait = savedWait;
        g_DeviceResetCountdown = 0;
        g_RunGlobals.drawingEnabled = savedDrawing;
    }
};

} // namespace

TEST(FrameTick, EachFrameBracketsTheStepWithTheGraphicsFrameAndRunsADueDeviceReset)
{
    StepWorld w("major_version 1\nobject obj\nend\n");
    RecordedFrameServices graphics;
    Run_Frame();
    EXPECT_EQ(g_GraphicsCalls, (std::vector<std::string>{"start", "states", "end, presented"}));

    // The countdown resets the device when it reaches 1, before the frame.
    g_DeviceResetCountdown = 2;
    g_GraphicsCalls.clear();
    Run_Frame();
    EXPECT_EQ(g_DeviceResetCountdown, 1);
    Run_Frame();
    EXPECT_EQ(g_DeviceResetCountdown, 0);
    EXPECT_EQ(g_GraphicsCalls, (std::vector<std::string>{"start", "states", "end, presented", "reset", "start",
                                                         "states", "end, presented"}));

    // With drawing off the frame is not presented.
    g_RunGlobals.drawingEnabled = false;
    g_GraphicsCalls.clear();
    Run_Frame();
    EXPECT_EQ(g_GraphicsCalls, (std::vector<std::string>{"start", "states", "end"}));
}

// --- delta_time and fps_real ---

namespace
{

// Each step's work takes the next of these microseconds on the test clock;
// the step notes delta_time and fps_real as it starts.
std::vector<int64_t> g_WorkTimes;
std::vector<std::pair<double, double>> g_Seen;

void WorkBuiltin(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    BuiltinVariableAccess variables;
    variables.self = self;
    g_Seen.emplace_back(variables.Real("delta_time"), variables.Real("fps_real"));
    if (g_Seen.size() <= g_WorkTimes.size())
        TestClock_Advance(g_WorkTimes[g_Seen.size() - 1]);
    RValue_SetUndefined(&result);
}

// Whole frames of the frame tick with the graphics frame on the recording
// device, on the test clock.
class FrameTiming : public RecordedGraphics
{
protected:
    void TearDown() override
    {
        g_RunGraphics = m_saved;
        Variable_BuiltIn_Clear();
        RecordedGraphics::TearDown();
    }
    RunGraphicsServices m_saved = g_RunGraphics;
};

} // namespace

TEST_F(FrameTiming, DeltaTimeSpansTheStartsOfTwoStepsAndFpsRealTheLastFramesRealDuration)
{
    TestClockScope clock;
    vmtest::GameOptions options;
    options.builtins.push_back({"work", WorkBuiltin, 0});
    World w("major_version 1\ncode st\n    call.i work 0\n    popz.v\n    exit.i\nend\n"
            "object obj\n    event step 0 st\nend\n",
            options);
    ObjectLists_Build();
    // The world's own table knows only the test's variables; the game's
    // variables are read by name from here on.
    Variable_BuiltIn_Init();
    Graphics_InstallRunServices();
    w.room.m_speed = 50; // 20000 microseconds a frame
    w.Create(0);
    TestClock_Advance(1000000);
    g_RunCounters.frameStartTime = g_RunCounters.lastStepTime = Timing_Time();
    // 5 ms of work; 40 ms, which overruns the frame, so the next step starts
    // without a wait; 5 ms again.
    g_WorkTimes = {5000, 40000, 5000, 5000};
    g_Seen.clear();
    for (size_t i = 0; i < g_WorkTimes.size(); ++i)
        Run_Frame();
    // fps_real is what the previous frame measured from its start to its end
    // (0 before any frame); delta_time the paced time between step starts.
    const std::vector<std::pair<double, double>> expected = {
        {20000, 0}, {20000, 200}, {40000, 25}, {20000, 200}};
    EXPECT_EQ(g_Seen, expected);
    g_WorkTimes.clear();
}

// --- Asynchronous events ---

namespace
{

struct AsyncSeen
{
    int32_t asyncLoad;
    int32_t subtype;
    double value; // the map's "k" (or "status") as a number, -1 when missing
    // Another thread could take "HttpMutex" and the ds lock while the event
    // ran (as the debugger's thread does while an event's dialog is up).
    bool locksFree;
};
std::vector<AsyncSeen> g_AsyncSeen;
// The other threads' attempts, waited for once the step has ended (one that
// found the locks held gets them only then).
std::vector<std::future<void>> g_LockAttempts;

bool LocksFreeForAnotherThread()
{
    g_LockAttempts.push_back(std::async(std::launch::async,
                                        []
                                        {
                                            HttpMutexScope http;
                                            DataLockScope ds;
                                        }));
    return g_LockAttempts.back().wait_for(TestGuard()) == std::future_status::ready;
}

void WaitForLockAttempts()
{
    for (std::future<void>& attempt : g_LockAttempts)
        attempt.wait();
    g_LockAttempts.clear();
}

double MapNumber(int32_t map, const char* key)
{
    CDS_Map* m = DsMap_Get(map);
    if (m == nullptr)
        return -1.0;
    RValue k;
    k.flags = 0;
    MakeStringValue(&k, key);
    const DsMapEntry* e = m->Find(&k);
    RValue_Free(&k);
    return e != nullptr && (e->value.kind & KIND_MASK) == KIND_REAL ? e->value.real : -1.0;
}

void SeenBuiltin(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    g_AsyncSeen.push_back({g_AsyncLoad, g_EventNumber,
                           MapNumber(g_AsyncLoad, g_EventNumber == 62 ? "status" : "k"),
                           LocksFreeForAnotherThread()});
    RValue_SetUndefined(&result);
}

std::string AsyncSource()
{
    return R"(
code ev_seen
    call.i seen 0
    popz.v
    exit.i
end
object listener
    event other 70 ev_seen
    event other 62 ev_seen
    event other 65 ev_seen
end
)";
}

vmtest::GameOptions WithSeen()
{
    vmtest::GameOptions options = Options();
    options.builtins.push_back({"seen", SeenBuiltin, 0});
    return options;
}

int32_t RequestsQueued()
{
    int32_t n = 0;
    for (HTTP_REQ_CONTEXT* e = Async_First(); e != nullptr; e = e->m_next)
        ++n;
    return n;
}

int32_t g_InProgressCompletions = 0;
int32_t CountCompletion(HTTP_REQ_CONTEXT*, void*, int32_t*)
{
    ++g_InProgressCompletions;
    return 62;
}

} // namespace

TEST(GameStep, AQueuedAsynchronousEventRunsInTheNextStepWithItsMap)
{
    ResetWorldState();
    struct W : World
    {
        W() : World(AsyncSource(), WithSeen()) { ObjectLists_Build(); }
        ~W() { Async_FreeAll(); }
    } w;
    g_AsyncSeen.clear();
    w.Create(0);
    w.Create(0);
    const int32_t map = DsMap_CreateWith(1, "k", 42.0, static_cast<const char*>(nullptr));
    Async_QueueEvent(map, 70);
    const int32_t below = DsMap_CreateWith(1, "k", 1.0, static_cast<const char*>(nullptr));
    Async_QueueEvent(below, 59); // runs no event but is removed
    const int32_t unused = DsMap_CreateWith(1, "k", 1.0, static_cast<const char*>(nullptr));
    Async_QueueEvent(unused, 65); // 65 is no asynchronous event
    EXPECT_EQ(g_AsyncLoad, -1);
    DoAStep();
    WaitForLockAttempts();
    ASSERT_EQ(g_AsyncSeen.size(), 2u); // both instances, once each
    for (const AsyncSeen& s : g_AsyncSeen)
    {
        EXPECT_EQ(s.asyncLoad, map);
        EXPECT_EQ(s.subtype, 70);
        EXPECT_EQ(s.value, 42.0);
        EXPECT_TRUE(s.locksFree) << "the event ran holding the list's locks";
    }
    EXPECT_EQ(g_AsyncLoad, -1);
    EXPECT_EQ(DsMap_Get(map), nullptr) << "the map is destroyed after the event";
    EXPECT_EQ(DsMap_Get(below), nullptr);
    EXPECT_EQ(DsMap_Get(unused), nullptr);
    EXPECT_EQ(RequestsQueued(), 0);
    DoAStep();
    EXPECT_EQ(g_AsyncSeen.size(), 2u);
}

TEST(GameStep, ATransferInProgressReportsEveryStepUntilItCompletes)
{
    ResetWorldState();
    struct W : World
    {
        W() : World(AsyncSource(), WithSeen()) { ObjectLists_Build(); }
        ~W() { Async_FreeAll(); }
    } w;
    g_AsyncSeen.clear();
    g_InProgressCompletions = 0;
    w.Create(0);
    HTTP_REQ_CONTEXT* request;
    {
        HttpMutexScope lock;
        request = new HTTP_REQ_CONTEXT("http://example.invalid/", 0, CountCompletion, nullptr, nullptr, true);
        request->m_status = ASYNC_STATUS_IN_PROGRESS;
        (new HTTP_REQ_CONTEXT(nullptr, 0, CountCompletion, nullptr, nullptr, true))->m_active = false;
    }
    DoAStep();
    DoAStep();
    WaitForLockAttempts();
    ASSERT_EQ(g_AsyncSeen.size(), 2u);
    EXPECT_EQ(g_AsyncSeen[0].subtype, 62);
    EXPECT_EQ(g_AsyncSeen[0].value, 1.0) << "\"status\" 1 while in progress";
    EXPECT_TRUE(g_AsyncSeen[0].locksFree && g_AsyncSeen[1].locksFree)
        << "the event ran holding the list's locks";
    EXPECT_EQ(DsMap_Get(g_AsyncSeen[0].asyncLoad), nullptr);
    EXPECT_EQ(g_InProgressCompletions, 0);
    {
        HttpMutexScope lock;
        request->m_status = ASYNC_STATUS_COMPLETE;
    }
    DoAStep();
    WaitForLockAttempts();
    EXPECT_EQ(g_InProgressCompletions, 1);
    EXPECT_EQ(g_AsyncSeen.size(), 3u);
    // The inactive request is passed over and stays.
    EXPECT_EQ(RequestsQueued(), 1);
}

// --- Friction and gravity ---

TEST(GameStep, FrictionAndGravity)
{
    struct Case
    {
        const char* what;
        float speed, direction, friction, gravity, gravityDirection;
        float speedAfter, hspeedAfter, vspeedAfter;
    };
    const Case cases[] = {
        {"friction slows", 3, 0, 1, 0, 270, 2, 2, 0},
        {"friction stops, never reverses", 0.5f, 0, 1, 0, 270, 0, 0, 0},
        {"friction on a negative speed", -3, 0, 1, 0, 270, -2, -2, 0},
        {"a standstill stays", 0, 0, 1, 0, 270, 0, 0, 0},
        {"gravity pulls down", 0, 0, 0, 2, 270, 2, 0, 2},
        {"gravity to the left", 0, 0, 0, 1, 180, 1, -1, 0},
        {"friction, then gravity", 4, 90, 1, 1, 270, 2, 0, -2},
    };
    for (const Case& c : cases)
    {
        CInstance* i = CInstance::New(1, -1, false, 0.0f, 0.0f);
        i->m_speed = c.speed;
        i->m_direction = c.direction;
        i->UpdateHVSpeed();
        i->m_friction = c.friction;
        i->m_gravity = c.gravity;
        i->m_gravityDirection = c.gravityDirection;
        i->ApplyFrictionGravity();
        EXPECT_NEAR(i->m_speed, c.speedAfter, 1e-5) << c.what;
        EXPECT_NEAR(i->m_hspeed, c.hspeedAfter, 1e-5) << c.what;
        EXPECT_NEAR(i->m_vspeed, c.vspeedAfter, 1e-5) << c.what;
        delete i;
    }
}

TEST(GameStep, GravityMovesInstancesInTheMotionStage)
{
    StepWorld w("object obj\nend\n");
    CInstance* i = w.Create(0, 0.0f, 10.0f, 10.0f);
    i->m_gravity = 1.0f;
    i->m_gravityDirection = 270.0f;
    DoAStep();
    DoAStep();
    EXPECT_FLOAT_EQ(i->m_vspeed, 2.0f);
    EXPECT_FLOAT_EQ(i->m_y, 13.0f); // 10 + 1 + 2
    EXPECT_FLOAT_EQ(i->m_direction, 270.0f);
}
