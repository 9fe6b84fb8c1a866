// The overlay, persona names, the logged-on user's ids, the app id and the
// game's languages.
#include "Files/Runner/Runner_AsyncEvents.h"
#include "Files/Steam/Steam_Areas.h"
#include "Files/Steam/Steam_Callback.h"
#include "Files/Support/Support_Console.h"
#include "Files/Support/Support_DsMap.h"

namespace
{

// Wraps the Steam friends, utilities, user and apps interfaces for the overlay, names, ids and
// languages. The only state kept here is one callback object, made by Steam_Friends_Init and
// destroyed by Steam_Friends_Shutdown, which remembers whether the overlay is showing. The other
// routines read their interface pointer from g_SteamInterfaces on each call and return a neutral
// value when it is null. Another user's name does not come back as a return value: it travels in a
// queued event that carries the returned id.
class CSteamFriendsCallbacks
{
public:
    CSteamFriendsCallbacks() { m_overlay.Register(this, &CSteamFriendsCallbacks::OnOverlay); }
    ~CSteamFriendsCallbacks() { m_overlay.Unregister(); }
    bool Active() const { return m_active; }

private:
    void OnOverlay(GameOverlayActivated_t* event)
    {
        m_active = event->m_bActive != 0;
        g_pMainLog->Output(m_active ? "Steam overlay now active\n" : "Steam overlay now inactive\n");
    }

    CCallback<CSteamFriendsCallbacks, GameOverlayActivated_t> m_overlay;
    bool m_active = false;
};

CSteamFriendsCallbacks* g_Friends = nullptr;

// The page number given to Steam_ActivateOverlay is the index here, so 0 opens "Friends" and 5
// "Achievements". The range check there has 5 written out and must change along with this list.
constexpr const char* kOverlayPages[] = {"Friends",  "Community",         "Players",
                                         "Settings", "OfficialGameGroup", "Achievements"};

// Building a std::string from a null pointer is undefined, so names and languages from Steam pass
// through here first.
std::string Text(const char* text)
{
    return text != nullptr ? text : "";
}

} // namespace

void Steam_Friends_Init()
{
    // A repeated Init replaces the object, so only one overlay callback is registered and the
    // remembered state starts again as inactive.
    delete g_Friends;
    g_Friends = new CSteamFriendsCallbacks();
}

void Steam_Friends_Shutdown()
{
    delete g_Friends;
    g_Friends = nullptr;
}

int32_t Steam_ActivateOverlay(int32_t page)
{
    ISteamFriends* friends = g_SteamInterfaces.friends;
    if (friends == nullptr || page < 0 || page > 5)
        return 0;
    friends->ActivateGameOverlay(kOverlayPages[page]);
    return 1;
}

int32_t Steam_ActivateOverlayBrowser(const char* url)
{
    ISteamFriends* friends = g_SteamInterfaces.friends;
    if (friends == nullptr)
        return 0;
    friends->ActivateGameOverlayToWebPage(url);
    return 1;
}

int32_t Steam_ActivateOverlayUser(const char* page, SteamId user)
{
    ISteamFriends* friends = g_SteamInterfaces.friends;
    if (friends == nullptr)
        return 0;
    friends->ActivateGameOverlayToUser(page, user);
    return 1;
}

int32_t Steam_ActivateOverlayStore(int32_t app)
{
    ISteamFriends* friends = g_SteamInterfaces.friends;
    if (friends == nullptr)
        return 0;
    friends->ActivateGameOverlayToStore(SteamAppId(app), 0);
    return 1;
}

int32_t Steam_OverlayEnabled()
{
    ISteamUtils* utils = g_SteamInterfaces.utils;
    return utils != nullptr && utils->IsOverlayEnabled() ? 1 : 0;
}

int32_t Steam_OverlayActivated()
{
    return g_Friends != nullptr && g_Friends->Active() ? 1 : 0;
}

std::string Steam_PersonaName()
{
    ISteamFriends* friends = g_SteamInterfaces.friends;
    return friends != nullptr ? Text(friends->GetPersonaName()) : std::string("Unknown");
}

int32_t Steam_UserPersonaName(SteamId user)
{
    ISteamFriends* friends = g_SteamInterfaces.friends;
    // Without the interface no name can come: the id is taken all the same.
    if (friends == nullptr || friends->RequestUserInformation(user, true))
        return Steam_TakeRequestId();
    // Queuing the event moves the counter on by one, so the id it carries is
    // the counter's value afterwards.
    const int32_t id = *Async_RequestCounter() + 1;
    // With the counter at 41 the map gets id 42, and queuing brings the counter to 42. Nothing
    // between reading the counter and Steam_QueueEvent may queue another event, or the ids would
    // differ.
    const int32_t map = DsMap_Create();
    DsMap_AddReal(map, "id", id);
    DsMap_AddString(map, "event_type", "user_persona_name");
    DsMap_AddString(map, "persona_name", Text(friends->GetFriendPersonaName(user)).c_str());
    // A 64-bit Steam id can exceed 2^53, beyond which a double no longer holds every integer,
    // hence the int64 entry.
    DsMap_AddInt64(map, "steamid", int64_t(user));
    Steam_QueueEvent(map);
    return id;
}

int32_t Steam_UserLoggedOn()
{
    ISteamUser* user = g_SteamInterfaces.user;
    return user != nullptr && user->BLoggedOn() ? 1 : 0;
}

SteamId Steam_UserSteamId()
{
    ISteamUser* user = g_SteamInterfaces.user;
    return user != nullptr ? user->GetSteamID() : 0;
}

uint32_t Steam_UserAccountId()
{
    // The account id is the low half of the Steam id: 76561197960265729 gives 1. Without a user
    // interface the result is 0.
    return uint32_t(Steam_UserSteamId() & 0xFFFFFFFFu);
}

uint32_t Steam_AppId()
{
    ISteamUtils* utils = g_SteamInterfaces.utils;
    return utils != nullptr ? utils->GetAppID() : 0;
}

std::string Steam_CurrentGameLanguage()
{
    ISteamApps* apps = g_SteamInterfaces.apps;
    return apps != nullptr ? Text(apps->GetCurrentGameLanguage()) : std::string();
}

std::string Steam_AvailableLanguages()
{
    ISteamApps* apps = g_SteamInterfaces.apps;
    return apps != nullptr ? Text(apps->GetAvailableGameLanguages()) : std::string();
}
