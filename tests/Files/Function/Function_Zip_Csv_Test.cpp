// zip_unzip over archives that Debian's zip (and, for names zip will not
// store, Python's zipfile) makes in the test, entries that would land
// outside the destination, and load_csv into a ds_grid.
#include "Function_FileTestSupport.h"

#include "Files/Code/Code_Builtin.h"
#include "Files/Function/Function_DS.h"
#include "Files/Function/Function_File.h"
#include "Files/Function/Function_Http.h"
#include "Files/Support/Support_DsGrid.h"
#include "Files/Support/Support_Settings.h"
#include "Files/Support/Support_Zip.h"
#include "TestSupport/TestFileArea.h"
#include "TestSupport/TestLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <string>
#include <vector>

using namespace fntest;

namespace
{

Value Z(const char* name, std::initializer_list<Value> args = {})
{
    return FileCall(name, args);
}

// Gives the raw status of system(), which is 0 when the command succeeded. A failing command's
// exit code is packed into that status, so callers compare with 0 only.
int Shell(const std::string& command)
{
    return system(command.c_str());
}

// Writes an archive with Python's zipfile: entries given as Python
// expressions of their bytes, deflated.
void MakeArchive(const TestFileArea& area, const std::string& path,
                 const std::vector<std::pair<std::string, std::string>>& entries)
{
    // The archive path arrives as argv[1]. Names are pasted between single quotes and the bytes as
    // code, so "bytes(64 << 20)" lets Python build the data without a C++ string of that size; os
    // is imported for entries that use os.urandom.
    std::string script = "import zipfile, os, sys\nwith zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n";
    for (const auto& [name, bytes] : entries)
        script += "    z.writestr('" + name + "', " + bytes + ")\n";
    TestFileArea::WriteFile(area.Root() + "/make.py", script);
    // ZipFile does not create missing folders, and the archive may be the first file to go into
    // its folder.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // A failed ASSERT returns from this helper only, and the calling test runs on. ASSERT also
    // needs a void function, so the helper cannot return a result.
    ASSERT_EQ(Shell("python3 " + area.Root() + "/make.py " + path), 0);
}

// Counts regular files directly in the folder, without descending. A folder that does not exist
// yields an empty iteration through the error code, so "no files left" holds whether the folder
// was emptied or removed.
size_t FilesIn(const std::string& dir)
{
    size_t n = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored))
        n += entry.is_regular_file() ? 1 : 0;
    return n;
}

// Puts the archive bounds back after a test changed them.
struct BoundsGuard
{
    // Copied when the guard is made, so the guard has to stand before the test changes a bound.
    // The destructor also runs when an ASSERT leaves the test early, and it restores the two
    // bounds only.
    OptionsIniSettings saved = g_Settings.optionsIni;
    ~BoundsGuard()
    {
        g_Settings.optionsIni.unzipMaxTotalBytes = saved.unzipMaxTotalBytes;
        g_Settings.optionsIni.unzipMaxRatio = saved.unzipMaxRatio;
    }
};

} // namespace

TEST(ZipUnzip, AnArchiveFromDebiansZipExtractsIntoTheSaveArea)
{
    TestFileArea area;
    const std::string work = area.Root() + "/work";
    TestFileArea::WriteFile(work + "/dir/a.txt", "alpha");
    // The length is given because the text starts with a zero byte; without it the string would be
    // empty.
    TestFileArea::WriteFile(work + "/dir/sub/b.bin", std::string("\0\1\2", 3));
    TestFileArea::WriteFile(work + "/empty.txt", "");
    // The cd makes the stored names relative to the work folder, and -r stores an entry for each
    // directory too.
    ASSERT_EQ(Shell("cd " + work + " && zip -q -r " + area.Run() + "/assets/pack.zip dir empty.txt"), 0);

    // The result counts the entries gone through, not the files written: two directories and three
    // files make 5, although empty.txt is skipped.
    EXPECT_EQ(Z("zip_unzip", {"pack.zip", "out"}).Real(), 5.0); // dir/, dir/a.txt, dir/sub/, b.bin, empty.txt
    const std::string out = area.SaveArea() + "out/";
    EXPECT_EQ(TestFileArea::ReadFile(out + "dir/a.txt"), "alpha");
    EXPECT_EQ(TestFileArea::ReadFile(out + "dir/sub/b.bin"), std::string("\0\1\2", 3));
    EXPECT_FALSE(TestFileArea::Exists(out + "empty.txt")); // no data: skipped

    // One the game keeps in its save area wins over the bundle's.
    ASSERT_EQ(Shell("cd " + work + " && zip -q " + area.SaveArea() + "pack.zip empty.txt dir/a.txt"), 0);
    // This archive has two entries and the bundle's has five, so the 2 tells which one was opened.
    // The new destination keeps files of the first extraction from passing the next check.
    EXPECT_EQ(Z("zip_unzip", {"pack.zip", "again"}).Real(), 2.0);
    EXPECT_TRUE(TestFileArea::Exists(area.SaveArea() + "again/dir/a.txt"));

    MainLogCapture log;
    EXPECT_EQ(Z("zip_unzip", {"missing.zip", "out"}).Real(), 0.0);
    EXPECT_NE(log.Text().find("Unable to open " + area.SaveArea() + "missing.zip for decompression\n"),
              std::string::npos);
    // Begins with the letters of a zip signature but has no archive structure behind them, so it
    // fails as an archive and not as a missing file.
    TestFileArea::WriteFile(area.SaveArea() + "broken.zip", "PK not really");
    EXPECT_EQ(Z("zip_unzip", {"broken.zip", "out"}).Real(), 0.0);
}

TEST(ZipUnzip, EntriesNamedOutsideTheDestinationAreRefused)
{
    TestFileArea area;
    // One folder deeper than up.txt, so that "../up.txt" names a real file when zip runs here.
    const std::string work = area.Root() + "/work/inner";
    TestFileArea::WriteFile(work + "/ok.txt", "fine");
    TestFileArea::WriteFile(area.Root() + "/work/up.txt", "climbed");
    // Debian's zip keeps "../" in a name; an absolute name comes from zipfile.
    ASSERT_EQ(Shell("cd " + work + " && zip -q " + area.Run() + "/assets/slip.zip ok.txt ../up.txt"), 0);
    const std::string script = area.Root() + "/abs.py";
    // Mode 'a' adds to the archive zip has just made, so one archive holds all five names. The
    // four backslashes become two in the Python source and one in the stored name, ..\back.txt.
    TestFileArea::WriteFile(script, "import zipfile, sys\n"
                                    "with zipfile.ZipFile(sys.argv[1], 'a') as z:\n"
                                    "    z.writestr('/abs.txt', 'absolute')\n"
                                    "    z.writestr('a/../../deep.txt', 'deep')\n"
                                    "    z.writestr('..\\\\back.txt', 'back')\n");
    ASSERT_EQ(Shell("python3 " + script + " " + area.Run() + "/assets/slip.zip"), 0);

    MainLogCapture log;
    // Refused entries are counted as well: 5 entries, of which ok.txt alone is written.
    EXPECT_EQ(Z("zip_unzip", {"slip.zip", "dest"}).Real(), 5.0);
    EXPECT_EQ(TestFileArea::ReadFile(area.SaveArea() + "dest/ok.txt"), "fine");
    for (const char* name : {"up.txt", "abs.txt", "deep.txt", "back.txt", "dest/abs.txt"})
        EXPECT_FALSE(TestFileArea::Exists(area.SaveArea() + name)) << name;
    EXPECT_FALSE(TestFileArea::Exists("/abs.txt"));
    EXPECT_NE(log.Text().find("UNZIP: entry ../up.txt would be written outside"), std::string::npos);
    EXPECT_NE(log.Text().find("UNZIP: entry /abs.txt would be written outside"), std::string::npos);

    // Both slashes separate parts, whatever the platform. A name may not start at a root or a
    // drive, be empty, or climb above its start even after going down first, as a/../../x does.
    for (const char* name : {"../x", "/x", "\\x", "a/../../x", "a\\..\\..\\x", "..", "C:x", ""})
        EXPECT_FALSE(Zip_EntryNameIsSafe(name)) << name;
    // Two dots count only as a whole part of the path: "a..b" and "..." are ordinary names, and a
    // trailing slash is just a directory.
    for (const char* name : {"x", "a/b/c.txt", "a..b/c", "...", "dir/"})
        EXPECT_TRUE(Zip_EntryNameIsSafe(name)) << name;
}

TEST(ZipUnzip, AnEntryThatWouldInflateTooFarIsSkippedBeforeItIsRead)
{
    TestFileArea area;
    // 64 MiB of zeros deflate to about 64 KB: a thousand times its size.
    MakeArchive(area, area.SaveArea() + "bomb.zip",
                {{"a.txt", "b'alpha'"}, {"bomb.bin", "bytes(64 << 20)"}, {"b.txt", "b'beta'"},
                 {"zeros.bin", "bytes(1 << 20)"}});
    MainLogCapture log;
    // A skipped entry does not end the run: b.txt and zeros.bin come after bomb.bin and are still
    // extracted.
    EXPECT_EQ(Z("zip_unzip", {"bomb.zip", "out"}).Real(), 4.0);
    const std::string out = area.SaveArea() + "out/";
    EXPECT_EQ(TestFileArea::ReadFile(out + "a.txt"), "alpha");
    EXPECT_EQ(TestFileArea::ReadFile(out + "b.txt"), "beta");
    EXPECT_EQ(TestFileArea::ReadFile(out + "zeros.bin"), std::string(1 << 20, '\0')); // small: any ratio
    EXPECT_FALSE(TestFileArea::Exists(out + "bomb.bin"));
    EXPECT_NE(log.Text().find("UNZIP: entry bomb.bin would inflate "), std::string::npos) << log.Text();
    // 67108864 is 64 << 20, the full inflated size.
    EXPECT_NE(log.Text().find(" stored bytes to 67108864, skipped\n"), std::string::npos) << log.Text();
    // Skipping leaves no partial file behind.
    EXPECT_EQ(FilesIn(area.SaveArea() + "__unzip_parts"), 0u);

    // The ratio is a setting.
    BoundsGuard guard;
    // The bomb's ratio of about a thousand is now far below the limit, so the same archive
    // extracts it in full.
    g_Settings.optionsIni.unzipMaxRatio = 100000;
    EXPECT_EQ(Z("zip_unzip", {"bomb.zip", "out"}).Real(), 4.0);
    EXPECT_EQ(std::filesystem::file_size(out + "bomb.bin"), uintmax_t(64) << 20);
}

TEST(ZipUnzip, EntriesPastTheArchiveTotalAreSkipped)
{
    TestFileArea area;
    BoundsGuard guard;
    // Traced: r1 and r2 bring the total to 240000, r3 would make it 360000 and is skipped, and
    // small makes it 240004. A skipped entry therefore does not use up the total. Random bytes
    // hardly deflate, so the ratio bound plays no part here.
    g_Settings.optionsIni.unzipMaxTotalBytes = 300000;
    MakeArchive(area, area.SaveArea() + "three.zip",
                {{"r1", "os.urandom(120000)"}, {"r2", "os.urandom(120000)"}, {"r3", "os.urandom(120000)"},
                 {"small", "b'fits'"}});
    MainLogCapture log;
    EXPECT_EQ(Z("zip_unzip", {"three.zip", "out"}).Real(), 4.0);
    const std::string out = area.SaveArea() + "out/";
    EXPECT_EQ(std::filesystem::file_size(out + "r1"), 120000u);
    EXPECT_EQ(std::filesystem::file_size(out + "r2"), 120000u);
    EXPECT_FALSE(TestFileArea::Exists(out + "r3"));
    EXPECT_EQ(TestFileArea::ReadFile(out + "small"), "fits");
    EXPECT_NE(log.Text().find("UNZIP: entry r3 would pass the 300000 bytes one archive may write, skipped\n"),
              std::string::npos)
        << log.Text();
}

TEST(ZipUnzip, WhatAKilledExtractionLeftIsRemovedWhenTheNextStarts)
{
    TestFileArea area;
    const std::string parts = area.SaveArea() + "__unzip_parts/";
    // A process that is gone (ids never reach this far) and one that runs.
    TestFileArea::WriteFile(parts + "999999999.0.part", std::string(4096, 'x'));
    // The parent process is alive and is not this one, so its file stands for an extraction still
    // going on elsewhere. The number before the first dot is what tells the owner.
    TestFileArea::WriteFile(parts + std::to_string(getppid()) + ".3.part", "in use");
    MakeArchive(area, area.SaveArea() + "one.zip", {{"a.txt", "b'alpha'"}});
    EXPECT_EQ(Z("zip_unzip", {"one.zip", "out"}).Real(), 1.0);
    EXPECT_EQ(TestFileArea::ReadFile(area.SaveArea() + "out/a.txt"), "alpha");
    EXPECT_FALSE(TestFileArea::Exists(parts + "999999999.0.part"));
    EXPECT_TRUE(TestFileArea::Exists(parts + std::to_string(getppid()) + ".3.part"));
    // The one file left is the parent's, so the part file of this extraction is gone too.
    EXPECT_EQ(FilesIn(parts), 1u);

    // An archive reached through a link out of the save area is not opened.
    MakeArchive(area, area.Root() + "/outside.zip", {{"x.txt", "b'x'"}});
    // The link itself lies in the save area but its target does not, so the check must follow the
    // link and not just compare the path's text.
    std::filesystem::create_symlink(area.Root() + "/outside.zip", area.SaveArea() + "linked.zip");
    EXPECT_EQ(Z("zip_unzip", {"linked.zip", "out"}).Real(), 0.0);
    EXPECT_FALSE(TestFileArea::Exists(area.SaveArea() + "out/x.txt"));
}

TEST(LoadCsv, QuotedFieldsBecomeStringCellsOfANewGrid)
{
    TestFileArea area;
    // Four line ends after the header's text give three rows, because the blank line is dropped.
    // The widest row sets the width of 3, a comma inside quotes does not split, and a doubled
    // quote stands for one.
    area.WriteBundleFile("table.csv", "a,b,c\r\n\r\n\"x, y\", z,\"say \"\"hi\"\"\"\r\n1,2\n");
    const int32_t grid = int32_t(Z("load_csv", {"table.csv"}).Real());
    ASSERT_GE(grid, 0);
    CDS_Grid* g = DsGrid_Find(grid);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(Z("ds_grid_width", {grid}).Real(), 3.0);
    EXPECT_EQ(Z("ds_grid_height", {grid}).Real(), 3.0);
    EXPECT_EQ(Z("ds_grid_get", {grid, 0, 1}).Text(), "x, y");
    // The space after the comma belongs to the field; nothing is trimmed.
    EXPECT_EQ(Z("ds_grid_get", {grid, 1, 1}).Text(), " z");
    EXPECT_EQ(Z("ds_grid_get", {grid, 2, 1}).Text(), "say \"hi\"");
    EXPECT_EQ(Z("ds_grid_get", {grid, 1, 2}).Text(), "2");
    EXPECT_EQ(Z("ds_grid_get", {grid, 2, 2}).Kind(), uint32_t(KIND_REAL)); // missing field: initial value
    Z("ds_grid_destroy", {grid});

    // A missing file is an ordinary result of -1, while an argument that is no string raises an
    // error.
    EXPECT_EQ(Z("load_csv", {"none.csv"}).Real(), -1.0);
    EXPECT_EQ(FileError("load_csv", {5}), "load_csv - parameter should be a filename");
}
