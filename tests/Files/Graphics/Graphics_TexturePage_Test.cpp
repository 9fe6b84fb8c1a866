// Texture pages, texture-page entries, texture groups and embedded images
// read from built game files: pages become textures (lazily), each with its
// own bytes; entries name their page's texture; every offset and count is
// checked against the file; groups, images, the texture builtins and the
// debug log; texture values that scripts hand back.
#include "Files/Graphics/Graphics_TexturePage.h"

#include "Files/Code/VM_TestSupport.h"
#include "Files/Function/Function_TestSupport.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "gamebuilder/Source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

const std::string kFixtures = std::string(TALVEXION_SOURCE_DIR) + "/tests/Files/Graphics/fixtures";

class TexturePages : public RecordedGraphics
{
protected:
    void SetUp() override
    {
        RecordedGraphics::SetUp();
        Graphics_InstallChunkReaders();
    }
    void TearDown() override
    {
        m_game.reset();
        g_TextureGroupServices = {};
        RecordedGraphics::TearDown();
    }

    void Load(const std::string& source)
    {
        m_game.reset();
        m_game = std::make_unique<vmtest::Game>(gamebuilder::ParseSource(source, kFixtures));
    }

    // The load error a source raises, "" when it loads.
    std::string LoadError(const std::string& source)
    {
        try
        {
            Load(source);
        }
        catch (const ZrTXSException& e)
        {
            return e.Message();
        }
        return "";
    }

    static GLTexture* Page(int32_t n) { return GR_Texture_GetGLTexture(TexturePage_TextureId(n)); }

    std::unique_ptr<vmtest::Game> m_game;
};

// Three pages and entries on them; the fourth entry names a page that does
// not exist.
constexpr char kPages[] = R"(
texture_page quad "quadrants.png"
texture_page atlas "atlas.png" format=fioq scalable=1 mip=1
texture_page empty none
texture_page atlas2 "atlas.png" format=2zoq
texture_entry whole quad 0 0 16 16
texture_entry yellow atlas 0 0 8 8 x_offset=2 y_offset=2 original_width=12 original_height=12
texture_entry -
texture_entry stray 9 0 0 1 1
)";

} // namespace

TEST_F(TexturePages, EachPageBecomesATextureWithItsOwnBytesAndEntriesNameIt)
{
    Load(kPages);
    ASSERT_EQ(TexturePage_Count(), 4);
    // Page textures follow the white texture (id 0); nothing is decoded yet.
    EXPECT_EQ(TexturePage_TextureId(0), 1);
    EXPECT_EQ(Gl().Count(GL_ENTRY_TexImage2D), 0u);
    for (int32_t n : {0, 1, 3})
    {
        GLTexture* t = Page(n);
        ASSERT_NE(t, nullptr);
        EXPECT_FALSE(Texture_IsResident(t));
        EXPECT_TRUE(GameData_Contains(t->source));
    }
    // Each page's bytes end where the next page's start; the last page's at
    // the chunk's end, not at the end of the file.
    EXPECT_EQ(Page(0)->source + Page(0)->sourceLength, Page(1)->source);
    EXPECT_EQ(Page(1)->source + Page(1)->sourceLength, Page(3)->source);
    GameFileChunk chunk;
    GameFileChunkWalker walker(g_GameFile.base, g_GameFile.size);
    const uint8_t* txtrEnd = nullptr;
    while (walker.Next(&chunk))
        if (chunk.tag == GameFile_Tag("TXTR"))
            txtrEnd = chunk.payload + chunk.length;
    EXPECT_EQ(Page(3)->source + Page(3)->sourceLength, txtrEnd);
    // A page without data is an empty texture; a scalable page honours the
    // texture scale; a page's mip word marks it for mipmaps.
    EXPECT_EQ(Page(2)->source, nullptr);
    EXPECT_EQ(Page(2)->width, 0);
    EXPECT_EQ(Page(1)->flags & kTextureNoScale, 0u);
    EXPECT_NE(Page(0)->flags & kTextureNoScale, 0u);
    EXPECT_NE(Page(1)->flags & kTextureWantsMipmaps, 0u);
    EXPECT_EQ(Page(3)->flags & kTextureWantsMipmaps, 0u);
    EXPECT_EQ(GR_Texture_GetEntry(TexturePage_TextureId(1))->width, 32);

    // Entries now name their page's texture; one outside the pages is
    // reported and left.
    EXPECT_EQ(TexturePage_TableEntry(0)->texture, TexturePage_TextureId(0));
    EXPECT_EQ(TexturePage_TableEntry(1)->texture, TexturePage_TextureId(1));
    EXPECT_EQ(TexturePage_TableEntry(2), nullptr);
    EXPECT_EQ(TexturePage_TableEntry(3)->texture, 9);
    EXPECT_NE(Log().find("what!!!!\n"), std::string::npos);
    EXPECT_EQ(TexturePage_TableEntry(1)->xOffset, 2);
    EXPECT_EQ(TexturePage_TableEntry(1)->originalWidth, 12);

    // Drawn, a page is decoded at last.
    EXPECT_TRUE(GR_Texture_DrawTPE(TexturePage_TableEntry(0), 0, 0));
    Graphics_FlushBatch();
    EXPECT_TRUE(Texture_IsResident(Page(0)));
    EXPECT_FALSE(Texture_IsResident(Page(1)));
    EXPECT_EQ(Gl().Count(GL_ENTRY_TexImage2D), 1u);
}

// A file without its texture pages, whose entries (a sprite's frames, a
// background's image) name pages, says so at load: the game runs, its
// images have no pixels to draw. With the pages, or without entries,
// nothing is said.
TEST_F(TexturePages, AFileWithoutItsPagesWhoseEntriesNameThemSaysSoAtLoad)
{
    Load(std::string(kPages) + "omit TXTR\n");
    EXPECT_NE(Log().find("TXTR: the game data file has no texture pages: the 3 images of its sprites, "
                         "backgrounds and fonts have no pixels to draw\n"),
              std::string::npos)
        << Log();
    for (const std::string& source : {std::string(kPages), std::string("game_name \"nothing to draw\"\n")})
    {
        ClearLog();
        Load(source);
        EXPECT_EQ(Log().find("TXTR: "), std::string::npos) << Log();
    }
}

TEST_F(TexturePages, OffsetsAndCountsOutsideTheFileAreLoadErrors)
{
    const std::string page = "texture_page quad \"quadrants.png\"\n";
    const std::string entry = "texture_entry whole quad 0 0 16 16\n";
    const std::string group = "texture_group g\n textures quad\nend\n";
    const std::string image = "embedded_image \"e\" whole\n";
    struct Case
    {
        const char* what;
        std::string source;
        const char* error;
    };
    const Case cases[] = {
        {"page count", page + "malform poke TXTR 0 1000\n", "TXTR: 1000 pages run past the end of the chunk"},
        {"page entry", page + "malform poke TXTR 4 0x7FFFFFF0\n", "TXTR: page 0 lies outside the file"},
        {"page data", page + "malform poke TXTR 16 4\n", "TXTR: the data of page 0 lies outside the chunk"},
        {"entry", page + entry + "malform poke TPAG 4 0x7FFFFFF0\n", "TPAG: entry 0 lies outside the file"},
        {"entry at the end", page + entry + "malform poke TPAG 4 0\n", ""},
        {"group count", page + group + "malform poke TGIN 4 99\n", "TGIN: 99 groups run past the end"},
        {"group record", page + group + "malform poke TGIN 8 0x7FFFFFF0\n",
         "TGIN: group 0: the record lies outside the file"},
        {"group list", page + group + "malform poke TGIN 16 0\n",
         "TGIN: group 0: a member list lies outside the file"},
        {"group name", page + group + "malform poke TGIN 12 0x7FFFFFF0\n",
         "TGIN: group 0: the name lies outside the file"},
        {"image count", page + entry + image + "malform poke EMBI 4 50\n", "EMBI: 50 images run past the end"},
        {"image entry", page + entry + image + "malform poke EMBI 12 0x7FFFFFF0\n",
         "EMBI: image 0 lies outside the file"},
    };
    for (const Case& c : cases)
    {
        const std::string error = LoadError(c.source);
        if (*c.error == '\0')
            EXPECT_EQ(error, "") << c.what;
        else
            EXPECT_NE(error.find(std::string("Error on load\n") + c.error), std::string::npos)
                << c.what << ": " << error;
    }
}

TEST_F(TexturePages, GroupsListTheirPagesAsTexturesAndTheAtlasesOfTheirSkeletons)
{
    // Skeleton sprite 5 has atlas pages 100 and 101, sprite 6 has 102.
    g_TextureGroupServices.atlasTextureCount = [](int32_t sprite) { return sprite == 5 ? 2 : sprite == 6 ? 1 : 0; };
    g_TextureGroupServices.atlasTexture = [](int32_t sprite, int32_t page)
    { return sprite == 5 ? 100 + page : 102; };
    Load(std::string(kPages) + R"(
texture_group "grp"
    textures quad atlas 40
    sprites 3 4
    skeletons 5 6
    fonts 7
    tilesets 8 9 10
end
texture_group null
end
embedded_image "pt_shape_disk_big" yellow
embedded_image "plain" whole
embedded_image null null
)");
    ASSERT_EQ(TextureGroup_Count(), 2);
    const TextureGroup* g = TextureGroup_Find("grp");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(TextureGroup_Find("GRP"), nullptr);
    EXPECT_EQ(TextureGroup_Find(nullptr), nullptr);
    // Own pages converted to texture ids (40 is no page and stays), then the
    // atlas textures.
    ASSERT_EQ(g->textureCount, 6);
    EXPECT_EQ(std::vector<int32_t>(g->textureIds, g->textureIds + 6),
              (std::vector<int32_t>{TexturePage_TextureId(0), TexturePage_TextureId(1), 40, 100, 101, 102}));
    EXPECT_EQ(TextureGroup_FindByTexture(TexturePage_TextureId(1)), g);
    EXPECT_EQ(TextureGroup_FindByTexture(TexturePage_TextureId(3)), nullptr);

    // Embedded images by name or by a part of it.
    EXPECT_EQ(EMBI_Count(), 3);
    EXPECT_EQ(EMBI_Find("pt_shape_disk", false), nullptr);
    const EmbeddedImage* disk = EMBI_Find("pt_shape_disk", true);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->entry, TexturePage_TableEntry(1));
    EXPECT_EQ(EMBI_Find("plain", false)->entry, TexturePage_TableEntry(0));
    EXPECT_EQ(EMBI_Find(nullptr, true), nullptr);

    // Later versions of the chunks are not read.
    Load(std::string(kPages) + "texture_group g\n textures quad\nend\ntexture_group_version 2\n"
                               "embedded_image \"x\" whole\nembedded_image_version 2\n");
    EXPECT_EQ(TextureGroup_Count(), 0);
    EXPECT_EQ(EMBI_Count(), 0);
}

TEST_F(TexturePages, TextureBuiltinsLoadFlushAndListGroups)
{
    Load(std::string(kPages) + R"(
texture_group "grp"
    textures quad atlas
    sprites 3 4
    fonts 7
    tilesets 8 9 10
end
)");
    using fntest::Call;
    using fntest::CallError;
    EXPECT_EQ(Call("texture_is_ready", {"grp"}).Real(), 0.0);
    EXPECT_EQ(Call("texture_prefetch", {"grp"}).Real(), -1.0);
    EXPECT_EQ(Call("texture_is_ready", {"grp"}).Real(), 1.0);
    EXPECT_EQ(Call("texture_is_ready", {double(TexturePage_TextureId(3))}).Real(), 0.0);
    EXPECT_EQ(Call("texture_flush", {"grp"}).Real(), -1.0);
    EXPECT_EQ(Call("texture_is_ready", {"grp"}).Real(), 0.0);
    EXPECT_EQ(Call("texture_prefetch", {double(TexturePage_TextureId(3))}).Real(), -1.0);
    EXPECT_EQ(Call("texture_is_ready", {double(TexturePage_TextureId(3))}).Real(), 1.0);
    // Ids that name no texture: not ready, and nothing to load or unload.
    EXPECT_EQ(Call("texture_is_ready", {999.0}).Real(), 0.0);
    EXPECT_EQ(Call("texture_prefetch", {999.0}).Real(), -1.0);
    EXPECT_EQ(Call("texture_flush", {-5.0}).Real(), -1.0);
    // Unknown groups.
    ClearLog();
    EXPECT_EQ(Call("texture_is_ready", {"none"}).Real(), 0.0);
    Call("texture_prefetch", {"none"});
    Call("texture_flush", {"none"});
    EXPECT_NE(Log().find("texture_is_ready(): Texture group none not found\n"), std::string::npos);
    EXPECT_NE(Log().find("texture_prefetch(): Texture group none not found\n"), std::string::npos);
    EXPECT_NE(Log().find("texture_flush(): Texture group none not found\n"), std::string::npos);

    auto numbers = [](const fntest::Value& v)
    {
        std::vector<double> out;
        if (v.Kind() != KIND_ARRAY)
            return out;
        for (int32_t i = 0; i < v.Raw().arr->length; ++i)
            out.push_back(v.Raw().arr->items[i].real);
        return out;
    };
    EXPECT_EQ(numbers(Call("texturegroup_get_textures", {"grp"})),
              (std::vector<double>{double(TexturePage_TextureId(0)), double(TexturePage_TextureId(1))}));
    EXPECT_EQ(numbers(Call("texturegroup_get_sprites", {"grp"})), (std::vector<double>{3, 4}));
    EXPECT_EQ(numbers(Call("texturegroup_get_fonts", {"grp"})), (std::vector<double>{7}));
    EXPECT_EQ(numbers(Call("texturegroup_get_tilesets", {"grp"})), (std::vector<double>{8, 9, 10}));
    ClearLog();
    const fntest::Value none = Call("texturegroup_get_fonts", {"nothing"});
    EXPECT_EQ(none.Kind(), uint32_t(KIND_ARRAY));
    EXPECT_TRUE(numbers(none).empty());
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(CallError("texturegroup_get_sprites"), "texturegroup_get_sprites() - needs the name of the texture group");
    EXPECT_EQ(CallError("texturegroup_get_textures", {"a", "b"}),
              "texturegroup_get_textures() - needs the name of the texture group");

    // The debug log: level 1 only for textures of a group, 2 for all.
    Call("texture_flush", {"grp"});
    Call("texture_debug_messages", {1});
    ClearLog();
    Call("texture_prefetch", {"grp"});
    const std::string unpacked = "Texture unpacked - Group: \"grp\", Texture ID: " +
                                 std::to_string(TexturePage_TextureId(0)) + ", Width: 16, Height 16\n";
    EXPECT_NE(Log().find(unpacked), std::string::npos) << Log();
    FlushTexture(Page(3));
    PrefetchTexture(Page(3));
    EXPECT_EQ(Log().find("Group: None"), std::string::npos);
    Call("texture_debug_messages", {2});
    FlushTexture(Page(3));
    EXPECT_NE(Log().find("Texture flushed - Group: None, Texture ID: " + std::to_string(TexturePage_TextureId(3)) +
                         ", Width: 32, Height 32\n"),
              std::string::npos)
        << Log();
    Call("texture_debug_messages", {0});
}

TEST_F(TexturePages, ATextureValueIsAnEntryOnlyWhenItIsOne)
{
    Load(kPages);
    TexturePageEntry* entry = TexturePage_TableEntry(1);
    ASSERT_NE(entry, nullptr);
    auto resolve = [](const fntest::Value& v) { return Texture_ResolveValue(v.Raw()); };
    // A pointer value holding an entry of the TPAG table.
    TextureValue value = resolve(fntest::Value::Ptr(entry));
    EXPECT_EQ(value.kind, TextureValue::Kind::Entry);
    EXPECT_EQ(value.entry, entry);
    // The same address as a number, or inside an entry, or anywhere else in
    // the file, is not an entry.
    EXPECT_EQ(resolve(fntest::Value(double(reinterpret_cast<uintptr_t>(entry)))).kind, TextureValue::Kind::Invalid);
    EXPECT_EQ(resolve(fntest::Value::Ptr(reinterpret_cast<uint8_t*>(entry) + 2)).kind, TextureValue::Kind::Invalid);
    EXPECT_EQ(resolve(fntest::Value::Ptr(g_GameFile.base + 8)).kind, TextureValue::Kind::Invalid);
    EXPECT_EQ(resolve(fntest::Value::Int64(reinterpret_cast<intptr_t>(entry))).kind, TextureValue::Kind::Invalid);
    // -1 is none; a texture id in use is that texture; others name nothing.
    EXPECT_EQ(resolve(fntest::Value(-1)).kind, TextureValue::Kind::None);
    value = resolve(fntest::Value(double(TexturePage_TextureId(0))));
    EXPECT_EQ(value.kind, TextureValue::Kind::Id);
    EXPECT_EQ(value.id, TexturePage_TextureId(0));
    EXPECT_EQ(resolve(fntest::Value(1000)).kind, TextureValue::Kind::Invalid);
    EXPECT_EQ(resolve(fntest::Value(0.5)).kind, TextureValue::Kind::Invalid);
    EXPECT_EQ(resolve(fntest::Value("1")).kind, TextureValue::Kind::Invalid);
    // Entries made at run time count while they are registered.
    TexturePageEntry own = {};
    EXPECT_EQ(resolve(fntest::Value::Ptr(&own)).kind, TextureValue::Kind::Invalid);
    TexturePage_RegisterEntry(&own);
    EXPECT_EQ(resolve(fntest::Value::Ptr(&own)).kind, TextureValue::Kind::Entry);
    TexturePage_UnregisterEntry(&own);
    EXPECT_EQ(resolve(fntest::Value::Ptr(&own)).kind, TextureValue::Kind::Invalid);
}
