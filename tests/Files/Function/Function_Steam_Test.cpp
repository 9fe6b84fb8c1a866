// The steam_* builtins: the 81 names in their order with their argument
// counts, their results while Steam is unavailable, and a few calls through
// the registry with the stand-in library running.
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Function/Function_Steam.h"
#include "Files/Steam/SteamTestSupport.h"

#include <string>
#include <vector>

namespace
{

// What the registry must hold for one builtin: its name and the number of arguments it declares.
struct Registered
{
    std::string name;
    int argc;
};

// The position counts: row i is compared with registry entry i, so a new builtin needs its row at
// the same place as its registration, and the two 81s below change with it. The unavailable test
// walks the same table and uses the count to build each call.
const Registered kSteamBuiltins[] = {
    {"steam_activate_overlay", 1},
    {"steam_is_overlay_enabled", 0},
    {"steam_is_overlay_activated", 0},
    {"steam_get_persona_name", 0},
    {"steam_initialised", 0},
    {"steam_is_user_logged_on", 0},
    {"steam_get_user_steam_id", 0},
    {"steam_current_game_language", 1},
    {"steam_available_languages", 1},
    {"steam_activate_overlay_browser", 1},
    {"steam_activate_overlay_user", 2},
    {"steam_activate_overlay_store", 1},
    {"steam_get_user_persona_name", 1},
    {"steam_get_app_id", 0},
    {"steam_get_user_account_id", 0},
    {"steam_is_cloud_enabled_for_app", 0},
    {"steam_is_cloud_enabled_for_account", 0},
    {"steam_file_persisted", 1},
    {"steam_get_quota_total", 0},
    {"steam_get_quota_free", 0},
    {"steam_file_write", 3},
    {"steam_file_write_file", 2},
    {"steam_file_read", 1},
    {"steam_file_delete", 1},
    {"steam_file_exists", 1},
    {"steam_file_size", 1},
    {"steam_file_share", 1},
    {"steam_is_screenshot_requested", 0},
    {"steam_send_screenshot", 3},
    {"steam_set_achievement", 1},
    {"steam_get_achievement", 1},
    {"steam_clear_achievement", 1},
    {"steam_set_stat_int", 2},
    {"steam_set_stat_float", 2},
    {"steam_set_stat_avg_rate", 3},
    {"steam_get_stat_int", 1},
    {"steam_get_stat_float", 1},
    {"steam_get_stat_avg_rate", 1},
    {"steam_reset_all_stats", 0},
    {"steam_reset_all_stats_achievements", 0},
    {"steam_stats_ready", 0},
    {"steam_create_leaderboard", 3},
    {"steam_upload_score", 2},
    {"steam_download_scores_around_user", 3},
    {"steam_download_scores", 3},
    {"steam_download_friends_scores", 1},
    {"steam_upload_score_buffer", 3},
    {"steam_upload_score_ext", 3},
    {"steam_upload_score_buffer_ext", 4},
    {"steam_ugc_download", 2},
    {"steam_ugc_create_item", 2},
    {"steam_ugc_start_item_update", 2},
    {"steam_ugc_set_item_title", 2},
    {"steam_ugc_set_item_description", 2},
    {"steam_ugc_set_item_visibility", 2},
    {"steam_ugc_set_item_tags", 2},
    {"steam_ugc_set_item_content", 2},
    {"steam_ugc_set_item_preview", 2},
    {"steam_ugc_submit_item_update", 2},
    {"steam_ugc_get_item_update_progress", 2},
    {"steam_ugc_subscribe_item", 1},
    {"steam_ugc_unsubscribe_item", 1},
    {"steam_ugc_num_subscribed_items", 0},
    {"steam_ugc_get_subscribed_items", 1},
    {"steam_ugc_get_item_install_info", 2},
    {"steam_ugc_get_item_update_info", 2},
    {"steam_ugc_request_item_details", 2},
    {"steam_ugc_create_query_user", 4},
    {"steam_ugc_create_query_user_ex", 7},
    {"steam_ugc_create_query_all", 3},
    {"steam_ugc_create_query_all_ex", 5},
    {"steam_ugc_query_set_cloud_filename_filter", 2},
    {"steam_ugc_query_set_match_any_tag", 2},
    {"steam_ugc_query_set_search_text", 2},
    {"steam_ugc_query_set_ranked_by_trend_days", 2},
    {"steam_ugc_query_add_required_tag", 2},
    {"steam_ugc_query_add_excluded_tag", 2},
    {"steam_ugc_query_set_return_long_description", 2},
    {"steam_ugc_query_set_return_total_only", 2},
    {"steam_ugc_query_set_allow_cached_response", 2},
    {"steam_ugc_send_query", 1},
};

// Calls a registered builtin by name with its arguments; the result as
// "kind:value" text ("unset" when the builtin left it as it began).
std::string Call(const std::string& name, std::vector<RValue> args)
{
    // An unknown name comes back as a text that matches no expected result, so the check fails
    // with a readable message and nothing is called.
    int index = -1;
    if (!FindFunctionIndex(name.c_str(), &index))
        return "<not registered>";
    BuiltinEntry* entry = nullptr;
    BuiltinFn fn = nullptr;
    int argc = 0;
    GetBuiltinEntry(index, &entry, &fn, &argc);
    RValue result;
    // Set before the call, so that a builtin which writes no result is told apart from one that
    // writes 0 or -1.
    RValue_SetUndefined(&result);
    // The function is called directly, with the number of arguments given and no comparison with
    // the declared count, so the caller must pass enough of them.
    fn(result, nullptr, nullptr, int(args.size()), args.data());
    std::string text;
    switch (RValue_Kind(&result))
    {
    case KIND_UNDEFINED:
        text = "unset";
        break;
    case KIND_STRING:
        text = "text:" + SteamValueText(result);
        break;
    case KIND_INT64:
        text = "int64:" + SteamValueText(result);
        break;
    // Every other kind is labelled as a real, so "real:" does not prove the exact kind the way
    // "int64:" and "text:" do.
    default:
        text = "real:" + SteamValueText(result);
        break;
    }
    // Released only now, because the text above was still being read from it.
    ReleaseValue(&result);
    // The arguments belong to this function once passed: it releases them, so a caller must
    // neither use nor release such a value afterwards.
    for (RValue& a : args)
        ReleaseValue(&a);
    return text;
}

RValue Num(double value)
{
    RValue v;
    RValue_SetReal(&v, value);
    return v;
}

RValue Text(const char* text)
{
    RValue v;
    MakeStringValue(&v, text);
    return v;
}

// Registering is a step of its own and not part of SetUp, because it also starts Steam: a test
// that wants Steam running must set the app id and its folder first.
class SteamBuiltins : public SteamTest
{
protected:
    void Register()
    {
        // The registry is emptied first, so that the Steam builtins start at index 0 and make up
        // its whole count.
        Builtin_FreeAll();
        InitSteamFunctions();
    }
};

} // namespace

TEST_F(SteamBuiltins, EightyOneBuiltinsInTheirOrderWithTheirArgumentCounts)
{
    Register();
    // Fatal when it fails, so the loop does not ask for entries that are not there.
    ASSERT_EQ(Builtin_Count(), 81);
    for (int i = 0; i < 81; ++i)
    {
        BuiltinEntry* entry = nullptr;
        BuiltinFn fn = nullptr;
        // Starts at a count that no row has, so an entry that leaves it unfilled cannot pass.
        int argc = -2;
        GetBuiltinEntry(i, &entry, &fn, &argc);
        EXPECT_EQ(entry->name, kSteamBuiltins[i].name) << i;
        EXPECT_EQ(argc, kSteamBuiltins[i].argc) << kSteamBuiltins[i].name;
    }
}

TEST_F(SteamBuiltins, WithoutSteamEveryBuiltinGivesItsUnavailableResult)
{
    Register(); // app id 0: Steam stays off
    struct Case
    {
        const char* name;
        const char* result;
    };
    // Only the builtins that differ from the usual -1. Texts come back empty, ids and query
    // handles are -1 as int64, the overlay calls and the user's name give 0, and three builtins
    // leave the result untouched.
    const Case special[] = {
        {"steam_initialised", "real:0"},
        {"steam_get_persona_name", "text:"},
        {"steam_current_game_language", "text:"},
        {"steam_available_languages", "text:"},
        {"steam_file_read", "text:"},
        {"steam_get_user_steam_id", "int64:-1"},
        {"steam_ugc_create_query_user", "int64:-1"},
        {"steam_ugc_create_query_user_ex", "int64:-1"},
        {"steam_ugc_create_query_all", "int64:-1"},
        {"steam_ugc_create_query_all_ex", "int64:-1"},
        {"steam_activate_overlay_browser", "real:0"},
        {"steam_activate_overlay_user", "real:0"},
        {"steam_activate_overlay_store", "real:0"},
        {"steam_get_user_persona_name", "real:0"},
        {"steam_reset_all_stats", "unset"},
        {"steam_reset_all_stats_achievements", "unset"},
        {"steam_ugc_start_item_update", "unset"},
    };
    for (const Registered& builtin : kSteamBuiltins)
    {
        // The common answer, replaced when the name has a row in the list above.
        std::string expected = "real:-1";
        for (const Case& c : special)
            if (builtin.name == c.name)
                expected = c.result;
        // Arguments of the wrong kind are not even read.
        std::vector<RValue> args;
        // Numbers 0, 1, 2 and so on, even where a text or an array belongs: steam_file_write gets
        // 0, 1 and 2.
        for (int i = 0; i < builtin.argc; ++i)
            args.push_back(Num(i));
        EXPECT_EQ(Call(builtin.name, args), expected) << builtin.name;
    }
    EXPECT_EQ(standIn.Calls(), "");
}

TEST_F(SteamBuiltins, CallsThroughTheRegistryReachSteam)
{
    // The library's achievement and stat are laid down before Steam starts and are read back
    // further down.
    standIn.Command("achievement WIN 1");
    standIn.Command("stat_float speed 1.5");
    // The id and the folder must be set before Register, which starts Steam with them; with an id
    // of 0 Steam would stay off.
    g_GameHeader.steamAppId = 480;
    Steam_SetAppIdFolder(area.Root());
    Register(); // starts Steam first
    ASSERT_TRUE(Steam_IsInitialised());
    EXPECT_EQ(Call("steam_initialised", {}), "real:1");
    EXPECT_EQ(Call("steam_get_achievement", {Text("WIN")}), "real:0"); // not ready yet
    // The step lets the stats arrive: the same achievement query gives 0 before it and 1 after it.
    Step();
    EXPECT_EQ(Call("steam_stats_ready", {}), "real:1");
    EXPECT_EQ(Call("steam_get_achievement", {Text("WIN")}), "real:1");
    // The average-rate query reads the float stat set at the top, 1.5.
    EXPECT_EQ(Call("steam_get_stat_avg_rate", {Text("speed")}), "real:1.5");
    // A 17-digit id is beyond the 2^53 up to which a real holds every whole number, so it has to
    // travel as int64.
    EXPECT_EQ(Call("steam_get_user_steam_id", {}), "int64:76561197960287930");
    EXPECT_EQ(Call("steam_current_game_language", {Num(12)}), "text:english");
    EXPECT_EQ(Call("steam_get_app_id", {}), "real:480");
    // With Steam off this builtin leaves its result unset; now it gives the update's handle as
    // int64.
    EXPECT_EQ(Call("steam_ugc_start_item_update", {Num(480), Num(3)}), "int64:5003");
    // Tags: the texts of the array only; none at all makes no call.
    RValue tags;
    // The value gets a defined state before the array is built into it.
    RValue_SetUndefined(&tags);
    // Three elements, each a number followed by a text. A null text makes the element a number, so
    // the array is 1, "maps", 2.
    RValue_CreateMixedArray(&tags, 3, 1.0, static_cast<const char*>(nullptr), 0.0, "maps", 2.0,
                            static_cast<const char*>(nullptr));
    EXPECT_EQ(Call("steam_ugc_set_item_tags", {Num(1), tags}), "real:1");
    // Only "maps" reaches Steam; the two numbers are left out and do not turn into "1" and "2".
    EXPECT_EQ(standIn.Count("SetItemTags(1,[\"maps\"])"), 1);
    // A plain number is no array: the answer is 0, and the count below, taken over every
    // SetItemTags call, is still 1.
    EXPECT_EQ(Call("steam_ugc_set_item_tags", {Num(1), Num(5)}), "real:0");
    EXPECT_EQ(standIn.Count("SetItemTags"), 1);
    EXPECT_EQ(Call("steam_ugc_query_set_return_total_only", {Num(7), Num(3)}), "real:1");
    // The 3 arrives as 1: a number other than zero counts as true.
    EXPECT_EQ(standIn.Count("SetReturnTotalOnly(7,1)"), 1);
    EXPECT_EQ(Call("steam_upload_score_buffer_ext", {Text("b"), Num(5), Num(-1), Num(1)}), "real:1");
    // Copied before the call, because the call takes this number for its request and the counter
    // may then move on. The result must be the number that the later async event will carry.
    const int32_t next = *Async_RequestCounter();
    EXPECT_EQ(Call("steam_download_friends_scores", {Text("b")}), "real:" + std::to_string(next));
}
