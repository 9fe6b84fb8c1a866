// Statistics, achievements and leaderboards against the stand-in library.
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Main.h"
#include "Files/Steam/SteamTestSupport.h"

#include <string>

TEST_F(SteamTest, StatsAreRefusedUntilTheyArriveAndThenStoredOncePerStep)
{
    Start(480, {"achievement WIN 0", "stat_int kills 4", "stat_float ratio 0.25"});
    // Before the statistics arrive the setter returns 0 without calling Steam, which the count
    // below confirms.
    EXPECT_EQ(Steam_SetAchievement("WIN"), 0);
    EXPECT_EQ(Steam_GetStatInt("kills"), 0);
    EXPECT_EQ(standIn.Count("SetAchievement"), 0);
    Step(); // the stats arrive; nothing changed, so nothing is stored
    EXPECT_TRUE(Logged("Received stats and achievements from Steam\n"));
    EXPECT_EQ(standIn.Count("StoreStats()"), 0);
    ASSERT_TRUE(Steam_StatsReady());
    EXPECT_EQ(Steam_GetStatInt("kills"), 4);
    // 0.25 is exact in a float, so it survives the widening to double and can be compared for
    // equality.
    EXPECT_DOUBLE_EQ(Steam_GetStatFloat("ratio"), 0.25);
    EXPECT_EQ(Steam_GetAchievement("WIN"), 0);
    // An unknown achievement reads 0, the same as a known one that is not yet unlocked.
    EXPECT_EQ(Steam_GetAchievement("UNKNOWN"), 0);
    // Three changes in one step: one StoreStats at the next.
    EXPECT_EQ(Steam_SetAchievement("WIN"), 1);
    EXPECT_EQ(Steam_SetStatInt("kills", 5), 1);
    EXPECT_EQ(Steam_SetStatFloat("ratio", 0.5f), 1);
    Step();
    EXPECT_EQ(standIn.Count("StoreStats()"), 1);
    EXPECT_EQ(Steam_GetAchievement("WIN"), 1);
    Step(); // the stored callback arrives; nothing more is stored
    EXPECT_TRUE(Logged("StoreStats called\n"));
    EXPECT_TRUE(Logged("StoreStats - success\n"));
    EXPECT_EQ(standIn.Count("StoreStats()"), 1);
    // The average rate is read as a float, like any float stat.
    EXPECT_EQ(Steam_SetStatAvgRate("rate", 10.0f, 4.0), 1);
    // 10.0 over 4.0 gives 2.5.
    EXPECT_DOUBLE_EQ(Steam_GetStatFloat("rate"), 2.5);
    EXPECT_EQ(Steam_ClearAchievement("WIN"), 1);
    EXPECT_EQ(Steam_ClearAchievement("NONE"), 0);
}

TEST_F(SteamTest, AFailedStoreIsTriedAgainEveryStepUntilItSucceeds)
{
    StartReady({"store_fails 2", "stat_int kills 0"});
    Steam_SetStatInt("kills", 1);
    Step(3);
    // Two stores fail and the third succeeds, one per step. The two further steps must add none,
    // so success has to clear the pending change.
    EXPECT_EQ(standIn.Count("StoreStats()"), 3);
    Step(2);
    EXPECT_EQ(standIn.Count("StoreStats()"), 3);
}

TEST_F(SteamTest, StatsEventsOfAnotherAppOrAFailureChangeNothing)
{
    Start(480, {"stats_game_id 999"});
    // The statistics carry game id 999 while the app is 480, so they are passed over without even
    // a log line.
    Step(2);
    EXPECT_FALSE(Steam_StatsReady());
    EXPECT_FALSE(Logged("Received stats"));
    standIn.Command("callback stats_received 2");
    Step();
    EXPECT_TRUE(Logged("RequestStats - failed: 2\n"));
    EXPECT_FALSE(Steam_StatsReady());
    standIn.Command("callback stats_stored 8");
    standIn.Command("callback stats_stored 3");
    standIn.Command("callback achievement_stored");
    Step();
    // The three callbacks wait for the same step and are handled in the order they were sent, so
    // their lines stand together in the log.
    EXPECT_TRUE(Logged("StoreStats - some failed to validate\nError storing stats\nachievement store SUCCESS\n"));
}

TEST_F(SteamTest, ResetAllStatsCallsSteamAndStores)
{
    StartReady();
    Steam_ResetAllStats(true);
    Step();
    EXPECT_EQ(standIn.Count("ResetAllStats(1)"), 1);
    EXPECT_EQ(standIn.Count("StoreStats()"), 1);
}

TEST_F(SteamTest, FirstUploadWaitsForTheFindAndReportsItsPostId)
{
    StartReady({"board scores"});
    const int32_t first = Steam_UploadScore("scores", -1, false, 50);
    const int32_t forced = Steam_UploadScore("scores", -1, true, 70);
    // Post ids are handed out at the call, before the board is found, so the game can match the
    // later events to its uploads.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(forced, 2);
    // The second upload joins the find that is already running.
    EXPECT_EQ(standIn.Count("FindLeaderboard(\"scores\")"), 1);
    EXPECT_EQ(standIn.Count("UploadLeaderboardScore"), 0);
    Step(); // found: both are sent, the newest first
    EXPECT_TRUE(Logged("found leaderboard: scores\nSending queued LB post: scores, 70 \nSending queued LB post: "
                       "scores, 50 \n"))
        << Log();
    // The second argument follows the forced flag, 2 when forced and 1 when not; the last is the
    // number of details, 0 without a buffer.
    EXPECT_EQ(standIn.Count("UploadLeaderboardScore(256,2,70,0)"), 1);
    EXPECT_EQ(standIn.Count("UploadLeaderboardScore(256,1,50,0)"), 1);
    Step();
    const std::vector<SteamEvent> events = TakeEvents();
    ASSERT_EQ(events.size(), 2u);
    // The events come in the order of sending, so post 2 is first. The unforced 50 reaches a board
    // that already holds 70: the upload succeeds but updates nothing.
    EXPECT_EQ(events[0]["event_type"], "leaderboard_upload");
    EXPECT_EQ(events[0]["post_id"], "2");
    EXPECT_EQ(events[0]["score"], "70");
    EXPECT_EQ(events[0]["updated"], "1");
    EXPECT_EQ(events[1]["post_id"], "1");
    EXPECT_EQ(events[1]["lb_name"], "scores");
    EXPECT_EQ(events[1]["success"], "1");
    EXPECT_EQ(events[1]["updated"], "0");
    // The board is known now: the next upload goes at once.
    EXPECT_EQ(Steam_UploadScore("scores", -1, false, 1), 3);
    EXPECT_EQ(standIn.Count("UploadLeaderboardScore(256,1,1,0)"), 1);
}

TEST_F(SteamTest, UploadDetailsComeFromTheBufferUpToItsPosition)
{
    StartReady({"board scores"});
    // Makes the board known, so the uploads below are sent inside the call and can be checked
    // without a Step.
    Steam_UploadScore("scores", -1, false, 0);
    Step(2);
    const int32_t buffer = Buffer_Create(400, eBuffer_Fixed, 1);
    IBuffer* b = Buffer_Get(buffer);
    for (int i = 0; i < 400; ++i)
        b->m_pData[i] = uint8_t(i + 1);
    // 10 bytes: three details, the last two bytes zero.
    b->m_Position = 10;
    Steam_UploadScore("scores", buffer, false, 9);
    // Each detail is four bytes, lowest first: 1,2,3,4 give 0x04030201 = 67305985, 5 to 8 give
    // 134678021, and 9,10 with two zero bytes give 0x0A09 = 2569. The buffer holds 11 and 12 after
    // the position, so these must not slip into the last detail.
    EXPECT_EQ(standIn.Count("UploadLeaderboardScore(256,1,9,3,67305985,134678021,2569)"), 1) << standIn.Calls();
    b->m_Position = 300;
    Steam_UploadScore("scores", buffer, false, 8);
    EXPECT_TRUE(Logged("steam_upload_score_buffer: requested upload of 300 bytes was truncated to max of 256 bytes\n"));
    // 300 bytes are cut to 256, which makes 64 details; the comma at the end of the text shows
    // that details follow.
    EXPECT_EQ(standIn.Count("UploadLeaderboardScore(256,1,8,64,"), 1);
    b->m_Position = 0;
    Steam_UploadScore("scores", buffer, false, 7);
    EXPECT_EQ(standIn.Count("UploadLeaderboardScore(256,1,7,0)"), 1);
    // A missing buffer costs only the details: the score is still uploaded.
    Steam_UploadScore("scores", 77, false, 6);
    EXPECT_TRUE(Logged("buffer index 77 does not exist - no data will be uploaded\n"));
    EXPECT_EQ(standIn.Count("UploadLeaderboardScore(256,1,6,0)"), 1);
}

TEST_F(SteamTest, DownloadsCopyAtMostAHundredEntriesWithTheirDetails)
{
    StartReady({"board_entries big 150 64"});
    const int32_t id = Steam_DownloadScores("big", 0, 1, 150);
    Step(2);
    EXPECT_TRUE(Logged("Sending queued LB get: big, " + std::to_string(id) + ", 0, 1, 150 \n")) << Log();
    EXPECT_TRUE(Logged("got scores for lb:big 100 entries\n"));
    const std::vector<SteamEvent> events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    const SteamEvent& e = events[0];
    EXPECT_EQ(e["event_type"], "leaderboard_download");
    EXPECT_EQ(e["id"], std::to_string(id));
    EXPECT_EQ(e["status"], "0");
    EXPECT_EQ(e["lb_name"], "big");
    EXPECT_EQ(e["num_entries"], "100");
    const std::string entries = e["entries"];
    // rfind with position 0 matches only at the very start, so this checks how the text begins.
    EXPECT_EQ(entries.rfind("{\n\"entries\": [\n{ \"name\":\"Stand-In Player\" , \"score\":1000 , \"rank\":1, "
                            "\"data\":\"",
                            0),
              0u)
        << entries.substr(0, 200);
    // The 8 skips the key, the colon and the opening quote, leaving the first character of the
    // data.
    const size_t data = entries.find("\"data\":\"") + 8;
    // 64 details are 256 bytes, and in base64 these take 86 groups of four characters, 344 in all.
    EXPECT_EQ(entries.find('"', data) - data, 344u);
    EXPECT_EQ(entries.substr(entries.size() - 4), "}\n]}");
    // Counts the objects in the text itself, so that num_entries and the list are known to agree.
    size_t objects = 0;
    for (size_t at = entries.find("{ \"name\""); at != std::string::npos; at = entries.find("{ \"name\"", at + 1))
        ++objects;
    EXPECT_EQ(objects, 100u);
}

TEST_F(SteamTest, EntryNamesAreEscapedForTheirJsonText)
{
    StartReady({"board names", "entry names 11 5 1", "entry names 12 4 2", "entry names 13 3 3",
                "friend 11 \"say \\\"hi\\\" \\\\ ok\"", "friend 12 \"two\\nlines\"", "friend 13 \"plain\""});
    Steam_DownloadScores("names", 0, 1, 3);
    Step(2);
    const std::vector<SteamEvent> events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    // The names hold real quotes, a backslash and a newline, which must be escaped again for the
    // JSON text. Entries without details have no "data" key, and the last has no comma after it.
    EXPECT_EQ(events[0]["entries"], "{\n\"entries\": [\n"
                                    "{ \"name\":\"say \\\"hi\\\" \\\\ ok\" , \"score\":5 , \"rank\":1 },\n"
                                    "{ \"name\":\"two\\nlines\" , \"score\":4 , \"rank\":2 },\n"
                                    "{ \"name\":\"plain\" , \"score\":3 , \"rank\":3 }\n"
                                    "]}");
}

TEST_F(SteamTest, EmptyBoardGivesAnEmptyEntriesText)
{
    StartReady({"board empty"});
    Steam_DownloadScores("empty", 2, 0, 0);
    Step(2);
    const std::vector<SteamEvent> events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    // The list stays well-formed JSON with no entries in it.
    EXPECT_EQ(events[0]["entries"], "{\n\"entries\": [\n]}");
    EXPECT_EQ(events[0]["num_entries"], "0");
    EXPECT_EQ(standIn.Count("DownloadLeaderboardEntries(256,2,0,0)"), 1);
}

TEST_F(SteamTest, ABoardSteamDoesNotHaveFailsItsDownloadsAndDropsItsUploads)
{
    StartReady();
    // All three requests share one find, and its failure ends them in a single step because
    // nothing is left to send.
    const int32_t a = Steam_DownloadScores("ghost", 0, 1, 5);
    const int32_t b = Steam_DownloadScores("ghost", 1, -2, 2);
    Steam_UploadScore("ghost", -1, false, 3);
    EXPECT_EQ(standIn.Count("FindLeaderboard(\"ghost\")"), 1);
    Step();
    EXPECT_TRUE(Logged("Failed to find leaderboard \"ghost\"\n"));
    const std::vector<SteamEvent> events = TakeEvents();
    // Only the downloads raise events; the upload is dropped silently.
    ASSERT_EQ(events.size(), 2u);
    for (const SteamEvent& e : events)
    {
        EXPECT_EQ(e["status"], "-1");
        // The keys are present with the value 0; an absent key would read "<absent>".
        EXPECT_EQ(e["lb_name"], "0");
        EXPECT_EQ(e["num_entries"], "0");
        EXPECT_EQ(e["entries"], "0");
    }
    // Failed downloads are reported in the order they were requested.
    EXPECT_EQ(events[0]["id"], std::to_string(a));
    EXPECT_EQ(events[1]["id"], std::to_string(b));
    EXPECT_EQ(standIn.Count("UploadLeaderboardScore"), 0);
    // The entry went: a new request starts a new find.
    Steam_DownloadScores("ghost", 0, 1, 5);
    EXPECT_EQ(standIn.Count("FindLeaderboard(\"ghost\")"), 2);
}

TEST_F(SteamTest, CreatingABoardTwiceWhileItsFindRunsMakesOneCall)
{
    StartReady();
    EXPECT_EQ(Steam_CreateLeaderboard("made", 1, 2), 1);
    // A repeated create returns 1 both while the find runs and after the board is known, in
    // neither case with a second call to Steam.
    EXPECT_EQ(Steam_CreateLeaderboard("made", 1, 2), 1);
    EXPECT_EQ(standIn.Count("FindOrCreateLeaderboard(\"made\",1,2)"), 1);
    Step();
    EXPECT_TRUE(Logged("found leaderboard: made\n"));
    EXPECT_EQ(Steam_CreateLeaderboard("made", 1, 2), 1);
    EXPECT_EQ(standIn.Count("FindOrCreateLeaderboard"), 1);
}

TEST_F(SteamTest, IoFailuresRetryTheFindAndAreReportedForUploadsAndDownloads)
{
    StartReady({"board scores", "io_failure FindLeaderboard"});
    Steam_UploadScore("scores", -1, false, 5);
    Step();
    EXPECT_TRUE(Logged("IO Error finding leaderboard \"scores\" - retrying\n"));
    // The retry is made in the step that reports the failure, so the second find is already out.
    EXPECT_EQ(standIn.Count("FindLeaderboard(\"scores\")"), 2);
    // Set before the step that sends the upload, because the failure has to be in place when the
    // call is made.
    standIn.Command("io_failure UploadLeaderboardScore");
    standIn.Command("io_failure DownloadLeaderboardEntries");
    Step(); // found now: the upload is sent
    const int32_t id = Steam_DownloadScores("scores", 0, 1, 2);
    // The board is known, so the download went out at once; this step brings both failed answers.
    Step();
    EXPECT_TRUE(Logged("IO Error uploading score 5 to \"scores\"\n"));
    EXPECT_TRUE(Logged("Download leaderboard scores: IO Failure\n"));
    const std::vector<SteamEvent> events = TakeEvents();
    ASSERT_EQ(events.size(), 2u);
    // The download's request was made before the upload's event.
    EXPECT_EQ(events[0]["id"], std::to_string(id));
    EXPECT_EQ(events[0]["status"], "-1");
    EXPECT_EQ(events[1]["event_type"], "leaderboard_upload");
    EXPECT_EQ(events[1]["success"], "0");
}

TEST_F(SteamTest, LeaderboardRequestsNeedALoggedOnUser)
{
    StartReady({"logged_on 0"});
    // Refused requests give 0 for a create but -1 for uploads and downloads, whose normal result
    // is an id.
    EXPECT_EQ(Steam_CreateLeaderboard("b", 1, 1), 0);
    EXPECT_EQ(Steam_UploadScore("b", -1, false, 1), -1);
    EXPECT_EQ(Steam_DownloadScores("b", 0, 1, 2), -1);
    EXPECT_TRUE(Logged("Create leaderboard failed: must be logged on\nUpload score failed: must be logged on\n"
                       "Download scores failed: must be logged on\n"));
}

TEST_F(SteamTest, BoardsWhoseNamesShareALongBeginningStayApart)
{
    // The names are 131 characters long and differ only in the last, so a comparison that stopped
    // after 130 would merge the boards and start one find instead of two.
    const std::string stem(130, 'x');
    StartReady({"board " + stem + "A", "board " + stem + "B"});
    // The joined name lives only until the end of this statement, so the runner must keep its own
    // copy for the event two steps later.
    Steam_DownloadScores((stem + "A").c_str(), 0, 1, 2);
    Steam_DownloadScores((stem + "B").c_str(), 0, 1, 2);
    EXPECT_EQ(standIn.Count("FindLeaderboard("), 2);
    Step(2);
    const std::vector<SteamEvent> events = TakeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["lb_name"], stem + "A");
    EXPECT_EQ(events[1]["lb_name"], stem + "B");
}

TEST_F(SteamTest, ADownloadWhoseRequestIsGoneDropsItsResult)
{
    StartReady({"board scores"});
    Steam_UploadScore("scores", -1, false, 1);
    Step(2);
    // Removes the upload's event, so that the empty list at the end speaks for the download alone.
    TakeEvents();
    Steam_DownloadScores("scores", 0, 1, 2);
    Async_FreeAll(); // the request goes before its answer
    // The answer arrives with no request left to match it: it is logged and dropped, and no event
    // is raised.
    Step();
    EXPECT_TRUE(Logged("ERROR: failed to identify context for leaderboard download result\n"));
    EXPECT_TRUE(TakeEvents().empty());
}
