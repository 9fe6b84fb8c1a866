// The input builtins: their registration tables and what scripts see
// through them of the keyboard, the mouse and virtual keys.
#include "Function_TestSupport.h"

#include "Files/Function/Function_IO.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_VirtualKey.h"
#include "Files/IO/InputDevice/InputDevice_Test.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Support/Support_Console.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <string>
#include <utility>
#include <vector>

using namespace fntest;

namespace
{

// One row of a builtin table. The defaulted comparison covers name and argument count, so
// comparing two vectors of rows also checks their order. The name is a copy, which lets a row
// outlive the builtin table it was read from.
struct Registration
{
    std::string name;
    int argc;
    bool operator==(const Registration&) const = default;
};
// Lets gtest print rows readably when a comparison fails, for example keyboard_check/1. It must
// stay in the same namespace as Registration to be found.
std::ostream& operator<<(std::ostream& out, const Registration& r)
{
    return out << r.name << "/" << r.argc;
}

// Runs one registrar on an empty table and copies the rows out in index order. The builtin table
// is empty again on return, so a test that goes on to call builtins must register them once more.
std::vector<Registration> Registered(void (*registrar)())
{
    Builtin_FreeAll();
    registrar();
    std::vector<Registration> table;
    for (int i = 0; i < Builtin_Count(); ++i)
    {
        BuiltinEntry* entry = nullptr;
        // GetBuiltinEntry also hands out the function, which is not part of the comparison.
        BuiltinFn fn = nullptr;
        int argc = 0;
        GetBuiltinEntry(i, &entry, &fn, &argc);
        table.push_back({entry->name, argc});
    }
    // Safe for the result only because the names were copied in the loop; the entry pointers are
    // not used past this point.
    Builtin_FreeAll();
    return table;
}

BuiltinFn FunctionOf(const char* name)
{
    return Lookup(name);
}

// The input families registered on a running input layer fed by the test
// device.
class InputBuiltins : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Builtin_FreeAll();
        InitInteractionFunctions();
        InitVirtualKeyFunctions();
        InitDeviceMouseFunctions();
        // The input state is global, so it is reset before the layer is started and again in
        // TearDown, and no key or button carries over to the next test.
        IO_Reset();
        IO_Init();
    }
    void TearDown() override
    {
        IO_Reset();
        Builtin_FreeAll();
    }
    static double Real(const char* name, std::initializer_list<Value> args = {})
    {
        return Call(name, args).Real();
    }

    // As a member it exists before SetUp calls IO_Init and is destroyed only after TearDown has
    // reset the input layer.
    TestInputDevice device;
};

} // namespace

TEST(InputRegistration, TheInteractionTableInOrder)
{
    // The expected table is put together from four parts, because the version-2 rows sit in the
    // middle and at the end. These 28 rows open the table in both modes.
    const std::vector<Registration> common = {
        // The dialog builtins come first.
        {"show_message", 1},
        {"show_question", 1},
        {"show_message_async", 1},
        {"show_question_async", 1},
        {"show_error", 2},
        {"show_info", 0},
        {"load_info", 1},
        {"get_integer", 2},
        {"get_integer_async", 2},
        {"get_string", 2},
        {"get_string_async", 2},
        {"get_login_async", 2},
        {"get_open_filename", 2},
        {"get_save_filename", 2},
        {"get_open_filename_ext", 4},
        {"get_save_filename_ext", 4},
        {"keyboard_check", 1},
        {"keyboard_check_pressed", 1},
        {"keyboard_check_released", 1},
        {"keyboard_check_direct", 1},
        {"keyboard_key_press", 1},
        {"keyboard_key_release", 1},
        {"keyboard_set_map", 2},
        {"keyboard_get_map", 1},
        {"keyboard_unset_map", 0},
        {"keyboard_clear", 1},
        {"keyboard_get_numlock", 0},
        {"keyboard_set_numlock", 1},
    };
    // Sits between the keyboard and the mouse builtins, so it cannot simply be appended at the
    // end.
    const std::vector<Registration> version2 = {
        {"keyboard_virtual_show", 4},
        {"keyboard_virtual_hide", 0},
        {"keyboard_virtual_status", 0},
        {"keyboard_virtual_height", 0},
    };
    const std::vector<Registration> rest = {
        {"mouse_check_button", 1},
        {"mouse_check_button_pressed", 1},
        {"mouse_check_button_released", 1},
        {"mouse_wheel_up", 0},
        {"mouse_wheel_down", 0},
        {"mouse_clear", 1},
        {"io_clear", 0},
        {"device_mouse_dbclick_enable", 0},
        {"browser_input_capture", 1},
    };
    // A version-2 game's gesture builtins come last: setters, then getters.
    const std::vector<Registration> gestures = {
        {"gesture_drag_time", 1},
        {"gesture_rotate_time", 1},
        {"gesture_double_tap_time", 1},
        {"gesture_drag_distance", 1},
        {"gesture_flick_speed", 1},
        {"gesture_double_tap_distance", 1},
        {"gesture_pinch_distance", 1},
        {"gesture_pinch_angle_towards", 1},
        {"gesture_pinch_angle_away", 1},
        {"gesture_rotate_angle", 1},
        {"gesture_tap_count", 1},
        {"gesture_get_drag_time", 0},
        {"gesture_get_double_tap_time", 0},
        {"gesture_get_rotate_time", 0},
        {"gesture_get_drag_distance", 0},
        {"gesture_get_flick_speed", 0},
        {"gesture_get_double_tap_distance", 0},
        {"gesture_get_pinch_distance", 0},
        {"gesture_get_pinch_angle_towards", 0},
        {"gesture_get_pinch_angle_away", 0},
        {"gesture_get_rotate_angle", 0},
        {"gesture_get_tap_count", 0},
    };
    // The registrar reads this global, so the flag is set before each run and put back after the
    // loop for the tests that follow.
    const bool saved = g_GameFile.version2Mode;
    for (const bool v2 : {false, true})
    {
        g_GameFile.version2Mode = v2;
        std::vector<Registration> expected = common;
        if (v2)
            expected.insert(expected.end(), version2.begin(), version2.end());
        expected.insert(expected.end(), rest.begin(), rest.end());
        if (v2)
            expected.insert(expected.end(), gestures.begin(), gestures.end());
        // Without version 2 the table has 28 + 9 = 37 rows, with it 28 + 4 + 9 + 22 = 63. The
        // getters do not quite follow the order of the setters: double tap time comes before
        // rotate time there.
        EXPECT_EQ(Registered(InitInteractionFunctions), expected) << "version 2: " << v2;
    }
    g_GameFile.version2Mode = saved;
}

TEST(InputRegistration, ThePlatformTablesRegisterEachBuiltinUnderBothNames)
{
    // The two names of a builtin stand next to each other with the same argument count, the Vesk_
    // name first.
    EXPECT_EQ(Registered(InitVirtualKeyFunctions), (std::vector<Registration>{{"Vesk_AddVirtualKey", 5},
                                                                              {"virtual_key_add", 5},
                                                                              {"Vesk_DeleteVirtualKey", 1},
                                                                              {"virtual_key_delete", 1},
                                                                              {"Vesk_ShowVirtualKey", 1},
                                                                              {"virtual_key_show", 1},
                                                                              {"Vesk_HideVirtualKey", 1},
                                                                              {"virtual_key_hide", 1}}));
    EXPECT_EQ(Registered(InitDeviceMouseFunctions),
              (std::vector<Registration>{{"Vesk_MouseCheckButton", 2},
                                         {"device_mouse_check_button", 2},
                                         {"Vesk_MouseCheckButtonPressed", 2},
                                         {"device_mouse_check_button_pressed", 2},
                                         {"Vesk_MouseCheckButtonReleased", 2},
                                         {"device_mouse_check_button_released", 2},
                                         {"Vesk_MouseX", 1},
                                         {"device_mouse_x", 1},
                                         {"Vesk_MouseY", 1},
                                         {"device_mouse_y", 1}}));
    // Registered left the table empty, so the three families are registered again, this time
    // together, to look functions up by name.
    Builtin_FreeAll();
    InitVirtualKeyFunctions();
    InitDeviceMouseFunctions();
    InitInteractionFunctions();
    // Pairs that must lead to the same function. The last is not a pair of platform names:
    // keyboard_check_direct shares the function of keyboard_check.
    for (const auto& [a, b] :
         std::vector<std::pair<const char*, const char*>>{{"Vesk_AddVirtualKey", "virtual_key_add"},
                                                          {"Vesk_MouseY", "device_mouse_y"},
                                                          {"keyboard_check", "keyboard_check_direct"}})
        EXPECT_EQ(FunctionOf(a), FunctionOf(b)) << a;
    Builtin_FreeAll();
}

TEST(InputRegistration, TheWindowsStoreStubsPrintTheirLineAndAnswer0)
{
    const std::vector<Registration> table = Registered(InitWin8Functions);
    // An assert and not an expect, because the fixed indices below would read past the end of a
    // shorter table.
    ASSERT_EQ(table.size(), 54u);
    EXPECT_EQ(table.front(), (Registration{"win8_livetile_tile_notification", 4}));
    // Rows 32 and 33 mark the border where the win8 names give way to the uwp ones.
    EXPECT_EQ(table[32], (Registration{"win8_livetile_notification_end", 0}));
    EXPECT_EQ(table[33], (Registration{"uwp_livetile_tile_clear", 0}));
    EXPECT_EQ(table[51], (Registration{"uwp_appbar_add_element", 7}));
    EXPECT_EQ(table.back(), (Registration{"uwp_device_touchscreen_available", 0}));

    // Needed again because Registered emptied the table after copying it.
    InitWin8Functions();
    TErrStreamConsole log;
    tagIConsole* old = g_pMainLog;
    // The main log is a global pointer, here turned to a local object. It must be put back before
    // this function ends, or it would point at a dead object; that is done right after the two
    // calls, ahead of the checks.
    g_pMainLog = &log;
    const Value win8 = Call("win8_share_url", {"a", "b", "c"});
    const Value uwp = Call("uwp_appbar_enable", {1});
    g_pMainLog = old;
    Builtin_FreeAll();
    EXPECT_EQ(win8.Real(), 0.0);
    EXPECT_EQ(uwp.Real(), 0.0);
    // One line for each call in call order, with a different text for the win8 and the uwp family.
    EXPECT_EQ(std::string(log.Text()),
              "Windows8 functionality not supported\nWindows UWP functionality not supported\n");
}

TEST_F(InputBuiltins, KeyboardChecksFollowTheirRules)
{
    // Codes 0 and 1 are questions about the whole keyboard: 0 asks whether no key is down, 1
    // whether some key is.
    EXPECT_EQ(Real("keyboard_check", {0}), 1.0) << "no key is down";
    EXPECT_EQ(Real("keyboard_check", {1}), 0.0);
    X11_KeyDown(5); // a key of code 2-7 counts
    // Key events reach the checks through IO_Update, which makes one step.
    IO_Update();
    EXPECT_EQ(Real("keyboard_check", {0}), 0.0);
    EXPECT_EQ(Real("keyboard_check", {1}), 1.0);
    EXPECT_EQ(Real("keyboard_check", {5}), 1.0);
    EXPECT_EQ(Real("keyboard_check_direct", {5}), 1.0);
    EXPECT_EQ(Real("keyboard_check_pressed", {1}), 1.0);
    // A second step without new events: the key has not just gone down any more, so the pressed
    // check falls back to 0.
    IO_Update();
    EXPECT_EQ(Real("keyboard_check_pressed", {1}), 0.0) << "only in the step the key went down";
    // Codes outside the key range answer 0 and raise no error, and the key map gives such a code
    // back unchanged.
    EXPECT_EQ(Real("keyboard_check", {300}), 0.0);
    EXPECT_EQ(Real("keyboard_check", {-1}), 0.0);
    EXPECT_EQ(Real("keyboard_get_map", {300}), 300.0);
}

TEST_F(InputBuiltins, SimulatedKeysGoThroughTheLiveStateAndTheKeyMap)
{
    Call("keyboard_key_press", {65});
    EXPECT_EQ(Real("keyboard_check", {65}), 0.0) << "from the next step on";
    IO_Update();
    EXPECT_EQ(Real("keyboard_check", {65}), 1.0);
    // The simulated press acts like typing: code 65 adds an A to the keyboard string and becomes
    // the last key.
    EXPECT_STREQ(IO_GetKeyboardString(), "A");
    EXPECT_EQ(IO_GetLastKey(), 65);
    Call("keyboard_key_release", {65});
    IO_Update();
    EXPECT_EQ(Real("keyboard_check_released", {65}), 1.0);

    // From here a press of 65 counts as 66, and 65 itself stays up. The map is set while 65 is
    // released, so the earlier press does not blur the result.
    Call("keyboard_set_map", {65, 66});
    EXPECT_EQ(Real("keyboard_get_map", {65}), 66.0);
    Call("keyboard_key_press", {65});
    IO_Update();
    EXPECT_EQ(Real("keyboard_check", {66}), 1.0);
    EXPECT_EQ(Real("keyboard_check", {65}), 0.0);
    Call("keyboard_unset_map");
    EXPECT_EQ(Real("keyboard_get_map", {65}), 65.0);

    // Key 66 went down through the mapped press. No IO_Update runs before the check, so clearing
    // takes effect within the same step.
    Call("keyboard_clear", {66});
    EXPECT_EQ(Real("keyboard_check", {66}), 0.0);
    Call("keyboard_clear", {999}); // nothing, no error
}

TEST_F(InputBuiltins, MouseChecksFollowTheirRulesOnEachDevice)
{
    // Button 0 asks whether no button is down, -1 whether some button is.
    EXPECT_EQ(Real("mouse_check_button", {0}), 1.0);
    EXPECT_EQ(Real("mouse_check_button", {-1}), 0.0);
    // The device numbers its buttons differently from the scripts: device button 3 is script
    // button 2.
    device.ButtonPress(3); // right
    device.Wheel(true);
    IO_Update();
    EXPECT_EQ(Real("mouse_check_button", {0}), 0.0);
    EXPECT_EQ(Real("mouse_check_button", {-1}), 1.0);
    EXPECT_EQ(Real("mouse_check_button", {2}), 1.0);
    EXPECT_EQ(Real("mouse_check_button_pressed", {2}), 1.0);
    EXPECT_EQ(Real("mouse_check_button", {6}), 0.0);
    EXPECT_EQ(Real("mouse_wheel_up"), 1.0);
    EXPECT_EQ(Real("mouse_wheel_down"), 0.0);
    // The device index comes first, then the button. The button rules hold for each device by
    // itself, so device 1 answers 1 for button 0 while device 0 has one down.
    EXPECT_EQ(Real("device_mouse_check_button", {0, 2}), 1.0);
    EXPECT_EQ(Real("Vesk_MouseCheckButtonPressed", {0, -1}), 1.0);
    EXPECT_EQ(Real("device_mouse_check_button", {1, 0}), 1.0) << "device 1 has no button down";
    EXPECT_EQ(Real("device_mouse_check_button", {10, 1}), 0.0);
    // For an index outside the devices even button 0 answers 0, unlike device 1 above, which
    // exists but is idle.
    EXPECT_EQ(Real("device_mouse_check_button", {-1, 0}), 0.0);

    // mouse_clear(-1) clears every button; the next real press is reported.
    Call("mouse_clear", {-1});
    EXPECT_EQ(Real("mouse_check_button", {2}), 0.0);
    // The device has not released its button, yet the next step does not bring the cleared button
    // back.
    IO_Update();
    EXPECT_EQ(Real("mouse_check_button", {-1}), 0.0);
    // Release and press both fall into one step, and the press is still reported.
    device.ButtonRelease(3);
    device.ButtonPress(3);
    IO_Update();
    EXPECT_EQ(Real("mouse_check_button_pressed", {2}), 1.0);
    device.ButtonPress(1);
    IO_Update();
    // Clears script button 1 alone; button 2, held since the press before, stays down.
    Call("mouse_clear", {1});
    EXPECT_EQ(Real("mouse_check_button", {1}), 0.0);
    EXPECT_EQ(Real("mouse_check_button", {2}), 1.0);

    device.MoveTo(17, 23);
    IO_Update();
    EXPECT_EQ(Real("device_mouse_x", {0}), 17.0);
    EXPECT_EQ(Real("Vesk_MouseY", {0}), 23.0);
    EXPECT_EQ(Real("device_mouse_x", {11}), 0.0);

    // Button 2 is still held here, so the check of -1 shows that io_clear drops mouse buttons too,
    // at once and without a step.
    Call("io_clear");
    EXPECT_EQ(Real("mouse_check_button", {-1}), 0.0);
    Call("device_mouse_dbclick_enable");
    Call("device_mouse_dbclick_enable", {1});
    Call("browser_input_capture", {1});
}

TEST_F(InputBuiltins, VirtualKeysHaveHandlesFrom1AndRefuseBadOnes)
{
    EXPECT_EQ(Real("virtual_key_add", {10, 20, 30, 40, 65}), 1.0);
    // Fills the remaining slots, so that the next add finds none free and answers -1. An assert
    // stops at the first wrong handle, since the steps below rely on a full table.
    for (int i = 2; i <= IO_VIRTUAL_KEY_CAPACITY; ++i)
        ASSERT_EQ(Real("Vesk_AddVirtualKey", {0, 0, 1, 1, 65}), double(i));
    EXPECT_EQ(Real("virtual_key_add", {0, 0, 1, 1, 65}), -1.0);
    Call("virtual_key_delete", {5});
    // Deleting 5 left the only free slot, and the next add gets that same handle back.
    EXPECT_EQ(Real("virtual_key_add", {0, 0, 1, 1, 65}), 5.0);

    for (const char* name : {"virtual_key_delete", "virtual_key_show", "virtual_key_hide"})
    {
        // Valid handles run from 1 to the capacity, so both neighbours of that range are tried.
        // Unlike the key and mouse checks, a bad handle is an error here.
        EXPECT_EQ(CallError(name, {0}), "Illegal virtual key handle") << name;
        EXPECT_EQ(CallError(name, {IO_VIRTUAL_KEY_CAPACITY + 1}), "Illegal virtual key handle") << name;
    }
    Call("virtual_key_show", {1});
    // Handle 1 is index 0. This is a reference into the live state, so the checks below see what
    // each later call changed.
    const VirtualKey& first = g_IO.step.virtualKeys[0];
    // Showing adds 2 to the 1 of a key in use, and hiding takes the 2 away again.
    EXPECT_EQ(first.flags, 3);
    // The builtin takes a position and a size, but the edges are stored: 10 + 30 = 40 and 20 + 40
    // = 60.
    EXPECT_EQ(first.right, 40);
    EXPECT_EQ(first.bottom, 60);
    EXPECT_EQ(first.key, 65);
    Call("virtual_key_hide", {1});
    EXPECT_EQ(first.flags, 1);
    // Shown after it was deleted: drawn, takes no touches, not free.
    Call("virtual_key_delete", {1});
    Call("virtual_key_show", {1});
    EXPECT_EQ(first.flags, 2);
    // With slot 1 at flags 2 it does not count as free, so after deleting 2 the add answers 2 and
    // not 1.
    Call("virtual_key_delete", {2});
    EXPECT_EQ(Real("virtual_key_add", {0, 0, 1, 1, 65}), 2.0);
}
