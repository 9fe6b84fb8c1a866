// Leaderboards: games name boards by text, Steam by a handle that only an
// asynchronous find gives. Boards asked for are kept in a table; uploads and
// downloads for a board not found yet wait in a list and are sent when the
// find succeeds. A download's entries are copied into its asynchronous
// request and become the "leaderboard_download" event's text at the
// asynchronous stage.
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Main.h"
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/Steam/Steam_Areas.h"
#include "Files/Steam/Steam_Callback.h"
#include "Files/Support/Support_Base64.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_DsMap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <list>
#include <string>
#include <vector>

namespace
{

// Turns leaderboard calls made by name into Steam calls on handles, and their answers into events.
// The public routines first check the logon and the tables that Steam_Leaderboards_Init makes,
// then ask LookUp for the handle: a found board is used at once, otherwise the request is queued
// and CLeaderboardFindHandler::OnResult later sends or drops it. Handler objects own themselves
// and are deleted after their answer, or straight away when no call was made. A download is tied
// to its request entry by id alone, and that entry is looked up again under HttpMutex whenever it
// is needed.
constexpr int32_t kMaxEntries = 100;
constexpr int32_t kMaxDetails = 64;
// 64 details of 4 bytes make 256 bytes. DetailsOf cuts its data to this size and EntriesText sizes
// its Base64 buffer from it; the truncation message there has the 256 written in its text, so it
// must follow a change.
constexpr int32_t kMaxDetailBytes = kMaxDetails * 4;

struct Board
{
    SteamLeaderboard handle = 0;
    std::string name;
    bool found = false;
    bool inProgress = false;
};

struct DeferredRequest
{
    std::string name;
    bool upload = false;
    int32_t kind = 0;
    int32_t score = 0;
    int32_t rangeStart = 0, rangeEnd = 0;
    int32_t method = 1;
    int32_t downloadId = -1; // the download's request entry
    int32_t postId = 0;
    std::vector<int32_t> details;
};

// What a download's request entry carries to the asynchronous stage.
struct DownloadRecord
{
    SteamLeaderboard board = 0;
    std::string name;
    int32_t count = 0;
    LeaderboardEntry_t entries[kMaxEntries] = {};
    int32_t detailCounts[kMaxEntries] = {};
    // One row for each entry, handed to Steam as the place to write that entry's details. The rows
    // alone take 100 * 64 * 4 = 25600 bytes, so a record belongs on the heap, as
    // Steam_DownloadScores makes it.
    int32_t details[kMaxEntries][kMaxDetails] = {};
};

// Names are compared whole: two boards whose names share a long beginning
// stay two boards.
std::vector<Board>* g_Boards = nullptr;
// Created and deleted together with g_Boards. Code that has just found a board may therefore use
// this list without a null check.
std::list<DeferredRequest>* g_Deferred = nullptr;
int32_t g_PostCounter = 1;

Board* FindBoard(const std::string& name)
{
    if (g_Boards == nullptr)
        return nullptr;
    for (Board& board : *g_Boards)
        if (board.name == name)
            return &board;
    return nullptr;
}

// Needs g_Boards to exist and does not look for a duplicate, so callers try FindBoard first. The
// reference holds only until the table next grows or loses a board, since the vector may move its
// elements.
Board& AddBoard(const std::string& name)
{
    g_Boards->push_back(Board{0, name, false, false});
    return g_Boards->back();
}

bool LoggedOn()
{
    ISteamUser* user = g_SteamInterfaces.user;
    return user != nullptr && user->BLoggedOn();
}

std::string BoardName(SteamLeaderboard board)
{
    ISteamUserStats* stats = g_SteamInterfaces.userStats;
    const char* name = stats != nullptr ? stats->GetLeaderboardName(board) : nullptr;
    return name != nullptr ? name : "";
}

// The request entry of a download by its id (under HttpMutex), or null.
HTTP_REQ_CONTEXT* FindEntry(int32_t id)
{
    // An entry whose record has been freed has a null m_userData and is passed over, so a late
    // answer cannot write into a record that is gone.
    for (HTTP_REQ_CONTEXT* entry = Async_First(); entry != nullptr; entry = entry->m_next)
        if (entry->m_id == id && entry->m_userData != nullptr && entry->m_active)
            return entry;
    return nullptr;
}

// Takes HttpMutex itself. A status below 0 makes OnDownloaded report a failed download, and an id
// that no longer has an entry is ignored.
void CompleteEntry(int32_t id, int32_t httpStatus)
{
    HttpMutexScope lock;
    if (HTTP_REQ_CONTEXT* entry = FindEntry(id))
    {
        entry->m_httpStatus = httpStatus;
        entry->m_status = ASYNC_STATUS_COMPLETE;
    }
}

class CLeaderboardFindHandler : public SteamRequest
{
public:
    CLeaderboardFindHandler(std::string name, bool create, int32_t sort, int32_t display)
        : m_name(std::move(name)), m_create(create), m_sort(sort), m_display(display)
    {
    }
    // Can run more than once for one handler, because OnResult calls it again after an IO failure.
    // It may delete the handler, so a caller must not touch any member afterwards.
    void Start()
    {
        ISteamUserStats* stats = g_SteamInterfaces.userStats;
        SteamCallHandle call = 0;
        if (stats != nullptr)
            call = m_create ? stats->FindOrCreateLeaderboard(m_name.c_str(), m_sort, m_display)
                            : stats->FindLeaderboard(m_name.c_str());
        m_result.Set(call, this, &CLeaderboardFindHandler::OnResult);
        // A call that was never made brings no answer.
        if (call == 0)
            delete this;
    }

private:
    void OnResult(LeaderboardFindResult_t* result, bool ioFailure);

    CCallResult<CLeaderboardFindHandler, LeaderboardFindResult_t> m_result;
    std::string m_name;
    bool m_create;
    int32_t m_sort, m_display;
};

class CLeaderboardUploadHandler : public SteamCallRequest<CLeaderboardUploadHandler, LeaderboardScoreUploaded_t>
{
public:
    explicit CLeaderboardUploadHandler(int32_t postId) : m_postId(postId) {}

    void OnResult(LeaderboardScoreUploaded_t* result, bool ioFailure)
    {
        const std::string name = BoardName(result->m_hSteamLeaderboard);
        const std::string shown = Steam_LogText(name.c_str());
        int32_t success = 0, updated = 0;
        if (ioFailure)
            g_pMainLog->Output("IO Error uploading score %d to \"%s\"\n", result->m_nScore, shown.c_str());
        else if (result->m_bSuccess != 0)
        {
            success = 1;
            updated = result->m_bScoreChanged != 0 ? 1 : 0;
            g_pMainLog->Output(updated ? "uploaded score %d to lb %s - score was updated\n"
                                       : "uploaded score %d to lb %s - score was not updated\n",
                               result->m_nScore, shown.c_str());
        }
        else
            g_pMainLog->Output("Failed to upload score %d to \"%s\"\n", result->m_nScore, shown.c_str());
        const int32_t map = DsMap_Create();
        DsMap_AddString(map, "event_type", "leaderboard_upload");
        DsMap_AddString(map, "lb_name", name.c_str());
        DsMap_AddReal(map, "success", success);
        DsMap_AddReal(map, "updated", updated);
        // The number Steam_UploadScore returned for this upload, which lets the game match the
        // event to its call, including one that waited for the board to be found.
        DsMap_AddReal(map, "post_id", m_postId);
        DsMap_AddReal(map, "score", result->m_nScore);
        Steam_QueueEvent(map);
        delete this;
    }

private:
    int32_t m_postId;
};

class CLeaderboardDownloadHandler
    : public SteamCallRequest<CLeaderboardDownloadHandler, LeaderboardScoresDownloaded_t>
{
public:
    explicit CLeaderboardDownloadHandler(int32_t requestId) : m_requestId(requestId) {}

    void OnResult(LeaderboardScoresDownloaded_t* result, bool ioFailure)
    {
        {
            // The lock is held from the search until the status is set, so the entry found is the
            // entry filled. The inner block releases it before the handler deletes itself.
            HttpMutexScope lock;
            HTTP_REQ_CONTEXT* entry = FindEntry(m_requestId);
            if (entry == nullptr)
            {
                // The request is gone (the game ended it): the result is dropped.
                g_pMainLog->Output("ERROR: failed to identify context for leaderboard download result\n");
            }
            else
            {
                Fill(entry, result, ioFailure);
                entry->m_status = ASYNC_STATUS_COMPLETE;
            }
        }
        delete this;
    }

private:
    static void Fill(HTTP_REQ_CONTEXT* entry, LeaderboardScoresDownloaded_t* result, bool ioFailure)
    {
        entry->m_httpStatus = 1;
        if (ioFailure)
        {
            entry->m_httpStatus = -1;
            g_pMainLog->Output("Download leaderboard scores: IO Failure\n");
            return;
        }
        DownloadRecord* record = static_cast<DownloadRecord*>(entry->m_userData);
        // The record has room for 100 entries: an answer with 250 keeps the first 100, and a
        // negative count becomes 0.
        record->count = std::clamp(result->m_cEntryCount, 0, kMaxEntries);
        record->board = result->m_hSteamLeaderboard;
        record->name = BoardName(result->m_hSteamLeaderboard);
        g_pMainLog->Output("got scores for lb:%s %d entries\n", Steam_LogText(record->name.c_str()).c_str(),
                           record->count);
        ISteamUserStats* stats = g_SteamInterfaces.userStats;
        for (int32_t i = 0; i < record->count; ++i)
        {
            LeaderboardEntry_t& e = record->entries[i];
            // Cleared first, so that an entry Steam does not fill in shows zeros and a detail
            // count of 0.
            e = LeaderboardEntry_t{};
            if (stats != nullptr)
                stats->GetDownloadedLeaderboardEntry(result->m_hSteamLeaderboardEntries, i, &e,
                                                     record->details[i], kMaxDetails);
            // The count is later multiplied by 4 to give the bytes to encode, so it must stay
            // within the 64 values of the row.
            record->detailCounts[i] = std::clamp(e.m_cDetails, 0, kMaxDetails);
        }
    }

    int32_t m_requestId;
};

// The text between the quotes of a JSON string: quotes, backslashes and
// control characters are escaped, everything else is kept as it is.
void AppendJsonText(std::string& out, const char* text)
{
    for (const char* p = text; *p != 0; ++p)
    {
        // Compared as unsigned, since with a signed char the bytes of UTF-8 text from 0x80 up
        // would be negative and be taken for control characters below 0x20.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += char(c);
        }
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20)
        {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        }
        else
            out += char(c);
    }
}

std::string EntriesText(const DownloadRecord& record)
{
    std::string text = "{\n\"entries\": [\n";
    ISteamFriends* friends = g_SteamInterfaces.friends;
    for (int32_t i = 0; i < record.count; ++i)
    {
        const LeaderboardEntry_t& e = record.entries[i];
        const char* name = friends != nullptr ? friends->GetFriendPersonaName(e.m_steamIDUser) : nullptr;
        text += "{ \"name\":\"";
        AppendJsonText(text, name != nullptr ? name : "");
        // The text starts with the quote that closes the name. Its fixed part is 22 characters and
        // two int32 values take at most 11 each, so with the terminator 45 of the 64 bytes are
        // used.
        char numbers[64];
        snprintf(numbers, sizeof numbers, "\" , \"score\":%d , \"rank\":%d", e.m_nScore, e.m_nGlobalRank);
        text += numbers;
        if (record.detailCounts[i] > 0)
        {
            // Base64 turns every 3 bytes begun into 4 characters: 256 bytes give 4 * 86 = 344,
            // plus one for the terminator.
            char data[4 * ((kMaxDetailBytes + 2) / 3) + 1];
            Base64_Encode(record.details[i], record.detailCounts[i] * 4, data);
            text += ", \"data\":\"";
            text += data;
            text += "\" }";
        }
        else
            text += " }";
        text += i + 1 < record.count ? ",\n" : "\n";
    }
    return text + "]}";
}

int32_t OnDownloaded(HTTP_REQ_CONTEXT* entry, void* userData, int32_t* asyncMap)
{
    const DownloadRecord* record = static_cast<const DownloadRecord*>(userData);
    // Negative after an IO failure in Fill or after a failed find, where CompleteEntry sets -1.
    // The record was not filled in these cases, so the map gets the number 0 for name, count and
    // entries, in place of texts.
    const bool failed = entry->m_httpStatus < 0;
    const int32_t map = DsMap_Create();
    DsMap_AddString(map, "event_type", "leaderboard_download");
    DsMap_AddReal(map, "id", entry->m_id);
    DsMap_AddReal(map, "status", failed ? -1.0 : 0.0);
    if (failed)
    {
        DsMap_AddReal(map, "lb_name", 0.0);
        DsMap_AddReal(map, "num_entries", 0.0);
        DsMap_AddReal(map, "entries", 0.0);
    }
    else
    {
        DsMap_AddString(map, "lb_name", record->name.c_str());
        DsMap_AddReal(map, "num_entries", record->count);
        DsMap_AddString(map, "entries", EntriesText(*record).c_str());
    }
    *asyncMap = map;
    return kSteamAsyncEvent;
}

void FreeRecord(HTTP_REQ_CONTEXT* entry)
{
    delete static_cast<DownloadRecord*>(entry->m_userData);
    entry->m_userData = nullptr;
}

// The details go along as a pointer and a count of 32-bit values, with a null pointer when there
// are none. The new handler is not kept here, as Start and OnResult see to its deletion.
void SendUpload(SteamLeaderboard board, int32_t method, int32_t score, const std::vector<int32_t>& details,
                int32_t postId)
{
    ISteamUserStats* stats = g_SteamInterfaces.userStats;
    const SteamCallHandle call =
        stats != nullptr ? stats->UploadLeaderboardScore(board, method, score,
                                                         details.empty() ? nullptr : details.data(),
                                                         int32_t(details.size()))
                         : 0;
    (new CLeaderboardUploadHandler(postId))->Start(call);
}

void SendDownload(SteamLeaderboard board, int32_t kind, int32_t start, int32_t end, int32_t requestId)
{
    ISteamUserStats* stats = g_SteamInterfaces.userStats;
    const SteamCallHandle call = stats != nullptr ? stats->DownloadLeaderboardEntries(board, kind, start, end) : 0;
    (new CLeaderboardDownloadHandler(requestId))->Start(call);
}

void SendDeferred()
{
    // Requests are put in at the front and walked from the front, so for one board the latest
    // request is sent first. Those for boards still not found stay in the list for a later find.
    for (auto it = g_Deferred->begin(); it != g_Deferred->end();)
    {
        const Board* board = FindBoard(it->name);
        if (board == nullptr || !board->found)
        {
            ++it;
            continue;
        }
        const std::string name = Steam_LogText(BoardName(board->handle).c_str());
        if (it->upload)
        {
            g_pMainLog->Output("Sending queued LB post: %s, %d \n", name.c_str(), it->score);
            SendUpload(board->handle, it->method, it->score, it->details, it->postId);
        }
        else
        {
            g_pMainLog->Output("Sending queued LB get: %s, %d, %d, %d, %d \n", name.c_str(), it->downloadId,
                               it->kind, it->rangeStart, it->rangeEnd);
            SendDownload(board->handle, it->kind, it->rangeStart, it->rangeEnd, it->downloadId);
        }
        it = g_Deferred->erase(it);
    }
}

void CLeaderboardFindHandler::OnResult(LeaderboardFindResult_t* result, bool ioFailure)
{
    const std::string shown = Steam_LogText(m_name.c_str());
    // The board is looked up by name again, because the table may have changed or been deleted
    // since the call was made. FindBoard also gives null once the tables are shut down, which ends
    // the handler here.
    Board* board = FindBoard(m_name);
    if (board == nullptr)
    {
        g_pMainLog->Output("ERROR: failed to find entry for leaderboard: %s\n", shown.c_str());
        delete this;
        return;
    }
    if (ioFailure)
    {
        g_pMainLog->Output("IO Error finding leaderboard \"%s\" - retrying\n", shown.c_str());
        Start(); // the same call again; this handler stays for its answer
        return;
    }
    if (result->m_bLeaderboardFound != 0)
    {
        g_pMainLog->Output("found leaderboard: %s\n", shown.c_str());
        // The handle and the found flag must be set before SendDeferred, which looks the board up
        // by name and skips any that is not marked found.
        board->handle = result->m_hSteamLeaderboard;
        board->found = true;
        board->inProgress = false;
        SendDeferred();
    }
    else
    {
        g_pMainLog->Output("Failed to find leaderboard \"%s\"\n", shown.c_str());
        for (auto it = g_Deferred->begin(); it != g_Deferred->end();)
        {
            if (it->name != m_name)
            {
                ++it;
                continue;
            }
            // Only a download has a request entry waiting for an outcome. Completing it with -1
            // lets its failure event go out; an upload is just taken off the list.
            if (!it->upload)
                CompleteEntry(it->downloadId, -1);
            it = g_Deferred->erase(it);
        }
        // The last board is copied over the failed one and the end dropped, so A, B, C without A
        // becomes C, B. The order has no meaning, as boards are found by name. With the entry
        // gone, a later request for this name starts a new find.
        const size_t index = size_t(board - g_Boards->data());
        (*g_Boards)[index] = g_Boards->back();
        g_Boards->pop_back();
    }
    delete this;
}

// The handle of a found board; with no entry yet, a find is started.
bool LookUp(const std::string& name, SteamLeaderboard* handle)
{
    if (const Board* board = FindBoard(name))
    {
        *handle = board->handle;
        return board->found;
    }
    // The entry goes in before the find starts, since OnResult needs it. It also keeps a second
    // request for the same name from starting another find while this one is pending. The two
    // zeros are unused, as a plain find passes only the name.
    AddBoard(name);
    (new CLeaderboardFindHandler(name, false, 0, 0))->Start();
    return false;
}

std::vector<int32_t> DetailsOf(int32_t bufferIndex)
{
    std::vector<int32_t> details;
    if (bufferIndex < 0)
        return details;
    IBuffer* buffer = Buffer_Get(bufferIndex);
    if (buffer == nullptr)
    {
        g_pMainLog->Output("buffer index %d does not exist - no data will be uploaded\n", bufferIndex);
        return details;
    }
    // Only the bytes before the buffer's current position count, never more than its size. A
    // buffer whose position is 0 yields no details.
    int32_t length = std::min(buffer->m_Position, buffer->m_Size);
    if (length <= 0 || buffer->m_pData == nullptr)
        return details;
    if (length > kMaxDetailBytes)
    {
        g_pMainLog->Output(
            "steam_upload_score_buffer: requested upload of %d bytes was truncated to max of 256 bytes\n", length);
        length = kMaxDetailBytes;
    }
    // Rounded up to whole 32-bit values and zeroed before the copy: 10 bytes give 3 values, the
    // last two bytes of the third staying 0.
    details.assign(size_t((length + 3) / 4), 0);
    memcpy(details.data(), buffer->m_pData, size_t(length));
    return details;
}

} // namespace

void Steam_Leaderboards_Init()
{
    // Clears what an earlier Init left, so calling it twice does not leak the tables. Waiting
    // requests are lost and post ids start again at 1.
    Steam_Leaderboards_Shutdown();
    g_Boards = new std::vector<Board>();
    g_Boards->reserve(64);
    g_Deferred = new std::list<DeferredRequest>();
    g_PostCounter = 1;
}

// The null pointers matter as much as the deletes: the public routines test g_Boards and refuse to
// work while it is null.
void Steam_Leaderboards_Shutdown()
{
    delete g_Boards;
    g_Boards = nullptr;
    delete g_Deferred;
    g_Deferred = nullptr;
}

int32_t Steam_CreateLeaderboard(const char* name, int32_t sortMethod, int32_t displayType)
{
    if (!LoggedOn() || g_Boards == nullptr)
    {
        g_pMainLog->Output("Create leaderboard failed: must be logged on\n");
        return 0;
    }
    Board* board = FindBoard(name);
    // A result of 1 says that the board is known or that a find was started, not that the board
    // exists yet.
    if (board != nullptr && (board->found || board->inProgress))
        return 1;
    if (board == nullptr)
        board = &AddBoard(name);
    board->inProgress = true;
    (new CLeaderboardFindHandler(name, true, sortMethod, displayType))->Start();
    return 1;
}

int32_t Steam_UploadScore(const char* name, int32_t bufferIndex, bool force, int32_t score)
{
    if (!LoggedOn() || g_Boards == nullptr)
    {
        g_pMainLog->Output("Upload score failed: must be logged on\n");
        return -1;
    }
    std::vector<int32_t> details = DetailsOf(bufferIndex);
    const int32_t method = force ? 2 : 1;
    const int32_t postId = g_PostCounter;
    SteamLeaderboard handle = 0;
    if (LookUp(name, &handle))
        SendUpload(handle, method, score, details, postId);
    else
    {
        DeferredRequest request;
        request.name = name;
        request.upload = true;
        request.score = score;
        request.method = method;
        request.postId = postId;
        request.details = std::move(details);
        g_Deferred->push_front(std::move(request));
    }
    // Moves on only for an upload that was sent or queued, so a refused call uses no number. The
    // first two uploads after Init return 1 and 2.
    ++g_PostCounter;
    return postId;
}

int32_t Steam_DownloadScores(const char* name, int32_t kind, int32_t rangeStart, int32_t rangeEnd)
{
    if (!LoggedOn() || g_Boards == nullptr)
    {
        g_pMainLog->Output("Download scores failed: must be logged on\n");
        return -1;
    }
    int32_t id;
    {
        HttpMutexScope lock;
        HTTP_REQ_CONTEXT* entry = new HTTP_REQ_CONTEXT(nullptr, 0, OnDownloaded, FreeRecord, new DownloadRecord(), true);
        // The id is read while the lock is held, and after that the entry is reached only through
        // FindEntry. The entry must exist before the download is sent or queued, because both
        // carry its id.
        id = entry->m_id;
    }
    SteamLeaderboard handle = 0;
    if (LookUp(name, &handle))
        SendDownload(handle, kind, rangeStart, rangeEnd, id);
    else
    {
        DeferredRequest request;
        request.name = name;
        request.kind = kind;
        request.rangeStart = rangeStart;
        request.rangeEnd = rangeEnd;
        request.downloadId = id;
        g_Deferred->push_front(std::move(request));
    }
    return id;
}
