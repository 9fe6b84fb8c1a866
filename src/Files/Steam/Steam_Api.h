// What the runner and the Steam client library exchange: the entry points'
// types, the versioned interfaces with their operations in slot order, the
// event and result records (laid out with 4-byte packing, as the library
// lays them out on this platform), and the callback classes through which
// the library hands events and call results back.
//
// The interfaces are declared here in the order in which the runner and its
// stand-in library (tests/Files/Steam/StandIn) call them; only the
// operations the runner uses are declared.
#pragma once

#include <cstdint>

using SteamCallHandle = uint64_t; // 0: no call was made
using SteamId = uint64_t;
using SteamHandle = int32_t; // user and pipe handles
using SteamLeaderboard = uint64_t;
using SteamLeaderboardEntries = uint64_t;
using SteamUGCHandle = uint64_t;
using SteamPublishedFileId = uint64_t;
using SteamUGCQuery = uint64_t;
using SteamUGCUpdate = uint64_t;
using SteamAppId = uint32_t;

// Has the type of the m_eResult fields below, so comparing needs no cast. Plain int32_t instead of
// an enum also fixes those fields at four bytes.
constexpr int32_t kSteamResultOK = 1;

// ---- Event and result records ----------------------------------------------

#pragma pack(push, 4)

struct GameOverlayActivated_t
{
    // A static constant takes no storage, so kId leaves the layout alone and the record is its
    // single flag byte.
    static constexpr int32_t kId = 331;
    uint8_t m_bActive;
};
// Carries no data, yet C++ gives an empty struct a size of one byte, which the assertion further
// down expects.
struct ScreenshotRequested_t
{
    static constexpr int32_t kId = 2302;
};
// Packing matters here: m_steamIDUser sits at offset 12, right behind m_eResult. With 8-byte
// alignment it would move to 16, the record would grow from 20 to 24 bytes, and the id would be
// read from the wrong place.
struct UserStatsReceived_t
{
    static constexpr int32_t kId = 1101;
    uint64_t m_nGameID;
    int32_t m_eResult;
    SteamId m_steamIDUser;
};
struct UserStatsStored_t
{
    static constexpr int32_t kId = 1102;
    uint64_t m_nGameID;
    int32_t m_eResult;
};
struct UserAchievementStored_t
{
    static constexpr int32_t kId = 1103;
    uint64_t m_nGameID;
    // At offset 8, with the name following at once in bytes 9 to 136. Three bytes of padding then
    // put m_nCurProgress at 140 and bring the total to 148.
    bool m_bGroupAchievement;
    char m_rgchAchievementName[128];
    uint32_t m_nCurProgress;
    uint32_t m_nMaxProgress;
};
struct RemoteStoragePublishedFileSubscribed_t
{
    static constexpr int32_t kId = 1321;
    SteamPublishedFileId m_nPublishedFileId;
    SteamAppId m_nAppID;
};
struct RemoteStoragePublishedFileUnsubscribed_t
{
    static constexpr int32_t kId = 1322;
    SteamPublishedFileId m_nPublishedFileId;
    SteamAppId m_nAppID;
};
// The app id comes first here, unlike in the two subscription records above. All three are 12
// bytes long, so a mix-up would pass a size check and still swap parts of the two ids.
struct ItemInstalled_t
{
    static constexpr int32_t kId = 3405;
    SteamAppId m_unAppID;
    SteamPublishedFileId m_nPublishedFileId;
};
struct RemoteStorageFileShareResult_t
{
    static constexpr int32_t kId = 1307;
    int32_t m_eResult;
    SteamUGCHandle m_hFile;
    char m_rgchFilename[260];
};
// Answers both FindLeaderboard and FindOrCreateLeaderboard. The call can complete without finding
// a board, so test m_bLeaderboardFound before using the handle.
struct LeaderboardFindResult_t
{
    static constexpr int32_t kId = 1104;
    SteamLeaderboard m_hSteamLeaderboard;
    uint8_t m_bLeaderboardFound;
};
struct LeaderboardScoresDownloaded_t
{
    static constexpr int32_t kId = 1105;
    SteamLeaderboard m_hSteamLeaderboard;
    // Goes to GetDownloadedLeaderboardEntry together with an index from 0 to m_cEntryCount - 1.
    SteamLeaderboardEntries m_hSteamLeaderboardEntries;
    int32_t m_cEntryCount;
};
// Each flag byte is followed by three bytes of padding: success at 0, board at 4, score at 12,
// changed flag at 16, ranks at 20 and 24, 28 bytes in all.
struct LeaderboardScoreUploaded_t
{
    static constexpr int32_t kId = 1106;
    uint8_t m_bSuccess;
    SteamLeaderboard m_hSteamLeaderboard;
    int32_t m_nScore;
    uint8_t m_bScoreChanged;
    int32_t m_nGlobalRankNew;
    int32_t m_nGlobalRankPrevious;
};
// The fields follow one another without a gap: handle at 4, app at 12, size at 16, name at 20,
// owner at 280, which gives 288.
struct RemoteStorageDownloadUGCResult_t
{
    static constexpr int32_t kId = 1317;
    int32_t m_eResult;
    SteamUGCHandle m_hFile;
    SteamAppId m_nAppID;
    int32_t m_nSizeInBytes;
    char m_pchFileName[260];
    SteamId m_ulSteamIDOwner;
};
// The fields end after 13 bytes. The packing caps the record's alignment at 4, so the size rounds
// up to 16 and not to 24.
struct CreateItemResult_t
{
    static constexpr int32_t kId = 3403;
    int32_t m_eResult;
    SteamPublishedFileId m_nPublishedFileId;
    bool m_bUserNeedsToAcceptWorkshopLegalAgreement;
};
struct SubmitItemUpdateResult_t
{
    static constexpr int32_t kId = 3404;
    int32_t m_eResult;
    bool m_bUserNeedsToAcceptWorkshopLegalAgreement;
};
struct RemoteStorageSubscribePublishedFileResult_t
{
    static constexpr int32_t kId = 1313;
    int32_t m_eResult;
    SteamPublishedFileId m_nPublishedFileId;
};
// Matches the subscribe result above field for field. Only kId differs, so the bytes alone cannot
// tell which call was answered.
struct RemoteStorageUnsubscribePublishedFileResult_t
{
    static constexpr int32_t kId = 1315;
    int32_t m_eResult;
    SteamPublishedFileId m_nPublishedFileId;
};
// GetQueryUGCResult fills one of these, and the details result below embeds one whole. It takes
// 9764 bytes, which counts when several are kept on the stack.
struct SteamUGCDetails_t
{
    SteamPublishedFileId m_nPublishedFileId;
    int32_t m_eResult;
    int32_t m_eFileType;
    SteamAppId m_nCreatorAppID;
    SteamAppId m_nConsumerAppID;
    char m_rgchTitle[129];
    // Starts at 24 + 129 = 153, directly behind the title, and ends at 8153. Three bytes of
    // padding then put m_ulSteamIDOwner at 8156, so changing either length can move the later
    // fields.
    char m_rgchDescription[8000];
    SteamId m_ulSteamIDOwner;
    uint32_t m_rtimeCreated;
    uint32_t m_rtimeUpdated;
    uint32_t m_rtimeAddedToUserList;
    int32_t m_eVisibility;
    bool m_bBanned;
    bool m_bAcceptedForUse;
    bool m_bTagsTruncated;
    // Starts at 8183, after the three flags; 8183 + 1025 = 9208 is a multiple of 4, so m_hFile
    // follows without padding.
    char m_rgchTags[1025];
    SteamUGCHandle m_hFile;
    SteamUGCHandle m_hPreviewFile;
    char m_pchFileName[260];
    int32_t m_nFileSize;
    int32_t m_nPreviewFileSize;
    char m_rgchURL[256];
    uint32_t m_unVotesUp;
    uint32_t m_unVotesDown;
    float m_flScore;
    uint32_t m_unNumChildren;
};
struct SteamUGCRequestUGCDetailsResult_t
{
    static constexpr int32_t kId = 3402;
    SteamUGCDetails_t m_details;
    bool m_bCachedData;
};
struct SteamUGCQueryCompleted_t
{
    static constexpr int32_t kId = 3401;
    SteamUGCQuery m_handle;
    int32_t m_eResult;
    // Bounds the index for GetQueryUGCResult. The total below counts matches over all pages and
    // can be larger, so it must not drive that loop.
    uint32_t m_unNumResultsReturned;
    uint32_t m_unTotalMatchingResults;
    bool m_bCachedData;
};
// Not an event but a buffer the caller supplies, hence no kId. The library writes into it, so
// packing still matters: m_hUGC sits at 20 and the size is 28, not 32.
struct LeaderboardEntry_t
{
    SteamId m_steamIDUser;
    int32_t m_nGlobalRank;
    int32_t m_nScore;
    int32_t m_cDetails;
    SteamUGCHandle m_hUGC;
};

#pragma pack(pop)

// A changed packing or field length stops the build here. Equal totals do not prove the order,
// though: swapping two fields of the same size still passes.
static_assert(sizeof(GameOverlayActivated_t) == 1 && sizeof(ScreenshotRequested_t) == 1);
static_assert(sizeof(UserStatsReceived_t) == 20 && sizeof(UserStatsStored_t) == 12);
static_assert(sizeof(UserAchievementStored_t) == 148);
static_assert(sizeof(RemoteStoragePublishedFileSubscribed_t) == 12 && sizeof(ItemInstalled_t) == 12);
static_assert(sizeof(RemoteStorageFileShareResult_t) == 272);
static_assert(sizeof(LeaderboardFindResult_t) == 12 && sizeof(LeaderboardScoresDownloaded_t) == 20);
static_assert(sizeof(LeaderboardScoreUploaded_t) == 28);
static_assert(sizeof(RemoteStorageDownloadUGCResult_t) == 288);
static_assert(sizeof(CreateItemResult_t) == 16 && sizeof(SubmitItemUpdateResult_t) == 8);
static_assert(sizeof(RemoteStorageSubscribePublishedFileResult_t) == 12);
// The 9764 bytes of details plus one flag byte make 9765, rounded up to 9768, so this line also
// guards the layout of SteamUGCDetails_t.
static_assert(sizeof(SteamUGCRequestUGCDetailsResult_t) == 9768);
static_assert(sizeof(SteamUGCQueryCompleted_t) == 24);

// A list of texts handed to SetItemTags.
struct SteamParamStringArray_t
{
    // Holds pointers only, so the array and its texts must stay alive through the SetItemTags
    // call. The length comes from m_nNumStrings.
    const char** m_ppStrings;
    int32_t m_nNumStrings;
};

// ---- Interfaces ---------------------------------------------------------------
// No virtual destructors: the library owns its interface objects and the
// runner never deletes them, so each table holds the operations alone.

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// Calls go through the virtual table by position, so the declaration order is part of the binary
// contract. Inserting, removing or swapping a function sends later calls to the wrong operation
// without a compile error. The same holds for the other interfaces below.
class ISteamUser
{
public:
    virtual bool BLoggedOn() = 0;
    virtual SteamId GetSteamID() = 0;
};

class ISteamFriends
{
public:
    virtual const char* GetPersonaName() = 0;
    virtual const char* GetFriendPersonaName(SteamId user) = 0;
    // True when the name has to be fetched first (an event follows in the
    // library's own protocol); false when it is known already.
    virtual bool RequestUserInformation(SteamId user, bool nameOnly) = 0;
    virtual void ActivateGameOverlay(const char* page) = 0;
    virtual void ActivateGameOverlayToUser(const char* page, SteamId user) = 0;
    virtual void ActivateGameOverlayToWebPage(const char* url) = 0;
    virtual void ActivateGameOverlayToStore(SteamAppId app, int32_t flag) = 0;
};

class ISteamUtils
{
public:
    virtual SteamAppId GetAppID() = 0;
    virtual bool IsOverlayEnabled() = 0;
};

class ISteamApps
{
public:
    virtual const char* GetCurrentGameLanguage() = 0;
    virtual const char* GetAvailableGameLanguages() = 0;
};

class ISteamUserStats
{
public:
    // Returns before the data is there; UserStatsReceived_t brings the outcome.
    virtual bool RequestCurrentStats() = 0;
    virtual bool GetStat(const char* name, int32_t* value) = 0;
    // Each overload has its own slot, so the order of int32_t before float matters too. The
    // argument type picks the slot: SetStat(name, 1.0) is ambiguous, while 1.0f selects the float
    // version.
    virtual bool GetStat(const char* name, float* value) = 0;
    virtual bool SetStat(const char* name, int32_t value) = 0;
    virtual bool SetStat(const char* name, float value) = 0;
    virtual bool UpdateAvgRateStat(const char* name, float countThisSession, double sessionLength) = 0;
    virtual bool GetAchievement(const char* name, bool* achieved) = 0;
    virtual bool SetAchievement(const char* name) = 0;
    virtual bool ClearAchievement(const char* name) = 0;
    // Sends off the changes made through the setters. The outcome arrives as UserStatsStored_t, so
    // true does not yet mean that they were stored.
    virtual bool StoreStats() = 0;
    virtual bool ResetAllStats(bool achievementsToo) = 0;
    // The returned handle identifies the later LeaderboardFindResult_t. With 0 there is no answer
    // to wait for.
    virtual SteamCallHandle FindOrCreateLeaderboard(const char* name, int32_t sortMethod, int32_t displayType) = 0;
    virtual SteamCallHandle FindLeaderboard(const char* name) = 0;
    virtual const char* GetLeaderboardName(SteamLeaderboard board) = 0;
    // The range is signed because a request around the user counts from the user's own rank: -2 to
    // 2 asks for up to five entries. LeaderboardScoresDownloaded_t answers it.
    virtual SteamCallHandle DownloadLeaderboardEntries(SteamLeaderboard board, int32_t kind, int32_t start,
                                                       int32_t end) = 0;
    // maxDetails limits how many values are written to details, so it must not exceed that array's
    // length.
    virtual bool GetDownloadedLeaderboardEntry(SteamLeaderboardEntries entries, int32_t index,
                                               LeaderboardEntry_t* entry, int32_t* details, int32_t maxDetails) = 0;
    virtual SteamCallHandle UploadLeaderboardScore(SteamLeaderboard board, int32_t method, int32_t score,
                                                   const int32_t* details, int32_t detailCount) = 0;
};

class ISteamRemoteStorage
{
public:
    virtual bool FileWrite(const char* name, const void* data, int32_t size) = 0;
    // Returns the number of bytes read, which can be less than size. GetFileSize tells how large
    // the buffer has to be.
    virtual int32_t FileRead(const char* name, void* data, int32_t size) = 0;
    // Forgetting drops the file from the cloud and keeps the local copy, whereas FileDelete
    // removes both.
    virtual bool FileForget(const char* name) = 0;
    virtual bool FileDelete(const char* name) = 0;
    // RemoteStorageFileShareResult_t answers with the content handle that UGCDownloadToLocation
    // takes.
    virtual SteamCallHandle FileShare(const char* name) = 0;
    virtual bool SetSyncPlatforms(const char* name, uint32_t platforms) = 0;
    virtual bool FileExists(const char* name) = 0;
    virtual bool FilePersisted(const char* name) = 0;
    virtual int32_t GetFileSize(const char* name) = 0;
    virtual bool GetQuota(int32_t* totalBytes, int32_t* availableBytes) = 0;
    // The account and the app have separate switches; files synchronise only when both are on.
    virtual bool IsCloudEnabledForAccount() = 0;
    virtual bool IsCloudEnabledForApp() = 0;
    virtual SteamCallHandle UGCDownloadToLocation(SteamUGCHandle content, const char* location,
                                                  uint32_t priority) = 0;
};

class ISteamScreenshots
{
public:
    virtual uint32_t AddScreenshotToLibrary(const char* path, const char* thumbnail, int32_t width,
                                            int32_t height) = 0;
    // With the hook on, the library sends ScreenshotRequested_t instead of taking the picture, and
    // the runner has to supply it through AddScreenshotToLibrary.
    virtual void HookScreenshots(bool hook) = 0;
};

// A query is created, given its options, sent, read by index once SteamUGCQueryCompleted_t
// arrives, and released. An update is started, given its fields and submitted. Query, update and
// item handles are all aliases of uint64_t, so the compiler does not notice when one is passed for
// another.
class ISteamUGC
{
public:
    // Takes the 32-bit account id, which is the low half of a SteamId: 0x0110000100000005 gives 5.
    virtual SteamUGCQuery CreateQueryUserUGCRequest(uint32_t accountId, int32_t listType, int32_t matchingType,
                                                    int32_t sortOrder, SteamAppId creatorApp,
                                                    SteamAppId consumerApp, uint32_t page) = 0;
    virtual SteamUGCQuery CreateQueryAllUGCRequest(int32_t queryType, int32_t matchingType, SteamAppId creatorApp,
                                                   SteamAppId consumerApp, uint32_t page) = 0;
    virtual SteamCallHandle SendQueryUGCRequest(SteamUGCQuery query) = 0;
    virtual bool GetQueryUGCResult(SteamUGCQuery query, uint32_t index, SteamUGCDetails_t* details) = 0;
    // Ends the handle's life, so copy the results out first. A query that was created but not sent
    // needs releasing too.
    virtual bool ReleaseQueryUGCRequest(SteamUGCQuery query) = 0;
    virtual bool AddRequiredTag(SteamUGCQuery query, const char* tag) = 0;
    virtual bool AddExcludedTag(SteamUGCQuery query, const char* tag) = 0;
    virtual bool SetReturnLongDescription(SteamUGCQuery query, bool on) = 0;
    virtual bool SetReturnTotalOnly(SteamUGCQuery query, bool on) = 0;
    virtual bool SetAllowCachedResponse(SteamUGCQuery query, uint32_t maxAgeSeconds) = 0;
    virtual bool SetCloudFileNameFilter(SteamUGCQuery query, const char* name) = 0;
    virtual bool SetMatchAnyTag(SteamUGCQuery query, bool on) = 0;
    virtual bool SetSearchText(SteamUGCQuery query, const char* text) = 0;
    virtual bool SetRankedByTrendDays(SteamUGCQuery query, uint32_t days) = 0;
    virtual SteamCallHandle RequestUGCDetails(SteamPublishedFileId item, uint32_t maxAgeSeconds) = 0;
    virtual SteamCallHandle CreateItem(SteamAppId consumerApp, int32_t fileType) = 0;
    // Returns an update handle at once, not a call handle; there is no result record to wait for
    // until SubmitItemUpdate.
    virtual SteamUGCUpdate StartItemUpdate(SteamAppId consumerApp, SteamPublishedFileId item) = 0;
    virtual bool SetItemTitle(SteamUGCUpdate update, const char* title) = 0;
    virtual bool SetItemDescription(SteamUGCUpdate update, const char* description) = 0;
    virtual bool SetItemVisibility(SteamUGCUpdate update, int32_t visibility) = 0;
    virtual bool SetItemTags(SteamUGCUpdate update, const SteamParamStringArray_t* tags) = 0;
    virtual bool SetItemContent(SteamUGCUpdate update, const char* folder) = 0;
    virtual bool SetItemPreview(SteamUGCUpdate update, const char* file) = 0;
    virtual SteamCallHandle SubmitItemUpdate(SteamUGCUpdate update, const char* changeNote) = 0;
    // total can be 0, so check it before dividing for a percentage.
    virtual int32_t GetItemUpdateProgress(SteamUGCUpdate update, uint64_t* processed, uint64_t* total) = 0;
    virtual SteamCallHandle SubscribeItem(SteamPublishedFileId item) = 0;
    virtual SteamCallHandle UnsubscribeItem(SteamPublishedFileId item) = 0;
    virtual uint32_t GetNumSubscribedItems() = 0;
    // Writes at most maxEntries ids and returns how many it wrote. Loop over that count, since the
    // number of subscriptions may have changed after GetNumSubscribedItems.
    virtual uint32_t GetSubscribedItems(SteamPublishedFileId* items, uint32_t maxEntries) = 0;
    virtual uint32_t GetItemState(SteamPublishedFileId item) = 0;
    // folderSize is the capacity of folder in bytes, terminator included.
    virtual bool GetItemInstallInfo(SteamPublishedFileId item, uint64_t* sizeOnDisk, char* folder,
                                    uint32_t folderSize, uint32_t* timeStamp) = 0;
    virtual bool GetItemDownloadInfo(SteamPublishedFileId item, uint64_t* downloaded, uint64_t* total) = 0;
};

using SteamWarningHook = void (*)(int32_t severity, const char* text);

// The client object: hands out the versioned interfaces. Interfaces the
// runner obtains but never calls come back as untyped pointers.
class ISteamClient
{
public:
    // The version text selects which table layout the library hands back, so it has to match the
    // order declared above. An unknown version yields null.
    virtual ISteamUser* GetISteamUser(SteamHandle user, SteamHandle pipe, const char* version) = 0;
    virtual ISteamFriends* GetISteamFriends(SteamHandle user, SteamHandle pipe, const char* version) = 0;
    // Takes no user handle. Since both handle types are int32_t, a misplaced argument would not be
    // caught by its type.
    virtual ISteamUtils* GetISteamUtils(SteamHandle pipe, const char* version) = 0;
    // The untyped getters must stay even though their results go unused: each holds a slot, and
    // removing this one would shift GetISteamUserStats and the others after it.
    virtual void* GetISteamMatchmaking(SteamHandle user, SteamHandle pipe, const char* version) = 0;
    virtual void* GetISteamMatchmakingServers(SteamHandle user, SteamHandle pipe, const char* version) = 0;
    virtual ISteamUserStats* GetISteamUserStats(SteamHandle user, SteamHandle pipe, const char* version) = 0;
    virtual ISteamApps* GetISteamApps(SteamHandle user, SteamHandle pipe, const char* version) = 0;
    virtual void* GetISteamNetworking(SteamHandle user, SteamHandle pipe, const char* version) = 0;
    virtual ISteamRemoteStorage* GetISteamRemoteStorage(SteamHandle user, SteamHandle pipe,
                                                        const char* version) = 0;
    virtual ISteamScreenshots* GetISteamScreenshots(SteamHandle user, SteamHandle pipe, const char* version) = 0;
    virtual void* GetISteamHTTP(SteamHandle user, SteamHandle pipe, const char* version) = 0;
    virtual void* GetISteamUnifiedMessages(SteamHandle user, SteamHandle pipe, const char* version) = 0;
    virtual void* GetISteamController(SteamHandle user, SteamHandle pipe, const char* version) = 0;
    virtual ISteamUGC* GetISteamUGC(SteamHandle user, SteamHandle pipe, const char* version) = 0;
    virtual void* GetISteamAppList(SteamHandle user, SteamHandle pipe, const char* version) = 0;
    virtual void* GetISteamMusic(SteamHandle user, SteamHandle pipe, const char* version) = 0;
    virtual void* GetISteamMusicRemote(SteamHandle user, SteamHandle pipe, const char* version) = 0;
    virtual void* GetISteamHTMLSurface(SteamHandle user, SteamHandle pipe, const char* version) = 0;
    virtual void* GetISteamInventory(SteamHandle user, SteamHandle pipe, const char* version) = 0;
    virtual void* GetISteamVideo(SteamHandle user, SteamHandle pipe, const char* version) = 0;
    // The hook is a plain function pointer without a context argument, so a capturing lambda does
    // not fit and state has to be reachable globally.
    virtual void SetWarningMessageHook(SteamWarningHook hook) = 0;
};

// ---- Callbacks ------------------------------------------------------------------

// What the library calls: a broadcast event (Run with the event), or the
// answer to one call (Run with the result, the IO-failure flag and the
// call's handle).
class CCallbackBase
{
public:
    // The flags are separate bits, so m_nCallbackFlags can hold both at once (0x03).
    static constexpr uint8_t kRegistered = 0x01;
    static constexpr uint8_t kGameServer = 0x02;

    // The pointer is untyped: cast it to the record whose kId the object was registered for, and
    // copy what is needed, as the data is valid only during the call.
    virtual void Run(void* data) = 0;
    // Check ioFailure before reading data. The call handle lets an object tell the awaited answer
    // from one to an earlier call.
    virtual void Run(void* data, bool ioFailure, SteamCallHandle call) = 0;
    // Has to be the packed size of the record, for example 12 for LeaderboardFindResult_t.
    virtual int32_t GetCallbackSizeBytes() = 0;

    // The library accesses these two fields by position behind the virtual table pointer, so
    // nothing may be added before them or reordered.
    uint8_t m_nCallbackFlags = 0;
    // The initial 0 equals none of the kId values above.
    int32_t m_iCallback = 0;

protected:
    CCallbackBase() = default;
    // Protected, so deleting through this base does not compile, and non-virtual, so it takes no
    // slot. The library keeps the raw pointer, so a registered object must be unregistered before
    // it is destroyed.
    ~CCallbackBase() = default;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// ---- Entry points ------------------------------------------------------------------

extern "C"
{
using SteamAPI_InitFn = bool (*)();
using SteamClientFn = ISteamClient* (*)();
using SteamAPI_RunCallbacksFn = void (*)();
using SteamAPI_ShutdownFn = void (*)();
using SteamAPI_GetHandleFn = SteamHandle (*)();
using SteamAPI_RegisterCallbackFn = void (*)(CCallbackBase* callback, int32_t id);
using SteamAPI_UnregisterCallbackFn = void (*)(CCallbackBase* callback);
using SteamAPI_CallResultFn = void (*)(CCallbackBase* callback, SteamCallHandle call);
}
