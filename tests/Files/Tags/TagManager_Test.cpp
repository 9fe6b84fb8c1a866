// Asset tags and asset lookup from built game files: the TAGS reader (and
// its damaged and other-version chunks), asset lookup by name in the kinds'
// order, and the eight tag builtins adding, removing and querying tags.
#include "Files/Tags/TagManager.h"

#include "Files/Code/VM_TestSupport.h"
#include "Files/Function/Function_Asset.h"
#include "Files/Function/Function_ValueSupport.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Tags/Asset_Lookup.h"
#include "Files/Support/Support_Console.h"
#include "gamebuilder/Source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace fntest;

namespace
{

// Points the global debug log at its own console for as long as it lives. The old pointer is saved
// by the member initializer, which runs before the constructor body replaces the global. Copying
// is deleted because a second destructor would write the global again. Captures must end in
// reverse order of creation, or a dead console could be put back.
struct DebugLogCapture
{
    TErrStreamConsole console;
    tagIConsole* old = g_pDebugLog;
    DebugLogCapture() { g_pDebugLog = &console; }
    ~DebugLogCapture() { g_pDebugLog = old; }
    DebugLogCapture(const DebugLogCapture&) = delete;
    DebugLogCapture& operator=(const DebugLogCapture&) = delete;
    std::string Debug() const { return console.Text(); }
};

// Objects 0 "hero" and 1 "shared", paths "shared" and "trail", a room
// "level", a timeline "intro" and a script "act".
const char* const kAssets = R"(
code act_code
    push.e 0
    ret.i
end
script act act_code
object hero
end
object shared
end
path shared
end
path trail
end
room level
end
timeline intro
end
)";

// Holds one built game per test. A test calls Load first, since the lookups and builtins work on
// the loaded game's assets.
class Tags : public ::testing::Test
{
protected:
    // The tag lines are appended to the fixed asset source, so asset indices are the same in every
    // test and only the tag data differs.
    void Load(const std::string& tags)
    {
        m_game = std::make_unique<vmtest::Game>(gamebuilder::ParseSource(std::string(kAssets) + tags, "."));
        Asset_RegisterBuiltins();
        TagManager_RegisterBuiltins();
    }
    void TearDown() override { m_game.reset(); }

    // Keeps the array's order, so callers can check how tags are stored; where order doesn't
    // matter they sort the result themselves. A value without an array gives an empty list, and an
    // element that isn't a string shows up as "?" instead of being read as one.
    static std::vector<std::string> Strings(const Value& v)
    {
        std::vector<std::string> out;
        const RefDynamicArrayOfRValue* a = ArrayObject(v);
        for (int32_t i = 0; a != nullptr && i < a->length; ++i)
            out.push_back(RValue_Kind(&a->items[i]) == KIND_STRING ? a->items[i].str->Text() : "?");
        return out;
    }
    // Sorted so that expectations don't depend on the order in which ids are gathered. Elements
    // are read as numbers without a kind check, so use it only on arrays of ids.
    static std::vector<double> Reals(const Value& v)
    {
        std::vector<double> out;
        const RefDynamicArrayOfRValue* a = ArrayObject(v);
        for (int32_t i = 0; a != nullptr && i < a->length; ++i)
            out.push_back(a->items[i].real);
        std::sort(out.begin(), out.end());
        return out;
    }

    std::unique_ptr<vmtest::Game> m_game;
};

} // namespace

TEST_F(Tags, AssetsAreFoundByNameInTheKindsOrder)
{
    Load("");
    struct Case
    {
        const char* name;
        double index;
        double kind;
    };
    // Script indices start at 100000, so the only script is 100000 while the first object, room
    // and timeline are 0.
    const std::vector<Case> cases = {
        {"hero", 0, 0},
        {"shared", 1, 0}, // an object before a path of the same name
        {"trail", 1, 5},
        {"intro", 0, 8},
        {"act", 100000, 6},
        {"level", 0, 3},
        {"nothing", -1, -1},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Call("asset_get_index", {c.name}).Real(), c.index) << c.name;
        EXPECT_EQ(Call("asset_get_type", {c.name}).Real(), c.kind) << c.name;
    }
    EXPECT_STREQ(Asset_GetName(100000, ASSET_SCRIPT), "act");
    EXPECT_STREQ(Asset_GetName(1, ASSET_PATH), "trail");
    // An index or kind with nothing behind it gives null, not an empty name: the game has no
    // sounds and only two objects.
    EXPECT_EQ(Asset_GetName(0, ASSET_SOUND), nullptr);
    EXPECT_EQ(Asset_GetName(7, ASSET_OBJECT), nullptr);
    EXPECT_EQ(Asset_GetName(0, 13), nullptr);
}

TEST_F(Tags, TheChunkGivesEveryAssetItsTags)
{
    Load(R"(
asset_tags object 0 "player" "good"
asset_tags path 1 "route"
asset_tags script 100000 "ai" "good"
tag_names "unused"
)");
    EXPECT_EQ(Strings(Call("asset_get_tags", {"hero"})), (std::vector<std::string>{"player", "good"}));
    EXPECT_EQ(Strings(Call("asset_get_tags", {1, 5})), (std::vector<std::string>{"route"}));
    // Kind -1 asks for every kind, so both the object 0 and the script 100000 come back; kind 6
    // keeps only the script.
    EXPECT_EQ(Reals(Call("tag_get_asset_ids", {"good", -1})), (std::vector<double>{0, 100000}));
    EXPECT_EQ(Reals(Call("tag_get_asset_ids", {"good", 6})), (std::vector<double>{100000}));
    // Several tags give the union: "route" brings in trail and "player" brings in hero, though
    // neither asset has both.
    std::vector<std::string> names = Strings(Call("tag_get_assets", {ArrayOf({"route", "player"})}));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"hero", "trail"}));
    // The script carries "ai" and "good". asset_has_tags needs every known tag in the list, so
    // "player", which belongs to hero, makes it fail, while one match is enough for
    // asset_has_any_tag.
    EXPECT_EQ(Call("asset_has_tags", {"act", ArrayOf({"ai", "good"})}).Real(), 1.0);
    EXPECT_EQ(Call("asset_has_tags", {"act", ArrayOf({"ai", "player"})}).Real(), 0.0);
    EXPECT_EQ(Call("asset_has_any_tag", {"act", ArrayOf({"player", "ai"})}).Real(), 1.0);
    // A tag can be known by name without any asset carrying it; the query then gives an empty
    // list.
    EXPECT_TRUE(Strings(Call("tag_get_assets", {"unused"})).empty());
}

TEST_F(Tags, ScriptsAddRemoveAndClearTags)
{
    Load("");
    // No TAGS chunk: the maps are made by the first change.
    EXPECT_EQ(Call("asset_add_tags", {"hero", "brave"}).Real(), 1.0);
    // The result says whether anything changed, so adding a tag already there gives 0.
    EXPECT_EQ(Call("asset_add_tags", {"hero", "brave"}).Real(), 0.0);
    // The second "a" and the number 5 are skipped without failing the call, which still returns 1
    // because "a" and "b" were new.
    EXPECT_EQ(Call("asset_add_tags", {"hero", ArrayOf({"a", "b", "a", 5})}).Real(), 1.0);
    EXPECT_EQ(Strings(Call("asset_get_tags", {"hero"})), (std::vector<std::string>{"brave", "a", "b"}));
    // Removing the first of three moves the last into its place.
    EXPECT_EQ(Call("asset_remove_tags", {"hero", "brave"}).Real(), 1.0);
    // From brave, a, b the last tag, b, fills slot 0 and the list shrinks to b, a. Code that
    // relies on tag order must allow for this after a removal.
    EXPECT_EQ(Strings(Call("asset_get_tags", {"hero"})), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(Call("asset_remove_tags", {"hero", "never"}).Real(), 0.0);

    // Unknown tags: ignored by has_tags (1 for an asset with an entry), never matched by has_any_tag.
    EXPECT_EQ(Call("asset_has_tags", {"hero", ArrayOf({"a", "never"})}).Real(), 1.0);
    EXPECT_EQ(Call("asset_has_tags", {"hero", "never"}).Real(), 1.0);
    EXPECT_EQ(Call("asset_has_any_tag", {"hero", "never"}).Real(), 0.0);
    EXPECT_EQ(Call("asset_has_tags", {"trail", "never"}).Real(), 0.0); // no entry

    // No entry was ever made for trail, so there is nothing to clear and the result is 0.
    EXPECT_EQ(Call("asset_clear_tags", {"trail"}).Real(), 0.0);
    EXPECT_EQ(Call("asset_clear_tags", {"hero"}).Real(), 1.0);
    EXPECT_TRUE(Strings(Call("asset_get_tags", {"hero"})).empty());
    EXPECT_EQ(Call("asset_has_tags", {"hero", "never"}).Real(), 1.0); // an emptied entry still counts
    // By index and kind; unknown names change nothing.
    EXPECT_EQ(Call("asset_add_tags", {0, "x", 5}).Real(), 1.0);
    // Path 0 is also named "shared", but a lookup by name reaches object 1 first. The tag just
    // added sits on the path, so only index and kind together find it.
    EXPECT_EQ(Strings(Call("asset_get_tags", {"shared"})).size(), 0u); // the object, not path 0
    EXPECT_EQ(Strings(Call("asset_get_tags", {0, 5})), (std::vector<std::string>{"x"}));
    EXPECT_EQ(Call("asset_add_tags", {"missing", "x"}).Real(), 0.0);
    EXPECT_EQ(Call("asset_add_tags", {"hero", ""}).Real(), 0.0); // an empty name is never made known
}

TEST_F(Tags, ArgumentErrorsAndConsoleLines)
{
    Load("");
    struct Case
    {
        const char* name;
        std::vector<Value> args;
        const char* message;
    };
    // A number alone doesn't identify an asset, since each kind has its own indices, so these
    // calls need the kind as well. A name needs no kind because the lookup supplies it.
    const std::vector<Case> cases = {
        {"tag_get_asset_ids", {"a"}, "tag_get_asset_ids() - wrong number of arguments"},
        {"tag_get_assets", {}, "tag_get_assets() - wrong number of arguments"},
        {"asset_get_tags", {0}, "asset_get_tags() - asset type argument is required"},
        {"asset_add_tags", {0, "a"}, "asset_add_tags() - asset type argument is required"},
        {"asset_add_tags", {0}, "asset_add_tags() - wrong number of arguments"},
        {"asset_remove_tags", {0, "a"}, "asset_remove_tags() - asset type argument is required"},
        {"asset_has_tags", {0}, "asset_has_tag() - wrong number of arguments"},
        {"asset_has_any_tag", {0, "a"}, "asset_has_any_tag() - asset type argument is required"},
        {"asset_clear_tags", {0}, "asset_clear_tags() - asset type argument is required"},
    };
    for (const Case& c : cases)
    {
        // Stays empty if the call doesn't throw, so the search below fails and the missing error
        // is reported.
        std::string error;
        try
        {
            CallArgs(c.name, c.args);
        }
        catch (const ZrTXSException& e)
        {
            error = e.Message();
        }
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
    // Installed after the load, so only lines written from here on are captured. A tag of the
    // wrong type is logged and gives 0 rather than throwing like the cases above.
    DebugLogCapture log;
    EXPECT_EQ(Call("asset_add_tags", {"hero", 5}).Real(), 0.0);
    EXPECT_NE(log.Debug().find("asset_add_tags: parameter 2 should be string or array of strings"), std::string::npos)
        << log.Debug();
}

TEST_F(Tags, OtherVersionsAndDamagedChunksGiveNoTags)
{
    // Must be in place before Load, because the version message is written while the game is
    // loading.
    DebugLogCapture log;
    Load(R"(
tags_version 2
asset_tags object 0 "player"
)");
    // A version mismatch doesn't stop the load: the game runs on with its tag data ignored.
    EXPECT_NE(log.Debug().find("unknown TAGS_VERSION:2 expected:1"), std::string::npos) << log.Debug();
    EXPECT_TRUE(Strings(Call("asset_get_tags", {"hero"})).empty());

    // A record offset outside the file is a load error, not a read.
    gamebuilder::GameFile model = gamebuilder::ParseSource(std::string(kAssets) + "asset_tags object 0 \"p\"\n", ".");
    std::vector<uint8_t> image = model.Build();
    const std::string tag = "TAGS";
    auto at = std::search(image.begin(), image.end(), tag.begin(), tag.end());
    // Guards the arithmetic below, which would point outside the image if the tag were not found.
    ASSERT_NE(at, image.end());
    // Skips the four-byte chunk tag and the four-byte length after it.
    const size_t payload = size_t(at - image.begin()) + 8;
    // version, N = 1, name offset, M = 1, record offset: point it past the end.
    const uint32_t bad = 0x7FFFFFF0u;
    // The record offset is the fifth 32-bit word of the payload, after four words of 4 bytes each,
    // hence 16. Changing the chunk's layout or the single tag in the source above would move it.
    std::memcpy(image.data() + payload + 16, &bad, 4);
    std::string error;
    try
    {
        vmtest::Game damaged(image);
    }
    catch (const ZrTXSException& e)
    {
        error = e.Message();
    }
    EXPECT_NE(error.find("TAGS: bad asset record"), std::string::npos) << error;
}
