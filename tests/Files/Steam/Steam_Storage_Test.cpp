// Remote storage, file sharing, screenshots, workshop items and the
// friends and overlay queries against the stand-in library.
#include "Files/Support/Support_DsList.h"
#include "Files/Steam/SteamTestSupport.h"
#include "Platform/FileSystem/LoadSave.h"

#include <filesystem>
#include <string>

TEST_F(SteamTest, CloudFilesAreWrittenReadListedAndDeleted)
{
    Start(480, {"quota 5000 1200", "cloud 1 0"});
    EXPECT_EQ(Steam_QuotaTotal(), 5000);
    EXPECT_EQ(Steam_QuotaFree(), 1200);
    EXPECT_EQ(Steam_CloudEnabledForApp(), 1);
    EXPECT_EQ(Steam_CloudEnabledForAccount(), 0);
    // A write forgets the file first, so it is persisted again.
    EXPECT_EQ(Steam_FileWrite("save.txt", "hello world", 5), 1);
    // One search string spans three calls, so it matches only if forget, write and sync-platform
    // calls follow each other directly in this order. The recorded size 5 also shows that the
    // caller's length cuts "hello world" down to "hello".
    EXPECT_NE(standIn.Calls().find("FileForget(\"save.txt\")\nFileWrite(\"save.txt\",5)\n"
                                   "SetSyncPlatforms(\"save.txt\",FFFFFFFF)\n"),
              std::string::npos);
    EXPECT_EQ(Steam_FilePersisted("save.txt"), 1);
    EXPECT_EQ(Steam_FileExists("save.txt"), 1);
    EXPECT_EQ(Steam_FileSize("save.txt"), 5);
    EXPECT_EQ(Steam_FileRead("save.txt"), "hello");
    // A size beyond the text writes the text alone.
    EXPECT_EQ(Steam_FileWrite("short.txt", "ab", 100), 1);
    EXPECT_EQ(Steam_FileSize("short.txt"), 2);
    EXPECT_EQ(Steam_FileDelete("save.txt"), 1);
    EXPECT_EQ(Steam_FileExists("save.txt"), 0);
    // The second delete of the same name must report 0, since the first one already removed the
    // file.
    EXPECT_EQ(Steam_FileDelete("save.txt"), 0);
    // Emptying the log lets the next check compare the whole text, so any additional line from the
    // failed read would fail the test.
    log.console.Clear();
    EXPECT_EQ(Steam_FileRead("save.txt"), "");
    EXPECT_EQ(Log(), "File read failed: file does not exist\n");
}

TEST_F(SteamTest, CloudReadsStopAtAZeroByteAndAnEmptyFileReadsSilently)
{
    // The second command makes a file holding "before", a zero byte and "after", which a plain
    // text argument could not express.
    Start(480, {"cloud_file empty \"\"", "cloud_file_zero mixed before after"});
    log.console.Clear();
    EXPECT_EQ(Steam_FileRead("empty"), "");
    // An empty file and a missing one both read as "". The log is what tells them apart: the
    // missing file logs a failure, this one must log nothing.
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(Steam_FileRead("mixed"), "before");
}

TEST_F(SteamTest, WriteFilePrefersTheSaveAreasCopyOverTheBundles)
{
    Start(480);
    // At first the name exists in the bundle alone, which proves the fallback works. Once the save
    // area has a file of the same name, the same call must pick that one.
    area.WriteBundleFile("level.dat", "from the bundle");
    EXPECT_EQ(Steam_FileWriteFile("cloud.dat", "level.dat"), 1);
    EXPECT_EQ(Steam_FileRead("cloud.dat"), "from the bundle");
    TestFileArea::WriteFile(area.SaveArea() + "level.dat", "from the save area");
    EXPECT_EQ(Steam_FileWriteFile("cloud.dat", "level.dat"), 1);
    EXPECT_EQ(Steam_FileRead("cloud.dat"), "from the save area");
    EXPECT_EQ(Steam_FileWriteFile("cloud.dat", "missing.dat"), 0);
    EXPECT_TRUE(Logged("Failed to find local file missing.dat\n"));
    // A name cannot climb out of the areas.
    EXPECT_EQ(Steam_FileWriteFile("cloud.dat", "../../../../../../etc/passwd"), 0);
    // Both refused writes, the missing file and the climbing name, must leave the cloud file as
    // the last good write left it.
    EXPECT_EQ(Steam_FileRead("cloud.dat"), "from the save area");
}

TEST_F(SteamTest, FileShareNeedsALoggedOnUserAndAWrittenFile)
{
    // The failing result is scripted before any request, so the first share of an existing file is
    // accepted and then fails when its answer arrives.
    Start(480, {"cloud_file shared.txt data", "result_code FileShare 2"});
    EXPECT_EQ(Steam_FileShare("absent.txt"), 0);
    EXPECT_TRUE(Logged("File share failed: \"absent.txt\" does not exist, must write first\n"));
    // The 1 means that the request was sent, not that sharing worked: the error with code 2 is
    // logged only after Step.
    EXPECT_EQ(Steam_FileShare("shared.txt"), 1);
    EXPECT_TRUE(Logged("Uploading shared.txt to cloud...\n"));
    Step();
    EXPECT_TRUE(Logged("File share failed with error: 2\n"));
    standIn.Command("result_code FileShare 1");
    Steam_FileShare("shared.txt");
    Step();
    EXPECT_TRUE(Logged("File share success\n"));
    standIn.Command("io_failure FileShare");
    Steam_FileShare("shared.txt");
    Step();
    EXPECT_TRUE(Logged("File share failed : IO Failure\n"));
    EXPECT_TRUE(TakeEvents().empty()); // sharing raises no event
    // The file still exists and was shared a moment ago, so the 0 that follows can come only from
    // the missing logon.
    standIn.Command("logged_on 0");
    EXPECT_EQ(Steam_FileShare("shared.txt"), 0);
    EXPECT_TRUE(Logged("File share failed: must be logged on\n"));
}

TEST_F(SteamTest, ScreenshotsAreSentFromTheSaveAreaOrTheBundle)
{
    Start(480);
    area.WriteBundleFile("shot.png", "png");
    EXPECT_EQ(Steam_SendScreenshot("shot.png", 64, 32), 1.0);
    // The library must get the full path of the bundle's file, not the game's short name, and null
    // where a thumbnail path could stand.
    EXPECT_EQ(standIn.Count("AddScreenshotToLibrary(\"" + area.Run() + "/assets/shot.png\",null,64,32)"), 1)
        << standIn.Calls();
    // Failure is -1.0 here, unlike the 0 of the cloud file functions, so a caller must not test
    // this result as a plain truth value.
    EXPECT_EQ(Steam_SendScreenshot("none.png", 64, 32), -1.0);
    EXPECT_TRUE(Logged("steam_send_screenshot: failed to find file none.png\n"));
}

TEST_F(SteamTest, WorkshopRequestsAnswerWithTheirEvents)
{
    Start(480);
    const int32_t create = Steam_UGC_CreateItem(480, 0);
    // Starting an update returns a handle at once and is no asynchronous request. Neither it nor
    // the three setters take a request id, which is why submit is later expected to be exactly
    // create + 1.
    const SteamUGCUpdate update = Steam_UGC_StartItemUpdate(480, 1000);
    EXPECT_EQ(update, 6000u);
    EXPECT_EQ(Steam_UGC_SetItemTitle(update, "Title"), 1);
    EXPECT_EQ(Steam_UGC_SetItemDescription(update, "Text"), 1);
    EXPECT_EQ(Steam_UGC_SetItemVisibility(update, 2), 1);
    const int32_t submit = Steam_UGC_SubmitItemUpdate(update, "first");
    const int32_t subscribe = Steam_UGC_SubscribeItem(77);
    const int32_t unsubscribe = Steam_UGC_UnsubscribeItem(78);
    const int32_t details = Steam_UGC_RequestItemDetails(55, 60);
    EXPECT_EQ(submit, create + 1);
    // A single Step answers all five pending requests. The indexes used below rely on events
    // arriving in the order in which the requests were made.
    Step();
    const std::vector<SteamEvent> events = TakeEvents();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0]["event_type"], "ugc_create_item");
    EXPECT_EQ(events[0]["id"], std::to_string(create));
    EXPECT_EQ(events[0]["result"], "1");
    EXPECT_EQ(events[0]["legal_agreement_required"], "1");
    EXPECT_EQ(events[0]["published_file_id"], "1000");
    EXPECT_EQ(events[1]["event_type"], "ugc_update_item");
    EXPECT_EQ(events[1]["legal_agreement_required"], "0");
    EXPECT_EQ(events[2]["event_type"], "ugc_subscribe_item");
    EXPECT_EQ(events[2]["id"], std::to_string(subscribe));
    EXPECT_EQ(events[2]["published_file_id"], "77");
    EXPECT_EQ(events[3]["event_type"], "ugc_unsubscribe_item");
    EXPECT_EQ(events[3]["id"], std::to_string(unsubscribe));
    const SteamEvent& d = events[4];
    EXPECT_EQ(d["event_type"], "ugc_item_details");
    EXPECT_EQ(d["id"], std::to_string(details));
    EXPECT_EQ(d["cached_data"], "1");
    EXPECT_EQ(d["title"], "Details 55");
    EXPECT_EQ(d["description"], "About Details 55");
    EXPECT_EQ(d["tags"], "maps,fun");
    EXPECT_EQ(d["steam_id_owner"], "76561197960287930");
    // The account id is the low 32 bits of the 64-bit Steam id: 76561197960287930 -
    // 76561197960265728 = 22202.
    EXPECT_EQ(d["account_id_owner"], "22202");
    EXPECT_EQ(d["score"], "0.5");
    EXPECT_EQ(d["accepted_for_use"], "1");
    // The expected file handle is built from the item's id: 0xF00 + 55 = 3840 + 55 = 3895,
    // compared as decimal text.
    EXPECT_EQ(d["handle_file"], std::to_string(0xF00 + 55));
}

TEST_F(SteamTest, AnIoFailureGivesResultZeroAndAZeroHandleNoEvent)
{
    // Three different failures are set up for three requests: a transport failure, a call that
    // yields no handle, and an answer that arrives with an error code.
    Start(480, {"io_failure CreateItem", "zero_handle SubscribeItem", "result_code RequestUGCDetails 9"});
    const int32_t create = Steam_UGC_CreateItem(480, 0);
    const int32_t subscribe = Steam_UGC_SubscribeItem(3);
    Steam_UGC_RequestItemDetails(5, 0);
    // The subscribe request uses up an id even though the library gave it no handle. A caller
    // therefore holds an id for which no event will come.
    EXPECT_EQ(subscribe, create + 1);
    Step();
    const std::vector<SteamEvent> events = TakeEvents();
    // Three requests give two events. The I/O failure still answers, with result 0, so waiting
    // code is released; the zero handle is the one left out, which makes the details answer
    // events[1].
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["result"], "0");
    EXPECT_EQ(events[1]["event_type"], "ugc_item_details");
    EXPECT_EQ(events[1]["result"], "9");
    // With a failing result the event carries the code but no item fields, so readers must check
    // the result before using the title.
    EXPECT_FALSE(events[1].Has("title"));
}

TEST_F(SteamTest, QueriesListTheirResultsAndAreReleasedWhateverTheOutcome)
{
    Start(480, {"query_results 2 7"});
    const SteamUGCQuery query = Steam_UGC_CreateQueryAll(1, 2, 3);
    // The caller gives three numbers and the wrapper fills in the rest: creator app 0 and the
    // running app, 480, as consumer. The page, 3, moves to the end.
    EXPECT_EQ(standIn.Count("CreateQueryAllUGCRequest(1,2,0,480,3)"), 1);
    EXPECT_EQ(Steam_UGC_QuerySetText(query, SteamQuerySetting::SearchText, "castle"), 1);
    EXPECT_EQ(Steam_UGC_QuerySetNumber(query, SteamQuerySetting::MatchAnyTag, 5), 1);
    // This setting is a yes or no, so the number 5 must reach the library as 1.
    EXPECT_EQ(standIn.Count("SetMatchAnyTag(" + std::to_string(query) + ",1)"), 1);
    const int32_t id = Steam_UGC_SendQuery(query);
    Step();
    std::vector<SteamEvent> events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["id"], std::to_string(id));
    EXPECT_EQ(events[0]["num_results"], "2");
    // The two counts differ on purpose: 2 items are returned by this query, while 7 match it in
    // total.
    EXPECT_EQ(events[0]["total_matching"], "7");
    EXPECT_EQ(events[0]["ugc_query_handle"], std::to_string(query));
    EXPECT_TRUE(events[0].Has("results_list"));
    // The query has been released by the time its event is read. The handle in the event therefore
    // serves to identify the query, and the items must be taken from results_list.
    EXPECT_EQ(standIn.Count("ReleaseQueryUGCRequest(" + std::to_string(query) + ")"), 1);

    standIn.Command("result_code SendQueryUGCRequest 2");
    const SteamUGCQuery failing = Steam_UGC_CreateQueryUser(0, 0, 0, 1);
    // The user's query is made for the account id, 22202, and not for the 64-bit Steam id.
    EXPECT_EQ(standIn.Count("CreateQueryUserUGCRequest(22202,0,0,0,0,480,1)"), 1);
    Steam_UGC_SendQuery(failing);
    Step();
    events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["result"], "2");
    EXPECT_FALSE(events[0].Has("results_list"));
    // A failed query must be released exactly once as well, or each failure would leave a handle
    // open in the library.
    EXPECT_EQ(standIn.Count("ReleaseQueryUGCRequest(" + std::to_string(failing) + ")"), 1);
}

TEST_F(SteamTest, ItemTagsUpdateProgressAndSubscribedItems)
{
    Start(480, {"update_progress 7 5 9", "subscribed 41", "subscribed 42"});
    const char* tags[] = {"maps", "fun"};
    EXPECT_EQ(Steam_UGC_SetItemTags(1, tags, 2), 1);
    EXPECT_EQ(standIn.Count("SetItemTags(1,[\"maps\",\"fun\"])"), 1);
    EXPECT_EQ(Steam_UGC_SetItemTags(1, tags, 0), 0);
    // The count is still 1 from the call with two tags: an empty tag list is refused before the
    // library is asked.
    EXPECT_EQ(standIn.Count("SetItemTags"), 1);
    const int32_t map = DsMap_Create();
    EXPECT_EQ(Steam_UGC_GetItemUpdateProgress(1, map), 1);
    const SteamEvent progress = SteamMapEvent(map);
    EXPECT_EQ(progress["status_code"], "7");
    // Status 7 has no name in the wrapper's table, so the text falls back to "unknown" while the
    // number is passed on unchanged.
    EXPECT_EQ(progress["status_string"], "unknown");
    EXPECT_EQ(progress["bytes_processed"], "5");
    EXPECT_EQ(progress["bytes_total"], "9");
    EXPECT_EQ(Steam_UGC_NumSubscribedItems(), 2);
    // With -1 there is no list to fill, so the result is 0 although two items are subscribed.
    EXPECT_EQ(Steam_UGC_GetSubscribedItems(-1), 0);
    const int32_t list = DsList_Create();
    EXPECT_EQ(Steam_UGC_GetSubscribedItems(list), 2);
    EXPECT_EQ(DsList_Get(list)->m_count, 2);
}

TEST_F(SteamTest, InstalledItemsAreWhitelistedOnceByTheirFolder)
{
    const std::string folder = area.Root() + "/workshop/41";
    const std::string legacy = area.Root() + "/workshop/legacy/item.bin";
    // The number after each item id is its state, a set of bits: 5 is subscribed (1) plus
    // installed (4), 6 is legacy (2) plus installed (4), and 4 is installed alone. Only item 41 is
    // subscribed, so it is the one whose folder is opened during Start.
    Start(480, {"subscribed 41", "item 41 5 100 \"" + folder + "\"", "item 43 6 10 \"" + legacy + "\"",
                "item 44 4 10 \"/\"", "item 45 4 10 \"relative/dir\""});
    EXPECT_TRUE(Logged("Found 1 subscribed items\nAdding Workshop Item to whitelist: " + folder + "\n"));
    EXPECT_TRUE(Sandbox_IsAllowed(g_SandboxWriteList, (folder + "/data.txt").c_str()));
    log.console.Clear();
    standIn.Command("callback installed 41");
    standIn.Command("callback installed 43");
    standIn.Command("callback installed 44");
    standIn.Command("callback installed 45");
    standIn.Command("callback installed 46 999"); // another app's
    // The install log writes ids in hexadecimal: 41 is 29, 43 is 2b, 44 is 2c and 45 is 2d. Item
    // 41 gets no second whitelist line because its folder was added at Start, and item 46 leaves
    // no trace.
    Step();
    // The legacy item's path is a file: its folder is taken. The root and a
    // relative folder open nothing.
    EXPECT_EQ(Log(), "Received stats and achievements from Steam\n"
                     "SteamUGC - an item was installed (29)\n"
                     "SteamUGC - an item was installed (2b)\n"
                     "Adding Workshop Item to whitelist: " + area.Root() + "/workshop/legacy\n"
                     "SteamUGC - an item was installed (2c)\n"
                     "SteamUGC - an item was installed (2d)\n");
    // Had the item with folder "/" been whitelisted, every absolute path would be writable, this
    // one included.
    EXPECT_FALSE(Sandbox_IsAllowed(g_SandboxWriteList, "/etc/passwd"));
    const std::vector<SteamEvent> events = TakeEvents();
    // Items 44 and 45 still raise their events although their folders open nothing; only the other
    // app's item is dropped.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0]["event_type"], "ugc_item_installed");
    EXPECT_EQ(events[0]["published_file_id"], "41");

    const int32_t map = DsMap_Create();
    EXPECT_EQ(Steam_UGC_GetItemInstallInfo(43, map), 1);
    const SteamEvent info = SteamMapEvent(map);
    EXPECT_EQ(info["legacy_item"], "1");
    EXPECT_EQ(info["size_on_disk"], "10");
    EXPECT_EQ(info["folder"], legacy);
    EXPECT_EQ(Steam_UGC_GetItemUpdateInfo(41, map), 1);
    const SteamEvent update = SteamMapEvent(map);
    EXPECT_EQ(update["is_installed"], "1");
    EXPECT_EQ(update["needs_update"], "0");
    EXPECT_EQ(update["bytes_downloaded"], "50");
    EXPECT_EQ(Steam_UGC_GetItemInstallInfo(99, map), 0);
    // The same map held the answers for items 43 and 41, so this also checks that a failed query
    // leaves no old values to be mistaken for new ones.
    EXPECT_TRUE(SteamMapEvent(map).keys.empty());
    // The whitelist is a global that outlives the test; without this, the folders opened here
    // would stay writable for later tests.
    Sandbox_Clear(g_SandboxWriteList);
}

TEST_F(SteamTest, SubscriptionCallbacksRaiseTheirEvents)
{
    Start(480);
    standIn.Command("callback subscribed 12");
    standIn.Command("callback unsubscribed 13");
    Step();
    // Unlike the install messages, these write the item id in decimal, so item 12 appears as 12
    // and not as c.
    EXPECT_TRUE(Logged("Steam UGC - an item was subscribed (12)\nSteam UGC - an item was unsubscribed (13)\n"));
    const std::vector<SteamEvent> events = TakeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["event_type"], "ugc_item_subscribed");
    EXPECT_EQ(events[1]["event_type"], "ugc_item_unsubscribed");
    EXPECT_EQ(events[1]["published_file_id"], "13");
}

TEST_F(SteamTest, DownloadsGoIntoTheSaveAreaWhateverTheName)
{
    Start(480);
    const int32_t id = Steam_UGC_Download(0x77, "../../outside/file.bin");
    const std::string calls = standIn.Calls();
    const size_t at = calls.find("UGCDownloadToLocation(119,\"");
    ASSERT_NE(at, std::string::npos) << calls;
    // The searched text "UGCDownloadToLocation(119," with its opening quote is 27 characters long,
    // so at + 27 is where the path begins. It must start with the save area; 119 is 0x77 in
    // decimal.
    EXPECT_EQ(calls.compare(at + 27, area.SaveArea().size(), area.SaveArea()), 0) << calls;
    Step();
    const std::vector<SteamEvent> events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["id"], std::to_string(id));
    EXPECT_EQ(events[0]["original_filename"], "original.bin");
    // The event gives back the name as the game asked for it, not the path that was really used,
    // so the game can match it to its request.
    EXPECT_EQ(events[0]["dest_filename"], "../../outside/file.bin");
    EXPECT_EQ(events[0]["ugc_handle"], "119");
}

// A download is written by the library itself: never through a link out of
// the save area, whether the link is the file or a folder on its way.
TEST_F(SteamTest, DownloadsAreNotWrittenThroughLinksOutOfTheSaveArea)
{
    Start(480);
    const std::string save = area.SaveArea();
    const std::string outside = area.Root() + "/outside";
    TestFileArea::WriteFile(outside + "/kept.bin", "kept");
    TestFileArea::WriteFile(save + "own/old.bin", "old");
    std::filesystem::create_directory_symlink(outside, save + "dl");
    std::filesystem::create_symlink(outside + "/kept.bin", save + "item.bin");
    // The target of this link does not exist, so a mere existence check would see no file, yet
    // writing through the link would create one outside.
    std::filesystem::create_symlink(outside + "/missing.bin", save + "dangling.bin");
    std::filesystem::create_directory_symlink("own", save + "inside"); // stays inside
    // The names cover a linked folder, missing folders below a linked folder, a link to an
    // existing file and a dangling link. Clearing the calls on each pass ties the zero count to
    // the name being tried.
    for (const char* name : {"dl/item.bin", "dl/new/deeper/item.bin", "item.bin", "dangling.bin"})
    {
        standIn.ClearCalls();
        Steam_UGC_Download(0x77, name);
        EXPECT_EQ(standIn.Count("UGCDownloadToLocation("), 0) << name << "\n" << standIn.Calls();
    }
    Step();
    EXPECT_TRUE(TakeEvents().empty());
    // These must still work: folders that do not exist yet, a plain file that is already there,
    // and a link whose relative target "own" resolves within the save area.
    for (const char* name : {"fresh/sub/item.bin", "own/old.bin", "inside/item.bin"})
    {
        standIn.ClearCalls();
        Steam_UGC_Download(0x77, name);
        // The library receives the save area plus the name as given, so for "inside/item.bin" the
        // link stays in the path and is not replaced by its target.
        EXPECT_EQ(standIn.Count("UGCDownloadToLocation(119,\"" + save + name + "\",0)"), 1)
            << name << "\n"
            << standIn.Calls();
    }
}

TEST_F(SteamTest, ContentAndPreviewAreFoundInTheGamesAreas)
{
    Start(480);
    area.WriteBundleFile("content/a.txt", "a");
    area.WriteBundleFile("preview.png", "p");
    EXPECT_EQ(Steam_UGC_SetItemContent(9, "content"), 1);
    EXPECT_TRUE(Logged("Found content directory: " + area.Run() + "/assets/content\nSetItemContent result=1\n"));
    EXPECT_EQ(Steam_UGC_SetItemPreview(9, "preview.png"), 1);
    EXPECT_TRUE(Logged("found preview file: " + area.Run() + "/assets/preview.png\nSetItemPreview result=1\n"));
    EXPECT_EQ(Steam_UGC_SetItemContent(9, "nothing"), 0);
    EXPECT_TRUE(Logged("ERROR:failed to find content directory nothing\n"));
    EXPECT_EQ(Steam_UGC_SetItemPreview(9, "content"), 0); // a directory is no preview file
    EXPECT_TRUE(Logged("ERROR:failed to find preview file content\n"));
}

// A file or folder of the game's areas that is a link to somewhere else is
// not the game's: it is not found, and the library never gets its path.
TEST_F(SteamTest, LinksOutOfTheGamesAreasAreNotFound)
{
    Start(480);
    const std::string save = area.SaveArea();
    const std::string outside = area.Root() + "/outside";
    TestFileArea::WriteFile(outside + "/secret.png", "secret");
    TestFileArea::WriteFile(outside + "/folder/a.txt", "a");
    TestFileArea::WriteFile(save + "own/shot.png", "own");
    std::filesystem::create_symlink(outside + "/secret.png", save + "shot.png");
    std::filesystem::create_directory_symlink(outside + "/folder", save + "content");
    // This link sits in the bundle, the others in the save area, so both places of the lookup are
    // tested.
    std::filesystem::create_directory_symlink(outside, area.Run() + "/assets/away");
    std::filesystem::create_symlink("own/shot.png", save + "inside.png"); // stays inside
    standIn.ClearCalls();
    EXPECT_EQ(Steam_SendScreenshot("shot.png", 64, 32), -1.0);
    EXPECT_TRUE(Logged("steam_send_screenshot: failed to find file shot.png\n"));
    EXPECT_EQ(Steam_SendScreenshot("away/secret.png", 64, 32), -1.0);
    EXPECT_EQ(Steam_UGC_SetItemPreview(9, "shot.png"), 0);
    EXPECT_TRUE(Logged("ERROR:failed to find preview file shot.png\n"));
    EXPECT_EQ(Steam_UGC_SetItemContent(9, "content"), 0);
    EXPECT_TRUE(Logged("ERROR:failed to find content directory content\n"));
    EXPECT_EQ(Steam_UGC_SetItemContent(9, "away/folder"), 0);
    // Setup is not in the recorded calls, because they were cleared after it. A resolved link
    // target would show up here, as its path contains "outside".
    EXPECT_EQ(standIn.Calls().find("outside"), std::string::npos) << standIn.Calls();
    EXPECT_EQ(Steam_SendScreenshot("inside.png", 64, 32), 1.0);
    // A count of 1 belongs to inside.png alone, which shows that neither refused screenshot
    // reached the library.
    EXPECT_EQ(standIn.Count("AddScreenshotToLibrary("), 1) << standIn.Calls();
}

TEST_F(SteamTest, OverlayPagesAndUserQueries)
{
    Start(480, {"friend 9 Known known", "friend 10 Later unknown"});
    struct Page
    {
        int32_t index;
        int32_t result;
        const char* name;
    };
    // Index 5 works and 6 does not, which fixes the upper end of the page range; -1 checks the
    // lower one. A null name stands for no library call at all.
    const Page pages[] = {{0, 1, "Friends"}, {5, 1, "Achievements"}, {6, 0, nullptr}, {-1, 0, nullptr}};
    for (const Page& p : pages)
    {
        standIn.ClearCalls();
        EXPECT_EQ(Steam_ActivateOverlay(p.index), p.result) << p.index;
        // The whole call record is compared, so a valid page must cause exactly one call and an
        // invalid one none.
        EXPECT_EQ(standIn.Calls(), p.name != nullptr ? "ActivateGameOverlay(\"" + std::string(p.name) + "\")\n" : "");
    }
    EXPECT_EQ(Steam_ActivateOverlayStore(480), 1);
    EXPECT_EQ(standIn.Count("ActivateGameOverlayToStore(480,0)"), 1);
    EXPECT_EQ(Steam_ActivateOverlayUser("steamid", 9), 1);
    EXPECT_EQ(Steam_ActivateOverlayBrowser("http://127.0.0.1/"), 1);
    EXPECT_EQ(Steam_OverlayEnabled(), 1);
    EXPECT_EQ(Steam_PersonaName(), "Stand-In Player");
    EXPECT_EQ(Steam_UserLoggedOn(), 1);
    EXPECT_EQ(Steam_UserSteamId(), 76561197960287930ull);
    EXPECT_EQ(Steam_UserAccountId(), 22202u);
    EXPECT_EQ(Steam_AppId(), 480u);
    EXPECT_EQ(Steam_CurrentGameLanguage(), "english");
    EXPECT_EQ(Steam_AvailableLanguages(), "english,german");
    // A known name comes as an event with the id returned; an unknown one
    // only takes an id.
    const int32_t counter = *Async_RequestCounter();
    const int32_t known = Steam_UserPersonaName(9);
    EXPECT_EQ(known, counter + 1);
    EXPECT_EQ(*Async_RequestCounter(), known);
    const int32_t later = Steam_UserPersonaName(10);
    // With the counter at 7 beforehand, the first call returns 8 and leaves it at 8. The second
    // returns 8 again but moves the counter to 9, so the value returned for an unknown name is not
    // a new id to wait for.
    EXPECT_EQ(later, known);
    EXPECT_EQ(*Async_RequestCounter(), known + 1);
    const std::vector<SteamEvent> events = TakeEvents();
    // Only the friend whose name was known raised an event, and it was there without a Step.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event_type"], "user_persona_name");
    EXPECT_EQ(events[0]["id"], std::to_string(known));
    EXPECT_EQ(events[0]["persona_name"], "Known");
    EXPECT_EQ(events[0]["steamid"], "9");
}
