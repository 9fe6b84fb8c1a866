// Texture values and their UVs (sprite_get_texture, sprite_get_uvs,
// font_get_texture, font_get_uvs, texture_get_*), the description structs
// (sprite_get_info, font_get_info) and font_cache_glyph.
#include "Files/Code/Code_Array.h"
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Object.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_Asset.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_SpriteServices.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

namespace
{

// Turns a negative sub-image into the current frame of the calling instance, taken from its image
// index. Without a calling instance the negative number is returned unchanged and is left for
// WrapFrame to bring into range.
int32_t SubImage(BuiltinCall& call, int32_t sub)
{
    if (sub >= 0 || call.self == nullptr)
        return sub;
    return Sprite_FrameNumber(call.self->GetImageIndex(), true);
}

// Wraps a texture handle as a pointer value. The handle is an integer that may be an address or a
// plain id, so it is only carried here, not dereferenced.
RValue PointerValue(intptr_t handle)
{
    RValue v;
    RValue_SetPtr(&v, reinterpret_cast<void*>(handle));
    return v;
}

// [left, top, right, bottom, x offset, y offset, w / original w, h / original h]
// of a page entry; [0, 0, 1, 1, 0, 0, 1, 1] without one.
RValue Uvs(const TexturePageEntry* e, int count)
{
    double values[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    const TextureSlot* page = e != nullptr ? GR_Texture_GetEntry(e->texture) : nullptr;
    // The page size is tested because it is the divisor below; an entry whose page is not found or
    // has no area keeps the default values.
    if (e != nullptr && page != nullptr && page->width > 0 && page->height > 0)
    {
        const float pw = float(page->width);
        const float ph = float(page->height);
        // The edges are fractions of the page. On a page 1024 wide, an entry at x 256 with a
        // cropWidth of 128 gives left 0.25 and right 384 / 1024 = 0.375. The division is done in
        // float and widened afterwards, so results carry float precision.
        values[0] = double(float(e->x) / pw);
        values[1] = double(float(e->y) / ph);
        values[2] = double(float(e->x + e->cropWidth) / pw);
        values[3] = double(float(e->y + e->cropHeight) / ph);
        // The offsets are not divided by the page size as the four edges are.
        values[4] = double(e->xOffset);
        values[5] = double(e->yOffset);
        // An entry with w 48 and originalWidth 64 gives 0.75. An original size of zero would
        // divide by zero, so it counts as 1.0.
        values[6] = e->originalWidth != 0 ? double(e->w) / double(e->originalWidth) : 1.0;
        values[7] = e->originalHeight != 0 ? double(e->h) / double(e->originalHeight) : 1.0;
    }
    RValue v;
    RefDynamicArrayOfRValue* a = NewArrayObject();
    v.arr = a;
    v.flags = 0;
    v.kind = KIND_ARRAY;
    // The count chooses how much of the list the script sees: 8 for sprites and textures, 4 for
    // fonts, which then get the edges alone. It must not exceed the eight values above.
    for (int i = 0; i < count; ++i)
    {
        RValue e2;
        RValue_SetReal(&e2, values[i]);
        a->Append(&e2);
    }
    return v;
}

CSprite* SpriteForTexture(int32_t index)
{
    // The error is raised here, so the callers need only return undefined when they get null.
    CSprite* s = Sprite_Get(index);
    if (s == nullptr)
        RuntimeError("Trying to get texture from non-existing sprite.");
    return s;
}

RValue SpriteGetTexture(BuiltinCall& call, int32_t index, int32_t sub)
{
    sub = SubImage(call, sub);
    RValue none;
    RValue_SetUndefined(&none);
    CSprite* s = SpriteForTexture(index);
    if (s == nullptr)
        return none;
    // Vector and skeleton sprites are refused with a message each; any other kind goes on to
    // GetTexture.
    if (s->m_kind == SPRITE_KIND_VECTOR)
    {
        RuntimeError("sprite_get_texture: not supported for vector sprites");
        return none;
    }
    if (s->m_kind == SPRITE_KIND_SKELETON)
    {
        RuntimeError("sprite_get_texture: not supported for skeleton based sprites");
        return none;
    }
    // The frame is wrapped first, so a sub-image past the last frame is not an error.
    return PointerValue(s->GetTexture(s->WrapFrame(sub)));
}

RValue SpriteGetUvs(BuiltinCall& call, int32_t index, int32_t sub)
{
    sub = SubImage(call, sub);
    RValue none;
    RValue_SetUndefined(&none);
    CSprite* s = SpriteForTexture(index);
    if (s == nullptr)
        return none;
    // The test is for the bitmap kind alone, so skeleton sprites are turned away here along with
    // vector ones.
    if (s->m_kind != SPRITE_KIND_BITMAP)
    {
        RuntimeError("sprite_get_uvs: not supported for vector sprites");
        return none;
    }
    // A sprite without frames has no entry: the default array.
    const TexturePageEntry* e = s->m_frameCount > 0 ? s->FrameEntry(s->WrapFrame(sub)) : nullptr;
    return Uvs(e, 8);
}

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
    // The value holds the address of the page entry when the font has one, and otherwise the
    // texture id itself stored as a pointer.
    return PointerValue(p.entry != nullptr ? reinterpret_cast<intptr_t>(p.entry) : intptr_t(p.textureId));
}

RValue FontGetUvs(int32_t index)
{
    RValue none;
    RValue_SetUndefined(&none);
    CFontTX* f = FontForTexture(index);
    if (f == nullptr)
        return none;
    // A font without a page entry gives [0, 0, 1, 1], the first four defaults.
    return Uvs(f->GetTexturePageEntry().entry, 4);
}

RValue TextureGetUvs(const RValue& texture)
{
    const TextureValue t = Texture_ResolveValue(texture);
    // Only a value that resolves to a page entry has edges of its own. A bare texture id gives the
    // default array, which covers the whole texture.
    return Uvs(t.kind == TextureValue::Kind::Entry ? t.entry : nullptr, 8);
}

// A texture id in use: the used fraction of its store; 1 for anything else.
int32_t TextureId(const RValue& texture)
{
    const TextureValue t = Texture_ResolveValue(texture);
    // -1 marks a value that is not a texture id, page entries included; the width and height
    // queries turn it into 1.0.
    return t.kind == TextureValue::Kind::Id ? t.id : -1;
}

double TextureWidth(const RValue& texture)
{
    const int32_t id = TextureId(texture);
    return id >= 0 ? double(GR_Texture_GetUVWidth(id)) : 1.0;
}

double TextureHeight(const RValue& texture)
{
    const int32_t id = TextureId(texture);
    return id >= 0 ? double(GR_Texture_GetUVHeight(id)) : 1.0;
}

void TexturePreload(const RValue& texture)
{
    GR_Texture_Preload(TextureId(texture));
}

void TextureSetPriority(const RValue& texture, int32_t priority)
{
    GR_Texture_SetPriority(TextureId(texture), priority);
}

} // namespace

void Texture_RegisterValueBuiltins()
{
    RegisterBuiltin("sprite_get_uvs", Builtin_Bind<SpriteGetUvs>, 2);
    RegisterBuiltin("font_get_uvs", Builtin_Bind<FontGetUvs>, 1);
    RegisterBuiltin("sprite_get_texture", Builtin_Bind<SpriteGetTexture>, 2);
    RegisterBuiltin("font_get_texture", Builtin_Bind<FontGetTexture>, 1);
    RegisterBuiltin("texture_get_width", Builtin_Bind<TextureWidth>, 1);
    RegisterBuiltin("texture_get_height", Builtin_Bind<TextureHeight>, 1);
    RegisterBuiltin("texture_preload", Builtin_Bind<TexturePreload>, 1);
    RegisterBuiltin("texture_set_priority", Builtin_Bind<TextureSetPriority>, 2);
    RegisterBuiltin("texture_get_uvs", Builtin_Bind<TextureGetUvs>, 1);
}
