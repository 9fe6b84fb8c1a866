// The Steam integration's core: loading the client library, starting the
// Steam API with its interfaces and areas, the per-step processing and the
// shutdown; the shared helpers of the areas (request ids, Steam events,
// texts for log lines).
#pragma once

#include "Files/Steam/Steam_Api.h"

#include <cstdint>
#include <string>

// The library's entry points, resolved by name; a missing one stays null
// and is never called.
struct SteamEntryPoints
{
    SteamAPI_InitFn init;
    SteamAPI_InitFn initSafe;
    SteamClientFn client;
    SteamAPI_RunCallbacksFn runCallbacks;
    SteamAPI_ShutdownFn shutdown;
    SteamAPI_GetHandleFn getHSteamUser;
    SteamAPI_GetHandleFn getHSteamPipe;
    SteamAPI_RegisterCallbackFn registerCallback;
    SteamAPI_UnregisterCallbackFn unregisterCallback;
    SteamAPI_CallResultFn registerCallResult;
    SteamAPI_CallResultFn unregisterCallResult;
};

// The interface table, in the order the client is asked for them; a member
// the client did not give, and every later one, is null.
struct SteamInterfaces
{
    ISteamUser* user = nullptr;
    ISteamFriends* friends = nullptr;
    ISteamUtils* utils = nullptr;
    void* matchmaking = nullptr;
    ISteamUserStats* userStats = nullptr;
    ISteamApps* apps = nullptr;
    void* matchmakingServers = nullptr;
    void* networking = nullptr;
    ISteamRemoteStorage* remoteStorage = nullptr;
    ISteamScreenshots* screenshots = nullptr;
    void* http = nullptr;
    void* unifiedMessages = nullptr;
    void* controller = nullptr;
    ISteamUGC* ugc = nullptr;
    void* appList = nullptr;
    void* music = nullptr;
    void* musicRemote = nullptr;
    void* htmlSurface = nullptr;
    void* inventory = nullptr;
    void* video = nullptr;
};

// True from a successful Steam_Init until Steam_Shutdown.
extern bool g_bSteamInitialised;
extern SteamEntryPoints g_SteamApi;
// The interface table; every member null while Steam is off.
extern SteamInterfaces g_SteamInterfaces;

inline bool Steam_IsInitialised()
{
    return g_bSteamInitialised;
}

// Starts Steam for the header's app id (nothing for 0); once per run.
void Steam_Init();
bool LoadSteamLib();
void Steam_GetInterfaces(SteamInterfaces* table);
// The game step's Steam stage: the library's callbacks, then pending stats.
void Steam_Process();
void Steam_Shutdown();

// Back to the start-up state without calling the library (tests, the next
// game of an -exit chain): the library is closed, every area's state freed.
void Steam_ResetState();
// Puts Steam_Process into the game step.
void Steam_InstallServices();

// Where "steam_appid.txt" is written: the executable's directory unless a
// test names another folder (empty: back to the executable's).
void Steam_SetAppIdFolder(const std::string& folder);

// ---- For the areas ----------------------------------------------------------

// The asynchronous list's next request id; the counter moves on by one.
int32_t Steam_TakeRequestId();
// Queues the map as a Steam event (asynchronous subtype 69).
void Steam_QueueEvent(int32_t map);
constexpr int32_t kSteamAsyncEvent = 69;
// A text that may come from a game or a peer, as it goes into a log line:
// control characters are written as escapes, so it stays on its own line.
std::string Steam_LogText(const char* text);

// Outstanding requests (call-result handlers) are tracked so that shutdown
// can cancel them: no result reaches a request that is gone.
class SteamRequest
{
public:
    SteamRequest();
    virtual ~SteamRequest();
    SteamRequest(const SteamRequest&) = delete;
    SteamRequest& operator=(const SteamRequest&) = delete;
};
// Deletes every outstanding request (each cancels its call first).
void Steam_FreeRequests();
int Steam_OutstandingRequests();
