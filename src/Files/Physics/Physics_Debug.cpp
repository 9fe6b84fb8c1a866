// Debug drawing of worlds and instance bodies, and particles drawn with a
// sprite frame.
#include "Files/Physics/Physics_Debug.h"

#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_DrawColour.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePage.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Physics/Physics_Particles.h"
#include "Files/Physics/Physics_World.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

#include <algorithm>
#include <cmath>

namespace
{

// Library colours (0..1) become bytes as component x 256, low 8 bits.
void SetColour(const PlColour& c)
{
    // The product is truncated, not rounded: 0.5 becomes 128 and 0.9 becomes 230.
    auto byte = [](float v) { return int32_t(v * 256.0f) & 0xFF; };
    Draw_SetColour(Draw_MakeColour(byte(c.r), byte(c.g), byte(c.b)));
}

} // namespace

// Joins each vertex to the one before it, then closes the loop. Dividing by m_scale is what turns
// library units into pixels, so at a scale of 0.1 a point at 2 lands on pixel 20.
void PhysicsDebugRender::Polygon(const PlVec* v, int32_t count, const PlColour& colour)
{
    SetColour(colour);
    const float s = m_world->m_scale;
    for (int32_t i = 1; i < count; ++i)
        Draw_Line(v[i - 1].x / s, v[i - 1].y / s, v[i].x / s, v[i].y / s);
    // The guard keeps v[count - 1] from reading before the array when count is 0.
    if (count > 0)
        Draw_Line(v[count - 1].x / s, v[count - 1].y / s, v[0].x / s, v[0].y / s);
}

// Fills a fan of triangles that share v[0], so n vertices give n - 2 triangles: four give (0,1,2)
// and (0,2,3). Fewer than three draw nothing, and the fan fits the outline only if the polygon is
// convex.
void PhysicsDebugRender::SolidPolygon(const PlVec* v, int32_t count, const PlColour& colour)
{
    SetColour(colour);
    const float s = m_world->m_scale;
    for (int32_t i = 2; i < count; ++i)
        Draw_Triangle(false, v[0].x / s, v[0].y / s, v[i - 1].x / s, v[i - 1].y / s, v[i].x / s, v[i].y / s);
}

void PhysicsDebugRender::Circle(const PlVec& c, float r, const PlColour& colour)
{
    SetColour(colour);
    const float s = m_world->m_scale;
    // The ellipse call takes a bounding box, hence centre minus and plus radius. Its first
    // argument picks outline (true) or filled (false).
    Draw_Ellipse(true, (c.x - r) / s, (c.y - r) / s, (c.x + r) / s, (c.y + r) / s);
}

// The axis argument is left unnamed and unused, so the body's rotation does not show on a filled
// circle.
void PhysicsDebugRender::SolidCircle(const PlVec& c, float r, const PlVec&, const PlColour& colour)
{
    SetColour(colour);
    const float s = m_world->m_scale;
    Draw_Ellipse(false, (c.x - r) / s, (c.y - r) / s, (c.x + r) / s, (c.y + r) / s);
}

void PhysicsDebugRender::Segment(const PlVec& a, const PlVec& b, const PlColour& colour)
{
    SetColour(colour);
    const float s = m_world->m_scale;
    Draw_Line(a.x / s, a.y / s, b.x / s, b.y / s);
}

// Draws two perpendicular arms of 0.4 library units, so their pixel length follows the scale. At
// angle 0 they end at (p.x + 0.4, p.y) and (p.x, p.y + 0.4). No colour is passed in, so each arm
// sets its own.
void PhysicsDebugRender::Transform(const PlVec& p, float angle)
{
    const float s = m_world->m_scale;
    const float c = std::cos(angle), sn = std::sin(angle);
    Draw_SetColour(0x0000FF);
    Draw_Line(p.x / s, p.y / s, (p.x + 0.4f * c) / s, (p.y + 0.4f * sn) / s);
    Draw_SetColour(0xFF0000);
    Draw_Line(p.x / s, p.y / s, (p.x - 0.4f * sn) / s, (p.y + 0.4f * c) / s);
}

void PhysicsDebugRender::Particles()
{
    PhysicsParticles& particles = m_world->Particles();
    const float s = m_world->m_scale;
    const float r = particles.m_radius;
    for (int32_t i = 0; i < particles.Count(); ++i)
    {
        const PhysicsParticleColour c = particles.Colour(i);
        // Red goes in the lowest byte and blue in the third. The particle's alpha is not used
        // here.
        Draw_SetColour(uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16);
        const PlVec p = particles.Position(i);
        Draw_Ellipse(true, (p.x - r) / s, (p.y - r) / s, (p.x + r) / s, (p.y + r) / s);
    }
}

// Translates the caller's bits into the library's own draw flags, so the two numberings can
// differ. For example, 65 asks for shapes and pairs, while 16 and 32 map to nothing and on their
// own end at the early return.
void CPhysicsWorld::DrawDebug(uint32_t flags)
{
    uint32_t library = 0;
    if (flags & 1)
        library |= kPlDrawShapes;
    if (flags & 2)
        library |= kPlDrawJoints;
    if (flags & 4)
        library |= kPlDrawCentres;
    if (flags & 8)
        library |= kPlDrawAabbs;
    if (flags & 64)
        library |= kPlDrawPairs;
    if (library == 0)
        return;
    // The renderer's callbacks overwrite the global draw colour, so it is saved here and put back
    // after the last drawing step.
    const uint32_t colour = Draw_GetColour();
    PlWorld_DebugDraw(m_world, m_debug, library);
    // Particles are drawn with the shapes.
    if (library & kPlDrawShapes)
        m_debug->Particles();
    Draw_SetColour(colour);
}

void Physics_DrawInstanceDebug(CPhysicsWorld* world, CInstance* instance)
{
    CPhysicsObject* object = instance != nullptr ? instance->m_pPhysicsObject : nullptr;
    if (object == nullptr || object->m_body == nullptr)
        return;
    PlBody* body = object->m_body;
    const float s = world->m_scale;
    const PlVec pos = PlBody_Position(body);
    for (PlFixture* f = PlBody_FirstFixture(body); f != nullptr; f = PlFixture_Next(f))
    {
        const PlShape& shape = PlFixture_Shape(f);
        if (shape.kind == PlShapeKind::Polygon)
        {
            const size_t n = shape.vertices.size();
            for (size_t i = 0; i < n; ++i)
            {
                const PlVec a = PlBody_WorldPoint(body, shape.vertices[i]);
                // The modulo joins the last vertex back to the first: with n = 4, i = 3 pairs with
                // 0. An empty shape never enters the loop, so n is not 0 here.
                const PlVec b = PlBody_WorldPoint(body, shape.vertices[(i + 1) % n]);
                Draw_Line(a.x / s, a.y / s, b.x / s, b.y / s);
            }
        }
        else if (shape.kind == PlShapeKind::Circle)
        {
            // Around the body's position: the circle's own centre is not
            // used.
            const float r = shape.radius;
            Draw_Ellipse(true, (pos.x - r) / s, (pos.y - r) / s, (pos.x + r) / s, (pos.y + r) / s);
        }
    }
    std::vector<PlJoint*> joints;
    PlBody_Joints(body, &joints);
    for (PlJoint* joint : joints)
    {
        const PlVec a = PlJoint_AnchorA(joint);
        const PlVec b = PlJoint_AnchorB(joint);
        const float ax = a.x / s, ay = a.y / s;
        switch (PlJoint_Kind(joint))
        {
        case PlJointKind::Revolute:
            // The 2 pixel arms are added after the division by the scale, so the cross stays the
            // same size in any world.
            Draw_Line(ax - 2.0f, ay - 2.0f, ax + 2.0f, ay + 2.0f);
            Draw_Line(ax - 2.0f, ay + 2.0f, ax + 2.0f, ay - 2.0f);
            break;
        case PlJointKind::Prismatic:
            // Runs from the joint's first anchor to the position of the body being drawn,
            // whichever end of the joint that body is.
            Draw_Line(ax, ay, pos.x / s, pos.y / s);
            break;
        case PlJointKind::Distance:
            Draw_Line(ax, ay, b.x / s, b.y / s);
            break;
        case PlJointKind::Pulley:
        {
            const PlVec ga = PlJoint_GroundA(joint), gb = PlJoint_GroundB(joint);
            // A pulley has two sides. The anchor and ground point are taken from the side this
            // body is on, then a second line links both ground points.
            const bool first = PlJoint_BodyA(joint) == body;
            const PlVec anchor = first ? a : b;
            const PlVec ground = first ? ga : gb;
            Draw_Line(anchor.x / s, anchor.y / s, ground.x / s, ground.y / s);
            Draw_Line(ga.x / s, ga.y / s, gb.x / s, gb.y / s);
            break;
        }
        default:
            break;
        }
    }
}

namespace
{

// Filled by SpriteFrame and meaningful only when that returned true. Nothing here frees the two
// pointers.
struct ParticleSprite
{
    TexturePageEntry* entry;
    GLTexture* texture;
    float u0, v0, u1, v1;
    float xOrigin, yOrigin;
};

// Resolves a sprite and frame to a texture, its coordinates and the origin. It returns false
// before touching out if any lookup fails, and the callers then draw nothing.
bool SpriteFrame(int32_t sprite, int32_t frame, ParticleSprite* out)
{
    CSprite* s = Sprite_Get(sprite);
    if (s == nullptr || s->m_frameCount <= 0)
        return false;
    // Wraps the frame in both directions. The remainder keeps the sign of the frame, so with 4
    // frames -1 stays -1 and is lifted to 3, while 9 becomes 1.
    int32_t f = frame % s->m_frameCount;
    if (f < 0)
        f += s->m_frameCount;
    TexturePageEntry* e = s->FrameEntry(f);
    if (e == nullptr || !GR_Texture_Exists(e->texture))
        return false;
    // A zero crop size would collapse the quad to no area. The fix-up is written to the page entry
    // itself, so it outlasts this call.
    if (e->cropWidth == 0)
        e->cropWidth = 1;
    if (e->cropHeight == 0)
        e->cropHeight = 1;
    const TextureSlot* slot = GR_Texture_GetEntry(e->texture);
    if (slot == nullptr)
        return false;
    out->entry = e;
    out->texture = slot->texture;
    out->u0 = float(e->x) * slot->texelWidth;
    out->v0 = float(e->y) * slot->texelHeight;
    out->u1 = float(e->x + e->w) * slot->texelWidth;
    out->v1 = float(e->y + e->h) * slot->texelHeight;
    out->xOrigin = float(s->m_xOrigin);
    out->yOrigin = float(s->m_yOrigin);
    return true;
}

// A particle with no flags passes whatever the mask is; otherwise it must share a bit with it.
// Flags 6 pass mask 4 but not mask 1.
bool Drawn(PhysicsParticles& particles, int32_t i, uint32_t typeMask, int32_t category)
{
    const uint32_t flags = particles.Flags(i);
    if (flags != 0 && (flags & typeMask) == 0)
        return false;
    // Category 0 accepts any particle that got this far. Other values are compared with the low 32
    // bits of the user value, read as signed.
    return category == 0 || int32_t(uint32_t(uint64_t(particles.User(i)))) == category;
}

// Writes six vertices at v, so the caller must have room for them. Corners must run around the
// quad from (u0, v0), because the texture arrays use that order; the two triangles share the
// diagonal from corner 0 to 2.
void Quad(VertexTextured* v, const ParticleSprite& sp, const PlVec corners[4], uint32_t colour)
{
    const float u[4] = {sp.u0, sp.u1, sp.u1, sp.u0};
    const float w[4] = {sp.v0, sp.v0, sp.v1, sp.v1};
    const int order[6] = {0, 1, 2, 2, 3, 0};
    for (int k = 0; k < 6; ++k)
    {
        const int c = order[k];
        v[k] = VertexTextured{u[c], w[c], colour, corners[c].x, corners[c].y, GR_Depth};
    }
}

} // namespace

void Physics_DrawParticles(CPhysicsWorld* world, uint32_t typeMask, int32_t category, int32_t sprite, int32_t frame)
{
    ParticleSprite sp;
    if (!SpriteFrame(sprite, frame, &sp))
        return;
    PhysicsParticles& particles = world->Particles();
    std::vector<int32_t> drawn;
    for (int32_t i = 0; i < particles.Count(); ++i)
        if (Drawn(particles, i, typeMask, category))
            drawn.push_back(i);
    const float s = world->m_scale;
    // Rounded down to a multiple of 6 so that no quad is split between batches, and at least 6 so
    // that the loop advances. A limit of 1000 gives 996, or 166 quads, so 400 particles go out as
    // 166, 166 and 68.
    const int32_t chunk = std::max(6, Graphics_GetMaxBatchVertices() / 6 * 6);
    size_t next = 0;
    while (next < drawn.size())
    {
        const size_t quads = std::min(drawn.size() - next, size_t(chunk / 6));
        auto* v = static_cast<VertexTextured*>(
            Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, sp.texture, LAYOUT_TEXTURED, int32_t(quads * 6)));
        // Batches already filled stay queued; the remaining particles are skipped.
        if (v == nullptr)
            return;
        for (size_t q = 0; q < quads; ++q, ++next)
        {
            const int32_t i = drawn[next];
            const PlVec p = particles.Position(i);
            // Puts the sprite's origin on the particle, allowing for the frame's offset: pixel 20
            // with offset 3 and origin 16 starts the quad at 7.
            const float x = p.x / s + float(sp.entry->xOffset) - sp.xOrigin;
            const float y = p.y / s + float(sp.entry->yOffset) - sp.yOrigin;
            const float w = float(sp.entry->cropWidth), h = float(sp.entry->cropHeight);
            const PlVec corners[4] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
            const PhysicsParticleColour c = particles.Colour(i);
            const uint32_t colour = uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24;
            Quad(v + q * 6, sp, corners, colour);
        }
    }
}

// Unlike Physics_DrawParticles, one colour and alpha apply to the whole set and the particles' own
// colours are not read. The angle is in radians.
void Physics_DrawParticlesExt(CPhysicsWorld* world, uint32_t typeMask, int32_t category, int32_t sprite,
                              int32_t frame, float xscale, float yscale, float angle, uint32_t colour, float alpha)
{
    ParticleSprite sp;
    if (!SpriteFrame(sprite, frame, &sp))
        return;
    PhysicsParticles& particles = world->Particles();
    std::vector<int32_t> drawn;
    for (int32_t i = 0; i < particles.Count(); ++i)
        if (Drawn(particles, i, typeMask, category))
            drawn.push_back(i);
    // Avoids asking for a batch of zero vertices.
    if (drawn.empty())
        return;
    auto* v = static_cast<VertexTextured*>(
        Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, sp.texture, LAYOUT_TEXTURED, int32_t(drawn.size() * 6)));
    if (v == nullptr)
        return;
    const float s = world->m_scale;
    // Corners are worked out once relative to the origin, so scaling and rotation pivot there.
    // With origin 16, offset 3, crop width 10 and xscale 2, ox is 26 and the quad spans -26 to -6.
    const float ox = (sp.xOrigin - float(sp.entry->xOffset)) * xscale;
    const float oy = (sp.yOrigin - float(sp.entry->yOffset)) * yscale;
    const float x1 = -ox, y1 = -oy;
    const float x2 = float(sp.entry->cropWidth) * xscale - ox, y2 = float(sp.entry->cropHeight) * yscale - oy;
    // Clamped so an alpha outside 0 to 1 cannot wrap in its byte; 0.5 gives 127.
    const int32_t a = std::clamp(int32_t(alpha * 255.0f), 0, 255);
    const uint32_t vertexColour = (colour & 0xFFFFFFu) | uint32_t(a) << 24;
    const float c = std::cos(angle), sn = std::sin(angle);
    const bool straight = std::fabs(angle) < 0.001f;
    for (size_t q = 0; q < drawn.size(); ++q)
    {
        const PlVec p = particles.Position(drawn[q]);
        const float px = p.x / s, py = p.y / s;
        PlVec corners[4] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
        for (PlVec& k : corners)
        {
            // Near-zero angles skip the rotation. Otherwise a positive angle turns the corner (1,
            // 0) towards negative y. The new PlVec is built in full before it is assigned, so both
            // components use the old k.
            if (straight)
                k = PlVec{px + k.x, py + k.y};
            else
                k = PlVec{px + k.x * c + k.y * sn, py - k.x * sn + k.y * c};
        }
        Quad(v + q * 6, sp, corners, vertexColour);
    }
}
