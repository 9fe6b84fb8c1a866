// The sequence manager: the sequence table, the sequence-instance table and
// the map from track id to track; sequence instances (a sequence playing on
// a layer element) with the sounds, emitters and game instances their tracks
// brought into being; the animation-curve table; the track path stack that
// names one key channel at one place in the nesting; and the audio services
// the sequences reach through (the audio layer installs them).
#pragma once

#include "Files/TimeLine/Sequence_Object.h"

#include <cstdint>
#include <type_traits>

class CInstance;
class GCHeldObjects;
class CLayerSequenceElement;
class CRoom;

// --- Track paths ---

// A copy of the track path stack: the sequence played, every track entered,
// and for nested sequences their keyframe, key data and sequence, ending
// with the keyframe and key data of one channel.
struct SequenceTrackPath
{
    TArray<uint64_t> refs; // the objects' addresses
    uint32_t hash = 0;     // 31 bits
};

// The one track path stack; every walk leaves it as it found it.
void SequencePath_Push(const void* ref);
void SequencePath_Pop();
int32_t SequencePath_Depth();
void SequencePath_Truncate(int32_t depth);
// The objects on the stack appended to out (a walk keeps what it entered
// from the collector while game code runs under it); false when out had no
// room for them.
bool SequencePath_AppendObjects(GCHeldObjects& out);
// Pops back to the depth it was made at, also when an error unwinds.
class SequencePathScope
{
public:
    SequencePathScope() : m_depth(SequencePath_Depth()) {}
    ~SequencePathScope() { SequencePath_Truncate(m_depth); }
    SequencePathScope(const SequencePathScope&) = delete;
    SequencePathScope& operator=(const SequencePathScope&) = delete;

private:
    int32_t m_depth;
};
// Nested sequences (and the parts of clip masks) are walked at most this
// deep: a sequence that contains itself stops there instead of recursing
// without end. Below one outermost entry at most SEQUENCE_MAX_NESTED_ENTRIES
// entries are made, so that a sequence holding itself on several tracks
// does not multiply the walk level by level. Enter is false (and nothing is
// entered) at either limit; every Enter that gave true is left.
constexpr int32_t SEQUENCE_MAX_NESTING = 16;
constexpr int32_t SEQUENCE_MAX_NESTED_ENTRIES = 1024;
bool Sequence_EnterNested();
void Sequence_LeaveNested();

// The keys of a sequence track's store met between the previous head and
// the head (not inclusive, not wrapped, the sequence's absolute speed as the
// step; none while the head moves back) that cover the head, truncated, and
// name a live sequence. visit(key, nested, span) runs for each with the key,
// its key data and the nested sequence on the track path; the span runs to
// the next key (or the sequence's end) for a stretched key, else it is the
// key's length.
using NestedKeyVisit = void (*)(void* user, Keyframe* key, CSequence* nested, float span);
void Sequence_VisitNestedKeys(const CKeyFrameStore* store, const CSequence* sequence, float head,
                              float previousHead, float direction, NestedKeyVisit visit, void* user);
template <typename F>
void Sequence_VisitNestedKeys(const CKeyFrameStore* store, const CSequence* sequence, float head,
                              float previousHead, float direction, F&& visit)
{
    using Fn = std::remove_reference_t<F>;
    Sequence_VisitNestedKeys(
        store, sequence, head, previousHead, direction,
        [](void* user, Keyframe* key, CSequence* nested, float span)
        { (*static_cast<Fn*>(user))(key, nested, span); },
        &visit);
}

// Every used channel of a keyframe, in slot order, visited as visit(data)
// with the key data on the track path stack; the channel map is read afresh
// at each step, as the scripts a visit runs may replace it.
template <typename F> void Sequence_ForEachChannel(Keyframe* key, F&& visit)
{
    for (int32_t s = 0; key->m_channels != nullptr && s < key->m_channels->Capacity(); ++s)
    {
        const KeyChannelMap::Entry* e = key->m_channels->EntryAt(s);
        if (e == nullptr || e->hash == 0 || e->value == nullptr)
            continue;
        CTrackKeyBase* data = e->value;
        SequencePathScope scope;
        SequencePath_Push(data);
        visit(data);
    }
}

// The same over every key of a store (none for no store), in key order, as
// visit(key, data) with the keyframe on the path stack too.
template <typename F> void Sequence_ForEachKeyChannel(CKeyFrameStore* store, F&& visit)
{
    for (int32_t i = 0; store != nullptr && i < store->GetNumKeys(); ++i)
    {
        Keyframe* key = store->Key(i);
        if (key == nullptr)
            continue;
        SequencePathScope scope;
        SequencePath_Push(key);
        Sequence_ForEachChannel(key, [&](CTrackKeyBase* data) { visit(key, data); });
    }
}

// --- Sequence instances ---

struct SequenceSoundEntry
{
    SequenceTrackPath path;
    int32_t sound = -1;
    int32_t startedDirection = 1;
    int32_t emitter = -1;
};

struct SequenceInstanceEntry
{
    SequenceTrackPath path;
    const CInstanceTrackKey* keyData = nullptr; // compared, never followed
    int32_t objectOverride = -1;
    int32_t instanceId = -1;
    bool owned = false;
};

class CSequenceInstance final : public CSequenceBaseClass
{
public:
    CSequenceInstance();
    ~CSequenceInstance() override;
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;

    CSequence* Sequence() const;
    // The sound or instance entry of the path on the stack now; null when none.
    SequenceSoundEntry* FindSound();
    SequenceInstanceEntry* FindInstanceEntry();

    void InstantiateTracks(CSequenceBaseTrack* first, int32_t objectFilter, int32_t replacement,
                           int32_t layerId);
    void CreateAudioEmitters(CSequenceBaseTrack* first);
    void Pause();
    void Resume();
    void AttachInstances(bool attach);
    void StopSounds();
    void FreeAudio();
    void ReleaseInstances();
    void DestroySoundMap();

    int32_t m_instanceIndex = -1;
    TrackEvalNode* m_activeTracks = nullptr;
    int32_t m_sequenceIndex = -1;
    float m_headPosition = 0.0f;
    float m_prevHeadPosition = 0.0f;
    float m_headDirection = 1.0f;
    float m_speedScale = 1.0f;
    float m_volume = 1.0f;
    bool m_paused = false;
    bool m_finished = false;
    bool m_instantiated = false;
    bool m_wrapped = false;
    int32_t m_cachedElementId = -1;
    TArray<SequenceSoundEntry*> m_sounds;       // owned entries
    TArray<SequenceInstanceEntry*> m_instances; // owned entries

protected:
    void LeaveTables() override;
};

// --- Tables ---

// A new sequence in the first empty slot of the sequence table (its id is
// that slot), rooted.
CSequence* SequenceManager_NewSequence();
// The sequence in that slot; null outside the table or for an empty slot.
CSequence* SequenceManager_GetSequence(int32_t index);
bool SequenceManager_ContainsSequence(const CSequence* sequence);
// Empties the sequence's slot and unroots it (the collector frees it).
void SequenceManager_RemoveSequence(CSequence* sequence);
int32_t SequenceManager_SequenceCapacity();
CSequence* SequenceManager_FindByName(const char* name);

CSequenceInstance* SequenceManager_NewInstance();
CSequenceInstance* SequenceManager_GetInstance(int32_t index);
// Lets the instances it made go (destroying those it owns), frees its
// audio, empties its slot and unroots it.
void SequenceManager_RemoveInstance(CSequenceInstance* instance);

// The track map.
void SequenceManager_AddTrack(CSequenceBaseTrack* track);
void SequenceManager_RemoveTrack(CSequenceBaseTrack* track);
CSequenceBaseTrack* SequenceManager_FindTrack(int32_t id);

// Unroots every sequence and instance and empties both tables.
void SequenceManager_Clear();

bool Sequence_Exists(int32_t index);
const char* Sequence_GetName(int32_t index);
int32_t Sequence_Find(const char* name);

// The animation-curve table.
CAnimCurve* AnimCurveManager_NewCurve();
CAnimCurve* AnimCurveManager_GetCurve(int32_t index);
int32_t AnimCurveManager_Capacity();
bool AnimCurveManager_Contains(const CAnimCurve* curve);
void AnimCurveManager_Remove(CAnimCurve* curve);
CAnimCurve* AnimCurveManager_FindByName(const char* name);
void AnimCurveManager_Clear();
bool AnimCurve_Exists(int32_t index);
const char* AnimCurve_GetName(int32_t index);
int32_t AnimCurve_Find(const char* name);

// Shutdown: both tables and the curve table emptied, every sequence and
// curve left to the collector; with releaseAudio the instances' sounds stop
// and their emitters are freed first (otherwise they are only forgotten).
void Sequence_FreeAll(bool releaseAudio = true);

// --- Layer elements ---

// Starts the element's sequence instance in the room and runs its
// "event_create"; false (with the message) when none can be made.
bool Sequence_CreateElementInstance(CRoom* room, CLayerSequenceElement* element);
// Runs "event_clean_up" and removes the element's instance.
void Sequence_ReleaseElementInstance(CRoom* room, CLayerSequenceElement* element);
// The sequence instance of an element (null when it has none).
CSequenceInstance* Sequence_ElementInstance(const CLayerSequenceElement* element);
// The id of the running room's element that plays the instance (cached,
// verified on each call); -1 when none does.
int32_t Sequence_InstanceElementId(CSequenceInstance* instance);

// --- Audio, reached through the audio layer ---

struct SequenceAudioServices
{
    int32_t (*createEmitter)() = nullptr;
    void (*freeEmitter)(int32_t emitter) = nullptr;
    void (*setEmitterPosition)(int32_t emitter, float x, float y, float z) = nullptr;
    void (*setEmitterGain)(int32_t emitter, float gain) = nullptr;
    void (*setEmitterPitch)(int32_t emitter, float pitch) = nullptr;
    int32_t (*playSound)(int32_t emitter, int32_t sound, int32_t loop, float priority) = nullptr;
    void (*stopSound)(int32_t id) = nullptr;
    bool (*isPaused)(int32_t id) = nullptr;
    void (*pauseSound)(int32_t id) = nullptr;
    void (*resumeSound)(int32_t id) = nullptr;
    void (*setTrackPos)(int32_t id, float seconds) = nullptr;
};
extern SequenceAudioServices g_SequenceAudio;
