// Where builtins live: src/Files/Function/Function_Prefixes.txt names, for
// each name prefix, the one source file that registers the builtins of that
// prefix (the longest matching prefix wins). This check registers every
// builtin family, finds the source file whose literal names register each
// builtin (RegisterBuiltin calls and rows of registration tables), and fails,
// naming the builtin, when that file is not the one the table gives or when
// no entry matches.
#include "Files/Code/Code_Builtin.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_RegisterAll.h"
#include "Files/Runner/Runner_GameFile.h"
#include "TestSupport/TestFileArea.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// The table's family entry for names without an underscore that no longer
// entry matches (abs, sqrt, real, ...).
const char* const kPlainNames = "=plain";

struct PrefixEntry
{
    std::string prefix;
    std::string file;
};

struct SourceFile
{
    std::string name; // file name without its directory
    std::string text;
};

// Lines "prefix file"; '#' starts a comment. A line with another shape is an
// error, so a typo cannot drop an entry silently.
std::vector<PrefixEntry> ParsePrefixTable(const std::string& text, std::vector<std::string>& errors)
{
    std::vector<PrefixEntry> entries;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    std::set<std::string> seen;
    while (std::getline(lines, line))
    {
        ++number;
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream fields(line);
        std::string prefix, file, extra;
        if (!(fields >> prefix))
            continue;
        if (!(fields >> file) || (fields >> extra))
        {
            errors.push_back("prefix table line " + std::to_string(number) + ": expected \"prefix file\"");
            continue;
        }
        if (!seen.insert(prefix).second)
            errors.push_back("prefix table line " + std::to_string(number) + ": " + prefix + " listed twice");
        entries.push_back({prefix, file});
    }
    return entries;
}

// The entry that gives name's file: the longest prefix of name, or the plain
// family for a name without an underscore; nullptr when none matches.
const PrefixEntry* EntryOf(const std::vector<PrefixEntry>& table, const std::string& name)
{
    const PrefixEntry* best = nullptr;
    for (const PrefixEntry& e : table)
    {
        if (e.prefix == kPlainNames)
        {
            if (best == nullptr && name.find('_') == std::string::npos)
                best = &e;
            continue;
        }
        if (name.compare(0, e.prefix.size(), e.prefix) == 0 &&
            (best == nullptr || best->prefix == kPlainNames || e.prefix.size() > best->prefix.size()))
            best = &e;
    }
    return best;
}

// The places a source registers builtins by name: a string literal followed
// by a comma, in a file that calls RegisterBuiltin (the first argument of a
// call, or a column of a table row the file registers in a loop). Comments
// and character literals are skipped; literals that are not registered names
// are dropped by the caller.
std::set<std::string> RegisteringLiterals(const std::string& text)
{
    std::set<std::string> found;
    if (text.find("RegisterBuiltin(") == std::string::npos)
        return found;
    const size_t n = text.size();
    size_t i = 0;
    while (i < n)
    {
        const char c = text[i];
        if (c == '/' && i + 1 < n && text[i + 1] == '/')
        {
            const size_t end = text.find('\n', i);
            i = end == std::string::npos ? n : end;
        }
        else if (c == '/' && i + 1 < n && text[i + 1] == '*')
        {
            const size_t end = text.find("*/", i + 2);
            i = end == std::string::npos ? n : end + 2;
        }
        else if (c == '\'' || c == '"')
        {
            std::string literal;
            size_t j = i + 1;
            for (; j < n && text[j] != c; ++j)
            {
                if (text[j] == '\\' && j + 1 < n)
                    literal += text[j++];
                literal += text[j];
            }
            i = j + 1;
            size_t next = i;
            while (next < n && (text[next] == ' ' || text[next] == '\n'))
                ++next;
            if (c == '"' && next < n && text[next] == ',')
                found.insert(literal);
        }
        else
            ++i;
    }
    return found;
}

// Every fault of the layout, one line each, naming the builtin.
std::vector<std::string> CheckBuiltinFiles(const std::vector<std::string>& names,
                                           const std::vector<SourceFile>& sources,
                                           const std::vector<PrefixEntry>& table)
{
    std::vector<std::string> faults;
    std::map<std::string, std::vector<std::string>> registeredIn;
    std::set<std::string> fileNames;
    for (const SourceFile& source : sources)
    {
        if (!fileNames.insert(source.name).second)
            faults.push_back(source.name + ": two source files of this name register builtins");
        for (const std::string& literal : RegisteringLiterals(source.text))
            registeredIn[literal].push_back(source.name);
    }
    std::set<const PrefixEntry*> used;
    for (const std::string& name : names)
    {
        const PrefixEntry* entry = EntryOf(table, name);
        const auto found = registeredIn.find(name);
        if (entry == nullptr)
        {
            faults.push_back(name + ": no prefix table entry matches");
            continue;
        }
        used.insert(entry);
        if (found == registeredIn.end())
        {
            faults.push_back(name + ": no source file registers it by its name");
            continue;
        }
        for (const std::string& file : found->second)
            if (file != entry->file)
                faults.push_back(name + ": registered in " + file + ", but the prefix table (" + entry->prefix +
                                 ") gives " + entry->file);
    }
    for (const PrefixEntry& e : table)
        if (used.count(&e) == 0)
            faults.push_back("prefix table entry " + e.prefix + " (" + e.file + ") matches no builtin");
    return faults;
}

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program's sources that register builtins, less the family order
// tables of the registration files (which name builtins but define none).
std::vector<SourceFile> RegisteringSources()
{
    std::vector<SourceFile> sources;
    const std::filesystem::path src = std::filesystem::path(TALVEXION_SOURCE_DIR) / "src";
    for (const auto& item : std::filesystem::recursive_directory_iterator(src))
    {
        const std::string name = item.path().filename().string();
        if (!item.is_regular_file() || item.path().extension() != ".cpp" ||
            name.rfind("Function_RegisterAll", 0) == 0)
            continue;
        std::string text = ReadText(item.path());
        if (text.find("RegisterBuiltin(") != std::string::npos)
            sources.push_back({name, std::move(text)});
    }
    return sources;
}

// Every name any game can see: the families registered for each mode that
// changes which builtins exist, and the camera and view builtins that the
// runner's start-up registers.
std::vector<std::string> EveryRegisteredName()
{
    const TestFileArea area; // registering reads the save area (the highscores)
    const bool version2 = g_GameFile.version2Mode;
    const uint32_t format = g_GameFile.fileFormat;
    std::set<std::string> seen;
    std::vector<std::string> names;
    for (int mode = 0; mode < 4; ++mode)
    {
        g_GameFile.version2Mode = (mode & 1) != 0;
        g_GameFile.fileFormat = (mode & 2) != 0 ? 800 : 0;
        Builtin_FreeAll();
        Function_RegisterAll();
        InitCameraFunctions();
        for (int i = 0; i < Builtin_Count(); ++i)
        {
            BuiltinEntry* entry = nullptr;
            BuiltinFn fn = nullptr;
            int argc = 0;
            GetBuiltinEntry(i, &entry, &fn, &argc);
            if (entry != nullptr && seen.insert(entry->name).second)
                names.emplace_back(entry->name);
        }
    }
    Builtin_FreeAll();
    g_GameFile.version2Mode = version2;
    g_GameFile.fileFormat = format;
    return names;
}

TEST(BuiltinPrefixes, LongestPrefixGivesTheFile)
{
    std::vector<std::string> errors;
    const auto table = ParsePrefixTable("# families\n"
                                        "draw_         Draw.cpp\n"
                                        "draw_sprite   Sprite_Draw.cpp  # the sprite's own\n"
                                        "string        String.cpp\n"
                                        "=plain        Math.cpp\n",
                                        errors);
    EXPECT_TRUE(errors.empty());
    const struct
    {
        const char* name;
        const char* file; // nullptr: no entry
    } cases[] = {
        {"draw_line", "Draw.cpp"},
        {"draw_sprite_ext", "Sprite_Draw.cpp"},
        {"draw_sprite", "Sprite_Draw.cpp"},
        {"string_upper", "String.cpp"},
        {"string", "String.cpp"},
        {"abs", "Math.cpp"},
        {"sprite_add", nullptr},
    };
    for (const auto& c : cases)
    {
        const PrefixEntry* entry = EntryOf(table, c.name);
        if (c.file == nullptr)
            EXPECT_EQ(entry, nullptr) << c.name;
        else
            EXPECT_TRUE(entry != nullptr && entry->file == c.file) << c.name;
    }

    ParsePrefixTable("draw_ Draw.cpp\ndraw_ Other.cpp\nalone\nx y z\n", errors);
    const std::vector<std::string> expected = {
        "prefix table line 2: draw_ listed twice",
        "prefix table line 3: expected \"prefix file\"",
        "prefix table line 4: expected \"prefix file\"",
    };
    EXPECT_EQ(errors, expected);
}

TEST(BuiltinPrefixes, CheckNamesStraysAndMissingEntries)
{
    std::vector<std::string> errors;
    const auto table = ParsePrefixTable("room_ Room.cpp\n"
                                        "game_ Game.cpp\n"
                                        "Vesk_Mouse Device.cpp\n"
                                        "unused_ Unused.cpp\n",
                                        errors);
    const std::vector<SourceFile> sources = {
        {"Room.cpp", "void Init() { RegisterBuiltin(\"room_goto\", F, 1); }"},
        // A stray: a room builtin registered by the game file; and a name no
        // entry matches.
        {"Game.cpp", "void Init() {\n RegisterBuiltin(\"game_end\", F, 0);\n"
                     " RegisterBuiltin(\"room_restart\", F, 0);\n RegisterBuiltin(\"sleep\", F, 1); }"},
        // Table rows registered in a loop, two names a row.
        {"Device.cpp", "const Entry kRows[] = {{\"Vesk_MouseX\", \"device_x\", F, 1}};\n"
                       "void Init() { for (auto& e : kRows) RegisterBuiltin(e.name, e.f, e.argc); }"},
        // Names only mentioned, by a file that registers nothing, or in a
        // comment; a quote in a character literal does not open a string.
        {"Other.cpp", "Find(\"game_end\", &index);"},
        {"Room2.cpp", "// RegisterBuiltin(\"room_next\", F, 1);\nchar q = '\"'; RegisterBuiltin(e.name, F, 1);\n"
                      "const char* s = \"a\\\"b\"; int x = f(\"room_goto\");"},
    };
    const std::vector<std::string> names = {"room_goto", "game_end", "room_restart", "sleep", "Vesk_MouseX",
                                            "device_x",  "room_next"};
    const std::vector<std::string> faults = CheckBuiltinFiles(names, sources, table);
    const std::vector<std::string> expected = {
        "room_restart: registered in Game.cpp, but the prefix table (room_) gives Room.cpp",
        "sleep: no prefix table entry matches",
        "device_x: no prefix table entry matches",
        "room_next: no source file registers it by its name",
        "prefix table entry unused_ (Unused.cpp) matches no builtin",
    };
    EXPECT_EQ(faults, expected);
}

TEST(BuiltinPrefixes, EveryBuiltinLivesInTheFileItsPrefixNames)
{
    const std::filesystem::path tablePath =
        std::filesystem::path(TALVEXION_SOURCE_DIR) / "src/Files/Function/Function_Prefixes.txt";
    std::vector<std::string> errors;
    const auto table = ParsePrefixTable(ReadText(tablePath), errors);
    for (const std::string& e : errors)
        ADD_FAILURE() << e;
    const std::vector<std::string> names = EveryRegisteredName();
    ASSERT_GT(names.size(), 1000u);
    for (const std::string& fault : CheckBuiltinFiles(names, RegisteringSources(), table))
        ADD_FAILURE() << fault;
}

} // namespace
