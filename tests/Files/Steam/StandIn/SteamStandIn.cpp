// The project's stand-in for the Steam client library, built as
// libsteam_api.so for the tests only (never installed beside a game). Its
// interfaces answer from a scripted state: a user with friends, statistics
// and achievements, leaderboards with entries, cloud files, workshop items,
// and callbacks and call results queued for the next SteamAPI_RunCallbacks.
//
// The state is scripted with command lines (StandIn_Command), from the file
// named by TVX_STEAM_STANDIN_SCRIPT when the API starts; every operation the
// runner calls is written to a call log (StandIn_Calls), and to standard
// output as "standin: ..." lines when TVX_STEAM_STANDIN_TRACE is set.
#include "Files/Steam/Steam_Api.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Gives the runner a Steam API whose entry points, interface objects and script commands all work
// on one shared State. The exported functions hand out fixed interface objects. Their getters
// answer from the State at once, while requests append a Pending entry to its queue.
// SteamAPI_RunCallbacks later empties that queue into the callback and call result objects
// registered by then, so a request and its answer are separate steps. The State is scripted from a
// file read by SteamAPI_InitSafe or by single lines through StandIn_Command. Nothing here locks
// the State, so calls must not overlap between threads.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{

struct Entry
{
    SteamId user;
    // Brace lists fill an Entry in this order, score before rank, whereas LeaderboardEntry_t takes
    // the rank first. Both are int32_t, so a swapped pair would still compile.
    int32_t score, rank;
    std::vector<int32_t> details;
};

struct Board
{
    // Zero means that no handle has been given yet. That zero comes from std::map::operator[],
    // which value-initialises a new Board; a Board declared as a plain local would hold an
    // indeterminate handle.
    SteamLeaderboard handle;
    std::vector<Entry> entries;
};

struct Item
{
    uint32_t state = 0;
    uint64_t size = 0;
    std::string folder;
};

// One queued delivery. isResult picks the route: a result goes to the one object waiting for its
// call handle, a callback goes to the objects registered for its id.
struct Pending
{
    bool isResult;
    SteamCallHandle call; // results
    int32_t id;
    // A byte copy of the event struct, so only structs that may be copied with memcpy can be
    // queued.
    std::vector<uint8_t> data;
    bool ioFailure;
};

// Holds all scripted and changing data. StandIn_Reset replaces the whole object, so a new field
// with a default value here is reset without further code.
struct State
{
    bool initFails = false, noClient = false, started = false, scriptRead = false;
    std::set<std::string> missingInterfaces;
    bool loggedOn = true;
    SteamId steamId = 76561197960287930ull;
    std::string persona = "Stand-In Player";
    uint32_t appId = 480;
    bool overlayEnabled = true;
    std::string language = "english", languages = "english,german";
    std::map<SteamId, std::pair<std::string, bool>> friends; // name, known
    int32_t statsResult = 1;
    uint64_t statsGameId = 0; // 0: the app id
    std::map<std::string, int32_t> statInts;
    std::map<std::string, float> statFloats;
    std::map<std::string, bool> achievements;
    // Counts the StoreStats calls that still have to fail. With 2, two calls return false and the
    // third succeeds.
    int storeFails = 0;
    // Unlike storeFails this does not run out: once set, writes of statistics, achievements, cloud
    // files and workshop settings fail until StandIn_Reset.
    bool setFails = false;
    std::map<std::string, Board> boards;
    // Starts above zero because a zero handle marks a board that has no number yet.
    SteamLeaderboard nextBoard = 0x100;
    // An entry in ioFailures is used up by the next result of that operation, while one in
    // zeroHandles stays in force until the State is reset.
    std::set<std::string> ioFailures, zeroHandles;
    std::map<std::string, int32_t> resultCodes;
    bool cloudApp = true, cloudAccount = true;
    int32_t quotaTotal = 1000000, quotaFree = 999000;
    // Content is kept apart from the persisted names, so FileForget can drop a file from the cloud
    // and leave it readable.
    std::map<std::string, std::string> files;
    std::set<std::string> persisted;
    uint32_t nextScreenshot = 1;
    std::map<SteamPublishedFileId, Item> items;
    std::vector<SteamPublishedFileId> subscribed;
    uint32_t queryResults = 2, queryTotal = 2;
    int32_t updateStatus = 3;
    uint64_t updateProcessed = 10, updateTotal = 20;
    SteamPublishedFileId nextItem = 1000;
    // Numbers both call results and workshop queries. It starts at 1 because a call handle of 0
    // tells the caller that no call was made.
    uint64_t nextHandle = 1;
    // Keyed by object, so one object listens for one id at a time and registering it again
    // replaces the id. Iteration follows the pointer order, not the order of registration.
    std::map<CCallbackBase*, int32_t> callbacks;
    // Keyed by call handle, so a call has at most one receiver and a later registration for the
    // same handle takes its place.
    std::map<SteamCallHandle, CCallbackBase*> results;
    std::deque<Pending> pending;
    bool strayResults = false;
    SteamWarningHook hook = nullptr;
    std::string calls;
};

State* g_State = nullptr;

// Creates the State on first use, so any entry point or StandIn_Command works before
// SteamAPI_InitSafe has run.
State& S()
{
    if (g_State == nullptr)
        g_State = new State();
    return *g_State;
}

// Appends one line per call to the log. The environment is looked up on each call, so tracing can
// be switched on in mid-run, and even an empty value of the variable switches it on.
void Log(const std::string& call)
{
    S().calls += call + "\n";
    if (getenv("TVX_STEAM_STANDIN_TRACE") != nullptr)
    {
        printf("standin: %s\n", call.c_str());
        // Flushed line by line, so the trace is complete up to the last call even if the process
        // then crashes.
        fflush(stdout);
    }
}

// Quotes a text for the log. A null pointer becomes "(null)" instead of reaching std::string,
// which must not be built from null. Quotes inside the text are not escaped.
std::string Q(const char* text)
{
    return std::string("\"") + (text != nullptr ? text : "(null)") + "\"";
}

// Copies the event's bytes into the queue, so the caller may pass a temporary. The buffer is sized
// to sizeof(T) first, which the memcpy relies on.
template <typename T> void QueueCallback(const T& event)
{
    Pending p{false, 0, T::kId, std::vector<uint8_t>(sizeof(T)), false};
    memcpy(p.data.data(), &event, sizeof(T));
    S().pending.push_back(std::move(p));
}

// A new call whose result arrives at the next RunCallbacks; "zero_handle OP"
// makes none, "io_failure OP" marks the next result of OP as failed.
template <typename T> SteamCallHandle QueueResult(const std::string& op, const T& result)
{
    State& s = S();
    // Leaves before a handle is taken or an io_failure mark is used, so both are still there for a
    // later call that does get a handle.
    if (s.zeroHandles.count(op) != 0)
        return 0;
    const SteamCallHandle call = s.nextHandle++;
    // erase returns how many marks it removed, so the test for a mark also clears it: one
    // io_failure line fails exactly one result.
    Pending p{true, call, T::kId, std::vector<uint8_t>(sizeof(T)), s.ioFailures.erase(op) != 0};
    memcpy(p.data.data(), &result, sizeof(T));
    s.pending.push_back(std::move(p));
    return call;
}

// Gives the scripted result code of an operation, or 1 when no result_code line names it.
int32_t CodeFor(const std::string& op)
{
    auto it = S().resultCodes.find(op);
    return it != S().resultCodes.end() ? it->second : 1;
}

void CopyText(char* out, size_t size, const std::string& text)
{
    // snprintf cuts the text to size - 1 characters and ends it with a zero byte. The "%s" format
    // keeps percent signs in scripted text literal.
    snprintf(out, size, "%s", text.c_str());
}

// ---- Interfaces ----------------------------------------------------------------

class User final : public ISteamUser
{
public:
    bool BLoggedOn() override { return S().loggedOn; }
    SteamId GetSteamID() override { return S().steamId; }
};

class Friends final : public ISteamFriends
{
public:
    // The pointer leads into the State's own string, so it holds only until the persona is
    // scripted again or the State is reset.
    const char* GetPersonaName() override { return S().persona.c_str(); }
    const char* GetFriendPersonaName(SteamId user) override
    {
        // The friend list is searched before the user's own id, so a friend line for that id
        // overrides the persona here. An id found in neither place gives an empty string, not
        // null.
        auto it = S().friends.find(user);
        if (it != S().friends.end())
            return it->second.first.c_str();
        return user == S().steamId ? S().persona.c_str() : "";
    }
    bool RequestUserInformation(SteamId user, bool nameOnly) override
    {
        Log("RequestUserInformation(" + std::to_string(user) + "," + std::to_string(nameOnly) + ")");
        auto it = S().friends.find(user);
        // True means that the information is not there yet: the id is not listed, or its friend
        // line ends in "unknown". After "friend 5 Bob" the answer for 5 is false. No callback is
        // queued in either case.
        return it == S().friends.end() || !it->second.second;
    }
    void ActivateGameOverlay(const char* page) override { Log("ActivateGameOverlay(" + Q(page) + ")"); }
    void ActivateGameOverlayToUser(const char* page, SteamId user) override
    {
        Log("ActivateGameOverlayToUser(" + Q(page) + "," + std::to_string(user) + ")");
    }
    void ActivateGameOverlayToWebPage(const char* url) override
    {
        Log("ActivateGameOverlayToWebPage(" + Q(url) + ")");
    }
    void ActivateGameOverlayToStore(SteamAppId app, int32_t flag) override
    {
        Log("ActivateGameOverlayToStore(" + std::to_string(app) + "," + std::to_string(flag) + ")");
    }
};

class Utils final : public ISteamUtils
{
public:
    SteamAppId GetAppID() override { return S().appId; }
    bool IsOverlayEnabled() override { return S().overlayEnabled; }
};

class Apps final : public ISteamApps
{
public:
    const char* GetCurrentGameLanguage() override { return S().language.c_str(); }
    const char* GetAvailableGameLanguages() override { return S().languages.c_str(); }
};

class UserStats final : public ISteamUserStats
{
public:
    // The call itself succeeds every time; a scripted failure shows only in m_eResult of the event
    // that the next SteamAPI_RunCallbacks delivers.
    bool RequestCurrentStats() override
    {
        Log("RequestCurrentStats()");
        UserStatsReceived_t event{};
        // A stats_game_id line makes the event name another game than the running one, which lets
        // a test check that the receiver compares the ids.
        event.m_nGameID = S().statsGameId != 0 ? S().statsGameId : S().appId;
        event.m_eResult = S().statsResult;
        event.m_steamIDUser = S().steamId;
        QueueCallback(event);
        return true;
    }
    // Integer and float statistics live in separate maps, so a name scripted as one type is not
    // found through the overload of the other. On failure the caller's value stays untouched.
    bool GetStat(const char* name, int32_t* value) override
    {
        auto it = S().statInts.find(name);
        if (it == S().statInts.end())
            return false;
        *value = it->second;
        return true;
    }
    bool GetStat(const char* name, float* value) override
    {
        auto it = S().statFloats.find(name);
        if (it == S().statFloats.end())
            return false;
        *value = it->second;
        return true;
    }
    // The attempt is logged before setFails is checked, so a refused write still shows in the call
    // log. A name not scripted before is created here, unlike in SetAchievement.
    bool SetStat(const char* name, int32_t value) override
    {
        Log("SetStat(" + Q(name) + "," + std::to_string(value) + ")");
        if (S().setFails)
            return false;
        S().statInts[name] = value;
        return true;
    }
    bool SetStat(const char* name, float value) override
    {
        // Logged under its own name so that the two overloads can be told apart. std::to_string
        // writes six decimals, so 1.5 appears as 1.500000.
        Log("SetStatFloat(" + Q(name) + "," + std::to_string(value) + ")");
        if (S().setFails)
            return false;
        S().statFloats[name] = value;
        return true;
    }
    bool UpdateAvgRateStat(const char* name, float count, double length) override
    {
        Log("UpdateAvgRateStat(" + Q(name) + "," + std::to_string(count) + "," + std::to_string(length) + ")");
        if (S().setFails)
            return false;
        // Stores the rate of this one call and does not blend it with earlier ones: a count of 30
        // over a length of 60 gives 0.5. A length of zero or less gives 0 instead of a division by
        // it.
        S().statFloats[name] = length > 0 ? float(count / length) : 0.0f;
        return true;
    }
    bool GetAchievement(const char* name, bool* achieved) override
    {
        auto it = S().achievements.find(name);
        if (it == S().achievements.end())
            return false;
        *achieved = it->second;
        return true;
    }
    // Succeeds only for achievements that a script line has declared, so a misspelt name returns
    // false. Setting one that is already set succeeds again.
    bool SetAchievement(const char* name) override
    {
        Log("SetAchievement(" + Q(name) + ")");
        if (S().setFails || S().achievements.count(name) == 0)
            return false;
        S().achievements[name] = true;
        return true;
    }
    bool ClearAchievement(const char* name) override
    {
        Log("ClearAchievement(" + Q(name) + ")");
        if (S().setFails || S().achievements.count(name) == 0)
            return false;
        S().achievements[name] = false;
        return true;
    }
    bool StoreStats() override
    {
        Log("StoreStats()");
        // A failing call uses up one scripted failure and queues nothing, so no UserStatsStored_t
        // follows it.
        if (S().storeFails > 0)
        {
            --S().storeFails;
            return false;
        }
        UserStatsStored_t event{};
        // Carries the app id even when stats_game_id is scripted; that override applies to
        // RequestCurrentStats.
        event.m_nGameID = S().appId;
        event.m_eResult = 1;
        QueueCallback(event);
        return true;
    }
    // Only logs the request. Statistics and achievements keep their values, so a test checks the
    // call log here and not the state.
    bool ResetAllStats(bool achievementsToo) override
    {
        Log("ResetAllStats(" + std::to_string(achievementsToo) + ")");
        return true;
    }
    SteamCallHandle FindOrCreateLeaderboard(const char* name, int32_t sort, int32_t display) override
    {
        Log("FindOrCreateLeaderboard(" + Q(name) + "," + std::to_string(sort) + "," + std::to_string(display) + ")");
        // operator[] adds an empty board for a new name, and the zero handle then shows that a
        // number is needed. Asking again for the same name gives the same handle.
        Board& board = S().boards[name];
        if (board.handle == 0)
            board.handle = S().nextBoard++;
        LeaderboardFindResult_t result{board.handle, 1};
        return QueueResult("FindOrCreateLeaderboard", result);
    }
    SteamCallHandle FindLeaderboard(const char* name) override
    {
        Log("FindLeaderboard(" + Q(name) + ")");
        auto it = S().boards.find(name);
        // A name that is not found is still a completed call: the result arrives with handle 0 and
        // the found flag 0, and the I/O failure flag is not raised for it.
        LeaderboardFindResult_t result{0, 0};
        if (it != S().boards.end())
            result = LeaderboardFindResult_t{it->second.handle, 1};
        return QueueResult("FindLeaderboard", result);
    }
    const char* GetLeaderboardName(SteamLeaderboard handle) override
    {
        for (auto& [name, board] : S().boards)
            if (board.handle == handle)
                return name.c_str();
        return "";
    }
    SteamCallHandle DownloadLeaderboardEntries(SteamLeaderboard handle, int32_t kind, int32_t start,
                                               int32_t end) override
    {
        Log("DownloadLeaderboardEntries(" + std::to_string(handle) + "," + std::to_string(kind) + "," +
            std::to_string(start) + "," + std::to_string(end) + ")");
        // The board's own handle doubles as the handle of the downloaded entries, so
        // GetDownloadedLeaderboardEntry can find the board again without a separate table.
        LeaderboardScoresDownloaded_t result{handle, handle, 0};
        for (auto& [name, board] : S().boards)
            if (board.handle == handle)
                result.m_cEntryCount = int32_t(board.entries.size());
        return QueueResult("DownloadLeaderboardEntries", result);
    }
    // Reads the board as it is now and not as it was at the download, so entries scripted in
    // between are visible. An unknown handle or an index out of range returns false and writes
    // nothing.
    bool GetDownloadedLeaderboardEntry(SteamLeaderboardEntries entries, int32_t index, LeaderboardEntry_t* entry,
                                       int32_t* details, int32_t maxDetails) override
    {
        for (auto& [name, board] : S().boards)
            if (board.handle == entries && index >= 0 && index < int32_t(board.entries.size()))
            {
                const Entry& e = board.entries[size_t(index)];
                *entry = LeaderboardEntry_t{e.user, e.rank, e.score, int32_t(e.details.size()), 0};
                for (int32_t i = 0; i < int32_t(e.details.size()) && i < maxDetails; ++i)
                    details[i] = e.details[size_t(i)];
                return true;
            }
        return false;
    }
    // Logs the details one by one and answers with a result, but adds no entry to the board, so a
    // later download shows only the scripted entries.
    SteamCallHandle UploadLeaderboardScore(SteamLeaderboard handle, int32_t method, int32_t score,
                                           const int32_t* details, int32_t count) override
    {
        std::string line = "UploadLeaderboardScore(" + std::to_string(handle) + "," + std::to_string(method) + "," +
                           std::to_string(score) + "," + std::to_string(count);
        // details must point to at least count values; with a count of 0 it is not read and may be
        // null.
        for (int32_t i = 0; i < count; ++i)
            line += "," + std::to_string(details[i]);
        Log(line + ")");
        LeaderboardScoreUploaded_t result{};
        // This result has a success flag instead of a result code, so a scripted code other than 1
        // becomes 0.
        result.m_bSuccess = uint8_t(CodeFor("UploadLeaderboardScore") == 1 ? 1 : 0);
        result.m_hSteamLeaderboard = handle;
        result.m_nScore = score;
        // The changed flag depends on the method argument alone; the score is not compared with a
        // stored one.
        result.m_bScoreChanged = uint8_t(method == 2 ? 1 : 0);
        return QueueResult("UploadLeaderboardScore", result);
    }
};

class RemoteStorage final : public ISteamRemoteStorage
{
public:
    bool FileWrite(const char* name, const void* data, int32_t size) override
    {
        Log("FileWrite(" + Q(name) + "," + std::to_string(size) + ")");
        if (S().setFails)
            return false;
        // Built from pointer and length, so zero bytes within the data are kept. An existing file
        // of that name is replaced.
        S().files[name] = std::string(static_cast<const char*>(data), size_t(size));
        S().persisted.insert(name);
        return true;
    }
    int32_t FileRead(const char* name, void* data, int32_t size) override
    {
        auto it = S().files.find(name);
        if (it == S().files.end())
            return 0;
        // Copies no more than the caller has room for and returns that number. A missing file and
        // an empty one both return 0, so FileExists is needed to tell them apart.
        const int32_t n = std::min(size, int32_t(it->second.size()));
        memcpy(data, it->second.data(), size_t(n));
        return n;
    }
    // Takes away only the persisted mark: FileExists and FileRead still find the file afterwards.
    // Returns false if the mark was not there.
    bool FileForget(const char* name) override
    {
        Log("FileForget(" + Q(name) + ")");
        return S().persisted.erase(name) != 0;
    }
    // Removes both the mark and the content. The return value tells whether there was content to
    // remove.
    bool FileDelete(const char* name) override
    {
        Log("FileDelete(" + Q(name) + ")");
        S().persisted.erase(name);
        return S().files.erase(name) != 0;
    }
    // Does not check that the file exists. Whether sharing works is up to a result_code line for
    // FileShare, and the shared handle is the same for all names.
    SteamCallHandle FileShare(const char* name) override
    {
        Log("FileShare(" + Q(name) + ")");
        RemoteStorageFileShareResult_t result{};
        result.m_eResult = CodeFor("FileShare");
        result.m_hFile = 0xABC;
        CopyText(result.m_rgchFilename, sizeof result.m_rgchFilename, name);
        return QueueResult("FileShare", result);
    }
    bool SetSyncPlatforms(const char* name, uint32_t platforms) override
    {
        // Room enough for the eight hex digits of a 32-bit value and the closing zero; 255 is
        // logged as FF.
        char hex[16];
        snprintf(hex, sizeof hex, "%X", platforms);
        Log("SetSyncPlatforms(" + Q(name) + "," + hex + ")");
        return true;
    }
    bool FileExists(const char* name) override { return S().files.count(name) != 0; }
    bool FilePersisted(const char* name) override { return S().persisted.count(name) != 0; }
    int32_t GetFileSize(const char* name) override
    {
        auto it = S().files.find(name);
        return it != S().files.end() ? int32_t(it->second.size()) : 0;
    }
    bool GetQuota(int32_t* total, int32_t* available) override
    {
        *total = S().quotaTotal;
        *available = S().quotaFree;
        return true;
    }
    bool IsCloudEnabledForAccount() override { return S().cloudAccount; }
    bool IsCloudEnabledForApp() override { return S().cloudApp; }
    // Writes nothing to the given location. The result only echoes the content handle and carries
    // a fixed file name.
    SteamCallHandle UGCDownloadToLocation(SteamUGCHandle content, const char* location, uint32_t priority) override
    {
        Log("UGCDownloadToLocation(" + std::to_string(content) + "," + Q(location) + "," + std::to_string(priority) +
            ")");
        RemoteStorageDownloadUGCResult_t result{};
        result.m_eResult = CodeFor("UGCDownloadToLocation");
        result.m_hFile = content;
        result.m_nAppID = S().appId;
        CopyText(result.m_pchFileName, sizeof result.m_pchFileName, "original.bin");
        return QueueResult("UGCDownloadToLocation", result);
    }
};

class Screenshots final : public ISteamScreenshots
{
public:
    uint32_t AddScreenshotToLibrary(const char* path, const char* thumbnail, int32_t width, int32_t height) override
    {
        // A missing thumbnail is logged as a bare null, so the log tells it from a path, which
        // appears in quotes.
        Log("AddScreenshotToLibrary(" + Q(path) + "," + (thumbnail != nullptr ? Q(thumbnail) : "null") + "," +
            std::to_string(width) + "," + std::to_string(height) + ")");
        return S().nextScreenshot++;
    }
    void HookScreenshots(bool hook) override { Log("HookScreenshots(" + std::to_string(hook) + ")"); }
};

// Fills one workshop item with fixed sample values, so tests can compare exact results. The struct
// is cleared first, which leaves the fields not named here at zero.
void FillDetails(SteamUGCDetails_t* d, SteamPublishedFileId id, const std::string& title)
{
    *d = SteamUGCDetails_t{};
    d->m_nPublishedFileId = id;
    d->m_eResult = 1;
    d->m_eFileType = 0;
    d->m_nCreatorAppID = S().appId;
    d->m_nConsumerAppID = S().appId;
    CopyText(d->m_rgchTitle, sizeof d->m_rgchTitle, title);
    CopyText(d->m_rgchDescription, sizeof d->m_rgchDescription, "About " + title);
    d->m_ulSteamIDOwner = S().steamId;
    d->m_rtimeCreated = 1000;
    d->m_rtimeUpdated = 2000;
    d->m_bAcceptedForUse = true;
    CopyText(d->m_rgchTags, sizeof d->m_rgchTags, "maps,fun");
    // Derived from the id so that different items have different file handles: item 100 gives
    // 0xF00 + 0x64 = 0xF64.
    d->m_hFile = 0xF00 + id;
    d->m_nFileSize = 1234;
    d->m_unVotesUp = 7;
    d->m_flScore = 0.5f;
}

class UGC final : public ISteamUGC
{
public:
    SteamUGCQuery CreateQueryUserUGCRequest(uint32_t account, int32_t list, int32_t matching, int32_t sort,
                                            SteamAppId creator, SteamAppId consumer, uint32_t page) override
    {
        Log("CreateQueryUserUGCRequest(" + std::to_string(account) + "," + std::to_string(list) + "," +
            std::to_string(matching) + "," + std::to_string(sort) + "," + std::to_string(creator) + "," +
            std::to_string(consumer) + "," + std::to_string(page) + ")");
        // Query handles come from the same counter as call handles, moved up by 7000. In a fresh
        // State the first query is 7001, and the call that sends it gets handle 2.
        return 7000 + S().nextHandle++;
    }
    SteamUGCQuery CreateQueryAllUGCRequest(int32_t type, int32_t matching, SteamAppId creator, SteamAppId consumer,
                                           uint32_t page) override
    {
        Log("CreateQueryAllUGCRequest(" + std::to_string(type) + "," + std::to_string(matching) + "," +
            std::to_string(creator) + "," + std::to_string(consumer) + "," + std::to_string(page) + ")");
        return 7000 + S().nextHandle++;
    }
    // The counts come from the query_results line whatever the query asked for, and the handle is
    // passed back without being checked.
    SteamCallHandle SendQueryUGCRequest(SteamUGCQuery query) override
    {
        Log("SendQueryUGCRequest(" + std::to_string(query) + ")");
        SteamUGCQueryCompleted_t result{query, CodeFor("SendQueryUGCRequest"), S().queryResults, S().queryTotal,
                                        false};
        return QueueResult("SendQueryUGCRequest", result);
    }
    // Makes up an item for the index asked for: index 0 gives id 100 and the title "Item 0".
    // Neither the query nor the index is checked against queryResults, so the caller must keep to
    // the count it was given.
    bool GetQueryUGCResult(SteamUGCQuery, uint32_t index, SteamUGCDetails_t* details) override
    {
        FillDetails(details, 100 + index, "Item " + std::to_string(index));
        return true;
    }
    bool ReleaseQueryUGCRequest(SteamUGCQuery query) override
    {
        Log("ReleaseQueryUGCRequest(" + std::to_string(query) + ")");
        return true;
    }
    // Shared by the query settings and the item update settings below. Logs the name with the
    // handle and the value already turned to text, and returns false while setFails is set. The
    // settings are not stored, so they do not affect later results.
    bool Setting(const std::string& name, SteamUGCQuery query, const std::string& value)
    {
        Log(name + "(" + std::to_string(query) + "," + value + ")");
        return !S().setFails;
    }
    bool AddRequiredTag(SteamUGCQuery q, const char* tag) override { return Setting("AddRequiredTag", q, Q(tag)); }
    bool AddExcludedTag(SteamUGCQuery q, const char* tag) override { return Setting("AddExcludedTag", q, Q(tag)); }
    bool SetReturnLongDescription(SteamUGCQuery q, bool on) override
    {
        return Setting("SetReturnLongDescription", q, std::to_string(on));
    }
    bool SetReturnTotalOnly(SteamUGCQuery q, bool on) override
    {
        return Setting("SetReturnTotalOnly", q, std::to_string(on));
    }
    bool SetAllowCachedResponse(SteamUGCQuery q, uint32_t age) override
    {
        return Setting("SetAllowCachedResponse", q, std::to_string(age));
    }
    bool SetCloudFileNameFilter(SteamUGCQuery q, const char* name) override
    {
        return Setting("SetCloudFileNameFilter", q, Q(name));
    }
    bool SetMatchAnyTag(SteamUGCQuery q, bool on) override { return Setting("SetMatchAnyTag", q, std::to_string(on)); }
    bool SetSearchText(SteamUGCQuery q, const char* text) override { return Setting("SetSearchText", q, Q(text)); }
    bool SetRankedByTrendDays(SteamUGCQuery q, uint32_t days) override
    {
        return Setting("SetRankedByTrendDays", q, std::to_string(days));
    }
    SteamCallHandle RequestUGCDetails(SteamPublishedFileId item, uint32_t age) override
    {
        Log("RequestUGCDetails(" + std::to_string(item) + "," + std::to_string(age) + ")");
        SteamUGCRequestUGCDetailsResult_t* result = new SteamUGCRequestUGCDetailsResult_t();
        FillDetails(&result->m_details, item, "Details " + std::to_string(item));
        // Must come after FillDetails, which sets the result to 1 and would overwrite a scripted
        // code.
        result->m_details.m_eResult = CodeFor("RequestUGCDetails");
        result->m_bCachedData = true;
        // QueueResult copies the bytes, so the object can be deleted straight afterwards.
        const SteamCallHandle call = QueueResult("RequestUGCDetails", *result);
        delete result;
        return call;
    }
    SteamCallHandle CreateItem(SteamAppId app, int32_t type) override
    {
        Log("CreateItem(" + std::to_string(app) + "," + std::to_string(type) + ")");
        // The id is taken even if the scripted code reports a failure, so the next CreateItem gets
        // a higher one. The first id is 1000, and the new item is not added to items.
        CreateItemResult_t result{CodeFor("CreateItem"), S().nextItem++, true};
        return QueueResult("CreateItem", result);
    }
    SteamUGCUpdate StartItemUpdate(SteamAppId app, SteamPublishedFileId item) override
    {
        Log("StartItemUpdate(" + std::to_string(app) + "," + std::to_string(item) + ")");
        // The handle follows from the item id, so a test can predict it: item 1000 gives 6000.
        // Starting an update twice for one item gives the same handle.
        return 5000 + item;
    }
    bool SetItemTitle(SteamUGCUpdate u, const char* t) override { return Setting("SetItemTitle", u, Q(t)); }
    bool SetItemDescription(SteamUGCUpdate u, const char* t) override
    {
        return Setting("SetItemDescription", u, Q(t));
    }
    bool SetItemVisibility(SteamUGCUpdate u, int32_t v) override
    {
        return Setting("SetItemVisibility", u, std::to_string(v));
    }
    bool SetItemTags(SteamUGCUpdate u, const SteamParamStringArray_t* tags) override
    {
        std::string list;
        // Joins the tags with commas and quotes each one, so maps and fun are logged as
        // ["maps","fun"] and an empty array as [].
        for (int32_t i = 0; i < tags->m_nNumStrings; ++i)
            list += (i > 0 ? "," : "") + Q(tags->m_ppStrings[i]);
        return Setting("SetItemTags", u, "[" + list + "]");
    }
    bool SetItemContent(SteamUGCUpdate u, const char* folder) override
    {
        return Setting("SetItemContent", u, Q(folder));
    }
    bool SetItemPreview(SteamUGCUpdate u, const char* file) override { return Setting("SetItemPreview", u, Q(file)); }
    SteamCallHandle SubmitItemUpdate(SteamUGCUpdate update, const char* note) override
    {
        Log("SubmitItemUpdate(" + std::to_string(update) + "," + Q(note) + ")");
        SubmitItemUpdateResult_t result{CodeFor("SubmitItemUpdate"), false};
        return QueueResult("SubmitItemUpdate", result);
    }
    // Gives the same scripted status and numbers on every call until an update_progress line
    // changes them; the update handle is ignored.
    int32_t GetItemUpdateProgress(SteamUGCUpdate, uint64_t* processed, uint64_t* total) override
    {
        *processed = S().updateProcessed;
        *total = S().updateTotal;
        return S().updateStatus;
    }
    // Queues the answer but leaves the subscribed list alone, which only the script command of
    // that name extends. UnsubscribeItem likewise removes nothing.
    SteamCallHandle SubscribeItem(SteamPublishedFileId item) override
    {
        Log("SubscribeItem(" + std::to_string(item) + ")");
        RemoteStorageSubscribePublishedFileResult_t result{CodeFor("SubscribeItem"), item};
        return QueueResult("SubscribeItem", result);
    }
    SteamCallHandle UnsubscribeItem(SteamPublishedFileId item) override
    {
        Log("UnsubscribeItem(" + std::to_string(item) + ")");
        RemoteStorageUnsubscribePublishedFileResult_t result{CodeFor("UnsubscribeItem"), item};
        return QueueResult("UnsubscribeItem", result);
    }
    uint32_t GetNumSubscribedItems() override { return uint32_t(S().subscribed.size()); }
    uint32_t GetSubscribedItems(SteamPublishedFileId* items, uint32_t max) override
    {
        uint32_t n = 0;
        // Stops at the smaller of the caller's room and the list, and n is then the number of ids
        // written.
        for (; n < max && n < S().subscribed.size(); ++n)
            items[n] = S().subscribed[n];
        return n;
    }
    uint32_t GetItemState(SteamPublishedFileId item) override
    {
        auto it = S().items.find(item);
        // An item without an item line has state 0. For the others the scripted number is returned
        // as it is.
        return it != S().items.end() ? it->second.state : 0;
    }
    bool GetItemInstallInfo(SteamPublishedFileId item, uint64_t* size, char* folder, uint32_t folderSize,
                            uint32_t* stamp) override
    {
        auto it = S().items.find(item);
        if (it == S().items.end())
            return false;
        *size = it->second.size;
        // A folder name longer than the buffer is cut to fit and still ends with a zero byte, and
        // the call returns true all the same.
        snprintf(folder, folderSize, "%s", it->second.folder.c_str());
        *stamp = 1234;
        return true;
    }
    bool GetItemDownloadInfo(SteamPublishedFileId item, uint64_t* downloaded, uint64_t* total) override
    {
        auto it = S().items.find(item);
        if (it == S().items.end())
            return false;
        *downloaded = it->second.size / 2;
        *total = it->second.size;
        return true;
    }
};

// These objects hold no data of their own and read everything through S(), so interface pointers
// that the runner keeps stay usable after StandIn_Reset.
User g_User;
Friends g_Friends;
Utils g_Utils;
Apps g_Apps;
UserStats g_UserStats;
RemoteStorage g_RemoteStorage;
Screenshots g_Screenshots;
UGC g_Ugc;
int g_Untyped; // stands for the interfaces the runner never calls

template <typename T> T* Give(T* object, const char* version)
{
    // Logged before the check, so a request for a missing interface shows in the log too. The
    // version must match the text of the missing_interface line exactly.
    Log(std::string("GetInterface(") + Q(version) + ")");
    return S().missingInterfaces.count(version) != 0 ? nullptr : object;
}

// Sends each interface request through Give, which does the logging and the missing_interface
// check. The user and pipe handles are ignored.
class Client final : public ISteamClient
{
public:
    ISteamUser* GetISteamUser(SteamHandle, SteamHandle, const char* v) override { return Give(&g_User, v); }
    ISteamFriends* GetISteamFriends(SteamHandle, SteamHandle, const char* v) override
    {
        return Give(&g_Friends, v);
    }
    ISteamUtils* GetISteamUtils(SteamHandle, const char* v) override { return Give(&g_Utils, v); }
    void* GetISteamMatchmaking(SteamHandle, SteamHandle, const char* v) override { return Give(&g_Untyped, v); }
    void* GetISteamMatchmakingServers(SteamHandle, SteamHandle, const char* v) override
    {
        return Give(&g_Untyped, v);
    }
    ISteamUserStats* GetISteamUserStats(SteamHandle, SteamHandle, const char* v) override
    {
        return Give(&g_UserStats, v);
    }
    ISteamApps* GetISteamApps(SteamHandle, SteamHandle, const char* v) override { return Give(&g_Apps, v); }
    void* GetISteamNetworking(SteamHandle, SteamHandle, const char* v) override { return Give(&g_Untyped, v); }
    ISteamRemoteStorage* GetISteamRemoteStorage(SteamHandle, SteamHandle, const char* v) override
    {
        return Give(&g_RemoteStorage, v);
    }
    ISteamScreenshots* GetISteamScreenshots(SteamHandle, SteamHandle, const char* v) override
    {
        return Give(&g_Screenshots, v);
    }
    void* GetISteamHTTP(SteamHandle, SteamHandle, const char* v) override { return Give(&g_Untyped, v); }
    void* GetISteamUnifiedMessages(SteamHandle, SteamHandle, const char* v) override { return Give(&g_Untyped, v); }
    void* GetISteamController(SteamHandle, SteamHandle, const char* v) override { return Give(&g_Untyped, v); }
    ISteamUGC* GetISteamUGC(SteamHandle, SteamHandle, const char* v) override { return Give(&g_Ugc, v); }
    void* GetISteamAppList(SteamHandle, SteamHandle, const char* v) override { return Give(&g_Untyped, v); }
    void* GetISteamMusic(SteamHandle, SteamHandle, const char* v) override { return Give(&g_Untyped, v); }
    void* GetISteamMusicRemote(SteamHandle, SteamHandle, const char* v) override { return Give(&g_Untyped, v); }
    void* GetISteamHTMLSurface(SteamHandle, SteamHandle, const char* v) override { return Give(&g_Untyped, v); }
    void* GetISteamInventory(SteamHandle, SteamHandle, const char* v) override { return Give(&g_Untyped, v); }
    void* GetISteamVideo(SteamHandle, SteamHandle, const char* v) override { return Give(&g_Untyped, v); }
    void SetWarningMessageHook(SteamWarningHook hook) override
    {
        Log("SetWarningMessageHook()");
        // Kept for the script command "warning", which calls it at once. StandIn_Reset drops it,
        // and the runner then has to set it again.
        S().hook = hook;
    }
};

Client g_Client;

// ---- Scripting --------------------------------------------------------------------

// Splits a command line into words; a double-quoted word may hold blanks and
// the escapes \" \\ \n.
std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size())
    {
        if (line[i] == ' ' || line[i] == '\t')
        {
            ++i;
            continue;
        }
        std::string word;
        // A quote opens a quoted word only at the start of a word; within a plain word it is an
        // ordinary character. Text directly after a closing quote begins a new word, so "a"b gives
        // a and b.
        if (line[i] == '"')
        {
            for (++i; i < line.size() && line[i] != '"'; ++i)
            {
                if (line[i] == '\\' && i + 1 < line.size())
                {
                    ++i;
                    // Only n is translated, to a newline. Any other character after a backslash
                    // stands for itself, which covers the quote and the backslash.
                    word += line[i] == 'n' ? '\n' : line[i];
                }
                else
                    word += line[i];
            }
            // Steps over the closing quote. If the quote was never closed, i ends up one past the
            // size, which the loop condition also accepts as the end.
            ++i;
        }
        else
            while (i < line.size() && line[i] != ' ' && line[i] != '\t')
                word += line[i++];
        // A pair of quotes with nothing between them adds an empty word, so an argument can be
        // given as empty without shifting the ones after it.
        words.push_back(word);
    }
    return words;
}

uint64_t U64(const std::string& text)
{
    // Base 0 reads the prefix: 0x10 is 16, 010 is 8 and 10 is 10. Empty or unreadable text gives
    // 0, so a missing argument counts as zero.
    return strtoull(text.c_str(), nullptr, 0);
}
int32_t I32(const std::string& text)
{
    return int32_t(strtol(text.c_str(), nullptr, 0));
}

// Carries out one script line. Returns false for an unknown command or callback kind; missing or
// malformed arguments are not reported and count as empty text or zero. Blank lines and lines
// starting with # succeed without effect.
bool Command(const std::string& line)
{
    State& s = S();
    const std::vector<std::string> w = Words(line);
    if (w.empty() || w[0][0] == '#')
        return true;
    const std::string& c = w[0];
    // Returns an empty string for words that are not there, so the commands below need no length
    // checks.
    auto arg = [&](size_t i) { return i < w.size() ? w[i] : std::string(); };
    if (c == "init_fails")
        s.initFails = true;
    else if (c == "no_client")
        s.noClient = true;
    else if (c == "missing_interface")
        s.missingInterfaces.insert(arg(1));
    else if (c == "logged_on")
        s.loggedOn = I32(arg(1)) != 0;
    else if (c == "steam_id")
        s.steamId = U64(arg(1));
    else if (c == "persona")
        s.persona = arg(1);
    else if (c == "app_id")
        s.appId = uint32_t(U64(arg(1)));
    else if (c == "overlay_enabled")
        s.overlayEnabled = I32(arg(1)) != 0;
    else if (c == "language")
        s.language = arg(1);
    else if (c == "languages")
        s.languages = arg(1);
    else if (c == "friend")
        s.friends[U64(arg(1))] = {arg(2), arg(3) != "unknown"};
    else if (c == "stats_result")
        s.statsResult = I32(arg(1));
    else if (c == "stats_game_id")
        s.statsGameId = U64(arg(1));
    else if (c == "stat_int")
        s.statInts[arg(1)] = I32(arg(2));
    else if (c == "stat_float")
        s.statFloats[arg(1)] = float(atof(arg(2).c_str()));
    else if (c == "achievement")
        s.achievements[arg(1)] = I32(arg(2)) != 0;
    else if (c == "store_fails")
        s.storeFails = I32(arg(1));
    else if (c == "set_fails")
        s.setFails = true;
    else if (c == "board")
    {
        // Numbers the board in the same way as FindOrCreateLeaderboard, so repeating the line
        // keeps the handle and the entries.
        Board& board = s.boards[arg(1)];
        if (board.handle == 0)
            board.handle = s.nextBoard++;
    }
    else if (c == "entry")
    {
        // The words are board, user, score, rank and then any number of details: "entry Top 5 900
        // 1 7 8" gives user 5 a score of 900, rank 1 and the details 7 and 8.
        Entry e{U64(arg(2)), I32(arg(3)), I32(arg(4)), {}};
        for (size_t i = 5; i < w.size(); ++i)
            e.details.push_back(I32(w[i]));
        // Creates the board if it is new but gives it no handle. A board line for the same name
        // should stand in the script too, so that FindLeaderboard has a number to return.
        s.boards[arg(1)].entries.push_back(e);
    }
    else if (c == "board_entries") // board, count, details per entry
    {
        // "board_entries Top 3 2" adds three entries: users steamId to steamId + 2, scores 1000,
        // 999 and 998, ranks 1 to 3, and two details each, which repeat the entry's index. Entries
        // already there stay in front.
        Board& board = s.boards[arg(1)];
        for (int32_t i = 0; i < I32(arg(2)); ++i)
            board.entries.push_back(Entry{s.steamId + uint64_t(i), 1000 - i, i + 1,
                                          std::vector<int32_t>(size_t(I32(arg(3))), i)});
    }
    else if (c == "io_failure")
        s.ioFailures.insert(arg(1));
    else if (c == "zero_handle")
        s.zeroHandles.insert(arg(1));
    else if (c == "result_code")
        s.resultCodes[arg(1)] = I32(arg(2));
    else if (c == "cloud")
    {
        s.cloudApp = I32(arg(1)) != 0;
        s.cloudAccount = I32(arg(2)) != 0;
    }
    else if (c == "quota")
    {
        s.quotaTotal = I32(arg(1));
        s.quotaFree = I32(arg(2));
    }
    else if (c == "cloud_file")
    {
        // Marks the file as persisted too, as FileWrite does. The cloud_file_zero command sets
        // content only.
        s.files[arg(1)] = arg(2);
        s.persisted.insert(arg(1));
    }
    else if (c == "cloud_file_zero") // name, text before a zero byte, text after it
        s.files[arg(1)] = arg(2) + std::string(1, '\0') + arg(3);
    else if (c == "item")
        s.items[U64(arg(1))] = Item{uint32_t(U64(arg(2))), U64(arg(3)), arg(4)};
    else if (c == "subscribed")
        s.subscribed.push_back(U64(arg(1)));
    else if (c == "query_results")
    {
        s.queryResults = uint32_t(U64(arg(1)));
        s.queryTotal = uint32_t(U64(arg(2)));
    }
    else if (c == "update_progress")
    {
        s.updateStatus = I32(arg(1));
        s.updateProcessed = U64(arg(2));
        s.updateTotal = U64(arg(3));
    }
    else if (c == "stray_results")
        s.strayResults = true;
    else if (c == "warning")
    {
        // Runs the hook at once, within this command, and not at the next SteamAPI_RunCallbacks.
        // Without a hook the line has no effect but still succeeds.
        if (s.hook != nullptr)
            s.hook(1, arg(1).c_str());
    }
    else if (c == "callback")
    {
        // The events below are only queued and reach their listeners at the next
        // SteamAPI_RunCallbacks. Where a kind takes a game or app id it is the last word, and
        // leaving it out means the scripted app id, so a test names one only to imitate another
        // game.
        const std::string& kind = arg(1);
        if (kind == "overlay")
            QueueCallback(GameOverlayActivated_t{uint8_t(I32(arg(2)))});
        else if (kind == "screenshot")
            QueueCallback(ScreenshotRequested_t{});
        else if (kind == "stats_received")
        {
            // "callback stats_received 2 999" queues result 2 for game 999. The user id stays zero
            // here, while RequestCurrentStats fills it in.
            UserStatsReceived_t e{};
            e.m_nGameID = arg(3).empty() ? s.appId : U64(arg(3));
            e.m_eResult = I32(arg(2));
            QueueCallback(e);
        }
        else if (kind == "stats_stored")
            QueueCallback(UserStatsStored_t{arg(3).empty() ? s.appId : U64(arg(3)), I32(arg(2))});
        else if (kind == "achievement_stored")
        {
            UserAchievementStored_t e{};
            e.m_nGameID = s.appId;
            QueueCallback(e);
        }
        else if (kind == "subscribed")
            QueueCallback(RemoteStoragePublishedFileSubscribed_t{
                U64(arg(2)), arg(3).empty() ? s.appId : uint32_t(U64(arg(3)))});
        else if (kind == "unsubscribed")
            QueueCallback(RemoteStoragePublishedFileUnsubscribed_t{
                U64(arg(2)), arg(3).empty() ? s.appId : uint32_t(U64(arg(3)))});
        else if (kind == "installed")
            QueueCallback(ItemInstalled_t{arg(3).empty() ? s.appId : uint32_t(U64(arg(3))), U64(arg(2))});
        else
            return false;
    }
    else
        return false;
    return true;
}

// Runs the script file line by line. An unknown command is reported on standard error and reading
// goes on; a file that cannot be opened simply yields no lines.
void ReadScript()
{
    if (S().scriptRead)
        return;
    // Set even if no script is named, so the environment is looked at once per State. After
    // StandIn_Reset the next SteamAPI_InitSafe reads the script again.
    S().scriptRead = true;
    const char* path = getenv("TVX_STEAM_STANDIN_SCRIPT");
    if (path == nullptr)
        return;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (!Command(line))
            fprintf(stderr, "standin: unknown command: %s\n", line.c_str());
}

} // namespace

// ---- Entry points ------------------------------------------------------------------

STANDIN_EXPORT bool SteamAPI_Init()
{
    // Logs the call and refuses it without reading the script, so a runner has to start through
    // SteamAPI_InitSafe.
    Log("SteamAPI_Init()");
    return false;
}

STANDIN_EXPORT bool SteamAPI_InitSafe()
{
    // Must come before initFails is read below, since the script may set it. Script lines also
    // override what StandIn_Command set earlier.
    ReadScript();
    Log("SteamAPI_InitSafe()");
    S().started = !S().initFails;
    return S().started;
}

STANDIN_EXPORT ISteamClient* SteamClient()
{
    // Depends only on no_client, so a test can let the start succeed and still leave the runner
    // without a client.
    return S().noClient ? nullptr : &g_Client;
}

STANDIN_EXPORT void SteamAPI_RunCallbacks()
{
    // This reference is used until the function ends, so a handler called from here must not call
    // StandIn_Reset, which deletes the State behind it.
    State& s = S();
    std::deque<Pending> now;
    // Takes the whole queue away first. What handlers queue while they run goes into the emptied
    // queue and waits for the next call, so a handler that asks again each time cannot keep this
    // loop going for ever.
    now.swap(s.pending);
    if (s.strayResults)
    {
        // Cleared before the handlers run, so one stray_results line causes one round of such
        // answers.
        s.strayResults = false;
        // Answers for calls the runner never made: to every registered
        // result with a handle it does not hold, and for an unknown handle.
        LeaderboardFindResult_t stray{0xDEAD, 1};
        // Walks a copy of the map, because a handler may register or remove call results while it
        // runs. Adding 1000000 gives a handle that differs from the one registered, so a correct
        // receiver ignores the answer.
        for (auto& [call, base] : std::map<SteamCallHandle, CCallbackBase*>(s.results))
            base->Run(&stray, false, call + 1000000);
        (void)stray;
    }
    for (Pending& p : now)
    {
        if (p.isResult)
        {
            auto it = s.results.find(p.call);
            if (it == s.results.end())
                continue; // nobody waits for it any more
            CCallbackBase* base = it->second;
            // Removed before Run, so the handler can register the same object for a new call and
            // that registration is kept. The entry also goes when the ids below do not match.
            s.results.erase(it);
            // A receiver for another kind of result is not called, as it would read the bytes as
            // the wrong struct. On an I/O failure the data is passed along as well, and the flag
            // tells the receiver not to use it.
            if (base->m_iCallback == p.id)
                base->Run(p.data.data(), p.ioFailure, p.call);
            continue;
        }
        // Collected first because handlers may change the map during the loop. An object
        // registered by one of them does not get the current event.
        std::vector<CCallbackBase*> listeners;
        for (auto& [base, id] : s.callbacks)
            if (id == p.id)
                listeners.push_back(base);
        for (CCallbackBase* base : listeners)
            if (s.callbacks.count(base) != 0)
                base->Run(p.data.data());
    }
}

// Registrations, queued events and scripted data outlive a shutdown. A later SteamAPI_InitSafe
// goes on with them and does not read the script again.
STANDIN_EXPORT void SteamAPI_Shutdown()
{
    Log("SteamAPI_Shutdown()");
    S().started = false;
}

STANDIN_EXPORT SteamHandle SteamAPI_GetHSteamUser()
{
    return 1;
}

STANDIN_EXPORT SteamHandle SteamAPI_GetHSteamPipe()
{
    return 2;
}

// Records the id in the object as well as in the map; SteamAPI_UnregisterCallback later logs it
// from there. Only the registered bit is added, and other flags keep their values.
STANDIN_EXPORT void SteamAPI_RegisterCallback(CCallbackBase* callback, int32_t id)
{
    Log("RegisterCallback(" + std::to_string(id) + ")");
    callback->m_nCallbackFlags |= CCallbackBase::kRegistered;
    callback->m_iCallback = id;
    S().callbacks[callback] = id;
}

STANDIN_EXPORT void SteamAPI_UnregisterCallback(CCallbackBase* callback)
{
    Log("UnregisterCallback(" + std::to_string(callback->m_iCallback) + ")");
    // The complement is computed as an int, so it is cast back to the width of the flags before it
    // clears the one bit.
    callback->m_nCallbackFlags &= uint8_t(~CCallbackBase::kRegistered);
    S().callbacks.erase(callback);
}

// Has to be called before the SteamAPI_RunCallbacks that delivers the result, which is otherwise
// dropped. It does not set m_iCallback: the object must already carry the id of its result type,
// since delivery compares the two. Nothing is logged.
STANDIN_EXPORT void SteamAPI_RegisterCallResult(CCallbackBase* callback, SteamCallHandle call)
{
    S().results[call] = callback;
}

STANDIN_EXPORT void SteamAPI_UnregisterCallResult(CCallbackBase* callback, SteamCallHandle call)
{
    auto it = S().results.find(call);
    // Removes the entry only if it still belongs to this object, so a late call cannot cancel
    // another receiver registered for the same handle.
    if (it != S().results.end() && it->second == callback)
        S().results.erase(it);
}

// ---- Control for the tests ----------------------------------------------------------

STANDIN_EXPORT void StandIn_Reset()
{
    // Discards the call log, the registrations, the queue and the warning hook along with the
    // script settings. Registered objects are not told and keep their registered flag. Texts
    // obtained earlier, such as the one from StandIn_Calls, are no longer valid.
    delete g_State;
    g_State = new State();
}

STANDIN_EXPORT bool StandIn_Command(const char* line)
{
    // A null line counts as a blank one and returns true. The command takes effect at once, also
    // before the API has been started.
    return Command(line != nullptr ? line : "");
}

STANDIN_EXPORT const char* StandIn_Calls()
{
    // The text holds one call per line, oldest first. Copy it before any further call that logs,
    // clears or resets, since each of these may change or free it.
    return S().calls.c_str();
}

STANDIN_EXPORT void StandIn_ClearCalls()
{
    // Empties the log only, so a test can set things up first and then check just the calls of the
    // step that follows.
    S().calls.clear();
}

// Registered callbacks, and call results still waited for.
STANDIN_EXPORT int StandIn_RegisteredCallbacks()
{
    return int(S().callbacks.size());
}

STANDIN_EXPORT int StandIn_WaitingResults()
{
    // Goes down when a result is taken up for delivery or its receiver is unregistered, so a
    // number above zero after SteamAPI_RunCallbacks points to calls without an answer.
    return int(S().results.size());
}
