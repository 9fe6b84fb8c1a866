// Sequence events: broadcast-message keys (dispatched as "sequence event"
// and "sprite event" maps to the room's sequences and to the instances with
// a Broadcast Message event), moment keys (a function called with the
// sequence instance as self), and the event members of sequences
// ("event_create", "event_step" ...). Keys are collected while the heads
// move and dispatched afterwards, outside the track walks.
#pragma once

#include <cstdint>

class CRoom;
class CSequence;
class CSequenceInstance;
class CSprite;
class Keyframe;
class CKeyFrameStore;
class CSequenceBaseTrack;
class TrackEvalNode;

// The message and moment keys the instance's head passed in this update.
void CSequenceInstance_CollectMessageEvents(CSequenceInstance* instance, CSequence* sequence, int32_t elementId,
                                            double frameRate);
void CSequenceInstance_RunMomentEvents(CSequenceInstance* instance, CSequence* sequence, double frameRate);
// The message keys of a sprite's sequence passed between two positions, for
// the sprite-message list (owner: an element id).
void CSequence_CollectMessageEvents(CSequence* sequence, int32_t ownerId, double frameRate, float speedScale,
                                    float direction, float previous, float position);
// The messages of the sequence of a sprite that a graphic track shows.
void Sequence_CollectGraphicSpriteMessages(TrackEvalNode* node, int32_t elementId, CSequenceInstance* instance,
                                           CSequence* playing, CSprite* sprite, CKeyFrameStore* store,
                                           double frameRate, float head, float previousHead, float direction);

// Empties the message and moment lists (start of the sequence update).
void Sequence_ClearPendingLists();
void Sequence_DispatchMessageEvents();
void Sequence_DispatchSpriteMessageEvents();
void Sequence_RunPendingMoments();
void Sequence_ClearPendingMessages();
// Forgets every pending record (a game ends).
void Sequence_ResetEvents();

// The event members: step (3, 0/1/2), broadcast (7, 76) and asynchronous
// (7, 75) of the room's playing sequences; create (0), destroy (1), step
// and clean up (12) of one instance's sequence.
void CSequenceManager_PerformRoomEvent(CRoom* room, int32_t type, int32_t subtype);
void CSequenceManager_PerformInstanceEvent(CSequenceInstance* instance, int32_t type, int32_t subtype);

// How many frames of a sprite's own sequence S pass per frame of the
// sequence that shows the sprite (1 when that one does not move).
float Sequence_SpriteRatio(const CSequence* spriteSequence, const CSequence* playing, double frameRate);
// A position in S wrapped by its loop mode: ping-pong and loop only outside
// [0, length), play-once clamped to it.
float Sequence_WrapSpriteTime(const CSequence* spriteSequence, float t);
// How far into a key a head is, as the sprite of a graphic track counts
// it: the head (not before the key) less the key's time, at most the key's
// span (a stretched key spans to the next key, or the sequence's length,
// less one frame).
float Sequence_OffsetInKey(const CKeyFrameStore* store, const Keyframe* key, float head, float length);

// The sprite a graphic key shows (its first channel's) and its index; null
// for no key, a key without graphic data or a sprite that does not exist.
CSprite* Sequence_GraphicKeySprite(const Keyframe* key, int32_t* index);
