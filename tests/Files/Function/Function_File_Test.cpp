// The file family: its registration table, numbered binary and text files
// over the save area and the bundle (slots, modes, line ends and their
// errors), the file system builtins and the sandbox they stay in, file_find,
// the filename_* builtins, the command-line tokens and the environment.
#include "Function_FileTestSupport.h"

#include "Files/Code/Code_Builtin.h"
#include "Files/Function/Function_File.h"
#include "Files/Function/Function_Http.h"
#include "Files/Runner/Runner_CommandLine.h"
#include "Files/Support/Support_FileSlots.h"
#include "TestSupport/TestFileArea.h"
#include "TestSupport/TestLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using namespace fntest;

namespace
{

// InitHttpFunctions goes in as an argument because the http entries belong in the middle of the
// table, between environment_get_variable and ini_open; the order check below depends on that.
void RegisterFileFamily()
{
    InitFileFunctions(InitHttpFunctions);
}

// Goes through FileCall, which first registers whichever families are missing, so a test still
// works after the registration test has emptied the table.
Value F(const char* name, std::initializer_list<Value> args = {})
{
    return FileCall(name, args);
}
// Returns the text of the error the call raised, or an empty string if the call was accepted, as
// closing text slot 5 shows below.
std::string E(const char* name, std::initializer_list<Value> args = {})
{
    return FileError(name, args);
}

// Builtins hand slot numbers back as reals. A failed open comes through as -1, so it shows up in
// the calls that follow rather than here.
int Slot(const Value& v)
{
    return int(v.Real());
}

// Gives each test its own file area and empty slot tables. SetUp clears the slots so that
// numbering starts at 1 again, which the tests rely on when they expect exact slot numbers.
// TearDown runs before the area member is destroyed, so files left open are closed while their
// directories still exist.
class FileBuiltins : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureFileFamily();
        FileSlots_Clear();
    }
    void TearDown() override { FileSlots_CloseAll(); }
    // The name is appended directly, so SaveArea() has to end in a slash. A file that does not
    // exist reads as "<missing>", which some tests compare against.
    std::string Save(const std::string& name) const { return TestFileArea::ReadFile(area.SaveArea() + name); }
    TestFileArea area;
};

} // namespace

// Pins names, argument counts and order together: an entry that is moved, added or given another
// count fails the comparison. It uses no fixture, because it needs a table holding this family
// alone.
TEST(FileRegistration, TheFamilyRegistersItsSixtyFourBuiltinsInOrder)
{
    using Table = std::vector<std::pair<std::string, int>>;
    const Table expected = {
        {"file_bin_open", 2},
        {"file_bin_rewrite", 1},
        {"file_bin_close", 1},
        {"file_bin_seek", 2},
        {"file_bin_size", 1},
        {"file_bin_position", 1},
        {"file_bin_read_byte", 1},
        {"file_bin_write_byte", 2},
        {"file_text_open_from_string", 1},
        {"file_text_open_read", 1},
        {"file_text_open_write", 1},
        {"file_text_open_append", 1},
        {"file_text_close", 1},
        {"file_text_read_string", 1},
        {"file_text_read_real", 1},
        {"file_text_readln", 1},
        {"file_text_eof", 1},
        {"file_text_eoln", 1},
        {"file_text_write_string", 2},
        {"file_text_write_real", 2},
        {"file_text_writeln", 1},
        {"file_exists", 1},
        {"file_delete", 1},
        {"file_rename", 2},
        {"file_copy", 2},
        {"directory_exists", 1},
        {"directory_create", 1},
        {"directory_destroy", 1},
        {"file_attributes", 2},
        {"file_find_first", 2},
        {"file_find_next", 0},
        {"file_find_close", 0},
        {"filename_name", 1},
        {"filename_path", 1},
        {"filename_dir", 1},
        {"filename_drive", 1},
        {"filename_ext", 1},
        {"filename_change_ext", 2},
        {"parameter_count", 0},
        {"parameter_string", 1},
        {"environment_get_variable", 1},
        {"http_get", 1},
        {"http_post_string", 2},
        {"http_get_file", 2},
        {"http_request", 4},
        {"http_get_request_crossorigin", 0},
        {"http_set_request_crossorigin", 1},
        {"ini_open", 1},
        {"ini_open_from_string", 1},
        {"ini_close", 0},
        {"ini_read_string", 3},
        {"ini_read_real", 3},
        {"ini_write_string", 3},
        {"ini_write_real", 3},
        {"ini_key_exists", 2},
        {"ini_section_exists", 1},
        {"ini_key_delete", 2},
        {"ini_section_delete", 1},
        {"json_encode", 1},
        {"json_decode", 1},
        {"json_stringify", 1},
        {"json_parse", 1},
        {"load_csv", 1},
        {"zip_unzip", 2},
    };
    ASSERT_EQ(expected.size(), 64u);
    // Entries registered by earlier tests would otherwise show up in the table read back below and
    // shift the order.
    Builtin_FreeAll();
    RegisterFileFamily();
    Table actual;
    for (int i = 0; i < Builtin_Count(); ++i)
    {
        BuiltinEntry* entry = nullptr;
        BuiltinFn fn = nullptr;
        int argc = 0;
        GetBuiltinEntry(i, &entry, &fn, &argc);
        // The name is copied into a std::string, so the comparison can run after the table has
        // been freed.
        actual.emplace_back(entry->name, argc);
    }
    Builtin_FreeAll(); // the other tests register what they need again
    EXPECT_EQ(actual, expected);
}

TEST_F(FileBuiltins, BinaryFilesWriteReadSeekAndRewriteInTheSaveArea)
{
    // Mode 1 creates the file, and the data directory along with it. With the slots cleared, the
    // first open gets slot 1; 0 is not a valid slot.
    const int f = Slot(F("file_bin_open", {"data/b.bin", 1}));
    EXPECT_EQ(f, 1);
    // Only the low byte of a value is stored: 0x1FF ends up as 0xFF, so four writes give four
    // bytes.
    for (int byte : {1, 2, 0x1FF, 4})
        F("file_bin_write_byte", {f, byte});
    EXPECT_EQ(F("file_bin_size", {f}).Real(), 4.0);
    EXPECT_EQ(F("file_bin_position", {f}).Real(), 4.0);
    // Write-only: reading raises.
    EXPECT_EQ(E("file_bin_read_byte", {f}), "Error reading byte.");
    F("file_bin_close", {f});
    EXPECT_EQ(Save("data/b.bin"), std::string("\x01\x02\xFF\x04", 4));

    const int r = Slot(F("file_bin_open", {"data/b.bin", 0}));
    EXPECT_EQ(F("file_bin_read_byte", {r}).Real(), 1.0);
    // A negative offset is clamped to the start of the file instead of raising an error.
    F("file_bin_seek", {r, -5});
    EXPECT_EQ(F("file_bin_position", {r}).Real(), 0.0);
    // Offset 2 holds 0xFF, which must come back as 255 and not as -1: bytes are read unsigned.
    F("file_bin_seek", {r, 2});
    EXPECT_EQ(F("file_bin_read_byte", {r}).Real(), 255.0);
    F("file_bin_write_byte", {r, 9}); // read-only: nothing written
    // The refused write did not move the position either, so this read gets the last byte, at
    // offset 3, and the next one is past the end.
    EXPECT_EQ(F("file_bin_read_byte", {r}).Real(), 4.0);
    EXPECT_EQ(E("file_bin_read_byte", {r}), "Error reading byte."); // past the end
    F("file_bin_close", {r});

    // Mode 2 reads and writes; rewrite empties the file and switches to writing.
    const int u = Slot(F("file_bin_open", {"data/b.bin", 2}));
    F("file_bin_seek", {u, 1});
    F("file_bin_write_byte", {u, 7});
    // Reads and writes share one position. The write at offset 1 moved it to 2, where the 0xFF
    // from the first part still stands.
    EXPECT_EQ(F("file_bin_read_byte", {u}).Real(), 255.0);
    F("file_bin_rewrite", {u});
    EXPECT_EQ(F("file_bin_size", {u}).Real(), 0.0);
    F("file_bin_write_byte", {u, 5});
    F("file_bin_close", {u});
    EXPECT_EQ(Save("data/b.bin"), "\x05");

    // Any other mode opens for both, but neither reads nor writes.
    const int odd = Slot(F("file_bin_open", {"data/b.bin", 5}));
    EXPECT_EQ(E("file_bin_read_byte", {odd}), "Error reading byte.");
    F("file_bin_write_byte", {odd, 1});
    F("file_bin_close", {odd});
    // Opening in an odd mode does not truncate: the single byte left by the rewrite survives both
    // the open and the refused write.
    EXPECT_EQ(Save("data/b.bin"), "\x05");
}

TEST_F(FileBuiltins, BinaryFilesComeFromTheBundleAndGoBackIntoTheSaveArea)
{
    area.WriteBundleFile("level.bin", "AB");
    // The name is matched without regard to case, and the copy in the save area takes the bundle's
    // spelling, level.bin.
    const int f = Slot(F("file_bin_open", {"Level.bin", 2}));
    EXPECT_EQ(F("file_bin_read_byte", {f}).Real(), 'A');
    // The read moved the position to 1, so 'Z' replaces 'B'. The save area then gets the whole
    // file, "AZ", not just the changed byte, while the bundle keeps "AB".
    F("file_bin_write_byte", {f, 'Z'});
    F("file_bin_close", {f});
    EXPECT_EQ(TestFileArea::ReadFile(area.Run() + "/assets/level.bin"), "AB");
    EXPECT_EQ(Save("level.bin"), "AZ");

    MainLogCapture log;
    // A file that cannot be opened gives -1 and a log line, not a raised error.
    EXPECT_EQ(F("file_bin_open", {"missing.bin", 0}).Real(), -1.0);
    EXPECT_NE(log.Text().find("Error opening binary file missing.bin\n"), std::string::npos);
}

TEST_F(FileBuiltins, SlotsAndStatesRaiseTheirErrors)
{
    // Slots run from 1 to 31. All of them stay open for the rest of this test, so the 32nd open
    // has nowhere to go.
    for (int i = 1; i <= 31; ++i)
        EXPECT_EQ(F("file_bin_open", {"f" + std::to_string(i), 1}).Real(), double(i));
    EXPECT_EQ(E("file_bin_open", {"one_more", 1}), "Cannot open another file (maximum exceeded).");
    // Text files have slots of their own.
    EXPECT_EQ(F("file_text_open_write", {"t.txt"}).Real(), 1.0);
    // The lowest free slot is handed out next; with only 7 free, the new file gets 7.
    F("file_bin_close", {7});
    EXPECT_EQ(F("file_bin_open", {"again", 1}).Real(), 7.0);

    // The calls run while this list is being built, in the order written. By then binary slots 1
    // to 31 are all open, so the binary cases have to use numbers out of range. Text slot 1 is
    // open for writing, so reading from it fails on its mode, while slot 2 fails because it is
    // closed; both give the same message.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {E("file_bin_close", {0}), "Trying to close unopened file."},
        {E("file_bin_close", {32}), "Trying to close unopened file."},
        {E("file_bin_rewrite", {-1}), "Trying to rewrite unopened file."},
        {E("file_bin_seek", {40, 0}), "File is not opened."},
        {E("file_bin_size", {0}), "File is not opened."},
        {E("file_bin_position", {33}), "File is not opened."},
        {E("file_bin_read_byte", {0}), "File is not opened."},
        {E("file_bin_write_byte", {0, 1}), "File is not opened."},
        {E("file_text_close", {0}), "Trying to close text file that has not been opened."},
        {E("file_text_close", {32}), "Trying to close text file that has not been opened."},
        {E("file_text_close", {5}), ""}, // closed slot in range: accepted
        {E("file_text_read_string", {1}), "File is not opened for reading."},
        {E("file_text_read_real", {2}), "File is not opened for reading."},
        {E("file_text_readln", {1}), "File is not opened for reading."},
        {E("file_text_eof", {1}), "File is not opened for reading."},
        {E("file_text_eoln", {1}), "File is not opened for reading."},
        {E("file_text_write_string", {2, "x"}), "File not opened for writing."},
        {E("file_text_write_real", {0, 1}), "File not opened for writing."},
        {E("file_text_writeln", {3}), "File not opened for writing."},
    };
    for (const auto& [actual, expected] : cases)
        EXPECT_EQ(actual, expected);
}

TEST_F(FileBuiltins, TextFilesWriteCrLfLineEndsAndReadLinesBack)
{
    const int w = Slot(F("file_text_open_write", {"notes/a.txt"}));
    // A bare line feed is written as CR LF, whereas the CR LF already present in "x\r\ny" is not
    // doubled.
    F("file_text_write_string", {w, "a\nb"});
    F("file_text_writeln", {w});
    // Writing a real adds a space after it, which keeps the number apart from the text that
    // follows: "2.5 x" in the file.
    F("file_text_write_real", {w, 2.5});
    F("file_text_write_string", {w, "x\r\ny"});
    F("file_text_close", {w});
    EXPECT_EQ(Save("notes/a.txt"), "a\r\nb\r\n2.5 x\r\ny");

    const int r = Slot(F("file_text_open_from_string", {"ab\ncd\n 12.5xyz"}));
    EXPECT_EQ(F("file_text_read_string", {r}).Text(), "ab");
    // read_string stops in front of the line end and leaves it unread, so eoln is true here and
    // readln returns just that line end.
    EXPECT_EQ(F("file_text_eoln", {r}).Real(), 1.0);
    EXPECT_EQ(F("file_text_readln", {r}).Text(), "\n");
    EXPECT_EQ(F("file_text_read_string", {r}).Text(), "cd");
    F("file_text_readln", {r});
    // Skips the leading space, reads 12.5 and stops at the first character that cannot belong to
    // the number, leaving "xyz" for the next read.
    EXPECT_EQ(F("file_text_read_real", {r}).Real(), 12.5);
    EXPECT_EQ(F("file_text_eof", {r}).Real(), 0.0);
    EXPECT_EQ(F("file_text_read_string", {r}).Text(), "xyz");
    EXPECT_EQ(F("file_text_eof", {r}).Real(), 1.0);
    EXPECT_EQ(F("file_text_readln", {r}).Text(), ""); // at the end: empty, not the end marker
    EXPECT_EQ(F("file_text_read_string", {r}).Text(), "");
    F("file_text_close", {r});

    // A byte-order mark is skipped; 0xFF bytes stay out of read_string.
    area.WriteBundleFile("bom.txt", "\xEF\xBB\xBFhi\xFFthere\r\nnext");
    const int b = Slot(F("file_text_open_read", {"bom.txt"}));
    EXPECT_EQ(F("file_text_read_string", {b}).Text(), "hithere");
    // readln returns the line end as it stands in the file, here both characters. The last line
    // has none, so "next" comes back bare.
    EXPECT_EQ(F("file_text_readln", {b}).Text(), "\r\n");
    EXPECT_EQ(F("file_text_readln", {b}).Text(), "next");
    F("file_text_close", {b});

    MainLogCapture log;
    EXPECT_EQ(F("file_text_open_read", {"nothing.txt"}).Real(), -1.0);
    EXPECT_NE(log.Text().find("ERROR!!! :: Failed to open file: nothing.txt\n"), std::string::npos);
    // A real instead of a string is turned down with -1 and a log line; it is not converted to the
    // text "3".
    EXPECT_EQ(F("file_text_open_from_string", {3}).Real(), -1.0);
    EXPECT_NE(log.Text().find("ERROR!!! :: wrong type for filename\n"), std::string::npos);
}

TEST_F(FileBuiltins, AppendingToABundleFileContinuesItInTheSaveArea)
{
    area.WriteBundleFile("log.txt", "first\r\n");
    // The bundle's text has to be carried into the save area first, or the saved file would hold
    // only "second".
    const int a = Slot(F("file_text_open_append", {"log.txt"}));
    F("file_text_write_string", {a, "second"});
    F("file_text_close", {a});
    EXPECT_EQ(Save("log.txt"), "first\r\nsecond");
    // Now that a saved copy exists, it is the one continued. Starting from the bundle again would
    // lose "second".
    const int again = Slot(F("file_text_open_append", {"log.txt"}));
    F("file_text_writeln", {again});
    F("file_text_close", {again});
    EXPECT_EQ(Save("log.txt"), "first\r\nsecond\r\n");
    EXPECT_EQ(TestFileArea::ReadFile(area.Run() + "/assets/log.txt"), "first\r\n");
}

TEST_F(FileBuiltins, FilesLeftOpenReachTheSaveAreaAtShutdown)
{
    const int t = Slot(F("file_text_open_write", {"left.txt"}));
    F("file_text_write_string", {t, "kept"});
    const int b = Slot(F("file_bin_open", {"left.bin", 1}));
    F("file_bin_write_byte", {b, 65});
    // Neither file was closed by the test, so shutdown itself has to write out what is pending and
    // free both slots.
    FileFunctions_Shutdown();
    EXPECT_EQ(Save("left.txt"), "kept");
    EXPECT_EQ(Save("left.bin"), "A");
    EXPECT_EQ(FileSlots_OpenTextCount(), 0);
    EXPECT_EQ(FileSlots_OpenBinaryCount(), 0);
}

TEST_F(FileBuiltins, ExistsDeleteRenameAndCopyWorkOnTheSaveAreaAndTheBundle)
{
    area.WriteBundleFile("shipped.txt", "bundle");
    TestFileArea::WriteFile(area.SaveArea() + "mine.txt", "save");
    EXPECT_EQ(F("file_exists", {"shipped.txt"}).Real(), 1.0);
    // Names in the save area are found without regard to case too.
    EXPECT_EQ(F("file_exists", {"MINE.TXT"}).Real(), 1.0);
    EXPECT_EQ(F("file_exists", {"none.txt"}).Real(), 0.0);

    // The bundle is read-only.
    EXPECT_EQ(F("file_delete", {"shipped.txt"}).Real(), 0.0);
    EXPECT_TRUE(TestFileArea::Exists(area.Run() + "/assets/shipped.txt"));

    // Copy reports success as 0 and failure as -1, unlike delete and rename, which return 1 on
    // success. It also creates the missing copies directory.
    EXPECT_EQ(F("file_copy", {"shipped.txt", "copies/s.txt"}).Real(), 0.0);
    EXPECT_EQ(Save("copies/s.txt"), "bundle");
    EXPECT_EQ(F("file_rename", {"mine.txt", "renamed.txt"}).Real(), 1.0);
    EXPECT_EQ(Save("renamed.txt"), "save");
    EXPECT_EQ(F("file_exists", {"mine.txt"}).Real(), 0.0);
    // Without the old name in the save area the result is left as it was.
    EXPECT_EQ(F("file_rename", {"shipped.txt", "x.txt"}).Kind(), uint32_t(KIND_UNDEFINED));
    EXPECT_EQ(F("file_delete", {"renamed.txt"}).Real(), 1.0);
    EXPECT_EQ(F("file_delete", {"renamed.txt"}).Real(), 0.0);

    MainLogCapture log;
    EXPECT_EQ(F("file_copy", {"none.txt", "y.txt"}).Real(), -1.0);
    EXPECT_NE(log.Text().find("Unable to open source file none.txt\n"), std::string::npos);
}

TEST_F(FileBuiltins, DeleteRenameAndCopyReachNothingOutsideTheSaveAreaAndTheBundle)
{
    // Files beside and above the save area, named every way a game could.
    const std::string outside = area.Root() + "/victim.txt";
    const std::string besideArea = area.Home() + "/.config/victim.txt";
    TestFileArea::WriteFile(outside, "outside");
    TestFileArea::WriteFile(besideArea, "beside");
    const std::vector<std::string> names = {outside,
                                            "../victim.txt",
                                            "../../../victim.txt",
                                            "..\\victim.txt",
                                            "/" + std::string("../victim.txt"),
                                            "sub/../../victim.txt"};
    // Each name is tried as the target of a delete, the source of a rename, and both the target
    // and the source of a copy. No victim.txt may exist inside the save area yet: names with dots
    // are brought back inside it, so such a file would be found and these calls would act on it.
    for (const std::string& name : names)
    {
        F("file_delete", {name});
        F("file_rename", {name, "taken.txt"});
        F("file_copy", {"../victim.txt", name});
        F("file_copy", {name, "copied.txt"});
    }
    EXPECT_EQ(TestFileArea::ReadFile(outside), "outside");
    EXPECT_EQ(TestFileArea::ReadFile(besideArea), "beside");
    // If an outside file had been read or moved, its text would have turned up under one of these
    // two names.
    EXPECT_EQ(Save("copied.txt"), "<missing>");
    EXPECT_EQ(Save("taken.txt"), "<missing>");
    // A name with dots still names a file inside the area.
    TestFileArea::WriteFile(area.SaveArea() + "victim.txt", "inside");
    // The leading dots are dropped, so this deletes victim.txt in the save area and returns 1,
    // while the file beside the area keeps its text.
    EXPECT_EQ(F("file_delete", {"../victim.txt"}).Real(), 1.0);
    EXPECT_EQ(TestFileArea::ReadFile(besideArea), "beside");
}

TEST_F(FileBuiltins, DirectoriesAndFileFindCoverTheSaveAreaThenTheBundle)
{
    EXPECT_EQ(F("directory_exists", {"saves"}).Real(), 0.0);
    // Creates the parent directory as well: saves did not exist before this call.
    EXPECT_EQ(F("directory_create", {"saves/slot1"}).Real(), 1.0);
    EXPECT_EQ(F("directory_exists", {"saves"}).Real(), 1.0);
    area.WriteBundleFile("levels/one.lvl", "1");
    EXPECT_EQ(F("directory_exists", {"levels"}).Real(), 1.0);
    F("directory_destroy", {"saves"}); // not offered: the directory stays
    EXPECT_EQ(F("directory_exists", {"saves"}).Real(), 1.0);
    EXPECT_EQ(F("file_attributes", {"saves", 0}).Real(), 0.0);

    TestFileArea::WriteFile(area.SaveArea() + "a.txt", "");
    TestFileArea::WriteFile(area.SaveArea() + "b.txt", "");
    TestFileArea::WriteFile(area.SaveArea() + "c.dat", "");
    area.WriteBundleFile("z.txt", "");
    std::vector<std::string> found;
    // An empty string marks the end of the search, so the loop needs no separate count or flag.
    for (std::string name = F("file_find_first", {"*.txt", 0}).Text(); !name.empty();
         name = F("file_find_next").Text())
        found.push_back(name);
    const std::string save = area.SaveArea();
    // Matches from the save area come first, with their full path; those from the bundle follow,
    // starting with assets/. The pattern leaves out c.dat.
    EXPECT_EQ(found, (std::vector<std::string>{save + "a.txt", save + "b.txt", "assets/z.txt"}));
    EXPECT_EQ(F("file_find_next").Text(), "");
    F("file_find_close");
    EXPECT_EQ(F("file_find_next").Text(), "");
    EXPECT_EQ(F("file_find_first", {"*.none", 0}).Text(), "");
}

TEST_F(FileBuiltins, FileNamePartsFollowTheirRules)
{
    // filename_path and filename_dir look up a bare name on disk: alone.txt exists and gives the
    // save area, while unknown.txt gives an empty string.
    TestFileArea::WriteFile(area.SaveArea() + "alone.txt", "");
    // Both kinds of slash separate directories. In filename_change_ext the new extension replaces
    // the old one exactly as given, so "a/b.txt" with "png" becomes "a/bpng". A name without an
    // extension gets the dot added if it is missing, so "a/b" with "png" becomes "a/b.png", and an
    // empty extension leaves it unchanged.
    const std::vector<std::pair<Value, std::string>> cases = {
        {F("filename_name", {"a/b\\c.txt"}), "c.txt"},
        {F("filename_name", {"plain"}), "plain"},
        {F("filename_path", {"dir/file.txt"}), "dir/"},
        {F("filename_path", {"a\\b\\c"}), "a\\b\\"},
        {F("filename_path", {""}), ""},
        {F("filename_path", {"alone.txt"}), area.SaveArea()},
        {F("filename_path", {"unknown.txt"}), ""},
        {F("filename_dir", {"dir/file.txt"}), "dir"},
        {F("filename_dir", {"unknown.txt"}), ""},
        {F("filename_drive", {"c:/x"}), "c:/x"},
        {F("filename_ext", {"a/b.tar.gz"}), ".gz"},
        {F("filename_ext", {"noext"}), ""},
        {F("filename_change_ext", {"a/b.txt", ".png"}), "a/b.png"},
        {F("filename_change_ext", {"a/b", "png"}), "a/b.png"},
        {F("filename_change_ext", {"a/b.txt", "png"}), "a/bpng"},
        {F("filename_change_ext", {"a/b", ".png"}), "a/b.png"},
        {F("filename_change_ext", {"a/b", ""}), "a/b"},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(value.Text(), expected);
    // filename_dir gives the same directory as filename_path without the final slash, hence the
    // last character cut from the expected text.
    EXPECT_EQ(F("filename_dir", {"alone.txt"}).Text(), area.SaveArea().substr(0, area.SaveArea().size() - 1));
    EXPECT_EQ(E("filename_path", {Value()}), "null string passed to filename_path");
    EXPECT_EQ(E("filename_dir", {Value()}), "null string passed to filename_dir");
}

TEST_F(FileBuiltins, ParametersAndTheEnvironmentAreThereForTheGame)
{
    // Quotes keep "my game.unx" together as one token and are removed, which makes four tokens,
    // numbered from 0. Indexes outside 0 to 3 give an empty string instead of an error.
    Runner_ParseCommandLine("-game \"my game.unx\" -custom 5");
    EXPECT_EQ(F("parameter_count").Real(), 4.0);
    EXPECT_EQ(F("parameter_string", {0}).Text(), "-game");
    EXPECT_EQ(F("parameter_string", {1}).Text(), "my game.unx");
    EXPECT_EQ(F("parameter_string", {3}).Text(), "5");
    EXPECT_EQ(F("parameter_string", {4}).Text(), "");
    EXPECT_EQ(F("parameter_string", {-1}).Text(), "");
    // The value contains spaces and an equals sign to show that it is returned whole. Removing the
    // variable afterwards keeps it from later tests in the same process and shows that an unset
    // one reads as empty.
    setenv("TALVEXION_TEST_VARIABLE", "value = 1", 1);
    EXPECT_EQ(F("environment_get_variable", {"TALVEXION_TEST_VARIABLE"}).Text(), "value = 1");
    unsetenv("TALVEXION_TEST_VARIABLE");
    EXPECT_EQ(F("environment_get_variable", {"TALVEXION_TEST_VARIABLE"}).Text(), "");
}
