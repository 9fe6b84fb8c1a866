// Timelines: the stage with positive, zero and negative speeds and looping,
// moments that move the position or delete their own timeline, the table
// (holes left by a delete) and the moment operations, and the chunk reader
// on damaged files.
#include "Files/Code/Code_Exception.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_TestSupport.h"
#include "Files/Run/Run_Step.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "gamebuilder/Source.h"

#include <gtest/gtest.h>

using namespace objtest;

namespace
{

// A code block that traces "m" (the trace records event_number).
std::string Moment(const std::string& name)
{
    return TraceCode(name, "m");
}

// Timeline 0 has moments at the given times, each tracing its time.
std::string TimelineSource(const std::vector<int>& times)
{
    // Each moment shares the one code block, so only the recorded event number tells them apart.
    // The object and the timeline each come first of their kind, giving them index 0, which Runner
    // relies on.
    std::string source = Moment("tm") + "object obj\nend\ntimeline tl_main\n";
    for (int t : times)
        source += "    moment " + std::to_string(t) + " tm\n";
    return source + "end\n";
}

// Puts an instance of object 0 on timeline 0 with the running flag set, so the next stage picks it
// up. Tests that need a stopped, dead or differently linked instance change the returned one
// afterwards.
CInstance* Runner(World& w, float position, float speed, bool loop)
{
    CInstance* i = w.Create(0);
    PathAndTimelineState* s = i->PathState();
    s->timelineIndex = 0;
    s->timelinePosition = position;
    s->timelineSpeed = speed;
    i->m_instanceFlags |= INSTANCE_TIMELINE_RUNNING | (loop ? INSTANCE_TIMELINE_LOOPS : 0u);
    return i;
}

// The moments (times) each of n stages ran, one entry per stage.
std::vector<std::vector<int>> Steps(int n)
{
    std::vector<std::vector<int>> out;
    for (int k = 0; k < n; ++k)
    {
        // Without this clear an entry would also hold the moments of earlier stages. The traces of
        // the last stage stay in place after the return.
        Traces().clear();
        HandleTimelines();
        std::vector<int> ran;
        for (const TraceEntry& e : Traces())
            ran.push_back(e.eventNumber);
        out.push_back(ran);
    }
    return out;
}

using Ran = std::vector<std::vector<int>>;

} // namespace

TEST(TimeLine, SpeedsAndLooping)
{
    struct Case
    {
        const char* what;
        std::vector<int> times;
        float position, speed;
        bool loop;
        int steps;
        Ran expected;
    };
    // A forward stage covers position <= time < position + speed, a backward one position + speed
    // < time <= position. At speed -2 from 6 the first stage covers 4 < time <= 6 and runs 5, the
    // second covers 2 < time <= 4 and runs 3. At speed 1 with a loop, the stage that runs 10 moves
    // the position past the last moment, so the next one starts again at 0.
    const Case cases[] = {
        {"speed 1 with a loop",
         {0, 5, 10},
         0,
         1,
         true,
         13,
         {{0}, {}, {}, {}, {}, {5}, {}, {}, {}, {}, {10}, {0}, {}}},
        {"speed 1 without a loop runs past the end", {0, 2}, 0, 1, false, 4, {{0}, {}, {2}, {}}},
        {"speed 2.5 runs 0 <= time < 2.5", {0, 1, 2, 3}, 0, 2.5f, false, 2, {{0, 1, 2}, {3}}},
        {"speed -1 from 10 counts down, then loops",
         {0, 9, 10},
         10,
         -1,
         true,
         12,
         {{10}, {9}, {}, {}, {}, {}, {}, {}, {}, {}, {0}, {10}}},
        {"speed -2 from 6", {3, 5}, 6, -2, false, 3, {{5}, {3}, {}}},
    };
    for (const Case& c : cases)
    {
        World w(TimelineSource(c.times));
        Runner(w, c.position, c.speed, c.loop);
        EXPECT_EQ(Steps(c.steps), c.expected) << c.what;
    }
}

TEST(TimeLine, EventsNameTheTimelineAndTheMoment)
{
    World w(TimelineSource({4}));
    // Position 4 at speed 1 covers 4 <= time < 5, so a single stage reaches the moment.
    CInstance* i = Runner(w, 4, 1, false);
    // These values differ from those the moment runs with, so a stage that failed to put them back
    // would show below.
    g_EventObject = 7;
    g_EventType = 3;
    g_EventNumber = 1;
    HandleTimelines();
    ASSERT_EQ(Traces().size(), 1u);
    EXPECT_EQ(Traces()[0].eventObject, 0);
    EXPECT_EQ(Traces()[0].eventType, 100000);
    EXPECT_EQ(Traces()[0].eventNumber, 4);
    EXPECT_EQ(Traces()[0].selfId, i->m_id);
    EXPECT_EQ(Traces()[0].otherId, i->m_id);
    // The running event is restored afterwards.
    EXPECT_EQ(g_EventObject, 7);
    EXPECT_EQ(g_EventType, 3);
    EXPECT_EQ(g_EventNumber, 1);
}

TEST(TimeLine, SpeedZeroRunsWhatAJumpOfThePositionPassed)
{
    World w(TimelineSource({0, 2, 5, 6}));
    CInstance* i = Runner(w, 0, 0, false);
    // With no speed and no jump the covered range is empty, so even the moment at the current
    // position 0 does not run.
    EXPECT_EQ(Steps(2), (Ran{{}, {}}));
    i->m_pPathState->timelinePosition = 6;
    // The jump from 0 to 6 covers 0 <= time < 6: the moment at 6 is left out. The second stage
    // runs nothing because the jump has been used up by the first.
    EXPECT_EQ(Steps(2), (Ran{{0, 2, 5}, {}}));
    EXPECT_EQ(i->m_pPathState->timelinePosition, 6.0f);
}

TEST(TimeLine, SkipsInstancesThatDoNotRunOne)
{
    World w(TimelineSource({0}));
    // All three runners stand on the moment at 0, so any one that was not skipped would leave a
    // trace.
    CInstance* stopped = Runner(w, 0, 1, false);
    stopped->m_instanceFlags &= ~INSTANCE_TIMELINE_RUNNING;
    CInstance* dead = Runner(w, 0, 1, false);
    dead->m_instanceFlags |= INSTANCE_DEAD;
    CInstance* none = Runner(w, 0, 1, false);
    none->m_pPathState->timelineIndex = 3; // names no timeline
    HandleTimelines();
    EXPECT_TRUE(Traces().empty());
    // A skipped instance must not advance either: at speed 1 a stage that still moved it would
    // leave 1 here.
    EXPECT_EQ(stopped->m_pPathState->timelinePosition, 0.0f);
    EXPECT_EQ(none->m_pPathState->timelinePosition, 0.0f);
}

// A moment that sets timeline_position keeps it; one that deletes its own
// timeline finishes safely and the later moments of that step do not run.
TEST(TimeLine, MomentsThatChangeTheirTimeline)
{
    vmtest::GameOptions options;
    options.builtins.push_back({"jump",
                                [](RValue& r, CInstance* self, CInstance*, int, RValue*)
                                {
                                    CInstance::From(self)->m_pPathState->timelinePosition = 20;
                                    RValue_SetUndefined(&r);
                                },
                                0});
    options.builtins.push_back({"drop",
                                [](RValue& r, CInstance*, CInstance*, int, RValue*)
                                {
                                    // The index is fixed, so tl_drop must stay the second timeline
                                    // of the source below.
                                    TimeLine_Delete(1);
                                    RValue_SetUndefined(&r);
                                },
                                0});
    // The order of the timelines gives tl_jump index 0, tl_drop 1 and tl_after 2. The code of
    // tdrop traces only after its call to drop, which shows that the block runs on to its end once
    // its timeline is gone.
    World w(TraceCode("tm", "m") + R"(
code tjump
    call.i jump 0
    popz.v
    exit.i
end
code tdrop
    call.i drop 0
    popz.v
    push.s "after"
    pop.v.s global.trace_tag
    push.v global.trace_tag
    call.i trace 1
    popz.v
    exit.i
end
object obj
end
timeline tl_jump
    moment 1 tjump
    moment 2 tm
end
timeline tl_drop
    moment 0 tdrop
    moment 1 tm
end
timeline tl_after
    moment 0 tm
end
)",
            options);
    CInstance* a = Runner(w, 1, 3, false);
    HandleTimelines();
    // Adding the speed to the new position would give 23, and ignoring the jump would give 4.
    EXPECT_EQ(a->m_pPathState->timelinePosition, 20.0f) << "the stage does not add the speed";
    EXPECT_EQ(a->m_pPathState->timelinePreviousPosition, 1.0f);

    // Stops the first runner so that the traces below come from the second alone.
    a->m_instanceFlags &= ~INSTANCE_TIMELINE_RUNNING;
    Traces().clear();
    // Speed 5 from 0 covers both moments of tl_drop, so the missing trace of the one at 1 is due
    // to the delete and not to the range.
    CInstance* b = Runner(w, 0, 5, false);
    b->m_pPathState->timelineIndex = 1;
    HandleTimelines();
    EXPECT_EQ(TraceTags(), std::vector<std::string>{"after"});
    EXPECT_FALSE(TimeLine_Exists(1));
    // The hole keeps the later timeline at its index.
    EXPECT_EQ(TimeLine_Number(), 3);
    // TimeLine_Number counts the hole as a slot, while TimeLine_Count takes only the timelines
    // that exist.
    EXPECT_EQ(TimeLine_Count(), 2);
    EXPECT_STREQ(TimeLine_GetName(2), "tl_after");
    EXPECT_EQ(TimeLine_FindByName("tl_after"), 2);
    EXPECT_STREQ(TimeLine_GetName(1), "<undefined>");
}

TEST(TimeLine, TableAndMomentOperations)
{
    // The line "timeline -" leaves an empty slot at index 1, so "other" gets index 2.
    World w(TimelineSource({0, 5}) + "timeline -\ntimeline other\nend\n");
    EXPECT_EQ(TimeLine_Number(), 3);
    EXPECT_EQ(TimeLine_Count(), 2);
    EXPECT_FALSE(TimeLine_Exists(1));
    EXPECT_FALSE(TimeLine_Exists(-1));
    // Names are matched with their case.
    EXPECT_EQ(TimeLine_FindByName("OTHER"), -1);
    // A new timeline goes to the end of the table and does not fill the hole at 1.
    EXPECT_EQ(TimeLine_Add(), 3);
    EXPECT_STREQ(TimeLine_GetName(3), "__newtimeline3");

    CTimeLine* t = TimeLine_Data(0);
    t->AddMoment(3, 7);
    t->AddMoment(5, 8); // a moment at 5 exists: nothing is added
    t->AddMoment(-1, 9);
    ASSERT_EQ(t->GetCount(), 4);
    EXPECT_EQ((std::vector<int>{t->GetTime(0), t->GetTime(1), t->GetTime(2), t->GetTime(3)}),
              (std::vector<int>{-1, 0, 3, 5}));
    // The moment at time 3 has index 2 here, and script 7 gives slot 7 * 2 + 1 = 15.
    EXPECT_EQ(t->GetEvent(2), TimeLineSlot(7 * 2 + 1));
    // GetEvent and GetTime take an index, not a time; outside the range they give slot 0 and time
    // 0.
    EXPECT_EQ(t->GetEvent(4), TimeLineSlot(0));
    EXPECT_EQ(t->GetTime(-1), 0);
    // The first argument is an index: 3 is the moment at time 5, and script 2 gives slot 2 * 2 + 1
    // = 5.
    t->SetMomentScript(3, 2);
    EXPECT_EQ(t->GetEvent(3), TimeLineSlot(5));
    // ClearMoment takes a time, unlike SetMomentScript. It leaves -1, 3 and 5, and a time without
    // a moment changes nothing.
    t->ClearMoment(0);
    t->ClearMoment(42);
    EXPECT_EQ(t->GetCount(), 3);
    EXPECT_EQ(t->FindMoment(3), 1);

    // The searches the stage uses.
    EXPECT_EQ(t->FirstAtOrAfter(-5), 0);
    EXPECT_EQ(t->FirstAtOrAfter(3), 1);
    EXPECT_EQ(t->FirstAtOrAfter(3.5f), 2);
    // With no moment at or after the time the result is the count, one past the last index.
    EXPECT_EQ(t->FirstAtOrAfter(6), 3);
    // With no moment at or before the time the result is -1. An empty timeline gives 0 and -1 in
    // the same way, as checked below.
    EXPECT_EQ(t->LastAtOrBefore(-2), -1);
    EXPECT_EQ(t->LastAtOrBefore(4.9f), 1);
    EXPECT_EQ(t->LastAtOrBefore(99), 2);

    CTimeLine* other = TimeLine_Data(2);
    other->AddMoment(4, 1);
    other->ClearMoment(4);
    EXPECT_EQ(other->GetCount(), 0);
    EXPECT_EQ(other->FirstAtOrAfter(1), 0);
    EXPECT_EQ(other->LastAtOrBefore(1), -1);

    EXPECT_TRUE(TimeLine_Delete(0));
    EXPECT_FALSE(TimeLine_Delete(0));
    EXPECT_FALSE(TimeLine_Delete(99));
    EXPECT_STREQ(TimeLine_GetName(2), "other");
}

TEST(TimeLine, TheStepRunsTheStageOnlyWhileATimelineRuns)
{
    World w(TimelineSource({0, 1}));
    ObjectLists_Build();
    CInstance* i = Runner(w, 0, 1, false);
    DoAStep();
    EXPECT_EQ(Traces().size(), 1u);
    i->m_instanceFlags &= ~INSTANCE_TIMELINE_RUNNING;
    Traces().clear();
    DoAStep();
    EXPECT_TRUE(Traces().empty());
    // The first step moved the position to 1; a stage run in the second would have traced the
    // moment there and moved on to 2.
    EXPECT_EQ(i->m_pPathState->timelinePosition, 1.0f);
}

TEST(TimeLine, DamagedChunksAreLoadErrors)
{
    struct Case
    {
        const char* what;
        const char* malform;
        const char* error;
    };
    // Payload words: count, record offset; record {name, M, time, list}.
    const Case cases[] = {
        {"table past the chunk", "malform poke TMLN 0 1000", "timeline table (1000 timelines)"},
        {"record outside the file", "malform poke TMLN 4 0x7FFFFFF0", "timeline 0 lies outside the file"},
        {"name outside the file", "malform poke TMLN 8 0x7FFFFFF0", "name of timeline 0"},
        {"moments past the end", "malform poke TMLN 12 0x10000000", "moments of timeline 0"},
        {"actions outside the file", "malform poke TMLN 20 0x7FFFFFF0", "actions of moment 3"},
        {"times not ascending", "malform poke TMLN 24 2", "is not after the one before it"},
    };
    // The offsets of the pokes are in bytes, four to a word. Offset 24 is the time of the second
    // moment, so writing 2 there puts it after a moment at 3.
    for (const Case& c : cases)
    {
        const std::string source =
            Moment("tm") + "timeline t\n    moment 3 tm\n    moment 4 tm\nend\n" + c.malform + "\n";
        ResetWorldState();
        std::string error;
        try
        {
            // If the load does not throw, the message stays empty and both searches below fail.
            vmtest::Game game(source);
        }
        catch (const ZrTXSException& e)
        {
            error = e.Message();
        }
        // An exception out of the constructor means that the destructor of the game does not run,
        // so the timelines and the world and program state are cleared by hand before the next
        // case.
        TimeLine_FreeAll();
        ResetWorldState();
        vmtest::ResetProgramState();
        EXPECT_NE(error.find("Error on load\nTMLN: "), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
}
