// Script and code-list chunks, source errors with their line numbers, and
// the tvxbuild tool.
#include "GameImage.h"
#include "gamebuilder/Source.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using gamebuilder::BuildFromSource;
using gamebuilder_test::GameImage;

// Code entries are numbered in the order they appear, inner entries included: a is 0, b is 1,
// b_inner is 2 and c is 3. The script and list checks below rest on these numbers.
TEST(GameBuilderTables, ScriptsAndCodeLists)
{
    GameImage img(BuildFromSource(R"(
code a
  exit.i
end
code b
  exit.i
  entry b_inner
  exit.i
end
code c
  exit.i
end
script txs_Script_a a
script -
script txs_Script_inner b_inner
script by_index 3
script null a
script notes "source text"
glob c a
glob b_inner
gmen 2
)"));
    const auto scpt = img.Chunk("SCPT");
    const size_t p = scpt.payload;
    ASSERT_EQ(img.U32(p), 6u);
    EXPECT_EQ(img.U32(p + 8), 0u); // the empty slot
    struct Expected
    {
        size_t slot;
        std::string name;
        uint32_t code;
    };
    // Slot 1 is left out because it is empty, and slot 5 because its second word refers to a text
    // instead of holding a code index. The script by_index reaches c through its number.
    const Expected expected[] = {
        {0, "txs_Script_a", 0}, {2, "txs_Script_inner", 2}, {3, "by_index", 3}, {4, "<null>", 0}};
    for (const Expected& e : expected)
    {
        const uint32_t entry = img.U32(p + 4 + 4 * e.slot);
        ASSERT_NE(entry, 0u);
        // The count and six offsets fill the first 28 bytes, so no entry may start before them;
        // each entry checked here is 8 bytes long and must end inside the chunk.
        EXPECT_GE(entry, p + 4 + 4 * 6);
        EXPECT_LE(entry + 8, p + scpt.length);
        EXPECT_EQ(img.Ref(entry), e.name);
        EXPECT_EQ(img.U32(entry + 4), e.code);
    }
    const uint32_t text = img.U32(p + 4 + 4 * 5);
    EXPECT_EQ(img.Ref(text), "notes");
    EXPECT_EQ(img.Ref(text + 4), "source text");

    const auto glob = img.Chunk("GLOB");
    // The two glob lines add to one list, kept in source order: a count and the three indices 3,
    // 0, 2.
    ASSERT_EQ(glob.length, 16u);
    EXPECT_EQ(img.U32(glob.payload), 3u);
    EXPECT_EQ(img.U32(glob.payload + 4), 3u); // c: a, b, b_inner come first
    EXPECT_EQ(img.U32(glob.payload + 8), 0u);
    EXPECT_EQ(img.U32(glob.payload + 12), 2u);
    const auto gmen = img.Chunk("GMEN");
    ASSERT_EQ(gmen.length, 8u);
    EXPECT_EQ(img.U32(gmen.payload), 1u);
    EXPECT_EQ(img.U32(gmen.payload + 4), 2u);
}

// Each source must fail with the given line, counted from 1, and a message containing the given
// part. The part may be shorter than the whole message.
TEST(GameBuilderSource, ErrorsNameTheirLine)
{
    struct Case
    {
        std::string source;
        int line;
        std::string message;
    };
    const Case cases[] = {
        {"game_name \"x\"\nfrobnicate 3", 2, "unknown declaration 'frobnicate'"},
        {"code c\n  push.v self.x\n  jump @x\nend", 3, "unknown instruction 'jump'"},
        {"code c\n  pop.v self.x\nend", 2, "wrong number of data types in 'pop.v'"},
        {"code c\n  push.q 1\nend", 2, "unknown data type 'q'"},
        {"code c\n  push.e 40000\nend", 2, "out of range for push.e"},
        {"code c\n  push.i 1 2\nend", 2, "expected: push.i <int32, function name or @label>"},
        {"code c\n  push.s hello\nend", 2, "push.s takes a quoted string"},
        {"code c\n  push.v x\nend", 2, "expected target.name"},
        {"code c\n  push.v mine.x\nend", 2, "unknown instance target 'mine'"},
        {"code c\n  push.v [weird]self.x\nend", 2, "unknown variable modifier 'weird'"},
        {"code c\n  push.v 40000.x\nend", 2, "does not fit the 16-bit target field"},
        {"code c\n  pop.d.v self.x\nend", 2, "pop takes type1 v, i or e"},
        {"code c\n  push.l.i local.x\nend", 2, "push.l takes the type v"},
        {"code c\n  call.d f 1\nend", 2, "call takes the type i"},
        {"code c\n  set.v.v around\nend", 2, "bad number 'around' for comparison kind"},
        {"code c\n  shr.i.i mode=16\nend", 2, "out of range for operator mode"},
        {"code c\n  add.i.i unsigned\nend", 2, "unexpected 'unsigned'"},
        {"code c\n  b loop\nend", 2, "bad number 'loop' for offset"},
        {"code c\n  b @x\n\n  b @nowhere\nend", 2, "unknown label @x"},
        {"code c\n@a:\n@a:\nend", 3, "label @a defined twice"},
        {"code c\n  push.s \"open\nend", 2, "unterminated string"},
        {"code c\n  push.s \"\\x00\"\nend", 2, "a string cannot hold a NUL byte"},
        {"game_name \"a\"\ncode c\n  exit.i\n", 2, "code block has no end"},
        {"end", 1, "end without an open block"},
        {"code c\n  code d\nend", 2, "code blocks cannot nest"},
        {"code c args=9000\nend", 1, "out of range for args"},
        {"code c flags=fast\nend", 1, "unknown code flag 'fast'"},
        {"code c speed=2\nend", 1, "unknown key 'speed'"},
        {"code c\nend\ncode c\nend", 3, "code entry c declared twice"},
        {"code c\n  entry c\nend", 2, "code entry c declared twice"},
        {"script s nowhere", 1, "unknown code block nowhere"},
        {"glob 1 missing", 1, "unknown code block missing"},
        {"var x kind=nowhere", 1, "bad number 'nowhere' for kind"},
        {"var x\nvar x kind=self", 2, "variable x declared twice"},
        {"chunk TOOLONG", 1, "must be four characters"},
        {"malform smash", 1, "expected: malform magic|"},
        {"window 640", 1, "expected: window <width> <height>"},
        {"\"text\"", 1, "a line starts with a keyword"},
        {"code c\n  push.i.e 1\nend\nbytecode 14", 2, "push.i cannot be written for bytecode version 14"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.source);
        try
        {
            BuildFromSource(c.source);
            // Reached only when the build succeeds; the failure is recorded and the loop goes on
            // to the next case.
            ADD_FAILURE() << "no error";
        }
        catch (const gamebuilder::Error& e)
        {
            EXPECT_EQ(e.line(), c.line) << e.what();
            EXPECT_NE(e.message().find(c.message), std::string::npos) << e.what();
        }
    }
}

namespace
{

struct ToolRun
{
    // Exit code of the command, or -1 when it did not end by exiting, for example after a signal.
    int status;
    std::string err;
};

// Runs the tool through the shell and waits for it. The arguments are passed on unquoted, so paths
// in them must not contain spaces or characters special to the shell. If the tool cannot be found,
// the shell itself exits with 127, which differs from the codes expected below.
ToolRun RunTool(const std::string& args)
{
    // ctest runs tests as parallel processes: keep each one's output apart.
    const std::string errFile = testing::TempDir() + "tvxbuild_stderr_" + std::to_string(getpid()) + ".txt";
    const std::string cmd = std::string(TALVEXION_BINARY_DIR) + "/tvxbuild " + args + " 2>" + errFile;
    int rc = std::system(cmd.c_str());
    std::ifstream in(errFile);
    std::stringstream ss;
    ss << in.rdbuf();
    // The result of std::system is a wait status, not an exit code, so it has to be unpacked with
    // these macros.
    return ToolRun{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ss.str()};
}

// A file that cannot be opened gives an empty vector rather than an error; the error test uses
// this to see that no output was written.
std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(GameBuilderTool, BuildsTheExample)
{
    const std::string example = std::string(TALVEXION_SOURCE_DIR) + "/tools/gamebuilder/examples/hello.txs";
    const std::string out = testing::TempDir() + "hello_game_" + std::to_string(getpid()) + ".unx";
    // A file left by an earlier run with the same process id could otherwise pass for fresh
    // output.
    std::remove(out.c_str());
    ToolRun r = RunTool(example + " -o " + out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    std::ifstream src(example);
    std::stringstream text;
    text << src.rdbuf();
    const std::vector<uint8_t> file = ReadFile(out);
    // The tool must write the same bytes as the library does for the same text, so its output may
    // not depend on where or when it runs.
    EXPECT_EQ(file, BuildFromSource(text.str()));

    GameImage img(file);
    EXPECT_EQ(img.Tags(),
              (std::vector<std::string>{"GEN8", "SCPT", "GLOB", "GMEN", "CODE", "VARI", "FUNC", "STRG"}));
    // From version 10 on, the display name is referred to at 0x64 of the header.
    EXPECT_EQ(img.Ref(img.Chunk("GEN8").payload + 0x64), "Hello, Talvexion");
    EXPECT_EQ(img.StringEntry(0), "countdown");
    auto entries = img.CodeEntries(false);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[2].name, "txs_Script_countdown_helper");
    // The helper is an inner entry: it shares the bytecode of entry 1 and differs from it by a
    // start greater than 0.
    EXPECT_EQ(entries[2].bytecodeAt, entries[1].bytecodeAt);
    EXPECT_GT(entries[2].start, 0u);
}

TEST(GameBuilderTool, ReportsErrorsAndUsage)
{
    const std::string bad = testing::TempDir() + "bad_source_" + std::to_string(getpid()) + ".txs";
    const std::string out = testing::TempDir() + "bad_game_" + std::to_string(getpid()) + ".unx";
    // Clears an earlier output so that the empty read below shows that the failed build left no
    // data there.
    std::remove(out.c_str());
    {
        // The block closes the stream, so the text is on disk before the tool reads it.
        std::ofstream f(bad);
        f << "game_name \"x\"\ncode c\n  push.v nobody.x\nend\n";
    }
    ToolRun r = RunTool(bad + " -o " + out);
    // Errors in the source or in opening it give status 1; a wrong command line gives 2.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(bad + ":3: error: unknown instance target 'nobody'"), std::string::npos) << r.err;
    EXPECT_TRUE(ReadFile(out).empty());

    {
        std::ofstream f(bad);
        // Opening the file again truncates it, so only this line remains. The error concerns the
        // chunk order of the whole game, and its message has the path but no line number.
        f << "order ROOM\n";
    }
    r = RunTool(bad + " -o " + out);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(bad + ": error: order names ROOM"), std::string::npos) << r.err;

    // Without -o the tool has nowhere to write and prints its usage.
    r = RunTool(bad);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage: tvxbuild"), std::string::npos);
    r = RunTool(testing::TempDir() + "no_such_file.txs -o " + out);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot open"), std::string::npos);
}

// Fills the model directly and skips the source parser, so building must not rely on anything that
// only parsing sets up.
TEST(GameBuilderModel, BuildsWithoutSource)
{
    gamebuilder::GameFile game;
    game.header.bytecodeVersion = 14;
    game.header.roomOrder = {0, 1};
    // AddCode returns the new entry by reference, which lets the argument count be set on the
    // stored entry.
    game.AddCode("txs_Script_main", "push.e 1\nret.i\n").args = 1;
    game.scripts.push_back(
        {gamebuilder::Script::Kind::Code, "txs_Script_main", {std::string("txs_Script_main")}, "", 0});
    // Replaces the first four bytes of the file; the chunks behind them must still be readable.
    game.malform.magic = std::array<char, 4>{'M', 'R', 'O', 'F'};
    GameImage img(game.Build());
    EXPECT_EQ(img.U8(0), 'M');
    EXPECT_EQ(img.U8(img.Chunk("GEN8").payload + 1), 14);
    // At version 14 this word is the major version with its default of 2. It equals the number of
    // rooms here only by coincidence.
    EXPECT_EQ(img.I32(img.Chunk("GEN8").payload + 0x2C), 2);
    auto e = img.CodeEntries(true);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].name, "txs_Script_main");
    EXPECT_EQ(img.U32(e[0].bytecodeAt), VM_MakeWord(VM_OP_PUSH, VM_TYPE_IMMEDIATE, 0, 1));
    // In version 14 the ret word is encoded in the older way, so it is mapped to the current form
    // before comparing. The push word above already matches without that step.
    EXPECT_EQ(VM_RemapOldWord(img.U32(e[0].bytecodeAt + 4)), VM_MakeWord(VM_OP_RET, VM_TYPE_INT, 0, 0));

    // A source can be read, changed as a model and then built.
    gamebuilder::GameFile parsed = gamebuilder::ParseSource("code a\n  exit.i\nend\n");
    // The name is set after parsing and must appear in the file, so references are made during
    // Build and not while reading the source.
    parsed.header.gameName = "changed";
    GameImage changed(parsed.Build());
    EXPECT_EQ(changed.Ref(changed.Chunk("GEN8").payload + 0x28), "changed");
}

// The README must contain the example word for word, line breaks included, so a change to one has
// to be made in the other.
TEST(GameBuilderTool, ReadmeShowsTheExample)
{
    auto read = [](const std::string& path)
    {
        std::ifstream in(std::string(TALVEXION_SOURCE_DIR) + path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    const std::string example = read("/tools/gamebuilder/examples/hello.txs");
    // An empty text is found in every string, so without this check a missing example file would
    // let the search below pass.
    ASSERT_FALSE(example.empty());
    EXPECT_NE(read("/tools/gamebuilder/README.md").find(example), std::string::npos);
}
