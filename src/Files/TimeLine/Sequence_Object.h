// The sequence object model: every object of the sequence system that
// scripts can reach is a collector object derived from CSequenceBaseClass,
// which adds change stamps to ZrObjectBase so that caches (parameter-track
// rows, baked curves) can ask cheaply whether anything below them changed.
//
// Here: the change and track-id counters, the base class, key data of every
// kind, keyframes and keyframe stores, tracks with their tags and parameter
// caches, animation curves, sequences, sequence instances and evaluation
// nodes. The tables that hold them are Sequence_Manager.h. Everything runs
// on the main thread, except the destructors, which the collector's thread
// may run on objects that the main thread already took out of every table
// (LeaveTables): they free only what the object owns outright.
#pragma once

#include "Files/Code/Code_Object.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "Platform/Platform_Array.h"
#include "Platform/Platform_OpenHashMap.h"

#include <cstdint>

class CAnimCurve;
class CKeyFrameStore;
class CSequence;
class CSequenceBaseTrack;
class CTrackKeyBase;
struct DeferredReleaseList;

// --- Counters ---

// The change counter (Sequence_GetChangeStamp, Sequence_NextChangeStamp)
// is the world's, beside the timelines.
// Track ids: from 0 upward, never reused.
int32_t Sequence_NextTrackId();
// Both counters back to their start values.
void Sequence_ResetCounters();

// --- Kinds ---

// Track types (no type 12 exists).
constexpr int32_t TRACK_GRAPHIC = 1;
constexpr int32_t TRACK_AUDIO = 2;
constexpr int32_t TRACK_REAL = 3;
constexpr int32_t TRACK_COLOUR = 4;
constexpr int32_t TRACK_BOOL = 5;
constexpr int32_t TRACK_STRING = 6;
constexpr int32_t TRACK_SEQUENCE = 7;
constexpr int32_t TRACK_CLIPMASK = 8;
constexpr int32_t TRACK_CLIPMASK_MASK = 9;
constexpr int32_t TRACK_CLIPMASK_SUBJECT = 10;
constexpr int32_t TRACK_GROUP = 11;
constexpr int32_t TRACK_SPRITE_FRAMES = 13;
constexpr int32_t TRACK_INSTANCE = 14;

// Key kinds: those of the track types that hold keys, and the two event
// lists of a sequence.
constexpr int32_t KEY_MESSAGE = 15;
constexpr int32_t KEY_MOMENT = 16;

// An owned text field becomes a copy of the text (null for none); the old
// text is freed after the copy is made, so the text may be the field's own.
void Sequence_SetText(char*& field, const char* text);

// Whether tracks of the type hold keys of their own kind.
bool SequenceTrack_TypeHasKeys(int32_t type);
// Whether the kind is one that key data and keyframes can be made of.
bool SequenceKey_KindValid(int32_t kind);

// Loop modes.
constexpr int32_t SEQUENCE_PLAY_ONCE = 0;
constexpr int32_t SEQUENCE_LOOP = 1;
constexpr int32_t SEQUENCE_PINGPONG = 2;

// --- Base ---

class CSequenceBaseClass : public ZrObjectBase
{
public:
    // Registered; both stamps from the counter, which grows by one.
    CSequenceBaseClass();
    ~CSequenceBaseClass() override = default;

    // The collector's retirement: leave the tables, release the members,
    // delete (Clear on the main thread; ClearWeakRefs on the main thread
    // then ClearDeferred on the collector's).
    void Clear(bool keepSmallMap) override;
    void ClearDeferred(bool keepSmallMap, DeferredReleaseList* list) override;
    void ClearWeakRefs() override;

    // Raises this object's stamp from its children; nothing in the base.
    virtual void PropagateChanges() {}
    // Propagates at most once per counter value, then compares.
    bool IsModifiedSince(int32_t stamp);
    void MarkModified();

    int32_t m_modifiedStamp;
    int32_t m_propagatedStamp;

protected:
    // Takes the object out of the engine tables that hold it (main thread);
    // may run twice.
    virtual void LeaveTables() {}
};

// --- Key data ---

class CTrackKeyBase : public CSequenceBaseClass
{
public:
    explicit CTrackKeyBase(int32_t keyKind);
    int32_t m_keyKind;
    int32_t m_channel = -1;
};

class CGraphicTrackKey final : public CTrackKeyBase
{
public:
    CGraphicTrackKey();
    int32_t m_spriteIndex = -1;
};

class CAudioTrackKey final : public CTrackKeyBase
{
public:
    CAudioTrackKey();
    int32_t m_soundIndex = -1;
    int32_t m_emitterIndex = -1;
    int32_t m_playbackMode = 0;
};

// Real and colour keys: a constant, or a curve of the curve table (by index)
// or one of their own (embedded).
class CCurveTrackKey : public CTrackKeyBase
{
public:
    explicit CCurveTrackKey(int32_t keyKind);
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    // The key's curve: the embedded one, else the table's at curveIndex.
    CAnimCurve* Curve() const;
    bool UsesCurve() const { return m_curveIndex != -1 || m_curveObject != nullptr; }
    void DetachCurve();

    int32_t m_curveEmbedded = 0;
    int32_t m_curveIndex = -1;
    CAnimCurve* m_curveObject = nullptr;
};

// The key data as a real or colour key; null for any other kind.
inline CCurveTrackKey* CurveKeyOf(CTrackKeyBase* data)
{
    return data != nullptr && (data->m_keyKind == TRACK_REAL || data->m_keyKind == TRACK_COLOUR)
               ? static_cast<CCurveTrackKey*>(data)
               : nullptr;
}

class CRealTrackKey final : public CCurveTrackKey
{
public:
    CRealTrackKey();
    float m_value = 0.0f;
};

class CColorTrackKey final : public CCurveTrackKey
{
public:
    CColorTrackKey();
    uint32_t m_colour = 0xFFFFFFFFu;
};

class CBoolTrackKey final : public CTrackKeyBase
{
public:
    CBoolTrackKey();
    bool m_value = false;
};

class CStringTrackKey final : public CTrackKeyBase
{
public:
    CStringTrackKey();
    ~CStringTrackKey() override;
    void SetText(const char* text);
    char* m_value = nullptr; // owned
};

class CSequenceTrackKey final : public CTrackKeyBase
{
public:
    CSequenceTrackKey();
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    int32_t m_sequence = -1;
};

class CSpriteFramesTrackKey final : public CTrackKeyBase
{
public:
    CSpriteFramesTrackKey();
    int32_t m_imageIndex = 0;
};

class CInstanceTrackKey final : public CTrackKeyBase
{
public:
    CInstanceTrackKey();
    int32_t m_objectIndex = -1;
};

class CMessageEventKey final : public CTrackKeyBase
{
public:
    CMessageEventKey();
    ~CMessageEventKey() override;
    // Takes copies of the texts (a null entry stays null).
    void SetEvents(const char* const* texts, int32_t count);
    int32_t m_eventCount = 0;
    char** m_events = nullptr; // owned, each owned
};

class CMomentEventKey final : public CTrackKeyBase
{
public:
    CMomentEventKey();
    ~CMomentEventKey() override;
    char* m_eventName = nullptr; // owned; dropped once the function is bound
};

// A new key-data object of the kind; null for a kind that has none.
CTrackKeyBase* TrackKey_New(int32_t kind);

// --- Keyframes and stores ---

// A keyframe's channels: channel number -> key data, walked in slot order.
using KeyChannelMap = OpenHashMap<int32_t, CTrackKeyBase*>;
// A new empty channel map of one slot.
KeyChannelMap* KeyChannelMap_New();

class Keyframe final : public CSequenceBaseClass
{
public:
    explicit Keyframe(int32_t keyKind);
    ~Keyframe() override;
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void PropagateChanges() override;

    // The key data in the lowest occupied slot of the channel map; null
    // when the keyframe has none.
    CTrackKeyBase* FirstChannel() const;
    CTrackKeyBase* Channel(int32_t channel) const;
    // The channel map becomes `channels` (the old one is freed).
    void TakeChannels(KeyChannelMap* channels);

    int32_t m_keyKind;
    float m_time = 0.0f;
    float m_length = 0.0f;
    bool m_stretch = false;
    bool m_disabled = false;
    KeyChannelMap* m_channels; // owned
};

class CKeyFrameStore final : public CSequenceBaseClass
{
public:
    explicit CKeyFrameStore(int32_t keyKind);
    ~CKeyFrameStore() override;
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void PropagateChanges() override;

    int32_t GetNumKeys() const { return m_count; }
    Keyframe* Key(int32_t i) const { return i >= 0 && i < m_count ? m_keys[i] : nullptr; }
    // A key in time order; false (the caller keeps the channels) when a key
    // with exactly that time exists.
    bool AddKeyframe(bool stretch, bool disabled, KeyChannelMap* channels, float time, float length);
    // The key covering a time and the key after it; outputs written only
    // when a key is found.
    void FindKeyAt(Keyframe** key, Keyframe** next, float time) const;
    // The contiguous index range met between two positions.
    bool ScanRange(int32_t* first, int32_t* last, bool inclusive, float from, float to, float direction,
                   float endBound) const;
    // The (up to two) index ranges passed by a head in one step.
    bool FindKeysInRange(int32_t loopMode, int32_t first[2], int32_t last[2], bool inclusive, bool wrapped,
                         float stepTime, float length, float from, float to, float direction) const;
    // The keys become these, in this order (script writes).
    void ReplaceKeys(Keyframe* const* keys, int32_t count);

    int32_t m_keyKind;
    Keyframe** m_keys = nullptr; // owned array; the keys are the collector's
    int32_t m_count = 0;
    int32_t m_capacity = 0;
};

// Visits every key of the (up to two) ranges in the order the head met them.
template <typename F> void KeyRanges_Visit(const CKeyFrameStore* store, const int32_t first[2],
                                           const int32_t last[2], F&& visit)
{
    for (int k = 0; k < 2; ++k)
    {
        if (first[k] < 0)
            continue;
        const int32_t step = last[k] >= first[k] ? 1 : -1;
        for (int32_t i = first[k];; i += step)
        {
            if (Keyframe* key = store->Key(i))
                visit(key);
            if (i == last[k])
                break;
        }
    }
}

// --- Tracks ---

class CSequenceBaseTrack : public CSequenceBaseClass
{
public:
    // Typed tracks get their store; the track enters the track map.
    explicit CSequenceBaseTrack(int32_t type);
    ~CSequenceBaseTrack() override;
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;

    bool IsVisible() const { return !m_tagInvisible; }
    bool IsEnabled() const { return !m_tagDisable; }
    bool HasLink() const { return m_tagLink; }
    // The track the link names, looked up in the track map on every call,
    // so that a destroyed target is never reached.
    CSequenceBaseTrack* GetLinkedTrack() const;
    // The end of the link chain (the track itself without a link); a chain
    // that comes back to a track stops there.
    CSequenceBaseTrack* FinalLinkTarget();
    CKeyFrameStore* GetKeyframeStore() const { return m_store; }
    CKeyFrameStore* GetLinkedKeyframeStore() { return FinalLinkTarget()->m_store; }
    int32_t GetNumKeyframes();
    void SetVisible(bool visible);
    void SetEnabled(bool enabled);
    void SetLink(int32_t trackId);

    CAnimCurve* FindOwnedCurve(int32_t id) const;
    void AddOwnedCurve(CAnimCurve* curve);
    // Appended as the new last subtrack, this track its parent.
    void AppendSubtrack(CSequenceBaseTrack* track);
    void ClearSubtracks();

    bool IsParameterTrack() const { return m_type >= TRACK_REAL && m_type <= TRACK_STRING; }

    int32_t m_id;
    int32_t m_type;
    char* m_name = nullptr; // owned
    int32_t m_subType = 0;
    int32_t m_traits = 0;
    bool m_creationOnly = false;
    TArray<CAnimCurve*> m_ownedCurves;
    CSequenceBaseTrack* m_parent = nullptr;
    // The sequence whose top-level list holds the track (none for a
    // subtrack): a track stands in one list at a time.
    CSequence* m_ownerSequence = nullptr;
    CSequenceBaseTrack* m_firstSubtrack = nullptr;
    CSequenceBaseTrack* m_lastSubtrack = nullptr;
    CSequenceBaseTrack* m_prevSibling = nullptr;
    CSequenceBaseTrack* m_nextSibling = nullptr;
    // Tags: at most one of each kind.
    bool m_hasTags = false;
    bool m_tagInvisible = false;
    bool m_tagDisable = false;
    bool m_tagLink = false;
    int32_t m_linkId = -1;
    CKeyFrameStore* m_store = nullptr;

protected:
    void LeaveTables() override;
};

// How deep subtracks may stand below a top-level track (at depth 0): the
// walks over a track tree recurse once per level.
constexpr int32_t SEQUENCE_MAX_TRACK_DEPTH = 64;

// A track of the type; null for a type that has none (12 and unknown).
CSequenceBaseTrack* SequenceTrack_New(int32_t type);
// Takes the track out of the list that holds it (its parent's subtracks or
// a sequence's tracks), so that it can join another.
void Sequence_DetachTrack(CSequenceBaseTrack* track);
// A track list (a track's subtracks or a sequence's tracks) by its ends:
// the track appended as the new last; the list emptied, the tracks that
// drop out unlinked from each other and from its holder (the parent or the
// owning sequence they name), so that none of them keeps the others alive.
void SequenceTrackList_Append(CSequenceBaseTrack*& first, CSequenceBaseTrack*& last,
                              CSequenceBaseTrack* track);
void SequenceTrackList_Clear(CSequenceBaseTrack*& first, CSequenceBaseTrack*& last, const void* holder);

class CSequenceClipMaskTrack final : public CSequenceBaseTrack
{
public:
    CSequenceClipMaskTrack();
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    CSequenceBaseTrack* m_mask = nullptr;
    CSequenceBaseTrack* m_subject = nullptr;
};

// One point of a parameter track's cache row.
struct CachePoint
{
    float time;
    float value;
};

// Real (type 3) and colour (type 4) tracks.
class CSequenceParameterTrack final : public CSequenceBaseTrack
{
public:
    explicit CSequenceParameterTrack(int32_t type);
    ~CSequenceParameterTrack() override;

    bool IsColour() const { return m_type == TRACK_COLOUR; }
    // A real track's channel, or a colour track's packed word (as the bits
    // of the float written to out).
    bool GetValue(int32_t channel, float* out, float head, float length);
    bool GetColour(uint32_t* out, float head, float length);
    bool GetChannelValue(int32_t channel, float* out, float head, float length);
    void BuildChannelCache(int32_t channel, float length);
    bool IntegrateChannel(int32_t channel, float* out, float from, float to);
    bool IsStoreModifiedSince(int32_t stamp);
    int32_t GetStoreStamp() const;
    // Appends a point to row c.
    void AppendPoint(int32_t channel, float time, float value);

    int32_t m_interpolation = 0;
    // Rows: null for one never requested; the points are the row's.
    TArray<TArray<CachePoint>*> m_rows;
};

// The interpolated frame of a sprite-frames track at a head; -1 without a key.
float SpriteFramesTrack_GetFrameAt(CSequenceBaseTrack* track, float head);
// The image index that a sprite-frames key shows (its first channel's); -1
// for no key or a key without sprite-frames data.
float SpriteFramesKey_ImageIndex(const Keyframe* key);

// --- Animation curves ---

class CCurvePoint final : public CSequenceBaseClass
{
public:
    CCurvePoint();
    float m_posx = 0.0f;
    float m_value = 0.0f;
    float m_inHandleX = 0.0f, m_inHandleY = 0.0f;
    float m_outHandleX = 0.0f, m_outHandleY = 0.0f;
};

constexpr int32_t CURVE_LINEAR = 0;
constexpr int32_t CURVE_CATMULL_ROM = 1;
constexpr int32_t CURVE_BEZIER = 2;
// The most points the bake of a curved kind makes; past it the samples
// between two control points are fewer than "iterations" asks.
constexpr int32_t CURVE_MAX_BAKED_POINTS = 1 << 20;

class CAnimCurveChannel final : public CSequenceBaseClass
{
public:
    CAnimCurveChannel();
    ~CAnimCurveChannel() override;
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void PropagateChanges() override;

    // The baked list brought up to date (bake when empty, re-bake when a
    // point changed since the channel's stamp).
    void UpdateBake();
    void Bake();
    float Evaluate(float x);
    void SetName(const char* name);
    void SetPoints(CCurvePoint* const* points, int32_t count);

    char* m_name = nullptr; // owned
    int32_t m_type = CURVE_LINEAR;
    int32_t m_iterations = 16;
    TArray<CCurvePoint*> m_points;
    TArray<CachePoint> m_baked; // (x, value)
};

class CAnimCurve final : public CSequenceBaseClass
{
public:
    CAnimCurve();
    ~CAnimCurve() override;
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void PropagateChanges() override;
    void SetName(const char* name);
    void SetChannels(CAnimCurveChannel* const* channels, int32_t count);

    int32_t m_id = -1;
    char* m_name = nullptr; // owned
    TArray<CAnimCurveChannel*> m_channels;
    bool m_gameData = false;

protected:
    void LeaveTables() override;
};

// --- Sequences ---

class CSequence final : public CSequenceBaseClass
{
public:
    CSequence();
    ~CSequence() override;
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;

    void SetName(const char* name);
    // Appended as the new last top-level track.
    void AppendTrack(CSequenceBaseTrack* track);
    void ClearTracks();
    // The loop-mode rule on a head position.
    void WrapHeadPosition(float* head, float* direction, bool* finished, bool* wrapped) const;
    // The object indices its instance tracks use, each once (sequence_get_objects).
    void GetObjects(TArray<int32_t>& out) const;

    int32_t m_id = 0;
    char* m_name = nullptr; // owned
    int32_t m_loopMode = SEQUENCE_PLAY_ONCE;
    float m_playbackSpeed = 30.0f;
    int32_t m_playbackSpeedType = 0; // 0 frames per second, 1 frames per game frame
    float m_length = 0.0f;
    float m_xorigin = 0.0f, m_yorigin = 0.0f;
    float m_volume = 1.0f;
    bool m_gameData = false;
    CKeyFrameStore* m_messageKeys;
    CKeyFrameStore* m_momentKeys;
    CSequenceBaseTrack* m_firstTrack = nullptr;
    CSequenceBaseTrack* m_lastTrack = nullptr;
    int32_t m_eventFunctionCount = 0;
    OpenHashMap<int32_t, int32_t>* m_eventFunctions; // event index -> function index; owned

protected:
    void LeaveTables() override;
};

// The wrap of a position into [0, m) as sequences use it: x itself for m <= 0.
float Sequence_PositiveMod(float x, float m);

// --- Evaluation nodes ---

class TrackEvalNode final : public CSequenceBaseClass
{
public:
    TrackEvalNode();
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    // matrix = T(-origin) x S x R x T(pos).
    void BuildMatrix();

    CSequenceBaseTrack* m_track = nullptr;
    float m_matrix[16] = {};
    float m_lastHeadPosition = -1.0f;
    int32_t m_setFlags = 0;
    int32_t m_heldParameters = 0;
    int32_t m_parameterBits = 0;
    float m_posx = 0.0f, m_posy = 0.0f;
    float m_rotation = 0.0f;
    float m_scalex = 1.0f, m_scaley = 1.0f;
    float m_colorMultiply[4] = {1.0f, 1.0f, 1.0f, 1.0f}; // red, green, blue, alpha
    float m_colorAdd[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float m_xorigin = 0.0f, m_yorigin = 0.0f;
    float m_gain = 1.0f, m_pitch = 1.0f;
    float m_falloff = 0.0f;
    float m_width = 0.0f, m_height = 0.0f;
    float m_imageIndex = 0.0f;
    float m_imageSpeed = 1.0f;
    float m_speedFramePosition = 0.0f;
    int32_t m_result = 0;                 // sprite, emitter or instance id by track type
    CSequence* m_resultSequence = nullptr; // sequence tracks
    int32_t m_soundIndex = 0;
    int32_t m_sequenceId = 0;
    TrackEvalNode* m_next = nullptr;
    TrackEvalNode* m_parent = nullptr;
    TrackEvalNode* m_activeTracks = nullptr;
};

// out = T(-origin) x S(scale) x R(angle about z, degrees) x T(position), as
// row vectors: the placement of a node, an element or a sequence.
void Sequence_PlacementMatrix(float out[16], float xorigin, float yorigin, float xscale, float yscale,
                              float angle, float x, float y);

// Node setFlags.
constexpr int32_t NODE_SET_XORIGIN = 0x1;
constexpr int32_t NODE_SET_YORIGIN = 0x2;
constexpr int32_t NODE_SET_IMAGE_SPEED = 0x4;
constexpr int32_t NODE_SET_IMAGE_INDEX = 0x8;
constexpr int32_t NODE_SET_WIDTH = 0x10;
constexpr int32_t NODE_SET_HEIGHT = 0x20;

// Parameter groups (bits of parameterBits).
constexpr int32_t PARAM_GAIN = 0x20;
constexpr int32_t PARAM_PITCH = 0x40;
constexpr int32_t PARAM_FALLOFF = 0x80;
constexpr int32_t PARAM_BLEND_ADD = 0x200;
constexpr int32_t PARAM_POSITION = 0x4000;
constexpr int32_t PARAM_SCALE = 0x8000;
constexpr int32_t PARAM_ORIGIN = 0x10000;
constexpr int32_t PARAM_IMAGE_SPEED = 0x20000;
constexpr int32_t PARAM_IMAGE_INDEX = 0x40000;
constexpr int32_t PARAM_ROTATION = 0x80100;
constexpr int32_t PARAM_BLEND_MULTIPLY = 0x100400;
constexpr int32_t PARAM_WIDTH = 0x400000;
constexpr int32_t PARAM_HEIGHT = 0x800000;

// Fills the node from the track's parameter subtracks at the head.
void Sequence_ApplyParameterTracks(CSequenceBaseTrack* track, TrackEvalNode* node, int32_t mask, float head,
                                   float length);
// The key of a store covering the head, with the end rule: the last key
// still counts at a head equal to the length when it ends exactly there.
Keyframe* Sequence_KeyAtHead(const CKeyFrameStore* store, float head, float length);
