// The font table and the FONT chunk: fonts written by the game-file builder
// read back in both entry layouts; every offset and count checked against
// the file; names, holes, adding, replacing and deleting; fonts made from
// sprites; the assets layer's reset.
#include "Files/Font/Font_Main.h"

#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_TestSupport.h"
#include "Files/Code/VM_TestSupport.h"
#include "Files/Sprite/Assets_State.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_FreeType.h"
#include "Files/Font/Font_SpriteService.h"
#include "Files/Font/Font_Text.h"
#include "Files/Font/Font_TestSupport.h"
#include "Files/Function/Function_Font.h"
#include "Files/Function/Function_ValueSupport.h"
#include "Files/Graphics/Graphics_TestSupport.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Runner/Runner_GameFile.h"
#include "gamebuilder/Source.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace fonttest;

namespace
{

using FontTable = AssetGame;

const char* kFonts = R"(
bytecode 17
texture_page pg "glyphs.png"
texture_entry e_font pg 0 0 32 16
font fnt_a face="Sans Bold" size=-16 bold=1 italic=0 first=32 charset=1 antialias=2 last=127 entry=e_font scale_x=1.5 scale_y=2 ascender=3
    glyph "A" 1 1 6 10 8 0
    glyph "V" 9 1 6 12 8 1 "A" -2
end
font -
font fnt_b first=32
    glyph 32 0 0 0 0 4 0
end
)";

} // namespace

TEST_F(FontTable, FontsOfTheBuilderReadBack)
{
    Load(kFonts);
    ASSERT_EQ(Font_Number(), 3);
    EXPECT_EQ(Font_Count(), 2);
    EXPECT_FALSE(Font_Exists(1));
    EXPECT_EQ(Font_Get(1), nullptr);
    EXPECT_STREQ(Font_GetName(1), "<undefined>");
    EXPECT_STREQ(Font_GetName(99), "<undefined>");
    EXPECT_STREQ(Font_GetName(0), "fnt_a");

    const CFontTX* a = Font_Get(0);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->name, "Sans Bold");
    EXPECT_FLOAT_EQ(a->size, 16.0f); // a negative size is taken as its absolute value
    EXPECT_TRUE(a->bold);
    EXPECT_FALSE(a->italic);
    EXPECT_EQ(a->first, 32);
    EXPECT_EQ(a->charset, 1);
    EXPECT_EQ(a->antialias, 2);
    EXPECT_EQ(a->last, 127);
    EXPECT_FLOAT_EQ(a->xScale, 1.5f);
    EXPECT_FLOAT_EQ(a->yScale, 2.0f);
    EXPECT_EQ(a->ascenderOffset, 3);
    EXPECT_EQ(a->glyphCount, 2);
    EXPECT_EQ(a->maxHeight, 12);
    EXPECT_EQ(a->LineHeight(), 24);
    EXPECT_EQ(a->texturePageEntry, TexturePage_TableEntry(0));
    EXPECT_EQ(a->textureWidth, 32);
    EXPECT_EQ(a->textureHeight, 16);
    EXPECT_EQ(a->texelInset, 0.0f);
    EXPECT_TRUE(a->valid);
    // The records stay in the file image.
    EXPECT_TRUE(GameData_Contains(a->glyphs[0]));
    EXPECT_EQ(a->glyphs[1]->codePoint, 'V');
    EXPECT_EQ(a->glyphs[1]->offset, 1);
    ASSERT_EQ(a->glyphs[1]->kerningCount, 1);
    EXPECT_EQ(a->glyphs[1]->Pairs()[0].previous, 'A');
    EXPECT_EQ(a->glyphs[1]->Pairs()[0].amount, -2);

    // The word holding only a first character leaves charset and antialias.
    const CFontTX* b = Font_Get(2);
    EXPECT_EQ(b->name, nullptr);
    EXPECT_EQ(b->charset, 0);
    EXPECT_EQ(b->antialias, 0);
    EXPECT_EQ(b->texturePageEntry, nullptr);
    EXPECT_EQ(b->GetTexturePageEntry().entry, nullptr);

    EXPECT_EQ(Font_Find("fnt_b"), 2);
    EXPECT_EQ(Font_Find("FNT_B"), -1);
    EXPECT_EQ(Font_Find(nullptr), -1);
}

TEST_F(FontTable, OlderEntriesHaveAnIntegerSizeAndNoAscender)
{
    Load(R"(
bytecode 16
font fnt_old size=12 ascender=5
    glyph "A" 1 1 6 10 8 0
    glyph "B" 9 1 6 11 8 0
end
)");
    const CFontTX* f = Font_Get(0);
    ASSERT_NE(f, nullptr);
    EXPECT_FLOAT_EQ(f->size, 12.0f);
    EXPECT_EQ(f->ascenderOffset, 0);
    EXPECT_EQ(f->glyphCount, 2);
    EXPECT_EQ(f->glyphs[1]->codePoint, 'B');
    EXPECT_EQ(f->maxHeight, 11);
}

TEST_F(FontTable, OffsetsAndCountsOutsideTheFileAreLoadErrors)
{
    struct Case
    {
        const char* what;
        const char* malform;
        const char* error;
    };
    // Payload: count, entry offset, the entry {name, face, size, bold,
    // italic, word, last, entry, x scale, y scale, ascender, glyph count at
    // 52, glyph offsets at 56 and 60}, the first glyph record at 64.
    const Case cases[] = {
        {"table past the chunk", "malform poke FONT 0 1000", "font table (1000 fonts)"},
        {"entry outside the file", "malform poke FONT 4 0x7FFFFFF0", "font 0 lies outside the file"},
        {"name outside the file", "malform poke FONT 8 0x7FFFFFF0", "name of font 0"},
        {"face outside the file", "malform poke FONT 12 0x7FFFFFF0", "face name of font 0"},
        {"texture entry outside the file", "malform poke FONT 36 0x7FFFFFF0", "texture-page entry of font 0"},
        {"glyph count past the file", "malform poke FONT 52 0x10000000", "glyph table of font 0"},
        {"a negative glyph count", "malform poke FONT 52 0xFFFFFFFF",
         "glyph table of font 0 (4294967295 glyphs)"},
        {"glyph outside the file", "malform poke FONT 60 0x7FFFFFF0", "glyph 1 of font 0"},
        {"a glyph offset of 0", "malform poke FONT 56 0", "glyph 0 of font 0"},
        {"kerning pairs past the file", "malform poke FONT 76 0x7FFF0000", "glyph 0 of font 0"},
        {"a negative kerning count", "malform poke FONT 76 0x80000000", "glyph 0 of font 0"},
    };
    for (const Case& c : cases)
    {
        const std::string source = std::string(kFonts).substr(0, std::string(kFonts).find("font -")) + c.malform +
                                   "\n";
        const std::string error = LoadError(source);
        EXPECT_NE(error.find("Error on load\nFONT: "), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
}

TEST_F(FontTable, AddedFontsTakeTheNextIndexAndDeletedOnesLeaveHoles)
{
    FakeSprites sprites;
    sprites.sprites.push_back({"spr_letters", 10, 12, 16, {}});
    Load(kFonts);
    const int32_t added = Font_AddSprite(0, 'A', false, 2);
    EXPECT_EQ(added, 3);
    EXPECT_STREQ(Font_GetName(added), "__newfont3");
    EXPECT_TRUE(Font_Delete(0));
    EXPECT_FALSE(Font_Delete(0));
    EXPECT_FALSE(Font_Delete(-1));
    EXPECT_EQ(Font_Find("fnt_a"), -1);
    const int32_t next = Font_AddSpriteExt(0, "xyz", true, 0);
    EXPECT_EQ(next, 4); // the hole at 0 is not reused
    EXPECT_STREQ(Font_GetName(4), "__newfont4");
    // A font that cannot be made leaves the table as it was.
    EXPECT_EQ(Font_AddSprite(7, 'A', false, 0), -1);
    EXPECT_EQ(Font_AddFile("no_such_font.ttf", 12, false, false, 32, 127), -1);
    EXPECT_NE(Log().find("FreeType :: unable to find font file no_such_font.ttf\n"), std::string::npos);
    EXPECT_EQ(Font_Number(), 5);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(Font_AddSprite(0, 'a', false, 0), 5 + i);
}

TEST_F(FontTable, SpriteFontsCutOneGlyphPerFrameAndAlwaysHaveASpace)
{
    FakeSprites sprites;
    // Frame extents: frame i is opaque from i to 8 + i.
    FakeSprites::Sprite s{"spr_font", 10, 12, 16, {}};
    for (int i = 0; i < 10; ++i)
        s.extents.push_back({float(i), float(8 + i)});
    sprites.sprites.push_back(s);

    CFontTX font;
    ASSERT_TRUE(Font_BuildFromSprite(&font, 0, "ABC", false, 2));
    EXPECT_STREQ(font.name, "spr_font");
    EXPECT_EQ(font.spriteIndex, 0);
    ASSERT_EQ(font.glyphCount, 4);
    EXPECT_EQ(font.glyphs[0]->codePoint, ' ');
    EXPECT_EQ(font.glyphs[0]->shift, 14); // the largest of the others
    EXPECT_EQ(font.glyphs[1]->codePoint, 'A');
    EXPECT_EQ(font.glyphs[1]->w, 0); // frame 0
    EXPECT_EQ(font.glyphs[3]->w, 2);
    EXPECT_EQ(font.glyphs[3]->shift, 14); // separation + sprite width
    EXPECT_EQ(font.glyphs[3]->h, 16);
    EXPECT_EQ(font.first, 32);
    EXPECT_EQ(font.last, 36);
    EXPECT_EQ(font.maxHeight, 16);

    // Proportional: the frame's opaque extent plus the separation.
    ASSERT_TRUE(Font_BuildFromSprite(&font, 0, "AB", true, 1));
    EXPECT_EQ(font.glyphs[2]->codePoint, 'B');
    EXPECT_EQ(font.glyphs[2]->shift, 9);
    EXPECT_EQ(font.glyphs[2]->offset, -1);

    // Twenty characters for ten frames: only the first ten get glyphs, and a
    // space among the others does not keep the font from having one.
    ASSERT_TRUE(Font_BuildFromSprite(&font, 0, "abcdefghijklm opqrst", false, 0));
    ASSERT_EQ(font.glyphCount, 11);
    EXPECT_EQ(font.glyphs[0]->codePoint, ' ');
    EXPECT_NE(font.GetGlyph(' '), nullptr);
    // A space among the characters with frames is the space glyph.
    ASSERT_TRUE(Font_BuildFromSprite(&font, 0, "a b", false, 0));
    EXPECT_EQ(font.glyphCount, 3);
    EXPECT_EQ(font.glyphs[0]->w, 1); // frame 1
    // An empty string gives just the space; no sprite, an invalid font.
    ASSERT_TRUE(Font_BuildFromSprite(&font, 0, "", false, 0));
    EXPECT_EQ(font.glyphCount, 1);
    EXPECT_EQ(font.glyphs[0]->shift, -999);
    EXPECT_FALSE(Font_BuildFromSprite(&font, 3, "A", false, 0));
    EXPECT_FALSE(font.valid);
}

TEST_F(FontTable, ReplacingKeepsTheSlotAndItsName)
{
    FakeSprites sprites;
    sprites.sprites.push_back({"spr_font", 4, 10, 10, {}});
    Load(kFonts);
    EXPECT_FALSE(Font_ReplaceSprite(-1, 0, 'A', false, 0));
    EXPECT_FALSE(Font_ReplaceSprite(3, 0, 'A', false, 0));
    // A sprite that cannot make a font leaves the old font in place.
    const CFontTX* before = Font_Get(0);
    EXPECT_FALSE(Font_ReplaceSpriteExt(0, 9, "AB", false, 0));
    EXPECT_EQ(Font_Get(0), before);
    EXPECT_TRUE(Font_ReplaceSprite(0, 0, 'A', false, 0));
    EXPECT_STREQ(Font_GetName(0), "fnt_a");
    EXPECT_EQ(Font_Get(0)->spriteIndex, 0);
    EXPECT_EQ(Font_Get(0)->glyphCount, 5); // A-D and the space
    // An empty slot may be filled by a replace.
    EXPECT_TRUE(Font_ReplaceSpriteExt(1, 0, "xy", false, 0));
    EXPECT_TRUE(Font_Exists(1));
}

TEST_F(FontTable, TheAssetsResetLeavesNoFontBackgroundOrTextState)
{
    Load(std::string(kFonts) + "background bg_a entry=e_font\nend\n");
    ASSERT_EQ(Background_Number(), 1);
    FakeSprites sprites;
    sprites.sprites.push_back({"spr_letters", 10, 12, 16, {}});
    ASSERT_EQ(Font_AddSprite(0, 'A', false, 2), 3);
    Text_SetFont(0);
    Text_SetHAlign(TEXT_ALIGN_RIGHT);
    Text_SetVAlign(TEXT_ALIGN_CENTRE);
    Text_CreateDefaultFont();
    ASSERT_NE(Text_DefaultFont(), nullptr);
    ASSERT_TRUE(FreeType_IsUp());
    g_FontTexturePageSize = 8;
    g_FontAddEnableAA = false;

    Assets_ResetState();
    EXPECT_EQ(Font_Number(), 0);
    EXPECT_EQ(Background_Number(), 0);
    EXPECT_EQ(Text_GetFont(), -1);
    EXPECT_EQ(Text_GetHAlign(), TEXT_ALIGN_LEFT);
    EXPECT_EQ(Text_GetVAlign(), TEXT_ALIGN_LEFT);
    EXPECT_EQ(Text_DefaultFont(), nullptr);
    EXPECT_EQ(Text_SelectedFont(), nullptr);
    EXPECT_FALSE(FreeType_IsUp());
    EXPECT_EQ(g_FontTexturePageSize, kFontTexturePageSizeDefault);
    EXPECT_TRUE(g_FontAddEnableAA);
    EXPECT_EQ(g_FontSpriteServices.exists, nullptr);
}

namespace
{

// A member of a struct value as text: numbers with %g, strings quoted,
// arrays bracketed, "-" when the member is missing.
std::string MemberText(const RValue& holder, const char* name)
{
    if (RValue_Kind(&holder) != KIND_OBJECT)
        return "not a struct";
    const RValue* m = vmtest::Member(holder.obj, name);
    if (m == nullptr || RValue_Kind(m) == KIND_UNSET)
        return "-";
    char buffer[64];
    switch (RValue_Kind(m))
    {
    case KIND_REAL:
        snprintf(buffer, sizeof buffer, "%g", m->real);
        return buffer;
    case KIND_BOOL:
        return m->real != 0.0 ? "true" : "false";
    case KIND_STRING:
        return "\"" + std::string(m->str->Text()) + "\"";
    case KIND_ARRAY:
    {
        std::string text = "[";
        for (int32_t i = 0; i < m->arr->length; ++i)
        {
            snprintf(buffer, sizeof buffer, "%s%g", i > 0 ? "," : "", m->arr->items[i].real);
            text += buffer;
        }
        return text + "]";
    }
    case KIND_OBJECT:
        return "struct";
    default:
        return "kind " + std::to_string(RValue_Kind(m));
    }
}

const RValue& MemberValue(const RValue& holder, const char* name)
{
    static RValue none = [] {
        RValue v;
        RValue_SetUndefined(&v);
        return v;
    }();
    const RValue* m = RValue_Kind(&holder) == KIND_OBJECT ? vmtest::Member(holder.obj, name) : nullptr;
    return m != nullptr ? *m : none;
}

} // namespace

TEST_F(FontTable, FontInfoDescribesTheFontAndEveryGlyphOnItsPage)
{
    // The glyphs lie on an entry whose corner is (8, 4) of the page.
    Load(R"(
bytecode 17
texture_page pg "glyphs.png"
texture_entry e_font pg 8 4 24 12
font fnt_a face="Sans Bold" size=12 bold=1 entry=e_font ascender=3
    glyph "A" 1 1 6 10 8 0
    glyph "V" 9 1 6 12 8 1 "A" -2 "W" 1 "X" -1
end
)");
    Font_RegisterTextureBuiltins();
    const fntest::Value info = fntest::Call("font_get_info", {0});
    const RValue& i = info.Raw();
    EXPECT_EQ(MemberText(i, "ascenderOffset"), "3");
    EXPECT_EQ(MemberText(i, "size"), "12");
    EXPECT_EQ(MemberText(i, "spriteIndex"), "-1");
    EXPECT_EQ(MemberText(i, "texture"), std::to_string(TexturePage_TableEntry(0)->texture));
    EXPECT_EQ(MemberText(i, "name"), "\"Sans Bold\"");
    EXPECT_EQ(MemberText(i, "bold"), "true");
    EXPECT_EQ(MemberText(i, "italic"), "false");
    const RValue& glyphs = MemberValue(i, "glyphs");
    const RValue& a = MemberValue(glyphs, "A");
    const RValue& v = MemberValue(glyphs, "V");
    struct Field
    {
        const RValue* glyph;
        const char* name;
        std::string text;
    };
    const std::vector<Field> fields = {
        {&a, "char", "65"}, {&a, "x", "9"},     {&a, "y", "5"},      {&a, "w", "6"},
        {&a, "h", "10"},    {&a, "shift", "8"}, {&a, "offset", "0"}, {&a, "kerning", "-"},
        {&v, "char", "86"}, {&v, "x", "17"},    {&v, "h", "12"},     {&v, "offset", "1"},
        // Three pairs: six numbers, each character then its amount.
        {&v, "kerning", "[65,-2,87,1,88,-1]"},
    };
    for (const Field& f : fields)
        EXPECT_EQ(MemberText(*f.glyph, f.name), f.text) << f.name;

    // A missing font gives undefined, without an error.
    EXPECT_EQ(fntest::Call("font_get_info", {7}).Kind(), uint32_t(KIND_UNDEFINED));
}

TEST_F(FontTable, SpriteFontInfoAndCachedGlyphPlaces)
{
    Load(R"(
bytecode 17
texture_page pg "glyphs.png"
texture_entry e_font pg 8 4 24 12
font fnt_a entry=e_font
    glyph "A" 1 1 6 10 8 0
end
)");
    Font_RegisterTextureBuiltins();
    // Where the glyph lies on the page: its place on the entry plus the
    // entry's corner.
    const fntest::Value place = fntest::Call("font_cache_glyph", {0, int('A')});
    EXPECT_EQ(MemberText(place.Raw(), "x"), "9");
    EXPECT_EQ(MemberText(place.Raw(), "y"), "5");
    EXPECT_EQ(testsupport::ErrorOf([] { fntest::Call("font_cache_glyph", {4, int('A')}); }),
              "trying to get texture from non-existing font");

    // A font cut from a sprite: each glyph holds only its "char", the
    // record's fourth field (the glyph's frame).
    FakeSprites sprites;
    FakeSprites::Sprite s{"spr_font", 3, 8, 8, {}};
    for (int f = 0; f < 3; ++f)
        s.extents.push_back({0.0f, 7.0f});
    sprites.sprites.push_back(s);
    const int32_t font = Font_AddSpriteExt(0, "xyz", false, 0);
    ASSERT_GE(font, 0);
    const fntest::Value info = fntest::Call("font_get_info", {font});
    EXPECT_EQ(MemberText(info.Raw(), "spriteIndex"), "0");
    const RValue& z = MemberValue(MemberValue(info.Raw(), "glyphs"), "z");
    EXPECT_EQ(MemberText(z, "char"), "2");
    EXPECT_EQ(MemberText(z, "x"), "-");
    EXPECT_EQ(MemberText(z, "shift"), "-");
}
