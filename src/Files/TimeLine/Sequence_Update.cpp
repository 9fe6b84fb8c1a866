// The per-step update of sequence elements: head movement under the loop
// modes, the evaluation of track trees into evaluation nodes (parameters,
// graphic and nested-sequence tracks, audio and instance tracks), and the
// animation of sprites that play a sequence of their own.
#include "Files/TimeLine/Sequence_Update.h"

#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_VMGameData.h"
#include "Files/Code/Code_Walk.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_FrameClock.h"
#include "Files/TimeLine/Sequence_Events.h"
#include "Files/TimeLine/Sequence_Manager.h"

#include <cmath>
#include <cstring>

namespace
{

// The number of the EVENT_OTHER event that Sequence_AdvanceInstance performs when an instance's
// sprite sequence reports its end.
constexpr int32_t kOtherAnimationEnd = 7;

Matrix4x4 Identity()
{
    Matrix4x4 m;
    m.SetIdentity();
    return m;
}

// Elements 12 and 13 carry the translation; the audio and instance tracks read their position from
// the same two.
Matrix4x4 Translation(float x, float y)
{
    Matrix4x4 m = Identity();
    m.m[12] = x;
    m.m[13] = y;
    return m;
}

// What stays the same during the walk through one element, nested sequences included. The element
// and instance pointers are used without a test, so both must be set.
struct EvalContext
{
    CLayerSequenceElement* element;
    CSequenceInstance* instance;
    double frameRate;    // the clock's rate
    int32_t measuredFps; // the fps variable
};

// Returns the node in the slot, or makes one on first use. Nodes stay for later steps, which is
// how the last head position and the held parameters carry over. Only another node is recorded as
// parent; for a top-level node the parent is the instance and m_parent is not set.
TrackEvalNode* GetEvalNode(CSequenceBaseClass* parent, TrackEvalNode** slot)
{
    if (*slot != nullptr)
        return *slot;
    auto* node = new TrackEvalNode();
    if (parent->m_kind == OBJECT_KIND_TRACK_EVAL_NODE)
    {
        node->m_parent = static_cast<TrackEvalNode*>(parent);
        GC_WriteBarrier(node, parent);
    }
    *slot = node;
    GC_WriteBarrier(parent, node);
    return node;
}

// Declared ahead because it and EvaluateSequenceTrack call each other for nested sequences.
void EvaluateTracks(const EvalContext& ctx, CSequence* sequence, TrackEvalNode** slot,
                    CSequenceBaseClass* parent, float head, float previousHead, float direction,
                    Matrix4x4& accumulator, CSequenceBaseTrack* parentTrack, CSequenceBaseTrack* first,
                    bool forced);

void EvaluateGraphicTrack(const EvalContext& ctx, TrackEvalNode* node, CSequence* sequence,
                          CSequenceBaseTrack* track, float direction, float previousHead, float head)
{
    // Cleared first, so a head without a sprite key does not leave the last sprite showing.
    node->m_result = -1;
    CKeyFrameStore* store = track->GetLinkedKeyframeStore();
    int32_t index = -1;
    CSprite* sprite = Sequence_GraphicKeySprite(Sequence_KeyAtHead(store, head, sequence->m_length), &index);
    if (sprite == nullptr)
        return;
    node->m_result = index;
    // A sprite's origin counts only where no flag marks the origin as set. EvaluateTracks calls
    // this before BuildMatrix, so the origin is in the node by then.
    if ((node->m_setFlags & NODE_SET_XORIGIN) == 0)
        node->m_xorigin += float(sprite->m_xOrigin);
    if ((node->m_setFlags & NODE_SET_YORIGIN) == 0)
        node->m_yorigin += float(sprite->m_yOrigin);
    // A sprite may play a sequence of its own; the messages it passes between the two heads are
    // collected along with the rest.
    if (sprite->m_pSequence != nullptr)
        Sequence_CollectGraphicSpriteMessages(node, ctx.element->m_id, ctx.instance, sequence, sprite, store,
                                              double(ctx.measuredFps), head, previousHead, direction);
}

float Clamp(float v, float lo, float hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// Runs twice per track. Phase 0 only adds the nested origins and comes before the node's matrix is
// built; phase 1 comes once the accumulator holds that matrix and evaluates the nested tracks.
// Joining the two would place the nested tracks by an unfinished matrix.
void EvaluateSequenceTrack(const EvalContext& ctx, CSequence* sequence, TrackEvalNode* node, float head,
                           float previousHead, float direction, Matrix4x4& accumulator,
                           CSequenceBaseTrack* track, int phase, bool forced)
{
    node->m_resultSequence = nullptr;
    node->m_sequenceId = -1;
    Sequence_VisitNestedKeys(
        track->GetLinkedKeyframeStore(), sequence, head, previousHead, direction,
        [&](Keyframe* key, CSequence* nested, float span)
        {
            if (phase == 0)
            {
                if ((node->m_setFlags & NODE_SET_XORIGIN) == 0)
                    node->m_xorigin += nested->m_xorigin;
                if ((node->m_setFlags & NODE_SET_YORIGIN) == 0)
                    node->m_yorigin += nested->m_yorigin;
                return;
            }
            node->m_resultSequence = nested;
            node->m_sequenceId = nested->m_id;
            GC_WriteBarrier(node, nested);
            float mult = 1.0f;
            // Turns outer frames into nested ones. With speed type 0, an outer speed of 60 and a
            // nested one of 30 give 0.5, so 20 outer frames make 10 nested ones. An outer speed of
            // zero keeps the factor 1 instead of dividing by it.
            if (sequence->m_playbackSpeed != 0.0f)
                mult = sequence->m_playbackSpeedType == 0
                           ? nested->m_playbackSpeed / sequence->m_playbackSpeed
                           : nested->m_playbackSpeed;
            // The head is limited to the key's span before scaling. For a key at 10 with span 40
            // and factor 0.5, head 30 gives 10, and any head from 50 on gives 20.
            float t = (Clamp(head, key->m_time, key->m_time + span) - key->m_time) * mult;
            const float p = (Clamp(previousHead, key->m_time, key->m_time + span) - key->m_time) * mult;
            // The nested direction follows the actual movement of the head, not the direction
            // passed in; a head that stands still counts as forward.
            float localDirection = previousHead > head ? -1.0f : 1.0f;
            const float nestedLength = nested->m_length;
            // The nested position follows the nested sequence's own loop mode. At position 50 with
            // length 20, looping gives 10 and playing once stays at 20; ping-pong leaves it to
            // WrapHeadPosition, which also receives the local direction.
            switch (nested->m_loopMode)
            {
            case SEQUENCE_PINGPONG:
                if (t < 0.0f || t >= nestedLength)
                {
                    bool finished = false, wrapped = false;
                    nested->WrapHeadPosition(&t, &localDirection, &finished, &wrapped);
                }
                break;
            case SEQUENCE_LOOP:
                if (t < 0.0f || t >= nestedLength)
                    t = Sequence_PositiveMod(t, nestedLength);
                break;
            case SEQUENCE_PLAY_ONCE:
                t = Clamp(t, 0.0f, nestedLength);
                break;
            default:
                break;
            }
            // When entry is refused the nested tracks are left out. A successful entry has to be
            // matched by Sequence_LeaveNested, so no return may come between the two.
            if (!Sequence_EnterNested())
                return;
            // The nodes of the nested tracks hang below this node, and the accumulator already
            // includes its matrix, so the nested sequence is placed relative to this track.
            EvaluateTracks(ctx, nested, &node->m_activeTracks, node, t, p, localDirection, accumulator, track,
                           nested->m_firstTrack, forced);
            Sequence_LeaveNested();
        });
}

void EvaluateAudioTrack(const EvalContext& ctx, CSequence* sequence, TrackEvalNode* node,
                        const Matrix4x4& accumulator, float head, float previousHead, float direction,
                        CSequenceBaseTrack* track)
{
    node->m_result = -1;
    node->m_soundIndex = -1;
    CKeyFrameStore* store = track->GetLinkedKeyframeStore();
    if (store == nullptr)
        return;
    CSequenceInstance* instance = ctx.instance;
    const float x = accumulator.m[12], y = accumulator.m[13];
    // Three volumes multiply: a track gain of 0.5, an instance volume of 0.8 and a sequence volume
    // of 1 give 0.4.
    const float gain = node->m_gain * instance->m_volume * sequence->m_volume;
    const float pitch = node->m_pitch;
    // If the instance is finished or paused, or the track is hidden, no key counts as active. The
    // loop below then treats each key as inactive, and that is what silences the track.
    const Keyframe* active = nullptr;
    if (!instance->m_finished && !instance->m_paused && track->IsVisible())
        active = Sequence_KeyAtHead(store, head, sequence->m_length);
    const SequenceAudioServices& audio = g_SequenceAudio;
    Sequence_ForEachKeyChannel(
        store,
        [&](const Keyframe* key, const CTrackKeyBase* channelData)
        {
            if (channelData->m_keyKind != TRACK_AUDIO)
                return;
            const auto* data = static_cast<const CAudioTrackKey*>(channelData);
            SequenceSoundEntry* entry = instance->FindSound();
            if (entry == nullptr)
                return;
            // Sounds of keys the head is not on are stopped and forgotten, so they start afresh
            // when the head comes back.
            if (key != active)
            {
                if (entry->sound != -1 && audio.stopSound != nullptr)
                    audio.stopSound(entry->sound);
                entry->sound = -1;
                return;
            }
            if (entry->sound != -1)
            {
                // A running sound is kept only if both the play direction and the real head
                // movement agree with the direction it was started in. If it was started forwards
                // and the head jumps from 50 back to 10, it is stopped and then started again
                // below at the new place. A head that did not move fails the test too.
                const bool kept = float(entry->startedDirection) * direction > 0.0f &&
                                  float(entry->startedDirection) * (head - previousHead) > 0.0f;
                if (!kept)
                {
                    if (audio.stopSound != nullptr)
                        audio.stopSound(entry->sound);
                    entry->sound = -1;
                }
            }
            if (entry->sound == -1 && audio.playSound != nullptr && data->m_soundIndex >= 0)
            {
                entry->startedDirection = int32_t(direction);
                entry->sound = audio.playSound(entry->emitter, data->m_soundIndex,
                                               data->m_playbackMode == 0 ? 1 : 0, 1.0f);
                if (entry->sound != -1)
                {
                    // The sound starts as far in as the head is into the key. Forwards, a key at
                    // 10 and head 40 give 30; backwards the distance counts from the key's last
                    // frame, so time 10, length 20 and head 25 give 4.
                    float offset = entry->startedDirection > 0 ? head - key->m_time
                                                               : key->m_time + key->m_length - 1.0f - head;
                    if (offset < 0.0f)
                        offset = 0.0f;
                    // Frames are divided by the frames per second: 30 at speed 60 and scale 1
                    // become 0.5. A speed of zero or less leaves the offset undivided.
                    const float perSecond = sequence->m_playbackSpeed * instance->m_speedScale;
                    if (perSecond > 0.0f)
                        offset /= perSecond;
                    if (audio.setTrackPos != nullptr)
                        audio.setTrackPos(entry->sound, offset);
                }
            }
            // Gain, pitch and position are sent each time, for sounds that were kept as well, so
            // that they follow the animation.
            if (entry->sound != -1)
            {
                if (audio.setEmitterGain != nullptr)
                    audio.setEmitterGain(entry->emitter, gain);
                if (audio.setEmitterPitch != nullptr)
                    audio.setEmitterPitch(entry->emitter, pitch);
                if (audio.setEmitterPosition != nullptr)
                    audio.setEmitterPosition(entry->emitter, x, y, 0.0f);
            }
            node->m_result = entry->emitter;
            node->m_soundIndex = entry->sound;
        });
}

// The frame a sprite's own sequence shows at a position: the image index
// of the key of its sprite-frames track covering it; -1 when none does.
float SpriteFrameOfSequence(const CSequence* own, float position)
{
    // Only the first track is considered, and it must be a sprite-frames track with keys of its
    // own; otherwise there is no frame to give.
    const CSequenceBaseTrack* frames = own->m_firstTrack;
    if (frames == nullptr || frames->m_type != TRACK_SPRITE_FRAMES || frames->m_store == nullptr)
        return -1.0f;
    return SpriteFramesKey_ImageIndex(Sequence_KeyAtHead(frames->m_store, position, own->m_length));
}

// Takes position, angle and scale back out of the accumulated matrix and writes them to the
// instances made for this track's keys. The instance of the key under the head is shown and the
// others are hidden.
void EvaluateInstanceTrack(const EvalContext& ctx, CSequence* sequence, TrackEvalNode* node,
                           const Matrix4x4& a, float head, CSequenceBaseTrack* track)
{
    node->m_result = -4;
    CKeyFrameStore* store = track->GetLinkedKeyframeStore();
    if (store == nullptr)
        return;
    CSequenceInstance* owner = ctx.instance;
    const CLayerSequenceElement* element = ctx.element;
    const float x = a.m[12], y = a.m[13];
    // The factor turns radians into degrees, and the sign is reversed: m[0] = 0 and m[1] = 1 give
    // -90.
    float angle = -std::atan2(a.m[1], a.m[0]) * 57.295776f;
    float xscale = std::sqrt(a.m[0] * a.m[0] + a.m[1] * a.m[1]);
    float yscale = std::sqrt(a.m[4] * a.m[4] + a.m[5] * a.m[5]);
    // The square roots lose the sign, so a negative determinant means one axis is mirrored. If the
    // angle equals the node's own rotation it is the y axis. Otherwise it is x and the angle is
    // half a turn off: m[0] = -1 and m[5] = 1 give -180, corrected to -360, with xscale -1.
    if (a.m[0] * a.m[5] - a.m[1] * a.m[4] < 0.0f)
    {
        if (std::fabs(angle - node->m_rotation) > 0.0001f)
        {
            angle -= 180.0f;
            xscale = -xscale;
        }
        else
            yscale = -yscale;
    }
    const Keyframe* active = Sequence_KeyAtHead(store, head, sequence->m_length);
    // Only the three colour bytes are taken; alpha comes from the element's m_alpha.
    const uint32_t colour = element->m_blend & 0xFFFFFFu;
    const CLayer* layer = element->m_pLayer;
    const bool layerMoved = layer != nullptr && (layer->m_xOffset != 0.0f || layer->m_yOffset != 0.0f);
    const int32_t bits = node->m_parameterBits;
    const int32_t dirty = element->m_dirtyBits;
    Sequence_ForEachKeyChannel(
        store,
        [&](const Keyframe* key, const CTrackKeyBase*)
        {
            const SequenceInstanceEntry* entry = owner->FindInstanceEntry();
            if (entry == nullptr || entry->instanceId < 0)
                return;
            // The entry holds an id, not a pointer, because the instance may have been destroyed
            // since; one that is missing or dead is passed over.
            CInstance* p = InstanceIdMap_Find(entry->instanceId);
            if (p == nullptr || (p->m_instanceFlags & INSTANCE_DEAD) != 0)
                return;
            p->m_instanceFlags |= INSTANCE_OWNED_BY_SEQUENCE;
            p->RareForWrite().sequenceInstance = owner;
            GC_WriteBarrier(p, owner);
            if (key != active)
            {
                p->m_instanceFlags &= ~INSTANCE_VISIBLE;
                return;
            }
            node->m_result = p->m_id;
            p->m_instanceFlags |= INSTANCE_VISIBLE;
            // Each property is written only if a parameter animates it or the element was changed.
            // Otherwise the instance keeps the value it has, so scripts can still set what the
            // sequence does not control. A shifted layer forces the position in every evaluation.
            if ((bits & PARAM_POSITION) != 0 || (dirty & 0x4000) != 0 || layerMoved)
                p->SetPosition(x, y);
            if ((bits & PARAM_ROTATION) != 0 || (dirty & 0x80000) != 0)
                p->SetImageAngle(angle);
            if ((bits & PARAM_SCALE) != 0 || (dirty & 0x8000) != 0)
            {
                p->SetImageXScale(xscale);
                p->SetImageYScale(yscale);
            }
            if ((bits & PARAM_BLEND_MULTIPLY) != 0 || colour != 0xFFFFFFu || element->m_alpha != 1.0f)
            {
                uint32_t rgb = 0;
                for (int c = 0; c < 3; ++c)
                {
                    const float factor = node->m_colorMultiply[c];
                    // The element's colour and the track's multiplier combine per channel: 128
                    // with a factor of 0.5 gives 64. A white element leaves the multiplier alone.
                    const float channelValue =
                        colour != 0xFFFFFFu ? float((colour >> (8 * c)) & 0xFFu) / 255.0f * factor * 255.0f
                                            : factor * 255.0f;
                    rgb |= (uint32_t(int32_t(channelValue)) & 0xFFu) << (8 * c);
                }
                p->m_imageBlend = rgb;
                p->m_imageAlpha = node->m_colorMultiply[3] * element->m_alpha;
                // Blend and alpha are written straight to the fields here, so the flag that
                // depends on all five values is worked out again.
                if (p->m_imageXScale == 1.0f && p->m_imageYScale == 1.0f && p->m_imageBlend == 0xFFFFFFu &&
                    p->m_imageAngle == 0.0f && p->m_imageAlpha == 1.0f)
                    p->m_instanceFlags |= INSTANCE_UNTRANSFORMED;
                else
                    p->m_instanceFlags &= ~INSTANCE_UNTRANSFORMED;
            }
            if ((bits & PARAM_IMAGE_SPEED) != 0)
            {
                p->m_imageSpeed = node->m_imageSpeed;
                // With an animated speed but no animated index, the frame comes from the area
                // under the speed curve. That stays right when the head jumps, where adding up
                // steps would not. A negative position means no area was available.
                if ((bits & PARAM_IMAGE_INDEX) == 0 && node->m_speedFramePosition >= 0.0f)
                {
                    const CSprite* sprite = Sprite_Get(p->m_spriteIndex);
                    const auto* own =
                        sprite != nullptr ? static_cast<const CSequence*>(sprite->m_pSequence) : nullptr;
                    if (own != nullptr && own->m_firstTrack != nullptr &&
                        own->m_firstTrack->m_type == TRACK_SPRITE_FRAMES &&
                        own->m_firstTrack->m_store != nullptr)
                    {
                        // The area counts frames of the outer sequence; the ratio brings it to the
                        // sprite's own sequence, and the wrap brings it into that sequence's range
                        // before the frame is looked up.
                        const float ratio = Sequence_SpriteRatio(own, sequence, ctx.frameRate);
                        const float position =
                            Sequence_WrapSpriteTime(own, ratio * node->m_speedFramePosition);
                        p->m_imageIndex = SpriteFrameOfSequence(own, position);
                    }
                }
            }
            // An animated index is taken as it is; the speed branch above leaves the index alone
            // in that case.
            if ((bits & PARAM_IMAGE_INDEX) != 0)
                p->m_imageIndex = node->m_imageIndex;
        });
}

// Evaluates a list of sibling tracks into a parallel list of nodes, then goes down into nested
// sequences and subtracks. Each track's parameters are read first, then origin, matrix and
// inherited values are settled, and last the effects that need the final placement are carried
// out.
void EvaluateTracks(const EvalContext& ctx, CSequence* sequence, TrackEvalNode** slot,
                    CSequenceBaseClass* parent, float head, float previousHead, float direction,
                    Matrix4x4& accumulator, CSequenceBaseTrack* parentTrack, CSequenceBaseTrack* first,
                    bool forced)
{
    TrackEvalNode* parentNode =
        parent->m_kind == OBJECT_KIND_TRACK_EVAL_NODE ? static_cast<TrackEvalNode*>(parent) : nullptr;
    for (CSequenceBaseTrack* track = first; track != nullptr; track = track->m_nextSibling)
    {
        // Skipped tracks take no node, so a node belongs to a place among the evaluated tracks.
        // Disabling one moves the later tracks to other nodes, which is why m_track is compared
        // and renewed below.
        if (track->IsParameterTrack() || !track->IsEnabled())
            continue;
        SequencePathScope scope;
        SequencePath_Push(track);
        TrackEvalNode* node = GetEvalNode(parent, slot);
        if (node->m_track != track)
        {
            node->m_track = track;
            GC_WriteBarrier(node, track);
        }
        // Parameters and matrix are worked out only when the head moved or the level above was
        // worked out anew. The second case matters because inherited values and the parent's
        // origin are built into the node.
        const bool changed = forced || head != node->m_lastHeadPosition;
        if (changed)
        {
            // A held value may stay unless the parent gives the same parameter without holding it.
            // Inheriting works in place, so a held value that stayed would be combined with the
            // parent's again; dropping the hold makes it be read afresh. At the top there is no
            // parent and nothing is dropped.
            const int32_t mask =
                parentNode == nullptr ? -1 : (~parentNode->m_parameterBits | parentNode->m_heldParameters);
            Sequence_ApplyParameterTracks(track, node, mask, head, sequence->m_length);
            node->m_lastHeadPosition = head;
        }
        // Origins are added here, after the parameters have set the origin flags and before
        // BuildMatrix runs.
        if (track->m_type == TRACK_SEQUENCE)
            EvaluateSequenceTrack(ctx, sequence, node, head, previousHead, direction, accumulator, track, 0,
                                  false);
        else if (track->m_type == TRACK_GRAPHIC)
            EvaluateGraphicTrack(ctx, node, sequence, track, direction, previousHead, head);
        if (changed)
        {
            node->BuildMatrix();
            if (parentNode != nullptr)
            {
                // The node is shifted by the parent's origin, so that its placement counts from
                // there. Bit 1 in the parent track's traits turns this off, and top-level tracks
                // have no parent node to shift by.
                if (parentTrack == nullptr || (parentTrack->m_traits & 1) == 0)
                {
                    Matrix4x4 m;
                    memcpy(m.m, node->m_matrix, sizeof(m.m));
                    Matrix4x4::Multiply(m, m, Translation(parentNode->m_xorigin, parentNode->m_yorigin));
                    memcpy(node->m_matrix, m.m, sizeof(m.m));
                }
                const int32_t own = node->m_parameterBits;
                // Groups that only the parent gives are copied rather than combined, because the
                // node's own field then holds a leftover from an earlier evaluation. A parent gain
                // of 0.5 gives 0.5 to a node without a gain, and 0.4 to one with 0.8.
                const int32_t parentOnly = parentNode->m_parameterBits & ~own;
                const int32_t combined = own | parentNode->m_parameterBits;
                // The node now reports the inherited groups as its own. That hands them on to its
                // subtracks and makes EvaluateInstanceTrack apply them.
                node->m_parameterBits = combined;
                auto inherit = [&](int32_t group, float* field, const float* from, int n, bool add)
                {
                    if ((combined & group) == 0)
                        return;
                    for (int i = 0; i < n; ++i)
                    {
                        if ((parentOnly & group) != 0)
                            field[i] = from[i];
                        else if (add)
                            field[i] += from[i];
                        else
                            field[i] *= from[i];
                    }
                };
                // Colour add and image index are summed, the others multiplied. Position, rotation
                // and scale are absent because they pass down through the matrices.
                inherit(PARAM_BLEND_MULTIPLY, node->m_colorMultiply, parentNode->m_colorMultiply, 4, false);
                inherit(PARAM_BLEND_ADD, node->m_colorAdd, parentNode->m_colorAdd, 4, true);
                inherit(PARAM_GAIN, &node->m_gain, &parentNode->m_gain, 1, false);
                inherit(PARAM_PITCH, &node->m_pitch, &parentNode->m_pitch, 1, false);
                inherit(PARAM_FALLOFF, &node->m_falloff, &parentNode->m_falloff, 1, false);
                inherit(PARAM_IMAGE_SPEED, &node->m_imageSpeed, &parentNode->m_imageSpeed, 1, false);
                inherit(PARAM_IMAGE_INDEX, &node->m_imageIndex, &parentNode->m_imageIndex, 1, true);
            }
        }
        // The accumulator is shared by reference down the whole tree. It is put back at the end of
        // the round, or the next sibling would be placed relative to this track.
        const Matrix4x4 saved = accumulator;
        {
            Matrix4x4 local;
            memcpy(local.m, node->m_matrix, sizeof(local.m));
            // Done even when the node did not change, since the element itself may have moved
            // while the head stood still.
            Matrix4x4::Multiply(accumulator, local, accumulator);
        }
        // These three need the accumulator with this track's matrix in it. Graphic tracks are
        // finished already, as they only fill in their node.
        if (track->m_type == TRACK_AUDIO)
            EvaluateAudioTrack(ctx, sequence, node, accumulator, head, previousHead, direction, track);
        else if (track->m_type == TRACK_SEQUENCE)
            EvaluateSequenceTrack(ctx, sequence, node, head, previousHead, direction, accumulator, track, 1,
                                  changed);
        else if (track->m_type == TRACK_INSTANCE)
            EvaluateInstanceTrack(ctx, sequence, node, accumulator, head, track);
        // Subtracks share this track's sequence and head, and are forced when this node changed,
        // so that they pick up the new inherited values.
        if (track->m_firstSubtrack != nullptr)
            EvaluateTracks(ctx, sequence, &node->m_activeTracks, node, head, previousHead, direction,
                           accumulator, track, track->m_firstSubtrack, changed);
        accumulator = saved;
        // The next track uses the following node, which GetEvalNode makes if there is none. Nodes
        // beyond the last evaluated track stay on the list.
        slot = &node->m_next;
    }
}

} // namespace

// --- The update ---

void Sequence_UpdateElements(CRoom* room)
{
    // Cleared before the room is tested, so events left from an earlier step are dropped even when
    // there is no room.
    Sequence_ClearPendingLists();
    if (room == nullptr)
        return;
    const double frameRate = g_FrameClock.GetFrameRate();
    // Scripts that run meanwhile (create events of instance tracks) may
    // change the list: its ids are taken first, and each element is looked
    // up again.
    WalkScratch<int32_t> ids;
    ids.Items().assign(room->m_sequenceElements.Data(),
                       room->m_sequenceElements.Data() + room->m_sequenceElements.Count());
    for (const int32_t id : ids.Items())
    {
        auto* element = static_cast<CLayerSequenceElement*>(Layer_GetElement(room, id));
        if (element == nullptr || element->m_kind != LAYER_ELEMENT_SEQUENCE)
            continue;
        CSequenceInstance* instance = SequenceManager_GetInstance(element->m_instanceId);
        if (instance == nullptr)
            continue;
        // An unchanged element is skipped when it is finished, or paused with its instances
        // already made. One that is paused before its first step still goes through once, so that
        // its instances and emitters exist.
        if (element->m_dirtyBits == 0 &&
            ((instance->m_paused && instance->m_instantiated) || instance->m_finished))
            continue;
        instance->m_wrapped = false;
        if (!instance->m_instantiated)
        {
            // Set before any create event can run, so that the instance already counts as
            // instantiated while those scripts run.
            instance->m_instantiated = true;
            if (CSequence* sequence = instance->Sequence())
            {
                const int32_t layerId = element->m_pLayer != nullptr ? element->m_pLayer->m_id : -1;
                SequencePathScope scope;
                SequencePath_Push(sequence);
                instance->InstantiateTracks(sequence->m_firstTrack, -1, -1, layerId);
                instance->CreateAudioEmitters(sequence->m_firstTrack);
            }
            // The create events may have removed the element or its instance.
            element = static_cast<CLayerSequenceElement*>(Layer_GetElement(room, id));
            // Finding an element under the id is not enough: it must still be a sequence element
            // and still lead to the same instance, or the pointers held here would be out of date.
            if (element == nullptr || element->m_kind != LAYER_ELEMENT_SEQUENCE ||
                SequenceManager_GetInstance(element->m_instanceId) != instance)
                continue;
        }
        CSequence* sequence = instance->Sequence();
        if (sequence == nullptr)
            continue;
        SequencePathScope scope;
        SequencePath_Push(sequence);
        // Also stored while paused, so both heads are then equal and the step shows no movement.
        instance->m_prevHeadPosition = instance->m_headPosition;
        // Kept from before the step, so that the step that reaches the end still collects its
        // events, while later ones do not.
        const bool wasFinished = instance->m_finished;
        if (!instance->m_paused && !instance->m_finished)
        {
            // Speed type 0 is counted per second: 30 at a frame rate of 60 moves the head by 0.5
            // per step. Any other type is taken per step as it stands.
            const float rate = sequence->m_playbackSpeedType == 0
                                   ? float(double(sequence->m_playbackSpeed) / frameRate)
                                   : sequence->m_playbackSpeed;
            instance->m_headPosition += instance->m_headDirection * instance->m_speedScale * rate;
        }
        bool finishedNow = false, wrappedNow = false;
        // The loop mode is applied to the new head, and the direction is passed along so that it
        // can be turned. This also runs while paused, because a script may have moved the head.
        sequence->WrapHeadPosition(&instance->m_headPosition, &instance->m_headDirection, &finishedNow,
                                   &wrappedNow);
        instance->m_wrapped = wrappedNow;
        const CLayer* layer = element->m_pLayer;
        const float lx = layer != nullptr ? layer->m_xOffset : 0.0f;
        const float ly = layer != nullptr ? layer->m_yOffset : 0.0f;
        Matrix4x4 matrix = Identity();
        // The layer's offset is added to the element's position. When nothing moves, turns or
        // scales the element, the identity is used as it is.
        if (sequence->m_xorigin != 0.0f || sequence->m_yorigin != 0.0f || element->m_x != 0.0f ||
            element->m_y != 0.0f || element->m_angle != 0.0f || lx != 0.0f || ly != 0.0f ||
            element->m_xscale != 1.0f || element->m_yscale != 1.0f)
            Sequence_PlacementMatrix(matrix.m, sequence->m_xorigin, sequence->m_yorigin, element->m_xscale,
                                     element->m_yscale, element->m_angle, element->m_x + lx,
                                     element->m_y + ly);
        const EvalContext ctx{element, instance, frameRate, g_RunCounters.fps};
        // Nothing is forced at the top: the nodes compare their own head positions. A moved
        // element still takes effect, because its matrix is the starting accumulator.
        EvaluateTracks(ctx, sequence, &instance->m_activeTracks, instance, instance->m_headPosition,
                       instance->m_prevHeadPosition, instance->m_headDirection, matrix, nullptr,
                       sequence->m_firstTrack, false);
        if (!instance->m_paused && !wasFinished)
        {
            CSequenceInstance_CollectMessageEvents(instance, sequence, element->m_id, frameRate);
            CSequenceInstance_RunMomentEvents(instance, sequence, frameRate);
        }
        // At the end the instances are let go and the sounds stopped, after the last evaluation
        // has placed them.
        if (finishedNow)
        {
            instance->AttachInstances(false);
            instance->StopSounds();
        }
        // Written again on each pass, so a finished sequence whose head was moved back inside its
        // range counts as running again. The dirty bits are cleared only now because
        // EvaluateInstanceTrack reads them.
        instance->m_finished = finishedNow;
        element->m_dirtyBits = 0;
    }
    // Collected messages, and after them the pending moments, wait until the loop over the
    // elements has ended, so their scripts do not run in the middle of it.
    Sequence_DispatchMessageEvents();
    Sequence_RunPendingMoments();
}

// --- Sprites that play their own sequence ---

namespace
{

CSequence* SpriteSequence(int32_t spriteIndex)
{
    const CSprite* sprite = Sprite_Get(spriteIndex);
    return sprite != nullptr ? static_cast<CSequence*>(sprite->m_pSequence) : nullptr;
}

// The sequence's sprite-frames track, when its first track is one.
CSequenceBaseTrack* FramesTrack(const CSequence* sequence)
{
    CSequenceBaseTrack* first = sequence->m_firstTrack;
    return first != nullptr && first->m_type == TRACK_SPRITE_FRAMES ? first : nullptr;
}

// The head that shows image index x.
float HeadForImageIndex(CSequenceBaseTrack* frames, float x, float frameCount)
{
    // The store must be present; the caller tests that. With four keys of length 1 at times 0 to 3
    // and four frames, index 2.5 gives head 2.5, and index 6 gives 2 plus one whole run of 4,
    // which is 6. AdvanceHead then wraps that head.
    const CKeyFrameStore* store = frames->m_store;
    const int32_t k = store->GetNumKeys();
    const int32_t n = int32_t(frameCount);
    if (k <= 0 || n <= 0)
        return 0.0f;
    const float f = x / float(n);
    const float loops = std::floor(f);
    float fraction = f - std::trunc(f);
    // Index -1 of four gives -0.25, turned into 0.75 with loops at -1: key 3 less one run of 4
    // makes head -1.
    if (fraction < 0.0f)
        fraction += 1.0f;
    const float g = float(k) * fraction;
    int32_t i = int32_t(std::trunc(g));
    // A value just under a whole key, such as 2.999995, counts as the next key with no fraction,
    // so rounding errors do not show the end of the wrong frame. The limit after it keeps the key
    // inside the store.
    const bool rounded = g - std::trunc(g) + 0.00001f >= 1.0f;
    if (rounded)
        ++i;
    i = i < 0 ? 0 : (i > k - 1 ? k - 1 : i);
    const float t = rounded ? 0.0f : g - std::trunc(g);
    const Keyframe* key = store->Key(i);
    const Keyframe* last = store->Key(k - 1);
    return key->m_time + t * key->m_length + std::trunc(last->m_time + last->m_length) * loops;
}

// One head advance of an instance's sprite sequence; true when the end was
// reached.
bool AdvanceHead(CInstance* instance, CSequence* sequence, CSequenceBaseTrack* frames, float newHead,
                 bool messages, double frameRate)
{
    InstanceRareState& head = instance->RareForWrite();
    // The old head is kept for the message search, which covers the range from it to the wrapped
    // new head.
    head.sequenceHeadPrevious = head.sequenceHeadPosition;
    head.sequenceHeadPosition = newHead;
    float d = head.sequenceHeadSpeed * instance->m_imageSpeed;
    bool finished = false, wrapped = false;
    sequence->WrapHeadPosition(&head.sequenceHeadPosition, &d, &finished, &wrapped);
    // The image index follows the head. Sequence_AdvanceInstance relies on this: if the two differ
    // at the next step, something else has set the index.
    if (frames != nullptr)
        instance->m_imageIndex = SpriteFramesTrack_GetFrameAt(frames, head.sequenceHeadPosition);
    if (sequence->m_playbackSpeed != 0.0f && messages && sequence->m_messageKeys->GetNumKeys() > 0 &&
        Run_Room != nullptr)
    {
        // Messages are collected under the id of the instance's layer element, so an instance
        // without one in the current room gives none.
        if (const CLayerInstanceElement* element = Layer_InstanceElement(Run_Room, instance->m_id))
            CSequence_CollectMessageEvents(sequence, element->m_id, frameRate, sequence->m_playbackSpeed, d,
                                           head.sequenceHeadPrevious,
                                           head.sequenceHeadPosition);
    }
    return finished;
}

} // namespace

// Returns false only when the sprite has no sequence, so the caller can tell that nothing was
// advanced. It is true even if an event destroyed the instance on the way.
bool Sequence_AdvanceInstance(CInstance* instance)
{
    CSequence* sequence = SpriteSequence(instance->m_spriteIndex);
    if (sequence == nullptr)
        return false;
    const double frameRate = g_FrameClock.GetFrameRate();
    CSequenceBaseTrack* frames = FramesTrack(sequence);
    if (frames != nullptr && frames->m_store != nullptr && frames->m_store->GetNumKeys() > 0)
    {
        // A difference means the image index was set from outside since the last step. The head is
        // first moved to match it, or the normal advance below would undo the change.
        const float shown = SpriteFramesTrack_GetFrameAt(frames, instance->Rare().sequenceHeadPosition);
        if (std::fabs(shown - instance->m_imageIndex) > 0.00001f)
        {
            const float target =
                HeadForImageIndex(frames, instance->m_imageIndex, instance->GetImageNumber());
            // This move collects no messages, since it is a jump and not played time.
            if (AdvanceHead(instance, sequence, frames, target, false, frameRate))
            {
                PerformEventInstance(instance, instance, EVENT_OTHER, kOtherAnimationEnd);
                // The event may have destroyed the instance, or changed or
                // deleted its sprite and with it the sequence: both are
                // looked up again.
                if ((instance->m_instanceFlags & INSTANCE_DEAD) != 0)
                    return true;
                sequence = SpriteSequence(instance->m_spriteIndex);
                if (sequence == nullptr)
                    return true;
                frames = FramesTrack(sequence);
            }
        }
    }
    float speed = sequence->m_playbackSpeed;
    if (sequence->m_playbackSpeedType == 0)
        speed = float(double(speed) / frameRate);
    // The head is read here, after the correction and its event may have changed it. Head 3 with
    // head speed 1, image speed 2 and playback speed 30 at a frame rate of 60 gives 4.
    const float newHead =
        instance->Rare().sequenceHeadPosition + instance->Rare().sequenceHeadSpeed * instance->m_imageSpeed * speed;
    // Nothing is read after this event, so the lookups made above need not be repeated.
    if (AdvanceHead(instance, sequence, frames, newHead, true, frameRate))
        PerformEventInstance(instance, instance, EVENT_OTHER, kOtherAnimationEnd);
    return true;
}

// Moves the head of an instance's sprite sequence to a given image index and leaves m_imageIndex
// to others. Index 2.5, with key 2 at time 8 and length 4, gives head 10.
void Sequence_InstanceImageIndexSet(CInstance* instance, float value)
{
    const CSequence* sequence = SpriteSequence(instance->m_spriteIndex);
    CSequenceBaseTrack* frames = sequence != nullptr ? FramesTrack(sequence) : nullptr;
    if (frames == nullptr || frames->m_store == nullptr || frames->m_store->GetNumKeys() <= 0)
        return;
    const int32_t count = frames->m_store->GetNumKeys();
    const float a = Sequence_PositiveMod(value, float(count));
    const int32_t k = int32_t(a);
    // The index is wrapped into the key count first; the limits also cover a wrapped value that
    // rounds up to the count itself.
    const Keyframe* key = frames->m_store->Key(k < 0 ? 0 : (k >= count ? count - 1 : k));
    instance->RareForWrite().sequenceHeadPosition = key->m_time + (a - float(k)) * key->m_length;
}

// The same advance for a sprite element on a layer, with the head kept in the element and no
// animation-end event performed.
bool Sequence_AdvanceSpriteElement(CLayerSpriteElement* element, double frameRate)
{
    CSequence* sequence = SpriteSequence(element->m_sprite);
    if (sequence == nullptr)
        return false;
    const CSprite* sprite = Sprite_Get(element->m_sprite);
    const double t = sprite->m_speedType == 0 ? frameRate : 1.0;
    const float previous = element->m_sequenceHead;
    // The pace comes from the sprite's speed, not the sequence's playback speed. A speed of 30 at
    // a frame rate of 60, with image speed 1 and direction -1, moves the head by -0.5.
    element->m_sequenceHead = float(double(element->m_sequenceHead) +
                                    double(element->m_imageSpeed) *
                                        (double(sprite->m_speed) / t * double(element->m_sequenceDirection)));
    bool finished = false, wrapped = false;
    // The element's own direction is passed in, so a turn made at an end lasts into the next step.
    sequence->WrapHeadPosition(&element->m_sequenceHead, &element->m_sequenceDirection, &finished, &wrapped);
    if (CSequenceBaseTrack* frames = FramesTrack(sequence))
    {
        if (frames->m_store != nullptr && frames->m_store->GetNumKeys() > 0)
        {
            Keyframe* key = nullptr;
            // Elements show whole frames: the key's index is taken without blending towards the
            // next, and is -1 if no key is found.
            frames->m_store->FindKeyAt(&key, nullptr, element->m_sequenceHead);
            element->m_imageIndex = SpriteFramesKey_ImageIndex(key);
        }
    }
    CSequence_CollectMessageEvents(sequence, element->m_id, frameRate, element->m_imageSpeed,
                                   element->m_sequenceDirection, previous, element->m_sequenceHead);
    return true;
}

// Sets the index and the matching head together, so the next advance goes on from there. Value 5
// with four keys becomes index 1. False means the sprite has no frames track with keys, and the
// element is unchanged.
bool Sequence_SetSpriteElementIndex(CLayerSpriteElement* element, float value)
{
    const CSequence* sequence = SpriteSequence(element->m_sprite);
    CSequenceBaseTrack* frames = sequence != nullptr ? FramesTrack(sequence) : nullptr;
    if (frames == nullptr || frames->m_store == nullptr || frames->m_store->GetNumKeys() <= 0)
        return false;
    const int32_t n = frames->m_store->GetNumKeys();
    const float wrapped = Sequence_PositiveMod(value, float(n));
    const int32_t k = int32_t(wrapped);
    const Keyframe* key = frames->m_store->Key(k < 0 ? 0 : (k >= n ? n - 1 : k));
    element->m_sequenceHead = key->m_time + (wrapped - float(k)) * key->m_length;
    element->m_imageIndex = wrapped;
    return true;
}

void Sequence_AddElementsToRoom(CRoom* room, uint32_t listOffset)
{
    // The list is a count followed by that many ids of four bytes each. An offset of 0 means there
    // is no list.
    if (room == nullptr || listOffset == 0 || !GameFile_Fits(listOffset, 4))
        return;
    const int32_t count = GameFile_I32At(listOffset);
    // The size is worked out in 64 bits, so a large count or offset cannot wrap around and pass
    // the check.
    if (count < 1 || !GameFile_Fits(uint64_t(listOffset) + 4, 4ull * uint32_t(count)))
        return;
    CLayer* layer = Layer_Create(room, 0, "Sequence");
    if (layer == nullptr)
        return;
    // The floor is only ever raised here, never lowered.
    if (layer->m_id > Layer_GetIdFloor())
        Layer_SetIdFloor(layer->m_id);
    for (int32_t i = 0; i < count; ++i)
    {
        const int32_t id = GameFile_I32At(uint64_t(listOffset) + 4 + 4ull * uint32_t(i));
        // An id without a sequence is passed over and the remaining ones are still added.
        if (!Sequence_Exists(id))
            continue;
        CLayerSequenceElement* element = Layer_AllocSequenceElement();
        element->m_sequence = id;
        // Marks the element as having no sequence instance when it is handed to the layer.
        element->m_instanceId = -1;
        Layer_AddElement(room, layer, element, false);
    }
}
