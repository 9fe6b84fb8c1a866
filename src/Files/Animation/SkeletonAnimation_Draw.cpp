// Skeleton drawing: a posed skeleton slot by slot in draw order as textured
// triangles of the vertex batch (tinted by attachment, slot, skeleton and
// draw colours, optionally with the slot blend modes, clipped by clipping
// attachments), its bounds as lines, and the entry points that pose and
// draw (the sprite draw, draw_skeleton, draw_skeleton_time,
// draw_skeleton_instance and draw_skeleton_collision).
#include "Files/Animation/SkeletonAnimation_Class.h"

#include "Files/Animation/Skeleton_Kit.h"
#include "Files/Code/Code_Door.h"
#include "Files/Graphics/Graphics_Draw.h"
#include "Files/Graphics/Graphics_DrawColour.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Vertex.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_VertexBatchM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Support/Support_FrameClock.h"
#include "Platform/MemoryManager.h"

#include <cmath>
#include <cstring>

namespace
{

// State kept from one draw to the next: the blend mode switch, the position buffer that slots take
// turns to fill, and the tint cache. Skeleton_ResetState frees the buffer and brings these
// defaults back.
struct DrawState
{
    bool blendModes = false;
    float* scratch = nullptr; // world positions, x and y
    int32_t scratchPairs = 0;
    const GameShaderRecord* tintShader = nullptr;
    // -1 means that there is no tint uniform to set, either because no game shader is current or
    // because the lookup gave none.
    int32_t tintHandle = -1;
    // The tint last sent to the shader, kept so that Skeleton_Draw flushes the batch only when the
    // value changes.
    float lastTint[4] = {0, 0, 0, 0};
};
DrawState g_draw;

// Room for at least `pairs` positions; grows to a power of two.
float* Scratch(int32_t pairs)
{
    // The same block serves slot after slot, so a pointer from an earlier call must not be used
    // after a later one: the positions may be overwritten or the block freed.
    if (pairs <= g_draw.scratchPairs)
        return g_draw.scratch;
    // For example, 5 pairs round up to 8, which is a block of 64 bytes.
    int32_t n = 1;
    while (n < pairs)
        n <<= 1;
    float* block = static_cast<float*>(
        MemoryManager::AllocAligned(sizeof(float) * 2 * size_t(n), 128, __FILE__, __LINE__, false));
    // On failure the old block and its size stay in place, so smaller requests still succeed
    // later.
    if (block == nullptr)
        return nullptr;
    // The old positions are not carried over, as the callers fill the block from the start.
    MemoryManager::Free(g_draw.scratch);
    g_draw.scratch = block;
    g_draw.scratchPairs = n;
    return block;
}

// Render-state blend factors: one, inverse source colour, source alpha,
// inverse source alpha, destination colour.
constexpr uint32_t kOne = 2, kInvSrcColour = 4, kSrcAlpha = 5, kInvSrcAlpha = 6, kDestColour = 9;

// Premultiplied textures matter only to the normal and additive modes, where the source colour
// already contains its alpha and so takes factor one. Additive with plain textures gives source 5
// and destination 2, that is source * alpha + destination.
void BlendFactors(int32_t mode, bool premultiplied, uint32_t* source, uint32_t* destination)
{
    switch (mode)
    {
    case SKEL_BLEND_NORMAL:
        *source = premultiplied ? kOne : kSrcAlpha;
        *destination = kInvSrcAlpha;
        return;
    case SKEL_BLEND_ADDITIVE:
        *source = premultiplied ? kOne : kSrcAlpha;
        *destination = kOne;
        return;
    case SKEL_BLEND_MULTIPLY:
        *source = kDestColour;
        *destination = kInvSrcAlpha;
        return;
    case SKEL_BLEND_SCREEN:
        *source = kOne;
        *destination = kInvSrcColour;
        return;
    // An unknown mode blends as normal with plain alpha, whatever the premultiplied flag says.
    default:
        *source = kSrcAlpha;
        *destination = kInvSrcAlpha;
        return;
    }
}

// Two triangles that share the diagonal from corner 0 to corner 2 of a region.
const uint16_t kQuadTriangles[6] = {0, 1, 2, 2, 3, 0};

// Cuts off the fraction and keeps the low eight bits, so it wraps and does not clamp: 127.5 gives
// 127, 255 stays 255, but 256 gives 0. The colour factors multiplied by the caller must therefore
// stay within 0 to 1.
inline uint32_t ChannelByte(float v)
{
    return uint32_t(int32_t(v)) & 0xFFu;
}

// The temporary skeleton of one draw: set up from the sprite's data.
CSkeletonInstance* MakeTemporary(CSkeletonSprite* sprite)
{
    if (sprite->m_data == nullptr)
        return nullptr;
    // The caller owns the result and deletes it after the draw.
    CSkeletonInstance* s = new CSkeletonInstance();
    s->Init(sprite);
    return s;
}

// The named animation (none: the first) on track 0 when it is not playing
// there already; true when it was set.
bool SetNamedAnimation(CSkeletonInstance* s, const char* name)
{
    // A name that the data lacks leads to false as well, and the skeleton keeps the animation it
    // has.
    const SkelSkeletonData* data = s->m_data;
    if (data == nullptr)
        return false;
    const SkelAnimation* animation = name != nullptr            ? SkelData_FindAnimation(data, name)
                                     : data->animations.empty() ? nullptr
                                                                : data->animations[0];
    if (animation == nullptr || std::strcmp(animation->name.c_str(), s->GetAnimationName(0)) == 0)
        return false;
    s->SetAnimation(animation->name.c_str());
    return true;
}

// A null name stands for the data's default skin; without one the current skin stays.
void SetNamedSkin(CSkeletonInstance* s, const char* skin)
{
    if (skin == nullptr)
    {
        if (s->m_data == nullptr || s->m_data->defaultSkin == nullptr)
            return;
        skin = s->m_data->defaultSkin->name.c_str();
    }
    // Leaving early for the same skin matters, because the calls below also put the slots back to
    // their setup pose and would undo attachments set since.
    if (std::strcmp(skin, s->GetSkinName()) == 0)
        return;
    SkelSkeleton_SetSkinByName(s->m_skeleton, skin);
    SkelSkeleton_SetSlotsToSetupPose(s->m_skeleton);
}

// Frames per second for turning an animation's seconds into frames: the frame clock in version 2
// mode, otherwise the room speed, or 30 while there is no room.
double DrawRate()
{
    if (g_GameFile.version2Mode)
        return g_FrameClock.GetFrameRate();
    return Run_Room != nullptr ? double(Run_Room->m_speed) : 30.0;
}

} // namespace

void Skeleton_SetBlendModes(bool on)
{
    g_draw.blendModes = on;
}

bool Skeleton_GetBlendModes()
{
    return g_draw.blendModes;
}

void Skeleton_ResetState()
{
    // The block must be freed before the assignment, which overwrites the only pointer to it.
    MemoryManager::Free(g_draw.scratch);
    g_draw = DrawState();
    Skeleton_SetCurrentInstance(nullptr);
}

// Expects a skeleton that was already posed by Update, since the vertices are computed here from
// the bones as they stand. The low byte of colour is red, and alpha multiplies the alpha of the
// attachment, slot and skeleton.
void Skeleton_Draw(CSkeletonSprite* sprite, SkelSkeleton* skeleton, int32_t colour, float alpha)
{
    if (sprite == nullptr || skeleton == nullptr)
        return;
    // Read once, so that saving the states here and restoring them at the end follow the same
    // answer.
    const bool blend = g_draw.blendModes;
    uint32_t saved[4] = {};
    static const int32_t kStates[4] = {RS_SRCBLEND, RS_DESTBLEND, RS_SRCBLENDALPHA, RS_DESTBLENDALPHA};
    if (blend)
        for (int i = 0; i < 4; ++i)
            saved[i] = g_RenderStateManager.GetRenderState(kStates[i]);
    const GameShaderRecord* shader = ShaderManager_CurrentGameShader();
    bool shaderChanged = false;
    // The uniform handle belongs to one shader, so it is looked up again only when the current
    // shader differs from the one of the last draw.
    if (shader != g_draw.tintShader)
    {
        g_draw.tintShader = shader;
        shaderChanged = true;
        g_draw.tintHandle =
            shader != nullptr ? ShaderManager_GetUniformHandle(shader, "tx_SpineTintBlackColour") : -1;
    }
    // For example, colour 0x0080FF gives red 1.0, green about 0.502 and blue 0.
    const float red = float(colour & 0xFF) / 255.0f, green = float((colour >> 8) & 0xFF) / 255.0f,
                blue = float((colour >> 16) & 0xFF) / 255.0f;
    // Null until the sprite first meets a clipping attachment, so the clipper functions below can
    // be called with null.
    SkelClipper* clipper = sprite->m_clipper;
    for (size_t order = 0; order < skeleton->drawOrder.size(); ++order)
    {
        const int32_t slotIndex = skeleton->drawOrder[order];
        SkelSlot& slot = skeleton->slots[size_t(slotIndex)];
        const SkelAttachment* a = slot.attachment;
        if (a == nullptr)
            continue;
        // A slot on an inactive bone draws nothing, yet it may be the end slot of a running clip.
        // Without the EndSlot call that clip would go on into later slots.
        if (!skeleton->bones[size_t(slot.bone)].active)
        {
            SkelClipper_EndSlot(clipper, slotIndex);
            continue;
        }
        if (blend)
        {
            uint32_t source, destination;
            // The same factor pair is used for colour and for alpha.
            BlendFactors(slot.data->blendMode, sprite->m_premultiplied, &source, &destination);
            g_RenderStateManager.SetRenderState(RS_SRCBLEND, source);
            g_RenderStateManager.SetRenderState(RS_SRCBLENDALPHA, source);
            g_RenderStateManager.SetRenderState(RS_DESTBLEND, destination);
            g_RenderStateManager.SetRenderState(RS_DESTBLENDALPHA, destination);
        }
        const bool textured = a->type == SkelAttachmentType::Region || a->type == SkelAttachmentType::Mesh;
        // Stays null for other attachment types. It is read only in the vertex code, which regions
        // and meshes alone reach.
        const float* ac = textured ? a->color : nullptr;
        const float sr = skeleton->color[0] * slot.color[0], sg = skeleton->color[1] * slot.color[1],
                    sb = skeleton->color[2] * slot.color[2], sa = skeleton->color[3] * slot.color[3];
        if (shader != nullptr && g_draw.tintHandle != -1)
        {
            // The slot's dark colour times the draw colour, with the draw alpha in the fourth
            // place. A slot without a dark colour sends black, so it does not inherit the tint of
            // the slot before it.
            const float tint[4] = {(slot.hasDark ? slot.dark[0] : 0.0f) * red,
                                   (slot.hasDark ? slot.dark[1] : 0.0f) * green,
                                   (slot.hasDark ? slot.dark[2] : 0.0f) * blue, alpha};
            // After a shader change the first tint is sent even if its bytes match the last one,
            // because the new shader has not received it.
            if (shaderChanged || std::memcmp(tint, g_draw.lastTint, sizeof tint) != 0)
            {
                // Vertices already batched belong to the old tint, so they must be drawn before
                // the uniform changes.
                Graphics_FlushBatch();
                std::memcpy(g_draw.lastTint, tint, sizeof tint);
                ShaderManager_SetUniformFArray(g_draw.tintHandle, 4, tint);
                shaderChanged = false;
            }
        }
        if (a->type == SkelAttachmentType::Clipping)
        {
            // Made on first need and stored in the sprite for later draws. The local pointer is
            // set together with the member, so the rest of this loop uses the new clipper.
            if (sprite->m_clipper == nullptr)
                sprite->m_clipper = clipper = SkelClipper_Create();
            // The clip stays on for the following slots until EndSlot meets its end slot or
            // SkelClipper_End closes it after the loop.
            SkelClipper_Start(clipper, skeleton, slotIndex, a);
            continue;
        }
        const float* vertices = nullptr;
        const float* uvs = nullptr;
        const uint16_t* triangles = nullptr;
        int32_t indexCount = 0;
        if (a->type == SkelAttachmentType::Region)
        {
            // One position for each of the four corners.
            float* world = Scratch(4);
            if (world == nullptr)
                continue;
            SkelRegion_ComputeWorldVertices(a, skeleton->bones[size_t(slot.bone)], world);
            vertices = world;
            uvs = a->regionUVs;
            triangles = kQuadTriangles;
            indexCount = 6;
        }
        else if (a->type == SkelAttachmentType::Mesh)
        {
            // worldVerticesLength counts floats, two to a position. A length of 10 asks for 6
            // pairs, one of them spare, and so gets a block of 8.
            float* world = Scratch(a->worldVerticesLength / 2 + 1);
            if (world == nullptr)
                continue;
            SkelVertices_ComputeWorld(a, skeleton, slot, 0, a->worldVerticesLength, world, 0, 2);
            vertices = world;
            uvs = a->uvs.data();
            triangles = a->triangles.data();
            indexCount = int32_t(a->triangles.size());
        }
        else
        {
            // Other attachment types have nothing to draw here, but their slot can still end a
            // clip.
            SkelClipper_EndSlot(clipper, slotIndex);
            continue;
        }
        // rendererObject holds the texture index plus one, so 0 becomes -1, which counts as no
        // texture below.
        const int32_t texture = a->page != nullptr ? int32_t(a->page->rendererObject - 1) : -1;
        if (SkelClipper_IsClipping(clipper))
        {
            SkelClipper_ClipTriangles(clipper, vertices, triangles, indexCount, uvs);
            // From here on the triangles come from the clipper's own arrays, with new positions,
            // coordinates and indices that belong together. If everything was clipped away the
            // index count is 0 and nothing is drawn.
            vertices = clipper->clippedVertices.data();
            uvs = clipper->clippedUVs.data();
            triangles = clipper->clippedTriangles.data();
            indexCount = int32_t(clipper->clippedTriangles.size());
        }
        // The texture may be gone by the time of the draw, so its existence is checked before it
        // is fetched.
        GLTexture* gl =
            texture >= 0 && GR_Texture_Exists(texture) ? GR_Texture_GetGLTexture(texture) : nullptr;
        if (gl != nullptr && indexCount > 0)
        {
            const uint32_t r = ChannelByte(ac[0] * sr * red * 255.0f);
            const uint32_t g = ChannelByte(ac[1] * sg * green * 255.0f);
            const uint32_t b = ChannelByte(ac[2] * sb * blue * 255.0f);
            const uint32_t al = ChannelByte(ac[3] * sa * alpha * 255.0f);
            // Red is the lowest byte and alpha the highest: full red at half alpha packs to
            // 0x7F0000FF, as 127.5 is cut to 127.
            const uint32_t packed = r | (g << 8) | (b << 16) | (al << 24);
            // Long meshes go in pieces of whole triangles.
            for (int32_t start = 0; start < indexCount;)
            {
                int32_t n = indexCount - start;
                // Rounds down to a multiple of three so that no triangle is split between pieces.
                // A limit of 1000 would give 997 / 3 * 3 = 996 vertices.
                if (n > kMaxBatchVertices - 3)
                    n = (kMaxBatchVertices - 3) / 3 * 3;
                auto* out = static_cast<VertexTextured*>(
                    Graphics_AllocVertices(PRIMITIVE_TRIANGLE_LIST, gl, LAYOUT_TEXTURED, n));
                // Drops the rest of this mesh only; the clip is still ended below and later slots
                // go on.
                if (out == nullptr)
                    break;
                for (int32_t i = 0; i < n; ++i)
                {
                    // The batch takes no indices, so each index is written out as a full vertex.
                    // Index 3 reads floats 6 and 7 of both arrays.
                    const int32_t v = triangles[start + i] * 2;
                    out[i] =
                        VertexTextured{uvs[v], uvs[v + 1], packed, vertices[v], vertices[v + 1], GR_Depth};
                }
                start += n;
            }
        }
        // Comes after the drawing because the end slot itself is still clipped.
        SkelClipper_EndSlot(clipper, slotIndex);
    }
    // Closes a clip whose end slot never came up. The clipper outlives this call, so the clip
    // would otherwise carry over into the sprite's next draw.
    SkelClipper_End(clipper);
    if (blend)
        for (int i = 0; i < 4; ++i)
            g_RenderStateManager.SetRenderState(kStates[i], saved[i]);
}

void Skeleton_DrawCollision(const SkelBounds* bounds)
{
    if (bounds == nullptr)
        return;
    const bool shader = ShaderManager_CurrentGameShader() != nullptr;
    // Under a game shader the lines use the same vertex layout as the skeleton's triangles, with
    // the white texture, so a shader that multiplies texture and vertex colour shows the plain
    // draw colour.
    const auto line = [shader](float x1, float y1, float x2, float y2)
    {
        if (!shader)
        {
            Draw_Line(x1, y1, x2, y2);
            return;
        }
        auto* v = static_cast<VertexTextured*>(
            Graphics_AllocVertices(PRIMITIVE_LINE_LIST, g_GraphicsState.whiteTexture, LAYOUT_TEXTURED, 2));
        if (v == nullptr)
            return;
        const uint32_t c = Draw_GetColour();
        v[0] = VertexTextured{0, 0, c, x1, y1, GR_Depth};
        v[1] = VertexTextured{0, 0, c, x2, y2, GR_Depth};
    };
    // The bounding box first, as four lines around from its minimum corner, then the outline of
    // each polygon.
    line(bounds->minX, bounds->minY, bounds->minX, bounds->maxY);
    line(bounds->minX, bounds->maxY, bounds->maxX, bounds->maxY);
    line(bounds->maxX, bounds->maxY, bounds->maxX, bounds->minY);
    line(bounds->maxX, bounds->minY, bounds->minX, bounds->minY);
    for (int32_t p = 0; p < bounds->count; ++p)
    {
        const SkelVec<float>& v = bounds->polygons[size_t(p)].vertices;
        const size_t n = v.size() / 2;
        if (n < 2)
            continue;
        for (size_t i = 0; i < n; ++i)
        {
            // The remainder closes the outline: with 4 vertices, vertex 3 joins back to vertex 0.
            const size_t j = (i + 1) % n;
            line(v[i * 2], v[i * 2 + 1], v[j * 2], v[j * 2 + 1]);
        }
    }
}

// ---------------------------------------------------------------------------
// Entry points

void CSkeletonSprite::Draw(int32_t colour, float frame, float x, float y, float xscale, float yscale,
                           float angle, float alpha)
{
    CInstance* instance = Skeleton_CurrentInstance();
    CSkeletonInstance* s = instance != nullptr ? instance->GetSkeletonAnimation() : nullptr;
    // Without an instance skeleton a temporary one is drawn, and the null names pick the first
    // animation and the default skin.
    if (s == nullptr)
    {
        DrawAnimated(nullptr, nullptr, colour, nullptr, frame, x, y, xscale, yscale, angle, alpha);
        return;
    }
    Skel_SetYDown(true);
    if (s->m_skeleton == nullptr)
        return;
    // The pose runs the instance's Animation Update event, which may delete
    // this sprite or release the instance's skeleton: both stay while held,
    // and a draw whose sprite or skeleton went draws nothing.
    const SkeletonHold hold(s);
    const SkeletonSpriteHold self(this);
    {
        // The drawing builtins and the room's drawing reach here last and
        // hold nothing else across the event.
        const CodeDoor animationUpdate;
        s->Update(instance, nullptr, frame, x, y, xscale, yscale, angle);
    }
    // Tested again because the event has run since the first check; only after this are the sprite
    // and skeleton used for drawing.
    if (self.Released() || s->m_releasePending || s->m_skeleton == nullptr)
        return;
    Skeleton_Draw(this, s->m_skeleton, colour, alpha);
    if (s->m_drawCollision)
        Skeleton_DrawCollision(s->m_bounds);
}

void CSkeletonSprite::DrawAnimated(const char* animation, const char* skin, int32_t colour,
                                   CInstance* instance, float frame, float x, float y, float xscale,
                                   float yscale, float angle, float alpha)
{
    Skel_SetYDown(true);
    CSkeletonInstance* own = instance != nullptr ? instance->GetSkeletonAnimation() : nullptr;
    // An instance's own skeleton is posed directly, so the animation and skin set here stay on it
    // after the draw. A temporary one leaves no trace.
    CSkeletonInstance* s = own != nullptr ? own : MakeTemporary(this);
    if (s == nullptr)
        return;
    {
        // The inner block ends the hold before the delete below, so its destructor runs while the
        // skeleton still exists.
        SkeletonHold hold(s);
        if (SetNamedAnimation(s, animation))
            s->m_dirty = true;
        SetNamedSkin(s, skin);
        s->Update(nullptr, nullptr, frame, x, y, xscale, yscale, angle);
        if (s->m_skeleton != nullptr && !s->m_releasePending)
            Skeleton_Draw(this, s->m_skeleton, colour, alpha);
    }
    if (own == nullptr)
        delete s;
}

void CSkeletonSprite::DrawAtTime(const char* animation, const char* skin, int32_t colour, float time, float x,
                                 float y, float xscale, float yscale, float angle, float alpha)
{
    Skel_SetYDown(true);
    CSkeletonInstance* s = MakeTemporary(this);
    if (s == nullptr)
        return;
    s->SetAnimation(animation);
    SetNamedSkin(s, skin);
    float frame = 0.0f;
    // An animation without length stays at frame 0, which also avoids dividing by zero.
    if (s->m_currentAnimation != nullptr && s->m_currentAnimation->duration > 0.0f)
    {
        const double frames = DrawRate() * double(s->m_currentAnimation->duration);
        // Rounds to the nearest frame. At rate 30 and a duration of 2 seconds there are 60 frames,
        // and time 0.51 gives 15.3, so frame 15.
        frame = float(std::floor(double(time) / double(s->m_currentAnimation->duration) * frames + 0.5));
    }
    s->Update(nullptr, nullptr, frame, x, y, xscale, yscale, angle);
    Skeleton_Draw(this, s->m_skeleton, colour, alpha);
    delete s;
}

void CSkeletonSprite::DrawInstanceCopy(CSkeletonInstance* source, const char* animation, const char* skin,
                                       int32_t colour, float frame, float x, float y, float xscale,
                                       float yscale, float angle, float alpha)
{
    if (source == nullptr)
        return;
    Skel_SetYDown(true);
    CSkeletonInstance* s = new CSkeletonInstance();
    // All changes go to a copy, so the source keeps its own animation, skin and pose.
    s->CopyFrom(source);
    if (s->m_skeleton != nullptr)
    {
        SetNamedAnimation(s, animation);
        SetNamedSkin(s, skin);
        s->Update(nullptr, nullptr, frame, x, y, xscale, yscale, angle);
        // Done after Update, because a skin change resets the slots and the animation may set
        // attachments of its own. No second pose is needed, as Skeleton_Draw computes the vertices
        // from the attachments it finds. Slots that are empty in the source are passed over and
        // keep what the copy has.
        if (source->m_skeleton != nullptr)
            for (size_t i = 0; i < source->m_skeleton->slots.size(); ++i)
            {
                const SkelSlot& slot = source->m_skeleton->slots[i];
                if (slot.attachment != nullptr)
                    s->SetAttachment(slot.data->name.c_str(), slot.attachment->name.c_str(), true);
            }
        Skeleton_Draw(this, s->m_skeleton, colour, alpha);
    }
    delete s;
}

void CSkeletonSprite::DrawCollisionAt(const char* animation, CSprite* sprite, float frame, float x, float y,
                                      float xscale, float yscale, float angle)
{
    Skel_SetYDown(true);
    CSkeletonInstance* s = MakeTemporary(this);
    if (s == nullptr)
        return;
    s->SetAnimation(animation);
    s->Update(nullptr, sprite, frame, x, y, xscale, yscale, angle);
    // The bounds belong to the temporary skeleton, so they are drawn after Update and before the
    // delete.
    Skeleton_DrawCollision(s->m_bounds);
    delete s;
}
