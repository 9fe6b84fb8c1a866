/*
 * Checks the file helpers against real directories and files, and their name handling against
 * tables of paths. The directory and search tests build what they need through TestFileArea, call
 * a helper, then look at the disk or the returned list. Name conversion depends on the
 * process-wide LANG variable, so the tests that touch it hold a LangGuard around the call.
 */
#include "Platform/FileSystem/Support_File.h"

#include "TestSupport/TestFileArea.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace
{
// Sets LANG for one scope.
struct LangGuard
{
    // Stays empty when LANG was not set, so the destructor can tell "unset it again" from "put
    // back an empty value".
    std::optional<std::string> old;
    explicit LangGuard(const char* value)
    {
        // The value is copied before LANG changes, because setenv or unsetenv may invalidate the
        // pointer getenv returned.
        if (const char* v = getenv("LANG"))
            old = v;
        if (value)
            setenv("LANG", value, 1);
        else
            unsetenv("LANG");
    }
    ~LangGuard()
    {
        if (old)
            setenv("LANG", old->c_str(), 1);
        else
            unsetenv("LANG");
    }
};
} // namespace

TEST(FileSystem, CreateDirectoryMakesEveryMissingParent)
{
    TestFileArea area;
    EXPECT_TRUE(File_CreateDirectory("a/b/c/"));
    EXPECT_TRUE(fs::is_directory("a"));
    EXPECT_TRUE(fs::is_directory("a/b/c"));
    EXPECT_TRUE(File_CreateDirectory("a/b/c")) << "an existing directory is fine";
    EXPECT_TRUE(File_CreateDirectory("x")) << "short names are created too";
    EXPECT_TRUE(fs::is_directory("x"));
    // A trailing backslash ends the path as a slash does, yet on a POSIX file system the inner one
    // is an ordinary character: the result is one directory named d\e.
    EXPECT_TRUE(File_CreateDirectory("d\\e\\"));
    EXPECT_TRUE(fs::is_directory("d\\e"));
    EXPECT_TRUE(File_CreateDirectory((area.Root() + "/abs//two//").c_str()));
    EXPECT_TRUE(fs::is_directory(area.Root() + "/abs/two"));

    EXPECT_FALSE(File_CreateDirectory(nullptr));
    EXPECT_FALSE(File_CreateDirectory(""));
    TestFileArea::WriteFile("plain", "x");
    EXPECT_FALSE(File_CreateDirectory("plain/sub")) << "a file stands where a directory should be";

    EXPECT_TRUE(File_CreateDirectoryFor("p/q/file.txt"));
    EXPECT_TRUE(fs::is_directory("p/q"));
    EXPECT_TRUE(File_CreateDirectoryFor("r\\s/t\\file.txt")) << "cut at the last backslash";
    EXPECT_TRUE(fs::is_directory("r\\s/t"));
    // With no directory part there is nothing to create, and that counts as success.
    EXPECT_TRUE(File_CreateDirectoryFor("nofolder.txt"));

    EXPECT_TRUE(File_DirectoryExists("a/b"));
    EXPECT_FALSE(File_DirectoryExists("plain"));
    EXPECT_FALSE(File_DirectoryExists("missing"));
    EXPECT_FALSE(File_DirectoryExists(nullptr));
}

TEST(FileSystem, NameParts)
{
    struct Case
    {
        const char* path;
        const char* name;
        const char* extension;
    };
    // The name starts after the last slash or backslash and the extension at the last dot of it,
    // so a\b\c.tar.gz gives c.tar.gz and .gz. A path ending in a separator has neither.
    const Case cases[] = {
        {"dir/file.txt", "file.txt", ".txt"},
        {"a\\b\\c.tar.gz", "c.tar.gz", ".gz"},
        {"noext", "noext", ""},
        {"dir/", "", ""},
        {"d\xC3\xA9j\xC3\xA0/caf\xC3\xA9.png", "caf\xC3\xA9.png", ".png"},
        {"", "", ""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(File_GetName(c.path), c.name) << c.path;
        EXPECT_EQ(File_GetExtension(c.path), c.extension) << c.path;
        EXPECT_EQ(File_GetDrive(c.path), c.path);
    }
    EXPECT_EQ(File_GetName(nullptr), "");
    EXPECT_EQ(File_GetAttributes("x"), 0);
    EXPECT_FALSE(File_DirectoryDestroy("x"));
}

TEST(FileSystem, NameCodeSetComesFromLang)
{
    struct Case
    {
        const char* lang;
        const char* codeSet;
    };
    // The code set is the text between the dot and any @ modifier: de_DE.ISO-8859-15@euro gives
    // ISO-8859-15. An unset LANG, a missing dot or nothing after the dot falls back to UTF-8.
    const Case cases[] = {
        {nullptr, "UTF-8"},
        {"C", "UTF-8"},
        {"de_DE.ISO-8859-1", "ISO-8859-1"},
        {"de_DE.ISO-8859-15@euro", "ISO-8859-15"},
        {"en_US.", "UTF-8"},
    };
    for (const Case& c : cases)
    {
        LangGuard lang(c.lang);
        EXPECT_EQ(File_NameCodeSet(), c.codeSet) << (c.lang ? c.lang : "(unset)");
    }
}

TEST(FileSystem, FindFirstGlobsBothPlacesAndConvertsNames)
{
    TestFileArea area;
    TestFileArea::WriteFile(area.Root() + "/save/one.sav", "1");
    TestFileArea::WriteFile(area.Root() + "/save/two.sav", "2");
    TestFileArea::WriteFile(area.Root() + "/save/caf\xE9.sav", "latin-1 name");
    TestFileArea::WriteFile(area.Root() + "/bundle/three.sav", "3");

    // Under this code set the single byte E9 in the file name on disk is é, which the list must
    // return as the UTF-8 bytes C3 A9.
    LangGuard lang("fr_FR.ISO-8859-1");
    std::vector<std::string> list;
    const std::string save = area.Root() + "/save/*.sav";
    const std::string bundle = area.Root() + "/bundle/*.sav";
    // The result is the number of names added: three from save and one from bundle.
    EXPECT_EQ(File_FindFirst(list, save.c_str(), bundle.c_str()), 4);
    std::vector<std::string> expected = {
        area.Root() + "/save/caf\xC3\xA9.sav",
        area.Root() + "/save/one.sav",
        area.Root() + "/save/two.sav",
        area.Root() + "/bundle/three.sav",
    };
    // Sorting a copy leaves the order within a directory open, while list keeps its own order for
    // the check on its last entry.
    std::vector<std::string> sorted = list;
    std::sort(sorted.begin(), sorted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);
    EXPECT_EQ(list.back(), area.Root() + "/bundle/three.sav") << "bundle matches come after the save area's";

    // Names already listed are not added again; no match adds nothing.
    EXPECT_EQ(File_FindFirst(list, save.c_str(), (area.Root() + "/none/*").c_str()), 0);
    EXPECT_EQ(list.size(), 4u);
    // A null or empty pattern is accepted and adds nothing.
    EXPECT_EQ(File_FindFirst(list, nullptr, ""), 0);
}
