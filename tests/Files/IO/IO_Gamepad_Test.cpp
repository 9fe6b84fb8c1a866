// The gamepad model: button and axis codes through the threshold and the
// dead zone, the previous step's values, and the connection events.
#include "IO_EventTestSupport.h"

#include "Files/IO/IO_Gamepad.h"
#include "Files/IO/IO_GamepadMapping.h"
#include "TestSupport/TestLog.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

// Checks how a gamepad turns raw button, axis and hat readings into values, edges and connection
// events. Each test starts with a four-slot table and one pad in slot 2 with 4 buttons, 3 axes and
// 1 hat. Step feeds it one complete reading, and the tests then query it by plain index or by a
// code with flag bits. The pad table and the event queue are global, so both are emptied before
// and after each test; leftovers would upset the exact event lists compared here.
class GamepadModel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Gamepad_Reset();
        DrainQueuedEvents();
        Gamepad_SetCount(4);
        // The table must be sized first, since creating a pad in a slot beyond its end returns
        // null. Slot 2 is also the pad_index expected in the events below.
        pad = Gamepad_Create(2);
        pad->SetCounts(4, 3, 1);
    }
    void TearDown() override
    {
        Gamepad_Reset();
        DrainQueuedEvents();
    }
    // Update receives bare pointers without lengths, so each vector needs at least as many entries
    // as the counts last given to SetCounts.
    void Step(std::vector<float> buttons, std::vector<float> axes, std::vector<int32_t> hats = {0})
    {
        pad->Update(buttons.data(), axes.data(), hats.data());
    }

    CGamepad* pad = nullptr;
};

} // namespace

TEST_F(GamepadModel, AxesThroughTheDeadZone)
{
    struct Case
    {
        float deadZone, value;
        double expected;
    };
    // What lies beyond the dead zone is stretched back to the full range, keeping its sign: 0.6
    // with a zone of 0.2 gives (0.6 - 0.2) / (1 - 0.2) = 0.5. With a zone of 1.0 that formula
    // would divide by zero, yet full deflection must still read as 1 or -1.
    const Case cases[] = {
        {0.2f, 0.1f, 0.0},  {0.2f, 0.6f, 0.5},   {0.2f, -1.0f, -1.0}, {0.2f, -0.2f, -0.0},
        {1.0f, 1.0f, 1.0},  {1.0f, -1.0f, -1.0}, {1.0f, 0.99f, 0.0},  {0.0f, 0.37f, 0.37},
        {0.0f, -0.5f, -0.5},
    };
    for (const Case& c : cases)
    {
        pad->m_axisDeadZone = c.deadZone;
        Step({0, 0, 0, 0}, {c.value, 0, 0});
        EXPECT_NEAR(pad->AxisValue(0), c.expected, 1e-6) << c.deadZone << " " << c.value;
        // The standard code of axis 0, and bit 15 turning it round.
        EXPECT_NEAR(pad->AxisValue(GP_CODE_FIRST_AXIS), c.expected, 1e-6);
        EXPECT_NEAR(pad->AxisValue(GP_CODE_INVERT | 0), -c.expected, 1e-6);
    }
}

TEST_F(GamepadModel, AxisCodesOutsideThePadReadZeroAndBit12ReadsAButton)
{
    Step({0.25f, 0.75f, 0, 0}, {0.5f, -0.5f, 0.125f});
    EXPECT_EQ(pad->AxisValue(3), 0.0);              // past the axis count
    EXPECT_EQ(pad->AxisValue(GP_CODE_LAST_AXIS), 0.0); // standard axis 3, absent
    EXPECT_EQ(pad->AxisValue(-1), 0.0);
    // In an axis query this bit selects a button, so the result is button 1's 0.75 and not axis
    // 1's -0.5. In a button query the same bit selects an axis.
    EXPECT_DOUBLE_EQ(pad->AxisValue(GP_CODE_HALF_AXIS | 1), 0.75);
    EXPECT_DOUBLE_EQ(pad->AxisValue(GP_CODE_HALF_AXIS | GP_CODE_INVERT | 1), -0.75);
    EXPECT_EQ(pad->AxisValue(GP_CODE_HALF_AXIS | 9), 0.0);
    EXPECT_DOUBLE_EQ(pad->AxisValue(GP_CODE_FIRST_AXIS + 2), 0.125);
}

TEST_F(GamepadModel, ButtonsAgainstTheThresholdWithTheStepBefore)
{
    struct Edges
    {
        bool held, pressed, released;
        bool operator==(const Edges&) const = default;
    };
    const auto edges = [&](int32_t code)
    { return Edges{pad->ButtonHeld(code), pad->ButtonPressed(code), pad->ButtonReleased(code)}; };
    Step({0.4f, 0, 0, 0}, {0, 0, 0});
    EXPECT_EQ(edges(0), (Edges{false, false, false}));
    // The default threshold is inclusive or lower: 0.5 already counts as held, while 0.4 did not.
    Step({0.5f, 0, 0, 0}, {0, 0, 0});
    EXPECT_EQ(edges(0), (Edges{true, true, false}));
    EXPECT_EQ(edges(GP_CODE_FIRST_BUTTON), (Edges{true, true, false})); // the same button
    Step({0.9f, 0, 0, 0}, {0, 0, 0});
    EXPECT_EQ(edges(0), (Edges{true, false, false}));
    Step({0.1f, 0, 0, 0}, {0, 0, 0});
    EXPECT_EQ(edges(0), (Edges{false, false, true}));
    EXPECT_FLOAT_EQ(float(pad->ButtonValue(0)), 0.1f);
    // The threshold is applied on reading, to both stored steps, without a new Update. The button
    // went from 0.9 to 0.1: at 0.05 both count as down, so it is held with no edge, and at 0.95
    // neither does.
    pad->m_buttonThreshold = 0.05f;
    EXPECT_EQ(edges(0), (Edges{true, false, false}));
    pad->m_buttonThreshold = 0.95f;
    EXPECT_EQ(edges(0), (Edges{false, false, false}));
    // Codes the pad has no button for, and negative codes.
    for (int32_t code : {4, GP_CODE_FIRST_BUTTON + 4, GP_CODE_LAST_BUTTON, -1, -32769})
    {
        EXPECT_EQ(edges(code), (Edges{false, false, false})) << code;
        EXPECT_EQ(pad->ButtonValue(code), 0.0) << code;
    }
}

TEST_F(GamepadModel, HalfAxisButtonCodesThroughTheDeadZone)
{
    pad->m_axisDeadZone = 0.25f;
    Step({0, 0, 0, 0}, {0.2f, -0.8f, 0.6f});
    const int32_t positive = GP_CODE_HALF_AXIS, negative = GP_CODE_HALF_AXIS | GP_CODE_NEGATIVE_HALF;
    struct Case
    {
        int32_t code;
        double value;
        bool held;
    };
    // Button queries cut off at the dead zone but do not rescale: -0.8 with a zone of 0.25 reads
    // 0.8, where an axis query's stretching would give about 0.73. The negative half reports its
    // magnitude as a positive value.
    const Case cases[] = {
        {positive | 0, 0.0, false},  // inside the dead zone
        {positive | 1, 0.0, false},  // the other half
        {negative | 1, 0.8, true},
        {positive | 2, 0.6, true},
        {negative | 2, 0.0, false},
        {positive | GP_CODE_HALF_SPARE | 2, 0.6, true},
        {positive | 3, 0.0, false}, // no such axis
    };
    for (const Case& c : cases)
    {
        EXPECT_NEAR(pad->ButtonValue(c.code), c.value, 1e-6) << std::hex << c.code;
        EXPECT_EQ(pad->ButtonHeld(c.code), c.held) << std::hex << c.code;
    }
    EXPECT_TRUE(pad->ButtonPressed(negative | 1));
    // The release is found from the previous step's axis values, so those have to be kept just
    // like the buttons'.
    Step({0, 0, 0, 0}, {0.2f, 0.0f, 0.6f});
    EXPECT_TRUE(pad->ButtonReleased(negative | 1));
}

TEST_F(GamepadModel, HatsAndCountsFollowTheUpdates)
{
    Step({0, 0, 0, 0}, {0, 0, 0}, {GP_HAT_UP | GP_HAT_LEFT});
    EXPECT_EQ(pad->HatValue(0), 9);
    EXPECT_EQ(pad->HatValue(1), 0);
    EXPECT_EQ(pad->HatValue(-1), 0);
    // Buttons and hats grow while axes shrink from three to one, so axis 1, valid until now, must
    // read zero afterwards.
    pad->SetCounts(6, 1, 2);
    const std::vector<float> buttons(6, 1.0f), axes(1, -1.0f);
    const std::vector<int32_t> hats = {GP_HAT_DOWN, GP_HAT_RIGHT};
    pad->Update(buttons.data(), axes.data(), hats.data());
    EXPECT_TRUE(pad->ButtonHeld(5));
    EXPECT_EQ(pad->HatValue(1), GP_HAT_RIGHT);
    EXPECT_EQ(pad->AxisValue(0), -1.0);
    EXPECT_EQ(pad->AxisValue(1), 0.0);
}

TEST_F(GamepadModel, ConnectionChangesQueueSystemEventsAndLosingClearsTheValues)
{
    pad->SetConnected(true);
    // Repeating the same state queues nothing; the list below has a single discovered event.
    pad->SetConnected(true);
    Step({1, 1, 1, 1}, {0.5f, 0.5f, 0.5f}, {GP_HAT_UP});
    // The second identical step puts the held buttons into the previous values too. If losing the
    // pad cleared just the current ones, button 0 would read as released.
    Step({1, 1, 1, 1}, {0.5f, 0.5f, 0.5f}, {GP_HAT_UP});
    pad->SetConnected(false);
    EXPECT_FALSE(pad->ButtonHeld(0));
    EXPECT_FALSE(pad->ButtonReleased(0)); // the step before went too
    EXPECT_EQ(pad->AxisValue(0), 0.0);
    EXPECT_EQ(pad->HatValue(0), 0);
    EXPECT_EQ(DrainQueuedEvents(), (std::vector<QueuedEvent>{
                                       {75, "event_type=gamepad discovered pad_index=2"},
                                       {75, "event_type=gamepad lost pad_index=2"},
                                   }));

    // After a restart every connected pad is announced again.
    Gamepad_Create(0)->SetConnected(true);
    pad->SetConnected(true);
    // Discards the events from connecting, so that what follows comes from Gamepad_ReportConnected
    // alone.
    DrainQueuedEvents();
    Gamepad_ReportConnected();
    EXPECT_EQ(DrainQueuedEvents(), (std::vector<QueuedEvent>{
                                       {75, "event_type=gamepad discovered pad_index=0"},
                                       {75, "event_type=gamepad discovered pad_index=2"},
                                   }));

    // A pad outside the table reports its slot as -1.
    CGamepad loose(7);
    // The 7 given to the constructor does not reach the event.
    loose.SetConnected(true);
    EXPECT_EQ(DrainQueuedEvents(),
              (std::vector<QueuedEvent>{{75, "event_type=gamepad discovered pad_index=-1"}}));
}

TEST_F(GamepadModel, TheTableLogsItsSizeAndDropsWhatItShrinksOff)
{
    // Capturing begins after SetUp, whose own resize is therefore not in the text. Setting the
    // size it already has is still logged.
    MainLogCapture log;
    Gamepad_SetCount(4);
    // This drops slot 2, so the fixture's pad pointer must not be used from here on.
    Gamepad_SetCount(2);
    EXPECT_EQ(log.Text(), "Attempting to set gamepadcount to 4\nAttempting to set gamepadcount to 2\n");
    EXPECT_EQ(Gamepad_Count(), 2);
    EXPECT_EQ(Gamepad_Get(2), nullptr);
    EXPECT_EQ(Gamepad_Create(2), nullptr);
    EXPECT_EQ(Gamepad_Get(-1), nullptr);
    Gamepad_SetCount(3);
    EXPECT_EQ(Gamepad_Get(2), nullptr); // new slots are empty
}

TEST_F(GamepadModel, ATestMappingIsFreedWhenReplacedAndListedOnesAreKept)
{
    Gamepad_AddMappingString("030000005e0400008e02000010010000,Listed,a:b0,platform:Linux");
    // The same 16 bytes as the hex digits that open the listed mapping, in the same order.
    const uint8_t guid[16] = {0x03, 0, 0, 0, 0x5e, 0x04, 0, 0, 0x8e, 0x02, 0, 0, 0x10, 0x01, 0, 0};
    pad->SetMapping(Gamepad_ParseMapping("g,Test,a:b1")); // freed by the next line (the leak check sees it)
    // Setting the GUID stores it as lowercase hex and picks the listed mapping with that text,
    // replacing the parsed one. The parsed mapping belonged to the pad alone.
    pad->SetGuid(guid);
    ASSERT_NE(pad->m_mapping, nullptr);
    EXPECT_STREQ(pad->m_mapping->name, "Listed");
    EXPECT_EQ(pad->m_guid, "030000005e0400008e02000010010000");
    // The list owns its entry, so letting go of it here must leave the count at 1. That count also
    // shows that parsing a mapping does not list it.
    pad->SetMapping(nullptr);
    EXPECT_EQ(Gamepad_MappingCount(), 1);
}
