/*
 * Checks how the LoadSave functions turn a game's file names into paths under two roots, the
 * bundle (assets/) and the save area that receives the writes, and how whole-file, stream and
 * piecewise access behave there. Most tests create a TestFileArea first, since names resolve
 * against the folders and game name it provides, and then compare what the calls return with what
 * is really on disk. The helpers turn refusals and missing files into marker strings, so a failed
 * call compares like any other result. The allow-lists, the sandbox switch, the game name and the
 * remembered save path are process-wide, so tests that change the first two hold a SandboxGuard,
 * and the remembered path has to be reset before a new name counts.
 */
#include "Platform/FileSystem/LoadSave.h"

#include "Files/Runner/Runner_GameFlags.h"
#include "Platform/MemoryManager.h"
#include "TestSupport/TestFileArea.h"
#include "TestSupport/TestLog.h"
#include "Platform/FileSystem/Support_File.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
// A return of 0 means the path was built. Any other value becomes "<refused>", which cannot be
// mistaken for a mapped path in the tables below.
std::string MapSave(const char* name)
{
    char out[kLoadSavePathMax];
    return LoadSave_MapSavePath(out, sizeof out, 0, name) == 0 ? std::string(out) : "<refused>";
}

std::string MapBundle(const char* name)
{
    char out[kLoadSavePathMax];
    return LoadSave_MapBundlePath(out, sizeof out, 0, name) == 0 ? std::string(out) : "<refused>";
}

// Takes over the block: it is released with MemFree here, so a caller must not touch data
// afterwards. The size is used only when data is not null, because a failed read leaves it unset.
// Building the string from pointer and length keeps zero bytes inside the data.
std::string ReadWhole(uint8_t* data, int64_t size)
{
    if (data == nullptr)
        return "<null>";
    std::string out(reinterpret_cast<char*>(data), static_cast<size_t>(size));
    MemFree(data);
    return out;
}

// Clears the allow-lists and the sandbox switch around a test.
struct SandboxGuard
{
    // Resetting on both ends gives the test empty lists whatever ran before it, and cleans up even
    // when a failed ASSERT leaves the test early.
    SandboxGuard() { Reset(); }
    ~SandboxGuard() { Reset(); }
    static void Reset()
    {
        Sandbox_Clear(g_SandboxReadList);
        Sandbox_Clear(g_SandboxWriteList);
        g_bOptionFileSandboxOff = false;
    }
};

std::string ReadSave(const char* name)
{
    int64_t size = 0;
    uint8_t* data = LoadSave_ReadSaveFile(name, &size);
    return ReadWhole(data, size);
}

std::string ReadBundle(const char* name)
{
    int64_t size = 0;
    uint8_t* data = LoadSave_ReadBundleFile(name, &size);
    return ReadWhole(data, size);
}

// Files in the save area other than the expected ones (left-over temporaries).
int CountFiles(const std::string& dir)
{
    // The count includes the expected files too, at any depth, so callers compare it with the
    // number they expect and a left-over temporary shows as one too many. Folders do not count.
    int n = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        n += entry.is_regular_file() ? 1 : 0;
    return n;
}
} // namespace

TEST(LoadSave, MapsNamesIntoBundleAndSaveArea)
{
    TestFileArea area;
    SandboxGuard sandbox;
    const std::string save = area.SaveArea();
    struct Case
    {
        const char* name;
        std::string savePath, bundlePath;
    };
    // Both mappings share one clean-up: backslashes become slashes, a leading "assets/" is
    // dropped, ASCII letters are lower-cased and dot segments are resolved. In "a/./b/../C.txt"
    // the "." vanishes and ".." takes b away, leaving a/c.txt. The UTF-8 bytes of the umlauts pass
    // through unchanged while the plain letters beside them turn small.
    const Case cases[] = {
        {"Data\\Level1.TXT", save + "data/level1.txt", "assets/data/level1.txt"},
        {"assets/Music.ogg", save + "music.ogg", "assets/music.ogg"},
        {"plain.txt", save + "plain.txt", "assets/plain.txt"},
        {"Sub/Dir/", save + "sub/dir/", "assets/sub/dir/"},
        {"\xC3\x9C"
         "BER/\xC3\x84Z.TXT",
         save + "\xC3\x9C"
                "ber/\xC3\x84z.txt",
         "assets/\xC3\x9C"
         "ber/\xC3\x84z.txt"},
        {"a/./b/../C.txt", save + "a/c.txt", "assets/a/c.txt"},
        {"", save, "assets/"},
        // Nothing climbs out of an area.
        {"../../etc/passwd", save + "etc/passwd", "assets/etc/passwd"},
        {"..\\..\\etc\\passwd", save + "etc/passwd", "assets/etc/passwd"},
        {"assets/../../x", save + "x", "assets/x"},
        {"a/../../../x", save + "x", "assets/x"},
        {"/etc/passwd", save + "etc/passwd", "assets/etc/passwd"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(MapSave(c.name), c.savePath) << c.name;
        EXPECT_EQ(MapBundle(c.name), c.bundlePath) << c.name;
    }

    // A name inside the save area keeps its place, lower-cased, and cannot
    // climb out of it either.
    EXPECT_EQ(MapSave((save + "Slot1.SAV").c_str()), save + "slot1.sav");
    // The first ".." removes x and the other three find nothing left to remove, so the path stops
    // at the save area's root and .ssh/key is placed below it.
    EXPECT_EQ(MapSave((save + "x/../../../../.ssh/key").c_str()), save + ".ssh/key");

    // The buffer starts with text so that the empty string checked afterwards must have been
    // written by the call itself. A caller that ignores the -1 then sees an empty path and not an
    // old one.
    char out[kLoadSavePathMax] = "junk";
    EXPECT_EQ(LoadSave_MapSavePath(out, sizeof out, 0, nullptr), -1);
    EXPECT_STREQ(out, "");
    strcpy(out, "junk");
    EXPECT_EQ(LoadSave_MapBundlePath(out, sizeof out, 0, nullptr), -1);
    EXPECT_STREQ(out, "");
}

TEST(LoadSave, LongNamesAreRefusedNotTruncated)
{
    TestFileArea area;
    // The name alone has as many characters as the buffer has bytes, so with the terminator it
    // cannot fit, even before a prefix is added.
    const std::string longName(kLoadSavePathMax, 'a');
    char out[kLoadSavePathMax] = "junk";
    EXPECT_EQ(LoadSave_MapSavePath(out, sizeof out, 0, longName.c_str()), -1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(LoadSave_MapBundlePath(out, sizeof out, 0, longName.c_str()), -1);
    // Nine bytes are exactly enough for "assets/" (7), one letter and the terminator. With "xy"
    // ten would be needed, and the call fails rather than cutting the name short.
    char small[9];
    EXPECT_EQ(LoadSave_MapBundlePath(small, sizeof small, 0, "x"), 0);
    EXPECT_STREQ(small, "assets/x");
    EXPECT_EQ(LoadSave_MapBundlePath(small, sizeof small, 0, "xy"), -1);
    EXPECT_FALSE(LoadSave_WriteFile(longName.c_str(), "x", 1));
    EXPECT_EQ(LoadSave_ReadSaveFile(longName.c_str(), nullptr), nullptr);
}

TEST(LoadSave, SandboxAllowsOnlyListedPathsOnDirectoryBoundaries)
{
    TestFileArea area;
    SandboxGuard sandbox;
    const std::string save = area.SaveArea();
    // The last argument selects the kind of entry: false allows this one path, true allows the
    // folder and what lies below it.
    Sandbox_Add(g_SandboxWriteList, "/data/chosen.sav", false);
    Sandbox_Add(g_SandboxWriteList, "/data/docs/", true);
    // This entry is on the read list only. Mapping a save path consults the write list, so
    // /data/readonly/f still lands inside the save area.
    Sandbox_Add(g_SandboxReadList, "/data/readonly", true);
    struct Case
    {
        const char* name;
        std::string mapped;
    };
    // Names are resolved before they are matched: /data/docs/sub/../f is allowed as /data/docs/f,
    // while /data/docs/../secret becomes /data/secret and falls back into the save area. Matching
    // is case-sensitive and an allowed path keeps its case, but a name that falls back is
    // lower-cased. "/data/docsevil" shares its first letters with the allowed folder but not a
    // whole path component, so it does not match.
    const Case cases[] = {
        {"/data/chosen.sav", "/data/chosen.sav"},
        {"/data/chosen.sav2", save + "data/chosen.sav2"},
        {"/data/Chosen.sav", save + "data/chosen.sav"},
        {"/data/docs", "/data/docs"},
        {"/data/docs/Notes.TXT", "/data/docs/Notes.TXT"},
        {"/data/docs/sub/../f", "/data/docs/f"},
        {"/data/docsevil/f", save + "data/docsevil/f"},
        {"/data/docs/../secret", save + "data/secret"},
        {"/data/docs/..\\..\\etc/passwd", save + "etc/passwd"},
        {"/data/docs/../../etc/passwd", save + "etc/passwd"},
        {"/data/readonly/f", save + "data/readonly/f"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MapSave(c.name), c.mapped) << c.name;

    EXPECT_TRUE(Sandbox_IsAllowed(g_SandboxWriteList, "/data/docs/x"));
    EXPECT_TRUE(Sandbox_IsAllowed(g_SandboxWriteList, "/data/chosen.sav"));
    // The prefix query counts only folder entries. The file was added as an exact path, so it is
    // allowed by the query above and still refused here.
    EXPECT_FALSE(Sandbox_IsAllowedPrefix(g_SandboxWriteList, "/data/chosen.sav"));
    EXPECT_TRUE(Sandbox_IsAllowedPrefix(g_SandboxWriteList, "/data/docs/a/b"));
    EXPECT_FALSE(Sandbox_IsAllowed(g_SandboxWriteList, nullptr));

    // With the sandbox off, names outside the areas are used as they are.
    g_bOptionFileSandboxOff = true;
    EXPECT_EQ(MapSave("/etc/Hosts"), "/etc/Hosts");
    // Separators are still converted with the sandbox off, but the case stays and the name stays
    // relative.
    EXPECT_EQ(MapSave("rel\\Path.txt"), "rel/Path.txt");
    // The "assets/" prefix marks a name as belonging to the areas, so it is mapped and lower-cased
    // as before, even with the sandbox off.
    EXPECT_EQ(MapSave("assets/X.txt"), save + "x.txt");
}

TEST(LoadSave, SandboxAddSkipsPathsAlreadyAllowed)
{
    SandboxGuard sandbox;
    auto count = [](const SandboxList& list)
    {
        int n = 0;
        for (const SandboxNode* node = list.head; node; node = node->next)
            ++n;
        return n;
    };
    // The folder entry already covers the file below it, and the same folder with a trailing slash
    // counts as equal, so the next two calls add nothing and the list holds one node.
    Sandbox_Add(g_SandboxWriteList, "/a/b", true);
    Sandbox_Add(g_SandboxWriteList, "/a/b/c.txt", false);
    Sandbox_Add(g_SandboxWriteList, "/a/b/", true);
    EXPECT_EQ(count(g_SandboxWriteList), 1);
    Sandbox_Add(g_SandboxWriteList, "/x/y", false);
    // An exact entry does not cover what lies below the path, so the folder entry is added beside
    // it: one node for /a/b and two for /x/y. New nodes go in at the head, which the checks below
    // rely on.
    Sandbox_Add(g_SandboxWriteList, "/x/y", true); // wider than the exact node
    EXPECT_EQ(count(g_SandboxWriteList), 3);
    EXPECT_STREQ(g_SandboxWriteList.head->path, "/x/y");
    EXPECT_TRUE(g_SandboxWriteList.head->prefix);
    Sandbox_Add(g_SandboxWriteList, nullptr, true);
    EXPECT_EQ(count(g_SandboxWriteList), 3);
}

TEST(LoadSave, SaveAreaFollowsHomeAndGameName)
{
    struct Case
    {
        const char* gameName;
        const char* folder;
    };
    // Each slash or backslash turns into an underscore, so the game name stays a single folder:
    // "../../evil" becomes ".._.._evil", whose dots are harmless as part of a longer name. A name
    // that is only "." or ".." has its dots replaced as well, since it would otherwise denote a
    // real directory.
    const Case cases[] = {
        {"My Game", "My Game"}, {"../../evil", ".._.._evil"}, {"a/b\\c", "a_b_c"}, {"..", "__"}, {".", "_"},
    };
    for (const Case& c : cases)
    {
        TestFileArea area(c.gameName);
        // The path ends in two slashes, and the comparison is literal, so both belong in the
        // expected text.
        const std::string expected = area.Home() + "/.config/" + c.folder + "//";
        EXPECT_EQ(std::string(Platform_GetSavePrePend()), expected) << c.gameName;
        EXPECT_TRUE(fs::is_directory(area.Home() + "/.config/" + c.folder)) << c.gameName;
    }

    // Without a game name (or HOME) there is no save area yet, and nothing is
    // remembered: names map inside the working directory.
    TestFileArea area(nullptr);
    EXPECT_STREQ(Platform_GetSavePrePend(), "");
    EXPECT_EQ(MapSave("Data/X.txt"), "data/x.txt");
    // Even with an empty root, a leading ".." is dropped, so the name stays in the working
    // directory.
    EXPECT_EQ(MapSave("../x"), "x");
    const std::string game = "Later";
    // The global holds a bare pointer into the string's buffer, so the string must stay alive and
    // unchanged while the name may still be looked up.
    g_pHeaderGameName = game.c_str();
    EXPECT_EQ(std::string(Platform_GetSavePrePend()), area.Home() + "/.config/Later//");

    // The next game of an -exit chain works its own save area out again.
    const std::string next = "NextGame";
    g_pHeaderGameName = next.c_str();
    // A new name alone changes nothing: the path worked out by the first successful lookup is
    // returned until it is reset.
    EXPECT_EQ(std::string(Platform_GetSavePrePend()), area.Home() + "/.config/Later//");
    LoadSave_ResetSavePrePend();
    EXPECT_EQ(std::string(Platform_GetSavePrePend()), area.Home() + "/.config/NextGame//");

    // Without this reset the remembered path would be returned and the missing HOME would go
    // unnoticed.
    LoadSave_ResetSavePrePend();
    unsetenv("HOME");
    EXPECT_STREQ(Platform_GetSavePrePend(), "");
}

TEST(LoadSave, ExePathAndBundlePrefix)
{
    const std::string exe = Platform_GetExePath();
    // The kernel's /proc/self/exe link is an independent source for the same path.
    EXPECT_EQ(exe, fs::read_symlink("/proc/self/exe").string());
    EXPECT_STREQ(Platform_GetBundlePrefix(), "assets/");
    Bundle_InitPath();
}

TEST(LoadSave, WholeFilesReadBundleAndSaveAreaAndWriteIntoSaveArea)
{
    TestFileArea area;
    // The length is given because a plain literal would end at the embedded zero: 6 bytes, the
    // zero and 4 more make 11.
    area.WriteBundleFile("level.dat", std::string("bundle\0data", 11));
    int64_t size = -1;
    uint8_t* data = LoadSave_ReadBundleFile("Level.DAT", &size);
    EXPECT_EQ(ReadWhole(data, size), std::string("bundle\0data", 11));
    EXPECT_TRUE(LoadSave_BundleFileExists("LEVEL.dat"));
    // The two area checks look at one root each, while File_Exists finds the name in either: here
    // in the bundle, further down in the save area.
    EXPECT_FALSE(LoadSave_SaveFileExists("level.dat"));
    EXPECT_TRUE(File_Exists("level.dat"));

    // The test has not made the "saves" folder, so the write has to create it on the way.
    ASSERT_TRUE(LoadSave_WriteFile("Saves/Slot1.sav", "hello", 5));
    EXPECT_EQ(TestFileArea::ReadFile(area.SaveArea() + "saves/slot1.sav"), "hello");
    data = LoadSave_ReadSaveFile("saves/slot1.sav", &size);
    EXPECT_EQ(ReadWhole(data, size), "hello");
    EXPECT_TRUE(LoadSave_SaveFileExists("saves/SLOT1.sav"));
    EXPECT_TRUE(File_Exists("saves/slot1.sav"));

    // Replacing keeps no temporary files behind.
    ASSERT_TRUE(LoadSave_WriteFile("Saves/Slot1.sav", "", 0));
    EXPECT_EQ(TestFileArea::ReadFile(area.SaveArea() + "saves/slot1.sav"), "");
    // The one remaining file is the emptied save itself, so this shows both that writing zero
    // bytes keeps a file and that no temporary is left.
    EXPECT_EQ(CountFiles(area.SaveArea()), 1);

    EXPECT_TRUE(LoadSave_DeleteFile("saves/slot1.sav"));
    EXPECT_FALSE(LoadSave_DeleteFile("saves/slot1.sav"));
    EXPECT_FALSE(LoadSave_DeleteFile("level.dat")) << "bundle files are not the save area's";
    EXPECT_TRUE(TestFileArea::Exists(area.Run() + "/assets/level.dat"));

    // Missing files and directories read as nothing, size untouched.
    size = 42;
    EXPECT_EQ(LoadSave_ReadSaveFile("missing", &size), nullptr);
    // A folder is passed as if it were a file. It has to fail like a missing name and leave the 42
    // in size.
    EXPECT_EQ(LoadSave_ReadFile(area.SaveArea().c_str(), &size), nullptr);
    EXPECT_EQ(LoadSave_ReadFile(nullptr, &size), nullptr);
    EXPECT_EQ(size, 42);

    // The block ends with a 0 after the data.
    data = LoadSave_ReadBundleFile("level.dat", nullptr);
    ASSERT_NE(data, nullptr);
    // Index 11 is just past the 11 data bytes. The extra zero is not part of the reported size,
    // but it lets text be handled as a C string.
    EXPECT_EQ(data[11], 0);
    MemFree(data);
}

TEST(LoadSave, FailedWriteKeepsTheOldFile)
{
    TestFileArea area;
    ASSERT_TRUE(LoadSave_WriteFile("keep.sav", "old contents", 12));
    const std::string path = area.SaveArea() + "keep.sav";

    // A write cut short by the file-size limit: reported, old file kept.
    auto writeOverLimit = [&]
    {
        // By default SIGXFSZ ends the process. Ignored, it lets the oversized write fail with an
        // error that LoadSave can report.
        signal(SIGXFSZ, SIG_IGN);
        // Eight bytes are fewer than the 28 to be written. The hard limit is lowered too, and an
        // ordinary process cannot raise it again, so this must run in the child process of
        // EXPECT_EXIT.
        rlimit limit{8, 8};
        setrlimit(RLIMIT_FSIZE, &limit);
        const bool ok = LoadSave_WriteFile("keep.sav", "new contents that are longer", 28);
        const bool kept = TestFileArea::ReadFile(path) == "old contents" && CountFiles(area.SaveArea()) == 1;
        // The exit code is the only result handed to the parent: 0 when the write was reported as
        // failed and the old file stands alone. _exit skips destructors and exit handlers, so the
        // child does not tear down state it shares with the parent's test.
        _exit(!ok && kept ? 0 : 1);
    };
    EXPECT_EXIT(writeOverLimit(), testing::ExitedWithCode(0), "");

    // A directory where the file should go: reported, directory kept.
    fs::create_directories(area.SaveArea() + "taken/inner");
    EXPECT_FALSE(LoadSave_WriteFile("taken", "x", 1));
    EXPECT_TRUE(fs::is_directory(area.SaveArea() + "taken/inner"));
    // Only keep.sav is counted: the folders are not files, and the failed write must not leave its
    // temporary.
    EXPECT_EQ(CountFiles(area.SaveArea()), 1);
}

TEST(LoadSave, TextFileRoundTrip)
{
    TestFileArea area;
    LoadSaveFile* out = LoadSave_fopen("Notes.txt", "wt");
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(LoadSave_fistext(out));
    // The return value counts the bytes stored, not those passed in. The lone LF gains a CR and
    // the existing CR LF is not doubled, so six characters become seven.
    EXPECT_EQ(LoadSave_fputs(out, "a\nb\r\nc"), 7u);
    EXPECT_EQ(LoadSave_fputs(out, "\n"), 2u) << "a leading LF gets its CR";
    EXPECT_EQ(LoadSave_fputs(out, ""), 0u);
    EXPECT_FALSE(TestFileArea::Exists(area.SaveArea() + "notes.txt"))
        << "nothing reaches the disk before close";
    EXPECT_TRUE(LoadSave_fclose(out));
    EXPECT_EQ(TestFileArea::ReadFile(area.SaveArea() + "notes.txt"), "a\r\nb\r\nc\r\n");

    LoadSaveFile* in = LoadSave_fopen("notes.txt", "rt");
    ASSERT_NE(in, nullptr);
    EXPECT_FALSE(LoadSave_feoln(in));
    EXPECT_EQ(LoadSave_fgetc(in), 'a');
    // The position is now on the CR, which already counts as the end of the line.
    EXPECT_TRUE(LoadSave_feoln(in));
    // The arguments are offset, then whence, with 0 for the start, 1 for the current position and
    // 2 for the end. This goes to offset 9, where end of file also counts as end of line.
    LoadSave_fseek(in, 0, 2);
    EXPECT_TRUE(LoadSave_feof(in));
    EXPECT_TRUE(LoadSave_feoln(in));
    EXPECT_EQ(LoadSave_ftell(in), 9);
    // The value returned at the end is also a valid byte, so only feof tells the two apart.
    EXPECT_EQ(LoadSave_fgetc(in), 0xFF);
    EXPECT_EQ(LoadSave_ftell(in), 10) << "reading at the end still moves on";
    EXPECT_TRUE(LoadSave_feof(in));
    EXPECT_EQ(LoadSave_fgetc(in), 0xFF);
    EXPECT_TRUE(LoadSave_fclose(in));
    EXPECT_EQ(TestFileArea::ReadFile(area.SaveArea() + "notes.txt"), "a\r\nb\r\nc\r\n");
}

TEST(LoadSave, ByteOrderMarkIsSkippedInTextModeOnly)
{
    TestFileArea area;
    area.WriteBundleFile("bom.txt", "\xEF\xBB\xBFhi");
    // Only two of the mark's three bytes are present. An incomplete mark is ordinary data, so
    // reading starts at 0.
    area.WriteBundleFile("short.txt", "\xEF\xBB");
    LoadSaveFile* text = LoadSave_fopen("bom.txt", "rt");
    ASSERT_NE(text, nullptr);
    // The mark is stepped over, not removed: positions still count from the real start of the
    // file.
    EXPECT_EQ(LoadSave_ftell(text), 3);
    EXPECT_EQ(LoadSave_fgetc(text), 'h');
    LoadSave_fclose(text);
    LoadSaveFile* binary = LoadSave_fopen("bom.txt", "rb");
    EXPECT_EQ(LoadSave_ftell(binary), 0);
    EXPECT_EQ(LoadSave_fgetc(binary), 0xEF);
    LoadSave_fclose(binary);
    LoadSaveFile* shortFile = LoadSave_fopen("short.txt", "rt");
    EXPECT_EQ(LoadSave_ftell(shortFile), 0);
    LoadSave_fclose(shortFile);
}

TEST(LoadSave, AppendToBundleFileWritesCopyIntoSaveArea)
{
    TestFileArea area;
    area.WriteBundleFile("log.txt", "line1\r\n");
    LoadSaveFile* file = LoadSave_fopen("log.txt", "a+t");
    ASSERT_NE(file, nullptr);
    // The bundle's seven bytes were loaded first and the position is at their end. Closing then
    // writes old and new text together into the save area, and the bundle file stays as it was.
    EXPECT_EQ(LoadSave_ftell(file), 7);
    LoadSave_fputs(file, "line2\n");
    EXPECT_TRUE(LoadSave_fclose(file));
    EXPECT_EQ(TestFileArea::ReadFile(area.SaveArea() + "log.txt"), "line1\r\nline2\r\n");
    EXPECT_EQ(TestFileArea::ReadFile(area.Run() + "/assets/log.txt"), "line1\r\n");

    // "a" of a file that exists nowhere starts empty.
    file = LoadSave_fopen("fresh.txt", "a");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(LoadSave_fsize(file), 0u);
    LoadSave_fclose(file);
    EXPECT_EQ(TestFileArea::ReadFile(area.SaveArea() + "fresh.txt"), "");
}

TEST(LoadSave, BinaryFileRoundTripAndModes)
{
    TestFileArea area;
    EXPECT_EQ(LoadSave_fopen("missing.bin", "rb"), nullptr);
    EXPECT_EQ(LoadSave_fopen(nullptr, "rb"), nullptr);

    LoadSaveFile* file = LoadSave_fopen("data.bin", "wb");
    ASSERT_NE(file, nullptr);
    const uint8_t bytes[] = {0, 1, 0xFF, '\n', 0};
    EXPECT_EQ(LoadSave_fwrite(file, bytes, sizeof bytes), sizeof bytes);
    // Five bytes are written, so this seek leaves offsets 5 to 7 unwritten. The next byte goes to
    // 8, which makes the size 9 with three zeros in the gap.
    LoadSave_fseek(file, 8, 0);
    EXPECT_EQ(LoadSave_fwrite(file, "Z", 1), 1u);
    EXPECT_EQ(LoadSave_fsize(file), 9u) << "a gap after a seek past the end is zero-filled";
    // Unlike the C function, this seek returns the new position and not a success code. From 9,
    // moving back 100 stops at 0.
    EXPECT_EQ(LoadSave_fseek(file, -100, 1), 0) << "seeks stop at the start";
    EXPECT_EQ(LoadSave_fseek(file, 3, 7), 0) << "an unknown whence does not move";
    EXPECT_EQ(LoadSave_fseek(file, -1, 2), 8);
    EXPECT_TRUE(LoadSave_fclose(file));
    EXPECT_EQ(TestFileArea::ReadFile(area.SaveArea() + "data.bin"), std::string("\0\1\xFF\n\0\0\0\0Z", 9));

    // Read-only: never written back. Update: written back.
    file = LoadSave_fopen("data.bin", "rb");
    uint8_t back[16] = {};
    // A short read returns what there was, 9 of the 16 bytes asked for, and the next one returns
    // 0.
    EXPECT_EQ(LoadSave_fread(file, back, sizeof back), 9u);
    EXPECT_EQ(LoadSave_fread(file, back, sizeof back), 0u);
    EXPECT_EQ(memcmp(back, bytes, sizeof bytes), 0);
    LoadSave_fseek(file, 0, 0);
    // Whatever this does to the open file, read mode means that closing succeeds and leaves the
    // disk copy alone.
    LoadSave_fwrite(file, "XX", 2);
    EXPECT_TRUE(LoadSave_fclose(file));
    EXPECT_EQ(TestFileArea::ReadFile(area.SaveArea() + "data.bin").substr(0, 2), std::string("\0\1", 2));

    // Update mode loads the old contents and starts at 0, so two bytes are replaced and the other
    // seven survive the write-back.
    file = LoadSave_fopen("data.bin", "rb+");
    LoadSave_fwrite(file, "XX", 2);
    EXPECT_TRUE(LoadSave_fclose(file));
    EXPECT_EQ(TestFileArea::ReadFile(area.SaveArea() + "data.bin"), std::string("XX\xFF\n\0\0\0\0Z", 9));

    // "w" starts empty even when the file exists.
    file = LoadSave_fopen("data.bin", "wb");
    EXPECT_EQ(LoadSave_fsize(file), 0u);
    EXPECT_TRUE(LoadSave_fclose(file));
    EXPECT_EQ(TestFileArea::ReadFile(area.SaveArea() + "data.bin"), "");

    // A write far past the end is refused rather than allocated.
    file = LoadSave_fopen("huge.bin", "wb");
    // The cast comes before the shift because shifting a 32-bit int by 40 is undefined. Filling
    // the gap would take a tebibyte, so the following write stores nothing and the size stays 0.
    LoadSave_fseek(file, int64_t(1) << 40, 0);
    EXPECT_EQ(LoadSave_fwrite(file, "x", 1), 0u);
    EXPECT_EQ(LoadSave_fsize(file), 0u);
    EXPECT_TRUE(LoadSave_fclose(file));

    // A write-back that cannot happen is reported.
    fs::create_directories(area.SaveArea() + "dir.bin/inner");
    // Opening succeeds although a folder has this name, because the disk is not written before the
    // close. The failure shows only in the result of fclose, which callers therefore have to
    // check.
    file = LoadSave_fopen("dir.bin", "wb");
    LoadSave_fwrite(file, "x", 1);
    EXPECT_FALSE(LoadSave_fclose(file));
}

TEST(LoadSave, ReadRealSkipsSpaceAndStopsAtTheEnd)
{
    TestFileArea area;
    area.WriteBundleFile("numbers.txt", " 12.5xyz\n\t-3e2 7");
    LoadSaveFile* file = LoadSave_fopen("numbers.txt", "rt");
    ASSERT_NE(file, nullptr);
    double v = 0;
    EXPECT_TRUE(LoadSave_freadreal(file, &v));
    EXPECT_EQ(v, 12.5);
    // Reading a number stops at the first character that cannot belong to it and leaves that one
    // for the next read.
    EXPECT_EQ(LoadSave_fgetc(file), 'x');
    // Offset 8 is the line feed after "xyz". The line feed and the tab are skipped before -3e2 is
    // read.
    LoadSave_fseek(file, 8, 0);
    EXPECT_TRUE(LoadSave_freadreal(file, &v));
    EXPECT_EQ(v, -300.0);
    // The last number ends exactly at the end of the data.
    EXPECT_TRUE(LoadSave_freadreal(file, &v));
    EXPECT_EQ(v, 7.0);
    EXPECT_TRUE(LoadSave_feof(file));
    // With nothing left to read, the call returns false and sets the value to 0, so the earlier 7
    // does not linger.
    EXPECT_FALSE(LoadSave_freadreal(file, &v));
    EXPECT_EQ(v, 0.0);
    LoadSave_fseek(file, 5, 0);
    EXPECT_FALSE(LoadSave_freadreal(file, &v)) << "no number at 'xyz'";
    // A failed read leaves the position where it was, so the text can be read in another way.
    EXPECT_EQ(LoadSave_ftell(file), 5);
    LoadSave_fclose(file);
}

namespace
{
// Every file below dir with its bytes, and every folder (as "name/").
std::map<std::string, std::string> Tree(const std::string& dir)
{
    // The map sorts by name, so two snapshots compare equal whatever order the directory was
    // listed in. The iterator does not descend into linked folders.
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
    {
        const std::string name = fs::relative(entry.path(), dir).string();
        tree[entry.is_directory() ? name + "/" : name] =
            entry.is_regular_file() ? TestFileArea::ReadFile(entry.path().string()) : "";
    }
    return tree;
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}
} // namespace

// A folder of the save area (or the bundle) that is a symbolic link to
// somewhere else reads as missing and is never written, moved or removed
// through; links that stay inside the area are followed.
TEST(LoadSave, LinksOutOfAnAreaReadAsMissingAndAreNeverWrittenThrough)
{
    TestFileArea area;
    const std::string save = area.SaveArea();
    const std::string outside = area.Root() + "/outside";
    TestFileArea::WriteFile(outside + "/secret.txt", "secret");
    TestFileArea::WriteFile(save + "sub/own.txt", "own");
    TestFileArea::WriteFile(save + "mine.txt", "mine");
    fs::create_directory_symlink(outside, save + "link");
    fs::create_symlink(outside + "/secret.txt", save + "linkfile");
    // A relative target is resolved from the folder holding the link, here
    // <home>/.config/TestGame, so three steps up reach the parent of the home folder.
    fs::create_directory_symlink("../../..", save + "up");       // relative, climbing out
    fs::create_directory_symlink("sub", save + "inside");        // relative, inside
    fs::create_directory_symlink(save + "sub", save + "abs");    // absolute, inside
    fs::create_symlink("inside/own.txt", save + "ownlink");      // a chain that stays inside
    fs::create_directory_symlink(outside, area.Run() + "/assets/blink");
    // Taken before the first attempt and compared after the last, so a file added, changed or
    // removed outside through any of the links shows up.
    const auto before = Tree(outside);

    MainLogCapture log;
    // The last name differs from the first only in case and maps to the same link. It follows
    // "up", so it is logged again as a new run of refusals.
    for (const char* name : {"link/secret.txt", "linkfile", "up/outside/secret.txt", "LINK/Secret.TXT"})
    {
        SCOPED_TRACE(name);
        EXPECT_FALSE(LoadSave_SaveFileExists(name));
        EXPECT_EQ(ReadSave(name), "<null>");
        EXPECT_EQ(LoadSave_fopen(name, "rb"), nullptr);
        EXPECT_FALSE(LoadSave_DeleteFile(name));
        EXPECT_FALSE(LoadSave_WriteFile(name, "x", 1));
        EXPECT_FALSE(LoadSave_RenameFile(name, "taken.txt"));
    }
    EXPECT_FALSE(LoadSave_WriteFile("link/new.txt", "x", 1));
    EXPECT_FALSE(LoadSave_RenameFile("mine.txt", "link/mine.txt"));
    EXPECT_EQ(LoadSave_BeginWrite("link/piece.txt"), -1);
    LoadSaveFile* file = LoadSave_fopen("link/notes.txt", "w");
    ASSERT_NE(file, nullptr); // held in memory until it is closed
    LoadSave_fputs(file, "written");
    EXPECT_FALSE(LoadSave_fclose(file));
    char path[kLoadSavePathMax];
    LoadSave_MapSavePath(path, sizeof path, 0, "link/made/deeper");
    EXPECT_FALSE(File_CreateDirectory(path));
    std::vector<std::string> found;
    // The order of these calls decides the log count below. This one meets link and then blink, so
    // the folder check on link logs a new line, and the bundle checks on blink log another.
    EXPECT_EQ(File_FindFirst(found, (save + "link/*").c_str(), "assets/blink/*"), 0);
    EXPECT_FALSE(File_DirectoryExists((save + "link").c_str()));
    EXPECT_FALSE(LoadSave_BundleFileExists("blink/secret.txt"));
    EXPECT_EQ(ReadBundle("blink/secret.txt"), "<null>");

    EXPECT_EQ(Tree(outside), before);
    EXPECT_EQ(TestFileArea::ReadFile(save + "mine.txt"), "mine");
    // The link is named, once however often one call (or calls in a row)
    // met it: link, linkfile, up, link again, blink, link, blink.
    EXPECT_EQ(Count(log.Text(), "through a symbolic link: refused"), 7u) << log.Text();
    EXPECT_EQ(Count(log.Text(), "unable to write"), 0u) << log.Text(); // the refusal is the one line
    // The message names the area without the trailing slashes that SaveArea carries, so the
    // expected root is put together by hand.
    const std::string root = area.Home() + "/.config/TestGame";
    EXPECT_NE(log.Text().find(root + "/link leads outside " + root + " through a symbolic link: refused\n"),
              std::string::npos)
        << log.Text();

    // Inside, links are followed for reading and writing alike.
    for (const char* name : {"inside/own.txt", "abs/own.txt", "ownlink"})
    {
        SCOPED_TRACE(name);
        EXPECT_TRUE(LoadSave_SaveFileExists(name));
        EXPECT_EQ(ReadSave(name), "own");
    }
    EXPECT_TRUE(LoadSave_WriteFile("inside/new.txt", "new", 3));
    EXPECT_EQ(TestFileArea::ReadFile(save + "sub/new.txt"), "new");
    // "abs" and "inside" lead to the same folder, so this moves the file just written through the
    // other link.
    EXPECT_TRUE(LoadSave_RenameFile("abs/new.txt", "moved.txt"));
    EXPECT_EQ(TestFileArea::ReadFile(save + "moved.txt"), "new");
    EXPECT_TRUE(LoadSave_DeleteFile("moved.txt"));
    EXPECT_TRUE(fs::is_symlink(save + "link")); // the links themselves stay
}

TEST(LoadSave, AFileWrittenInPiecesReplacesTheOldOneOnlyWhenKept)
{
    TestFileArea area;
    const std::string save = area.SaveArea();
    ASSERT_TRUE(LoadSave_WriteFile("dl/file.bin", "old", 3));
    int handle = LoadSave_BeginWrite("dl/file.bin");
    ASSERT_GE(handle, 0);
    EXPECT_TRUE(LoadSave_WritePiece(handle, "ab", 2));
    EXPECT_TRUE(LoadSave_WritePiece(handle, "cd", 2));
    EXPECT_EQ(TestFileArea::ReadFile(save + "dl/file.bin"), "old"); // nothing replaced yet
    // The result says whether the new file was put in place, so discarding returns false even when
    // it goes as intended.
    EXPECT_FALSE(LoadSave_EndWrite(handle, false));
    EXPECT_EQ(TestFileArea::ReadFile(save + "dl/file.bin"), "old");
    EXPECT_EQ(CountFiles(save), 1);

    // The second argument names a folder of the save area that holds the unfinished bytes, apart
    // from the target's own folder.
    handle = LoadSave_BeginWrite("dl/file.bin", "parts");
    ASSERT_GE(handle, 0);
    EXPECT_TRUE(LoadSave_WritePiece(handle, "new", 3));
    EXPECT_EQ(CountFiles(save + "parts"), 1); // the unfinished bytes wait there
    EXPECT_TRUE(LoadSave_EndWrite(handle, true));
    EXPECT_EQ(TestFileArea::ReadFile(save + "dl/file.bin"), "new");
    // The folder itself has to remain after the file is moved out, since iterating over a missing
    // one would throw.
    EXPECT_EQ(CountFiles(save + "parts"), 0);
}
