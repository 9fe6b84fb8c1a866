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

// Room in the vertex batch for a run of built-in shape quads: reserved for
// as many particles as may follow, the unused part given back when the run
// ends (a texture or blend change, a sprite, the end of the range).
class QuadRun
{
public:
    ~QuadRun() { Close(); }
    VertexTextured* Next(GLTexture* texture, int32_t particlesLeft)
    {
        if (texture != m_texture || m_left == 0)
        {
            Close();
            const int32_t n = std::clamp(particlesLeft, 1, kMaxBatchVertices / 6);
            m_vertices = static_cast<VertexTextured*>(
                Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, texture, LAYOUT_TEXTURED, n * 6));
            if (m_vertices == nullptr)
                return nullptr;
            m_texture = texture;
            m_left = n;
        }
        VertexTextured* quad = m_vertices;
        m_vertices += 6;
        --m_left;
        return quad;
    }
    void Close()
    {
        if (m_left > 0)
            Graphics_UnallocVertices(m_left * 6);
        m_vertices = nullptr;
        m_texture = nullptr;
        m_left = 0;
    }

private:
    VertexTextured* m_vertices = nullptr;
    GLTexture* m_texture = nullptr;
    int32_t m_left = 0;
};

void WriteQuad(VertexTextured* v, float x, float y, float xscale, float yscale, float angle, uint32_t colour)
{
    const float px = float(Particle_TruncInt(x)), py = float(Particle_TruncInt(y));
    const float x0 = -32.0f * xscale, x1 = 32.0f * xscale, y0 = -32.0f * yscale, y1 = 32.0f * yscale;
    const float corners[6][4] = {{x0, y0, 0, 0}, {x1, y0, 1, 0}, {x1, y1, 1, 1},
                                 {x1, y1, 1, 1}, {x0, y1, 0, 1}, {x0, y0, 0, 0}};
    const float z = GR_Depth;
    if (std::fabs(angle) >= 0.0001f)
    {
        const float a = angle * kDegreesToRadians;
        const float c = std::cos(a), s = std::sin(a);
        for (int i = 0; i < 6; ++i)
        {
            const float cx = corners[i][0], cy = corners[i][1];
            v[i] = VertexTextured{corners[i][2], corners[i][3], colour, px + cx * c + cy * s, py - cx * s + cy * c, z};
        }
        return;
    }
    for (int i = 0; i < 6; ++i)
        v[i] = VertexTextured{corners[i][2], corners[i][3], colour, px + corners[i][0], py + corners[i][1], z};
}

uint32_t VertexColour(int32_t colour, float alpha)
{
    const int32_t a = std::clamp(Particle_TruncInt(double(alpha) * 255.0), 0, 255);
    return (uint32_t(colour) & 0xFFFFFFu) | uint32_t(a) << 24;
}

// A triangle wave in [-1, 1] for the drawn size and angle.
float DrawWiggle(int64_t phase)
{
    const float t = float(phase % 16) * 0.25f;
    return (t > 2.0f ? 4.0f - t : t) - 1.0f;
}

void DrawInOrder(int32_t index, const ParticleSystem* system)
{
    if (system->oldToNew)
        ParticleSystem_DrawRange(index, 0, system->count, 1);
    else
        ParticleSystem_DrawRange(index, system->count - 1, -1, -1);
}

} // namespace

void ParticleSystem_DrawRange(int32_t index, int32_t first, int32_t end, int32_t step)
{
    const ParticleSystem* system = ParticleSystem_Get(index);
    if (system == nullptr || step == 0)
        return;
    bool additive = false;
    QuadRun quads;
    for (int32_t i = first; step > 0 ? i < end : i > end; i += step)
    {
        if (i < 0 || i >= system->count)
            break;
        const Particle* p = system->particles[i];
        if (p->lifetime < 1)
            break;
        const ParticleType* t = ParticleType_Get(p->type);
        if (t == nullptr)
            continue;
        const float x = p->x + system->x, y = p->y + system->y;
        const float size = p->size + DrawWiggle(int64_t(p->age) + p->seed) * t->sizeWiggle;
        const float angle = p->angle + (t->angleRelative ? p->direction : 0.0f) +
                            DrawWiggle(int64_t(p->age) + 2 * int64_t(p->seed)) * t->angleWiggle;
        const float xscale = t->xscale * size, yscale = t->yscale * size;
        if (t->additive != additive)
        {
            quads.Close();
            RenderState_SetBlendMode(t->additive ? 1 : 0);
            additive = t->additive;
        }
        if (Sprite_Exists(t->sprite))
        {
            CSprite* sprite = Sprite_Get(t->sprite);
            const int32_t frames = sprite->m_frameCount;
            if (frames <= 0)
                break;
            int64_t frame = p->frameOffset;
            if (t->animate)
                frame += t->stretch ? int64_t(p->age) * frames / p->lifetime : int64_t(p->age);
            quads.Close();
            sprite->Draw(p->colour, float(frame % frames), x, y, xscale, yscale, angle, p->alpha);
            continue;
        }
        if (t->shape < 0 || t->shape >= PARTICLE_SHAPE_COUNT)
            break;
        if (TexturePageEntry* entry = g_EmbeddedShapes[t->shape])
        {
            quads.Close();
            GR_Texture_DrawTPEExt(entry, p->colour, 32.0f, 32.0f, x, y, xscale, yscale, angle * 0.017453292f,
                                  p->alpha);
            continue;
        }
        GLTexture* texture = g_BuiltinShapes[t->shape];
        if (texture == nullptr)
            continue;
        const int32_t left = step > 0 ? (end - i + step - 1) / step : (i - end + (-step) - 1) / (-step);
        if (VertexTextured* v = quads.Next(texture, left))
            WriteQuad(v, x, y, xscale, yscale, angle, VertexColour(p->colour, p->alpha));
    }
    quads.Close();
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
