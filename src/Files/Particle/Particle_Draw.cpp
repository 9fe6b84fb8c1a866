// Drawing particles: with their type's sprite, with a game's own shape image
// (an embedded image whose name holds the shape's name), or with the
// built-in shape textures, whose quads go straight into the vertex batch.
// Also the depth-ordered drawing of older games and the shape textures.
#include "Files/Particle/Particle_Internal.h"
#include "Files/Particle/Particle_Main.h"

#include "Files/Graphics/Graphics_BuiltinImage.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

#include <algorithm>
#include <cmath>

namespace
{

const char* const kShapeNames[PARTICLE_SHAPE_COUNT] = {
    "pt_shape_pixel", "pt_shape_disk",  "pt_shape_square", "pt_shape_line",      "pt_shape_star",
    "pt_shape_circle", "pt_shape_ring", "pt_shape_sphere", "pt_shape_flare",     "pt_shape_spark",
    "pt_shape_explosion", "pt_shape_cloud", "pt_shape_smoke", "pt_shape_snow",
};

GLTexture* g_BuiltinShapes[PARTICLE_SHAPE_COUNT] = {};
TexturePageEntry* g_EmbeddedShapes[PARTICLE_SHAPE_COUNT] = {};

constexpr float kNoDepth = -1e9f;

// A float truncated toward zero to a whole number the way Particle_TruncInt
// does, without the trip through double for the usual positions.
inline float WholePixel(float v)
{
    if (std::fabs(v) < 2147483520.0f) [[likely]]
        return float(int32_t(v));
    return float(Particle_TruncInt(v));
}

// Corners in the order (x0,y0), (x1,y0), (x1,y1), (x1,y1), (x0,y1), (x0,y0)
// with texture coordinates (0,0) top-left to (1,1) bottom-right.
void WriteQuad(VertexTextured* v, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
               float z)
{
    const float px = WholePixel(x), py = WholePixel(y);
    const float x0 = -32.0f * xscale, x1 = 32.0f * xscale, y0 = -32.0f * yscale, y1 = 32.0f * yscale;
    if (std::fabs(angle) >= 0.0001f)
    {
        const float a = angle * kDegreesToRadians;
        float s, c;
        Particle_SinCos(a, &s, &c);
        // (cx, cy) -> (X + cx c + cy s, Y - cx s + cy c), per corner term.
        const float x0c = x0 * c, x1c = x1 * c, y0s = y0 * s, y1s = y1 * s;
        const float x0s = x0 * s, x1s = x1 * s, y0c = y0 * c, y1c = y1 * c;
        const float ax = px + x0c + y0s, ay = py - x0s + y0c; // (x0, y0)
        const float bx = px + x1c + y0s, by = py - x1s + y0c; // (x1, y0)
        const float cx = px + x1c + y1s, cy = py - x1s + y1c; // (x1, y1)
        const float dx = px + x0c + y1s, dy = py - x0s + y1c; // (x0, y1)
        v[0] = VertexTextured{0, 0, colour, ax, ay, z};
        v[1] = VertexTextured{1, 0, colour, bx, by, z};
        v[2] = VertexTextured{1, 1, colour, cx, cy, z};
        v[3] = VertexTextured{1, 1, colour, cx, cy, z};
        v[4] = VertexTextured{0, 1, colour, dx, dy, z};
        v[5] = VertexTextured{0, 0, colour, ax, ay, z};
        return;
    }
    const float l = px + x0, r = px + x1, t = py + y0, b = py + y1;
    v[0] = VertexTextured{0, 0, colour, l, t, z};
    v[1] = VertexTextured{1, 0, colour, r, t, z};
    v[2] = VertexTextured{1, 1, colour, r, b, z};
    v[3] = VertexTextured{1, 1, colour, r, b, z};
    v[4] = VertexTextured{0, 1, colour, l, b, z};
    v[5] = VertexTextured{0, 0, colour, l, t, z};
}

// The colour with the alpha byte (int)(alpha * 255) clamped to 0..255 (NaN
// gives 0).
uint32_t VertexColour(int32_t colour, float alpha)
{
    const double a = double(alpha) * 255.0;
    const uint32_t byte = a >= 255.0 ? 255u : a > 0.0 ? uint32_t(a) : 0u;
    return (uint32_t(colour) & 0xFFFFFFu) | byte << 24;
}

// A triangle wave in [-1, 1] for the drawn size and angle: (t > 2 ? 4 - t :
// t) - 1, without a branch (the phases are random, so a branch would miss
// half the time); exact, as t is a multiple of 0.25.
inline float DrawWiggle(int64_t phase)
{
    const float t = float(phase % 16) * 0.25f;
    return (2.0f - std::fabs(2.0f - t)) - 1.0f;
}

// How a type draws, worked out once for a run of particles of that type:
// it cannot change while a range is drawn.
struct DrawType
{
    enum Kind
    {
        kSkip,     // no such type: the particle is not drawn
        kStop,     // a sprite without frames or a shape out of range: the range ends
        kSprite,   // the type's sprite
        kEmbedded, // the game's own image of the shape
        kShape,    // the built-in shape texture, straight into the batch
    };
    int32_t index = INT32_MIN;
    const ParticleType* t = nullptr;
    Kind kind = kSkip;
    CSprite* sprite = nullptr;
    TexturePageEntry* entry = nullptr;
    GLTexture* texture = nullptr;

    void Resolve(int32_t type)
    {
        index = type;
        t = ParticleType_Get(type);
        kind = kSkip;
        if (t == nullptr)
            return;
        if (Sprite_Exists(t->sprite))
        {
            sprite = Sprite_Get(t->sprite);
            kind = sprite->m_frameCount <= 0 ? kStop : kSprite;
            return;
        }
        if (t->shape < 0 || t->shape >= PARTICLE_SHAPE_COUNT)
        {
            kind = kStop;
            return;
        }
        entry = g_EmbeddedShapes[t->shape];
        texture = g_BuiltinShapes[t->shape];
        kind = entry != nullptr ? kEmbedded : texture != nullptr ? kShape : kSkip;
    }
};

void DrawInOrder(int32_t index, const ParticleSystem* system)
{
    if (system->oldToNew)
        ParticleSystem_DrawRange(index, 0, system->count, 1);
    else
        ParticleSystem_DrawRange(index, system->count - 1, -1, -1);
}

// How a run of built-in shape particles ended.
enum class RunEnd
{
    kRange,    // the range is drawn
    kType,     // the next particle is of another type
    kLifetime, // a particle without lifetime ends the range
};

// Draws consecutive particles of one type with its built-in shape texture,
// from index i on, writing their quads straight into the vertex batch in
// blocks reserved for as many particles as the range may still hold (the
// unused part given back at the end). i is left at the first particle not
// drawn.
RunEnd DrawShapeRun(const ParticleSystem* system, int32_t& i, int32_t end, int32_t step, const DrawType& type,
                    float z)
{
    const ParticleType* t = type.t;
    const Particle* const particles = system->particles;
    const float ox = system->x, oy = system->y;
    const float sizeWiggle = t->sizeWiggle, angleWiggle = t->angleWiggle;
    const float xscaleType = t->xscale, yscaleType = t->yscale;
    const bool relative = t->angleRelative;
    const int32_t typeIndex = type.index;
    while (true)
    {
        const int32_t left = step > 0 ? (end - i + step - 1) / step : (i - end + (-step) - 1) / (-step);
        if (left <= 0)
            return RunEnd::kRange;
        const int32_t block = std::min(left, kMaxBatchVertices / 6);
        auto* v = static_cast<VertexTextured*>(
            Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, type.texture, LAYOUT_TEXTURED, block * 6));
        if (v == nullptr)
            return RunEnd::kRange;
        int32_t written = 0;
        RunEnd ended = RunEnd::kRange;
        for (; written < block; ++written, i += step)
        {
            const Particle* p = &particles[i];
            if (p->lifetime < 1)
            {
                ended = RunEnd::kLifetime;
                break;
            }
            if (p->type != typeIndex)
            {
                ended = RunEnd::kType;
                break;
            }
            const float size = p->size + DrawWiggle(int64_t(p->age) + p->seed) * sizeWiggle;
            const float angle = p->angle + (relative ? p->direction : 0.0f) +
                                DrawWiggle(int64_t(p->age) + 2 * int64_t(p->seed)) * angleWiggle;
            WriteQuad(v, p->x + ox, p->y + oy, xscaleType * size, yscaleType * size, angle,
                      VertexColour(p->colour, p->alpha), z);
            v += 6;
        }
        if (written < block)
        {
            Graphics_UnallocVertices((block - written) * 6);
            return ended;
        }
    }
}

} // namespace

void ParticleSystem_DrawRange(int32_t index, int32_t first, int32_t end, int32_t step)
{
    const ParticleSystem* system = ParticleSystem_Get(index);
    if (system == nullptr || step == 0)
        return;
    // Only indices of live particles are drawn.
    if (step > 0)
        end = std::min(end, system->count);
    else
        end = std::max(end, -1);
    if (first < 0 || first >= system->count)
        end = first;
    bool additive = false;
    DrawType type;
    const float z = GR_Depth;
    for (int32_t i = first; step > 0 ? i < end : i > end;)
    {
        const Particle* p = &system->particles[i];
        if (p->lifetime < 1)
            break;
        if (p->type != type.index)
            type.Resolve(p->type);
        if (type.kind == DrawType::kSkip)
        {
            i += step;
            continue;
        }
        const ParticleType* t = type.t;
        if (t->additive != additive)
        {
            RenderState_SetBlendMode(t->additive ? 1 : 0);
            additive = t->additive;
        }
        if (type.kind == DrawType::kShape)
        {
            if (DrawShapeRun(system, i, end, step, type, z) == RunEnd::kLifetime)
                break;
            continue;
        }
        if (type.kind == DrawType::kStop)
            break;
        const float x = p->x + system->x, y = p->y + system->y;
        const float size = p->size + DrawWiggle(int64_t(p->age) + p->seed) * t->sizeWiggle;
        const float angle = p->angle + (t->angleRelative ? p->direction : 0.0f) +
                            DrawWiggle(int64_t(p->age) + 2 * int64_t(p->seed)) * t->angleWiggle;
        const float xscale = t->xscale * size, yscale = t->yscale * size;
        if (type.kind == DrawType::kSprite)
        {
            const int32_t frames = type.sprite->m_frameCount;
            int64_t frame = p->frameOffset;
            if (t->animate)
                frame += t->stretch ? int64_t(p->age) * frames / p->lifetime : int64_t(p->age);
            type.sprite->Draw(p->colour, float(frame % frames), x, y, xscale, yscale, angle, p->alpha);
        }
        else
            GR_Texture_DrawTPEExt(type.entry, p->colour, 32.0f, 32.0f, x, y, xscale, yscale, angle * 0.017453292f,
                                  p->alpha);
        i += step;
    }
    RenderState_SetBlendMode(0);
}

void ParticleSystem_Draw(int32_t index)
{
    const ParticleSystem* system = ParticleSystem_Get(index);
    if (system != nullptr && system->autoDraw)
        DrawInOrder(index, system);
}

void ParticleSystem_DrawIt(int32_t index)
{
    if (const ParticleSystem* system = ParticleSystem_Get(index))
        DrawInOrder(index, system);
}

float ParticleSystem_GetMaxDepth()
{
    float best = kNoDepth;
    for (int32_t i = 0; i < g_ParticleSystems.Count(); ++i)
    {
        const ParticleSystem* s = g_ParticleSystems[i];
        if (s != nullptr && s->autoDraw && s->depth > best)
            best = s->depth;
    }
    return best;
}

float ParticleSystem_GetNextDepth(float depth)
{
    float best = kNoDepth;
    for (int32_t i = 0; i < g_ParticleSystems.Count(); ++i)
    {
        const ParticleSystem* s = g_ParticleSystems[i];
        if (s != nullptr && s->autoDraw && s->depth < depth && s->depth > best)
            best = s->depth;
    }
    return best;
}

void ParticleSystem_DrawAtDepth(float depth)
{
    for (int32_t i = 0; i < g_ParticleSystems.Count(); ++i)
    {
        const ParticleSystem* s = g_ParticleSystems[i];
        if (s != nullptr && s->autoDraw && std::fabs(s->depth - depth) < 0.01f)
            DrawInOrder(i, s);
    }
}

void Particle_InitShapeTextures()
{
    Particle_FreeShapeTextures();
    for (int32_t shape = 0; shape < PARTICLE_SHAPE_COUNT; ++shape)
        g_BuiltinShapes[shape] = BuiltinImage_Load(shape + 1);
}

void Particle_LoadShapeTextures()
{
    for (int32_t shape = 0; shape < PARTICLE_SHAPE_COUNT; ++shape)
    {
        const EmbeddedImage* image = EMBI_Find(kShapeNames[shape], true);
        g_EmbeddedShapes[shape] = image != nullptr ? image->entry : nullptr;
    }
}

void Particle_FreeShapeTextures()
{
    for (GLTexture*& texture : g_BuiltinShapes)
    {
        if (texture != nullptr)
            DeleteTexture(texture);
        texture = nullptr;
    }
    Particle_ForgetShapeTextures();
}

void Particle_ForgetShapeTextures()
{
    for (GLTexture*& texture : g_BuiltinShapes)
        texture = nullptr;
    for (TexturePageEntry*& entry : g_EmbeddedShapes)
        entry = nullptr;
}
