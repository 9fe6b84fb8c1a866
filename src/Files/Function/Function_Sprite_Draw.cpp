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

// draw_sprite_pos and the part and general forms refuse a sprite that is
// missing, a vector or a skeleton one before they read their other
// arguments: those are lazy, read through the builtin's door, and the sprite
// is found again once they are read.
void DrawSpritePos(int32_t index, BuiltinLazyArg<int32_t> sub, BuiltinLazyArg<float> x1, BuiltinLazyArg<float> y1,
                   BuiltinLazyArg<float> x2, BuiltinLazyArg<float> y2, BuiltinLazyArg<float> x3,
                   BuiltinLazyArg<float> y3, BuiltinLazyArg<float> x4, BuiltinLazyArg<float> y4,
                   BuiltinLazyArg<float> alpha)
{
    if (BitmapSprite(index, "draw_sprite_pos") == nullptr)
        return;
    const int32_t frame = sub.Get();
    const float ax = x1.Get(), ay = y1.Get(), bx = x2.Get(), by = y2.Get(), cx = x3.Get(), cy = y3.Get(),
                dx = x4.Get(), dy = y4.Get(), a = alpha.Get();
    if (CSprite* sprite = BitmapSprite(index, "draw_sprite_pos"))
        sprite->DrawPos(frame, -1, ax, ay, bx, by, cx, cy, dx, dy, a);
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

// The rectangle of the sprite's frame (left, top, w, h) and where it goes.
struct SpritePart
{
    float left, top, w, h, x, y;
};
SpritePart ReadPart(const BuiltinLazyArg<float>& left, const BuiltinLazyArg<float>& top,
                    const BuiltinLazyArg<float>& w, const BuiltinLazyArg<float>& h, const BuiltinLazyArg<float>& x,
                    const BuiltinLazyArg<float>& y)
{
    SpritePart part{};
    part.left = left.Get();
    part.top = top.Get();
    part.w = w.Get();
    part.h = h.Get();
    part.x = x.Get();
    part.y = y.Get();
    return part;
}

void DrawSpritePart(BuiltinCall& call, int32_t index, int32_t sub, BuiltinLazyArg<float> left,
                    BuiltinLazyArg<float> top, BuiltinLazyArg<float> w, BuiltinLazyArg<float> h,
                    BuiltinLazyArg<float> x, BuiltinLazyArg<float> y)
{
    sub = SubImage(call, sub);
    if (BitmapSprite(index, "draw_sprite_part") == nullptr)
        return;
    const SpritePart p = ReadPart(left, top, w, h, x, y);
    if (CSprite* sprite = BitmapSprite(index, "draw_sprite_part"))
        sprite->DrawPart(sub, kWhite, p.left, p.top, p.w, p.h, p.x, p.y, 1.0f, 1.0f, DrawAlpha());
}

void DrawSpritePartExt(BuiltinCall& call, int32_t index, int32_t sub, BuiltinLazyArg<float> left,
                       BuiltinLazyArg<float> top, BuiltinLazyArg<float> w, BuiltinLazyArg<float> h,
                       BuiltinLazyArg<float> x, BuiltinLazyArg<float> y, BuiltinLazyArg<float> xscale,
                       BuiltinLazyArg<float> yscale, BuiltinLazyArg<int32_t> colour, BuiltinLazyArg<float> alpha)
{
    sub = SubImage(call, sub);
    if (BitmapSprite(index, "draw_sprite_part_ext") == nullptr)
        return;
    const SpritePart p = ReadPart(left, top, w, h, x, y);
    const float sx = xscale.Get(), sy = yscale.Get();
    const int32_t c = colour.Get();
    const float a = alpha.Get();
    if (CSprite* sprite = BitmapSprite(index, "draw_sprite_part_ext"))
        sprite->DrawPart(sub, c, p.left, p.top, p.w, p.h, p.x, p.y, sx, sy, a);
}

void DrawSpriteGeneral(BuiltinCall& call, int32_t index, int32_t sub, BuiltinLazyArg<float> left,
                       BuiltinLazyArg<float> top, BuiltinLazyArg<float> w, BuiltinLazyArg<float> h,
                       BuiltinLazyArg<float> x, BuiltinLazyArg<float> y, BuiltinLazyArg<float> xscale,
                       BuiltinLazyArg<float> yscale, BuiltinLazyArg<float> angle, BuiltinLazyArg<int32_t> c1,
                       BuiltinLazyArg<int32_t> c2, BuiltinLazyArg<int32_t> c3, BuiltinLazyArg<int32_t> c4,
                       BuiltinLazyArg<float> alpha)
{
    sub = SubImage(call, sub);
    if (BitmapSprite(index, "draw_sprite_general") == nullptr)
        return;
    const SpritePart p = ReadPart(left, top, w, h, x, y);
    const float sx = xscale.Get(), sy = yscale.Get(), turn = angle.Get();
    const int32_t k1 = c1.Get(), k2 = c2.Get(), k3 = c3.Get(), k4 = c4.Get();
    const float a = alpha.Get();
    if (CSprite* sprite = BitmapSprite(index, "draw_sprite_general"))
        sprite->DrawGeneral(sub, k1, k2, k3, k4, p.left, p.top, p.w, p.h, p.x, p.y, sx, sy, turn, a);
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
