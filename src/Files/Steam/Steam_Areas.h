// The Steam areas: statistics and achievements with leaderboards, remote
// storage with file sharing and screenshots, friends and the overlay, and
// workshop items. Each has an initialiser and a shutdown routine that the
// core runs in its order; the operations are what the steam_* builtins
// call, valid only while Steam is initialised.
#pragma once

#include "Files/Steam/Steam_Api.h"

#include <cstdint>
#include <string>

// A local file (or directory) of the game: the save area's when it is there,
// else the bundle's; false when neither holds it. The path is whole.
bool Steam_MapLocal(const char* name, bool directory, std::string* path);

// ---- Statistics and achievements ----------------------------------------------

void Steam_UserStats_Init();
void Steam_UserStats_Shutdown();
// Stores changed statistics (one StoreStats call) once they are ready.
void Steam_UserStats_StorePending();
bool Steam_StatsReady();
int32_t Steam_SetAchievement(const char* name);
int32_t Steam_GetAchievement(const char* name);
int32_t Steam_ClearAchievement(const char* name);
int32_t Steam_SetStatInt(const char* name, int32_t value);
int32_t Steam_SetStatFloat(const char* name, float value);
int32_t Steam_SetStatAvgRate(const char* name, float count, double sessionLength);
int32_t Steam_GetStatInt(const char* name);
double Steam_GetStatFloat(const char* name);
void Steam_ResetAllStats(bool achievementsToo);

// ---- Leaderboards ---------------------------------------------------------------

void Steam_Leaderboards_Init();
void Steam_Leaderboards_Shutdown();
int32_t Steam_CreateLeaderboard(const char* name, int32_t sortMethod, int32_t displayType);
int32_t Steam_UploadScore(const char* name, int32_t bufferIndex, bool force, int32_t score);
int32_t Steam_DownloadScores(const char* name, int32_t kind, int32_t rangeStart, int32_t rangeEnd);

// ---- Remote storage, file share and screenshots ----------------------------------

void Steam_RemoteStorage_Init();
void Steam_RemoteStorage_Shutdown();
void Steam_Screenshots_Init();
void Steam_Screenshots_Shutdown();
int32_t Steam_CloudEnabledForApp();
int32_t Steam_CloudEnabledForAccount();
int32_t Steam_FilePersisted(const char* name);
int32_t Steam_QuotaTotal();
int32_t Steam_QuotaFree();
int32_t Steam_FileWrite(const char* name, const char* text, int32_t size);
int32_t Steam_FileWriteFile(const char* cloudName, const char* localName);
std::string Steam_FileRead(const char* name);
int32_t Steam_FileDelete(const char* name);
int32_t Steam_FileExists(const char* name);
int32_t Steam_FileSize(const char* name);
int32_t Steam_FileShare(const char* name);
int32_t Steam_ScreenshotRequested();
double Steam_SendScreenshot(const char* fileName, int32_t width, int32_t height);

// ---- Friends, overlay, user and app --------------------------------------------

void Steam_Friends_Init();
void Steam_Friends_Shutdown();
int32_t Steam_ActivateOverlay(int32_t page);
int32_t Steam_ActivateOverlayBrowser(const char* url);
int32_t Steam_ActivateOverlayUser(const char* page, SteamId user);
int32_t Steam_ActivateOverlayStore(int32_t app);
int32_t Steam_OverlayEnabled();
int32_t Steam_OverlayActivated();
std::string Steam_PersonaName();
int32_t Steam_UserPersonaName(SteamId user);
int32_t Steam_UserLoggedOn();
SteamId Steam_UserSteamId();
uint32_t Steam_UserAccountId();
uint32_t Steam_AppId();
std::string Steam_CurrentGameLanguage();
std::string Steam_AvailableLanguages();

// ---- Workshop items ----------------------------------------------------------------

void Steam_UGC_Init();
void Steam_UGC_Shutdown();
int32_t Steam_UGC_Download(SteamUGCHandle handle, const char* fileName);
int32_t Steam_UGC_CreateItem(uint32_t consumerApp, int32_t fileType);
SteamUGCUpdate Steam_UGC_StartItemUpdate(uint32_t consumerApp, SteamPublishedFileId item);
int32_t Steam_UGC_SetItemTitle(SteamUGCUpdate update, const char* title);
int32_t Steam_UGC_SetItemDescription(SteamUGCUpdate update, const char* description);
int32_t Steam_UGC_SetItemVisibility(SteamUGCUpdate update, int32_t visibility);
// The texts of the tags, in order; none: no call and 0.
int32_t Steam_UGC_SetItemTags(SteamUGCUpdate update, const char* const* tags, int32_t count);
int32_t Steam_UGC_SetItemContent(SteamUGCUpdate update, const char* directory);
int32_t Steam_UGC_SetItemPreview(SteamUGCUpdate update, const char* fileName);
int32_t Steam_UGC_SubmitItemUpdate(SteamUGCUpdate update, const char* changeNote);
int32_t Steam_UGC_GetItemUpdateProgress(SteamUGCUpdate update, int32_t map);
int32_t Steam_UGC_SubscribeItem(SteamPublishedFileId item);
int32_t Steam_UGC_UnsubscribeItem(SteamPublishedFileId item);
int32_t Steam_UGC_NumSubscribedItems();
int32_t Steam_UGC_GetSubscribedItems(int32_t list);
int32_t Steam_UGC_GetItemInstallInfo(SteamPublishedFileId item, int32_t map);
int32_t Steam_UGC_GetItemUpdateInfo(SteamPublishedFileId item, int32_t map);
int32_t Steam_UGC_RequestItemDetails(SteamPublishedFileId item, uint32_t maxAge);
SteamUGCQuery Steam_UGC_CreateQueryUser(int32_t listType, int32_t matchingType, int32_t sortOrder, uint32_t page);
SteamUGCQuery Steam_UGC_CreateQueryUserEx(int32_t listType, int32_t matchingType, int32_t sortOrder,
                                          uint32_t page, uint32_t accountId, uint32_t creatorApp,
                                          uint32_t consumerApp);
SteamUGCQuery Steam_UGC_CreateQueryAll(int32_t queryType, int32_t matchingType, uint32_t page);
SteamUGCQuery Steam_UGC_CreateQueryAllEx(int32_t queryType, int32_t matchingType, uint32_t page,
                                         uint32_t creatorApp, uint32_t consumerApp);
// The query settings, by kind.
enum class SteamQuerySetting
{
    CloudFileNameFilter,
    MatchAnyTag,
    SearchText,
    RankedByTrendDays,
    RequiredTag,
    ExcludedTag,
    ReturnLongDescription,
    ReturnTotalOnly,
    AllowCachedResponse,
};
int32_t Steam_UGC_QuerySetText(SteamUGCQuery query, SteamQuerySetting setting, const char* text);
int32_t Steam_UGC_QuerySetNumber(SteamUGCQuery query, SteamQuerySetting setting, int32_t value);
int32_t Steam_UGC_SendQuery(SteamUGCQuery query);
