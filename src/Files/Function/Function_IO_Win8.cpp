// win8_* and uwp_*: Windows-store services. None exists on this platform:
// every call prints one line and returns 0.
#include "Files/Code/Code_Builtin.h"
#include "Files/Function/Function_IO.h"
#include "Files/Support/Support_Console.h"

namespace
{

// Ignores its arguments and raises no error, so a game written for the Windows store keeps
// running. The line is printed on every call, so a script calling one of these each step fills the
// log at that rate.
void Win8Stub(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    g_pMainLog->Output("Windows8 functionality not supported\n");
    // The result is set explicitly so that the script receives a real 0 and not whatever the value
    // held before.
    RValue_SetReal(&result, 0.0);
}

// Differs from Win8Stub only in the logged text, which tells the two families apart in the log.
void UwpStub(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    g_pMainLog->Output("Windows UWP functionality not supported\n");
    RValue_SetReal(&result, 0.0);
}

// One table row: the builtin's name and the argument count it is registered with. The stubs never
// look at the count themselves.
struct Stub
{
    const char* name;
    int argc;
};

// A new stub needs only a row here, since the loop in InitWin8Functions registers whatever the
// table holds, in this order.
constexpr Stub kWin8[] = {
    {"win8_livetile_tile_notification", 4},
    {"win8_livetile_tile_clear", 0},
    {"win8_livetile_badge_notification", 1},
    {"win8_livetile_badge_clear", 0},
    {"win8_livetile_queue_enable", 1},
    {"win8_appbar_enable", 1},
    {"win8_appbar_add_element", 6},
    {"win8_appbar_remove_element", 1},
    {"win8_share_image", 3},
    {"win8_share_screenshot", 2},
    {"win8_share_file", 3},
    {"win8_share_url", 3},
    {"win8_share_text", 3},
    {"win8_settingscharm_add_entry", 2},
    {"win8_settingscharm_add_html_entry", 3},
    {"win8_settingscharm_add_xaml_entry", 4},
    {"win8_settingscharm_set_xaml_property", 4},
    {"win8_settingscharm_get_xaml_property", 3},
    {"win8_settingscharm_remove_entry", 1},
    {"win8_search_enable", 1},
    {"win8_search_disable", 0},
    {"win8_search_add_suggestions", 1},
    {"win8_device_touchscreen_available", 0},
    {"win8_secondarytile_pin", 8},
    {"win8_secondarytile_delete", 1},
    {"win8_secondarytile_badge_notification", 2},
    {"win8_livetile_notification_begin", 1},
    {"win8_livetile_notification_secondary_begin", 2},
    {"win8_livetile_notification_expiry", 1},
    {"win8_livetile_notification_tag", 1},
    {"win8_livetile_notification_text_add", 1},
    {"win8_livetile_notification_image_add", 1},
    {"win8_livetile_notification_end", 0},
};

// Kept apart from kWin8 because the families are not copies of each other: uwp_appbar_add_element
// takes 7 arguments where the win8 one takes 6, and uwp_livetile_notification_template_add has no
// win8 counterpart.
constexpr Stub kUwp[] = {
    {"uwp_livetile_tile_clear", 0},
    {"uwp_livetile_badge_notification", 1},
    {"uwp_livetile_badge_clear", 0},
    {"uwp_livetile_queue_enable", 1},
    {"uwp_secondarytile_pin", 8},
    {"uwp_secondarytile_delete", 1},
    {"uwp_secondarytile_badge_notification", 2},
    {"uwp_secondarytile_tile_clear", 1},
    {"uwp_secondarytile_badge_clear", 1},
    {"uwp_livetile_notification_begin", 1},
    {"uwp_livetile_notification_secondary_begin", 2},
    {"uwp_livetile_notification_expiry", 1},
    {"uwp_livetile_notification_tag", 1},
    {"uwp_livetile_notification_text_add", 1},
    {"uwp_livetile_notification_image_add", 1},
    {"uwp_livetile_notification_end", 0},
    {"uwp_livetile_notification_template_add", 1},
    {"uwp_appbar_enable", 1},
    {"uwp_appbar_add_element", 7},
    {"uwp_appbar_remove_element", 1},
    {"uwp_device_touchscreen_available", 0},
};

} // namespace

// All win8 rows are registered before the uwp rows, so moving a row or swapping the loops changes
// the registration order.
void InitWin8Functions()
{
    for (const Stub& stub : kWin8)
        RegisterBuiltin(stub.name, Win8Stub, stub.argc);
    for (const Stub& stub : kUwp)
        RegisterBuiltin(stub.name, UwpStub, stub.argc);
}
