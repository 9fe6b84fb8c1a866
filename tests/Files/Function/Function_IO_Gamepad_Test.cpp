// The gamepad builtins: their table, and what each gives for pads in and
// outside the table.
#include "Function_TestSupport.h"

#include "Files/Function/Function_IO_Gamepad.h"
#include "Files/IO/IO_Gamepad.h"
#include "Files/IO/IO_GamepadMapping.h"
#include "TestSupport/TestFileArea.h"
#include "TestSupport/TestLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace fntest;

namespace
{

// Fixture for the tests that call the builtins by name. SetUp leaves a table of 4 pad slots in
// which slot 1 is connected and holds one set of readings, slot 2 is filled but not connected, and
// slots 0 and 3 are empty. Ids such as -1, 7, 9, 42 and 99 therefore lie outside the table, and
// the tests use them for that.
class GamepadBuiltins : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The builtin and pad tables are global, so both are emptied and refilled here; otherwise
        // a test would depend on what ran before it.
        Builtin_FreeAll();
        InitGamepadFunctions();
        Gamepad_Reset();
        // The count sets which ids are in the table, here 0 to 3, and is what
        // gamepad_get_device_count reports.
        Gamepad_SetCount(4);
        pad = Gamepad_Create(1);
        pad->SetCounts(17, 4, 1);
        pad->SetConnected(true);
        // Update takes bare pointers without lengths, so these arrays must match the 17 buttons, 4
        // axes and 1 hat given to SetCounts. The 0.6 on axis 0 is chosen to lie above the button
        // threshold of 0.5, which makes that half axis count as a pressed button although the 17
        // real buttons are at 0.
        const std::vector<float> buttons(17, 0.0f), axes = {0.6f, -0.1f, 0.0f, 0.0f};
        const int32_t hat = GP_HAT_DOWN;
        pad->Update(buttons.data(), axes.data(), &hat);
        Gamepad_Create(2)->SetCounts(5, 5, 5); // probed, not connected
    }
    void TearDown() override
    {
        Gamepad_Reset();
        Builtin_FreeAll();
    }
    static double Real(const char* name, std::initializer_list<Value> args = {}) { return Call(name, args).Real(); }
    static std::string Text(const char* name, std::initializer_list<Value> args = {})
    {
        return Call(name, args).Text();
    }

    // Points at the pad in slot 1, so that a test can set or read state the builtins do not
    // expose. The fixture never deletes it, and it must not be used after Gamepad_Reset.
    CGamepad* pad = nullptr;
    // As a member it is built before SetUp and destroyed after TearDown, so it covers the whole
    // test.
    MainLogCapture log;
};

} // namespace

TEST(GamepadRegistration, The29BuiltinsInTheirOrder)
{
    // The whole table is compared at once, so a missing, extra, renamed or moved builtin fails,
    // and so does a changed argument count. Both spellings, color and colour, have entries of
    // their own.
    EXPECT_EQ(RegisteredBy(InitGamepadFunctions),
              (Table{{"gamepad_is_supported", 0},
                     {"gamepad_get_device_count", 0},
                     {"gamepad_is_connected", 1},
                     {"gamepad_get_description", 1},
                     {"gamepad_get_button_threshold", 1},
                     {"gamepad_set_button_threshold", 2},
                     {"gamepad_get_axis_deadzone", 1},
                     {"gamepad_set_axis_deadzone", 2},
                     {"gamepad_button_count", 1},
                     {"gamepad_axis_count", 1},
                     {"gamepad_hat_count", 1},
                     {"gamepad_button_check", 2},
                     {"gamepad_button_check_pressed", 2},
                     {"gamepad_button_check_released", 2},
                     {"gamepad_button_value", 2},
                     {"gamepad_axis_value", 2},
                     {"gamepad_hat_value", 2},
                     {"gamepad_remove_mapping", 1},
                     {"gamepad_test_mapping", 2},
                     {"gamepad_get_mapping", 1},
                     {"gamepad_get_guid", 1},
                     {"gamepad_set_vibration", 3},
                     {"gamepad_add_hardware_mapping_from_string", 1},
                     {"gamepad_add_hardware_mapping_from_file", 1},
                     {"gamepad_get_hardware_mappings", 0},
                     {"gamepad_set_color", 2},
                     {"gamepad_set_colour", 2},
                     {"gamepad_set_option", 3},
                     {"gamepad_get_option", 2}}));
}

TEST_F(GamepadBuiltins, NumericQueriesForPadsInAndOutsideTheTable)
{
    struct Case
    {
        const char* builtin;
        std::vector<double> args;
        double expected;
    };
    // Bad ids and indices give 0 here instead of an error. 32785 reads axis 0 (0.6) while plain 1
    // reads axis 1 (-0.1), so both ways of naming an axis are covered; index 4 is one past the
    // last of the 4 axes.
    const Case cases[] = {
        {"gamepad_is_supported", {}, 1},
        {"gamepad_get_device_count", {}, 4},
        {"gamepad_is_connected", {1}, 1},
        {"gamepad_is_connected", {2}, 0},
        {"gamepad_is_connected", {0}, 0}, // an empty slot
        {"gamepad_is_connected", {99}, 0},
        {"gamepad_get_button_threshold", {1}, 0.5},
        {"gamepad_get_button_threshold", {-1}, 0},
        {"gamepad_get_axis_deadzone", {1}, 0},
        {"gamepad_button_count", {1}, 17},
        {"gamepad_axis_count", {1}, 4},
        {"gamepad_hat_count", {1}, 1},
        {"gamepad_button_count", {2}, 0}, // counts only while connected
        {"gamepad_hat_count", {2}, 0},
        {"gamepad_button_count", {7}, 0},
        {"gamepad_axis_value", {1, 32785}, 0.6f},
        {"gamepad_axis_value", {1, 1}, -0.1f},
        {"gamepad_axis_value", {1, 4}, 0},
        {"gamepad_axis_value", {9, 0}, 0},
        {"gamepad_hat_value", {1, 0}, GP_HAT_DOWN},
        {"gamepad_hat_value", {1, 1}, 0},
        {"gamepad_hat_value", {9, 0}, 0},
        {"gamepad_button_check", {1, 32769}, 0},
        {"gamepad_button_check", {9, 0}, 0},
        {"gamepad_button_value", {1, 0x1000}, 0.6f}, // the positive half of axis 0
        {"gamepad_button_check", {1, 0x1000}, 1},
        {"gamepad_button_check_pressed", {1, 0x1000}, 1},
        {"gamepad_button_check_released", {1, 0x1000}, 0},
    };
    for (const Case& c : cases)
    {
        // Turns the doubles into script values, since the cases vary in argument count and cannot
        // be written as one fixed call.
        std::vector<Value> args(c.args.begin(), c.args.end());
        // The tolerance absorbs the float to double conversion of values such as 0.6f.
        EXPECT_NEAR(CallArgs(c.builtin, args).Real(), c.expected, 1e-6) << c.builtin << " " << c.args.size();
    }
}

TEST_F(GamepadBuiltins, ThresholdAndDeadZoneRangesAreErrorsOnlyForPadsInTheTable)
{
    // CallError gives the error text, or an empty string when the call raised none. The same 1.5
    // that fails for pad 1 is ignored for pad 99.
    EXPECT_EQ(CallError("gamepad_set_button_threshold", {1, 1.5}), "Button threshold is outside the accepted range");
    EXPECT_EQ(CallError("gamepad_set_button_threshold", {1, -0.1}), "Button threshold is outside the accepted range");
    EXPECT_EQ(CallError("gamepad_set_axis_deadzone", {1, 2.0}), "Axis dead zone is outside the accepted range");
    EXPECT_EQ(CallError("gamepad_set_button_threshold", {99, 1.5}), "");
    EXPECT_EQ(CallError("gamepad_set_axis_deadzone", {-1, 7.0}), "");
    Call("gamepad_set_button_threshold", {1, 0.25});
    Call("gamepad_set_axis_deadzone", {1, 0.2});
    // 0.25 is exact in binary and can be compared with EXPECT_EQ; 0.2 is not, hence the tolerance
    // on the next line.
    EXPECT_EQ(Real("gamepad_get_button_threshold", {1}), 0.25);
    EXPECT_NEAR(Real("gamepad_get_axis_deadzone", {1}), 0.2, 1e-6);
    // What lies beyond the dead zone is stretched back to the full range: (0.6 - 0.2) / (1 - 0.2)
    // = 0.5. Axis 1 at -0.1 lies inside the zone and reads 0.
    EXPECT_NEAR(Real("gamepad_axis_value", {1, 0}), 0.5, 1e-6);
    EXPECT_EQ(Real("gamepad_axis_value", {1, 1}), 0.0);
}

TEST_F(GamepadBuiltins, TextsOfMappingsGuidsAndDescriptions)
{
    // A pad in the table without a mapping and an id outside the table give different texts, while
    // the description of an outside id is just empty.
    EXPECT_EQ(Text("gamepad_get_mapping", {1}), "no mapping");
    EXPECT_EQ(Text("gamepad_get_mapping", {9}), "device index out of range");
    EXPECT_EQ(Text("gamepad_get_guid", {1}), "none");
    EXPECT_EQ(Text("gamepad_get_guid", {-1}), "device index out of range");
    EXPECT_EQ(Text("gamepad_get_description", {9}), "");
    pad->SetDescription("Some Pad");
    EXPECT_EQ(Text("gamepad_get_description", {1}), "Some Pad");

    Call("gamepad_test_mapping", {1, "0300ff,Tried,a:b3,leftx:a1,platform:Linux"});
    // The mapping comes back in a normal form: the platform is lower-cased and moved to directly
    // after the name, and the text ends in a comma.
    EXPECT_EQ(Text("gamepad_get_mapping", {1}), "0300ff,Tried,platform:linux,a:b3,leftx:a1,");
    // A test mapping is not listed.
    EXPECT_EQ(Text("gamepad_get_hardware_mappings"), "");
    // Text that does not parse leaves the pad without a mapping.
    Call("gamepad_test_mapping", {1, "nonsense"});
    EXPECT_EQ(Text("gamepad_get_mapping", {1}), "no mapping");
    // Sets a mapping again first, because the failed parse above already left the pad without one
    // and the removal would show nothing.
    Call("gamepad_test_mapping", {1, "0300ff,Tried,a:b3"});
    Call("gamepad_remove_mapping", {1});
    EXPECT_EQ(Text("gamepad_get_mapping", {1}), "no mapping");
    Call("gamepad_remove_mapping", {9});
    Call("gamepad_test_mapping", {9, "0300ff,Tried,a:b3"});
}

TEST_F(GamepadBuiltins, TheMappingListFromStringsAndFiles)
{
    Call("gamepad_add_hardware_mapping_from_string", {"g1,First,a:b0"});
    Call("gamepad_add_hardware_mapping_from_string", {"g2,Second,b:b1,platform:Windows"});
    Call("gamepad_add_hardware_mapping_from_string", {"bad"});
    EXPECT_NE(log.Text().find("Unable to parse mapping string - bad\n"), std::string::npos);
    // The later mapping is listed first. A mapping without a platform is given linux, one for
    // Windows is still listed, and the text that did not parse is absent.
    EXPECT_EQ(Text("gamepad_get_hardware_mappings"),
              "g2,Second,platform:Windows,b:b1,\ng1,First,platform:linux,a:b0,\n");

    TestFileArea area;
    area.WriteBundleFile("pads.txt", "# pads\nf1,File,x:b2\nbroken line\nf2,File 2,y:b3\n");
    // The result counts the mappings that parsed: of the four lines, the comment and the broken
    // one add nothing, which leaves 2. A missing file gives 0.
    EXPECT_EQ(Real("gamepad_add_hardware_mapping_from_file", {"pads.txt"}), 2);
    EXPECT_EQ(Real("gamepad_add_hardware_mapping_from_file", {"missing.txt"}), 0);
    // Two from strings plus two from the file; the file adds to the list and does not replace it.
    EXPECT_EQ(Gamepad_MappingCount(), 4);
}

TEST_F(GamepadBuiltins, VibrationColoursAndOptions)
{
    // Strengths are clamped to 0 to 1, so 1.5 is stored as 1 and -2 as 0.
    Call("gamepad_set_vibration", {1, 1.5, -2.0});
    EXPECT_EQ(pad->m_vibrationLeft, 1.0f);
    EXPECT_EQ(pad->m_vibrationRight, 0.0f);
    Call("gamepad_set_vibration", {1, 0.25, 0.75});
    EXPECT_EQ(pad->m_vibrationLeft, 0.25f);
    EXPECT_EQ(pad->m_vibrationRight, 0.75f);
    Call("gamepad_set_vibration", {42, 1.0, 1.0});
    Call("gamepad_set_colour", {1, 255});
    Call("gamepad_set_color", {1, 255});

    // Setting an unknown option answers false and getting it answers undefined, and both write a
    // log line. The kind is checked too, because a plain number 0 would also pass the check of the
    // value.
    const Value set = Call("gamepad_set_option", {1, "rumble", 1});
    EXPECT_EQ(set.Kind(), KIND_BOOL);
    EXPECT_EQ(set.Real(), 0.0);
    EXPECT_EQ(Call("gamepad_get_option", {1, "rumble"}).Kind(), KIND_UNDEFINED);
    EXPECT_NE(log.Text().find("Failed to set option 'rumble' for gamepad 1.\n"), std::string::npos);
    EXPECT_NE(log.Text().find("Could not get option 'rumble' for gamepad 1.\n"), std::string::npos);
}
