// draw_self and the draw_sprite family: the builtins check the sprite,
// pick the frame and hand over to the sprite's drawing.
#include "Files/Code/Code_BuiltinBind.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Graphics/Graphics_DrawColour.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_SpriteServices.h"
#include "Files/Room/Room_Class.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

namespace
{

constexpr int32_t kWhite = 0xFFFFFF;

// A negative sub-image is the calling instance's current frame.
int32_t SubImage(BuiltinCall& call, int32_t sub)
{
    if (sub >= 0)
        return sub;
    CInstance* self = call.self;
    return self != nullptr ? Sprite_FrameNumber(self->GetImageIndex(), true) : sub;
}

CSprite* SpriteOf(int32_t index)
{
    CSprite* sprite = Sprite_Exists(index) ? Sprite_Get(index) : nullptr;
    if (sprite == nullptr)
        RuntimeError("Trying to draw non-existing sprite.");
    return sprite;
}

// Only bitmap sprites: vector and skeleton ones raise the builtin's messages.
CSprite* BitmapSprite(int32_t index, const char* builtin)
{
    CSprite* sprite = SpriteOf(index);
    if (sprite == nullptr)
        return nullptr;
    if (sprite->m_kind == SPRITE_KIND_SKELETON)
    {
        RuntimeError("%s: not supported for skeleton based sprites", builtin);
        return nullptr;
    }
    if (sprite->m_kind == SPRITE_KIND_VECTOR)
    {
        RuntimeError("%s: not supported for vector sprites", builtin);
        return nullptr;
    }
    return sprite;
}

float DrawAlpha()
{
    return Draw_GetAlpha();
}

void DrawSelf(BuiltinCall& call)
{
    CInstance* self = call.self;
    if (self == nullptr)
        return;
    CSprite* sprite = SpriteOf(self->m_spriteIndex);
    if (sprite == nullptr)
        return;
    sprite->Draw(int32_t(self->m_imageBlend), self->GetImageIndex(), self->m_x, self->m_y, self->m_imageXScale,
                 self->m_imageYScale, self->m_imageAngle, self->m_imageAlpha);
}

void DrawSprite(BuiltinCall& call, int32_t index, int32_t sub, float x, float y)
{
    sub = SubImage(call, sub);
    if (CSprite* sprite = SpriteOf(index))
        sprite->DrawSimple(sub, x, y);
}

void DrawSpriteExt(BuiltinCall& call, int32_t index, int32_t sub, float x, float y, float xscale, float yscale,
                   float angle, int32_t colour, float alpha)
{
    sub = SubImage(call, sub);
    if (CSprite* sprite = SpriteOf(index))
        sprite->Draw(colour, float(sub), x, y, xscale, yscale, angle, alpha);
}

void DrawSpritePos(int32_t index, int32_t sub, float x1, float y1, float x2, float y2, float x3, float y3,
                   float x4, float y4, float alpha)
{
    if (CSprite* sprite = BitmapSprite(index, "draw_sprite_pos"))
        sprite->DrawPos(sub, -1, x1, y1, x2, y2, x3, y3, x4, y4, alpha);
}

void DrawSpriteStretched(BuiltinCall& call, int32_t index, int32_t sub, float x, float y, float w, float h)
{
    sub = SubImage(call, sub);
    if (CSprite* sprite = SpriteOf(index))
        sprite->DrawStretched(sub, kWhite, x, y, w, h, DrawAlpha());
}

void DrawSpriteStretchedExt(BuiltinCall& call, int32_t index, int32_t sub, float x, float y, float w, float h,
                            int32_t colour, float alpha)
{
    sub = SubImage(call, sub);
    if (CSprite* sprite = SpriteOf(index))
        sprite->DrawStretched(sub, colour, x, y, w, h, alpha);
}

void DrawSpritePart(BuiltinCall& call, int32_t index, int32_t sub, float left, float top, float w, float h,
                    float x, float y)
{
    sub = SubImage(call, sub);
    if (CSprite* sprite = BitmapSprite(index, "draw_sprite_part"))
        sprite->DrawPart(sub, kWhite, left, top, w, h, x, y, 1.0f, 1.0f, DrawAlpha());
}

void DrawSpritePartExt(BuiltinCall& call, int32_t index, int32_t sub, float left, float top, float w, float h,
                       float x, float y, float xscale, float yscale, int32_t colour, float alpha)
{
    sub = SubImage(call, sub);
    if (CSprite* sprite = BitmapSprite(index, "draw_sprite_part_ext"))
        sprite->DrawPart(sub, colour, left, top, w, h, x, y, xscale, yscale, alpha);
}

void DrawSpriteGeneral(BuiltinCall& call, int32_t index, int32_t sub, float left, float top, float w, float h,
                       float x, float y, float xscale, float yscale, float angle, int32_t c1, int32_t c2,
                       int32_t c3, int32_t c4, float alpha)
{
    sub = SubImage(call, sub);
    if (CSprite* sprite = BitmapSprite(index, "draw_sprite_general"))
        sprite->DrawGeneral(sub, c1, c2, c3, c4, left, top, w, h, x, y, xscale, yscale, angle, alpha);
}

void Tiled(BuiltinCall& call, int32_t index, int32_t sub, float x, float y, float xscale, float yscale,
           int32_t colour, float alpha)
{
    sub = SubImage(call, sub);
    CSprite* sprite = SpriteOf(index);
    if (sprite == nullptr || Run_Room == nullptr)
        return;
    sprite->DrawTiled(sub, true, true, colour, x, y, xscale, yscale, 0.0f, 0.0f, float(Run_Room->m_width),
                      float(Run_Room->m_height), alpha);
}

void DrawSpriteTiled(BuiltinCall& call, int32_t index, int32_t sub, float x, float y)
{
    Tiled(call, index, sub, x, y, 1.0f, 1.0f, kWhite, DrawAlpha());
}

void DrawSpriteTiledExt(BuiltinCall& call, int32_t index, int32_t sub, float x, float y, float xscale,
                        float yscale, int32_t colour, float alpha)
{
    Tiled(call, index, sub, x, y, xscale, yscale, colour, alpha);
}

} // namespace

void Sprite_RegisterDrawBuiltins()
{
    RegisterBuiltin("draw_self", Builtin_Bind<DrawSelf>, 0);
    RegisterBuiltin("draw_sprite", Builtin_Bind<DrawSprite>, 4);
    RegisterBuiltin("draw_sprite_ext", Builtin_Bind<DrawSpriteExt>, 9);
    RegisterBuiltin("draw_sprite_pos", Builtin_Bind<DrawSpritePos>, 11);
    RegisterBuiltin("draw_sprite_stretched", Builtin_Bind<DrawSpriteStretched>, 6);
    RegisterBuiltin("draw_sprite_stretched_ext", Builtin_Bind<DrawSpriteStretchedExt>, 8);
    RegisterBuiltin("draw_sprite_part", Builtin_Bind<DrawSpritePart>, 8);
    RegisterBuiltin("draw_sprite_part_ext", Builtin_Bind<DrawSpritePartExt>, 12);
    RegisterBuiltin("draw_sprite_general", Builtin_Bind<DrawSpriteGeneral>, 16);
    RegisterBuiltin("draw_sprite_tiled", Builtin_Bind<DrawSpriteTiled>, 4);
    RegisterBuiltin("draw_sprite_tiled_ext", Builtin_Bind<DrawSpriteTiledExt>, 8);
}
