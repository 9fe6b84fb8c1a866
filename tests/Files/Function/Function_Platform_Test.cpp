// The platform builtins: their registration table, url_open through the URL
// opener, os_* and device_* queries, the pause event, md5/sha1/base64
// against the RFC vectors, the GUI size and the application surface, cloud,
// analytics, input recording, in-app purchases, push notifications, and the
// stubs of other platforms' services.
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Exception.h"
#include "Files/Extension/Extension_Services.h"
#include "Files/Function/Function_Platform.h"
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/Runner/Runner_GameFlags.h"
#include "Files/Support/Linux/Support_Platform.h"
#include "Files/Support/Support_DsMap.h"
#include "Linux/TalvexionM.h"
#include "Linux/Window/X11_WindowM.h"
#include "TestSupport/TestFileArea.h"
#include "TestSupport/TestWait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// Calls builtins by name and checks the value they return, the message they throw and the globals
// they change. The fixture rebuilds the builtin table before a test and puts shared globals back
// after it. Str and Num make the arguments, Call looks the name up, runs the function and frees
// those arguments, and the answer comes back in a Result, which owns the returned value until it
// is destroyed. Some tests go round Call to walk the table by index or to use the runner's
// functions directly.
struct Result
{
    RValue v;
    std::string error;
    Result() { RValue_SetUndefined(&v); }
    ~Result() { RValue_Free(&v); }
    // The source is reset to undefined so that its destructor does not free the value that has
    // moved here. Declaring this constructor also removes the implicit copy, so a returned value
    // has one owner.
    Result(Result&& o) noexcept : v(o.v), error(std::move(o.error)) { RValue_SetUndefined(&o.v); }
    // Reads the number without looking at the kind, so it means something only for a numeric
    // result. Where a builtin may leave the result undefined, test Kind() instead.
    double Real() const { return v.real; }
    uint32_t Kind() const { return RValue_Kind(&v); }
    // A result that is not a string, or a string with null text, gives a marker. An expected ""
    // therefore matches only a real, empty string and not an unset result.
    std::string Text() const { return Kind() == KIND_STRING && v.str->text ? v.str->text : "<not a string>"; }
};

RValue Str(const char* text)
{
    RValue v;
    RValue_SetUndefined(&v);
    SetStringValue(&v, text);
    return v;
}

RValue Num(double d)
{
    RValue v;
    RValue_SetReal(&v, d);
    return v;
}

// Calls a registered builtin as the interpreter does.
Result Call(const char* name, std::vector<RValue> args = {})
{
    // The result starts undefined, so a builtin that sets nothing is seen as KIND_UNDEFINED. An
    // unknown name is reported through error, which makes a misspelt name show up in the
    // comparison of the calling test.
    Result r;
    int index = -1;
    if (!FindFunctionIndex(name, &index))
    {
        r.error = "<not registered>";
        return r;
    }
    BuiltinEntry* entry = nullptr;
    BuiltinFn fn = nullptr;
    int argc = 0;
    // The registered count is fetched but not compared with args, so tests can pass too few or too
    // many arguments and see how the builtin itself reacts.
    GetBuiltinEntry(index, &entry, &fn, &argc);
    CurrentBuiltinName = entry->name;
    try
    {
        fn(r.v, nullptr, nullptr, int(args.size()), args.data());
    }
    catch (const ZrTXSException& e)
    {
        r.error = e.Message();
    }
    // Runs after the catch, so the arguments of a builtin that threw are freed too. A caller must
    // not use or free them again and makes new ones for its next call.
    for (RValue& a : args)
        RValue_Free(&a);
    return r;
}

class PlatformBuiltins : public ::testing::Test
{
protected:
    void SetUp() override
    {
        DsMap_InstallExtensionServices();
        // Registration appends to a shared table, so it has to be empty first: the index of a
        // builtin is its place in the order of the calls below, and the registration test compares
        // those indexes one by one.
        Builtin_FreeAll();
        InitIapFunctions();
        InitUrlFunctions();
        InitOSFunctions();
        InitDeviceFunctions();
        InitDisplayGuiFunctions();
        InitApplicationSurfaceFunctions();
        InitHashFunctions();
        InitCloudFunctions();
        InitAnalyticsFunctions();
        InitPlatformStubFunctions();
        InitPushFunctions();
    }
    void TearDown() override
    {
        Builtin_FreeAll();
        DisplayGui_Reset();
        g_PlatformLaterServices = PlatformLaterServices{};
        g_bPaused = g_bPauseRequested = false;
        // A test may point this at the text of a local string, which is gone once the test body
        // ends, so the pointer must not be left as it was.
        g_pUrlOpener = "/usr/bin/xdg-open";
        SetReleaseMode(true);
        g_WindowWidth = g_WindowHeight = 0;
        Push_FreeAll();
    }
};

// Gives a map entry as text so that one comparison serves both kinds of value. A number goes
// through std::to_string and gets six decimals: 1 becomes "1.000000". An absent map and an absent
// key both give "<missing>".
std::string MapString(int32_t map, const char* key)
{
    RValue k = Str(key);
    const DsMapEntry* e = DsMap_Get(map) ? DsMap_Get(map)->Find(&k) : nullptr;
    RValue_Free(&k);
    if (e == nullptr)
        return "<missing>";
    if (RValue_Kind(&e->value) == KIND_STRING)
        return e->value.str->text ? e->value.str->text : "";
    return std::to_string(e->value.real);
}

} // namespace

// Compares names and argument counts by position, so a builtin that is added, dropped or moved
// shifts the rows after it. Adjacent rows such as Vesk_OpenURL and url_open are separate entries,
// each with its own index.
TEST_F(PlatformBuiltins, RegistrationTableInTheFamilysOrder)
{
    // The platform family's own builtins (the stubs follow them), with their
    // argument counts.
    const std::vector<std::pair<std::string, int>> expected = {
        {"iap_activate", 1},
        {"iap_status", 0},
        {"iap_acquire", 2},
        {"iap_consume", 1},
        {"iap_enumerate_products", 1},
        {"iap_restore_all", 0},
        {"iap_product_details", 2},
        {"iap_purchase_details", 2},
        {"Vesk_OpenURL", 1},
        {"url_open", 1},
        {"Vesk_OpenURL_ext", 2},
        {"url_open_ext", 2},
        {"Vesk_OpenURL_full", 3},
        {"url_open_full", 3},
        {"url_get_domain", 0},
        {"Vesk_GetPlatform", 0},
        {"Vesk_GetDevice", 0},
        {"Vesk_GetCPUDetails", 0},
        {"Vesk_GetTimer", 0},
        {"get_timer", 0},
        {"Vesk_GetConfig", 0},
        {"os_get_config", 0},
        {"Vesk_GetSessionKey", 0},
        {"os_get_info", 0},
        {"os_get_language", 0},
        {"os_get_region", 0},
        {"os_request_permission", 1},
        {"os_check_permission", 1},
        {"os_is_paused", 0},
        {"os_is_network_connected", 0},
        {"os_powersave_enable", 1},
        {"os_lock_orientation", 1},
        {"window_has_focus", 0},
        {"code_is_compiled", 0},
        {"Vesk_GetTiltX", 0},
        {"device_get_tilt_x", 0},
        {"Vesk_GetTiltY", 0},
        {"device_get_tilt_y", 0},
        {"Vesk_GetTiltZ", 0},
        {"device_get_tilt_z", 0},
        {"Vesk_IsKeypadOpen", 0},
        {"device_is_keypad_open", 0},
        {"Vesk_MouseXRaw", 1},
        {"device_mouse_raw_x", 1},
        {"Vesk_MouseYRaw", 1},
        {"device_mouse_raw_y", 1},
        {"device_mouse_x_to_gui", 1},
        {"device_mouse_y_to_gui", 1},
        {"display_get_dpi_x", 0},
        {"display_get_dpi_y", 0},
        {"display_set_gui_size", 2},
        {"display_set_gui_maximise", 2},
        {"display_set_gui_maximize", 2},
        {"display_get_gui_width", 0},
        {"display_get_gui_height", 0},
        {"application_surface_enable", 1},
        {"application_surface_is_enabled", 0},
        {"application_surface_draw_enable", 1},
        {"application_get_position", 0},
        {"base64_encode", 1},
        {"base64_decode", 1},
        {"md5_string_utf8", 1},
        {"md5_string_unicode", 1},
        {"md5_file", 1},
        {"sha1_string_utf8", 1},
        {"sha1_string_unicode", 1},
        {"sha1_file", 1},
        {"cloud_file_save", 2},
        {"cloud_string_save", 2},
        {"cloud_synchronise", 0},
        {"analytics_event", 1},
        {"analytics_event_ext", -1},
        {"kbz_record_input_playback", 1},
        {"kbz_save_input_playback", 1},
        {"kbz_input_playback", 1},
        {"txs_release_mode", 1},
        {"shop_leave_rating", 4},
        {"extension_stubfunc_string", 0},
    };
    for (size_t i = 0; i < expected.size(); ++i)
    {
        BuiltinEntry* entry = nullptr;
        BuiltinFn fn = nullptr;
        // Starts at -2 because -1 is a real registered count, used by analytics_event_ext. A count
        // that was never filled in cannot pass for a valid one.
        int argc = -2;
        GetBuiltinEntry(int(i), &entry, &fn, &argc);
        ASSERT_NE(entry, nullptr) << i;
        EXPECT_EQ(entry->name, expected[i].first) << i;
        EXPECT_EQ(argc, expected[i].second) << entry->name;
    }
    // Then 427 stub registrations, then the six push builtins.
    EXPECT_EQ(Builtin_Count(), int(expected.size()) + 427 + 6);
}

// Calls each stub and counts the answers by value. The totals must agree: 45 zeros and 382 minus
// ones make 427 entries, and one name registered twice leaves 426 distinct names.
TEST_F(PlatformBuiltins, StubsOfOtherPlatformsAnswerZeroOrMinusOne)
{
    // Drops the families that SetUp registered, so that index 0 is the first stub and the limit of
    // 45 in the loop can be compared with the index directly.
    Builtin_FreeAll();
    InitPlatformStubFunctions();
    ASSERT_EQ(Builtin_Count(), 427);
    std::set<std::string> names;
    int zero = 0, minusOne = 0;
    for (int i = 0; i < Builtin_Count(); ++i)
    {
        BuiltinEntry* entry = nullptr;
        BuiltinFn fn = nullptr;
        int argc = 0;
        GetBuiltinEntry(i, &entry, &fn, &argc);
        names.insert(entry->name);
        RValue args[8];
        for (RValue& a : args)
            RValue_SetReal(&a, 3);
        RValue result;
        // Set to undefined before the call, so a stub that never writes its result fails the kind
        // check instead of passing on leftover bytes.
        RValue_SetUndefined(&result);
        fn(result, nullptr, nullptr, 8, args);
        ASSERT_EQ(RValue_Kind(&result), KIND_REAL) << entry->name;
        (result.real == 0 ? zero : minusOne) += 1;
        EXPECT_TRUE(result.real == 0 || result.real == -1) << entry->name;
        // The first 45 are the zero stubs.
        EXPECT_EQ(result.real, i < 45 ? 0.0 : -1.0) << entry->name;
    }
    EXPECT_EQ(zero, 45);
    EXPECT_EQ(minusOne, 382);
    EXPECT_EQ(names.size(), 426u); // psn_account_id_for_pad twice
    struct Sample
    {
        const char* name;
        int argc;
    };
    // Looks up a few names with their counts, including -1 and the name registered twice. Names
    // are matched exactly as written: the one with a space in it has to keep the space.
    for (const Sample& s : {Sample{"achievement_post", 2}, Sample{"winphone_tile_cycle_images", -1},
                            Sample{"extension_stubfunc_real", 0}, Sample{"xboxone_get_user_count", 0},
                            Sample{"switch_controller_get_default joycon_assignment", 0},
                            Sample{"psn_account_id_for_pad", 1}, Sample{"switch_check_profanity", 1},
                            Sample{"video_open", 1}, Sample{"xboxlive_matchmaking_create", -1},
                            // The longest name: 64 characters, found whole.
                            Sample{"switch_irsensor_moment_config_set_preprocess_intensity_threshold", 2}})
    {
        int index = -1;
        ASSERT_TRUE(FindFunctionIndex(s.name, &index)) << s.name;
        EXPECT_EQ(GetFunctionArgCount(index), s.argc) << s.name;
    }
}

TEST_F(PlatformBuiltins, HashesAndBase64AgainstTheRfcVectors)
{
    struct Case
    {
        const char* builtin;
        const char* input;
        const char* output;
    };
    // Expected digests are lowercase hex. For the unicode builtins, "abc" is hashed as the bytes
    // 61 00 62 00 63 00. The four-byte UTF-8 input is U+1F600, hashed as the units 0xF600 and
    // 0x0001, not as the surrogate pair 0xD83D 0xDE00. "YQBi" decodes to 61 00 62, and the text
    // ends at the zero, leaving "a".
    const Case cases[] = {
        // RFC 1321
        {"md5_string_utf8", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"md5_string_utf8", "a", "0cc175b9c0f1b6a831c399e269772661"},
        {"md5_string_utf8", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"md5_string_utf8", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"md5_string_utf8", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        // RFC 3174
        {"sha1_string_utf8", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"sha1_string_utf8", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        // 16-bit units: each letter then a zero byte; above 0xFFFF the low
        // 16 bits, then the bits above.
        {"md5_string_unicode", "abc", "ce1473cf80c6b3fda8e3dfc006adc315"},
        {"sha1_string_unicode", "abc", "9f04f41a848514162050e3d68c1a7abb441dc2b5"},
        {"md5_string_unicode", "\xF0\x9F\x98\x80", "3a027bf5e5541e10f98dc576cc42b991"},
        {"sha1_string_unicode", "\xF0\x9F\x98\x80", "c7caa935d2910f33488d8a17bd12be06d29cee1c"},
        // RFC 4648
        {"base64_encode", "", ""},
        {"base64_encode", "f", "Zg=="},
        {"base64_encode", "fo", "Zm8="},
        {"base64_encode", "foo", "Zm9v"},
        {"base64_encode", "foob", "Zm9vYg=="},
        {"base64_encode", "fooba", "Zm9vYmE="},
        {"base64_encode", "foobar", "Zm9vYmFy"},
        {"base64_decode", "Zm9vYmFy", "foobar"},
        {"base64_decode", "Zm9vYg==", "foob"},
        {"base64_decode", "", ""},
        // Decoded bytes stop at the first zero byte.
        {"base64_decode", "YQBi", "a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Call(c.builtin, {Str(c.input)}).Text(), c.output) << c.builtin << " " << c.input;

    TestFileArea area;
    area.WriteBundleFile("data.txt", "abc");
    // The file holds the same three bytes as the "abc" rows above, so the digests must be the same
    // as those of the string builtins.
    EXPECT_EQ(Call("md5_file", {Str("data.txt")}).Text(), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Call("sha1_file", {Str("data.txt")}).Text(), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // The save area's file comes first.
    TestFileArea::WriteFile(area.SaveArea() + "data.txt", "a");
    EXPECT_EQ(Call("md5_file", {Str("data.txt")}).Text(), "0cc175b9c0f1b6a831c399e269772661");
    // A file found in neither place gives an empty string, not an error and not the digest of
    // empty input.
    EXPECT_EQ(Call("md5_file", {Str("missing.txt")}).Text(), "");
}

// Replaces the opener with a shell script that appends its first argument to a log. Accepted
// addresses are checked in that log, refused ones by the message the builtin throws.
TEST_F(PlatformBuiltins, UrlOpenGoesThroughTheOpener)
{
    TestFileArea area;
    const std::string recorder = area.Root() + "/opener.sh";
    const std::string log = area.Root() + "/opened.txt";
    TestFileArea::WriteFile(recorder, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + log + "\n");
    // The script is started as a program, so it needs the execute bit.
    chmod(recorder.c_str(), 0755);
    // Only the pointer is stored, so recorder has to stay alive and unchanged while the builtins
    // below run.
    g_pUrlOpener = recorder.c_str();
    area.WriteBundleFile("readme.txt", "hi");

    struct Case
    {
        std::vector<const char*> args;
        const char* builtin;
        const char* error;
    };
    const Case cases[] = {
        {{"https://example.com/a b"}, "url_open", ""},
        {{"mailto:someone@example.com", "_blank"}, "url_open_ext", ""},
        {{"readme.txt"}, "url_open", ""},
        {{"FILE:/etc/passwd"}, "url_open", "file URI protocol not support."},
        {{"nowhere.txt"},
         "url_open",
         "Protocol missing from URL. Should start with http, https, mailto etc or "
         "reference a saved or included file."},
        {{"C:nowhere"}, "url_open", "Protocol missing from URL."},
        {{"a", "b"}, "url_open", "Illegal argument count"},
    };
    for (const Case& c : cases)
    {
        // New string values are made for each row because Call frees the ones it receives.
        std::vector<RValue> args;
        for (const char* a : c.args)
            args.push_back(Str(a));
        const Result r = Call(c.builtin, args);
        // Compares only as many characters as the row gives, so a row can hold just the start of a
        // message, as the "C:nowhere" row does.
        EXPECT_EQ(r.error.substr(0, strlen(c.error)), c.error) << c.args[0] << ": " << r.error;
    }
    EXPECT_EQ(Call("url_open", {Num(3)}).error, "Illegal argument type");
    EXPECT_EQ(Call("url_get_domain").Text(), "localhost");

    // The opener runs detached: wait for its three lines.
    std::string opened;
    // Reads the log again until it has three line ends, one for each accepted row. The openers are
    // separate processes and may finish in any order, so the checks below search for each line and
    // do not compare the whole text.
    TestWaitUntil(
        [&]
        {
            opened = TestFileArea::ReadFile(log);
            return std::count(opened.begin(), opened.end(), '\n') >= 3;
        });
    EXPECT_NE(opened.find("https://example.com/a b\n"), std::string::npos) << opened;
    EXPECT_NE(opened.find("mailto:someone@example.com\n"), std::string::npos) << opened;
    EXPECT_NE(opened.find("file://" + area.Run() + "/assets/readme.txt\n"), std::string::npos) << opened;
}

TEST_F(PlatformBuiltins, OperatingSystemQueriesAndTheDeviceIdentifier)
{
    EXPECT_EQ(Call("Vesk_GetPlatform").Real(), 6.0);
    EXPECT_EQ(OS_GetType(), 6);
    EXPECT_EQ(Call("Vesk_GetDevice").Real(), -1.0);
    EXPECT_EQ(Call("os_get_config").Text(), g_GameHeader.configName);
    // The language depends on the machine running the test, so only its two-letter length is
    // checked.
    EXPECT_EQ(Call("os_get_language").Text().size(), 2u);
    EXPECT_EQ(Call("os_get_region").Text(), "us");
    EXPECT_EQ(Call("os_is_network_connected", {Num(1)}).Real(), 1.0);
    EXPECT_EQ(Call("os_check_permission", {Str("camera")}).Real(), 0.0);
    EXPECT_EQ(Call("window_has_focus").Real(), 1.0);
    EXPECT_GE(Call("get_timer").Real(), 0.0);

    const Result info = Call("os_get_info");
    // The builtin returns the id of a new map as a number. The caller owns that map, hence the
    // DsMap_Destroy once the last entry has been read.
    const int32_t map = int32_t(info.Real());
    ASSERT_NE(DsMap_Get(map), nullptr);
    EXPECT_EQ(MapString(map, "is64bit"), std::to_string(1.0));
    EXPECT_NE(MapString(map, "gl_vendor_string"), "<missing>");
    const std::string machine = Platform_GetMachineId();
    const std::string udid = MapString(map, "udid");
    // Without a machine id there is nothing to derive the identifier from, so these checks apply
    // only where the platform supplies one.
    if (machine != "NOT YET SUPPORTED")
    {
        // A per-game salted hash, never the machine id itself.
        EXPECT_EQ(udid.size(), 40u);
        EXPECT_EQ(udid.find(machine.substr(0, 8)), std::string::npos);
        // Forty characters and the terminating zero. Rebuilding the identifier from the same
        // machine id, game name and game id must give the text stored in the map.
        char id[41];
        OS_DeviceId(machine.c_str(), g_pHeaderGameName, g_GameHeader.gameId, id);
        EXPECT_EQ(udid, id);
    }
    DsMap_Destroy(map);
    char a[41], b[41], c[41];
    // Fixed inputs show both halves of the rule whatever the machine: changing only the game name
    // changes the identifier, and equal inputs repeat it.
    OS_DeviceId("0123456789abcdef", "GameA", 1, a);
    OS_DeviceId("0123456789abcdef", "GameB", 1, b);
    OS_DeviceId("0123456789abcdef", "GameA", 1, c);
    EXPECT_STRNE(a, b);
    EXPECT_STREQ(a, c);
}

// The request flag and the visible state are separate. One update turns a pending request into the
// paused state and clears the request; the next update finds none and ends the paused state.
TEST_F(PlatformBuiltins, ThePauseEventShowsForOneStep)
{
    EXPECT_EQ(Call("os_is_paused").Real(), 0.0);
    g_bPauseRequested = true;
    OS_UpdatePauseEvent();
    EXPECT_EQ(Call("os_is_paused").Real(), 1.0);
    EXPECT_FALSE(g_bPauseRequested);
    OS_UpdatePauseEvent();
    EXPECT_EQ(Call("os_is_paused").Real(), 0.0);
}

TEST_F(PlatformBuiltins, DevicesGuiSizeAndTheApplicationSurface)
{
    EXPECT_EQ(Call("device_get_tilt_x").Real(), 0.0);
    EXPECT_EQ(Call("device_is_keypad_open").Real(), 0.0);
    g_MouseX = 37;
    g_MouseY = 21;
    EXPECT_EQ(Call("device_mouse_raw_x", {Num(0)}).Real(), 37.0);
    EXPECT_EQ(Call("device_mouse_raw_y", {Num(0)}).Real(), 21.0);
    // Device 0 reads the mouse globals set above, while an index of 10 has no position and reads
    // as 0.
    EXPECT_EQ(Call("device_mouse_raw_x", {Num(10)}).Real(), 0.0);
    // Through the inverse GUI matrix: half size, moved by 10.
    g_DisplayGui.inverseGuiMatrix[0] = g_DisplayGui.inverseGuiMatrix[5] = 0.5f;
    g_DisplayGui.inverseGuiMatrix[12] = 10.0f;
    EXPECT_EQ(Call("device_mouse_x_to_gui", {Num(0)}).Real(), 28.0); // floor(18.5 + 10)
    // Element 5 scales y, and no y offset is set here: 21 * 0.5 = 10.5, rounded down to 10.
    EXPECT_EQ(Call("device_mouse_y_to_gui", {Num(0)}).Real(), 10.0);
    // A negative device leaves the result undefined, unlike the raw query, which answered 0 for
    // device 10.
    EXPECT_EQ(Call("device_mouse_x_to_gui", {Num(-1)}).Kind(), KIND_UNDEFINED);

    g_WindowWidth = 800;
    g_WindowHeight = 600;
    // No GUI size has been set yet, so the width is that of the window.
    EXPECT_EQ(Call("display_get_gui_width").Real(), 800.0);
    Call("display_set_gui_size", {Num(640), Num(360)});
    EXPECT_EQ(Call("display_get_gui_width").Real(), 640.0);
    EXPECT_EQ(Call("display_get_gui_height").Real(), 360.0);
    // Passes three arguments although the table registers two: scale x, scale y and offset x.
    // Maximising drops the 640 by 360 set above, so the width follows the window again. The
    // omitted y offset is stored as 2147483648, which keeps it distinct from an offset of 0.
    Call("display_set_gui_maximise", {Num(2), Num(3), Num(4)});
    EXPECT_EQ(Call("display_get_gui_width").Real(), 800.0);
    EXPECT_TRUE(g_DisplayGui.guiMaximised);
    EXPECT_EQ(g_DisplayGui.guiScaleX, 2.0f);
    EXPECT_EQ(g_DisplayGui.guiScaleY, 3.0f);
    EXPECT_EQ(g_DisplayGui.guiOffsetX, 4.0f);
    EXPECT_EQ(g_DisplayGui.guiOffsetY, 2147483648.0f);
    // During the GUI pass a change recomputes the transform at once.
    static int updates = 0;
    // The counter is static, so the lambda can use it without a capture. The first size change
    // below comes before guiPass is set and must not reach this hook; the second must, which makes
    // the count exactly 1.
    g_PlatformLaterServices.updateGuiTransform = [] { ++updates; };
    Call("display_set_gui_size", {Num(1), Num(1)});
    g_DisplayGui.guiPass = true;
    Call("display_set_gui_size", {Num(1), Num(1)});
    EXPECT_EQ(updates, 1);

    EXPECT_EQ(Call("application_surface_is_enabled").Real(), 1.0);
    Call("application_surface_enable", {Num(0)});
    EXPECT_EQ(Call("application_surface_is_enabled").Real(), 0.0);
    EXPECT_EQ(g_DisplayGui.appSurfaceRequestedWidth, 800);
    // 0.2 counts as false: the argument is read as a boolean with a threshold, not as "anything
    // but zero".
    Call("application_surface_draw_enable", {Num(0.2)});
    EXPECT_FALSE(g_DisplayGui.appSurfaceDrawAutomatically);
    const Result position = Call("application_get_position");
    ASSERT_EQ(position.Kind(), KIND_ARRAY);
    // Asserted before the elements are read, so a shorter array ends the test instead of being
    // indexed past its end. Elements 2 and 3 hold the window size here.
    ASSERT_EQ(position.v.arr->length, 4);
    EXPECT_EQ(position.v.arr->items[2].real, 800.0);
    EXPECT_EQ(position.v.arr->items[3].real, 600.0);
}

TEST_F(PlatformBuiltins, CloudAnalyticsRecordingPurchasesAndPush)
{
    TestFileArea area;
    area.WriteBundleFile("save.txt", "data");
    // Reads the request counter without advancing it. The accepted cloud calls below all answer
    // this same number, so they must not advance it either; a file that does not exist answers 0.
    const double next = *Async_RequestCounter();
    EXPECT_EQ(Call("cloud_file_save", {Str("save.txt"), Str("my save")}).Real(), next);
    EXPECT_EQ(Call("cloud_file_save", {Str("nothing.txt"), Str("d")}).Real(), 0.0);
    // The first argument may be a number, but the second has to be a string. The next two lines
    // show the errors for a wrong type and for a missing argument.
    EXPECT_EQ(Call("cloud_string_save", {Num(1), Str("d")}).Real(), next);
    EXPECT_EQ(Call("cloud_string_save", {Num(1), Num(2)}).error, "Illegal argument type");
    EXPECT_EQ(Call("cloud_string_save", {Str("x")}).error, "Illegal argument count");
    EXPECT_EQ(Call("cloud_synchronise").Real(), next);

    // After the event name come two complete pairs and a lone 9. The leftover argument is accepted
    // without an error, whereas the next call fails because its pair starts with a number where
    // the key should be.
    EXPECT_EQ(Call("analytics_event_ext", {Str("e"), Str("k"), Num(1), Str("k2"), Num(2), Num(9)}).error, "");
    EXPECT_EQ(Call("analytics_event_ext", {Str("e"), Num(1), Num(1)}).error,
              "malformed analytics parameter must be string, number pair");
    // The argument is inverted: 1 turns release mode off and 0 turns it on.
    Call("txs_release_mode", {Num(1)});
    EXPECT_FALSE(GetReleaseMode());
    Call("txs_release_mode", {Num(0)});
    EXPECT_TRUE(GetReleaseMode());
    EXPECT_EQ(Call("kbz_input_playback", {Str("rec")}).error, "");
    static std::string recorded;
    // Installs a hook that keeps the name it is given, which shows that the builtin passes its
    // string argument on. TearDown resets the hooks.
    g_PlatformLaterServices.recordSave = [](const char* name) { recorded = name; };
    Call("kbz_save_input_playback", {Str("rec.bin")});
    EXPECT_EQ(recorded, "rec.bin");
    EXPECT_EQ(Call("extension_stubfunc_string").Text(), "");
    EXPECT_EQ(Call("iap_status").Kind(), KIND_UNDEFINED);

    EXPECT_EQ(Call("push_local_notification", {Num(0), Num(1), Str("t"), Str("m")}).Real(), 0.0);
    EXPECT_EQ(Call("push_get_first_local_notification", {Num(0)}).Real(), -1.0);
    EXPECT_EQ(Call("push_get_application_badge_number").Real(), -1.0);
    EXPECT_EQ(Call("push_set_application_badge_number", {Num(3)}).Real(), -1.0);
    Push_QueueEvent(1, 2, "one");
    Push_QueueEvent(3, 4, "two");
    // The count is taken before Push_Tick, while both events are still waiting.
    EXPECT_EQ(Push_QueuedCount(), 2);
    Push_Tick();
}
