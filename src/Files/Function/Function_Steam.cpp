// The steam_* builtins: thin bindings over the Steam areas. Every one but
// steam_initialised first looks whether Steam runs; while it does not, the
// builtin reads no argument, calls nothing and gives its result for Steam
// being unavailable (-1 unless its registration names another).
#include "Files/Function/Function_Steam.h"

#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Steam/Steam_Areas.h"
#include "Files/Steam/Steam_Main.h"

#include <string>
#include <vector>

namespace
{

// A builtin's result while Steam is unavailable.
enum class Off
{
    MinusOne,      // -1 (a real)
    Zero,          // 0
    EmptyText,     // ""
    MinusOneInt64, // -1 as a 64-bit integer
    Unset,         // the result is left as the call began
};

// Each use as a template argument makes a separate plain function with the handler F and the off
// result O built in, which is the form RegisterBuiltin takes. A new handler therefore needs no
// Steam check of its own; it needs the right O at its registration.
template <auto F, Off O = Off::MinusOne>
void SteamBuiltin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    // Asked on each call, not once at registration, so the same registered builtin changes its
    // behaviour as soon as Steam_IsInitialised changes its answer.
    if (Steam_IsInitialised())
    {
        // Builtin_Bind reads the script arguments by the parameter types of F, calls it and stores
        // what it returns. The return right after it keeps the switch below from overwriting that
        // result.
        Builtin_Bind<F>(result, self, other, argc, args);
        return;
    }
    // O is fixed at compile time, so each instance of the template can only ever take one of these
    // cases. A new Off value needs a case here, or its builtins would behave like Off::Unset.
    switch (O)
    {
    case Off::MinusOne:
        RValue_SetReal(&result, -1.0);
        break;
    case Off::Zero:
        RValue_SetReal(&result, 0.0);
        break;
    case Off::EmptyText:
        SetStringValue(&result, "");
        break;
    case Off::MinusOneInt64:
        // Stored as a 64-bit integer so that the script gets the same kind of value as on success:
        // the handlers registered with this choice all return int64_t.
        RValue_SetInt64(&result, -1);
        break;
    // Nothing is written, so the script sees whatever the caller of the builtin had put into the
    // result beforehand.
    case Off::Unset:
        break;
    }
}

// ---- Overlay, user and apps ----------------------------------------------------

double ActivateOverlay(int32_t page)
{
    return Steam_ActivateOverlay(page);
}
double IsOverlayEnabled()
{
    return Steam_OverlayEnabled();
}
double IsOverlayActivated()
{
    return Steam_OverlayActivated();
}
std::string GetPersonaName()
{
    return Steam_PersonaName();
}
// Answers 1 or 0 itself. Behind SteamBuiltin the 0 could never be seen, because the wrapper would
// answer -1 first; that is why it is registered with Builtin_Bind directly.
double Initialised()
{
    return Steam_IsInitialised() ? 1.0 : 0.0;
}
double IsUserLoggedOn()
{
    return Steam_UserLoggedOn();
}
// The id goes out as a 64-bit integer because a real keeps only 53 bits exactly. As a double,
// 76561197960265729 would come back as 76561197960265728, which is a different user.
int64_t GetUserSteamId()
{
    return int64_t(Steam_UserSteamId());
}
// The argument is not read.
std::string CurrentGameLanguage()
{
    return Steam_CurrentGameLanguage();
}
// Takes no parameter although it is registered with an argument count of 1, so a script has to
// pass something that is then ignored, as with the current language.
std::string AvailableLanguages()
{
    return Steam_AvailableLanguages();
}
double ActivateOverlayBrowser(const char* url)
{
    return Steam_ActivateOverlayBrowser(url);
}
// The user is declared as int64_t so that Builtin_Bind reads the whole id; a 32-bit or real
// parameter would lose part of it before the conversion to SteamId.
double ActivateOverlayUser(const char* page, int64_t user)
{
    return Steam_ActivateOverlayUser(page, SteamId(user));
}
double ActivateOverlayStore(int32_t app)
{
    return Steam_ActivateOverlayStore(app);
}
// Returns a number and not the name itself, unlike GetPersonaName. Its registration follows that:
// 0 while Steam is unavailable, where GetPersonaName gives an empty text.
double GetUserPersonaName(int64_t user)
{
    return Steam_UserPersonaName(SteamId(user));
}
double GetAppId()
{
    return Steam_AppId();
}
double GetUserAccountId()
{
    return Steam_UserAccountId();
}

// ---- Remote storage and screenshots ----------------------------------------------

double IsCloudEnabledForApp()
{
    return Steam_CloudEnabledForApp();
}
double IsCloudEnabledForAccount()
{
    return Steam_CloudEnabledForAccount();
}
double FilePersisted(const char* name)
{
    return Steam_FilePersisted(name);
}
double GetQuotaTotal()
{
    return Steam_QuotaTotal();
}
double GetQuotaFree()
{
    return Steam_QuotaFree();
}
double FileWrite(const char* name, const char* text, int32_t size)
{
    return Steam_FileWrite(name, text, size);
}
// The cloud name comes first and the local file second. Both are plain strings, so swapping them
// would still compile.
double FileWriteFile(const char* cloudName, const char* localName)
{
    return Steam_FileWriteFile(cloudName, localName);
}
// Returns the content as text, so its registration uses Off::EmptyText. A script cannot tell an
// empty file from Steam being unavailable by this result alone.
std::string FileRead(const char* name)
{
    return Steam_FileRead(name);
}
double FileDelete(const char* name)
{
    return Steam_FileDelete(name);
}
double FileExists(const char* name)
{
    return Steam_FileExists(name);
}
double FileSize(const char* name)
{
    return Steam_FileSize(name);
}
double FileShare(const char* name)
{
    return Steam_FileShare(name);
}
double IsScreenshotRequested()
{
    return Steam_ScreenshotRequested();
}
// The size is passed on as the script gives it; it is not read from the image file here.
double SendScreenshot(const char* fileName, int32_t width, int32_t height)
{
    return Steam_SendScreenshot(fileName, width, height);
}

// ---- Statistics and achievements -------------------------------------------------

double SetAchievement(const char* name)
{
    return Steam_SetAchievement(name);
}
double GetAchievement(const char* name)
{
    return Steam_GetAchievement(name);
}
double ClearAchievement(const char* name)
{
    return Steam_ClearAchievement(name);
}
double SetStatInt(const char* name, int32_t value)
{
    return Steam_SetStatInt(name, value);
}
// Script numbers are doubles but the statistic is set as a float, so precision is lost on the way:
// whole numbers are exact only up to 16777216, and 16777217 arrives as 16777216.
double SetStatFloat(const char* name, double value)
{
    return Steam_SetStatFloat(name, float(value));
}
// Only the count is narrowed to float; the session length stays a double. This is the same pairing
// of types that Steam's own average-rate call takes.
double SetStatAvgRate(const char* name, double count, double sessionLength)
{
    return Steam_SetStatAvgRate(name, float(count), sessionLength);
}
double GetStatInt(const char* name)
{
    return Steam_GetStatInt(name);
}
// Serves two builtins, steam_get_stat_float and steam_get_stat_avg_rate, so a change here alters
// both.
double GetStatFloat(const char* name)
{
    return Steam_GetStatFloat(name);
}
// The flag tells the two reset builtins apart: false here leaves achievements out, true in the
// next function includes them. Both return nothing, so they are registered with Off::Unset.
void ResetAllStats()
{
    Steam_ResetAllStats(false);
}
void ResetAllStatsAchievements()
{
    Steam_ResetAllStats(true);
}
// With the wrapper around it a script can get three answers: 1 when the statistics are ready, 0
// when they are not, and -1 while Steam is unavailable.
double StatsReady()
{
    return Steam_StatsReady() ? 1.0 : 0.0;
}

// ---- Leaderboards -------------------------------------------------------------------

double CreateLeaderboard(const char* name, int32_t sortMethod, int32_t displayType)
{
    return Steam_CreateLeaderboard(name, sortMethod, displayType);
}
// The four upload builtins share one call and differ only in what they fill in. Here -1 stands for
// no attached buffer and false for an upload that is not forced.
double UploadScore(const char* name, int32_t score)
{
    return Steam_UploadScore(name, -1, false, score);
}
// The second argument selects which scores are requested: 1 is around the user, 0 in
// DownloadScores is the plain range, and 2 in DownloadFriendsScores is friends. The values match
// Steam's own request types.
double DownloadScoresAroundUser(const char* name, int32_t start, int32_t end)
{
    return Steam_DownloadScores(name, 1, start, end);
}
double DownloadScores(const char* name, int32_t start, int32_t end)
{
    return Steam_DownloadScores(name, 0, start, end);
}
// The script gives no range for friends, so both bounds are passed as 0.
double DownloadFriendsScores(const char* name)
{
    return Steam_DownloadScores(name, 2, 0, 0);
}
double UploadScoreBuffer(const char* name, int32_t score, int32_t buffer)
{
    return Steam_UploadScore(name, buffer, false, score);
}
// The score moves from second place in the script call to last in the Steam call. For example,
// name, 500, true becomes name, -1, true, 500.
double UploadScoreExt(const char* name, int32_t score, bool force)
{
    return Steam_UploadScore(name, -1, force, score);
}
// The full form, where nothing is filled in. Scripts pass score, buffer, force, while the Steam
// call wants buffer, force, score, so keep the reordering when editing.
double UploadScoreBufferExt(const char* name, int32_t score, int32_t buffer, bool force)
{
    return Steam_UploadScore(name, buffer, force, score);
}

// ---- Workshop -----------------------------------------------------------------------

double UgcDownload(int64_t handle, const char* fileName)
{
    return Steam_UGC_Download(SteamUGCHandle(handle), fileName);
}
// App ids are unsigned in Steam but arrive here as int32_t. The cast wraps negative numbers
// instead of refusing them: -1 becomes 4294967295.
double UgcCreateItem(int32_t consumerApp, int32_t fileType)
{
    return Steam_UGC_CreateItem(uint32_t(consumerApp), fileType);
}
// Opens the update that the title, description, visibility, tags, content and preview setters work
// on, and that steam_ugc_submit_item_update sends. The handle is returned as int64_t because the
// script must hand back all of its bits to each of those builtins.
int64_t UgcStartItemUpdate(int32_t consumerApp, int64_t item)
{
    return int64_t(Steam_UGC_StartItemUpdate(uint32_t(consumerApp), SteamPublishedFileId(item)));
}
double UgcSetItemTitle(int64_t update, const char* title)
{
    return Steam_UGC_SetItemTitle(SteamUGCUpdate(update), title);
}
double UgcSetItemDescription(int64_t update, const char* description)
{
    return Steam_UGC_SetItemDescription(SteamUGCUpdate(update), description);
}
double UgcSetItemVisibility(int64_t update, int32_t visibility)
{
    return Steam_UGC_SetItemVisibility(SteamUGCUpdate(update), visibility);
}
// The array's texts, in order; other elements, and a value that is not an
// array, give no tag.
double UgcSetItemTags(int64_t update, const RValue& tags)
{
    // Holds borrowed pointers into the script array's strings and copies no text, so the list is
    // only good while that array stays unchanged. It is used up by the call below, before anything
    // else can run.
    std::vector<const char*> texts;
    if (RValue_Kind(&tags) == KIND_ARRAY && tags.arr != nullptr)
        for (int32_t i = 0; i < tags.arr->length; ++i)
        {
            const RValue& item = tags.arr->items[i];
            // An element without string data is left out altogether, not sent as an empty tag. For
            // example, an array of "a", 5, "b" gives two tags, "a" and "b".
            if (RValue_Kind(&item) == KIND_STRING && item.str != nullptr)
                texts.push_back(item.str->Text());
        }
    // The call is made even when no text was found. The pointer may then be null, so the count of
    // 0 is what says there is nothing to read.
    return Steam_UGC_SetItemTags(SteamUGCUpdate(update), texts.data(), int32_t(texts.size()));
}
double UgcSetItemContent(int64_t update, const char* directory)
{
    return Steam_UGC_SetItemContent(SteamUGCUpdate(update), directory);
}
double UgcSetItemPreview(int64_t update, const char* fileName)
{
    return Steam_UGC_SetItemPreview(SteamUGCUpdate(update), fileName);
}
// Ends the sequence begun by steam_ugc_start_item_update. What should be part of the item has to
// be set on the same handle before this call.
double UgcSubmitItemUpdate(int64_t update, const char* changeNote)
{
    return Steam_UGC_SubmitItemUpdate(SteamUGCUpdate(update), changeNote);
}
// The handle needs 64 bits, while the map is an ordinary 32-bit index; the parameter types alone
// decide how Builtin_Bind reads each of them.
double UgcGetItemUpdateProgress(int64_t update, int32_t map)
{
    return Steam_UGC_GetItemUpdateProgress(SteamUGCUpdate(update), map);
}
double UgcSubscribeItem(int64_t item)
{
    return Steam_UGC_SubscribeItem(SteamPublishedFileId(item));
}
double UgcUnsubscribeItem(int64_t item)
{
    return Steam_UGC_UnsubscribeItem(SteamPublishedFileId(item));
}
double UgcNumSubscribedItems()
{
    return Steam_UGC_NumSubscribedItems();
}
double UgcGetSubscribedItems(int32_t list)
{
    return Steam_UGC_GetSubscribedItems(list);
}
double UgcGetItemInstallInfo(int64_t item, int32_t map)
{
    return Steam_UGC_GetItemInstallInfo(SteamPublishedFileId(item), map);
}
double UgcGetItemUpdateInfo(int64_t item, int32_t map)
{
    return Steam_UGC_GetItemUpdateInfo(SteamPublishedFileId(item), map);
}
// The age becomes unsigned, so a negative value does not mean "no cache": -1 turns into
// 4294967295, the largest age there is.
double UgcRequestItemDetails(int64_t item, int32_t maxAge)
{
    return Steam_UGC_RequestItemDetails(SteamPublishedFileId(item), uint32_t(maxAge));
}
// Creates a query and returns its handle for the query setters and steam_ugc_send_query. Steam
// counts result pages from 1, and the page is passed on here without adjustment.
int64_t UgcCreateQueryUser(int32_t listType, int32_t matchingType, int32_t sortOrder, int32_t page)
{
    return int64_t(Steam_UGC_CreateQueryUser(listType, matchingType, sortOrder, uint32_t(page)));
}
// Same as the short form, with the account and the two app ids supplied by the script after the
// page. Several neighbouring parameters are plain int32_t, so a mistake in their order would not
// be caught by the compiler.
int64_t UgcCreateQueryUserEx(int32_t listType, int32_t matchingType, int32_t sortOrder, int32_t page,
                             int32_t account, int32_t creatorApp, int32_t consumerApp)
{
    return int64_t(Steam_UGC_CreateQueryUserEx(listType, matchingType, sortOrder, uint32_t(page), uint32_t(account),
                                               uint32_t(creatorApp), uint32_t(consumerApp)));
}
// Has no sort order, unlike the user queries, so the page is the third argument here and not the
// fourth.
int64_t UgcCreateQueryAll(int32_t queryType, int32_t matchingType, int32_t page)
{
    return int64_t(Steam_UGC_CreateQueryAll(queryType, matchingType, uint32_t(page)));
}
int64_t UgcCreateQueryAllEx(int32_t queryType, int32_t matchingType, int32_t page, int32_t creatorApp,
                            int32_t consumerApp)
{
    return int64_t(Steam_UGC_CreateQueryAllEx(queryType, matchingType, uint32_t(page), uint32_t(creatorApp),
                                              uint32_t(consumerApp)));
}
// The setting is a template argument, so one body yields a separate builtin for each text setting.
// A new one needs only an enum value that Steam_UGC_QuerySetText handles and a registration line.
template <SteamQuerySetting S> double QueryText(int64_t query, const char* text)
{
    return Steam_UGC_QuerySetText(SteamUGCQuery(query), S, text);
}
// The counterpart for numeric settings. The on/off settings also come through here as an int32_t,
// not as a bool, and are passed on unconverted.
template <SteamQuerySetting S> double QueryNumber(int64_t query, int32_t value)
{
    return Steam_UGC_QuerySetNumber(SteamUGCQuery(query), S, value);
}
// The last step of a query: create it, apply the settings to its handle, then send it. Settings
// belong before this call, since they describe the request being sent.
double UgcSendQuery(int64_t query)
{
    return Steam_UGC_SendQuery(SteamUGCQuery(query));
}

using Q = SteamQuerySetting;

} // namespace

void InitSteamFunctions()
{
    // The outcome is not looked at here. The builtins are registered in any case, so scripts that
    // name them still find them, and each call then checks for itself whether Steam runs.
    Steam_Init();
    // Overlay, user and apps.
    RegisterBuiltin("steam_activate_overlay", SteamBuiltin<ActivateOverlay>, 1);
    // The last argument is the number of script arguments. Apart from the two language builtins it
    // equals the parameter count of the handler, and the two must be changed together.
    RegisterBuiltin("steam_is_overlay_enabled", SteamBuiltin<IsOverlayEnabled>, 0);
    RegisterBuiltin("steam_is_overlay_activated", SteamBuiltin<IsOverlayActivated>, 0);
    RegisterBuiltin("steam_get_persona_name", SteamBuiltin<GetPersonaName, Off::EmptyText>, 0);
    // The only registration in this list that bypasses SteamBuiltin, so that a script can ask this
    // question while Steam is not running.
    RegisterBuiltin("steam_initialised", Builtin_Bind<Initialised>, 0);
    RegisterBuiltin("steam_is_user_logged_on", SteamBuiltin<IsUserLoggedOn>, 0);
    RegisterBuiltin("steam_get_user_steam_id", SteamBuiltin<GetUserSteamId, Off::MinusOneInt64>, 0);
    // Count 1 with a handler that takes no parameter: the extra argument is accepted and dropped.
    // Changing the count would affect scripts that already pass one.
    RegisterBuiltin("steam_current_game_language", SteamBuiltin<CurrentGameLanguage, Off::EmptyText>, 1);
    RegisterBuiltin("steam_available_languages", SteamBuiltin<AvailableLanguages, Off::EmptyText>, 1);
    // The overlay builtins do not agree on their off result: this one, the user page and the store
    // page give 0, whereas steam_activate_overlay gives -1.
    RegisterBuiltin("steam_activate_overlay_browser", SteamBuiltin<ActivateOverlayBrowser, Off::Zero>, 1);
    RegisterBuiltin("steam_activate_overlay_user", SteamBuiltin<ActivateOverlayUser, Off::Zero>, 2);
    RegisterBuiltin("steam_activate_overlay_store", SteamBuiltin<ActivateOverlayStore, Off::Zero>, 1);
    RegisterBuiltin("steam_get_user_persona_name", SteamBuiltin<GetUserPersonaName, Off::Zero>, 1);
    RegisterBuiltin("steam_get_app_id", SteamBuiltin<GetAppId>, 0);
    RegisterBuiltin("steam_get_user_account_id", SteamBuiltin<GetUserAccountId>, 0);
    // Remote storage and screenshots.
    RegisterBuiltin("steam_is_cloud_enabled_for_app", SteamBuiltin<IsCloudEnabledForApp>, 0);
    RegisterBuiltin("steam_is_cloud_enabled_for_account", SteamBuiltin<IsCloudEnabledForAccount>, 0);
    RegisterBuiltin("steam_file_persisted", SteamBuiltin<FilePersisted>, 1);
    RegisterBuiltin("steam_get_quota_total", SteamBuiltin<GetQuotaTotal>, 0);
    RegisterBuiltin("steam_get_quota_free", SteamBuiltin<GetQuotaFree>, 0);
    RegisterBuiltin("steam_file_write", SteamBuiltin<FileWrite>, 3);
    RegisterBuiltin("steam_file_write_file", SteamBuiltin<FileWriteFile>, 2);
    RegisterBuiltin("steam_file_read", SteamBuiltin<FileRead, Off::EmptyText>, 1);
    RegisterBuiltin("steam_file_delete", SteamBuiltin<FileDelete>, 1);
    RegisterBuiltin("steam_file_exists", SteamBuiltin<FileExists>, 1);
    RegisterBuiltin("steam_file_size", SteamBuiltin<FileSize>, 1);
    RegisterBuiltin("steam_file_share", SteamBuiltin<FileShare>, 1);
    RegisterBuiltin("steam_is_screenshot_requested", SteamBuiltin<IsScreenshotRequested>, 0);
    RegisterBuiltin("steam_send_screenshot", SteamBuiltin<SendScreenshot>, 3);
    // Statistics and achievements.
    RegisterBuiltin("steam_set_achievement", SteamBuiltin<SetAchievement>, 1);
    RegisterBuiltin("steam_get_achievement", SteamBuiltin<GetAchievement>, 1);
    RegisterBuiltin("steam_clear_achievement", SteamBuiltin<ClearAchievement>, 1);
    RegisterBuiltin("steam_set_stat_int", SteamBuiltin<SetStatInt>, 2);
    RegisterBuiltin("steam_set_stat_float", SteamBuiltin<SetStatFloat>, 2);
    RegisterBuiltin("steam_set_stat_avg_rate", SteamBuiltin<SetStatAvgRate>, 3);
    RegisterBuiltin("steam_get_stat_int", SteamBuiltin<GetStatInt>, 1);
    RegisterBuiltin("steam_get_stat_float", SteamBuiltin<GetStatFloat>, 1);
    // Uses the float getter on purpose of the shared handler: an averaged statistic is read back
    // as a float value like any other.
    RegisterBuiltin("steam_get_stat_avg_rate", SteamBuiltin<GetStatFloat>, 1);
    RegisterBuiltin("steam_reset_all_stats", SteamBuiltin<ResetAllStats, Off::Unset>, 0);
    RegisterBuiltin("steam_reset_all_stats_achievements", SteamBuiltin<ResetAllStatsAchievements, Off::Unset>, 0);
    RegisterBuiltin("steam_stats_ready", SteamBuiltin<StatsReady>, 0);
    // Leaderboards.
    RegisterBuiltin("steam_create_leaderboard", SteamBuiltin<CreateLeaderboard>, 3);
    RegisterBuiltin("steam_upload_score", SteamBuiltin<UploadScore>, 2);
    RegisterBuiltin("steam_download_scores_around_user", SteamBuiltin<DownloadScoresAroundUser>, 3);
    RegisterBuiltin("steam_download_scores", SteamBuiltin<DownloadScores>, 3);
    RegisterBuiltin("steam_download_friends_scores", SteamBuiltin<DownloadFriendsScores>, 1);
    RegisterBuiltin("steam_upload_score_buffer", SteamBuiltin<UploadScoreBuffer>, 3);
    RegisterBuiltin("steam_upload_score_ext", SteamBuiltin<UploadScoreExt>, 3);
    RegisterBuiltin("steam_upload_score_buffer_ext", SteamBuiltin<UploadScoreBufferExt>, 4);
    // Workshop.
    RegisterBuiltin("steam_ugc_download", SteamBuiltin<UgcDownload>, 2);
    RegisterBuiltin("steam_ugc_create_item", SteamBuiltin<UgcCreateItem>, 2);
    // The handler returns int64_t, yet the off result is Unset and not MinusOneInt64, so this
    // differs from the query builders: the result stays as the caller left it.
    RegisterBuiltin("steam_ugc_start_item_update", SteamBuiltin<UgcStartItemUpdate, Off::Unset>, 2);
    RegisterBuiltin("steam_ugc_set_item_title", SteamBuiltin<UgcSetItemTitle>, 2);
    RegisterBuiltin("steam_ugc_set_item_description", SteamBuiltin<UgcSetItemDescription>, 2);
    RegisterBuiltin("steam_ugc_set_item_visibility", SteamBuiltin<UgcSetItemVisibility>, 2);
    RegisterBuiltin("steam_ugc_set_item_tags", SteamBuiltin<UgcSetItemTags>, 2);
    RegisterBuiltin("steam_ugc_set_item_content", SteamBuiltin<UgcSetItemContent>, 2);
    RegisterBuiltin("steam_ugc_set_item_preview", SteamBuiltin<UgcSetItemPreview>, 2);
    RegisterBuiltin("steam_ugc_submit_item_update", SteamBuiltin<UgcSubmitItemUpdate>, 2);
    RegisterBuiltin("steam_ugc_get_item_update_progress", SteamBuiltin<UgcGetItemUpdateProgress>, 2);
    RegisterBuiltin("steam_ugc_subscribe_item", SteamBuiltin<UgcSubscribeItem>, 1);
    RegisterBuiltin("steam_ugc_unsubscribe_item", SteamBuiltin<UgcUnsubscribeItem>, 1);
    RegisterBuiltin("steam_ugc_num_subscribed_items", SteamBuiltin<UgcNumSubscribedItems>, 0);
    RegisterBuiltin("steam_ugc_get_subscribed_items", SteamBuiltin<UgcGetSubscribedItems>, 1);
    RegisterBuiltin("steam_ugc_get_item_install_info", SteamBuiltin<UgcGetItemInstallInfo>, 2);
    RegisterBuiltin("steam_ugc_get_item_update_info", SteamBuiltin<UgcGetItemUpdateInfo>, 2);
    RegisterBuiltin("steam_ugc_request_item_details", SteamBuiltin<UgcRequestItemDetails>, 2);
    // The four query builders use MinusOneInt64, so a failed start due to Steam being unavailable
    // has the same value kind as a real handle.
    RegisterBuiltin("steam_ugc_create_query_user", SteamBuiltin<UgcCreateQueryUser, Off::MinusOneInt64>, 4);
    RegisterBuiltin("steam_ugc_create_query_user_ex", SteamBuiltin<UgcCreateQueryUserEx, Off::MinusOneInt64>, 7);
    RegisterBuiltin("steam_ugc_create_query_all", SteamBuiltin<UgcCreateQueryAll, Off::MinusOneInt64>, 3);
    RegisterBuiltin("steam_ugc_create_query_all_ex", SteamBuiltin<UgcCreateQueryAllEx, Off::MinusOneInt64>, 5);
    // From here on the handler is itself a template instance, so two things are chosen per line:
    // the setting, and whether its value is read as text or as a number.
    RegisterBuiltin("steam_ugc_query_set_cloud_filename_filter",
                    SteamBuiltin<QueryText<Q::CloudFileNameFilter>>, 2);
    RegisterBuiltin("steam_ugc_query_set_match_any_tag", SteamBuiltin<QueryNumber<Q::MatchAnyTag>>, 2);
    RegisterBuiltin("steam_ugc_query_set_search_text", SteamBuiltin<QueryText<Q::SearchText>>, 2);
    RegisterBuiltin("steam_ugc_query_set_ranked_by_trend_days", SteamBuiltin<QueryNumber<Q::RankedByTrendDays>>, 2);
    RegisterBuiltin("steam_ugc_query_add_required_tag", SteamBuiltin<QueryText<Q::RequiredTag>>, 2);
    RegisterBuiltin("steam_ugc_query_add_excluded_tag", SteamBuiltin<QueryText<Q::ExcludedTag>>, 2);
    RegisterBuiltin("steam_ugc_query_set_return_long_description",
                    SteamBuiltin<QueryNumber<Q::ReturnLongDescription>>, 2);
    RegisterBuiltin("steam_ugc_query_set_return_total_only", SteamBuiltin<QueryNumber<Q::ReturnTotalOnly>>, 2);
    RegisterBuiltin("steam_ugc_query_set_allow_cached_response",
                    SteamBuiltin<QueryNumber<Q::AllowCachedResponse>>, 2);
    RegisterBuiltin("steam_ugc_send_query", SteamBuiltin<UgcSendQuery>, 1);
}
