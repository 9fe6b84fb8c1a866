// font_* builtins of the resource family: queries, adding fonts from files
// and sprites, replacing and deleting them, and the anti-aliasing setting of
// fonts added later.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Error.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_Font.h"
#include "Files/Function/Function_Texture.h"
#include "Files/Sprite/Sprite_Main.h"

namespace
{

double Exists(int32_t font)
{
    return Font_Exists(font) ? 1.0 : 0.0;
}

const char* Name(int32_t font)
{
    return Font_Exists(font) ? Font_GetName(font) : "<undefined>";
}

const char* FaceName(int32_t font)
{
    const CFontTX* f = Font_Get(font);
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
    return double(Font_AddFile(file, size, bold, italic, first, last));
}

bool SpriteThere(int32_t sprite, const char* message)
{
    if (Sprite_Get(sprite) != nullptr)
        return true;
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
    return f;
}

RValue FontGetTexture(int32_t index)
{
    RValue none;
    RValue_SetUndefined(&none);
    CFontTX* f = FontForTexture(index);
    if (f == nullptr)
        return none;
    const FontPicture p = f->GetTexturePageEntry();
    return Texture_PointerValue(p.entry != nullptr ? reinterpret_cast<intptr_t>(p.entry) : intptr_t(p.textureId));
}

RValue FontGetUvs(int32_t index)
{
    RValue none;
    RValue_SetUndefined(&none);
    CFontTX* f = FontForTexture(index);
    if (f == nullptr)
        return none;
    return Texture_UvArray(f->GetTexturePageEntry().entry, 4);
}

} // namespace

void Font_RegisterTextureBuiltins()
{
    RegisterBuiltin("font_get_uvs", Builtin_Bind<FontGetUvs>, 1);
    RegisterBuiltin("font_get_texture", Builtin_Bind<FontGetTexture>, 1);
}
