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

// Full value in all three colour bytes; passed by the forms that take no colour argument, and the
// starting value of the four colours in SpritePart.
constexpr int32_t kWhite = 0xFFFFFF;

// A negative sub-image is the calling instance's current frame.
int32_t SubImage(BuiltinCall& call, int32_t sub)
{
    // Zero and up are passed on unchanged, with no check here against the sprite's number of
    // frames.
    if (sub >= 0)
        return sub;
    CInstance* self = call.self;
    // The frame comes from the calling instance, not from the sprite being drawn, which this
    // function never sees. With no instance, a negative sub goes on as it is, so -1 stays -1.
    return self != nullptr ? Sprite_FrameNumber(self->GetImageIndex(), true) : sub;
}

// Looks the sprite up and raises the error itself when there is none, so callers only have to test
// for null and return without a second message.
CSprite* SpriteOf(int32_t index)
{
    // The existence test comes before Sprite_Get, and a null from either path ends in the same
    // error.
    CSprite* sprite = Sprite_Exists(index) ? Sprite_Get(index) : nullptr;
    if (sprite == nullptr)
        RuntimeError("Trying to draw non-existing sprite.");
    return sprite;
}

// Only bitmap sprites: vector and skeleton ones raise the builtin's messages.
CSprite* BitmapSprite(int32_t index, const char* builtin)
{
    // A missing sprite has already been reported by SpriteOf; the two kind checks below need a
    // valid pointer.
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

// The current global draw alpha, for the forms that take no alpha argument. The _ext forms use
// their own argument in its place.
float DrawAlpha()
{
    return Draw_GetAlpha();
}

void DrawSelf(BuiltinCall& call)
{
    CInstance* self = call.self;
    // Without a calling instance there is nothing to read the sprite or its settings from, so
    // nothing is drawn and no error is raised.
    if (self == nullptr)
        return;
    CSprite* sprite = SpriteOf(self->m_spriteIndex);
    if (sprite == nullptr)
        return;
    // The image index is handed over directly from the instance as Draw's frame argument, without
    // the SubImage step the other builtins use for a negative sub.
    sprite->Draw(int32_t(self->m_imageBlend), self->GetImageIndex(), self->m_x, self->m_y, self->m_imageXScale,
                 self->m_imageYScale, self->m_imageAngle, self->m_imageAlpha);
}

void DrawSprite(BuiltinCall& call, int32_t index, int32_t sub, float x, float y)
{
    // SubImage runs before the sprite check, so the frame is settled whether or not the index
    // turns out to name a sprite.
    sub = SubImage(call, sub);
    if (CSprite* sprite = SpriteOf(index))
        sprite->DrawSimple(sub, x, y);
}

void DrawSpriteExt(BuiltinCall& call, int32_t index, int32_t sub, float x, float y, float xscale, float yscale,
                   float angle, int32_t colour, float alpha)
{
    sub = SubImage(call, sub);
    // Draw takes the frame as a float, as draw_self supplies it, hence the cast of the
    // whole-number sub.
    if (CSprite* sprite = SpriteOf(index))
        sprite->Draw(colour, float(sub), x, y, xscale, yscale, angle, alpha);
}

// draw_sprite_pos and the part and general forms refuse a sprite that is
// missing, a vector or a skeleton one before they read their other
// arguments: those are lazy, read through the builtin's door, and the sprite
// is found again once they are read.
template <typename Read, typename Draw>
void OnBitmapSprite(int32_t index, const char* builtin, Read read, Draw draw)
{
    Builtin_ReadFor([&] { return BitmapSprite(index, builtin); }, read, draw);
}

// Only the index is read at once. sub is lazy here too and reaches DrawPos as given, since there
// is no BuiltinCall to look up an instance's current frame with.
void DrawSpritePos(int32_t index, BuiltinLazyArg<int32_t> sub, BuiltinLazyArg<float> x1,
                   BuiltinLazyArg<float> y1, BuiltinLazyArg<float> x2, BuiltinLazyArg<float> y2,
                   BuiltinLazyArg<float> x3, BuiltinLazyArg<float> y3, BuiltinLazyArg<float> x4,
                   BuiltinLazyArg<float> y4, BuiltinLazyArg<float> alpha)
{
    struct Corners
    {
        int32_t sub;
        float x1, y1, x2, y2, x3, y3, x4, y4, alpha;
    };
    OnBitmapSprite(
        index, "draw_sprite_pos",
        [&]
        {
            // A braced list evaluates its items from left to right, so the arguments are read in
            // the order written. Plain function arguments would give no such guarantee. The items
            // must also match the field order of Corners.
            return Corners{sub.Get(), x1.Get(), y1.Get(), x2.Get(), y2.Get(),
                           x3.Get(),  y3.Get(), x4.Get(), y4.Get(), alpha.Get()};
        },
        [](CSprite* sprite, const Corners& c)
        { sprite->DrawPos(c.sub, -1, c.x1, c.y1, c.x2, c.y2, c.x3, c.y3, c.x4, c.y4, c.alpha); });
}

void DrawSpriteStretched(BuiltinCall& call, int32_t index, int32_t sub, float x, float y, float w, float h)
{
    sub = SubImage(call, sub);
    // Only SpriteOf is used, so this form does not refuse vector or skeleton sprites as the part
    // and general forms do.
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

// The rectangle of the sprite's frame (left, top, w, h), where it goes,
// its scale, angle, colours and alpha, as the part and general forms read
// them (in their order).
struct SpritePart
{
    // These six have no defaults and are filled by position in ReadPart, so moving one here means
    // changing the list there too.
    float left, top, w, h, x, y;
    // The defaults from here on are what a form gets for each argument it does not read: unscaled,
    // unrotated, white and opaque.
    float xscale = 1.0f, yscale = 1.0f, angle = 0.0f;
    int32_t c1 = kWhite, c2 = kWhite, c3 = kWhite, c4 = kWhite;
    float alpha = 1.0f;
};
using Lazy = BuiltinLazyArg<float>;
SpritePart ReadPart(const Lazy& left, const Lazy& top, const Lazy& w, const Lazy& h, const Lazy& x,
                    const Lazy& y)
{
    // The braces fix the reading order from left to top, w, h, x and y. The remaining fields keep
    // their defaults, for example xscale 1.0.
    return SpritePart{left.Get(), top.Get(), w.Get(), h.Get(), x.Get(), y.Get()};
}

void DrawSpritePart(BuiltinCall& call, int32_t index, int32_t sub, Lazy left, Lazy top, Lazy w, Lazy h,
                    Lazy x, Lazy y)
{
    // sub is a plain argument, so the frame is chosen before the sprite is checked and before the
    // lazy arguments are read.
    sub = SubImage(call, sub);
    OnBitmapSprite(
        index, "draw_sprite_part", [&] { return ReadPart(left, top, w, h, x, y); },
        [&](CSprite* sprite, const SpritePart& p)
        { sprite->DrawPart(sub, kWhite, p.left, p.top, p.w, p.h, p.x, p.y, 1.0f, 1.0f, DrawAlpha()); });
}

void DrawSpritePartExt(BuiltinCall& call, int32_t index, int32_t sub, Lazy left, Lazy top, Lazy w, Lazy h,
                       Lazy x, Lazy y, Lazy xscale, Lazy yscale, BuiltinLazyArg<int32_t> colour, Lazy alpha)
{
    sub = SubImage(call, sub);
    OnBitmapSprite(
        index, "draw_sprite_part_ext",
        [&]
        {
            // The shared six come first, then the rest in parameter order; moving a Get() call
            // changes the order in which the arguments are read.
            SpritePart p = ReadPart(left, top, w, h, x, y);
            p.xscale = xscale.Get();
            p.yscale = yscale.Get();
            // The single colour travels in c1; c2 to c4 stay white and are not passed to DrawPart.
            p.c1 = colour.Get();
            p.alpha = alpha.Get();
            return p;
        },
        [&](CSprite* sprite, const SpritePart& p)
        { sprite->DrawPart(sub, p.c1, p.left, p.top, p.w, p.h, p.x, p.y, p.xscale, p.yscale, p.alpha); });
}

void DrawSpriteGeneral(BuiltinCall& call, int32_t index, int32_t sub, Lazy left, Lazy top, Lazy w, Lazy h,
                       Lazy x, Lazy y, Lazy xscale, Lazy yscale, Lazy angle, BuiltinLazyArg<int32_t> c1,
                       BuiltinLazyArg<int32_t> c2, BuiltinLazyArg<int32_t> c3, BuiltinLazyArg<int32_t> c4,
                       Lazy alpha)
{
    sub = SubImage(call, sub);
    OnBitmapSprite(
        index, "draw_sprite_general",
        [&]
        {
            // After the shared six, ten more are read in parameter order: two scales, the angle,
            // four colours and the alpha.
            SpritePart p = ReadPart(left, top, w, h, x, y);
            p.xscale = xscale.Get();
            p.yscale = yscale.Get();
            p.angle = angle.Get();
            p.c1 = c1.Get();
            p.c2 = c2.Get();
            p.c3 = c3.Get();
            p.c4 = c4.Get();
            p.alpha = alpha.Get();
            return p;
        },
        [&](CSprite* sprite, const SpritePart& p)
        {
            sprite->DrawGeneral(sub, p.c1, p.c2, p.c3, p.c4, p.left, p.top, p.w, p.h, p.x, p.y, p.xscale,
                                p.yscale, p.angle, p.alpha);
        });
}

// Shared by both tiled builtins; the plain one supplies scale 1, white and the current draw alpha.
void Tiled(BuiltinCall& call, int32_t index, int32_t sub, float x, float y, float xscale, float yscale,
           int32_t colour, float alpha)
{
    sub = SubImage(call, sub);
    CSprite* sprite = SpriteOf(index);
    // The sprite is looked up first, so a missing one raises its error even when there is no room.
    // A missing room just draws nothing.
    if (sprite == nullptr || Run_Room == nullptr)
        return;
    // The area runs from 0, 0 to the room's size: a room of 640 by 480 passes 0, 0, 640, 480.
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
    // The last number is the count of script arguments and leaves out the BuiltinCall parameter:
    // draw_sprite has 4, for index, sub, x and y. It has to change together with the function's
    // parameter list.
    RegisterBuiltin("draw_self", Builtin_Bind<DrawSelf>, 0);
    RegisterBuiltin("draw_sprite", Builtin_Bind<DrawSprite>, 4);
    RegisterBuiltin("draw_sprite_ext", Builtin_Bind<DrawSpriteExt>, 9);
    RegisterBuiltin("draw_sprite_pos", Builtin_Bind<DrawSpritePos>, 11);
    RegisterBuiltin("draw_sprite_stretched", Builtin_Bind<DrawSpriteStretched>, 6);
    RegisterBuiltin("draw_sprite_stretched_ext", Builtin_Bind<DrawSpriteStretchedExt>, 8);
    RegisterBuiltin("draw_sprite_part", Builtin_Bind<DrawSpritePart>, 8);
    RegisterBuiltin("draw_sprite_part_ext", Builtin_Bind<DrawSpritePartExt>, 12);
    // 16 is the eight arguments of draw_sprite_part plus two scales, the angle, four colours and
    // the alpha.
    RegisterBuiltin("draw_sprite_general", Builtin_Bind<DrawSpriteGeneral>, 16);
    RegisterBuiltin("draw_sprite_tiled", Builtin_Bind<DrawSpriteTiled>, 4);
    RegisterBuiltin("draw_sprite_tiled_ext", Builtin_Bind<DrawSpriteTiledExt>, 8);
}
