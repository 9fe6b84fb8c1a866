// Asset lookup across the sprite, background, font and shader tables of a
// built game: names found in the kinds' order (a background as kind 9 in
// version-2 games, 4 in older ones), names given back by index for every
// kind that has them, and the tag builtins on those assets.
#include "Files/Font/Font_TestSupport.h"
#include "Files/Function/Function_Asset.h"
#include "Files/Function/Function_ValueSupport.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Tags/Asset_Lookup.h"
#include "Files/Tags/TagManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace fntest;

namespace
{

// Sprites "spr_a", "spr_b", an empty sprite slot and "twin"; backgrounds
// "bg_a" and "shared"; fonts "fnt_a" and "twin"; a path "shared"; shaders
// "sh_a" and "sh_b"; an object "hero".
std::string Assets(int majorVersion)
{
    return "bytecode 17\nmajor_version " + std::to_string(majorVersion) + R"(
object hero
end
sprite spr_a
end
sprite spr_b
end
sprite -
sprite twin
end
background bg_a
end
background shared
end
path shared
end
font fnt_a
end
font twin
end
shader sh_a
end
shader sh_b
end
)";
}

class AssetLookup : public fonttest::AssetGame
{
protected:
    void SetUp() override
    {
        AssetGame::SetUp();
        // The records only: no shader is compiled on the recording device.
        GameFile_SetChunkReader(GameFile_Tag("SHDR"), [](const uint8_t* payload, uint32_t length)
                                { return SHDR_Read(payload, length, false); });
    }
    void TearDown() override
    {
        Shader_FreeAll();
        GameFile_SetChunkReader(GameFile_Tag("SHDR"), nullptr);
        AssetGame::TearDown();
    }
    void LoadAssets(int majorVersion)
    {
        Load(Assets(majorVersion));
        Asset_RegisterBuiltins();
        TagManager_RegisterBuiltins();
    }

    static std::vector<std::string> Strings(const Value& v)
    {
        std::vector<std::string> out;
        const RefDynamicArrayOfRValue* a = ArrayObject(v);
        for (int32_t i = 0; a != nullptr && i < a->length; ++i)
            out.push_back(RValue_Kind(&a->items[i]) == KIND_STRING ? a->items[i].str->Text() : "?");
        std::sort(out.begin(), out.end());
        return out;
    }
};

struct Found
{
    const char* name;
    double index;
    double kind;
};

void ExpectFound(const std::vector<Found>& cases)
{
    for (const Found& c : cases)
    {
        EXPECT_EQ(Call("asset_get_index", {c.name}).Real(), c.index) << c.name;
        EXPECT_EQ(Call("asset_get_type", {c.name}).Real(), c.kind) << c.name;
    }
}

} // namespace

TEST_F(AssetLookup, SpritesBackgroundsFontsAndShadersAreFoundByNameInTheKindsOrder)
{
    LoadAssets(2);
    ExpectFound({
        {"spr_a", 0, 1},
        {"spr_b", 1, 1},
        {"twin", 3, 1},   // a sprite before a font of the same name
        {"bg_a", 0, 9},   // a tileset in a version-2 game
        {"shared", 1, 9}, // a background before a path of the same name
        {"fnt_a", 0, 7},
        {"sh_b", 1, 10},
        {"hero", 0, 0},
        {"SPR_A", -1, -1}, // names match exactly
    });
}

TEST_F(AssetLookup, AnOlderGameFindsItsBackgroundsAsKind4)
{
    LoadAssets(1);
    ExpectFound({{"bg_a", 0, 4}, {"shared", 1, 4}, {"spr_b", 1, 1}});
}

TEST_F(AssetLookup, NamesComeBackByIndexForEveryKindThatHasThem)
{
    LoadAssets(2);
    struct Case
    {
        int32_t index, kind;
        const char* name; // null: none
    };
    const std::vector<Case> cases = {
        {1, ASSET_SPRITE, "spr_b"},   {2, ASSET_SPRITE, nullptr}, // an empty slot
        {9, ASSET_SPRITE, nullptr},   {-1, ASSET_SPRITE, nullptr}, {1, ASSET_BACKGROUND, "shared"},
        {1, ASSET_TILESET, "shared"}, {2, ASSET_TILESET, nullptr}, {1, ASSET_FONT, "twin"},
        {5, ASSET_FONT, nullptr},     {0, ASSET_SHADER, "sh_a"},   {2, ASSET_SHADER, nullptr},
        {0, ASSET_SOUND, nullptr},
    };
    for (const Case& c : cases)
    {
        const char* name = Asset_GetName(c.index, c.kind);
        if (c.name == nullptr)
            EXPECT_EQ(name, nullptr) << c.index << " of kind " << c.kind;
        else
            EXPECT_STREQ(name, c.name) << c.index << " of kind " << c.kind;
    }
}

TEST_F(AssetLookup, TagsWorkOnSpritesBackgroundsFontsAndShaders)
{
    LoadAssets(2);
    EXPECT_EQ(Call("asset_add_tags", {"spr_a", "t1"}).Real(), 1.0);
    EXPECT_EQ(Call("asset_add_tags", {"spr_a", "t1"}).Real(), 0.0); // already carried
    for (const char* name : {"bg_a", "fnt_a", "sh_b"})
        EXPECT_EQ(Call("asset_add_tags", {name, ArrayOf({"t1", "t2"})}).Real(), 1.0) << name;
    EXPECT_EQ(Strings(Call("asset_get_tags", {"fnt_a"})), (std::vector<std::string>{"t1", "t2"}));
    EXPECT_EQ(Strings(Call("tag_get_assets", {"t1"})),
              (std::vector<std::string>{"bg_a", "fnt_a", "sh_b", "spr_a"}));
    EXPECT_EQ(Call("asset_has_tags", {1, "t2", ASSET_SHADER}).Real(), 1.0);
    EXPECT_EQ(Call("asset_has_any_tag", {"spr_a", "t2"}).Real(), 0.0);
    EXPECT_EQ(Call("asset_remove_tags", {0, "t1", ASSET_TILESET}).Real(), 1.0);
    EXPECT_EQ(Strings(Call("tag_get_assets", {"t2"})), (std::vector<std::string>{"bg_a", "fnt_a", "sh_b"}));
}
