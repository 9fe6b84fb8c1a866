// Keyboard and mouse events in the game step: which instances get which
// event, in which order, in games of both header versions; the instances
// under the mouse are those whose sprite's shape holds the pointer.
#include "IO_TestSupport.h"

#include "Files/Code/Code_GCCollect.h"
#include "Files/IO/IO_Dispatch.h"
#include "Files/Object/Collision_TestSupport.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_TestSupport.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Step.h"
#include "Files/Runner/Runner_GameFile.h"

#include <X11/keysym.h>

#include <string>
#include <vector>

using namespace objtest;

namespace
{

// spawn(object): a new instance of the object at (0, 0).
void SpawnBuiltin(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    Command_CreateInstanceDepth(int32_t(args[0].real), 0, nullptr, 0.0f, 0.0f);
    RValue_SetUndefined(&result);
}

// A game in a world whose objects show sprite 0, a 10 x 10 square from the
// instance's position, on the test device, with its events run by whole
// game steps.
class InputEvents : public InputTest
{
protected:
    void Start(const std::string& source, bool version2)
    {
        vmtest::GameOptions options;
        options.builtins.push_back({"spawn", SpawnBuiltin, 1});
        world = std::make_unique<World>((version2 ? "" : "major_version 1\n") + source, options);
        ObjectLists_Build();
        ASSERT_EQ(g_GameFile.version2Mode, version2);
        sprites = std::make_unique<coltest::TestSprites>();
        sprites->Add(0, coltest::RectSprite(10, 10));
        // The events are what is looked at here; the collector's slices of
        // the step would only carry a collection in progress past the world
        // that these tests delete at their end.
        m_collecting = GC_AutomaticCollection();
        GC_SetAutomaticCollection(false);
    }
    void TearDown() override
    {
        GC_SetAutomaticCollection(m_collecting);
        sprites.reset();
        world.reset();
        // The collector's sets may still name the instances just deleted.
        GC_ResetGenerations();
        InputTest::TearDown();
    }
    // One game step; the tags its events traced.
    std::vector<std::string> Step()
    {
        Traces().clear();
        DoAStep();
        return TraceTags();
    }

    std::unique_ptr<World> world;
    std::unique_ptr<coltest::TestSprites> sprites;
    bool m_collecting = true;
};

// One object with the events, each tracing its tag; it shows sprite 0
// unless told otherwise.
std::string Events(const std::vector<std::pair<std::string, std::string>>& events,
                   const std::string& objectKeys = "sprite=0")
{
    std::string source = "object obj " + objectKeys + "\n";
    std::string code;
    for (const auto& [event, tag] : events)
    {
        const std::string name = "ev_" + std::to_string(code.size());
        code += TraceCode(name, tag);
        source += "    event " + event + " " + name + "\n";
    }
    return code + source + "end\n";
}

const std::vector<std::pair<std::string, std::string>> kKeyboardEvents = {
    {"keyboard 65", "held A"},   {"keypress 65", "press A"},   {"keyrelease 65", "release A"},
    {"keyboard 66", "held B"},   {"keypress 66", "press B"},   {"keyrelease 66", "release B"},
    {"keyboard 1", "any held"},  {"keypress 1", "any press"},  {"keyrelease 1", "any release"},
    {"keyboard 0", "none held"}, {"keypress 0", "none press"}, {"keyrelease 0", "none release"},
    {"alarm 0", "alarm"},        {"step 0", "step"},           {"keyboard 7", "held 7"},
};

} // namespace

TEST_F(InputEvents, KeyboardEventsComeAfterTheAlarmsPerKeyInAscendingOrder)
{
    Start(Events(kKeyboardEvents), false);
    CInstance* i = world->Create(0);
    i->SetAlarm(0, 1);
    EXPECT_EQ(Step(), (std::vector<std::string>{"alarm", "none held", "none press", "none release", "step"}));

    device.KeyPress(XK_b, 'b');
    device.KeyPress(XK_a, 'a');
    EXPECT_EQ(Step(), (std::vector<std::string>{"held A", "press A", "held B", "press B", "any held",
                                                "any press", "none release", "step"}));
    EXPECT_EQ(Step(), (std::vector<std::string>{"held A", "held B", "any held", "none press", "none release",
                                                "step"}));
    device.KeyRelease(XK_a, 'a');
    EXPECT_EQ(Step(), (std::vector<std::string>{"release A", "held B", "any held", "none press",
                                                "any release", "step"}));
    // Pressed and released between two steps: held, pressed and released.
    device.KeyRelease(XK_b, 'b');
    device.KeyPress(XK_a, 'a');
    device.KeyRelease(XK_a, 'a');
    EXPECT_EQ(Step(), (std::vector<std::string>{"held A", "press A", "release A", "release B", "any held",
                                                "any press", "any release", "step"}));
    // Codes below 8 make no key events; a key 2-7 still counts as a key.
    X11_KeyDown(7);
    EXPECT_EQ(Step(), (std::vector<std::string>{"none held", "none press", "none release", "step"}));
}

TEST_F(InputEvents, KeysAbove128RaiseTheirEventsInKeyOrder)
{
    Start(Events({{"keypress 16", "press shift"},
                  {"keypress 129", "press F12"},
                  {"keyboard 160", "held left shift"},
                  {"keypress 160", "press left shift"},
                  {"keyrelease 129", "release F12"},
                  {"keyrelease 160", "release left shift"},
                  {"keypress 190", "press period"},
                  {"keyrelease 255", "release 255"}}),
          true);
    world->Create(0);
    // Left shift is also shift (16); F12 is 129.
    device.KeyPress(XK_Shift_L);
    device.KeyPress(XK_F12);
    EXPECT_EQ(Step(),
              (std::vector<std::string>{"press shift", "press F12", "held left shift", "press left shift"}));
    device.KeyRelease(XK_F12);
    device.KeyRelease(XK_Shift_L);
    EXPECT_EQ(Step(), (std::vector<std::string>{"release F12", "release left shift"}));
    device.KeyPress(XK_period, '.');
    X11_KeyDown(255);
    X11_KeyUp(255);
    EXPECT_EQ(Step(), (std::vector<std::string>{"press period", "release 255"}));
}

TEST_F(InputEvents, PlaybackAnyKeyFlagsCountAsKeys)
{
    Start(Events(kKeyboardEvents), true);
    world->Create(0);
    // Playback fills these after the update; the stage reads them as given.
    IO_Update();
    g_IO.step.pressedAny = 1;
    HandleKeyboard();
    EXPECT_EQ(TraceTags(), (std::vector<std::string>{"any held", "any press", "none release"}));
    Traces().clear();
    g_IO.step.pressedAny = 0;
    g_IO.step.releasedAny = 1;
    HandleKeyboard();
    EXPECT_EQ(TraceTags(), (std::vector<std::string>{"none held", "none press", "any release"}));
}

namespace
{

const std::vector<std::pair<std::string, std::string>> kMouseEvents = {
    {"mouse 0", "left held"},
    {"mouse 1", "right held"},
    {"mouse 3", "no button"},
    {"mouse 4", "left pressed"},
    {"mouse 5", "right pressed"},
    {"mouse 7", "left released"},
    {"mouse 12", "any pressed"},
    {"mouse 13", "any released"},
    {"mouse 50", "global left held"},
    {"mouse 51", "global right held"},
    {"mouse 53", "global left pressed"},
    {"mouse 54", "global right pressed"},
    {"mouse 56", "global left released"},
    {"mouse 60", "wheel up"},
    {"mouse 61", "wheel down"},
};

} // namespace

TEST_F(InputEvents, AnOlderGameSendsHeldButtonsBeforePressedOnes)
{
    Start(Events(kMouseEvents), false);
    world->Create(0, 0.0f, 100.0f, 100.0f);
    device.MoveTo(105, 105);
    device.ButtonPress(1);
    EXPECT_EQ(Step(), (std::vector<std::string>{"left held", "global left held", "left pressed",
                                                "any pressed", "global left pressed"}));
    device.ButtonRelease(1);
    EXPECT_EQ(Step(), (std::vector<std::string>{"no button", "left released", "any released",
                                                "global left released"}));
}

TEST_F(InputEvents, AVersionTwoGameSendsPressedButtonsBeforeHeldOnes)
{
    Start(Events(kMouseEvents), true);
    world->Create(0, 0.0f, 100.0f, 100.0f);
    device.MoveTo(105, 105);
    device.ButtonPress(1);
    EXPECT_EQ(Step(), (std::vector<std::string>{"left pressed", "any pressed", "global left pressed",
                                                "left held", "global left held"}));
    // Left and right pressed in one step: "any pressed" once for each.
    device.ButtonRelease(1);
    Step();
    device.ButtonPress(1);
    device.ButtonPress(3); // X button 3 is the right button
    EXPECT_EQ(Step(),
              (std::vector<std::string>{"left pressed", "any pressed", "global left pressed", "right pressed",
                                        "any pressed", "global right pressed", "left held",
                                        "global left held", "right held", "global right held"}));
}

TEST_F(InputEvents, OnlyInstancesUnderTheMouseGetItsButtonsButEveryInstanceGetsTheGlobalOnes)
{
    Start(Events(kMouseEvents), true);
    CInstance* under = world->Create(0, 0.0f, 100.0f, 100.0f);
    CInstance* away = world->Create(0, 0.0f, 300.0f, 300.0f);
    device.MoveTo(105, 105);
    device.ButtonPress(1);
    Step();
    std::vector<std::pair<std::string, int32_t>> seen;
    for (const TraceEntry& e : Traces())
        seen.emplace_back(e.tag, e.selfId);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, int32_t>>{{"left pressed", under->m_id},
                                                                  {"any pressed", under->m_id},
                                                                  {"any pressed", away->m_id},
                                                                  {"global left pressed", under->m_id},
                                                                  {"global left pressed", away->m_id},
                                                                  {"left held", under->m_id},
                                                                  {"global left held", under->m_id},
                                                                  {"global left held", away->m_id}}));
    // The wheel reaches every instance, wherever the mouse is; the side
    // buttons make no events.
    device.ButtonRelease(1);
    Step();
    device.MoveTo(500, 500);
    device.Wheel(true);
    device.ButtonPress(8);
    EXPECT_EQ(Step(), (std::vector<std::string>{"wheel up", "wheel up"}));
    device.Wheel(false);
    EXPECT_EQ(Step(), (std::vector<std::string>{"wheel down", "wheel down"}));
}

TEST_F(InputEvents, MouseEnterAndLeaveFollowThePointer)
{
    Start(Events({{"mouse 10", "enter"}, {"mouse 11", "leave"}}), true);
    device.MoveTo(105, 105);
    world->Create(0, 0.0f, 100.0f, 100.0f); // under the mouse when made
    world->Create(0, 0.0f, 300.0f, 300.0f); // never under it
    EXPECT_EQ(Step(), (std::vector<std::string>{"enter"}));
    EXPECT_EQ(Step(), (std::vector<std::string>{}));
    device.MoveTo(106, 101);
    EXPECT_EQ(Step(), (std::vector<std::string>{}));
    device.MoveTo(50, 50);
    EXPECT_EQ(Step(), (std::vector<std::string>{"leave"}));
    EXPECT_EQ(Step(), (std::vector<std::string>{}));
    device.MoveTo(305, 305);
    EXPECT_EQ(Step(), (std::vector<std::string>{"enter"}));
}

TEST_F(InputEvents, AnInstanceMadeByAnEventGetsNothingFromThatPass)
{
    // Each press of A makes one more instance of the object in its press
    // event; the new one gets the press from the next press on.
    const std::string source = TraceCode("ev_held", "held") + R"(
code ev_press
    push.s "press"
    pop.v.s global.trace_tag
    push.v global.trace_tag
    call.i trace 1
    popz.v
    push.i 0
    conv.i.v
    call.i spawn 1
    popz.v
    exit.i
end
object obj
    event keypress 65 ev_press
    event keyboard 65 ev_held
end
)";
    Start(source, true);
    world->Create(0);
    device.KeyPress(XK_a, 'a');
    EXPECT_EQ(Step(), (std::vector<std::string>{"held", "press"}));
    device.KeyRelease(XK_a, 'a');
    device.KeyPress(XK_a, 'a');
    EXPECT_EQ(Step(), (std::vector<std::string>{"held", "held", "press", "press"}));
}

TEST_F(InputEvents, AnInstanceWithoutASpriteIsNeverUnderTheMouse)
{
    Start(Events(kMouseEvents, ""), true);
    world->Create(0, 0.0f, 100.0f, 100.0f);
    device.MoveTo(100, 100);
    device.ButtonPress(1);
    EXPECT_EQ(Step(), (std::vector<std::string>{"any pressed", "global left pressed", "global left held"}));
}
