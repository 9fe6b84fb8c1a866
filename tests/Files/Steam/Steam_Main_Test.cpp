// Starting Steam, the per-step processing, callbacks and call results, and
// shutting down, against the stand-in client library.
#include "Files/Steam/SteamTestSupport.h"

#include <string>

TEST_F(SteamTest, AppIdZeroLeavesSteamOffWithoutFileLoadOrLogLine)
{
    Start(0);
    EXPECT_FALSE(Steam_IsInitialised());
    EXPECT_FALSE(TestFileArea::Exists(area.Root() + "/steam_appid.txt"));
    EXPECT_EQ(library.Opens(), 0);
    EXPECT_EQ(Log(), "");
    // With Steam off, shutdown returns after this one log line and without sleeping; a shutdown of
    // running Steam does sleep, as the next test shows.
    Steam_Shutdown();
    EXPECT_EQ(Log(), "Not shutting down steam as it is not initialised\n");
    EXPECT_EQ(TestClock_Slept(), 0);
}

TEST_F(SteamTest, PositiveAppIdWritesItsFileAndStartsEveryArea)
{
    Start(480);
    ASSERT_TRUE(Steam_IsInitialised()) << Log();
    EXPECT_EQ(TestFileArea::ReadFile(area.Root() + "/steam_appid.txt"), "480");
    // The log is compared whole, so the order of the starting steps is fixed too. The text "being
    // set to true" has no newline of its own, which is why "Steam_Init" follows it directly.
    EXPECT_EQ(Log(), "steamfile:" + area.Root() + "/steam_appid.txt\n"
                     "Steam_Init\n"
                     "Steam - SteamAPI_InitSafe\n"
                     "Steam - SteamClient()->SetWarningMessageHook()\n"
                     "Steam - Steam_UserStats_Init()\n"
                     "Steam - Steam_RemoteStorage_Init()\n"
                     "Steam - Steam_Screenshots_Init()\n"
                     "Steam - Steam_Friends_Init()\n"
                     "Steam - Steam_UGC_Init()\n"
                     "Logged in steam user id 76561197960287930\n"
                     "Found 0 subscribed items\n"
                     "g_bSteamInitialised being set to trueSteam_Init\n"
                     "LoadSteamLib and _steamInit both ok\n");
    // Every interface was asked for, in order, and the areas' callbacks are
    // registered: overlay, screenshots, three stats and three workshop ones.
    EXPECT_NE(standIn.Calls().find("GetInterface(\"SteamUser018\")\nGetInterface(\"SteamFriends015\")\n"
                                   "GetInterface(\"SteamUtils007\")\nGetInterface(\"SteamMatchMaking009\")\n"
                                   "GetInterface(\"SteamMatchMakingServers002\")\n"
                                   "GetInterface(\"STEAMUSERSTATS_INTERFACE_VERSION011\")\n"),
              std::string::npos);
    // The text searched for above fixes the order of the first six interfaces; the count covers
    // the rest.
    EXPECT_EQ(standIn.Count("GetInterface("), 20);
    EXPECT_EQ(standIn.RegisteredCallbacks(), 8);
    EXPECT_EQ(standIn.Count("HookScreenshots(1)"), 1);
    EXPECT_EQ(standIn.Count("RequestCurrentStats()"), 1);

    // Drops the starting lines so that the shutdown's lines can be compared whole.
    log.console.Clear();
    Steam_Shutdown();
    EXPECT_EQ(Log(), "Steam_Shutdown1\nSteam_Shutdown2\nSteam_Shutdown3\nSteam_Shutdown4\nSteam_Shutdown5\n"
                     "Steam_Shutdown6\nSteam_Shutdown7\nSteam_Shutdown8\nSteam_Shutdown9\n");
    EXPECT_FALSE(Steam_IsInitialised());
    EXPECT_EQ(standIn.RegisteredCallbacks(), 0);
    EXPECT_EQ(standIn.Count("SteamAPI_Shutdown()"), 1);
    EXPECT_EQ(library.Closes(), 1);
    EXPECT_EQ(TestClock_Slept(), 1000000);
}

TEST_F(SteamTest, NegativeAppIdStartsWithItsNegationAndWritesNoFile)
{
    // Start stores the id as uint32_t, so -480 becomes 4294966816 in the header; the start must
    // still recognise it as negative to arrive at 480 and skip the file.
    Start(-480);
    EXPECT_TRUE(Steam_IsInitialised());
    EXPECT_TRUE(Logged("Steam being initialised with appId 480\n"));
    EXPECT_FALSE(TestFileArea::Exists(area.Root() + "/steam_appid.txt"));
}

TEST_F(SteamTest, MissingLibraryFailsOnceAndTheSecondStartSaysSo)
{
    // Takes the place of the fixture's library for this test, so that loading fails.
    TestSteamLibraryScope missing("");
    Start(480);
    EXPECT_FALSE(Steam_IsInitialised());
    EXPECT_TRUE(Logged("Error: Failed to load libsteam_api.so: libsteam_api.so: cannot open shared object file"));
    EXPECT_TRUE(Logged("Failed LoadSteamLib() call: Error loading libsteam_api.so\n"));
    EXPECT_TRUE(Logged("SteamInit failed: Error loading libsteam_api.so\n"));
    log.console.Clear();
    // A failed start counts as the one attempt: the second call logs this single line and does not
    // try to load again, although Steam_IsInitialised() is false.
    Steam_Init();
    EXPECT_EQ(Log(), "Steam already initialised\n");
}

TEST_F(SteamTest, FailedInitSafeClosesTheLibraryWithItsMessage)
{
    Start(480, {"init_fails"});
    EXPECT_FALSE(Steam_IsInitialised());
    EXPECT_TRUE(Logged("SteamAPI_InitSafe() failed\nSteam_Init\nSteamInit failed: Steam must be running to play "
                       "this game (SteamAPI_InitSafe() failed)\n"))
        << Log();
    // The library itself did load here, so the failed start has to close it again, exactly once.
    EXPECT_EQ(library.Closes(), 1);
}

TEST_F(SteamTest, MissingEntryPointsAreLoggedAndNeverCalled)
{
    // Unlike SteamAPI_InitSafe in the next test, these two may be absent and Steam still starts;
    // calls that would use them are skipped.
    library.HideEntryPoint("SteamAPI_RunCallbacks");
    library.HideEntryPoint("SteamAPI_RegisterCallback");
    Start(480);
    ASSERT_TRUE(Steam_IsInitialised());
    EXPECT_TRUE(Logged("ERROR: Failed to find function SteamAPI_RunCallbacks :error undefined symbol: "
                       "SteamAPI_RunCallbacks\n"));
    EXPECT_EQ(standIn.RegisteredCallbacks(), 0);
    Step(3); // nothing runs the callbacks: the stats never arrive
    EXPECT_FALSE(Steam_StatsReady());
    Steam_Shutdown();
}

TEST_F(SteamTest, MissingInitSafeEntryPointFailsTheStart)
{
    library.HideEntryPoint("SteamAPI_InitSafe");
    Start(480);
    EXPECT_FALSE(Steam_IsInitialised());
    EXPECT_TRUE(Logged("SteamAPI_InitSafe() failed\n"));
}

TEST_F(SteamTest, AMissingInterfaceLeavesItAndTheLaterOnesOutWithCleanResults)
{
    Start(480, {"missing_interface STEAMUSERSTATS_INTERFACE_VERSION011"});
    ASSERT_TRUE(Steam_IsInitialised());
    EXPECT_NE(g_SteamInterfaces.utils, nullptr);
    EXPECT_EQ(g_SteamInterfaces.userStats, nullptr);
    EXPECT_EQ(g_SteamInterfaces.remoteStorage, nullptr);
    EXPECT_EQ(g_SteamInterfaces.ugc, nullptr);
    // Five interfaces are found, the sixth is the missing one, and nothing after it is asked for.
    // The pointers behind the gap therefore stay null.
    EXPECT_EQ(standIn.Count("GetInterface("), 6);
    EXPECT_TRUE(Logged("SteamUGC is NULL, stopping init\n"));
    Step(2);
    // Calls that need an absent interface must give their plain failure value instead of going
    // through the null pointer.
    EXPECT_EQ(Steam_SetAchievement("WIN"), 0);
    EXPECT_EQ(Steam_FileWrite("a.txt", "x", 1), 0);
    EXPECT_EQ(Steam_FileRead("a.txt"), "");
    EXPECT_EQ(Steam_UploadScore("board", -1, false, 5), 1); // deferred: no board can be found
    EXPECT_EQ(Steam_UGC_NumSubscribedItems(), 0);
    EXPECT_EQ(Steam_UGC_CreateQueryAll(0, 0, 1), 0u);
    // SteamFriends is asked for before the missing interface, so the name is still available.
    EXPECT_EQ(Steam_PersonaName(), "Stand-In Player");
    EXPECT_EQ(Steam_CurrentGameLanguage(), "");
    Step();
    EXPECT_TRUE(TakeEvents().empty());
    Steam_Shutdown();
}

TEST_F(SteamTest, WarningHookLogsTheLibrarysTextUnchanged)
{
    Start(480);
    log.console.Clear();
    standIn.Command("warning \"careful: 50%\"");
    // No Step is needed, as the hook runs during the command. The percent sign must come through
    // as it is, so the text may not serve as a format string, and no newline is added.
    EXPECT_EQ(Log(), "careful: 50%");
}

TEST_F(SteamTest, OverlayAndScreenshotCallbacksSetTheirFlags)
{
    Start(480);
    EXPECT_EQ(Steam_OverlayActivated(), 0);
    standIn.Command("callback overlay 1");
    standIn.Command("callback screenshot");
    standIn.Command("callback screenshot");
    Step();
    EXPECT_TRUE(Logged("Steam overlay now active\n"));
    EXPECT_EQ(Steam_OverlayActivated(), 1);
    // Reading the screenshot flag clears it, and two callbacks before one read count as one
    // request: 1, then 0. The overlay flag stays until a callback changes it.
    EXPECT_EQ(Steam_ScreenshotRequested(), 1);
    EXPECT_EQ(Steam_ScreenshotRequested(), 0);
    standIn.Command("callback overlay 0");
    Step();
    EXPECT_TRUE(Logged("Steam overlay now inactive\n"));
    EXPECT_EQ(Steam_OverlayActivated(), 0);
}

TEST_F(SteamTest, ResultsForCallsNeverMadeAreIgnored)
{
    StartReady({"board scores"});
    const int32_t id = Steam_DownloadScores("scores", 0, 1, 10);
    EXPECT_EQ(Steam_OutstandingRequests(), 1); // the find
    standIn.Command("stray_results");
    Step(); // the stray answers go nowhere; the real find result arrives
    EXPECT_TRUE(Logged("found leaderboard: scores\n"));
    EXPECT_FALSE(Logged("0xDEAD"));
    // The step before delivered the find and sent the download; this one brings the download's
    // answer.
    Step();
    const std::vector<SteamEvent> events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["id"], std::to_string(id));
    EXPECT_EQ(events[0]["status"], "0");
}

TEST_F(SteamTest, RequestsOutstandingAtShutdownRaiseNothingAndAreCancelled)
{
    Start(480);
    Steam_UGC_CreateItem(480, 0);
    Steam_UGC_SubscribeItem(5);
    EXPECT_EQ(Steam_OutstandingRequests(), 2);
    EXPECT_EQ(standIn.WaitingResults(), 2);
    Steam_Shutdown();
    EXPECT_EQ(Steam_OutstandingRequests(), 0);
    EXPECT_EQ(standIn.WaitingResults(), 0);
    EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(SteamTest, ProcessDoesNothingWhileSteamIsOff)
{
    // Start was not called, so a step must return before it logs or reaches the library.
    Steam_Process();
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(standIn.Calls(), "");
}

TEST(SteamLogText, ControlCharactersBecomeEscapes)
{
    // Quotes are left alone; only control characters change. Those without a short escape become
    // \x and two hex digits, and a null pointer gives an empty text.
    EXPECT_EQ(Steam_LogText("plain \"text\""), "plain \"text\"");
    EXPECT_EQ(Steam_LogText("two\nlines\r\tand\x01"), "two\\nlines\\r\\tand\\x01");
    EXPECT_EQ(Steam_LogText(nullptr), "");
}
