// The script table: reading the script chunk, lookups, and running a
// script from native code.
#include "Files/Code/VM_TestSupport.h"
#include "Files/Script/Script_Main.h"
#include "tools/GameImage.h"

#include <gtest/gtest.h>

using namespace vmtest;
using gamebuilder_test::GameImage;

namespace
{

const char* kScripts = R"(
code txs_Script_first args=1
    push.v argument.argument0
    ret.v
end
code txs_Script_empty
end
script txs_Script_first txs_Script_first
script -
script txs_Script_empty txs_Script_empty
script txs_Script_first txs_Script_empty
)";

TEST(Scripts, TheTableKeepsSlotsNamesAndCode)
{
    Game game(kScripts);
    EXPECT_EQ(Script_Count(), 4);
    ASSERT_NE(Script_Get(0), nullptr);
    EXPECT_EQ(Script_Get(1), nullptr);
    EXPECT_EQ(Script_Get(4), nullptr);
    EXPECT_EQ(Script_Get(-1), nullptr);
    EXPECT_STREQ(Script_Get(0)->m_name, "txs_Script_first");
    ASSERT_NE(Script_Get(0)->GetCode(), nullptr);
    EXPECT_STREQ(Script_Get(0)->GetCode()->m_name, "txs_Script_first");
    // Two slots share a name: the later one is found.
    EXPECT_EQ(Script_Find("txs_Script_first"), 3);
    EXPECT_EQ(Script_Find("txs_Script_none"), -1);
    EXPECT_TRUE(Script_Exists(2));
    EXPECT_TRUE(Script_Exists(100002));
    EXPECT_FALSE(Script_Exists(1));
    EXPECT_STREQ(Script_GetName(100000), "first");
    EXPECT_STREQ(Script_GetName(1), "<undefined>");
    EXPECT_STREQ(Script_GetName(77), "<undefined>");
}

TEST(Scripts, RunningAScriptFromNativeCode)
{
    Game game(kScripts);
    RValue arguments[] = {Str("given")};
    Value result;
    EXPECT_TRUE(Script_Execute(100000, nullptr, nullptr, 1, &result.v, arguments));
    EXPECT_EQ(result.Text(), "given");
    // The arguments were released and left undefined.
    EXPECT_EQ(arguments[0].kind & KIND_MASK, KIND_UNDEFINED);
    // An empty script runs nothing; a missing one answers false.
    Value untouched;
    RValue_SetReal(&untouched.v, 5);
    EXPECT_TRUE(Script_Execute(2, nullptr, nullptr, 0, &untouched.v, nullptr));
    EXPECT_EQ(untouched.v.real, 5);
    EXPECT_FALSE(Script_Execute(1, nullptr, nullptr, 0, &untouched.v, nullptr));
    EXPECT_FALSE(Script_Execute(100099, nullptr, nullptr, 0, &untouched.v, nullptr));
    EXPECT_EQ(VM_Arguments, nullptr);
    EXPECT_EQ(VM_ArgumentCount, 0);
}

TEST(Scripts, AFileWithoutCodeKeepsTheScriptsText)
{
    gamebuilder::GameFile model = gamebuilder::ParseSource(R"(
script txs_Script_text "source text"
)");
    // Without code blocks the file has no code chunk.
    Game game(model);
    ASSERT_NE(Script_Get(0), nullptr);
    EXPECT_STREQ(Script_Get(0)->m_text, "source text");
    EXPECT_FALSE(Script_LinkCode(Script_Get(0)));
}

TEST(Scripts, AnEntryOutsideTheFileIsALoadError)
{
    std::vector<uint8_t> image = gamebuilder::BuildFromSource(kScripts);
    const GameImage view(image);
    const uint32_t bad = 0xFFFFFF00u;
    memcpy(image.data() + view.Chunk("SCPT").payload + 4, &bad, 4);
    try
    {
        Game game(image);
        ADD_FAILURE() << "loaded";
    }
    catch (const ZrTXSException& e)
    {
        EXPECT_STREQ(e.Message(), "Error on load\nSCPT entry 0 lies outside the file\n");
    }
    ResetProgramState();
}

} // namespace
