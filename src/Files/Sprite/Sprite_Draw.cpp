// Sprite drawing: every picture of a sprite reaches the screen through one of
// these operations. Each checks the sprite, chooses the frame (wrapped into
// the sprite's frames), optionally tests the sprite against the cull box,
// and hands the frame to the texture drawing of its texture-page entry (or
// its own texture when it has no entries). A texture draw that fails is a
// console line, and drawing goes on.
//
// A vector sprite draws its frame's shapes (Sprite_VectorDraw.cpp).
// Skeleton sprites draw their posed skeleton (DrawSkeleton).
// A bitmap sprite with enabled nine-slice settings draws through them at
// its scaled size (the stretched draw at the asked rectangle); the part,
// general, four-corner and tiled draws refuse it with a script error.
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Animation/Skeleton_Kit.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Graphics/Graphics_TextureQuad.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Runner/Runner_Console.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Support/Support_FrameClock.h"
#include "Files/Support/Support_Profiler.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <emmintrin.h>

namespace
{

// The colour passed where an operation has no colour of its own.
constexpr int32_t kWhite = -1;

// An unturned draw (the common one) skips the division: 0 and -0 come out
// as they go in.
inline float Radians(float degrees)
{
    return degrees == 0.0f ? degrees : degrees * 3.1415927f / 180.0f;
}

// Whether a 3D camera is active in a version-2 game: its view is no
// rectangle of the room, so nothing is culled meanwhile.
__attribute__((noinline)) bool ThreeDimensionalView()
{
    const CCamera* camera = g_GameFile.version2Mode ? g_CameraManager.GetActiveCamera() : nullptr;
    return camera != nullptr && !camera->Is2D();
}

// Whether a sprite at (x, y) with test radius r may be seen.
inline bool Visible(float x, float y, float r)
{
    GraphicsState& g = g_GraphicsState;
    if (g.noCulling)
        return true;
    if (g.cullBoxStale)
        GR_UpdateCullBounds();
    if (r >= g.cullBoxTop - y && r >= y - g.cullBoxBottom && r >= g.cullBoxLeft - x && r >= x - g.cullBoxRight)
        return true;
    return ThreeDimensionalView();
}

// The bits of a float, as a signed word.
inline int32_t FloatBits(float f)
{
    int32_t bits;
    memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Visible, for a cull box that is up to date and xy = (x, y, x, y): the
// four tests at once (x - right is exactly -(right - x), so one subtraction
// serves each side).
inline bool InsideFreshCullBox(__m128 xy, float r)
{
    const GraphicsState& g = g_GraphicsState;
    if (g.noCulling)
        return true;
    static_assert(offsetof(GraphicsState, cullBoxTop) == offsetof(GraphicsState, cullBoxLeft) + 4 &&
                  offsetof(GraphicsState, cullBoxRight) == offsetof(GraphicsState, cullBoxLeft) + 8 &&
                  offsetof(GraphicsState, cullBoxBottom) == offsetof(GraphicsState, cullBoxLeft) + 12);
    // (left - x, top - y, x - right, y - bottom), each at most r.
    const __m128 box = _mm_loadu_ps(&g.cullBoxLeft);
    const __m128 d = _mm_xor_ps(_mm_sub_ps(box, xy), _mm_setr_ps(0.0f, 0.0f, -0.0f, -0.0f));
    return _mm_movemask_ps(_mm_cmple_ps(d, _mm_set1_ps(r))) == 0xF;
}

// The console line of a texture draw that failed; code tells the draw
// ("(3) " ...), empty for the plain one.
void Report(bool drawn, const char* code, const CSprite* sprite)
{
    if (!drawn)
        g_pMainLog->Output("Error attempting to draw sprite %s%s\n", code,
                           sprite->m_pName != nullptr ? sprite->m_pName : "");
}

// The test radius of a scaled sprite: the absolute larger scale.
inline float ScaledRadius(int32_t radius, float xscale, float yscale)
{
    const float ax = std::fabs(xscale), ay = std::fabs(yscale);
    return float(radius) * (ax > ay ? ax : ay);
}

// A skeleton sprite's frame: the image wrapped by the drawing instance's
// track-0 frame count, or without one by the first animation's length at
// the sprite's rate; then posed and drawn (the instance, when given, is the
// current one meanwhile).
void DrawSkeleton(CSprite* sprite, CInstance* instance, int32_t colour, float image, float x, float y,
                  float xscale, float yscale, float angle, float alpha)
{
    CSkeletonSprite* skeleton = sprite->m_pSkeleton;
    if (skeleton == nullptr)
        return;
    CInstance* previous = nullptr;
    if (instance != nullptr)
    {
        previous = Skeleton_CurrentInstance();
        Skeleton_SetCurrentInstance(instance);
    }
    CInstance* current = Skeleton_CurrentInstance();
    CSkeletonInstance* s = current != nullptr ? current->GetSkeletonAnimation() : nullptr;
    if (s != nullptr)
    {
        image = Math_WrapInto(image, s->GetTrackFrameCount(sprite, 0));
    }
    else if (skeleton->m_data != nullptr && !skeleton->m_data->animations.empty())
    {
        const float rate = sprite->m_speedType == 1 ? float(g_FrameClock.GetFrameRate()) : sprite->m_speed;
        image = Math_WrapInto(image, rate * skeleton->m_data->animations[0]->duration);
    }
    skeleton->Draw(colour, image, x, y, xscale, yscale, angle, alpha);
    if (instance != nullptr)
        Skeleton_SetCurrentInstance(previous);
}

void RefuseNineSlice(const CSprite* sprite)
{
    if (sprite->NineSliceEnabled())
        RuntimeError("This function can't be used to draw sprites that have nine-slice drawing enabled");
}

// The draw of a sprite frame after it was chosen: every kind, culling and
// nine-slice (out of line: the common draw then keeps its values in
// registers).
__attribute__((noinline)) void DrawChosenFrame(CSprite* sprite, int32_t f, int32_t colour, float image, float x,
                                               float y, float xscale, float yscale, float angle, float alpha)
{
    if (sprite->m_kind == SPRITE_KIND_SKELETON)
    {
        DrawSkeleton(sprite, nullptr, colour, image, x, y, xscale, yscale, angle, alpha);
        return;
    }
    if (!Visible(x, y, ScaledRadius(sprite->m_boundingRadius, xscale, yscale)))
        return;
    const float xOrigin = float(sprite->m_xOrigin), yOrigin = float(sprite->m_yOrigin);
    if (sprite->m_kind == SPRITE_KIND_VECTOR)
    {
        sprite->DrawVectorFrame(f, colour, xOrigin, yOrigin, x, y, xscale, yscale, angle, alpha);
        return;
    }
    if (sprite->NineSliceEnabled())
    {
        sprite->DrawNineSlice(colour, f, false, x, y, float(sprite->m_width) * xscale,
                              float(sprite->m_height) * yscale, angle, alpha);
        return;
    }
    if (sprite->m_ppFrames != nullptr)
        Report(GR_Texture_DrawTPEExt(sprite->FrameEntry(f), colour, xOrigin, yOrigin, x, y, xscale, yscale,
                                     Radians(angle), alpha),
               "", sprite);
    else
        Report(GR_Texture_DrawExt(sprite->FrameTexture(f), colour, xOrigin, yOrigin, x, y, xscale, yscale,
                                  Radians(angle), alpha),
               "", sprite);
}

// CSprite::Draw without its profiler marker. The common draw, a bitmap
// frame of a texture page without nine-slice settings inside a fresh cull
// box, is culled or written here; whatever this cannot settle goes the whole
// way.
__attribute__((always_inline)) inline void DrawUnmarked(CSprite* sprite, int32_t colour, float image, float x,
                                                        float y, float xscale, float yscale, float angle,
                                                        float alpha)
{
    // An index from 0 below the frame count is its own frame, truncated.
    // A set sign bit (a negative index, -0) or a negative conversion (not a
    // number or out of range, INT32_MIN) leaves it to the whole way.
    const int32_t truncated = _mm_cvtt_ss2si(_mm_set_ss(image));
    int32_t f = truncated;
    if (__builtin_expect((FloatBits(image) | truncated) < 0 || truncated >= sprite->m_frameCount, 0))
    {
        if (sprite->m_frameCount < 1 || (image < 0.0f && sprite->m_kept.sequenceRecord != 0))
            return;
        f = sprite->WrapFrame(Sprite_FrameNumber(image, true));
    }
    const GraphicsState& g = g_GraphicsState;
    if (sprite->m_kind == SPRITE_KIND_BITMAP && sprite->m_ppFrames != nullptr &&
        sprite->m_pNineSlice == nullptr && !g.cullBoxStale)
    {
        // Only an angle of 0 or -0: a turn too small to show is left to the
        // whole way, which draws it unturned too.
        const __m128 xy = _mm_setr_ps(x, y, x, y);
        const __m128 scale = _mm_setr_ps(xscale, yscale, xscale, yscale);
        if (InsideFreshCullBox(xy, ScaledRadius(sprite->m_boundingRadius, xscale, yscale)) &&
            (uint32_t(FloatBits(angle)) << 1) == 0)
        {
            const __m128 origin = _mm_cvtepi32_ps(_mm_unpacklo_epi32(_mm_cvtsi32_si128(sprite->m_xOrigin),
                                                                     _mm_cvtsi32_si128(sprite->m_yOrigin)));
            if (GR_Texture_TryDrawTPEUnturnedInline(sprite->m_ppFrames[f], colour, origin, xy, scale, alpha))
                return;
        }
    }
    DrawChosenFrame(sprite, f, colour, image, x, y, xscale, yscale, angle, alpha);
}

// The draw while the profiler samples, inside its marker.
__attribute__((noinline)) void DrawMarked(CSprite* sprite, int32_t colour, float image, float x, float y,
                                          float xscale, float yscale, float angle, float alpha)
{
    const ProfileScope profile(PROFILE_SpriteDraw);
    DrawUnmarked(sprite, colour, image, x, y, xscale, yscale, angle, alpha);
}

} // namespace

// The marker's test comes first, so that the common draw keeps its values
// in argument registers and hands anything else on without a frame of its
// own.
void CSprite::Draw(int32_t colour, float image, float x, float y, float xscale, float yscale, float angle,
                   float alpha)
{
    if (__builtin_expect(g_ProfilerSampling, 0))
        DrawMarked(this, colour, image, x, y, xscale, yscale, angle, alpha);
    else
        DrawUnmarked(this, colour, image, x, y, xscale, yscale, angle, alpha);
}

void CSprite::DrawInstance(CInstance* instance)
{
    const ProfileScope profile(PROFILE_SpriteDraw);
    if (m_frameCount < 1 || instance == nullptr)
        return;
    const int32_t f = WrapFrame(Sprite_FrameNumber(instance->GetImageIndex(), false));
    if (m_kind == SPRITE_KIND_SKELETON)
    {
        DrawSkeleton(this, instance, int32_t(instance->m_imageBlend), instance->GetImageIndex(),
                     instance->m_x, instance->m_y, instance->m_imageXScale, instance->m_imageYScale,
                     instance->m_imageAngle, instance->m_imageAlpha);
        return;
    }
    const float xscale = instance->m_imageXScale, yscale = instance->m_imageYScale;
    if (!Visible(instance->m_x, instance->m_y, ScaledRadius(m_boundingRadius, xscale, yscale)))
        return;
    const int32_t blend = int32_t(instance->m_imageBlend);
    if (m_kind == SPRITE_KIND_VECTOR)
    {
        DrawVectorFrame(f, blend, float(m_xOrigin), float(m_yOrigin), instance->m_x, instance->m_y, xscale,
                        yscale, instance->m_imageAngle, instance->m_imageAlpha);
        return;
    }
    if (NineSliceEnabled())
    {
        DrawNineSlice(blend, f, false, instance->m_x, instance->m_y, float(m_width) * xscale,
                      float(m_height) * yscale, instance->m_imageAngle, instance->m_imageAlpha);
        return;
    }
    if (m_ppFrames != nullptr)
        Report(GR_Texture_DrawTPEExt(FrameEntry(f), blend, float(m_xOrigin), float(m_yOrigin), instance->m_x,
                                     instance->m_y, xscale, yscale, Radians(instance->m_imageAngle),
                                     instance->m_imageAlpha),
               "(3) ", this);
    else
        Report(GR_Texture_DrawExt(FrameTexture(f), blend, float(m_xOrigin), float(m_yOrigin), instance->m_x,
                                  instance->m_y, xscale, yscale, Radians(instance->m_imageAngle),
                                  instance->m_imageAlpha),
               "(4) ", this);
}

void CSprite::DrawInstanceSimple(CInstance* instance)
{
    const ProfileScope profile(PROFILE_SpriteDrawSimple);
    if (instance == nullptr)
        return;
    if (m_kind != SPRITE_KIND_SKELETON && !Visible(instance->m_x, instance->m_y, float(m_boundingRadius)))
        return;
    if (m_kind == SPRITE_KIND_SKELETON && m_frameCount >= 1)
    {
        DrawSkeleton(this, instance, kWhite, instance->GetImageIndex(), instance->m_x, instance->m_y, 1.0f,
                     1.0f, 0.0f, 1.0f);
        return;
    }
    if (m_frameCount < 1 || m_kind == SPRITE_KIND_SKELETON)
        return;
    const int32_t f = WrapFrame(Sprite_FrameNumber(instance->GetImageIndex(), false));
    if (m_kind == SPRITE_KIND_VECTOR)
    {
        DrawVectorFrame(f, kWhite, float(m_xOrigin), float(m_yOrigin), instance->m_x, instance->m_y, 1.0f,
                        1.0f, 0.0f, 1.0f);
        return;
    }
    if (m_kind != SPRITE_KIND_BITMAP)
        return;
    if (NineSliceEnabled())
    {
        DrawNineSlice(kWhite, f, false, instance->m_x, instance->m_y, float(m_width), float(m_height), 0.0f,
                      1.0f);
        return;
    }
    const float x = instance->m_x - float(m_xOrigin), y = instance->m_y - float(m_yOrigin);
    if (m_ppFrames != nullptr)
        Report(GR_Texture_DrawTPE(FrameEntry(f), x, y), "(9) ", this);
    else
        Report(GR_Texture_Draw(FrameTexture(f), x, y), "(8) ", this);
}

void CSprite::DrawSimple(int32_t frame, float x, float y)
{
    const ProfileScope profile(PROFILE_SpriteDrawSimple);
    if (m_frameCount < 1 || (frame < 0 && m_kept.sequenceRecord != 0))
        return;
    if (m_kind != SPRITE_KIND_SKELETON && !Visible(x, y, float(m_boundingRadius)))
        return;
    if (m_kind == SPRITE_KIND_SKELETON)
    {
        DrawSkeleton(this, nullptr, kWhite, float(WrapFrame(frame)), x, y, 1.0f, 1.0f, 0.0f, 1.0f);
        return;
    }
    const int32_t f = WrapFrame(frame);
    if (m_kind == SPRITE_KIND_VECTOR)
    {
        DrawVectorFrame(f, kWhite, float(m_xOrigin), float(m_yOrigin), x, y, 1.0f, 1.0f, 0.0f, 1.0f);
        return;
    }
    if (m_kind != SPRITE_KIND_BITMAP)
        return;
    if (NineSliceEnabled())
    {
        DrawNineSlice(kWhite, f, false, x, y, float(m_width), float(m_height), 0.0f, 1.0f);
        return;
    }
    if (m_ppFrames != nullptr)
        Report(GR_Texture_DrawTPE(FrameEntry(f), x - float(m_xOrigin), y - float(m_yOrigin)), "(7) ", this);
    else
        Report(GR_Texture_Draw(FrameTexture(f), x - float(m_xOrigin), y - float(m_yOrigin)), "(6) ", this);
}

void CSprite::DrawPos(int32_t frame, int32_t colour, float x1, float y1, float x2, float y2, float x3,
                      float y3, float x4, float y4, float alpha)
{
    if (m_frameCount < 1 || (frame < 0 && m_kept.sequenceRecord != 0))
        return;
    RefuseNineSlice(this);
    if (m_ppFrames == nullptr || m_kind != SPRITE_KIND_BITMAP)
        return;
    TexturePageEntry* entry = FrameEntry(WrapFrame(frame));
    Report(GR_Texture_DrawTPEPos(entry, colour, x1, y1, x2, y2, x3, y3, x4, y4, alpha), "(5) ", this);
}

void CSprite::DrawStretched(int32_t frame, int32_t colour, float x, float y, float width, float height,
                            float alpha)
{
    if (!(width > 0.0f) || !(height > 0.0f) || m_frameCount < 1 || m_width < 1 || m_height < 1 ||
        (frame < 0 && m_kept.sequenceRecord != 0) || m_kind == SPRITE_KIND_SKELETON)
        return;
    const int32_t f = WrapFrame(frame);
    if (m_kind == SPRITE_KIND_VECTOR)
    {
        // The origin is not applied: (x, y) is the frame's corner.
        DrawVectorFrame(f, colour, 0.0f, 0.0f, x, y, width / float(m_width), height / float(m_height), 0.0f,
                        alpha);
        return;
    }
    if (m_kind != SPRITE_KIND_BITMAP)
        return;
    if (NineSliceEnabled())
    {
        DrawNineSlice(colour, f, true, x, y, width, height, 0.0f, alpha);
        return;
    }
    const float xscale = width / float(m_width), yscale = height / float(m_height);
    if (m_ppFrames != nullptr)
        Report(GR_Texture_DrawTPEExt(FrameEntry(f), colour, 0.0f, 0.0f, x, y, xscale, yscale, 0.0f, alpha),
               "(10) ", this);
    else
        Report(GR_Texture_DrawExt(FrameTexture(f), colour, 0.0f, 0.0f, x, y, xscale, yscale, 0.0f, alpha),
               "(11) ", this);
}

void CSprite::DrawPart(int32_t frame, int32_t colour, float left, float top, float width, float height,
                       float x, float y, float xscale, float yscale, float alpha)
{
    if (m_frameCount < 1 || (frame < 0 && m_kept.sequenceRecord != 0) || m_kind != SPRITE_KIND_BITMAP)
        return;
    RefuseNineSlice(this);
    const int32_t f = WrapFrame(frame);
    if (m_ppFrames != nullptr)
        Report(GR_Texture_DrawTPEPartExt(FrameEntry(f), colour, left, top, width, height, x, y, xscale,
                                         yscale, 0.0f, alpha),
               "(12) ", this);
    else
        Report(GR_Texture_DrawPartExt(FrameTexture(f), colour, left, top, width, height, x, y, xscale, yscale,
                                      0.0f, alpha),
               "(13) ", this);
}

void CSprite::DrawGeneral(int32_t frame, int32_t colour1, int32_t colour2, int32_t colour3, int32_t colour4,
                          float left, float top, float width, float height, float x, float y, float xscale,
                          float yscale, float angle, float alpha)
{
    if (m_frameCount < 1 || (frame < 0 && m_kept.sequenceRecord != 0) || m_kind != SPRITE_KIND_BITMAP)
        return;
    const double a = double(angle) * 3.141592653589793 / 180.0;
    const float c = float(std::cos(a)), s = float(std::sin(a));
    const float d = std::sqrt(width * width + height * height);
    const float m = std::fmax(xscale, yscale);
    // The drawn part's centre; the radius from the absolute larger scale.
    const float cx = x + (c * width / 2.0f + s * height / 2.0f) * m;
    const float cy = y - (s * width / 2.0f - c * height / 2.0f) * m;
    const float reach = std::fmax(std::fabs(xscale), std::fabs(yscale));
    if (!Visible(cx, cy, d * reach / 2.0f))
        return;
    RefuseNineSlice(this);
    const int32_t f = WrapFrame(frame);
    if (m_ppFrames != nullptr)
        Report(GR_Texture_DrawTPEGeneral(FrameEntry(f), colour1, colour2, colour3, colour4, left, top, width,
                                         height, x, y, xscale, yscale, Radians(angle), alpha),
               "(14) ", this);
    else
        Report(GR_Texture_DrawGeneral(FrameTexture(f), colour1, colour2, colour3, colour4, left, top, width,
                                      height, x, y, xscale, yscale, Radians(angle), alpha),
               "(15) ", this);
}

void CSprite::DrawTiled(int32_t frame, bool tileHorizontally, bool tileVertically, int32_t colour, float x,
                        float y, float xscale, float yscale, float areaLeft, float areaTop, float areaWidth,
                        float areaHeight, float alpha)
{
    if (m_frameCount < 1 || (frame < 0 && m_kept.sequenceRecord != 0))
        return;
    if (m_kind == SPRITE_KIND_VECTOR)
    {
        DrawVectorTiled(WrapFrame(frame), tileHorizontally, tileVertically, colour, x, y, xscale, yscale,
                        areaLeft, areaTop, areaWidth, areaHeight, alpha);
        return;
    }
    RefuseNineSlice(this);
    if (m_kind != SPRITE_KIND_BITMAP)
        return;
    const int32_t f = WrapFrame(frame);
    const float ox = float(m_xOrigin), oy = float(m_yOrigin);
    if (m_ppFrames != nullptr)
        Report(GR_Texture_DrawTPETiled(FrameEntry(f), tileHorizontally, tileVertically, colour, ox, oy, x, y,
                                       xscale, yscale, areaLeft, areaTop, areaWidth, areaHeight, alpha),
               "(16) ", this);
    else
        Report(GR_Texture_DrawTiled(FrameTexture(f), tileHorizontally, tileVertically, colour, ox, oy, x, y,
                                    xscale, yscale, areaLeft, areaTop, areaWidth, areaHeight, alpha),
               "(17) ", this);
}
