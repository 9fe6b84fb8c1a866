/*
 * Checks an ini reader and writer by comparing the text that goes in with the lookups and the text
 * that come out. Most tests build an IniFile from an IniText literal, look values up through Value
 * and compare the whole written form through Text. The expected strings rest on one rule: parsed
 * and new entries go to the front of their list, so output runs in reverse order and a lookup
 * meets the latest entry first. The file tests use a TestFileArea, where a bundle copy is read and
 * a save area receives the writes. Building the text of a changed, file-backed ini also clears its
 * changed mark, so where Text is called matters.
 */
#include "Files/Support/Support_IniFile.h"

#include "Platform/MemoryManager.h"
#include "TestSupport/TestFileArea.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// ToText hands its block to the caller, so the text is copied and the block goes back through
// MemFree. The ini is not const because building the text can change its state.
std::string Text(IniFile& ini)
{
    char* text = ini.ToText();
    std::string out = text;
    MemFree(text);
    return out;
}

// A null default tells a missing key apart from a stored text, and the marker keeps a null pointer
// out of the std::string.
std::string Value(const IniFile& ini, const char* section, const char* key)
{
    const char* v = ini.ReadString(section, key, nullptr);
    return v ? v : "<missing>";
}
} // namespace

TEST(IniFile, ParsesValuesCommentsAndQuotes)
{
    struct Case
    {
        const char* text;
        const char* section;
        const char* key;
        const char* expected;
    };
    // Rows that repeat a text with another key check that the line after an odd one still parses:
    // "key=" reads as missing, yet "next" gives 1. Unquoted values end at ; or # and lose trailing
    // blanks, while quoted ones keep both characters. Of two equal keys the later wins, being
    // nearer the front.
    const Case cases[] = {
        {"[s]\r\nkey = value ; comment\r\n", "s", "key", "value"},
        {"[s]\r\nname = v\r\n", "s", "name", "v"},
        {"[s]\r\nname\t;# = v\r\n", "s", "name", "v"},
        {"[s]\r\nkey=\r\nnext=1\r\n", "s", "key", "<missing>"},
        {"[s]\r\nkey=\r\nnext=1\r\n", "s", "next", "1"},
        {"[s]\nkey= ; comment\nnext=2", "s", "key", "<missing>"},
        {"[s]\nkey= ; comment\nnext=2", "s", "next", "2"},
        {"[s]\n; comment\nkey=v\n", "s", "key", "v"},
        {"[s]\r\n# comment\r\nkey=v\r\n", "s", "key", "v"},
        {"[s]\nk=a b \t \n", "s", "k", "a b"},
        {"[s]\nk=a#b\n", "s", "k", "a"},
        {"[s]\nk=\"quoted ; # text\" trailing\n", "s", "k", "quoted ; # text"},
        {"[s]\nk='single'\n", "s", "k", "single"},
        {"[s]\nk=\"unterminated\r\nm=1", "s", "k", "unterminated"},
        {"[s]\nk=\"unterminated\r\nm=1", "s", "m", "1"},
        {"[s]\nk=at end", "s", "k", "at end"},
        {"x=before\n[s]\nk=1", "s", "x", "<missing>"},
        {"\xEF\xBB\xBF[s]\nk=bom", "s", "k", "bom"},
        {"[two words]\nk=1", "two words", "k", "1"},
        {"[s]\nk=1\nk=2\n", "s", "k", "2"},
        {"[s]\nk=1\n[s]\nk=3\n", "s", "k", "3"},
        {"[s]\nKey=1", "s", "key", "<missing>"},
        {"[S]\nkey=1", "s", "key", "<missing>"},
        {"[s]\nk=1\n[broken\nm=2", "s", "k", "1"},
        {"[s]\nk=1\n[broken\nm=2", "broken", "m", "<missing>"},
        {"[s]\nno equals sign at all", "s", "no equals sign at all", "<missing>"},
    };
    for (const Case& c : cases)
    {
        IniFile ini(IniText{c.text});
        // PrintToString escapes line breaks and the byte order mark, so a failing case shows on
        // one line.
        EXPECT_EQ(Value(ini, c.section, c.key), c.expected)
            << "text " << testing::PrintToString(c.text) << " [" << c.section << "] " << c.key;
    }
}

TEST(IniFile, TextWithoutSectionsIsEmpty)
{
    // Keys before the first section header have nowhere to go and are dropped, and a bracket that
    // is never closed opens no section.
    for (const char* text : {"", "k=v\nm=w", "  ; only a comment", "]x[", "[no close"})
    {
        IniFile ini(IniText{text});
        EXPECT_EQ(ini.Sections(), nullptr) << text;
        EXPECT_EQ(Text(ini), "");
    }
    IniFile nullText(IniText{nullptr});
    EXPECT_EQ(nullText.Sections(), nullptr);
}

TEST(IniFile, ReadIntAndDefaults)
{
    // The number is taken from the leading characters, so "12abc" gives 12. A key that exists but
    // holds no number gives 0; the default is used when the key or its section is missing.
    IniFile ini(IniText{"[s]\na=12abc\nb=-7\nc=x\n"});
    EXPECT_EQ(ini.ReadInt("s", "a", 99), 12);
    EXPECT_EQ(ini.ReadInt("s", "b", 99), -7);
    EXPECT_EQ(ini.ReadInt("s", "c", 99), 0);
    EXPECT_EQ(ini.ReadInt("s", "missing", 99), 99);
    EXPECT_EQ(ini.ReadInt("missing", "a", 5), 5);
    EXPECT_STREQ(ini.ReadString("s", "missing", "dflt"), "dflt");
    EXPECT_NE(ini.FindSection("s"), nullptr);
    EXPECT_EQ(ini.FindSection(nullptr), nullptr);
    EXPECT_EQ(ini.FindKey("s", nullptr), nullptr);
}

TEST(IniFile, WritingReversesOrderAndQuotesEveryValue)
{
    // Values come back in double quotes whatever quotes they had, and comments are not kept.
    // Writing x again replaces its value and does not move section a.
    IniFile ini(IniText{"[a]\r\nx=1\r\n[b]\r\ny = 'two words' ; c"});
    EXPECT_TRUE(ini.WriteString("a", "x", "1"));
    EXPECT_EQ(Text(ini), "[b]\r\ny=\"two words\"\r\n[a]\r\nx=\"1\"\r\n");

    IniFile keys(IniText{"[s]\nk1=a\nk2=b\nk3=c\n"});
    EXPECT_EQ(Text(keys), "[s]\r\nk3=\"c\"\r\nk2=\"b\"\r\nk1=\"a\"\r\n");
}

TEST(IniFile, WriteStringAddsAtFrontAndReplaces)
{
    // An existing key is replaced in place, while a new key goes to the front of its section and a
    // new section to the front of the list. A null value is stored as empty text, but a null
    // section or key is refused.
    IniFile ini(IniText{"[s]\nk=1\n"});
    EXPECT_FALSE(ini.Changed());
    EXPECT_TRUE(ini.WriteString("s", "k", "2"));
    EXPECT_TRUE(ini.WriteString("s", "new", nullptr));
    EXPECT_TRUE(ini.WriteString("t", "k", "3"));
    EXPECT_TRUE(ini.Changed());
    EXPECT_EQ(Text(ini), "[t]\r\nk=\"3\"\r\n[s]\r\nnew=\"\"\r\nk=\"2\"\r\n");
    EXPECT_FALSE(ini.WriteString(nullptr, "k", "v"));
    EXPECT_FALSE(ini.WriteString("s", nullptr, "v"));

    // Only the first section of a name is written to.
    IniFile dup(IniText{"[s]\nk=old1\n[s]\nk=old2\n"});
    // Parsing leaves the second [s] in front, so old2 is replaced and old1 stays.
    dup.WriteString("s", "k", "new");
    EXPECT_EQ(Text(dup), "[s]\r\nk=\"new\"\r\n[s]\r\nk=\"old1\"\r\n");
}

TEST(IniFile, DeleteKeyAndSection)
{
    // The list is now [a] with w, then [b] with z, then [a] with y and x. Only the first section
    // of a name is searched, and a failed delete leaves the ini unchanged.
    IniFile ini(IniText{"[a]\nx=1\ny=2\n[b]\nz=3\n[a]\nw=4\n"});
    EXPECT_FALSE(ini.DeleteKey("a", "x")) << "x is in the second [a] of the list";
    EXPECT_FALSE(ini.Changed());
    EXPECT_TRUE(ini.DeleteKey("a", "w"));
    EXPECT_TRUE(ini.Changed());
    // Each call removes one section, the first of that name, so the [a] holding y and x is still
    // there for the next call.
    EXPECT_TRUE(ini.DeleteSection("a"));
    EXPECT_EQ(Text(ini), "[b]\r\nz=\"3\"\r\n[a]\r\ny=\"2\"\r\nx=\"1\"\r\n");
    EXPECT_TRUE(ini.DeleteSection("a"));
    EXPECT_FALSE(ini.DeleteSection("a"));
    EXPECT_FALSE(ini.DeleteKey("b", "nope"));
    EXPECT_EQ(Text(ini), "[b]\r\nz=\"3\"\r\n");
}

TEST(IniFile, FileIsReadFromSaveAreaFirstAndWrittenThereWhenChanged)
{
    TestFileArea area;
    area.WriteBundleFile("config.ini", "[s]\nk=bundle\n");
    {
        IniFile ini("config.ini", true);
        EXPECT_EQ(Value(ini, "s", "k"), "bundle");
        EXPECT_STREQ(ini.FileName(), "config.ini");
        // Unchanged: building the text writes nothing.
        Text(ini);
        EXPECT_FALSE(TestFileArea::Exists(area.SaveArea() + "config.ini"));
        ini.WriteString("s", "k", "saved");
        EXPECT_EQ(Text(ini), "[s]\r\nk=\"saved\"\r\n");
        EXPECT_FALSE(ini.Changed());
    }
    // This is read after the scope has closed, so it also covers the ini's destruction. The bundle
    // copy must keep its old text.
    EXPECT_EQ(TestFileArea::ReadFile(area.SaveArea() + "config.ini"), "[s]\r\nk=\"saved\"\r\n");
    EXPECT_EQ(TestFileArea::ReadFile(area.Run() + "/assets/config.ini"), "[s]\nk=bundle\n");

    IniFile again("config.ini", true);
    EXPECT_EQ(Value(again, "s", "k"), "saved");

    IniFile missing("missing.ini", true);
    EXPECT_EQ(missing.Sections(), nullptr);
    // With false the file is not loaded, though config.ini exists in both places by now.
    IniFile notLoaded("config.ini", false);
    EXPECT_EQ(notLoaded.Sections(), nullptr);
}

TEST(IniFile, FlushCommandWritesAtOnceAndStoresNothing)
{
    TestFileArea area;
    IniFile ini("flush.ini", true);
    ini.WriteString("s", "k", "v");
    EXPECT_FALSE(TestFileArea::Exists(area.SaveArea() + "flush.ini"));
    // The command travels through WriteString like a normal value. Before it, the write of k had
    // changed only memory, which is why the file did not exist yet.
    EXPECT_TRUE(ini.WriteString("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"));
    EXPECT_EQ(TestFileArea::ReadFile(area.SaveArea() + "flush.ini"), "[s]\r\nk=\"v\"\r\n");
    EXPECT_EQ(ini.FindSection("SYSTEM_COMMAND"), nullptr);

    // Other keys of the command section only mark the ini changed.
    EXPECT_TRUE(ini.WriteString("SYSTEM_COMMAND", "OTHER", "NOW"));
    EXPECT_EQ(ini.FindSection("SYSTEM_COMMAND"), nullptr);
    EXPECT_TRUE(ini.Changed());

    // An ini made from text has no file to write.
    IniFile fromText(IniText{"[s]\nk=1\n"});
    // With no file name the flush cannot save, so the changed mark must stay set.
    fromText.WriteString("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW");
    EXPECT_TRUE(fromText.Changed());
}
