// The ini_* builtins over IniFile: reading, changing and writing back in
// the file's order and quoting, values that hold quotes or line breaks, the
// flush command, the errors without an open ini, and a file that another
// program (Python's configparser) wrote.
#include "Function_FileTestSupport.h"

#include "Files/Code/Code_Builtin.h"
#include "Files/Function/Function_File.h"
#include "Files/Function/Function_Http.h"
#include "Files/Support/Support_IniFile.h"
#include "TestSupport/TestFileArea.h"
#include "TestSupport/TestLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace fntest;

namespace
{

Value I(const char* name, std::initializer_list<Value> args = {})
{
    return FileCall(name, args);
}
// For calls that must raise: gives the error's text, which the test compares whole.
std::string E(const char* name, std::initializer_list<Value> args = {})
{
    return FileError(name, args);
}

// TearDown closes the ini because the open one outlives a test's body and would otherwise still be
// open in the next test. It runs before area is destroyed, so a late write still finds its folder.
class IniBuiltins : public ::testing::Test
{
protected:
    void TearDown() override { File_CloseIni(); }
    // A file that isn't there reads as "<missing>", which lets a test tell "not written yet" from
    // "written empty".
    std::string Save(const std::string& name) const { return TestFileArea::ReadFile(area.SaveArea() + name); }
    TestFileArea area;
};

} // namespace

TEST_F(IniBuiltins, AChangedFileIsWrittenBackWithItsListsReversedAndValuesQuoted)
{
    // Single quotes, spaces around the equals sign and a trailing comment are all lost on writing
    // back, so a rewritten file can't be mistaken for this one.
    area.WriteBundleFile("config.ini", "[a]\r\nx=1\r\n[b]\r\ny = 'two words' ; c");
    I("ini_open", {"config.ini"});
    EXPECT_EQ(I("ini_read_string", {"b", "y", ""}).Text(), "two words");
    // The number 1 is stored as text and comes out as "1" in quotes. Sections read as a, b are
    // written as b, a.
    I("ini_write_string", {"a", "x", 1});
    EXPECT_EQ(I("ini_close").Text(), "[b]\r\ny=\"two words\"\r\n[a]\r\nx=\"1\"\r\n");
    // Written into the save area; the bundle's copy stays.
    EXPECT_EQ(Save("config.ini"), "[b]\r\ny=\"two words\"\r\n[a]\r\nx=\"1\"\r\n");
    EXPECT_EQ(TestFileArea::ReadFile(area.Run() + "/assets/config.ini"),
              "[a]\r\nx=1\r\n[b]\r\ny = 'two words' ; c");

    // Unchanged: closing writes nothing.
    TestFileArea::WriteFile(area.SaveArea() + "same.ini", "[s]\nk=v\n");
    I("ini_open", {"same.ini"});
    // The returned text is laid out anew with quotes and CRLF even when nothing changed. The file
    // on disk keeps its bare v and LF, which shows that closing did not write.
    EXPECT_EQ(I("ini_close").Text(), "[s]\r\nk=\"v\"\r\n");
    EXPECT_EQ(Save("same.ini"), "[s]\nk=v\n");
}

TEST_F(IniBuiltins, ParsingKeepsKeysAfterCommentsAndDropsKeysWithoutValues)
{
    I("ini_open_from_string", {"junk before\n[s]\n# comment\nkey=value\nempty=\nnext = v ; note\nname = w\n"
                               "[t]\n\"quoted\"=\"a;b#c\"\n"});
    // The braced list is evaluated from top to bottom, before any key is changed below. An
    // unquoted value ends before its comment ("v ; note" gives "v"), while a quoted one keeps ;
    // and #. Quotes around a key stay part of its name. A default given as a number comes back as
    // text: 5 as "5", 2.5 as "2.50".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {I("ini_read_string", {"s", "key", "-"}).Text(), "value"},
        {I("ini_read_string", {"s", "empty", "-"}).Text(), "-"},
        {I("ini_read_string", {"s", "next", "-"}).Text(), "v"},
        {I("ini_read_string", {"s", "name", "-"}).Text(), "w"},
        {I("ini_read_string", {"t", "\"quoted\"", "-"}).Text(), "a;b#c"},
        {I("ini_read_string", {"s", "missing", 5}).Text(), "5"},
        {I("ini_read_string", {"s", "missing", 2.5}).Text(), "2.50"},
    };
    for (const auto& [actual, expected] : cases)
        EXPECT_EQ(actual, expected);
    EXPECT_EQ(I("ini_key_exists", {"s", "empty"}).Real(), 0.0);
    EXPECT_EQ(I("ini_section_exists", {"t"}).Real(), 1.0);
    // The default is for missing keys alone: key is there with the text "value", which is no
    // number, so the result is 0 and not 3.
    EXPECT_EQ(I("ini_read_real", {"s", "key", 3}).Real(), 0.0);
    EXPECT_EQ(I("ini_read_real", {"s", "missing", 3}).Real(), 3.0);

    // Writing to a section that does not exist makes it. The real is stored as text with six
    // decimals.
    I("ini_write_real", {"n", "r", 1.5});
    EXPECT_EQ(I("ini_read_string", {"n", "r", ""}).Text(), "1.500000");
    EXPECT_EQ(I("ini_read_real", {"n", "r", 0}).Real(), 1.5);
    I("ini_key_delete", {"s", "key"});
    // What is left is s with next and name, then the newer n. Closing writes that in reverse: n
    // before s, and name before next.
    I("ini_section_delete", {"t"});
    EXPECT_EQ(I("ini_key_exists", {"s", "key"}).Real(), 0.0);
    EXPECT_EQ(I("ini_section_exists", {"t"}).Real(), 0.0);
    // Made from text: no name, so nothing is written anywhere.
    EXPECT_EQ(I("ini_close").Text(), "[n]\r\nr=\"1.500000\"\r\n[s]\r\nname=\"w\"\r\nnext=\"v\"\r\n");
}

TEST_F(IniBuiltins, ValuesHoldingQuotesReadBackTheSameAndLineBreaksAreRefused)
{
    // One value for each quoting problem: double quotes, a single quote, both kinds together,
    // outer spaces that must survive, and the empty text.
    const std::vector<std::string> values = {"say \"hi\"", "it's", "both \"and' here", "  padded  ", ""};
    I("ini_open", {"quotes.ini"});
    for (size_t i = 0; i < values.size(); ++i)
        I("ini_write_string", {"q", "k" + std::to_string(i), values[i]});
    {
        // A refused value raises nothing; the log line naming its key and section is the only
        // sign, so the log is captured around these two writes.
        MainLogCapture log;
        I("ini_write_string", {"q", "broken", "two\nlines"});
        I("ini_write_string", {"q", "both", "\"and' ; x"});
        EXPECT_NE(log.Text().find("IniFile: the value of broken in [q]"), std::string::npos);
        EXPECT_NE(log.Text().find("IniFile: the value of both in [q]"), std::string::npos);
    }
    I("ini_close");
    // Closing and opening again makes the values pass through the writer and the parser instead of
    // being read from memory.
    I("ini_open", {"quotes.ini"});
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(I("ini_read_string", {"q", "k" + std::to_string(i), "<none>"}).Text(), values[i]) << i;
    EXPECT_EQ(I("ini_key_exists", {"q", "broken"}).Real(), 0.0);
    EXPECT_EQ(I("ini_key_exists", {"q", "both"}).Real(), 0.0);
}

TEST_F(IniBuiltins, TheFlushCommandWritesAtOnceAndStoresNothing)
{
    I("ini_open", {"flush.ini"});
    I("ini_write_string", {"main", "a", "1"});
    // Writes stay in memory until a flush, a close or the shutdown.
    EXPECT_EQ(Save("flush.ini"), "<missing>");
    // Section, key and value together form the command; it must not show up as a section in the
    // file or in memory.
    I("ini_write_string", {"SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"});
    EXPECT_EQ(Save("flush.ini"), "[main]\r\na=\"1\"\r\n");
    EXPECT_EQ(I("ini_section_exists", {"SYSTEM_COMMAND"}).Real(), 0.0);
    // A game that never closes its ini still gets it written at shutdown.
    I("ini_write_string", {"main", "b", "2"});
    // Only b is unsaved here. It comes before a in the file because the newest key is written
    // first.
    FileFunctions_Shutdown();
    EXPECT_EQ(Save("flush.ini"), "[main]\r\nb=\"2\"\r\na=\"1\"\r\n");
}

TEST_F(IniBuiltins, WithoutAnOpenIniTheBuiltinsRaiseAndCloseGivesEmpty)
{
    // Makes sure that nothing is open, whatever ran before. Closing without an open ini does no
    // harm, and ini_close gives "" where the others raise.
    File_CloseIni();
    EXPECT_EQ(I("ini_close").Text(), "");
    // The wording depends on the kind of access: read, write or change, the last for the two
    // deletes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {E("ini_read_string", {"a", "b", ""}), "Trying to read from undefined INI file"},
        {E("ini_read_real", {"a", "b", 0}), "Trying to read from undefined INI file"},
        {E("ini_key_exists", {"a", "b"}), "Trying to read from undefined INI file"},
        {E("ini_section_exists", {"a"}), "Trying to read from undefined INI file"},
        {E("ini_write_string", {"a", "b", "c"}), "Trying to write to undefined INI file"},
        {E("ini_write_real", {"a", "b", 1}), "Trying to write to undefined INI file"},
        {E("ini_key_delete", {"a", "b"}), "Trying to change undefined INI file"},
        {E("ini_section_delete", {"a"}), "Trying to change undefined INI file"},
    };
    for (const auto& [actual, expected] : cases)
        EXPECT_EQ(actual, expected);
    I("ini_open", {""}); // an empty name opens nothing
    EXPECT_EQ(E("ini_key_exists", {"a", "b"}), "Trying to read from undefined INI file");
}

TEST_F(IniBuiltins, AFileThatPythonsConfigParserWroteReadsBack)
{
    const std::string path = area.SaveArea() + "settings.ini";
    TestFileArea::WriteFile(path, ""); // makes the save area
    const std::string writer = area.Root() + "/write.py";
    // configparser writes "key = value" without quotes, so this covers spaces around the equals
    // sign and a bare value with a space inside, "My Game".
    TestFileArea::WriteFile(writer, "import configparser, sys\n"
                                    "c = configparser.ConfigParser()\n"
                                    "c['video'] = {'width': '1280', 'title': 'My Game', 'gamma': '1.25'}\n"
                                    "c['audio'] = {'volume': '0.5'}\n"
                                    "c.write(open(sys.argv[1], 'w'))\n");
    // Stops the test if python3 fails, since the reads below need its file.
    ASSERT_EQ(system(("python3 " + writer + " " + path).c_str()), 0);
    I("ini_open", {"settings.ini"});
    EXPECT_EQ(I("ini_read_real", {"video", "width", 0}).Real(), 1280.0);
    EXPECT_EQ(I("ini_read_string", {"video", "title", ""}).Text(), "My Game");
    EXPECT_EQ(I("ini_read_real", {"video", "gamma", 0}).Real(), 1.25);
    EXPECT_EQ(I("ini_read_real", {"audio", "volume", 0}).Real(), 0.5);
    // What the runner writes back parses there too, every section and key kept.
    I("ini_write_string", {"audio", "device", "default"});
    // Must come before the reader runs: closing is what puts the new key into the file at path.
    I("ini_close");
    const std::string reader = area.Root() + "/read.py";
    // The keys are sorted because the runner reverses their order. configparser keeps quotes as
    // part of a value, hence '"default"' with them. A failed assert ends Python with a nonzero
    // status, which fails the check below.
    TestFileArea::WriteFile(reader, "import configparser, sys\n"
                                    "c = configparser.ConfigParser()\n"
                                    "c.read(sys.argv[1])\n"
                                    "assert sorted(c['video']) == ['gamma', 'title', 'width']\n"
                                    "assert c['audio']['device'] == '\"default\"'\n");
    EXPECT_EQ(system(("python3 " + reader + " " + path).c_str()), 0);
}
