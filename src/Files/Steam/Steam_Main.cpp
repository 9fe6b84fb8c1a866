/*
 * Starts, drives and stops Steam for the game, opening the client library at run time so that a
 * missing one is an ordinary failure. Steam_Init writes the app id file, opens the library, fills
 * g_SteamApi with its entry points and g_SteamInterfaces with its interfaces, then starts the
 * areas. Steam_Process, put into the game step by Steam_InstallServices, dispatches callbacks
 * while g_bSteamInitialised is set. Steam_Shutdown stops the areas while the library can still be
 * called, whereas Steam_ResetState drops the entry points first. Outstanding requests sit in one
 * shared set until they are deleted.
 */
#include "Files/Steam/Steam_Main.h"

#include "Files/Run/Run_PollHooks.h"
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/Runner/Runner_GameFlags.h"
#include "Files/Steam/SteamLibrary/SteamLibrary.h"
#include "Files/Steam/Steam_Areas.h"
#include "Files/Support/Support_Console.h"
#include "Platform/Clock/Clock.h"
#include "Platform/FileSystem/LoadSave.h"
#include "Files/Support/Support_Util.h"
#include "Platform/MemoryManager.h"

#include <cstdio>
#include <cstring>
#include <set>

bool g_bSteamInitialised = false;
SteamEntryPoints g_SteamApi = {};
SteamInterfaces g_SteamInterfaces;

namespace
{

// Latched by FailInit so that a failed start is not tried again; Steam_ResetState clears it.
bool g_InitFailed = false;
void* g_Library = nullptr;
// Points at string literals, so it is neither copied nor freed.
const char* g_ErrorText = nullptr;
std::string g_AppIdFolder;

// A function-local static exists from its first use, so a request can register itself whatever the
// order of static initialisation.
std::set<SteamRequest*>& Requests()
{
    static std::set<SteamRequest*> requests;
    return requests;
}

// Steam's text goes through "%s" rather than serving as the format, so a percent sign in it is
// printed as it is.
void WarningHook(int32_t, const char* text)
{
    g_pMainLog->Output("%s", text != nullptr ? text : "");
}

// Resolves one entry point into its slot, logging a missing one.
template <typename Fn> void Resolve(Fn& slot, const char* name)
{
    const SteamLibraryBackend& library = SteamLibrary();
    // Reading the error drops any older text, as with dlerror, so that the text read after a null
    // lookup belongs to this symbol.
    library.error();
    slot = reinterpret_cast<Fn>(library.symbol(g_Library, name));
    if (slot == nullptr)
    {
        const char* why = library.error();
        g_pMainLog->Output("ERROR: Failed to find function %s :error %s\n", name, why != nullptr ? why : "");
    }
}

// Clears the entry points along with the handle, because they point into the library that has just
// been closed. With no library open it just resets both.
void CloseLibrary()
{
    if (g_Library != nullptr)
        SteamLibrary().close(g_Library);
    g_Library = nullptr;
    g_SteamApi = {};
}

std::string AppIdFilePath()
{
    std::string folder = g_AppIdFolder;
    if (folder.empty())
    {
        // The directory comes back as a buffer this function owns, so it is copied into the string
        // and then freed.
        char* dir = Path_GetDirectory(Platform_GetExePath(), false);
        folder = dir != nullptr ? dir : ".";
        MemFree(dir);
    }
    // Drops trailing slashes but keeps a lone "/": "/tmp/game//" becomes "/tmp/game", giving
    // "/tmp/game/steam_appid.txt".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder + "/steam_appid.txt";
}

// Common end of both failure paths in Steam_Init. Callers set g_ErrorText beforehand, since it is
// logged here; afterwards the tables are empty, as if Steam had never been started.
void FailInit()
{
    g_InitFailed = true;
    if (g_ErrorText != nullptr)
        g_pMainLog->Output("SteamInit failed: %s\n", g_ErrorText);
    else
        g_pMainLog->Output("SteamInit failed with no msg\n");
    CloseLibrary();
    g_SteamInterfaces = SteamInterfaces();
}

} // namespace

// Only a library that cannot be opened counts as failure. A missing symbol is logged by Resolve
// and leaves its slot null, and the result is still true, so each slot needs a null check before
// it is called.
bool LoadSteamLib()
{
    const SteamLibraryBackend& library = SteamLibrary();
    g_Library = library.open("libsteam_api.so");
    if (g_Library == nullptr)
    {
        const char* why = library.error();
        g_pMainLog->Output("Error: Failed to load libsteam_api.so: %s\n", why != nullptr ? why : "");
        g_ErrorText = "Error loading libsteam_api.so";
        return false;
    }
    Resolve(g_SteamApi.init, "SteamAPI_Init");
    Resolve(g_SteamApi.initSafe, "SteamAPI_InitSafe");
    Resolve(g_SteamApi.client, "SteamClient");
    Resolve(g_SteamApi.runCallbacks, "SteamAPI_RunCallbacks");
    Resolve(g_SteamApi.shutdown, "SteamAPI_Shutdown");
    Resolve(g_SteamApi.getHSteamUser, "SteamAPI_GetHSteamUser");
    Resolve(g_SteamApi.getHSteamPipe, "SteamAPI_GetHSteamPipe");
    Resolve(g_SteamApi.registerCallback, "SteamAPI_RegisterCallback");
    Resolve(g_SteamApi.unregisterCallback, "SteamAPI_UnregisterCallback");
    Resolve(g_SteamApi.registerCallResult, "SteamAPI_RegisterCallResult");
    Resolve(g_SteamApi.unregisterCallResult, "SteamAPI_UnregisterCallResult");
    return true;
}

// Expects a table whose members are all null, because an early return leaves the rest untouched.
// What stays null follows the order of the requests here: without "SteamMatchMakingServers002",
// userStats, apps and all that is asked for later stay null too. Each version string has to match
// the interface declaration the game is built with, since the client returns an object laid out
// for that version.
void Steam_GetInterfaces(SteamInterfaces* table)
{
    ISteamClient* client = g_SteamApi.client != nullptr ? g_SteamApi.client() : nullptr;
    if (client == nullptr)
        return;
    const SteamHandle user = g_SteamApi.getHSteamUser != nullptr ? g_SteamApi.getHSteamUser() : 0;
    const SteamHandle pipe = g_SteamApi.getHSteamPipe != nullptr ? g_SteamApi.getHSteamPipe() : 0;
    // Each in turn; the first the client does not give ends the table.
    if (!(table->user = client->GetISteamUser(user, pipe, "SteamUser018")))
        return;
    if (!(table->friends = client->GetISteamFriends(user, pipe, "SteamFriends015")))
        return;
    if (!(table->utils = client->GetISteamUtils(pipe, "SteamUtils007")))
        return;
    if (!(table->matchmaking = client->GetISteamMatchmaking(user, pipe, "SteamMatchMaking009")))
        return;
    if (!(table->matchmakingServers =
              client->GetISteamMatchmakingServers(user, pipe, "SteamMatchMakingServers002")))
        return;
    if (!(table->userStats = client->GetISteamUserStats(user, pipe, "STEAMUSERSTATS_INTERFACE_VERSION011")))
        return;
    if (!(table->apps = client->GetISteamApps(user, pipe, "STEAMAPPS_INTERFACE_VERSION007")))
        return;
    if (!(table->networking = client->GetISteamNetworking(user, pipe, "SteamNetworking005")))
        return;
    if (!(table->remoteStorage =
              client->GetISteamRemoteStorage(user, pipe, "STEAMREMOTESTORAGE_INTERFACE_VERSION013")))
        return;
    if (!(table->screenshots = client->GetISteamScreenshots(user, pipe, "STEAMSCREENSHOTS_INTERFACE_VERSION002")))
        return;
    if (!(table->http = client->GetISteamHTTP(user, pipe, "STEAMHTTP_INTERFACE_VERSION002")))
        return;
    if (!(table->unifiedMessages =
              client->GetISteamUnifiedMessages(user, pipe, "STEAMUNIFIEDMESSAGES_INTERFACE_VERSION001")))
        return;
    if (!(table->controller = client->GetISteamController(user, pipe, "SteamController003")))
        return;
    if (!(table->ugc = client->GetISteamUGC(user, pipe, "STEAMUGC_INTERFACE_VERSION007")))
        return;
    if (!(table->appList = client->GetISteamAppList(user, pipe, "STEAMAPPLIST_INTERFACE_VERSION001")))
        return;
    if (!(table->music = client->GetISteamMusic(user, pipe, "STEAMMUSIC_INTERFACE_VERSION001")))
        return;
    if (!(table->musicRemote = client->GetISteamMusicRemote(user, pipe, "STEAMMUSICREMOTE_INTERFACE_VERSION001")))
        return;
    if (!(table->htmlSurface = client->GetISteamHTMLSurface(user, pipe, "STEAMHTMLSURFACE_INTERFACE_VERSION_003")))
        return;
    if (!(table->inventory = client->GetISteamInventory(user, pipe, "STEAMINVENTORY_INTERFACE_V001")))
        return;
    table->video = client->GetISteamVideo(user, pipe, "STEAMVIDEO_INTERFACE_V001");
}

void Steam_Init()
{
    // The same message covers a start that failed earlier. After a normal Steam_Shutdown neither
    // flag is set, so a new start is possible.
    if (g_bSteamInitialised || g_InitFailed)
    {
        g_pMainLog->Output("Steam already initialised\n");
        return;
    }
    // The sign selects whether the id file is written: 1234 writes "1234" to the file, while -1234
    // is turned into 1234 for the log and leaves the file alone. Zero skips Steam altogether.
    int32_t appId = int32_t(g_GameHeader.steamAppId);
    if (appId != 0)
    {
        const std::string path = AppIdFilePath();
        g_pMainLog->Output("steamfile:%s\n", path.c_str());
        if (appId < 0)
        {
            appId = -appId;
            g_pMainLog->Output("Steam being initialised with appId %d\n", appId);
        }
        else if (FILE* file = fopen(path.c_str(), "wb"))
        {
            // Has to be on disk before SteamAPI_InitSafe runs, as the library takes the app id
            // from this file when the game was not launched by Steam. A file that cannot be opened
            // is only logged, and the start goes on.
            fprintf(file, "%d", appId);
            fclose(file);
        }
        else
        {
            g_pMainLog->Output("Failed to open %s\n", path.c_str());
        }
    }
    if (appId == 0)
        return;
    g_pMainLog->Output("Steam_Init\n");
    if (!LoadSteamLib())
    {
        g_pMainLog->Output("Failed LoadSteamLib() call: %s\n", g_ErrorText);
        FailInit();
        return;
    }
    g_pMainLog->Output("Steam - SteamAPI_InitSafe\n");
    // Without the entry point Steam cannot be started.
    if (g_SteamApi.initSafe == nullptr || !g_SteamApi.initSafe())
    {
        g_pMainLog->Output("SteamAPI_InitSafe() failed\n");
        g_ErrorText = "Steam must be running to play this game (SteamAPI_InitSafe() failed)";
        g_pMainLog->Output("Steam_Init\n");
        FailInit();
        return;
    }
    // The table is filled before the areas start because they read it; Steam_Screenshots_Init, for
    // one, takes its interface from there.
    g_SteamInterfaces = SteamInterfaces();
    Steam_GetInterfaces(&g_SteamInterfaces);
    g_pMainLog->Output("Steam - SteamClient()->SetWarningMessageHook()\n");
    if (ISteamClient* client = g_SteamApi.client != nullptr ? g_SteamApi.client() : nullptr)
        client->SetWarningMessageHook(WarningHook);
    g_pMainLog->Output("Steam - Steam_UserStats_Init()\n");
    Steam_UserStats_Init();
    g_pMainLog->Output("Steam - Steam_RemoteStorage_Init()\n");
    Steam_RemoteStorage_Init();
    g_pMainLog->Output("Steam - Steam_Screenshots_Init()\n");
    Steam_Screenshots_Init();
    g_pMainLog->Output("Steam - Steam_Friends_Init()\n");
    Steam_Friends_Init();
    g_pMainLog->Output("Steam - Steam_UGC_Init()\n");
    Steam_UGC_Init();
    // Set last, so Steam_Process does nothing until all areas are up.
    g_bSteamInitialised = true;
    g_pMainLog->Output("g_bSteamInitialised being set to true");
    g_pMainLog->Output("Steam_Init\n");
    g_pMainLog->Output("LoadSteamLib and _steamInit both ok\n");
}

void Steam_Process()
{
    // The hook may be installed while Steam is off, so each step checks first.
    if (!g_bSteamInitialised)
        return;
    if (g_SteamApi.runCallbacks != nullptr)
        g_SteamApi.runCallbacks();
    Steam_UserStats_StorePending();
}

void Steam_Shutdown()
{
    if (!g_bSteamInitialised)
    {
        g_pMainLog->Output("Not shutting down steam as it is not initialised\n");
        return;
    }
    // Requests still outstanding raise nothing: their calls are cancelled
    // while the library can still be told.
    Steam_FreeRequests();
    g_pMainLog->Output("Steam_Shutdown1\n");
    // The areas go before the library's own shutdown because their objects still unregister
    // callbacks, as the screenshot area does when its object is deleted.
    Steam_UserStats_Shutdown();
    g_pMainLog->Output("Steam_Shutdown2\n");
    Steam_RemoteStorage_Shutdown();
    g_pMainLog->Output("Steam_Shutdown3\n");
    Steam_Screenshots_Shutdown();
    g_pMainLog->Output("Steam_Shutdown4\n");
    Steam_Friends_Shutdown();
    g_pMainLog->Output("Steam_Shutdown5\n");
    Steam_UGC_Shutdown();
    g_pMainLog->Output("Steam_Shutdown6\n");
    if (g_SteamApi.shutdown != nullptr)
        g_SteamApi.shutdown();
    g_pMainLog->Output("Steam_Shutdown7\n");
    g_bSteamInitialised = false;
    g_pMainLog->Output("Steam_Shutdown8\n");
    // Closing comes after the last library call. The interface pointers are then cleared too, so
    // later area calls find null and return their defaults.
    CloseLibrary();
    g_SteamInterfaces = SteamInterfaces();
    g_pMainLog->Output("Steam_Shutdown9\n");
    Timing_Sleep(1000000, false);
}

// Works in any state, including after a failed start. Unlike Steam_Shutdown it also clears the
// failure latch and the error text, so Steam_Init can try again; the folder set for the app id
// file is kept.
void Steam_ResetState()
{
    // The areas' objects are freed without a word to the library, which is
    // closed below; nothing of it is called after this.
    g_SteamApi = {};
    Steam_FreeRequests();
    Steam_UserStats_Shutdown();
    Steam_RemoteStorage_Shutdown();
    Steam_Screenshots_Shutdown();
    Steam_Friends_Shutdown();
    Steam_UGC_Shutdown();
    if (g_Library != nullptr)
        SteamLibrary().close(g_Library);
    g_Library = nullptr;
    g_bSteamInitialised = false;
    g_InitFailed = false;
    g_ErrorText = nullptr;
    g_SteamInterfaces = SteamInterfaces();
}

void Steam_InstallServices()
{
    g_RunPollHooks.steam = Steam_Process;
}

void Steam_SetAppIdFolder(const std::string& folder)
{
    g_AppIdFolder = folder;
}

int32_t Steam_TakeRequestId()
{
    return Async_TakeRequestId();
}

void Steam_QueueEvent(int32_t map)
{
    Async_QueueEvent(map, kSteamAsyncEvent);
}

// Null gives an empty text. A tab becomes \t and byte 0x1B becomes \x1B, while bytes from 0x80 up
// pass through, which keeps UTF-8 readable. A backslash is not escaped, so the result is for
// reading and cannot be decoded back with certainty.
std::string Steam_LogText(const char* text)
{
    std::string out;
    if (text == nullptr)
        return out;
    for (const char* p = text; *p != 0; ++p)
    {
        // Where char is signed, bytes from 0x80 up would be negative, pass the test for < 0x20 and
        // be escaped by mistake.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7F)
        {
            // An escape takes four characters and the terminator, so eight bytes are enough.
            char escape[8];
            snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        }
        else
            out += char(c);
    }
    return out;
}

// Each request enters the shared set by itself. It has to be created with new, since
// Steam_FreeRequests deletes whatever the set holds.
SteamRequest::SteamRequest()
{
    Requests().insert(this);
}

// Runs after the derived destructor, so the request stays listed until its own cleanup is done.
SteamRequest::~SteamRequest()
{
    Requests().erase(this);
}

void Steam_FreeRequests()
{
    // Each delete removes the request from the set through its destructor, which ends the loop.
    // Taking begin() afresh avoids using an iterator to an erased element.
    while (!Requests().empty())
        delete *Requests().begin();
}

int Steam_OutstandingRequests()
{
    return int(Requests().size());
}
