// The language table and the choice of a language.
#include "Files/Code/VM_TestSupport.h"
#include "Files/Language/Language_Main.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

using namespace vmtest;

namespace
{

// The caller owns both strings and frees them here, after they are copied into the result. A
// pointer left null prints as "<null>", so an unset name differs from an empty region, which gives
// "French/".
std::string Current()
{
    char* name = nullptr;
    char* region = nullptr;
    Language_GetCurrent(&name, &region);
    std::string out = std::string(name ? name : "<null>") + "/" + (region ? region : "<null>");
    MemFree(name);
    MemFree(region);
    return out;
}

// Each language row holds a name, a region, then one string per key in key order. French has a row
// without a region between two regional ones; German has none.
const char* kLanguages = R"(
languages
    keys "hello" "bye"
    language "English" "US" "Hi" "Bye"
    language "French" "CA" "Allo" "Salut"
    language "French" "" "Bonjour" "Au revoir"
    language "French" "BE" "Bonjour!" "Salut!"
    language "German" "AT" "Servus" "Baba"
    language "German" "CH" "Grüezi" "Adieu"
end
)";

} // namespace

TEST(Languages, TheTableAndTheFallbacks)
{
    Game game(kLanguages);
    ASSERT_EQ(g_Languages.languageCount, 6);
    ASSERT_EQ(g_Languages.entryCount, 2);
    EXPECT_STREQ(g_Languages.keys[1], "bye");
    EXPECT_STREQ(g_Languages.languages[5].strings[0], "Grüezi");
    EXPECT_EQ(Current(), "English/US"); // language 0 after the load

    // The cases share one table, so each starts from the previous selection: Spanish must move
    // from German/AT back to language 0.
    const struct
    {
        const char* name;
        const char* region;
        const char* expected;
    } cases[] = {
        {"French", "BE", "French/BE"},   // exact
        {"French", "FR", "French/"},     // the one without a region
        {"German", "DE", "German/AT"},   // none without a region: the first
        {"Spanish", "ES", "English/US"}, // no such language: language 0
    };
    for (const auto& c : cases)
    {
        Language_Select(c.name, c.region);
        EXPECT_EQ(Current(), c.expected) << c.name << " " << c.region;
    }
    // Starts from a language that no fallback would pick, so a null argument that changed the
    // selection would show.
    Language_Select("German", "CH");
    Language_Select(nullptr, "CH");
    Language_Select("French", nullptr);
    EXPECT_EQ(Current(), "German/CH"); // null arguments change nothing
}

TEST(Languages, EmptyTablesAndDamage)
{
    {
        Game game("languages\n    keys \"a\"\nend\n");
        EXPECT_EQ(g_Languages.selected, -1);
        EXPECT_EQ(Current(), "<null>/<null>");
        Language_Select("English", "");
        EXPECT_EQ(g_Languages.selected, -1);
    }
    {
        Game game("languages\n    keys \"a\"\n    language null null null\nend\n");
        EXPECT_EQ(Current(), "<null>/<null>");
    }
    try
    {
        // The poked 1000 turns up as the language count in the error; the 2 strings match the two
        // keys.
        Game game(std::string(kLanguages) + "malform poke LANG 4 1000\n");
        ADD_FAILURE() << "loaded";
    }
    catch (const ZrTXSException& e)
    {
        EXPECT_STREQ(e.Message(),
                     "Error on load\nLANG: 1000 languages of 2 strings run past the end of the chunk\n");
    }
    // A constructor that throws gets no destructor call, so the state is reset by hand.
    ResetProgramState();
    Language_Free();
}
