// Statistics and achievements: asked for once at start-up, refused until
// they have arrived, stored with one StoreStats call at the step after any
// change (again at every step while the call fails).
#include "Files/Steam/Steam_Areas.h"
#include "Files/Steam/Steam_Callback.h"
#include "Files/Support/Support_Console.h"

namespace
{

// The gate for the calls below: it opens only when OnReceived gets a success for this app, and
// Init and Shutdown close it.
bool g_StatsReceived = false;
bool g_StorePending = false;

// All 64 bits are compared, so a game id with anything set above the 32-bit app id doesn't match.
bool ForThisApp(uint64_t gameId)
{
    ISteamUtils* utils = g_SteamInterfaces.utils;
    return utils != nullptr && gameId == uint64_t(utils->GetAppID());
}

class UserStatCallbacks
{
public:
    UserStatCallbacks()
    {
        m_stored.Register(this, &UserStatCallbacks::OnStored);
        m_achievementStored.Register(this, &UserStatCallbacks::OnAchievementStored);
        m_received.Register(this, &UserStatCallbacks::OnReceived);
    }
    ~UserStatCallbacks()
    {
        m_received.Unregister();
        m_achievementStored.Unregister();
        m_stored.Unregister();
    }

private:
    // Only logs. A failure reported here doesn't set g_StorePending, so it causes no new store by
    // itself.
    void OnStored(UserStatsStored_t* event)
    {
        if (!ForThisApp(event->m_nGameID))
            return;
        if (event->m_eResult == kSteamResultOK)
            g_pMainLog->Output("StoreStats - success\n");
        else if (event->m_eResult == 8)
            g_pMainLog->Output("StoreStats - some failed to validate\n");
        else
            g_pMainLog->Output("Error storing stats\n");
    }
    void OnAchievementStored(UserAchievementStored_t* event)
    {
        if (!ForThisApp(event->m_nGameID))
            return;
        g_pMainLog->Output("achievement store SUCCESS\n");
    }
    void OnReceived(UserStatsReceived_t* event)
    {
        if (!ForThisApp(event->m_nGameID))
            return;
        if (event->m_eResult == kSteamResultOK)
        {
            g_pMainLog->Output("Received stats and achievements from Steam\n");
            g_StatsReceived = true;
        }
        else
        {
            // The flag isn't set, so the calls below go on being refused; nothing here asks again.
            g_pMainLog->Output("RequestStats - failed: %d\n", event->m_eResult);
        }
    }

    CCallback<UserStatCallbacks, UserStatsStored_t> m_stored;
    CCallback<UserStatCallbacks, UserAchievementStored_t> m_achievementStored;
    CCallback<UserStatCallbacks, UserStatsReceived_t> m_received;
};

UserStatCallbacks* g_Callbacks = nullptr;

// The interface while the stats are ready, else null (the call is refused).
ISteamUserStats* ReadyStats()
{
    return g_StatsReceived ? g_SteamInterfaces.userStats : nullptr;
}

// Passes a setter's success on as 1 or 0 and, on success, marks that there is something to store.
// A refused change leaves the mark as it was, so an earlier change still waiting is kept.
int32_t Changed(bool ok)
{
    if (ok)
        g_StorePending = true;
    return ok ? 1 : 0;
}

} // namespace

void Steam_UserStats_Init()
{
    // The callbacks must be registered before the request below, so that its answer finds a
    // listener. The flags are reset before it as well, or an early answer could be wiped out.
    g_Callbacks = new UserStatCallbacks();
    Steam_Leaderboards_Init();
    g_StatsReceived = false;
    g_StorePending = false;
    if (ISteamUserStats* stats = g_SteamInterfaces.userStats)
        stats->RequestCurrentStats();
}

void Steam_UserStats_Shutdown()
{
    delete g_Callbacks;
    g_Callbacks = nullptr;
    Steam_Leaderboards_Shutdown();
    g_StatsReceived = false;
    g_StorePending = false;
}

void Steam_UserStats_StorePending()
{
    ISteamUserStats* stats = ReadyStats();
    if (!g_StorePending || stats == nullptr)
        return;
    g_pMainLog->Output("StoreStats called\n");
    // StoreStats only starts the store; its outcome comes to OnStored. The mark is cleared when
    // the call is accepted, so several changes made in one step share one call.
    g_StorePending = !stats->StoreStats();
}

bool Steam_StatsReady()
{
    return g_StatsReceived;
}

int32_t Steam_SetAchievement(const char* name)
{
    ISteamUserStats* stats = ReadyStats();
    return stats != nullptr ? Changed(stats->SetAchievement(name)) : 0;
}

// 0 can mean not achieved, an unknown name or stats that haven't arrived; Steam_StatsReady singles
// out the last.
int32_t Steam_GetAchievement(const char* name)
{
    ISteamUserStats* stats = ReadyStats();
    bool achieved = false;
    return stats != nullptr && stats->GetAchievement(name, &achieved) && achieved ? 1 : 0;
}

int32_t Steam_ClearAchievement(const char* name)
{
    ISteamUserStats* stats = ReadyStats();
    return stats != nullptr ? Changed(stats->ClearAchievement(name)) : 0;
}

int32_t Steam_SetStatInt(const char* name, int32_t value)
{
    ISteamUserStats* stats = ReadyStats();
    // The type of value picks the SetStat overload, int32_t here and float in Steam_SetStatFloat,
    // and it has to match the type the stat was defined with.
    return stats != nullptr ? Changed(stats->SetStat(name, value)) : 0;
}

int32_t Steam_SetStatFloat(const char* name, float value)
{
    ISteamUserStats* stats = ReadyStats();
    return stats != nullptr ? Changed(stats->SetStat(name, value)) : 0;
}

int32_t Steam_SetStatAvgRate(const char* name, float count, double sessionLength)
{
    ISteamUserStats* stats = ReadyStats();
    return stats != nullptr ? Changed(stats->UpdateAvgRateStat(name, count, sessionLength)) : 0;
}

int32_t Steam_GetStatInt(const char* name)
{
    ISteamUserStats* stats = ReadyStats();
    int32_t value = 0;
    // A failed read gives 0, just like a stat that is 0.
    return stats != nullptr && stats->GetStat(name, &value) ? value : 0;
}

double Steam_GetStatFloat(const char* name)
{
    ISteamUserStats* stats = ReadyStats();
    float value = 0.0f;
    return stats != nullptr && stats->GetStat(name, &value) ? double(value) : 0.0;
}

void Steam_ResetAllStats(bool achievementsToo)
{
    if (ISteamUserStats* stats = ReadyStats())
    {
        stats->ResetAllStats(achievementsToo);
        // Set whatever ResetAllStats returns, unlike the setters, which go through Changed.
        g_StorePending = true;
    }
}
