// The sprite builtins on the recording device with run-time sprites:
// queries and their defaults for missing sprites, settings, duplication and
// deletion, saving into the save area, residency, nine-slice settings,
// texture values and UVs, sprite descriptions (with a sprite's own
// sequence), and the drawing builtins' checks.
#include "Files/Code/Code_Conversion.h"
#include "Files/Code/VM_TestSupport.h"
#include "Files/Function/Function_Font.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Function/Function_Texture.h"
#include "Files/Function/Function_ValueSupport.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Object/Instance_SpriteServices.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Sprite/Sprite_TestSupport.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"
#include "TestSupport/TestFileArea.h"
#include "TestSupport/TestMemoryShortage.h"
#include "gamebuilder/Source.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace fntest;
using namespace spritetest;

namespace
{

// Shared ground for the sprite tests: each one starts with the recording device up, the builtins
// registered and one bitmap sprite in the table, then calls builtins by name as a game would.
// Results are checked twice over where possible, in the returned value and in the state behind it:
// the CSprite, the texture table, the save area or the recorded GL calls.
class SpriteBuiltins : public RecordedGraphics
{
protected:
    void SetUp() override
    {
        // The device comes up before the scope and the sprite, because SolidSprite gives its frame
        // a real texture on that device.
        RecordedGraphics::SetUp();
        m_scope = std::make_unique<SpriteScope>();
        // g_GameFile is global, so the format is kept here and put back in TearDown; otherwise the
        // 800 set below would carry over into later tests.
        m_format = g_GameFile.fileFormat;
        g_GameFile.fileFormat = 800; // the current creation rows, sprite_save_strip among them
        Sprite_RegisterResourceBuiltins();
        Sprite_RegisterDrawBuiltins();
        Font_RegisterResourceBuiltins(); // font_set_cache_size
        Sprite_RegisterTextureBuiltins();
        Font_RegisterTextureBuiltins();
        Texture_RegisterValueBuiltins();
        // Width 8, height 6, origin (2, 3): four different numbers, so a query that mixes up two
        // of them cannot pass by chance.
        m_sprite = SolidSprite(8, 6, 2, 3);
        m_index = m_sprite->m_index;
    }
    void TearDown() override
    {
        g_GameFile.fileFormat = m_format;
        // The reverse of SetUp: the sprite scope ends while the recording device is still up, and
        // only then does the base class take the device down.
        m_scope.reset();
        RecordedGraphics::TearDown();
    }
    // Held by pointer so that its life can end inside TearDown; as a plain member it would last
    // until the fixture is destroyed, after the device is gone.
    std::unique_ptr<SpriteScope> m_scope;
    // A borrowed pointer that nothing here deletes. Some tests change its kind or settings
    // directly and must put the kind back themselves.
    CSprite* m_sprite = nullptr;
    int32_t m_index = -1;
    int32_t m_format = 0;
};

// Gives the text of the error that a call raises, empty when it raises none. The tests look for a
// fragment in it, so whatever surrounds the fragment does not matter.
std::string Message(const char* name, std::initializer_list<Value> args)
{
    return CallError(name, args);
}

} // namespace

TEST_F(SpriteBuiltins, QueriesAndTheirDefaults)
{
    // One query with two answers: for the fixture's sprite and for index 99, which names no
    // sprite.
    struct Case
    {
        const char* name;
        double found;
        double missing;
    };
    // The box edges are inclusive, so a width of 8 gives a right edge of 7. A missing sprite
    // answers -1 everywhere except in sprite_exists, where 0 is the plain "no".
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
    // The one query here that answers with text, so its default is a text too and not -1.
    EXPECT_EQ(Call("sprite_get_name", {99}).Text(), "<undefined>");
    m_sprite->SetBBoxMode(2);
    // The right edge 10.7 reads back as 10: the fraction is cut, not rounded up to 11. It is also
    // not clamped to the sprite's last column, 7.
    Call("sprite_set_bbox", {m_index, 1, 1, 10.7, 5});
    EXPECT_EQ(Call("sprite_get_bbox_right", {m_index}).Real(), 10.0);
    Call("sprite_set_offset", {m_index, 4, 5});
    EXPECT_EQ(Call("sprite_get_xoffset", {m_index}).Real(), 4.0);
    // These calls are accepted and answer 0 for their arguments; the test asks for nothing beyond
    // that.
    for (const char* name : {"sprite_set_cache_size", "sprite_get_tpe", "font_set_cache_size"})
        EXPECT_EQ(Call(name, {1, 2}).Real(), 0.0) << name;
    EXPECT_EQ(Call("sprite_set_cache_size_ext", {1, 2, 3}).Real(), 0.0);
}

TEST_F(SpriteBuiltins, ManagementAndItsMessages)
{
    // The result is the new sprite's index, or -1 on failure, so the test checks only that it is
    // not negative and then uses it as an index.
    const double copy = Call("sprite_duplicate", {m_index}).Real();
    EXPECT_GE(copy, 0.0);
    EXPECT_EQ(Call("sprite_get_width", {copy}).Real(), 8.0);
    EXPECT_EQ(Call("sprite_delete", {copy}).Real(), 1.0);
    // After the first delete the index names nothing, so a second delete answers -1 and raises no
    // error.
    EXPECT_EQ(Call("sprite_delete", {copy}).Real(), -1.0);
    EXPECT_EQ(Call("sprite_duplicate", {99}).Real(), -1.0);
    // A missing sprite is an error here, unlike in sprite_duplicate above. The bad index stands
    // second for sprite_assign and first for sprite_merge, so both argument positions are met.
    EXPECT_NE(Message("sprite_assign", {m_index, 99}).find("Cannot assign to or from non-existing sprite"),
              std::string::npos);
    EXPECT_NE(Message("sprite_merge", {99, m_index}).find("Cannot merge to or from non-existing sprite"),
              std::string::npos);
    // The kind is switched on the live sprite, which is enough to reach the kind checks without
    // making a real vector or skeleton sprite.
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
    // Back to the kind it was made with, so that the sprite is torn down as what it is.
    m_sprite->m_kind = SPRITE_KIND_BITMAP;
    // Drawing from, or taking a texture of, a missing sprite raises an error, where the queries
    // quietly give a default.
    EXPECT_NE(Message("draw_sprite", {99, 0, 0, 0}).find("Trying to draw non-existing sprite."), std::string::npos);
    EXPECT_NE(Message("sprite_get_texture", {99, 0}).find("Trying to get texture from non-existing sprite."),
              std::string::npos);
}

TEST_F(SpriteBuiltins, SavesGoIntoTheSaveAreaOnly)
{
    TestFileArea area;
    ASSERT_EQ(CallError("sprite_save", {m_index, 0, "shots/frame.png"}), "");
    // A PNG file starts with one non-letter byte and then "PNG", hence substr(1, 3). An absent
    // file reads as "<missing>", whose same three letters are "mis", so the check also proves that
    // the file was written.
    EXPECT_EQ(TestFileArea::ReadFile(area.SaveArea() + "shots/frame.png").substr(1, 3), "PNG");
    // A name that climbs out of the area stays inside it.
    ASSERT_EQ(CallError("sprite_save", {m_index, 0, "../../../escape.png"}), "");
    // The climbing steps are dropped and the rest of the name is kept: "../../../escape.png" lands
    // as "escape.png" at the top of the save area.
    EXPECT_EQ(TestFileArea::ReadFile(area.SaveArea() + "escape.png").substr(1, 3), "PNG");
    EXPECT_EQ(TestFileArea::ReadFile(area.Root() + "/escape.png"), "<missing>");
    // A strip takes no frame number, so the file name is already the second argument.
    ASSERT_EQ(CallError("sprite_save_strip", {m_index, "strip.png"}), "");
    EXPECT_EQ(TestFileArea::ReadFile(area.SaveArea() + "strip.png").substr(1, 3), "PNG");
}

// The driver copies a texture's pixels into memory of its own, which the
// memory manager never sees. Under an address-space limit, a sprite whose
// copy would take the room that the runner and the driver keep is not made:
// -1, no new sprite, no texture, and the driver never asked; a sprite whose
// copy fits is made at the same room, and the refused one once there is
// room again.
TEST_F(SpriteBuiltins, ASpriteWhoseTextureCopyFindsNoRoomIsNotMade)
{
    constexpr int64_t kKB = 1024;
    DriverRoomScope room;

    // 256 x 256: a copy of 256 KB; the 8 x 6 sprite's is 192 bytes.
    TestFileArea area;
    // A new sprite goes to the end of the table, so the size read before making it is its index.
    // The order of these two lines matters.
    const int32_t big = Sprite_TableSize();
    SolidSprite(256, 256, 0, 0);
    // Writes the file that the sprite_add case loads later. It has to exist before the room is
    // cut.
    ASSERT_EQ(CallError("sprite_save", {big, 0, "big.png"}), "");
    // Made while there is still room, so that in the surface case only the new sprite's texture
    // can be refused and not the surface itself.
    const int32_t surface = Surface_Create(256, 256, -1);
    ASSERT_GE(surface, 0);
    // Counts the slots that hold a live texture, not the table's length, so a slot that was taken
    // and given back is not mistaken for a leak.
    auto texturesInUse = []
    {
        int32_t n = 0;
        for (int32_t id = 0; id < GR_Texture_Count(); ++id)
            n += GR_Texture_Exists(id) ? 1 : 0;
        return n;
    };

    // The call is kept as a function because each case runs it twice: once refused, once with
    // plenty of room.
    struct Case
    {
        const char* builtin;
        std::function<double()> make;
    };
    const Case cases[] = {
        {"sprite_duplicate", [&] { return Call("sprite_duplicate", {big}).Real(); }},
        {"sprite_create_from_surface",
         [&] {
             return Call("sprite_create_from_surface", {surface, 0, 0, 256, 256, 0, 0, 0, 0}).Real();
         }},
        {"sprite_add",
         [&] {
             return Call("sprite_add", {"big.png", 1, 0, 0, 0, 0}).Real();
         }},
    };
    for (const Case& c : cases)
    {
        // The driver's copy finds room for 128 KB.
        DriverRoomScope::Leave(128 * kKB, 256 * kKB);

        // Taken anew for each case, since every earlier case leaves two more sprites and their
        // textures behind. The checks below compare with these counts, not with fixed numbers.
        const int32_t sprites = Sprite_TableSize();
        const int32_t textures = texturesInUse();
        const size_t uploads = Gl().Count(GL_ENTRY_TexImage2D);
        EXPECT_EQ(c.make(), -1.0) << c.builtin;
        // A refused sprite must not leave an empty slot at the end of the table.
        EXPECT_EQ(Sprite_TableSize(), sprites) << c.builtin;
        EXPECT_EQ(texturesInUse(), textures) << c.builtin;
        // No upload was recorded, so the refusal came before the driver was asked and not from an
        // error that the driver gave back.
        EXPECT_EQ(Gl().Count(GL_ENTRY_TexImage2D), uploads) << c.builtin;
        EXPECT_NE(Log().find("no memory for a 256 x 256 texture"), std::string::npos) << c.builtin;

        // A copy that fits is made at the same room.
        const double small = Call("sprite_duplicate", {m_index}).Real();
        EXPECT_GE(small, 0.0) << c.builtin;
        EXPECT_EQ(Gl().Count(GL_ENTRY_TexImage2D), uploads + 1) << c.builtin;

        // The limit is lifted before the same call is repeated, which shows that the refusal left
        // nothing behind that would block it.
        DriverRoomScope::Plenty();
        const double made = c.make();
        ASSERT_GE(made, 0.0) << c.builtin;
        const CSprite* sprite = Sprite_Get(int32_t(made));
        ASSERT_NE(sprite, nullptr) << c.builtin;
        EXPECT_EQ(sprite->m_width, 256) << c.builtin;
        EXPECT_TRUE(GR_Texture_Exists(sprite->FrameTexture(0))) << c.builtin;
        // One upload for the small sprite and one for the large one; the refused attempt adds
        // nothing.
        EXPECT_EQ(Gl().Count(GL_ENTRY_TexImage2D), uploads + 2) << c.builtin;
        // The message is the same in every case, so a line left from this one would satisfy the
        // next case's search.
        ClearLog();
    }
}

// sprite_add_from_surface, sprite_merge and sprite_set_alpha_from_sprite
// make the new frames' textures before anything of the old frames goes: a
// rebuild whose texture finds no room raises the game's out-of-memory
// error and leaves the sprite as it was, its frames naming its own live
// textures, which a texture made afterwards never takes over; with room
// the same call rebuilds it.
TEST_F(SpriteBuiltins, ARebuildWithoutRoomKeepsTheOldFrames)
{
    constexpr int64_t kKB = 1024;
    DriverRoomScope room;
    GameMemoryErrors errors;
    const int32_t big = Sprite_TableSize();
    SolidSprite(256, 256, 0, 0);
    const int32_t surface = Surface_Create(256, 256, -1);
    ASSERT_GE(surface, 0);
    // The frames' textures, as their entries name them.
    auto frameTextures = [](const CSprite* sprite)
    {
        std::vector<int32_t> ids;
        for (int32_t i = 0; i < sprite->m_frameCount; ++i)
        {
            const TexturePageEntry* e = sprite->FrameEntry(i);
            ids.push_back(e != nullptr ? e->texture : -2);
            EXPECT_TRUE(GR_Texture_Exists(ids.back())) << i;
            EXPECT_EQ(ids.back(), sprite->FrameTexture(i)) << i;
        }
        return ids;
    };
    // One rebuild: the arguments leave out the sprite because each case works on a fresh
    // duplicate. Adding and merging bring one frame to the one that is there, giving 2; setting
    // the alpha replaces the frame's picture and leaves 1.
    struct Case
    {
        const char* builtin;
        std::vector<Value> args; // after the sprite's index
        int32_t frames;          // once rebuilt
    };
    const Case cases[] = {
        {"sprite_add_from_surface", {surface, 0, 0, 256, 256, 0, 0}, 2},
        {"sprite_merge", {big}, 2},
        {"sprite_set_alpha_from_sprite", {big}, 1},
    };
    for (const Case& c : cases)
    {
        // The duplicate needs a 256 KB copy of its own, so there must be room before the case
        // begins.
        DriverRoomScope::Plenty();
        const int32_t index = int32_t(Call("sprite_duplicate", {big}).Real());
        ASSERT_GE(index, 0) << c.builtin;
        // The pointer is used until the end of the case, past another duplicate, so the test
        // counts on a sprite keeping its address while the table grows.
        const CSprite* sprite = Sprite_Get(index);
        const std::vector<int32_t> before = frameTextures(sprite);
        // The index goes in front of the case's arguments: sprite_merge, for instance, is called
        // with {index, big}.
        std::vector<Value> args = {index};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Turns the outcome into text, the error's message or "" for success, so that the same
        // call can be expected to fail first and to succeed later.
        auto call = [&]() -> std::string
        {
            try
            {
                CallArgs(c.builtin, args);
            }
            catch (const ZrTXSException& e)
            {
                return e.Message();
            }
            return "";
        };

        DriverRoomScope::Leave(128 * kKB, 256 * kKB);
        EXPECT_NE(call().find("Memory allocation failed"), std::string::npos) << c.builtin;
        // Still one frame: the new frame is not counted before its texture exists.
        EXPECT_EQ(sprite->m_frameCount, 1) << c.builtin;
        EXPECT_EQ(frameTextures(sprite), before) << c.builtin;
        // A texture made now takes no slot the sprite's frames name.
        DriverRoomScope::Plenty();
        // Had the failed rebuild freed a texture and left its number in the frame, this new
        // texture could be given that number, and the sprite would show a stranger's picture.
        const CSprite* other = Sprite_Get(int32_t(Call("sprite_duplicate", {m_index}).Real()));
        ASSERT_NE(other, nullptr) << c.builtin;
        EXPECT_NE(other->FrameTexture(0), before[0]) << c.builtin;
        EXPECT_EQ(frameTextures(sprite), before) << c.builtin;

        // The very same call now succeeds, so the failed attempt left the sprite fit to be
        // rebuilt.
        EXPECT_EQ(call(), "") << c.builtin;
        EXPECT_EQ(sprite->m_frameCount, c.frames) << c.builtin;
        // Called only for the checks inside it: the rebuilt frames must name live textures as
        // well.
        frameTextures(sprite);
    }
}

TEST_F(SpriteBuiltins, ResidencyAndNineSlice)
{
    EXPECT_EQ(Call("sprite_prefetch", {m_index}).Real(), 0.0);
    EXPECT_EQ(Call("sprite_flush", {m_index}).Real(), 0.0);
    // A missing sprite is passed over with 0, alone or inside an array. The -1 below is kept for
    // an argument that is no array and for a vector sprite.
    EXPECT_EQ(Call("sprite_prefetch", {99}).Real(), 0.0);
    EXPECT_EQ(Call("sprite_prefetch_multi", {ArrayOf({})}).Real(), 0.0);
    EXPECT_EQ(Call("sprite_flush_multi", {ArrayOf({m_index, 99})}).Real(), 0.0);
    EXPECT_EQ(Call("sprite_prefetch_multi", {5}).Real(), -1.0);
    m_sprite->m_kind = SPRITE_KIND_VECTOR;
    EXPECT_EQ(Call("sprite_prefetch", {m_index}).Real(), -1.0);
    // One vector sprite in the list is enough to turn the whole call's answer into -1.
    EXPECT_EQ(Call("sprite_prefetch_multi", {ArrayOf({m_index})}).Real(), -1.0);
    m_sprite->m_kind = SPRITE_KIND_BITMAP;

    // Nobody has given this sprite settings, yet an object comes back: the getter makes one on
    // first use and the sprite keeps it, as the second call shows by returning the same address.
    const Value first = Call("sprite_get_nineslice", {m_index});
    ASSERT_EQ(first.Kind(), KIND_OBJECT);
    EXPECT_EQ(Call("sprite_get_nineslice", {m_index}).Raw().obj, first.Raw().obj); // the sprite's own object
    // -1 in place of an object takes the settings away, leaving the sprite with none.
    Call("sprite_set_nineslice", {m_index, -1});
    EXPECT_EQ(m_sprite->GetNineSliceData(), nullptr);
    const Value made = Call("sprite_nineslice_create");
    Call("sprite_set_nineslice", {m_index, made});
    // The addresses are compared: the sprite holds the very object it was given and no copy, so a
    // later change to that object is a change to the sprite's settings.
    EXPECT_EQ(m_sprite->GetNineSliceData(), made.Raw().obj);
    EXPECT_NE(Message("sprite_get_nineslice", {}).find("should be 1 argument"), std::string::npos);
}

TEST_F(SpriteBuiltins, TextureValuesAndUvs)
{
    // A texture is handed to the game as a pointer-kind value, not as a plain number.
    const Value texture = Call("sprite_get_texture", {m_index, 0});
    EXPECT_EQ(texture.Kind(), KIND_PTR);
    // Frame 1 lies past the sprite's only frame, 0, and still gives the full eight entries.
    const RefDynamicArrayOfRValue* uvs = ArrayObject(Call("sprite_get_uvs", {m_index, 1}));
    ASSERT_NE(uvs, nullptr);
    EXPECT_EQ(uvs->length, 8);
    // For no texture at all the array is not empty: it holds the whole-texture defaults, so a game
    // can read its eight entries without a check.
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

// sprite_get_info: the members of each kind with their values, the
// frames' page-entry fields, the nine-slice object, and undefined for a
// missing sprite.
TEST_F(SpriteBuiltins, InfoDescribesEveryKind)
{
    // A member as text: numbers as %g, bools, strings quoted, "undefined",
    // "<none>" when absent.
    auto member = [](const Value& holder, const char* name) -> std::string
    {
        const RValue* m = vmtest::Member(holder.Raw().obj, name);
        if (m == nullptr)
            return "<none>";
        char buffer[64];
        switch (RValue_Kind(m))
        {
        case KIND_REAL:
            snprintf(buffer, sizeof buffer, "%g", m->real);
            return buffer;
        case KIND_INT32:
            return std::to_string(m->i32);
        case KIND_BOOL:
            return m->real != 0 ? "true" : "false";
        case KIND_STRING:
            return "\"" + std::string(m->str->Text()) + "\"";
        case KIND_UNDEFINED:
            return "undefined";
        case KIND_ARRAY:
            return "array of " + std::to_string(m->arr->length);
        case KIND_OBJECT:
            return "struct";
        // An unexpected kind becomes a text of its own, so the failed comparison shows which kind
        // was found.
        default:
            return "kind " + std::to_string(RValue_Kind(m));
        }
    };
    const Value info = Call("sprite_get_info", {m_index});
    ASSERT_EQ(info.Kind(), KIND_OBJECT);
    // Taken before any nine-slice call on this sprite, hence "undefined" for that member. The box
    // runs to 7 and 5, one less than the width and height, and the speed and type are -1 because
    // there is no sequence.
    const std::pair<const char*, std::string> members[] = {
        {"width", "8"},
        {"height", "6"},
        {"xoffset", "2"},
        {"yoffset", "3"},
        {"transparent", "true"},
        {"smooth", "false"},
        {"preload", "true"},
        {"type", "0"},
        {"bbox_left", "0"},
        {"bbox_top", "0"},
        {"bbox_right", "7"},
        {"bbox_bottom", "5"},
        {"name", "\"" + std::string(Sprite_GetName(m_index)) + "\""},
        {"num_subimages", "1"},
        {"frame_speed", "-1"},
        {"frame_type", "-1"},
        {"use_mask", "true"},
        {"num_masks", "1"},
        {"frames", "array of 1"},
        {"nineslice", "undefined"},
    };
    for (const auto& [name, text] : members)
        EXPECT_EQ(member(info, name), text) << name;
    Value frame;
    // The array's item is copied into a Value of its own, since the member reader takes a Value
    // and not a bare RValue.
    RValue_Copy(&frame.Raw(), &vmtest::Member(info.Raw().obj, "frames")->arr->items[0]);
    // Position and texture number depend on where the frame was placed, so they are read from the
    // entry. The sizes are fixed: nothing was cropped, so crop and original size are both 8 x 6.
    const TexturePageEntry* e = m_sprite->FrameEntry(0);
    const std::pair<const char*, int> fields[] = {
        {"x", e->x},
        {"y", e->y},
        {"w", 8},
        {"h", 6},
        {"x_offset", 0},
        {"y_offset", 0},
        {"crop_width", 8},
        {"crop_height", 6},
        {"original_width", 8},
        {"original_height", 6},
        {"texture", e->texture},
    };
    for (const auto& [name, value] : fields)
        EXPECT_EQ(member(frame, name), std::to_string(value)) << name;

    // With settings, the sprite's own object.
    const Value settings = Call("sprite_get_nineslice", {m_index});
    // Asked again because the first description was built before the settings existed.
    const Value again = Call("sprite_get_info", {m_index});
    const RValue* nineslice = vmtest::Member(again.Raw().obj, "nineslice");
    ASSERT_EQ(RValue_Kind(nineslice), KIND_OBJECT);
    EXPECT_EQ(nineslice->obj, settings.Raw().obj);

    // A vector sprite has no frames member.
    m_sprite->m_kind = SPRITE_KIND_VECTOR;
    // Only the kind differs from the call before: the type turns from 0 to 1 and the frames go,
    // while the nine-slice object made above stays.
    const Value vector = Call("sprite_get_info", {m_index});
    EXPECT_EQ(member(vector, "frames"), "<none>");
    EXPECT_EQ(member(vector, "type"), "1");
    EXPECT_EQ(member(vector, "nineslice"), "struct");
    m_sprite->m_kind = SPRITE_KIND_BITMAP;
    // One index past the table's end and one below its start.
    EXPECT_EQ(Call("sprite_get_info", {9999}).Kind(), uint32_t(KIND_UNDEFINED));
    EXPECT_EQ(Call("sprite_get_info", {-1}).Kind(), uint32_t(KIND_UNDEFINED));
}

// A sprite with a sequence of its own: its speed and type, and after
// "nineslice" the messages (one per text, in frame order) and the keys of
// its frames track.
TEST_F(SpriteBuiltins, InfoOfASequencedSpriteHasItsSequence)
{
    Graphics_InstallChunkReaders();
    // Each key gives its start, the image to show and a length: "key 0 2 length=2" shows image 2
    // on frames 0 and 1, and "key 2 0 length=2" shows image 0 on frames 2 and 3, which fills the
    // length of 4. The first message line has two texts, which become two messages on frame 1.
    vmtest::Game game(gamebuilder::ParseSource(R"(
sequence walking sprite_only=1 length=4 speed=12 speed_type=frames
    message 1 "step" "left"
    message 3 "land"
    track SpriteFramesTrack "frames"
    key 0 2 length=2
    key 2 0 length=2
end
sprite walker version=2
    size 8 8
    frame none
    sequence use walking
end
)"));
    // Index 0 is the game's own sprite, the walker: the speed of 12 checked below comes from its
    // sequence. The fixture's sprite plays no part in this test.
    const Value info = Call("sprite_get_info", {0});
    ASSERT_EQ(info.Kind(), KIND_OBJECT);
    ZrObjectBase* o = info.Raw().obj;
    EXPECT_EQ(ValueToReal(vmtest::Member(o, "frame_speed")), 12.0);
    EXPECT_EQ(ValueToReal(vmtest::Member(o, "frame_type")), 1.0);
    const RValue* messages = vmtest::Member(o, "messages");
    ASSERT_NE(messages, nullptr);
    ASSERT_EQ(RValue_Kind(messages), KIND_ARRAY);
    // Two message lines but three entries, because each text is an entry of its own that repeats
    // its line's frame.
    const std::vector<std::pair<double, std::string>> expected = {{1, "step"}, {1, "left"}, {3, "land"}};
    // Fatal when it fails, since the loop below reads as many items as are expected here.
    ASSERT_EQ(messages->arr->length, int32_t(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i)
    {
        ZrObjectBase* m = messages->arr->items[i].obj;
        EXPECT_EQ(ValueToReal(vmtest::Member(m, "frame")), expected[i].first) << i;
        EXPECT_STREQ(vmtest::Member(m, "message")->str->Text(), expected[i].second.c_str()) << i;
    }
    const RValue* frames = vmtest::Member(o, "frame_info");
    ASSERT_NE(frames, nullptr);
    ASSERT_EQ(frames->arr->length, 2);
    // "frame" is the key's start and "image_index" the image it shows. The two keys use 2 and 0 in
    // opposite places, so swapped members would be noticed.
    EXPECT_EQ(ValueToReal(vmtest::Member(frames->arr->items[1].obj, "frame")), 2.0);
    EXPECT_EQ(ValueToReal(vmtest::Member(frames->arr->items[0].obj, "image_index")), 2.0);
    EXPECT_EQ(ValueToReal(vmtest::Member(frames->arr->items[1].obj, "image_index")), 0.0);
    // A sprite without a sequence has neither member and -1 speeds.
    SolidSprite(4, 4);
    // The sprite just made is the last in the table.
    const int32_t plain = Sprite_TableSize() - 1;
    const Value without = Call("sprite_get_info", {plain});
    EXPECT_EQ(ValueToReal(vmtest::Member(without.Raw().obj, "frame_speed")), -1.0);
    // The member does not exist at all, which differs from a member that holds undefined, as
    // "nineslice" can.
    EXPECT_EQ(vmtest::Member(without.Raw().obj, "messages"), nullptr);
    EXPECT_EQ(vmtest::Member(without.Raw().obj, "frame_info"), nullptr);
}
