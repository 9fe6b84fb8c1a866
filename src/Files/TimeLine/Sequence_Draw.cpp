// Drawing a sequence element from the evaluation nodes of its last update:
// graphic tracks as sprites, nested sequences, clip masks through the
// stencil buffer, and the instances of instance tracks by their own drawing.
#include "Files/TimeLine/Sequence_Draw.h"

#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_GCHeld.h"
#include "Files/Code/Code_Walk.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_RenderState.h"
#include "Files/Graphics/Graphics_RoomDraw.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_FrameClock.h"
#include "Files/TimeLine/Sequence_Events.h"
#include "Files/TimeLine/Sequence_Manager.h"

#include <cmath>
#include <cstring>

namespace
{

// Marks a state that has no value here: Apply passes over it and leaves the render state as it is.
constexpr uint32_t kUnset = 0xCAFEBABEu;

// The render states a clip mask changes, in the order they are applied.
constexpr int32_t kClipStates[9] = {RS_STENCILREF,      RS_STENCILENABLE,    RS_STENCILFUNC,
                                    RS_STENCILPASS,     RS_COLORWRITEENABLE, RS_ZWRITEENABLE,
                                    RS_ALPHATESTENABLE, RS_ALPHAREF,         RS_ALPHAFUNC};
// These values index both kClipStates and ClipMaskState::v, so the order must match the table
// above. CLIP_PASS is 3, the place of RS_STENCILPASS.
enum ClipField
{
    CLIP_REF,
    CLIP_ENABLE,
    CLIP_FUNC,
    CLIP_PASS,
    CLIP_COLOUR,
    CLIP_ZWRITE,
    CLIP_ALPHATEST,
    CLIP_ALPHAREF,
    CLIP_ALPHAFUNC
};

struct ClipMaskState
{
    uint32_t v[9];
    void Apply() const
    {
        for (int i = 0; i < 9; ++i)
        {
            if (v[i] != kUnset)
                g_RenderStateManager.SetRenderState(kClipStates[i], v[i]);
        }
    }
};

// The levels of the clip masks being drawn, oldest first, and the states
// from before the outermost one.
TArray<ClipMaskState> g_clipLevels;
// Starts all unset, so applying it before any states were read changes nothing.
ClipMaskState g_clipSaved = {{kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset}};

// The world matrix changed for a scope, and back afterwards.
class WorldScope
{
public:
    // The matrix is read when the scope opens and goes back when it closes. Nested scopes must
    // therefore close in reverse order, as local variables do.
    WorldScope() { Graphics_GetMatrix(MATRIX_WORLD, m_saved); }
    ~WorldScope()
    {
        // A scope that changed nothing skips both the matrix call and the loss of the cull bounds.
        if (m_changed)
        {
            Graphics_SetMatrix(MATRIX_WORLD, m_saved);
            GR_InvalidateCullBounds();
        }
    }
    WorldScope(const WorldScope&) = delete;
    WorldScope& operator=(const WorldScope&) = delete;
    // world = m x saved world.
    void PreMultiply(const Matrix4x4& m)
    {
        Matrix4x4 world;
        // The product uses the saved matrix, not the current one, so a second call in the same
        // scope replaces the first instead of adding to it.
        Matrix4x4::Multiply(world, m, m_saved);
        Set(world);
    }
    void Set(const Matrix4x4& world)
    {
        Graphics_SetMatrix(MATRIX_WORLD, world);
        GR_InvalidateCullBounds();
        m_changed = true;
    }
    const Matrix4x4& Saved() const { return m_saved; }

private:
    Matrix4x4 m_saved;
    bool m_changed = false;
};

// What the draws under one instance-track draw hold across its Draw event:
// the objects on the track path (the sequences, tracks, keys and key data
// the walk is in) and the element's instance and sequence, kept from the
// collector while the event runs. One list for every level (a Draw event
// may draw a sequence of its own).
GCHeldObjects g_heldAcrossDraw;

// The draw of one element. The instances of its instance tracks are drawn
// by their own drawing, whose Draw event may destroy the element, its
// instance or sequence, or change tracks and keys. After each such draw the
// walk finds its place again: the element looked up by its id, playing the
// same instance with the same nodes and sequence; when a track, store or
// key of any sequence changed, or the element is not found so, the
// element's draw ends there (what it holds stays alive until it has
// unwound, and nothing more is drawn from it).
struct DrawContext
{
    DrawContext(CRoom* r, CLayer* l, CLayerSequenceElement* e, CSequenceInstance* i, CSequence* s)
        : room(r), layer(l), element(e), elementId(e->m_id), instance(i), nodes(i->m_activeTracks),
          sequence(s)
    {
    }

    CRoom* room;
    // Refind updates these through the const reference that every drawing function shares, so a
    // caller further up sees the new element and layer as well.
    mutable CLayer* layer;
    mutable CLayerSequenceElement* element;
    const int32_t elementId;
    CSequenceInstance* const instance;
    TrackEvalNode* const nodes;
    CSequence* const sequence;
    // Once set it stays set for this draw. The track loop and the callbacks for nested sequences
    // and instances test it, and so the recursion unwinds without further drawing.
    mutable bool stopped = false;
    // The four holds tell Refind what changed during a Draw event. A change of keys ends the draw,
    // while changes of the other three only make it look up its place again.
    mutable CodeWalkHold keys{"the drawing of a sequence", Walked::SequenceKeys};
    mutable CodeWalkHold sequences{"the drawing of a sequence", Walked::Sequences};
    mutable CodeWalkHold elements{"the drawing of a sequence", Walked::LayerElements};
    mutable CodeWalkHold layers{"the drawing of a sequence", Walked::RoomLayers};

    // An instance drawn by its own drawing (its Draw event), then the place
    // found again.
    void DrawInstance(CInstance* p) const
    {
        // The list is shared with draws nested inside the event, so only what was added above this
        // mark is removed. If an outer draw holds 6 objects, the inner one cuts the list back to
        // 6.
        const int32_t base = g_heldAcrossDraw.Count();
        ZrObjectBase* const own[2] = {instance, sequence};
        // A partial append is rolled back as well, since drawing with only some of the objects
        // held could let the collector take the rest.
        if (!g_heldAcrossDraw.Append(own, 2) || !SequencePath_AppendObjects(g_heldAcrossDraw))
        {
            // Nothing can be kept: the instance is not drawn this frame.
            g_heldAcrossDraw.Truncate(base);
            return;
        }
        Room_DrawInstance(p);
        g_heldAcrossDraw.Truncate(base);
        Refind();
    }

    void Refind() const
    {
        // The callers are in the middle of track and key lists, and those positions cannot be
        // looked up again the way an element can by its id.
        if (keys.Changed())
        {
            stopped = true;
            return;
        }
        if (sequences.Changed() || elements.Changed() || layers.Changed())
        {
            // Looked up by id because the old pointer may no longer be valid. The kind is tested
            // before the cast, and the instance must match before its nodes and sequence are
            // compared.
            CLayerElement* e = Layer_GetElement(room, elementId);
            if (e == nullptr || e->m_kind != LAYER_ELEMENT_SEQUENCE || e->m_bPendingFree ||
                Sequence_ElementInstance(static_cast<CLayerSequenceElement*>(e)) != instance ||
                instance->m_activeTracks != nodes || instance->Sequence() != sequence)
            {
                stopped = true;
                return;
            }
            element = static_cast<CLayerSequenceElement*>(e);
            // The element may now be on another layer object, and DrawGraphicTrack takes its
            // offsets from this one.
            layer = e->m_pLayer;
            sequences.Refound();
            elements.Refound();
            layers.Refound();
        }
        // The draw goes on with the element, its layer and the track path.
        keys.Resume();
        sequences.Resume();
        elements.Resume();
        layers.Resume();
    }
};

// Declared ahead because nested sequences and clip masks call back into the track walk that calls
// them.
void DrawTracks(const DrawContext& ctx, TrackEvalNode* nodes, CSequenceBaseTrack* first, CSequence* sequence,
                float head, float previousHead, float direction);

// Picks the image of a sprite key. An image index set on the node comes first; otherwise the
// offset in the key, or the node's own frame position, is turned into frames and wrapped by the
// sprite's sequence or by the frame count.
float SpriteFrame(const CSprite* sprite, const TrackEvalNode* node, const CKeyFrameStore* store,
                  const Keyframe* key, const CSequence* sequence, float head, float previousHead)
{
    const int32_t frames = sprite->m_frameCount;
    if (frames < 2)
        return 0.0f;
    const float rel = Sequence_OffsetInKey(store, key, head, sequence->m_length);
    const auto* own = static_cast<const CSequence*>(sprite->m_pSequence);
    float ratio;
    if (own != nullptr)
        ratio = Sequence_SpriteRatio(own, sequence, g_FrameClock.GetFrameRate());
    else
    {
        // A sprite speed of 0 counts as 1. With m_speedType 0, speed 15 in a sequence of playback
        // speed 60 gives 0.25 frames per head unit, so an offset of 10 becomes 2.5 and shows frame
        // 2.
        ratio = sprite->m_speed != 0.0f ? sprite->m_speed : 1.0f;
        if (sprite->m_speedType == 0 && sequence->m_playbackSpeed != 0.0f)
            ratio /= sequence->m_playbackSpeed;
    }
    float f = rel * ratio;
    // The node's frame position takes the place of the offset in the key; a negative one is passed
    // over.
    if ((node->m_setFlags & NODE_SET_IMAGE_SPEED) != 0 && node->m_speedFramePosition >= 0.0f)
        f = ratio * node->m_speedFramePosition;
    if ((node->m_setFlags & NODE_SET_IMAGE_INDEX) != 0)
    {
        const float index = std::trunc(node->m_imageIndex);
        // Written as a negated test so that NaN gives frame 0 as well. Indices past the end stop
        // at the last frame instead of wrapping: 12.7 with 8 frames gives 7.
        if (!(index >= 0.0f))
            return 0.0f;
        return index > float(frames - 1) ? float(frames - 1) : index;
    }
    if (own != nullptr)
    {
        float dir = head < previousHead ? -1.0f : 1.0f;
        bool finished = false, wrapped = false;
        // Only f is used afterwards; the other three are there because the call takes them by
        // address.
        own->WrapHeadPosition(&f, &dir, &finished, &wrapped);
        const CSequenceBaseTrack* track = own->m_firstTrack;
        if (track == nullptr || track->m_type != TRACK_SPRITE_FRAMES)
            return 0.0f;
        if (track->m_store == nullptr)
            return 0.0f;
        // An empty store gives -1, unlike the missing track or store above, which gives 0.
        if (track->m_store->GetNumKeys() == 0)
            return -1.0f;
        return SpriteFramesKey_ImageIndex(Sequence_KeyAtHead(track->m_store, f, own->m_length));
    }
    // Past the frames (either way) the index wraps into them.
    if (!std::isfinite(f) || std::fabs(f) > 2147483520.0f)
        return 0.0f;
    const int32_t n = int32_t(f);
    if (n < 0)
    {
        // Counts back from the end. With 4 frames, -1 gives 3 and -4 gives 0.
        const int32_t r = (-n) % frames;
        return r == 0 ? 0.0f : float(frames - r);
    }
    return float(n >= frames ? n % frames : n);
}

void DrawGraphicTrack(const DrawContext& ctx, const TrackEvalNode* node, CSequenceBaseTrack* track,
                      const CSequence* sequence, float head, float previousHead)
{
    const CKeyFrameStore* store = track->GetLinkedKeyframeStore();
    const Keyframe* key = Sequence_KeyAtHead(store, head, sequence->m_length);
    int32_t index = -1;
    CSprite* sprite = Sequence_GraphicKeySprite(key, &index);
    if (sprite == nullptr)
        return;
    const float frame = SpriteFrame(sprite, node, store, key, sequence, head, previousHead);

    const uint32_t blend = ctx.element->m_blend;
    uint32_t colour = 0;
    for (int c = 0; c < 3; ++c)
    {
        // Both colour terms scale the element's blend byte. A byte of 200 with multiply 0.5 and
        // add 0.25 gives 150, and the limits keep the result within its own byte.
        float v = float((blend >> (8 * c)) & 0xFFu) * (node->m_colorMultiply[c] + node->m_colorAdd[c]);
        v = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
        colour |= uint32_t(v) << (8 * c);
    }
    float alpha = (node->m_colorMultiply[3] + node->m_colorAdd[3]) * ctx.element->m_alpha;
    alpha = alpha < 0.0f ? 0.0f : (alpha > 1.0f ? 1.0f : alpha);

    // The sprite is placed at its own origin, and the origin is scaled together with the sprite
    // below so that both stay in step.
    float ox = float(sprite->m_xOrigin), oy = float(sprite->m_yOrigin);
    float sx = 1.0f, sy = 1.0f;
    WorldScope world;
    if (sprite->NineSliceEnabled())
    {
        // The lengths of the first two matrix rows are the node's scale along x and y.
        const float k =
            std::sqrt(node->m_matrix[0] * node->m_matrix[0] + node->m_matrix[1] * node->m_matrix[1]);
        const float n =
            std::sqrt(node->m_matrix[4] * node->m_matrix[4] + node->m_matrix[5] * node->m_matrix[5]);
        // For a nine-slice sprite the scale moves from the world matrix to the draw call, so the
        // sprite is given its final size instead of being stretched afterwards. With k = 2 the x
        // row is halved while sx and ox double. Scales within 0.001 of 1 stay in the matrix, and
        // so does a scale of 0, which cannot be divided out.
        if ((k < 0.999f || k > 1.001f || n < 0.999f || n > 1.001f) && k != 0.0f && n != 0.0f)
        {
            Matrix4x4 m = world.Saved();
            m.m[0] /= k;
            m.m[1] /= k;
            m.m[4] /= n;
            m.m[5] /= n;
            world.Set(m);
            sx = k;
            sy = n;
            ox *= k;
            oy *= n;
        }
    }
    if ((node->m_setFlags & NODE_SET_WIDTH) != 0)
    {
        // A set width replaces any x scale found above. A sprite 64 wide with origin 32 and width
        // 128 gets sx = 2 and ox = 64; starting again from m_xOrigin keeps the earlier factor out.
        sx = node->m_width / float(sprite->m_width > 1 ? sprite->m_width : 1);
        ox = float(sprite->m_xOrigin) * sx;
    }
    if ((node->m_setFlags & NODE_SET_HEIGHT) != 0)
    {
        sy = node->m_height / float(sprite->m_height > 1 ? sprite->m_height : 1);
        oy = float(sprite->m_yOrigin) * sy;
    }
    // Read from the context at this point, since an instance drawn earlier may have led Refind to
    // replace the layer.
    const CLayer* layer = ctx.layer;
    sprite->Draw(int32_t(colour), frame, ox + (layer != nullptr ? layer->m_xOffset : 0.0f),
                 oy + (layer != nullptr ? layer->m_yOffset : 0.0f), sx, sy, 0.0f, alpha);
}

void DrawSequenceTrack(const DrawContext& ctx, TrackEvalNode* node, CSequenceBaseTrack* track,
                       const CSequence* sequence, float head, float previousHead, float direction)
{
    Sequence_VisitNestedKeys(track->GetLinkedKeyframeStore(), sequence, head, previousHead, direction,
                             [&](Keyframe* key, CSequence* nested, float span)
                             {
                                 // The visit may go on to further keys after a stop, so each call
                                 // has to test for itself.
                                 if (ctx.stopped)
                                     return;
                                 float ratio = 1.0f;
                                 if (sequence->m_playbackSpeed != 0.0f)
                                     ratio = sequence->m_playbackSpeedType == 0
                                                 ? nested->m_playbackSpeed / sequence->m_playbackSpeed
                                                 : nested->m_playbackSpeed;
                                 if ((node->m_setFlags & NODE_SET_IMAGE_SPEED) != 0)
                                     ratio *= node->m_imageSpeed;
                                 // The last position inside a key is span - 1. For time 10 and
                                 // span 5 both heads are held to 10..14, so a previous head of 8
                                 // counts as 10 and gives p = 0.
                                 const float lo = key->m_time, hi = key->m_time + span - 1.0f;
                                 auto clamp = [&](float v) { return v < lo ? lo : (v > hi ? hi : v); };
                                 float t = (clamp(head) - key->m_time) * ratio;
                                 const float p = (clamp(previousHead) - key->m_time) * ratio;
                                 float dir = head < previousHead ? -1.0f : 1.0f;
                                 bool finished = false, wrapped = false;
                                 nested->WrapHeadPosition(&t, &dir, &finished, &wrapped);
                                 // A nested sequence may hold sequence tracks itself, so every
                                 // level is entered and left in pairs. A refused entry draws
                                 // nothing and must not be left.
                                 if (!Sequence_EnterNested())
                                     return;
                                 DrawTracks(ctx, node->m_activeTracks, nested->m_firstTrack, nested, t, p,
                                            dir);
                                 Sequence_LeaveNested();
                             });
}

void ReadSavedClipStates()
{
    for (int i = 0; i < 9; ++i)
        g_clipSaved.v[i] = g_RenderStateManager.GetRenderState(kClipStates[i]);
}

void SetState(int field, uint32_t value)
{
    g_RenderStateManager.SetRenderState(kClipStates[field], value);
}

// Draws in three passes: the mask into the stencil with colour and depth writes off, the subject
// against it, then the mask again with other stencil states. Masks may be nested, and g_clipLevels
// counts the ones being drawn.
void DrawClipMaskTrack(const DrawContext& ctx, TrackEvalNode* node, CSequenceBaseTrack* track,
                       CSequence* sequence, float head, float previousHead, float direction)
{
    CSequenceBaseTrack* mask = nullptr;
    CSequenceBaseTrack* subject = nullptr;
    TrackEvalNode* maskNode = nullptr;
    TrackEvalNode* subjectNode = nullptr;
    TrackEvalNode* child = node->m_activeTracks;
    // The first enabled track of each kind counts. The nodes are walked in step with the tracks:
    // parameter and disabled tracks have no node, so they do not move child on.
    for (CSequenceBaseTrack* t = track->m_firstSubtrack;
         t != nullptr && (mask == nullptr || subject == nullptr); t = t->m_nextSibling)
    {
        if (t->IsParameterTrack() || !t->IsEnabled())
            continue;
        if (t->m_type == TRACK_CLIPMASK_MASK && mask == nullptr)
        {
            mask = t;
            maskNode = child;
        }
        else if (t->m_type == TRACK_CLIPMASK_SUBJECT && subject == nullptr)
        {
            subject = t;
            subjectNode = child;
        }
        child = child != nullptr ? child->m_next : nullptr;
    }
    // Without both parts there is nothing to clip.
    if (mask == nullptr || subject == nullptr || maskNode == nullptr || subjectNode == nullptr)
        return;
    // Only the outermost mask saves the states; a nested one would save the values set by the mask
    // around it.
    if (g_clipLevels.Count() == 0)
    {
        ReadSavedClipStates();
        SetState(CLIP_ENABLE, 1);
    }
    // The reference is the depth: 1 for the outermost mask, 2 for one inside it. The stencil
    // enable is left out because the outermost mask has already set it.
    ClipMaskState level = {{uint32_t(g_clipLevels.Count() + 1), kUnset, 5, 3, 0, 0, kUnset, kUnset, kUnset}};
    level.Apply();
    g_clipLevels.Add(level);
    // If the alpha test was on before the outermost mask, its settings are kept throughout. If it
    // was off, it is turned on for the mask passes and off for the subject.
    const bool alphaTestOff = g_clipSaved.v[CLIP_ALPHATEST] == 0;
    if (alphaTestOff)
    {
        SetState(CLIP_ALPHATEST, 1);
        SetState(CLIP_ALPHAREF, 0);
        SetState(CLIP_ALPHAFUNC, 5);
    }
    {
        // The braces matter: the scope takes the mask off the path before the subject is pushed,
        // so neither appears below the other.
        SequencePathScope scope;
        SequencePath_Push(mask);
        DrawTracks(ctx, maskNode->m_activeTracks, mask->m_firstSubtrack, sequence, head, previousHead,
                   direction);
    }
    // (A draw that ended meanwhile still puts the stencil states back.)
    const int32_t count = g_clipLevels.Count();
    SetState(CLIP_PASS, 7);
    SetState(CLIP_FUNC, count < 2 ? 4 : 3);
    SetState(CLIP_COLOUR, count <= 1 ? g_clipSaved.v[CLIP_COLOUR] : 0);
    SetState(CLIP_ZWRITE, count <= 1 ? g_clipSaved.v[CLIP_ZWRITE] : 0);
    if (alphaTestOff)
    {
        SetState(CLIP_ALPHATEST, 0);
        SetState(CLIP_ALPHAREF, g_clipSaved.v[CLIP_ALPHAREF]);
        SetState(CLIP_ALPHAFUNC, g_clipSaved.v[CLIP_ALPHAFUNC]);
    }
    {
        SequencePathScope scope;
        SequencePath_Push(subject);
        DrawTracks(ctx, subjectNode->m_activeTracks, subject->m_firstSubtrack, sequence, head, previousHead,
                   direction);
    }
    // The second mask pass needs the same alpha test as the first, so that both cover the same
    // pixels.
    if (alphaTestOff)
    {
        SetState(CLIP_ALPHATEST, 1);
        SetState(CLIP_ALPHAREF, 0);
        SetState(CLIP_ALPHAFUNC, 5);
    }
    SetState(CLIP_PASS, 2);
    SetState(CLIP_FUNC, 3);
    SetState(CLIP_COLOUR, 0);
    SetState(CLIP_ZWRITE, 0);
    {
        SequencePathScope scope;
        SequencePath_Push(mask);
        DrawTracks(ctx, maskNode->m_activeTracks, mask->m_firstSubtrack, sequence, head, previousHead,
                   direction);
    }
    if (g_clipLevels.Count() > 0)
    {
        const ClipMaskState oldest = g_clipLevels[0];
        g_clipLevels.RemoveAt(0);
        oldest.Apply();
    }
    // With no level left, all nine states return to what they were before the outermost mask, the
    // stencil enable among them.
    if (g_clipLevels.Count() == 0)
        g_clipSaved.Apply();
}

// Draws the instances belonging to the key under the head. Nothing is drawn before the first key
// found there, and each instance goes through DrawContext::DrawInstance, which may stop the whole
// draw.
void DrawInstanceTrack(const DrawContext& ctx, CSequenceBaseTrack* track, const CSequence* sequence,
                       float head)
{
    const CKeyFrameStore* store = track->GetLinkedKeyframeStore();
    Keyframe* key = Sequence_KeyAtHead(store, head, sequence->m_length);
    if (key == nullptr)
        return;
    CSequenceInstance* instance = ctx.instance;
    SequencePathScope scope;
    SequencePath_Push(key);
    WorldScope world;
    // The instance is drawn under an identity world matrix in place of the one built up by the
    // tracks; the scope puts that one back at the end.
    Matrix4x4 identity;
    identity.SetIdentity();
    world.Set(identity);
    Sequence_ForEachChannel(key,
                            [&](CTrackKeyBase*)
                            {
                                if (ctx.stopped)
                                    return;
                                // Looked up again for each channel, as the Draw event of the
                                // previous instance may have changed the entries or destroyed
                                // instances. Only owned entries are drawn here.
                                const SequenceInstanceEntry* entry = instance->FindInstanceEntry();
                                if (entry == nullptr || !entry->owned || entry->instanceId < 0)
                                    return;
                                CInstance* p = InstanceIdMap_Find(entry->instanceId);
                                if (p == nullptr || p->m_pObject == nullptr)
                                    return;
                                const uint32_t flags = p->m_instanceFlags;
                                if ((flags & INSTANCE_VISIBLE) == 0 ||
                                    (flags & (INSTANCE_DEAD | INSTANCE_DEACTIVATED)) != 0)
                                    return;
                                ctx.DrawInstance(p);
                            });
}

// Walks sibling tracks together with their evaluation nodes, draws each by its type and then goes
// down into its subtracks.
void DrawTracks(const DrawContext& ctx, TrackEvalNode* nodes, CSequenceBaseTrack* first, CSequence* sequence,
                float head, float previousHead, float direction)
{
    if (sequence == nullptr)
        return;
    TrackEvalNode* node = nodes;
    for (CSequenceBaseTrack* track = first; track != nullptr && !ctx.stopped; track = track->m_nextSibling)
    {
        // These tracks have no node, so node stays put, while a hidden track below does use one
        // up. With A disabled, B hidden and C visible, B takes the first node and C the second.
        // Moving node differently would give every later track the wrong values.
        if (track->IsParameterTrack() || !track->IsEnabled())
            continue;
        if (!track->IsVisible())
        {
            node = node != nullptr ? node->m_next : nullptr;
            continue;
        }
        SequencePathScope scope;
        SequencePath_Push(track);
        // Mask and subject tracks are drawn by DrawClipMaskTrack, which needs them in its own
        // order. They still use up their node at the end of the loop.
        if (track->m_type != TRACK_CLIPMASK_MASK && track->m_type != TRACK_CLIPMASK_SUBJECT &&
            node != nullptr)
        {
            WorldScope world;
            Matrix4x4 local;
            memcpy(local.m, node->m_matrix, sizeof(local.m));
            // The node's matrix is applied on top of the parent's world matrix, and the scope
            // stays open for the subtracks, so they inherit it.
            world.PreMultiply(local);
            switch (track->m_type)
            {
            case TRACK_GRAPHIC:
                DrawGraphicTrack(ctx, node, track, sequence, head, previousHead);
                break;
            case TRACK_SEQUENCE:
                DrawSequenceTrack(ctx, node, track, sequence, head, previousHead, direction);
                break;
            case TRACK_CLIPMASK:
                DrawClipMaskTrack(ctx, node, track, sequence, head, previousHead, direction);
                break;
            case TRACK_INSTANCE:
                DrawInstanceTrack(ctx, track, sequence, head);
                break;
            default:
                break;
            }
            // Tested again because the track's own draw may have run a Draw event that ended the
            // walk.
            if (track->m_firstSubtrack != nullptr && !ctx.stopped)
                DrawTracks(ctx, node->m_activeTracks, track->m_firstSubtrack, sequence, head, previousHead,
                           direction);
        }
        node = node != nullptr ? node->m_next : nullptr;
    }
}

void DrawSequence(const DrawContext& ctx, TrackEvalNode* nodes, CSequence* sequence, bool withoutOrigin,
                  float head, float previousHead, float direction)
{
    if (sequence == nullptr)
        return;
    if (!withoutOrigin && (sequence->m_xorigin != 0.0f || sequence->m_yorigin != 0.0f))
    {
        WorldScope world;
        Matrix4x4 origin;
        origin.SetIdentity();
        // Shifts by the negative origin, so that the origin lands on the element's position: with
        // an origin of (16, 8), the point (16, 8) moves to (0, 0).
        origin.m[12] = -sequence->m_xorigin;
        origin.m[13] = -sequence->m_yorigin;
        world.PreMultiply(origin);
        // Called inside the block because the shifted matrix lasts only as long as the scope
        // declared here.
        DrawTracks(ctx, nodes, sequence->m_firstTrack, sequence, head, previousHead, direction);
        return;
    }
    DrawTracks(ctx, nodes, sequence->m_firstTrack, sequence, head, previousHead, direction);
}

} // namespace

void Sequence_DrawElement(CRoom* room, CLayer* layer, CLayerSequenceElement* element)
{
    CSequenceInstance* instance = Sequence_ElementInstance(element);
    // The nodes come from the element's last update; until one has made them there is nothing to
    // draw from.
    if (instance == nullptr || instance->m_activeTracks == nullptr)
        return;
    CSequence* sequence = instance->Sequence();
    if (sequence == nullptr)
        return;
    const DrawContext ctx(room, layer, element, instance, sequence);
    SequencePathScope scope;
    // The sequence goes first on the path, below the tracks and keys pushed later, so DrawInstance
    // holds it with them.
    SequencePath_Push(sequence);
    WorldScope world;
    // An element at zero position and angle with scale 1 needs no matrix of its own. Otherwise the
    // placement is set before DrawSequence adds the origin shift, so points are first moved by the
    // origin and then placed.
    if (element->m_x != 0.0f || element->m_y != 0.0f || element->m_angle != 0.0f ||
        element->m_xscale != 1.0f || element->m_yscale != 1.0f)
    {
        Matrix4x4 placement;
        Sequence_PlacementMatrix(placement.m, 0.0f, 0.0f, element->m_xscale, element->m_yscale,
                                 element->m_angle, element->m_x, element->m_y);
        world.PreMultiply(placement);
    }
    DrawSequence(ctx, instance->m_activeTracks, sequence, false, instance->m_headPosition,
                 instance->m_prevHeadPosition, instance->m_headDirection);
}

// Must not run during a draw: the clip levels and the held objects of draws still unwinding are
// dropped. The saved states become unset, so values from earlier drawing are not applied again.
void Sequence_ResetDrawing()
{
    g_clipLevels.Free();
    g_heldAcrossDraw.Free();
    for (uint32_t& v : g_clipSaved.v)
        v = kUnset;
}
