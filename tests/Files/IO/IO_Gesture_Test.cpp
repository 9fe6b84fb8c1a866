// Touch gestures in the game step: taps, double taps, drags and flicks from
// the mouse, pinches and rotations from two devices, with their targets,
// their global forms and the maps that event_data names.
#include "IO_EventTestSupport.h"
#include "IO_TestSupport.h"

#include "Files/Code/Code_EventContext.h"
#include "Files/Code/Code_GCCollect.h"
#include "Files/Code/Code_Services.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/Object/Collision_TestSupport.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_TestSupport.h"
#include "Files/Run/Run_Step.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Platform/Clock/Clock_Test.h"

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace objtest;

namespace
{

// What one gesture event saw: its subtype, the instance it ran for, and
// its map.
struct Gesture
{
    int32_t subtype;
    int32_t self;
    std::map<std::string, double> map;
    int32_t mapIndex;
};
std::vector<Gesture> s_Seen;

void SeenBuiltin(RValue& result, CInstance* self, CInstance*, int, RValue*)
{
    Gesture g{CurrentEventContext.eventNumber, self != nullptr ? self->m_id : -1, {}, g_EventDataMap};
    g_DataServices.mapForEach(
        g_EventDataMap,
        [](const RValue* key, const RValue* value, void* user)
        { (*static_cast<std::map<std::string, double>*>(user))[key->str->Text()] = value->real; },
        &g.map);
    s_Seen.push_back(std::move(g));
    RValue_SetUndefined(&result);
}

// An object "watcher" with the gesture events of the subtypes given (and
// their global forms when asked).
std::string Game(const std::vector<int>& subtypes, const std::vector<int>& globals = {})
{
    std::string source = "code seen\n    call.i seen 0\n    popz.v\n    exit.i\nend\nobject watcher sprite=0\n";
    for (int s : subtypes)
        source += "    event gesture " + std::to_string(s) + " seen\n";
    source += "end\nobject everywhere\n";
    for (int s : globals)
        source += "    event gesture " + std::to_string(s) + " seen\n";
    return source + "end\n";
}

const std::vector<int> kAllSubtypes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

class Gestures : public InputTest
{
protected:
    void Start(const std::string& source, bool version2 = true)
    {
        vmtest::GameOptions options;
        options.builtins.push_back({"seen", SeenBuiltin, 0});
        world = std::make_unique<World>((version2 ? "" : "major_version 1\n") + source, options);
        ObjectLists_Build();
        // Sprite 0, a 20 x 20 square from the instance's position, is the
        // shape a gesture must land on to target the instance.
        sprites = std::make_unique<coltest::TestSprites>();
        sprites->Add(0, coltest::RectSprite(20, 20));
        m_collecting = GC_AutomaticCollection();
        GC_SetAutomaticCollection(false);
        s_Seen.clear();
    }
    void TearDown() override
    {
        Gestures_Reset();
        GC_SetAutomaticCollection(m_collecting);
        sprites.reset();
        world.reset();
        GC_ResetGenerations();
        InputTest::TearDown();
    }
    // One step of a 60-steps-a-second game; the gesture events it ran.
    std::vector<Gesture> Step()
    {
        TestClock_Advance(16667);
        s_Seen.clear();
        DoAStep();
        return s_Seen;
    }
    std::vector<Gesture> Steps(int n)
    {
        std::vector<Gesture> all;
        for (int i = 0; i < n; ++i)
            for (Gesture& g : Step())
                all.push_back(std::move(g));
        return all;
    }
    static std::vector<int32_t> Subtypes(const std::vector<Gesture>& seen)
    {
        std::vector<int32_t> out;
        for (const Gesture& g : seen)
            out.push_back(g.subtype);
        return out;
    }
    // A game whose watcher at (10, 10) has the tap event, and a quick click
    // on it: the events of the step that taps.
    std::vector<Gesture> TapOnAWatcher()
    {
        Start(Game({0}));
        world->Create(0, 0, 10, 10);
        device.MoveTo(15, 15);
        device.ButtonPress(1);
        Step();
        device.ButtonRelease(1);
        return Step();
    }
    // A device other than the mouse, as only playback feeds them.
    static void Touch(int32_t device, bool down, int32_t x, int32_t y)
    {
        g_IO.step.mouseDown[device][0] = down ? 1 : 0;
        g_IO.step.windowX[device] = x;
        g_IO.step.windowY[device] = y;
    }

    TestClockScope clock;
    std::unique_ptr<World> world;
    std::unique_ptr<coltest::TestSprites> sprites;
    bool m_collecting = true;
};

} // namespace

TEST_F(Gestures, AQuickClickIsATapAtItsPosition)
{
    Start(Game(kAllSubtypes, {64}));
    const int32_t under = world->Create(0, 0, 10, 10)->m_id;
    world->Create(0, 0, 200, 200);
    const int32_t global = world->Create(1, 0, 300, 300)->m_id;
    device.MoveTo(24, 25);
    device.ButtonPress(1);
    EXPECT_TRUE(Steps(3).empty());
    device.ButtonRelease(1);
    const std::vector<Gesture> seen = Step();
    ASSERT_EQ(Subtypes(seen), (std::vector<int32_t>{GESTURE_TAP, GESTURE_GLOBAL + GESTURE_TAP}));
    EXPECT_EQ(seen[0].self, under);
    EXPECT_EQ(seen[1].self, global);
    const std::map<std::string, double>& m = seen[0].map;
    EXPECT_EQ(m.size(), 21u); // the 20 single-finger keys and "tapcount"
    EXPECT_EQ(m.at("tapcount"), 1);
    EXPECT_EQ(m.at("touch"), 0);
    EXPECT_EQ(m.at("posX"), 24);
    EXPECT_EQ(m.at("posY"), 25);
    EXPECT_EQ(m.at("rawposX"), 24);
    EXPECT_EQ(m.at("guiposY"), 25);
    EXPECT_EQ(m.at("rawstartposX"), 24);
    EXPECT_EQ(m.at("viewstartposY"), 25);
    EXPECT_EQ(m.at("diffX"), 0);
    EXPECT_EQ(seen[1].map, m); // the global form has the same map
    // Nothing more comes of it.
    EXPECT_TRUE(Steps(20).empty());
    EXPECT_EQ(g_EventDataMap, -1);
}

TEST_F(Gestures, TwoQuickClicksCountTapsThenADoubleTap)
{
    Start(Game(kAllSubtypes));
    const int32_t under = world->Create(0, 0, 10, 10)->m_id;
    device.MoveTo(15, 15);
    device.ButtonPress(1);
    Steps(2);
    device.ButtonRelease(1);
    std::vector<Gesture> seen = Step();
    ASSERT_EQ(Subtypes(seen), (std::vector<int32_t>{GESTURE_TAP}));
    EXPECT_EQ(seen[0].map.at("tapcount"), 1);
    device.MoveTo(16, 15); // within 0.1 inch
    device.ButtonPress(1);
    EXPECT_TRUE(Step().empty());
    device.ButtonRelease(1);
    seen = Step();
    ASSERT_EQ(Subtypes(seen), (std::vector<int32_t>{GESTURE_TAP, GESTURE_DOUBLE_TAP}));
    EXPECT_EQ(seen[0].map.at("tapcount"), 2);
    EXPECT_EQ(seen[1].self, under);
    EXPECT_EQ(seen[1].map.at("posX"), 16);
    EXPECT_TRUE(Steps(20).empty());
}

TEST_F(Gestures, WithoutTapCountingTwoQuickClicksAreOnlyADoubleTap)
{
    Start(Game(kAllSubtypes));
    world->Create(0, 0, 10, 10);
    g_GestureSettings.tapCount = false;
    device.MoveTo(15, 15);
    std::vector<Gesture> seen;
    for (int click = 0; click < 2; ++click)
    {
        device.ButtonPress(1);
        for (Gesture& g : Step())
            seen.push_back(g);
        device.ButtonRelease(1);
        for (Gesture& g : Step())
            seen.push_back(g);
    }
    for (Gesture& g : Steps(20))
        seen.push_back(g);
    EXPECT_EQ(Subtypes(seen), (std::vector<int32_t>{GESTURE_DOUBLE_TAP}));
}

TEST_F(Gestures, AHeldButtonDragsToTheInstancesUnderItsStartAndAFastReleaseFlicks)
{
    Start(Game(kAllSubtypes));
    const int32_t start = world->Create(0, 0, 10, 10)->m_id;
    const int32_t end = world->Create(0, 0, 100, 10)->m_id;
    device.MoveTo(12, 12);
    device.ButtonPress(1);
    // Held still longer than the drag time (0.16 s).
    std::vector<Gesture> seen = Steps(11);
    ASSERT_EQ(Subtypes(seen), (std::vector<int32_t>{GESTURE_DRAG_START}));
    EXPECT_EQ(seen[0].self, start);
    EXPECT_EQ(seen[0].map.at("posX"), 12);
    EXPECT_EQ(seen[0].map.at("diffX"), 0);
    // Each step with movement is one dragging event; one without, none.
    device.MoveTo(20, 12);
    seen = Step();
    ASSERT_EQ(Subtypes(seen), (std::vector<int32_t>{GESTURE_DRAGGING}));
    EXPECT_EQ(seen[0].map.at("rawdiffX"), 8);
    EXPECT_TRUE(Step().empty());
    device.MoveTo(105, 15);
    seen = Step();
    ASSERT_EQ(Subtypes(seen), (std::vector<int32_t>{GESTURE_DRAGGING}));
    EXPECT_EQ(seen[0].self, start); // wherever the pointer has gone
    device.ButtonRelease(1);
    seen = Step();
    ASSERT_EQ(Subtypes(seen), (std::vector<int32_t>{GESTURE_DRAG_END, GESTURE_FLICK, GESTURE_FLICK}));
    EXPECT_EQ(seen[0].map.at("isflick"), 1);
    EXPECT_EQ(seen[0].self, start);
    EXPECT_EQ(seen[1].self, start);
    EXPECT_EQ(seen[2].self, end); // the flick's own targets are added
    EXPECT_EQ(seen[2].map.at("posX"), 105);
    EXPECT_EQ(seen[1].map, seen[0].map); // the flick has the drag end's map
}

TEST_F(Gestures, ASlowReleaseEndsTheDragWithoutAFlick)
{
    Start(Game(kAllSubtypes));
    world->Create(0, 0, 10, 10);
    device.MoveTo(12, 12);
    device.ButtonPress(1);
    Steps(11);
    device.MoveTo(13, 12); // 60 pixels a second: well under 2 inches a second
    Step();
    device.ButtonRelease(1);
    const std::vector<Gesture> seen = Step();
    ASSERT_EQ(Subtypes(seen), (std::vector<int32_t>{GESTURE_DRAG_END}));
    EXPECT_EQ(seen[0].map.at("isflick"), 0);
}

TEST_F(Gestures, TheEventMapLivesUntilTheNextStep)
{
    const std::vector<Gesture> seen = TapOnAWatcher();
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_GE(seen[0].mapIndex, 0);
    EXPECT_EQ(g_EventDataMap, -1); // only while the event runs
    EXPECT_NE(MapEntries(seen[0].mapIndex).find("tapcount=1"), std::string::npos);
    Step();
    EXPECT_EQ(MapEntries(seen[0].mapIndex), "<no map>");
}

// A game that destroys the event's map and makes its own, under the same
// index: the next step frees the gesture's map, not the game's.
TEST_F(Gestures, TheNextStepLeavesTheMapTheGameMadeUnderTheEventsIndex)
{
    const std::vector<Gesture> seen = TapOnAWatcher();
    ASSERT_EQ(seen.size(), 1u);
    const int32_t index = seen[0].mapIndex;
    g_DataServices.mapDestroy(index);
    ASSERT_EQ(g_DataServices.mapCreate(), index);
    g_DataServices.mapAddReal(index, "kept", 7);
    Step();
    EXPECT_NE(MapEntries(index).find("kept=7"), std::string::npos);
    g_DataServices.mapDestroy(index);
}

TEST_F(Gestures, OlderGamesHaveNoGestures)
{
    Start(Game(kAllSubtypes, {64}), false);
    world->Create(0, 0, 10, 10);
    world->Create(1, 0, 10, 10);
    device.MoveTo(15, 15);
    device.ButtonPress(1);
    Steps(2);
    device.ButtonRelease(1);
    EXPECT_TRUE(Steps(10).empty());
}

TEST_F(Gestures, TwoTouchesMovingApartPinchOut)
{
    Start(Game({6, 7, 8, 9, 10, 11, 12}));
    const int32_t middle = world->Create(0, 0, 110, 90)->m_id;
    Touch(1, true, 100, 100);
    Touch(2, true, 140, 100);
    Step();
    std::vector<Gesture> seen;
    for (int s = 1; s <= 4; ++s)
    {
        Touch(1, true, 100 - 10 * s, 100);
        Touch(2, true, 140 + 10 * s, 100);
        for (Gesture& g : Step())
            seen.push_back(g);
    }
    Touch(1, false, 60, 100);
    Touch(2, false, 180, 100);
    for (Gesture& g : Steps(3))
        seen.push_back(g);
    ASSERT_EQ(Subtypes(seen), (std::vector<int32_t>{GESTURE_PINCH_START, GESTURE_PINCH_OUT, GESTURE_PINCH_OUT,
                                                    GESTURE_PINCH_END}));
    for (const Gesture& g : seen)
        EXPECT_EQ(g.self, middle);
    const auto& start = seen[0].map;
    EXPECT_EQ(start.size(), 23u);
    EXPECT_EQ(start.at("touch1"), 1);
    EXPECT_EQ(start.at("touch2"), 2);
    EXPECT_EQ(start.at("rawmidpointX"), 120);
    EXPECT_EQ(start.at("relativescale"), 1);
    // 80 -> 100 -> 120 pixels apart.
    EXPECT_NEAR(seen[1].map.at("relativescale"), 100.0 / 80.0, 1e-4);
    EXPECT_NEAR(seen[2].map.at("relativescale"), 120.0 / 100.0, 1e-4);
    EXPECT_NEAR(seen[2].map.at("absolutescale"), 120.0 / 80.0, 1e-4);
    EXPECT_EQ(seen[3].map.at("absolutescale"), 1);
}

TEST_F(Gestures, TwoTouchesTurningAboutTheirMiddleRotate)
{
    Start(Game({6, 7, 8, 9, 10, 11, 12}));
    world->Create(0, 0, 110, 90);
    const double kStep = 3.0 * 3.14159265358979 / 180.0;
    const auto place = [&](int s, bool down)
    {
        const double a = s * kStep;
        Touch(1, down, int32_t(std::lround(120 - 40 * std::cos(a))), int32_t(std::lround(100 - 40 * std::sin(a))));
        Touch(2, down, int32_t(std::lround(120 + 40 * std::cos(a))), int32_t(std::lround(100 + 40 * std::sin(a))));
    };
    std::vector<Gesture> seen;
    for (int s = 0; s < 16; ++s)
    {
        place(s, true);
        for (Gesture& g : Step())
            seen.push_back(g);
    }
    place(16, false);
    for (Gesture& g : Steps(2))
        seen.push_back(g);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front().subtype, GESTURE_ROTATE_START);
    EXPECT_EQ(seen.back().subtype, GESTURE_ROTATE_END);
    double total = 0;
    for (size_t i = 1; i + 1 < seen.size(); ++i)
    {
        EXPECT_EQ(seen[i].subtype, GESTURE_ROTATING);
        // Whole pixels make each turn 3 degrees give or take one.
        EXPECT_NEAR(std::fabs(seen[i].map.at("relativeangle")), 3.0, 1.1);
        total += seen[i].map.at("relativeangle");
    }
    EXPECT_EQ(seen.front().map.at("rawpivotX"), 120);
    EXPECT_NEAR(seen.back().map.at("absoluteangle"), total, 1e-3);
    EXPECT_EQ(seen.back().map.at("relativeangle"), 0);
}
