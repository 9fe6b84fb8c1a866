// The game data file container, the first pass and the main pass.
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Roots.h"
#include "Files/Code/VM_TestSupport.h"
#include "Files/Runner/Runner_CodeFixup.h"
#include "Files/Runner/Runner_GameFile.h"
#include "tools/GameImage.h"

#include <gtest/gtest.h>

using namespace vmtest;
using gamebuilder_test::GameImage;

namespace
{

// Two code entries: index 0 returns the number 1 and is also bound to a script, and index 1 just
// exits and is listed as global code. The last directive names both entries. Later tests append
// further directives to this text.
const char* kScriptGame = R"(
code txs_Script_one
    push.e 1
    conv.i.v
    ret.v
end
code txs_GlobalScript_init
    exit.i
end
script txs_Script_one txs_Script_one
glob txs_GlobalScript_init
gmen txs_Script_one txs_GlobalScript_init
)";

TEST(GameFile, TheMagicIsAcceptedInEitherOrder)
{
    gamebuilder::GameFile model = gamebuilder::ParseSource(kScriptGame);
    // The same four letters as FORM, stored back to front.
    model.malform.magic = std::array<char, 4>{'M', 'R', 'O', 'F'};
    Game game(model);
    EXPECT_TRUE(g_GameFile.codePresent);
    EXPECT_EQ(g_GameFile.codeCount, 2u);
    ASSERT_NE(Script_Get(0), nullptr);
    Value result;
    // Running the script shows that the chunks behind the reversed magic were really read, not
    // just that the file was accepted.
    game.Run("txs_Script_one", &result.v);
    EXPECT_EQ(result.v.real, 1);
}

// A file cut short or with bytes after its container, or with no container
// at all, is damaged: the pre-scan raises the load error before it reads
// any chunk, instead of leaving an empty game to run.
TEST(GameFile, AFileThatIsNoWellFormedContainerIsALoadError)
{
    const std::vector<uint8_t> good = gamebuilder::ParseSource(kScriptGame).Build();
    const std::string size = std::to_string(good.size());
    struct Case
    {
        const char* what;
        std::vector<uint8_t> image;
        std::string expected;
    };
    // Only the file's real size changes here. The length stored in the container still says the
    // original size, and that mismatch is what the message reports.
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    std::vector<uint8_t> shorter(good.begin(), good.end() - 1);
    std::vector<uint8_t> foreign = good;
    memcpy(foreign.data(), "XFRM", 4);
    // Eight bytes hold just the magic and the container's length, with no chunk after them. This
    // is reported as no game data file, not as a size mismatch.
    const std::vector<uint8_t> head(good.begin(), good.begin() + 8);
    const std::vector<Case> cases = {
        {"one byte longer", longer,
         "FORM: the file is " + std::to_string(good.size() + 1) + " bytes long, its container says " + size},
        {"one byte shorter", shorter,
         "FORM: the file is " + std::to_string(good.size() - 1) + " bytes long, its container says " + size},
        {"no magic", foreign, "FORM: the file (" + size + " bytes) is not a game data file"},
        {"the container header alone", head, "FORM: the file (8 bytes) is not a game data file"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The plain yes-or-no check must agree with the loader, which refuses the same image
        // below.
        EXPECT_FALSE(GameFile_IsContainer(c.image.data(), uint32_t(c.image.size())));
        try
        {
            Game game(c.image);
            ADD_FAILURE() << "loaded";
        }
        catch (const ZrTXSException& e)
        {
            EXPECT_EQ(std::string(e.Message()), "Error on load\n" + c.expected + "\n");
        }
        // Nothing of the file was taken in.
        EXPECT_FALSE(g_GameFile.codePresent);
        EXPECT_EQ(Script_Count(), 0);
        // The load stopped part-way, so the program state is reset by hand before the next image
        // is tried.
        ResetProgramState();
    }
    EXPECT_TRUE(GameFile_IsContainer(good.data(), uint32_t(good.size())));
}

TEST(GameFile, AChunkThatRunsPastTheEndIsALoadError)
{
    gamebuilder::GameFile model = gamebuilder::ParseSource(kScriptGame);
    // This changes the length written in the chunk's header, not its payload, so the chunk claims
    // far more bytes than the file holds.
    model.malform.chunkLength["CODE"] = 0x7FFFFFF0u;
    const std::vector<uint8_t> image = model.Build();
    const GameImage view(image);
    size_t codeHeader = 0;
    // Chunk headers start at offset 8, after the container's magic and length. Each is 8 bytes
    // long, a tag and a length, and the payload follows. The loop stops at CODE before its false
    // length is used as a step.
    for (size_t pos = 8; pos + 8 <= image.size(); pos += 8 + view.U32(pos + 4))
    {
        if (memcmp(image.data() + pos, "CODE", 4) == 0)
        {
            codeHeader = pos;
            break;
        }
    }
    try
    {
        Game game(image);
        ADD_FAILURE() << "loaded";
    }
    catch (const ZrTXSException& e)
    {
        EXPECT_EQ(std::string(e.Message()), "Error on load\nchunk at " + std::to_string(codeHeader) +
                                                " runs past the end of the file\n");
    }
    ResetProgramState();
}

// A chunk length that is wrong while the container's is right: the walk
// would read a payload's bytes as the next chunk's header (no tag there), or
// the chunk's reader would find its records in the chunks after it. Both
// are load errors before any chunk is read.
TEST(GameFile, AChunkWhoseLengthDoesNotFitWhatFollowsItOrItsRecordsIsALoadError)
{
    // Two objects and one room give the OBJT and ROOM chunks real records, so that a length that
    // is too short has something to leave out.
    const std::string source = std::string(kScriptGame) + "object a\nend\nobject b\nend\nroom r\nend\n";
    const std::vector<uint8_t> good = gamebuilder::ParseSource(source).Build();
    const GameImage view(good);
    // Walks the undamaged image, whose lengths can be relied on. The result 0 means not found,
    // since the first header lies at 8.
    auto headerOf = [&](const char* tag)
    {
        for (size_t pos = 8; pos + 8 <= good.size(); pos += 8 + view.U32(pos + 4))
        {
            if (memcmp(good.data() + pos, tag, 4) == 0)
                return pos;
        }
        return size_t(0);
    };
    const size_t room = headerOf("ROOM"), objects = headerOf("OBJT"), scripts = headerOf("SCPT");
    // A missing chunk would make the offsets in the expected messages meaningless, so the test
    // ends here.
    ASSERT_TRUE(room != 0 && objects != 0 && scripts != 0);
    // The true length, from which a case below makes one that is four bytes too long.
    const uint32_t roomLength = view.U32(room + 4);
    auto at = [](size_t n) { return std::to_string(n); };
    struct Case
    {
        const char* tag;
        uint32_t length;
        std::string expected;
    };
    // Length 0 puts the next header at the start of the payload, where the room count, 1, is found
    // instead of a tag. Length 8 covers the count and the room's offset but not the record it
    // points to. For two objects the same part takes 4 + 2 * 4 = 12 bytes. The first record's
    // offset is the word at header + 12, after the 8 header bytes and the count.
    const std::vector<Case> cases = {
        {"ROOM", 0,
         "ROOM: the chunk at " + at(room) + " is 0 bytes long, but no chunk follows it (the bytes at " +
             at(room + 8) + " are 01 00 00 00, no chunk tag)"},
        {"ROOM", 8,
         "ROOM: record 0 lies at " + at(view.U32(room + 12)) + ", outside the chunk (8 bytes at " + at(room) +
             "): the chunk is shorter than its records"},
        {"ROOM", roomLength + 4,
         "ROOM: the chunk at " + at(room) + " is " + at(roomLength + 4) +
             " bytes long, but no chunk follows it (the bytes at " + at(room + 12 + roomLength) + " are "},
        {"OBJT", 12,
         "OBJT: record 0 lies at " + at(view.U32(objects + 12)) + ", outside the chunk (12 bytes at " +
             at(objects) + "): the chunk is shorter than its records"},
        // The walk's next header lies inside the object records, and its
        // "length" runs past the file.
        {"OBJT", 4, "OBJT: the chunk at " + at(objects) + " is 4 bytes long, but no chunk follows it"},
        {"SCPT", 4, "SCPT: the chunk at " + at(scripts) + " is 4 bytes long, but no chunk follows it"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.tag) + " " + std::to_string(c.length));
        // The model is parsed anew for each case, so the false length of one case does not carry
        // over into the next.
        gamebuilder::GameFile model = gamebuilder::ParseSource(source);
        model.malform.chunkLength[c.tag] = c.length;
        try
        {
            Game game(model);
            ADD_FAILURE() << "loaded";
        }
        catch (const ZrTXSException& e)
        {
            const std::string message = e.Message();
            // Only the start of the message is compared, because some of the expected texts leave
            // out the bytes found at the wrong place. rfind with position 0 returns 0 exactly when
            // the message begins with the text.
            EXPECT_EQ(message.rfind("Error on load\n" + c.expected, 0), 0u) << message;
        }
        // Nothing of the file was taken in.
        EXPECT_FALSE(g_GameFile.codePresent);
        ResetProgramState();
    }
    // The file as built loads.
    Game game(good);
    EXPECT_TRUE(g_GameFile.codePresent);
}

// The header is the first chunk. A file whose header and object chunk
// swapped places, every length right, keeps the object's record offset
// inside the moved chunk; it and a file without a header are load errors
// before any chunk is read, not an empty game that runs for ever.
TEST(GameFile, AFileWhoseFirstChunkIsNoHeaderIsALoadError)
{
    const std::string objects = "room_order 0\nobject a\nend\nroom r\n    instance a 0 0\nend\n";
    const GameImage built(gamebuilder::BuildFromSource(objects));
    // The object chunk must be the one right after the header, so that the swap below puts it
    // first, as the expected message says.
    ASSERT_EQ(built.Tags()[1], "OBJT");
    struct Case
    {
        const char* what;
        std::vector<uint8_t> image;
        std::string expected; // "" loads
    };
    // Without its header the script game begins with SCPT, which the message names. GENL is
    // accepted as a header as well as GEN8, so the last two cases load.
    const std::vector<Case> cases = {
        {"header and objects swapped", built.WithChunksSwapped("GEN8", "OBJT"),
         "FORM: the first chunk is OBJT, not the header (GEN8)"},
        {"no header", gamebuilder::BuildFromSource(std::string(kScriptGame) + "omit GEN8\n"),
         "FORM: the first chunk is SCPT, not the header (GEN8)"},
        {"a GENL header", gamebuilder::BuildFromSource("header_tag GENL\n" + objects), ""},
        {"as built", built.Bytes(), ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Stays empty if the load succeeds, so one comparison serves the cases that fail and those
        // that load.
        std::string error;
        try
        {
            Game game(c.image);
        }
        catch (const ZrTXSException& e)
        {
            error = e.Message();
        }
        EXPECT_EQ(error, c.expected.empty() ? "" : "Error on load\n" + c.expected + "\n");
        ResetProgramState();
    }
}

TEST(GameFile, TheMainPassKeepsCodeListsAndMakesTheGlobalObject)
{
    // The first line declares 6 globals and 3 instance variables, which are checked below. The
    // added entry "g" comes third in the code list and refers to a global variable.
    Game game(std::string("vari globals=6 instances=3 max_locals=0\n") + kScriptGame +
              "code g\n    push.v global.a\n    exit.i\nend\n");
    EXPECT_EQ(g_GameFile.globCount, 1u);
    EXPECT_EQ(g_GameFile.gmenCount, 2u);
    // The list is stored as an offset from the file's base, with four bytes per entry. The second
    // entry, at +4, names txs_GlobalScript_init, which is code entry 1.
    EXPECT_EQ(GameFile_ReadU32(g_GameFile.base + g_GameFile.gmenList + 4), 1u);
    ASSERT_NE(g_pGlobalObject, nullptr);
    EXPECT_EQ(g_pGlobalObject->m_memberCount, 6u);
    EXPECT_EQ(g_VariableInstanceCount, 3);
    ASSERT_NE(GC_GetRootContainer(), nullptr);
    // The root container must also be reachable as a member of the global object, and both ways
    // must lead to the same object.
    const RValue* container = g_pGlobalObject->FindMemberByName("ObjectContainer");
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->obj, GC_GetRootContainer());
    // New objects start in the youngest generation again after the load.
    EXPECT_EQ(g_GC.newObjectGeneration, 0);
    // The range covers the file's bytes but not its end: the first chunk header at offset 8 is
    // inside, and the address just past the last byte is outside.
    EXPECT_TRUE(GameData_Contains(game.Image().data() + 8));
    EXPECT_FALSE(GameData_Contains(game.Image().data() + game.Image().size()));
}

TEST(GameFile, StringsAndCodeEntriesAreReadThroughTheirTables)
{
    Game game("string \"zero\"\nstring \"one\"\ncode main\n    exit.i\nend\n");
    uint32_t length = 0;
    EXPECT_STREQ(GameFile_StringEntry(1, &length), "one");
    EXPECT_EQ(length, 3u);
    // An index past the table gives null. The length argument may be left out, as here.
    EXPECT_EQ(GameFile_StringEntry(99), nullptr);
    GameFileCodeEntry entry;
    ASSERT_TRUE(GameFile_GetCodeEntry(0, &entry));
    EXPECT_STREQ(entry.name, "main");
    // The body is a single exit instruction, which takes 4 bytes.
    EXPECT_EQ(entry.length, 4u);
    EXPECT_FALSE(GameFile_GetCodeEntry(1, &entry));
}

TEST(GameFile, TheInstanceCodeList)
{
    Game game("code first\n    exit.i\nend\ncode second\n    exit.i\nend\n");
    // A code index of -1 still takes a slot in the list, but looking that slot up gives null. The
    // returned slot number, not the code index, is what GetCodeByIndex expects.
    const int32_t none = CodeList_Add(-1, false);
    const int32_t second = CodeList_Add(1, false);
    EXPECT_EQ(GetCodeByIndex(none), nullptr);
    ASSERT_NE(GetCodeByIndex(second), nullptr);
    EXPECT_STREQ(GetCodeByIndex(second)->m_name, "second");
    EXPECT_EQ(GetCodeByIndex(second)->m_kind, CODE_KIND_BYTECODE);
    // Indices past the end of the list and below zero give null, so a caller can tell a bad slot
    // by the result.
    EXPECT_EQ(GetCodeByIndex(second + 1000), nullptr);
    EXPECT_EQ(GetCodeByIndex(-1), nullptr);
}

TEST(GameFile, MethodPrototypesAndTheirText)
{
    Game game("code main\n    exit.i\nend\n");
    CCode* code = game.Code("main");
    ZrObjectBase* prototype = code->GetMethodPrototype();
    ASSERT_NE(prototype, nullptr);
    // The prototype is made once per code entry: a second call returns the same object.
    EXPECT_EQ(code->GetMethodPrototype(), prototype);
    EXPECT_STREQ(prototype->m_className, "[[Method]]");
    const RValue* toString = prototype->FindMemberByName("toString");
    ASSERT_NE(toString, nullptr);
    // The kind is masked before the comparison, so bits outside the mask do not matter.
    ASSERT_EQ(toString->kind & KIND_MASK, KIND_OBJECT);

    Value text;
    // The toString method is itself passed as the instance, so the text carries its own name. With
    // no instance, as below, only the word "function" is left.
    Code_MethodToString(text.v, AsInstancePointer(toString->obj), nullptr, 0, nullptr);
    EXPECT_EQ(text.Text(), "function toString");
    Value unnamed;
    Code_MethodToString(unnamed.v, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(unnamed.Text(), "function");
}

} // namespace
