// The sprite builtins on the recording device with run-time sprites:
// queries and their defaults for missing sprites, settings, duplication and
// deletion, saving into the save area, residency, nine-slice settings,
// texture values and UVs, and the drawing builtins' checks.
#include "Files/Function/Function_Font.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Function/Function_Texture.h"
#include "Files/Function/Function_ValueSupport.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Sprite/Sprite_TestSupport.h"
#include "Files/Support/Support_Console.h"
#include "Files/Object/Instance_SpriteServices.h"
#include "Files/Runner/Runner_GameFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace fntest;
using namespace spritetest;

namespace
{

class SpriteBuiltins : public RecordedGraphics
{
protected:
    void SetUp() override
    {
        RecordedGraphics::SetUp();
        m_scope = std::make_unique<SpriteScope>();
        m_format = g_GameFile.fileFormat;
        g_GameFile.fileFormat = 800; // the current creation rows, sprite_save_strip among them
        Sprite_RegisterResourceBuiltins();
        Sprite_RegisterDrawBuiltins();
        Font_RegisterResourceBuiltins(); // font_set_cache_size
        Sprite_RegisterTextureBuiltins();
        Font_RegisterTextureBuiltins();
        Texture_RegisterValueBuiltins();
        m_sprite = SolidSprite(8, 6, 2, 3);
        m_index = m_sprite->m_index;
    }
    void TearDown() override
    {
        g_GameFile.fileFormat = m_format;
        m_scope.reset();
        RecordedGraphics::TearDown();
    }
    std::unique_ptr<SpriteScope> m_scope;
    CSprite* m_sprite = nullptr;
    int32_t m_index = -1;
    int32_t m_format = 0;
};

std::string Message(const char* name, std::initializer_list<Value> args)
{
    return CallError(name, args);
}

} // namespace

TEST_F(SpriteBuiltins, QueriesAndTheirDefaults)
{
    struct Case
    {
        const char* name;
        double found;
        double missing;
    };
    const std::vector<Case> cases = {
        {"sprite_exists", 1, 0},       {"sprite_get_number", 1, -1},  {"sprite_get_width", 8, -1},
        {"sprite_get_height", 6, -1},  {"sprite_get_xoffset", 2, -1}, {"sprite_get_yoffset", 3, -1},
        {"sprite_get_bbox_left", 0, -1}, {"sprite_get_bbox_right", 7, -1},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Call(c.name, {m_index}).Real(), c.found) << c.name;
        EXPECT_EQ(Call(c.name, {99}).Real(), c.missing) << c.name;
    }
    EXPECT_EQ(Call("sprite_get_name", {99}).Text(), "<undefined>");
    m_sprite->SetBBoxMode(2);
    Call("sprite_set_bbox", {m_index, 1, 1, 10.7, 5});
    EXPECT_EQ(Call("sprite_get_bbox_right", {m_index}).Real(), 10.0);
    Call("sprite_set_offset", {m_index, 4, 5});
    EXPECT_EQ(Call("sprite_get_xoffset", {m_index}).Real(), 4.0);
    for (const char* name : {"sprite_set_cache_size", "sprite_get_tpe", "font_set_cache_size"})
        EXPECT_EQ(Call(name, {1, 2}).Real(), 0.0) << name;
    EXPECT_EQ(Call("sprite_set_cache_size_ext", {1, 2, 3}).Real(), 0.0);
}

TEST_F(SpriteBuiltins, ManagementAndItsMessages)
{
    const double copy = Call("sprite_duplicate", {m_index}).Real();
    EXPECT_GE(copy, 0.0);
    EXPECT_EQ(Call("sprite_get_width", {copy}).Real(), 8.0);
    EXPECT_EQ(Call("sprite_delete", {copy}).Real(), 1.0);
    EXPECT_EQ(Call("sprite_delete", {copy}).Real(), -1.0);
    EXPECT_EQ(Call("sprite_duplicate", {99}).Real(), -1.0);
    EXPECT_NE(Message("sprite_assign", {m_index, 99}).find("Cannot assign to or from non-existing sprite"),
              std::string::npos);
    EXPECT_NE(Message("sprite_merge", {99, m_index}).find("Cannot merge to or from non-existing sprite"),
              std::string::npos);
    m_sprite->m_kind = SPRITE_KIND_VECTOR;
    EXPECT_NE(Message("sprite_duplicate", {m_index}).find("sprite_duplicate: not supported for vector sprites"),
              std::string::npos);
    EXPECT_NE(Message("sprite_save", {m_index, 0, "a.png"}).find("sprite_save: not supported for vector sprites"),
              std::string::npos);
    EXPECT_NE(Message("draw_sprite_part", {m_index, 0, 0, 0, 1, 1, 0, 0})
                  .find("draw_sprite_part: not supported for vector sprites"),
              std::string::npos);
    EXPECT_NE(Message("sprite_get_texture", {m_index, 0}).find("sprite_get_texture: not supported for vector sprites"),
              std::string::npos);
    m_sprite->m_kind = SPRITE_KIND_SKELETON;
    EXPECT_NE(Message("draw_sprite_general", {m_index, 0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1})
                  .find("draw_sprite_general: not supported for skeleton based sprites"),
              std::string::npos);
    EXPECT_NE(Message("sprite_get_uvs", {m_index, 0}).find("sprite_get_uvs: not supported for vector sprites"),
              std::string::npos);
    m_sprite->m_kind = SPRITE_KIND_BITMAP;
    EXPECT_NE(Message("draw_sprite", {99, 0, 0, 0}).find("Trying to draw non-existing sprite."), std::string::npos);
    EXPECT_NE(Message("sprite_get_texture", {99, 0}).find("Trying to get texture from non-existing sprite."),
              std::string::npos);
}

TEST_F(SpriteBuiltins, SavesGoIntoTheSaveAreaOnly)
{
    TestFileArea area;
    ASSERT_EQ(CallError("sprite_save", {m_index, 0, "shots/frame.png"}), "");
    EXPECT_EQ(TestFileArea::ReadFile(area.SaveArea() + "shots/frame.png").substr(1, 3), "PNG");
    // A name that climbs out of the area stays inside it.
    ASSERT_EQ(CallError("sprite_save", {m_index, 0, "../../../escape.png"}), "");
    EXPECT_EQ(TestFileArea::ReadFile(area.SaveArea() + "escape.png").substr(1, 3), "PNG");
    EXPECT_EQ(TestFileArea::ReadFile(area.Root() + "/escape.png"), "<missing>");
    ASSERT_EQ(CallError("sprite_save_strip", {m_index, "strip.png"}), "");
    EXPECT_EQ(TestFileArea::ReadFile(area.SaveArea() + "strip.png").substr(1, 3), "PNG");
}

TEST_F(SpriteBuiltins, ResidencyAndNineSlice)
{
    EXPECT_EQ(Call("sprite_prefetch", {m_index}).Real(), 0.0);
    EXPECT_EQ(Call("sprite_flush", {m_index}).Real(), 0.0);
    EXPECT_EQ(Call("sprite_prefetch", {99}).Real(), 0.0);
    EXPECT_EQ(Call("sprite_prefetch_multi", {ArrayOf({})}).Real(), 0.0);
    EXPECT_EQ(Call("sprite_flush_multi", {ArrayOf({m_index, 99})}).Real(), 0.0);
    EXPECT_EQ(Call("sprite_prefetch_multi", {5}).Real(), -1.0);
    m_sprite->m_kind = SPRITE_KIND_VECTOR;
    EXPECT_EQ(Call("sprite_prefetch", {m_index}).Real(), -1.0);
    EXPECT_EQ(Call("sprite_prefetch_multi", {ArrayOf({m_index})}).Real(), -1.0);
    m_sprite->m_kind = SPRITE_KIND_BITMAP;

    const Value first = Call("sprite_get_nineslice", {m_index});
    ASSERT_EQ(first.Kind(), KIND_OBJECT);
    EXPECT_EQ(Call("sprite_get_nineslice", {m_index}).Raw().obj, first.Raw().obj); // the sprite's own object
    Call("sprite_set_nineslice", {m_index, -1});
    EXPECT_EQ(m_sprite->GetNineSliceData(), nullptr);
    const Value made = Call("sprite_nineslice_create");
    Call("sprite_set_nineslice", {m_index, made});
    EXPECT_EQ(m_sprite->GetNineSliceData(), made.Raw().obj);
    EXPECT_NE(Message("sprite_get_nineslice", {}).find("should be 1 argument"), std::string::npos);
}

TEST_F(SpriteBuiltins, TextureValuesAndUvs)
{
    const Value texture = Call("sprite_get_texture", {m_index, 0});
    EXPECT_EQ(texture.Kind(), KIND_PTR);
    const RefDynamicArrayOfRValue* uvs = ArrayObject(Call("sprite_get_uvs", {m_index, 1}));
    ASSERT_NE(uvs, nullptr);
    EXPECT_EQ(uvs->length, 8);
    const RefDynamicArrayOfRValue* none = ArrayObject(Call("texture_get_uvs", {-1}));
    ASSERT_NE(none, nullptr);
    std::vector<double> d;
    for (int i = 0; i < none->length; ++i)
        d.push_back(none->items[i].real);
    EXPECT_EQ(d, (std::vector<double>{0, 0, 1, 1, 0, 0, 1, 1}));
    // A number that names no texture is never taken as an address.
    EXPECT_EQ(Call("texture_get_width", {123456789}).Real(), 1.0);
    EXPECT_EQ(ArrayObject(Call("texture_get_uvs", {123456789}))->length, 8);
}
