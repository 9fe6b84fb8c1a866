// Workshop items: creating and updating items, subscribing, downloading,
// details and queries, each asynchronous outcome reported as a Steam event;
// the folders of installed items are added to the allowed paths so that the
// game can read them.
#include "Files/Steam/Steam_Areas.h"
#include "Files/Steam/Steam_Callback.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_DsList.h"
#include "Files/Support/Support_DsMap.h"
#include "Platform/FileSystem/FileSystem.h"
#include "Platform/FileSystem/LoadSave.h"

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{

// These are single bits of the value GetItemState returns, so one item can carry several at once
// and each is tested with a mask: a state of 12 is 4 + 8, installed and in need of an update.
constexpr uint32_t kItemLegacy = 2;
constexpr uint32_t kItemInstalled = 4, kItemNeedsUpdate = 8, kItemDownloading = 16,
                   kItemDownloadPending = 32;

ISteamUGC* Ugc()
{
    return g_SteamInterfaces.ugc;
}

// Without the utils interface the app can't be compared, so the answer is false and the callbacks
// below drop their event.
bool ForThisApp(SteamAppId app)
{
    ISteamUtils* utils = g_SteamInterfaces.utils;
    return utils != nullptr && app == utils->GetAppID();
}

int32_t Flag(bool value)
{
    return value ? 1 : 0;
}

// Adds an installed item's folder to the allowed paths. Only a whole path
// below the root is taken: an empty, relative or root folder from the
// library would open far more than the item.
void Whitelist(SteamPublishedFileId item, uint32_t folderSize)
{
    // The install info is read here again rather than passed in, so callers need only the item id.
    // An item that isn't on disk fails that call and adds nothing.
    ISteamUGC* ugc = Ugc();
    if (ugc == nullptr)
        return;
    const uint32_t state = ugc->GetItemState(item);
    uint64_t size = 0;
    uint32_t stamp = 0;
    // One byte more than the library is told about, all zero, so the text still ends if the
    // library fills all folderSize bytes.
    std::vector<char> folder(folderSize + 1, 0);
    if (!ugc->GetItemInstallInfo(item, &size, folder.data(), folderSize, &stamp))
        return;
    std::string path(folder.data());
    // For a legacy item the path names a file, so its last part is cut off: "/w/12/data.bin" gives
    // "/w/12". A path without a slash, or with its only slash at the front, becomes empty and is
    // refused below.
    if ((state & kItemLegacy) != 0)
    {
        const size_t slash = path.find_last_of('/');
        path = slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
    // "/w/12//" becomes "/w/12". The size test keeps a lone "/" from being emptied, and the next
    // test refuses it.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty() || path[0] != '/' || path == "/")
        return;
    // An item can come through here several times (at start-up, on install, on each info request);
    // this test keeps a folder that is already covered from being added again.
    if (Sandbox_IsAllowedPrefix(g_SandboxWriteList, path.c_str()))
        return;
    g_pMainLog->Output("Adding Workshop Item to whitelist: %s\n", Steam_LogText(path.c_str()).c_str());
    Sandbox_Add(g_SandboxWriteList, path.c_str(), true);
}

// Writes one item's details into a map that the caller has made. It serves both the answer to a
// details request and each entry of a query's result list.
void AddDetails(int32_t map, const SteamUGCDetails_t& d)
{
    // The fields are fixed-size arrays, so the length search stops at the array's end even if no
    // zero byte is found. The sizeof at each call works only because the fields are arrays and not
    // pointers.
    auto text = [](const char* field, size_t size) { return std::string(field, strnlen(field, size)); };
    // Ids and handles go in as 64-bit integers because a double holds whole numbers exactly only
    // up to 2^53, and Steam ids are larger than that. The cast keeps all bits, so a value with the
    // top bit set shows as negative.
    DsMap_AddInt64(map, "published_file_id", int64_t(d.m_nPublishedFileId));
    DsMap_AddReal(map, "result", d.m_eResult);
    DsMap_AddReal(map, "file_type", d.m_eFileType);
    DsMap_AddReal(map, "creator_app_id", d.m_nCreatorAppID);
    DsMap_AddReal(map, "consumer_app_id", d.m_nConsumerAppID);
    DsMap_AddString(map, "title", text(d.m_rgchTitle, sizeof d.m_rgchTitle).c_str());
    DsMap_AddString(map, "description", text(d.m_rgchDescription, sizeof d.m_rgchDescription).c_str());
    DsMap_AddInt64(map, "steam_id_owner", int64_t(d.m_ulSteamIDOwner));
    DsMap_AddReal(map, "time_created", d.m_rtimeCreated);
    DsMap_AddReal(map, "time_updated", d.m_rtimeUpdated);
    DsMap_AddReal(map, "time_added_to_user_list", d.m_rtimeAddedToUserList);
    DsMap_AddReal(map, "visibility", d.m_eVisibility);
    DsMap_AddReal(map, "banned", Flag(d.m_bBanned));
    DsMap_AddReal(map, "accepted_for_use", Flag(d.m_bAcceptedForUse));
    DsMap_AddReal(map, "tags_truncated", Flag(d.m_bTagsTruncated));
    DsMap_AddString(map, "tags", text(d.m_rgchTags, sizeof d.m_rgchTags).c_str());
    DsMap_AddInt64(map, "handle_file", int64_t(d.m_hFile));
    DsMap_AddInt64(map, "handle_preview_file", int64_t(d.m_hPreviewFile));
    DsMap_AddString(map, "filename", text(d.m_pchFileName, sizeof d.m_pchFileName).c_str());
    DsMap_AddReal(map, "file_size", d.m_nFileSize);
    DsMap_AddReal(map, "preview_file_size", d.m_nPreviewFileSize);
    DsMap_AddString(map, "url", text(d.m_rgchURL, sizeof d.m_rgchURL).c_str());
    DsMap_AddReal(map, "votes_up", d.m_unVotesUp);
    DsMap_AddReal(map, "votes_down", d.m_unVotesDown);
    DsMap_AddReal(map, "score", double(d.m_flScore));
    DsMap_AddReal(map, "num_children", d.m_unNumChildren);
    // The account id is the low 32 bits of the 64-bit Steam id: 76561197960265729 is
    // 0x0110000100000001 and gives 1. It fits a double exactly.
    DsMap_AddReal(map, "account_id_owner", double(uint32_t(d.m_ulSteamIDOwner & 0xFFFFFFFFu)));
}

// A map with the keys every answer to a request starts with.
int32_t ResultMap(int32_t id, const char* eventType, int32_t result)
{
    const int32_t map = DsMap_Create();
    DsMap_AddReal(map, "id", id);
    DsMap_AddString(map, "event_type", eventType);
    DsMap_AddReal(map, "result", result);
    return map;
}

// Listens for item events that Steam sends unasked, as opposed to answers to a request. The
// registrations hold this object's address, so they last exactly as long as the object: made in
// the constructor, removed in the destructor.
class CUGCCallbacks
{
public:
    CUGCCallbacks()
    {
        m_subscribed.Register(this, &CUGCCallbacks::OnSubscribed);
        m_unsubscribed.Register(this, &CUGCCallbacks::OnUnsubscribed);
        m_installed.Register(this, &CUGCCallbacks::OnInstalled);
    }
    ~CUGCCallbacks()
    {
        m_installed.Unregister();
        m_unsubscribed.Unregister();
        m_subscribed.Unregister();
    }

private:
    // These events answer no request, so the map has neither the "id" nor the "result" key that
    // ResultMap writes; the game tells them apart by "event_type" and the item id.
    static void Raise(const char* eventType, SteamPublishedFileId item)
    {
        const int32_t map = DsMap_Create();
        DsMap_AddString(map, "event_type", eventType);
        DsMap_AddInt64(map, "published_file_id", int64_t(item));
        Steam_QueueEvent(map);
    }
    void OnSubscribed(RemoteStoragePublishedFileSubscribed_t* event)
    {
        if (!ForThisApp(event->m_nAppID))
            return;
        g_pMainLog->Output("Steam UGC - an item was subscribed (%ld)\n", long(event->m_nPublishedFileId));
        Raise("ugc_item_subscribed", event->m_nPublishedFileId);
    }
    void OnUnsubscribed(RemoteStoragePublishedFileUnsubscribed_t* event)
    {
        if (!ForThisApp(event->m_nAppID))
            return;
        g_pMainLog->Output("Steam UGC - an item was unsubscribed (%ld)\n", long(event->m_nPublishedFileId));
        Raise("ugc_item_unsubscribed", event->m_nPublishedFileId);
    }
    void OnInstalled(ItemInstalled_t* event)
    {
        if (!ForThisApp(event->m_unAppID))
            return;
        g_pMainLog->Output("SteamUGC - an item was installed (%x)\n", unsigned(event->m_nPublishedFileId));
        // The folder is allowed before the event is queued, so a game that opens the item's files
        // on hearing of the install finds the path already permitted.
        Whitelist(event->m_nPublishedFileId, 1024);
        Raise("ugc_item_installed", event->m_nPublishedFileId);
    }

    CCallback<CUGCCallbacks, RemoteStoragePublishedFileSubscribed_t> m_subscribed;
    CCallback<CUGCCallbacks, RemoteStoragePublishedFileUnsubscribed_t> m_unsubscribed;
    CCallback<CUGCCallbacks, ItemInstalled_t> m_installed;
};

CUGCCallbacks* g_Callbacks = nullptr;

// RequestUGCDetails' result names its code inside the details.
template <class Result> int32_t CodeOf(const Result& r)
{
    return r.m_eResult;
}
// The primary template reads m_eResult from the result itself, which this struct doesn't have, so
// the details request needs its own version to compile.
template <> int32_t CodeOf(const SteamUGCRequestUGCDetailsResult_t& r)
{
    return r.m_details.m_eResult;
}

// One request answered by one Steam event: the result's function builds
// the event from the request's id and the IO-failure flag.
template <class Result>
class CUGCRequestHandler : public SteamCallRequest<CUGCRequestHandler<Result>, Result>
{
public:
    using Build = void (*)(CUGCRequestHandler& request, Result* result, int32_t resultCode);

    // The destination matters only to downloads, where BuildDownload reports it back; the other
    // requests leave it empty.
    CUGCRequestHandler(int32_t id, Build build, std::string destination = std::string())
        : m_id(id), m_build(build), m_destination(std::move(destination))
    {
    }
    int32_t Id() const { return m_id; }
    const std::string& Destination() const { return m_destination; }

    void OnResult(Result* result, bool ioFailure)
    {
        // On an IO failure the code is 0, which is not the OK code, and the result's own code is
        // not looked at. The build function still reads other fields, so result has to point to a
        // whole struct in that case too.
        m_build(*this, result, ioFailure ? 0 : CodeOf(*result));
        // The handler owns itself: StartRequest creates it with new and keeps no pointer. This
        // must stay the last statement, after the build function has used the id and destination,
        // as no member may be touched afterwards.
        delete this;
    }

private:
    int32_t m_id;
    Build m_build;
    std::string m_destination;
};

// Ties a Steam call to a fresh request id. The caller gets that id at once, and the event built
// later carries the same number under "id", which is how the game matches the two. Callers pass a
// call of 0 when they couldn't make one; the id is taken and returned all the same.
template <class Result>
int32_t StartRequest(SteamCallHandle call, typename CUGCRequestHandler<Result>::Build build,
                     std::string destination = std::string())
{
    const int32_t id = Steam_TakeRequestId();
    (new CUGCRequestHandler<Result>(id, build, std::move(destination)))->Start(call);
    return id;
}

void BuildDownload(CUGCRequestHandler<RemoteStorageDownloadUGCResult_t>& request,
                   RemoteStorageDownloadUGCResult_t* r, int32_t code)
{
    const int32_t map = ResultMap(request.Id(), "ugc_download", code);
    // The name is read up to its zero byte or 260 bytes, whichever comes first, and copied so that
    // it is sure to end.
    DsMap_AddString(map, "original_filename", std::string(r->m_pchFileName, strnlen(r->m_pchFileName, 260)).c_str());
    // This is the name the game asked for, not the mapped location on disk where the library wrote
    // the file.
    DsMap_AddString(map, "dest_filename", request.Destination().c_str());
    DsMap_AddInt64(map, "ugc_handle", int64_t(r->m_hFile));
    Steam_QueueEvent(map);
}

void BuildCreate(CUGCRequestHandler<CreateItemResult_t>& request, CreateItemResult_t* r, int32_t code)
{
    const int32_t map = ResultMap(request.Id(), "ugc_create_item", code);
    // An item can be created while this is 1; the key lets the game send the user to the Workshop
    // agreement.
    DsMap_AddReal(map, "legal_agreement_required", Flag(r->m_bUserNeedsToAcceptWorkshopLegalAgreement));
    DsMap_AddInt64(map, "published_file_id", int64_t(r->m_nPublishedFileId));
    Steam_QueueEvent(map);
}

void BuildUpdate(CUGCRequestHandler<SubmitItemUpdateResult_t>& request, SubmitItemUpdateResult_t* r, int32_t code)
{
    const int32_t map = ResultMap(request.Id(), "ugc_update_item", code);
    DsMap_AddReal(map, "legal_agreement_required", Flag(r->m_bUserNeedsToAcceptWorkshopLegalAgreement));
    Steam_QueueEvent(map);
}

void BuildSubscribe(CUGCRequestHandler<RemoteStorageSubscribePublishedFileResult_t>& request,
                    RemoteStorageSubscribePublishedFileResult_t* r, int32_t code)
{
    const int32_t map = ResultMap(request.Id(), "ugc_subscribe_item", code);
    DsMap_AddInt64(map, "published_file_id", int64_t(r->m_nPublishedFileId));
    Steam_QueueEvent(map);
}

void BuildUnsubscribe(CUGCRequestHandler<RemoteStorageUnsubscribePublishedFileResult_t>& request,
                      RemoteStorageUnsubscribePublishedFileResult_t* r, int32_t code)
{
    const int32_t map = ResultMap(request.Id(), "ugc_unsubscribe_item", code);
    DsMap_AddInt64(map, "published_file_id", int64_t(r->m_nPublishedFileId));
    Steam_QueueEvent(map);
}

void BuildDetails(CUGCRequestHandler<SteamUGCRequestUGCDetailsResult_t>& request,
                  SteamUGCRequestUGCDetailsResult_t* r, int32_t code)
{
    const int32_t map = ResultMap(request.Id(), "ugc_item_details", code);
    // Added whatever the code is, while the details themselves follow only on success. A game must
    // check "result" before it reads keys such as "title".
    DsMap_AddReal(map, "cached_data", Flag(r->m_bCachedData));
    if (code == kSteamResultOK)
    {
        // The detail "result" has the value already there, which stays.
        AddDetails(map, r->m_details);
    }
    Steam_QueueEvent(map);
}

void BuildQuery(CUGCRequestHandler<SteamUGCQueryCompleted_t>& request, SteamUGCQueryCompleted_t* r, int32_t code)
{
    const int32_t map = ResultMap(request.Id(), "ugc_query", code);
    DsMap_AddReal(map, "num_results", r->m_unNumResultsReturned);
    DsMap_AddReal(map, "total_matching", r->m_unTotalMatchingResults);
    DsMap_AddInt64(map, "ugc_query_handle", int64_t(r->m_handle));
    DsMap_AddReal(map, "cached_data", Flag(r->m_bCachedData));
    ISteamUGC* ugc = Ugc();
    // "results_list" exists only when there is something to list. An empty, failed or total-only
    // answer has the counts but not this key.
    if (code == kSteamResultOK && r->m_unNumResultsReturned > 0 && ugc != nullptr)
    {
        const int32_t list = DsList_Create();
        DsMap_AddList(map, "results_list", list);
        for (uint32_t i = 0; i < r->m_unNumResultsReturned; ++i)
        {
            // The struct holds the title, description and URL arrays inside it, so it is large and
            // is kept on the heap. The parentheses zero it, and a fresh one for each result means
            // no text is left over from the one before.
            SteamUGCDetails_t* details = new SteamUGCDetails_t();
            // A result that can't be read is skipped, so the list may be shorter than
            // "num_results": with 3 returned and one unreadable, it has 2 entries.
            if (ugc->GetQueryUGCResult(r->m_handle, i, details))
            {
                const int32_t item = DsMap_Create();
                AddDetails(item, *details);
                DsList_AddMap(list, item);
            }
            delete details;
        }
    }
    // The release must follow the loop, since GetQueryUGCResult reads through this handle. By the
    // time the game sees "ugc_query_handle" the query is gone, so the number serves to recognise
    // it and not to send it again.
    if (ugc != nullptr)
        ugc->ReleaseQueryUGCRequest(r->m_handle);
    Steam_QueueEvent(map);
}

// The status is an index into the table: 3 gives "UploadingContent", while -1 or 6 gives
// "unknown". The bound 5 is the last index and has to change along with the table.
const char* UpdateStatusName(int32_t status)
{
    static const char* const kNames[] = {"Invalid",          "PreparingConfig",      "PreparingContent",
                                         "UploadingContent", "UploadingPreviewFile", "CommittingChanges"};
    return status >= 0 && status <= 5 ? kNames[status] : "unknown";
}

} // namespace

void Steam_UGC_Init()
{
    // The old object goes first, so that its destructor takes its registrations away before the
    // new ones are made. Otherwise a second Init would have each event reported twice.
    delete g_Callbacks;
    g_Callbacks = new CUGCCallbacks();
    ISteamUser* user = g_SteamInterfaces.user;
    if (user != nullptr && user->BLoggedOn())
        g_pMainLog->Output("Logged in steam user id %ld\n", long(user->GetSteamID()));
    ISteamUGC* ugc = Ugc();
    // The callbacks stay registered even when Init stops here; only the scan of subscribed items
    // is skipped.
    if (ugc == nullptr)
    {
        g_pMainLog->Output("SteamUGC is NULL, stopping init\n");
        return;
    }
    const uint32_t count = ugc->GetNumSubscribedItems();
    g_pMainLog->Output("Found %d subscribed items\n", int32_t(count));
    if (count == 0)
        return;
    std::vector<SteamPublishedFileId> items(count, 0);
    // The library reports how many ids it wrote, and the loop is held to both that number and the
    // size of the array. Should it say 7 for an array of 5, only 5 are read.
    const uint32_t got = ugc->GetSubscribedItems(items.data(), count);
    // This covers items already on disk. A subscribed item that isn't installed yet fails the
    // install query in Whitelist and is added by OnInstalled later.
    for (uint32_t i = 0; i < got && i < count; ++i)
        Whitelist(items[i], 1024);
}

void Steam_UGC_Shutdown()
{
    delete g_Callbacks;
    // The pointer is cleared so that another Shutdown, or the delete at the start of Init, works
    // on null and not on a freed object.
    g_Callbacks = nullptr;
}

namespace
{

// Whether the library may write a file of the save area at this path: the
// deepest part of the path that is there (the file, or the folder it would
// go into) must be reached through the file-system edge, which does not
// follow a link out of the area.
bool WritableInSaveArea(const char* path)
{
    // Cuts the path back one part at a time until something exists. For "/s/a/b.txt" with only
    // "/s" on disk, it tries the file, then "/s/a", then asks the file system about "/s". Each
    // round shortens the text, so the loop ends.
    std::string part = path;
    for (;;)
    {
        struct stat info;
        // lstat looks at a link itself and not at its target, so a link that points nowhere still
        // counts as being there and is put to the file system, where stat would pass over it.
        if (lstat(part.c_str(), &info) == 0)
            return FileSystem().exists(part.c_str());
        const size_t slash = part.find_last_of('/');
        // No part of the path below the root exists, so there is no link on the way that could
        // lead elsewhere.
        if (slash == std::string::npos || slash == 0)
            return true;
        part.erase(slash);
    }
}

} // namespace

int32_t Steam_UGC_Download(SteamUGCHandle handle, const char* fileName)
{
    ISteamRemoteStorage* storage = g_SteamInterfaces.remoteStorage;
    // The destination is the name mapped into the save area, so it cannot
    // lead out of it, neither by its name nor through a link.
    char location[kLoadSavePathMax];
    // LoadSave_MapSavePath returns 0 for success. If it fails, location isn't read again: the link
    // test is skipped and no download is asked for.
    bool mapped = LoadSave_MapSavePath(location, sizeof location, 0, fileName) == 0;
    if (mapped && !WritableInSaveArea(location))
    {
        g_pMainLog->Output("steam_ugc_download: %s leads out of the save area\n",
                           Steam_LogText(fileName).c_str());
        mapped = false;
    }
    const SteamCallHandle call =
        storage != nullptr && mapped ? storage->UGCDownloadToLocation(handle, location, 0) : 0;
    // A refused name still gets a request id, so the return value alone doesn't tell the game that
    // nothing was started. The name as given, not the mapped one, is kept for the event.
    return StartRequest<RemoteStorageDownloadUGCResult_t>(call, BuildDownload, fileName);
}

int32_t Steam_UGC_CreateItem(uint32_t consumerApp, int32_t fileType)
{
    ISteamUGC* ugc = Ugc();
    return StartRequest<CreateItemResult_t>(ugc != nullptr ? ugc->CreateItem(consumerApp, fileType) : 0,
                                            BuildCreate);
}

// Opens an update and returns its handle directly, without an event. The SetItem functions fill in
// that handle, and nothing is sent until Steam_UGC_SubmitItemUpdate takes it; 0 means there was no
// interface.
SteamUGCUpdate Steam_UGC_StartItemUpdate(uint32_t consumerApp, SteamPublishedFileId item)
{
    ISteamUGC* ugc = Ugc();
    return ugc != nullptr ? ugc->StartItemUpdate(consumerApp, item) : 0;
}

int32_t Steam_UGC_SetItemTitle(SteamUGCUpdate update, const char* title)
{
    ISteamUGC* ugc = Ugc();
    return ugc != nullptr ? Flag(ugc->SetItemTitle(update, title)) : 0;
}

int32_t Steam_UGC_SetItemDescription(SteamUGCUpdate update, const char* description)
{
    ISteamUGC* ugc = Ugc();
    return ugc != nullptr ? Flag(ugc->SetItemDescription(update, description)) : 0;
}

int32_t Steam_UGC_SetItemVisibility(SteamUGCUpdate update, int32_t visibility)
{
    ISteamUGC* ugc = Ugc();
    return ugc != nullptr ? Flag(ugc->SetItemVisibility(update, visibility)) : 0;
}

// An empty list is refused, so this can't be used to remove all tags from an item. The array must
// hold count strings for the length of the call.
int32_t Steam_UGC_SetItemTags(SteamUGCUpdate update, const char* const* tags, int32_t count)
{
    ISteamUGC* ugc = Ugc();
    if (ugc == nullptr || count <= 0)
        return 0;
    // The library's struct wants a pointer to non-const entries, hence the cast; the array is
    // passed on without a copy.
    SteamParamStringArray_t list{const_cast<const char**>(tags), count};
    return Flag(ugc->SetItemTags(update, &list));
}

int32_t Steam_UGC_SetItemContent(SteamUGCUpdate update, const char* directory)
{
    std::string path;
    // The directory is resolved to a real path before the library is asked. A 0 from here and a 0
    // from SetItemContent look alike to the game; only the log tells them apart.
    if (!Steam_MapLocal(directory, true, &path))
    {
        g_pMainLog->Output("ERROR:failed to find content directory %s\n", Steam_LogText(directory).c_str());
        return 0;
    }
    g_pMainLog->Output("Found content directory: %s\n", Steam_LogText(path.c_str()).c_str());
    ISteamUGC* ugc = Ugc();
    const int32_t result = ugc != nullptr ? Flag(ugc->SetItemContent(update, path.c_str())) : 0;
    g_pMainLog->Output("SetItemContent result=%d\n", result);
    return result;
}

int32_t Steam_UGC_SetItemPreview(SteamUGCUpdate update, const char* fileName)
{
    std::string path;
    // Same steps as for the content, but the flag is false because a file is wanted and not a
    // directory.
    if (!Steam_MapLocal(fileName, false, &path))
    {
        g_pMainLog->Output("ERROR:failed to find preview file %s\n", Steam_LogText(fileName).c_str());
        return 0;
    }
    g_pMainLog->Output("found preview file: %s\n", Steam_LogText(path.c_str()).c_str());
    ISteamUGC* ugc = Ugc();
    const int32_t result = ugc != nullptr ? Flag(ugc->SetItemPreview(update, path.c_str())) : 0;
    g_pMainLog->Output("SetItemPreview result=%d\n", result);
    return result;
}

// Returns a request id and not a success flag; the outcome comes as "ugc_update_item". Until then
// the same handle can be given to Steam_UGC_GetItemUpdateProgress.
int32_t Steam_UGC_SubmitItemUpdate(SteamUGCUpdate update, const char* changeNote)
{
    ISteamUGC* ugc = Ugc();
    return StartRequest<SubmitItemUpdateResult_t>(ugc != nullptr ? ugc->SubmitItemUpdate(update, changeNote) : 0,
                                                  BuildUpdate);
}

int32_t Steam_UGC_GetItemUpdateProgress(SteamUGCUpdate update, int32_t map)
{
    ISteamUGC* ugc = Ugc();
    uint64_t processed = 0, total = 0;
    // Without the interface the status is 0, reported as "Invalid", and both byte counts are 0. A
    // game working out a percentage must allow for a total of 0.
    const int32_t status = ugc != nullptr ? ugc->GetItemUpdateProgress(update, &processed, &total) : 0;
    if (map >= 0)
    {
        // Games poll with the same map. Adding a key that exists leaves the old value, so without
        // the clear the first progress would stay for good.
        DsMap_Clear(map);
        DsMap_AddReal(map, "status_code", status);
        DsMap_AddString(map, "status_string", UpdateStatusName(status));
        DsMap_AddReal(map, "bytes_processed", double(processed));
        DsMap_AddReal(map, "bytes_total", double(total));
    }
    // The return is 1 in every case, so the state has to be read from the map; a negative map
    // means that none was given.
    return 1;
}

int32_t Steam_UGC_SubscribeItem(SteamPublishedFileId item)
{
    ISteamUGC* ugc = Ugc();
    return StartRequest<RemoteStorageSubscribePublishedFileResult_t>(ugc != nullptr ? ugc->SubscribeItem(item) : 0,
                                                                     BuildSubscribe);
}

int32_t Steam_UGC_UnsubscribeItem(SteamPublishedFileId item)
{
    ISteamUGC* ugc = Ugc();
    return StartRequest<RemoteStorageUnsubscribePublishedFileResult_t>(
        ugc != nullptr ? ugc->UnsubscribeItem(item) : 0, BuildUnsubscribe);
}

int32_t Steam_UGC_NumSubscribedItems()
{
    ISteamUGC* ugc = Ugc();
    return ugc != nullptr ? int32_t(ugc->GetNumSubscribedItems()) : 0;
}

int32_t Steam_UGC_GetSubscribedItems(int32_t list)
{
    if (list < 0)
        return 0;
    // Cleared before the interface is looked at, so a game without Steam gets an empty list and
    // not the ids from an earlier call.
    DsList_Clear(list);
    ISteamUGC* ugc = Ugc();
    const uint32_t count = ugc != nullptr ? ugc->GetNumSubscribedItems() : 0;
    // A missing interface gives a count of 0 and leaves here, which is why ugc needs no test
    // below.
    if (count == 0)
        return 0;
    std::vector<SteamPublishedFileId> items(count, 0);
    const uint32_t got = ugc->GetSubscribedItems(items.data(), count);
    int32_t appended = 0;
    for (uint32_t i = 0; i < got && i < count; ++i)
        if (DsList_AddInt64(list, int64_t(items[i])))
            ++appended;
    return appended;
}

int32_t Steam_UGC_GetItemInstallInfo(SteamPublishedFileId item, int32_t map)
{
    ISteamUGC* ugc = Ugc();
    if (ugc == nullptr)
        return 0;
    const uint32_t state = ugc->GetItemState(item);
    uint64_t size = 0;
    uint32_t stamp = 0;
    // The library is told 512, so the last byte stays zero and ends the text.
    char folder[513] = {};
    const bool ok = ugc->GetItemInstallInfo(item, &size, folder, 512, &stamp);
    if (map >= 0)
    {
        // Cleared even when the query failed, so the map is then empty instead of showing another
        // item's folder.
        DsMap_Clear(map);
        if (ok)
        {
            DsMap_AddReal(map, "size_on_disk", double(size));
            DsMap_AddReal(map, "legacy_item", Flag((state & kItemLegacy) != 0));
            // The path goes out as the library gave it. For a legacy item that is the file, while
            // Whitelist allows the folder around it.
            DsMap_AddString(map, "folder", folder);
        }
    }
    if (ok)
        Whitelist(item, 512);
    return Flag(ok);
}

// Combines two sources: the byte counts from the download info and the flags from the item state.
// The result is 1 only if the download info could be had; without it the map is left empty, even
// though the state was read.
int32_t Steam_UGC_GetItemUpdateInfo(SteamPublishedFileId item, int32_t map)
{
    ISteamUGC* ugc = Ugc();
    if (ugc == nullptr)
        return 0;
    uint64_t downloaded = 0, total = 0;
    const bool ok = ugc->GetItemDownloadInfo(item, &downloaded, &total);
    const uint32_t state = ugc->GetItemState(item);
    if (map >= 0)
    {
        DsMap_Clear(map);
        if (ok)
        {
            DsMap_AddReal(map, "needs_update", Flag((state & kItemNeedsUpdate) != 0));
            DsMap_AddReal(map, "is_downloading", Flag((state & kItemDownloading) != 0));
            DsMap_AddReal(map, "bytes_downloaded", double(downloaded));
            DsMap_AddReal(map, "bytes_total", double(total));
            DsMap_AddReal(map, "is_legacy", Flag((state & kItemLegacy) != 0));
            DsMap_AddReal(map, "is_download_pending", Flag((state & kItemDownloadPending) != 0));
            DsMap_AddReal(map, "is_installed", Flag((state & kItemInstalled) != 0));
        }
    }
    return Flag(ok);
}

int32_t Steam_UGC_RequestItemDetails(SteamPublishedFileId item, uint32_t maxAge)
{
    ISteamUGC* ugc = Ugc();
    return StartRequest<SteamUGCRequestUGCDetailsResult_t>(
        ugc != nullptr ? ugc->RequestUGCDetails(item, maxAge) : 0, BuildDetails);
}

// The short form asks for the current user's items, with this app as consumer and 0 as creator
// app.
SteamUGCQuery Steam_UGC_CreateQueryUser(int32_t listType, int32_t matchingType, int32_t sortOrder, uint32_t page)
{
    return Steam_UGC_CreateQueryUserEx(listType, matchingType, sortOrder, page, Steam_UserAccountId(), 0,
                                       Steam_AppId());
}

SteamUGCQuery Steam_UGC_CreateQueryUserEx(int32_t listType, int32_t matchingType, int32_t sortOrder,
                                          uint32_t page, uint32_t accountId, uint32_t creatorApp,
                                          uint32_t consumerApp)
{
    ISteamUGC* ugc = Ugc();
    // The library takes the page last, after the two apps, unlike this function. Account, apps and
    // page are all 32-bit numbers, so the compiler would not notice a mix-up.
    return ugc != nullptr ? ugc->CreateQueryUserUGCRequest(accountId, listType, matchingType, sortOrder, creatorApp,
                                                           consumerApp, page)
                          : 0;
}

SteamUGCQuery Steam_UGC_CreateQueryAll(int32_t queryType, int32_t matchingType, uint32_t page)
{
    return Steam_UGC_CreateQueryAllEx(queryType, matchingType, page, 0, Steam_AppId());
}

SteamUGCQuery Steam_UGC_CreateQueryAllEx(int32_t queryType, int32_t matchingType, uint32_t page,
                                         uint32_t creatorApp, uint32_t consumerApp)
{
    ISteamUGC* ugc = Ugc();
    return ugc != nullptr ? ugc->CreateQueryAllUGCRequest(queryType, matchingType, creatorApp, consumerApp, page) : 0;
}

// Handles the settings whose value is text; a numeric setting ends in the default and returns 0.
// Settings must be made on the handle before Steam_UGC_SendQuery. Tags add up over several calls,
// one tag for each call.
int32_t Steam_UGC_QuerySetText(SteamUGCQuery query, SteamQuerySetting setting, const char* text)
{
    ISteamUGC* ugc = Ugc();
    if (ugc == nullptr)
        return 0;
    switch (setting)
    {
    case SteamQuerySetting::CloudFileNameFilter:
        return Flag(ugc->SetCloudFileNameFilter(query, text));
    case SteamQuerySetting::SearchText:
        return Flag(ugc->SetSearchText(query, text));
    case SteamQuerySetting::RequiredTag:
        return Flag(ugc->AddRequiredTag(query, text));
    case SteamQuerySetting::ExcludedTag:
        return Flag(ugc->AddExcludedTag(query, text));
    default:
        return 0;
    }
}

// The counterpart for numbers. Switches take any value other than 0 as on; the day count and cache
// age are passed on as unsigned.
int32_t Steam_UGC_QuerySetNumber(SteamUGCQuery query, SteamQuerySetting setting, int32_t value)
{
    ISteamUGC* ugc = Ugc();
    if (ugc == nullptr)
        return 0;
    switch (setting)
    {
    case SteamQuerySetting::MatchAnyTag:
        return Flag(ugc->SetMatchAnyTag(query, value != 0));
    case SteamQuerySetting::RankedByTrendDays:
        return Flag(ugc->SetRankedByTrendDays(query, uint32_t(value)));
    case SteamQuerySetting::ReturnLongDescription:
        return Flag(ugc->SetReturnLongDescription(query, value != 0));
    case SteamQuerySetting::ReturnTotalOnly:
        return Flag(ugc->SetReturnTotalOnly(query, value != 0));
    case SteamQuerySetting::AllowCachedResponse:
        return Flag(ugc->SetAllowCachedResponse(query, uint32_t(value)));
    default:
        return 0;
    }
}

// A query handle is good for one sending, since BuildQuery releases it when the answer arrives.
// The next page needs a new query.
int32_t Steam_UGC_SendQuery(SteamUGCQuery query)
{
    ISteamUGC* ugc = Ugc();
    return StartRequest<SteamUGCQueryCompleted_t>(ugc != nullptr ? ugc->SendQueryUGCRequest(query) : 0,
                                                  BuildQuery);
}
