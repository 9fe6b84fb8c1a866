// font_* builtins of the resource family: queries, adding fonts from files
// and sprites, replacing and deleting them, and the anti-aliasing setting of
// fonts added later.
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_JSObject.h"
#include "Files/Code/Code_Object.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_Font.h"
#include "Files/Function/Function_Texture.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_UTF8.h"

namespace
{

// Wraps the font code for scripts: a builtin resolves its font index afresh at the call and hands
// the work on, and the one setting touched here is the global anti-aliasing flag. Plain queries
// and font_get_info answer a missing font without an error, while replacing, deleting and the
// texture lookups raise one. The second half builds values: a texture pointer, a UV array, or
// structs whose glyph positions are shifted by the page corner so that they count from the
// texture's origin. Two registrars publish the halves, because they belong to different builtin
// families.
double Exists(int32_t font)
{
    return Font_Exists(font) ? 1.0 : 0.0;
}

const char* Name(int32_t font)
{
    // A missing font reads as this text, not as an undefined value, so the result is a string
    // either way.
    return Font_Exists(font) ? Font_GetName(font) : "<undefined>";
}

const char* FaceName(int32_t font)
{
    const CFontTX* f = Font_Get(font);
    // Two cases end in the empty string: no such font, and a font whose name pointer is null.
    return f != nullptr && f->name != nullptr ? f->name : "";
}

double Size(int32_t font)
{
    const CFontTX* f = Font_Get(font);
    return f != nullptr ? double(f->size) : 0.0;
}

double Bold(int32_t font)
{
    const CFontTX* f = Font_Get(font);
    return f != nullptr && f->bold ? 1.0 : 0.0;
}

double Italic(int32_t font)
{
    const CFontTX* f = Font_Get(font);
    return f != nullptr && f->italic ? 1.0 : 0.0;
}

double First(int32_t font)
{
    const CFontTX* f = Font_Get(font);
    // A missing font gives -1 here and in Last, where Size gives 0.
    return f != nullptr ? double(f->first) : -1.0;
}

double Last(int32_t font)
{
    const CFontTX* f = Font_Get(font);
    return f != nullptr ? double(f->last) : -1.0;
}

void EnableAA(bool enable)
{
    g_FontAddEnableAA = enable;
}

double GetEnableAA()
{
    return g_FontAddEnableAA ? 1.0 : 0.0;
}

double Add(const char* file, float size, bool bold, bool italic, int32_t first, int32_t last)
{
    // Nothing is checked here; whatever Font_AddFile returns, failure included, is the script's
    // result.
    return double(Font_AddFile(file, size, bold, italic, first, last));
}

// The gate shared by the four sprite builtins. The caller supplies its own error text and must
// stop on false with its own failure value: -1 when adding, 0 when replacing.
bool SpriteThere(int32_t sprite, const char* message)
{
    if (Sprite_Get(sprite) != nullptr)
        return true;
    // Passed through "%s" so that the text is not itself read as a format.
    RuntimeError("%s", message);
    return false;
}

double AddSprite(int32_t sprite, int32_t first, bool proportional, int32_t separation)
{
    if (!SpriteThere(sprite, "Trying to create font from non-existing sprite."))
        return -1.0;
    return double(Font_AddSprite(sprite, first, proportional, separation));
}

double AddSpriteExt(int32_t sprite, const char* characters, bool proportional, int32_t separation)
{
    if (!SpriteThere(sprite, "Trying to create font from non-existing sprite."))
        return -1.0;
    return double(Font_AddSpriteExt(sprite, characters, proportional, separation));
}

// The font is tested first, so when both are missing the font error alone is raised.
bool ReplaceChecks(int32_t font, int32_t sprite)
{
    if (!Font_Exists(font))
    {
        RuntimeError("Trying to replace non-existing font.");
        return false;
    }
    return SpriteThere(sprite, "Trying to replace font from non-existing sprite.");
}

double ReplaceSprite(int32_t font, int32_t sprite, int32_t first, bool proportional, int32_t separation)
{
    if (!ReplaceChecks(font, sprite))
        return 0.0;
    return Font_ReplaceSprite(font, sprite, first, proportional, separation) ? 1.0 : 0.0;
}

double ReplaceSpriteExt(int32_t font, int32_t sprite, const char* characters, bool proportional, int32_t separation)
{
    if (!ReplaceChecks(font, sprite))
        return 0.0;
    return Font_ReplaceSpriteExt(font, sprite, characters, proportional, separation) ? 1.0 : 0.0;
}

double Delete(int32_t font)
{
    // Tested before the call so that a bad index raises the error; a 0 without an error means that
    // Font_Delete returned false.
    if (!Font_Exists(font))
    {
        RuntimeError("Trying to delete non-existing font.");
        return 0.0;
    }
    return Font_Delete(font) ? 1.0 : 0.0;
}

// font_set_cache_size: accepted and ignored.
double Ignored(const RValue&, const RValue&)
{
    return 0.0;
}

} // namespace

// Each count equals the number of parameters of the bound function, so a changed parameter list
// needs its row changed too.
void Font_RegisterResourceBuiltins()
{
    RegisterBuiltin("font_exists", Builtin_Bind<Exists>, 1);
    RegisterBuiltin("font_get_name", Builtin_Bind<Name>, 1);
    RegisterBuiltin("font_get_fontname", Builtin_Bind<FaceName>, 1);
    RegisterBuiltin("font_get_size", Builtin_Bind<Size>, 1);
    RegisterBuiltin("font_get_bold", Builtin_Bind<Bold>, 1);
    RegisterBuiltin("font_get_italic", Builtin_Bind<Italic>, 1);
    RegisterBuiltin("font_get_first", Builtin_Bind<First>, 1);
    RegisterBuiltin("font_get_last", Builtin_Bind<Last>, 1);
    RegisterBuiltin("font_add_enable_aa", Builtin_Bind<EnableAA>, 1);
    RegisterBuiltin("font_add_get_enable_aa", Builtin_Bind<GetEnableAA>, 0);
    RegisterBuiltin("font_add", Builtin_Bind<Add>, 6);
    RegisterBuiltin("font_add_sprite", Builtin_Bind<AddSprite>, 4);
    RegisterBuiltin("font_add_sprite_ext", Builtin_Bind<AddSpriteExt>, 4);
    RegisterBuiltin("font_replace_sprite", Builtin_Bind<ReplaceSprite>, 5);
    RegisterBuiltin("font_replace_sprite_ext", Builtin_Bind<ReplaceSpriteExt>, 5);
    RegisterBuiltin("font_delete", Builtin_Bind<Delete>, 1);
    RegisterBuiltin("font_set_cache_size", Builtin_Bind<Ignored>, 2);
}

namespace
{

// --- Texture values ---

CFontTX* FontForTexture(int32_t index)
{
    CFontTX* f = Font_Get(index);
    if (f == nullptr)
        RuntimeError("trying to get texture from non-existing font");
    // Null still goes back after the error was raised, so the callers test it before they use the
    // font.
    return f;
}

RValue FontGetTexture(int32_t index)
{
    // The undefined value is prepared up front as the answer for a missing font.
    RValue none;
    RValue_SetUndefined(&none);
    CFontTX* f = FontForTexture(index);
    if (f == nullptr)
        return none;
    const FontPicture p = f->GetTexturePageEntry();
    // A font on a texture page is handed out as the address of its page entry, a font without one
    // as its texture id; both travel as an intptr_t.
    return Texture_PointerValue(p.entry != nullptr ? reinterpret_cast<intptr_t>(p.entry) : intptr_t(p.textureId));
}

RValue FontGetUvs(int32_t index)
{
    RValue none;
    RValue_SetUndefined(&none);
    CFontTX* f = FontForTexture(index);
    if (f == nullptr)
        return none;
    // The entry is null for a font without a page entry and is passed on as it is.
    return Texture_UvArray(f->GetTexturePageEntry().entry, 4);
}

// --- Descriptions ---

// A new plain struct as a value.
void NewStruct(RValue* value)
{
    // Callers hand in a fresh scoped value or a result they have just freed, and use its obj
    // straight after.
    MakeStructValue(value);
    Object_InitStruct(value);
}

// Where the font's glyph rectangles lie on the texture: the page entry's
// corner, or 0, 0 on a texture of the font's own.
void PageOrigin(const CFontTX& font, int32_t* x, int32_t* y)
{
    const FontPicture p = font.GetTexturePageEntry();
    *x = p.entry != nullptr ? p.entry->x : 0;
    *y = p.entry != nullptr ? p.entry->y : 0;
}

void AddGlyph(ZrObjectBase* glyphs, const FontGlyph& g, bool spriteFont, int32_t pageX, int32_t pageY)
{
    // Named by its character as UTF-8.
    uint8_t name[8] = {};
    // The encoder moves the cursor it is given, so a copy is passed and name keeps pointing at the
    // start. A UTF-8 character takes at most four of the eight bytes, and the zero fill ends the
    // text: code point 0xE9 becomes C3 A9 and then zeros.
    uint8_t* cursor = name;
    UTF8_EncodeNext(&cursor, g.codePoint);
    ScopedRValue entry;
    NewStruct(&entry.v);
    ZrObjectBase* e = entry.v.obj;
    if (spriteFont)
    {
        // A glyph cut from a sprite reports only the fourth field of its
        // record, which holds its frame of the sprite.
        e->SetMemberInt("char", g.w, 0);
    }
    else
    {
        e->SetMemberInt("char", g.codePoint, 0);
        // From the page's corner to the texture's origin: a glyph at 5, 6 on a page entry at 100,
        // 40 is reported at 105, 46.
        e->SetMemberReal("x", double(g.x + pageX), 0);
        e->SetMemberReal("y", double(g.y + pageY), 0);
        e->SetMemberInt("w", g.w, 0);
        e->SetMemberInt("h", g.h, 0);
        e->SetMemberInt("shift", g.shift, 0);
        e->SetMemberInt("offset", g.offset, 0);
        // The member is left out altogether when the glyph has no pairs. Otherwise it is one flat
        // array of previous character and amount in turn: the pairs (65, -1) and (86, -2) give
        // [65, -1, 86, -2].
        if (g.kerningCount > 0)
        {
            ScopedRValue kerning;
            kerning.v.arr = NewArrayObject();
            kerning.v.flags = 0;
            kerning.v.kind = KIND_ARRAY;
            for (int32_t k = 0; k < g.kerningCount; ++k)
            {
                const KerningPair& pair = g.Pairs()[k];
                RValue number;
                RValue_SetReal(&number, double(pair.previous));
                kerning.v.arr->Append(&number);
                RValue_SetReal(&number, double(pair.amount));
                kerning.v.arr->Append(&number);
            }
            e->SetMemberValue("kerning", &kerning.v, 0);
        }
    }
    glyphs->SetMemberValue(reinterpret_cast<const char*>(name), &entry.v, 0);
}

// font_get_info: the font as a struct; undefined for a missing font.
void FontGetInfo(BuiltinCall& call, int32_t index)
{
    CFontTX* f = Font_Get(index);
    if (f == nullptr)
        return;
    // The old result is released before the struct is written over it; until here a missing font
    // has left it untouched.
    RValue_Free(&call.result);
    NewStruct(&call.result);
    ZrObjectBase* info = call.result.obj;
    info->SetMemberInt("ascenderOffset", f->ascenderOffset, 0);
    info->SetMemberReal("size", double(f->size), 0);
    info->SetMemberInt("spriteIndex", f->spriteIndex, 0);
    const FontPicture p = f->GetTexturePageEntry();
    info->SetMemberInt("texture", p.entry != nullptr ? p.entry->texture : p.textureId, 0);
    info->SetMemberString("name", f->name != nullptr ? f->name : "", 0);
    info->SetMemberBool("bold", f->bold, 0);
    info->SetMemberBool("italic", f->italic, 0);
    int32_t pageX, pageY;
    PageOrigin(*f, &pageX, &pageY);
    ScopedRValue glyphs;
    NewStruct(&glyphs.v);
    for (int32_t i = 0; i < f->glyphCount; ++i)
    {
        // The table may have empty slots, which are skipped. A sprite index of 0 or more marks a
        // font made from a sprite and selects the short glyph record.
        if (f->glyphs[i] != nullptr)
            AddGlyph(glyphs.v.obj, *f->glyphs[i], f->spriteIndex >= 0, pageX, pageY);
    }
    info->SetMemberValue("glyphs", &glyphs.v, 0);
}

// font_cache_glyph: where the glyph lies on the font's page, the glyph of a
// font file rendered into its cache first; the result is left as it is
// when the font has no glyph for the character.
void FontCacheGlyph(BuiltinCall& call, int32_t index, int32_t character)
{
    CFontTX* f = FontForTexture(index);
    if (f == nullptr)
        return;
    // Fetched before the page origin and the position are read, because fetching may first render
    // the glyph into the cache.
    const FontGlyph* g = f->GetGlyph(uint32_t(character));
    if (g == nullptr)
        return;
    int32_t pageX, pageY;
    PageOrigin(*f, &pageX, &pageY);
    RValue_Free(&call.result);
    NewStruct(&call.result);
    call.result.obj->SetMemberReal("x", double(g->x + pageX), 0);
    call.result.obj->SetMemberReal("y", double(g->y + pageY), 0);
}

} // namespace

void Font_RegisterTextureBuiltins()
{
    RegisterBuiltin("font_get_uvs", Builtin_Bind<FontGetUvs>, 1);
    RegisterBuiltin("font_get_info", Builtin_Bind<FontGetInfo>, 1);
    RegisterBuiltin("font_cache_glyph", Builtin_Bind<FontCacheGlyph>, 2);
    RegisterBuiltin("font_get_texture", Builtin_Bind<FontGetTexture>, 1);
}
