// The sequence and instance tables, the track map, the track path stack,
// sequences, sequence instances (instantiating their tracks, pausing,
// resuming, letting go), evaluation nodes and the sequence elements of
// layers.
#include "Files/TimeLine/Sequence_Manager.h"

#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_GCHeld.h"
#include "Files/Code/Code_Walk.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_Command.h"
#include "Files/TimeLine/Sequence_Events.h"
#include "Files/TimeLine/Sequence_Script.h"
#include "Platform/MemoryManager.h"

#include <cmath>
#include <cstring>

// Keeps sequences and their playing instances in slot tables whose indexes serve as ids, and keeps
// each placed object as a collector root until it leaves its table. Walks over track trees push
// what they enter onto one shared path stack, and a hashed copy of that stack is the key under
// which an instance finds the sound or object instance of a channel. Lookups by path therefore
// need the stack built just as it was when the entry was taken. A layer element creates an
// instance, links to it and runs event 0; release runs event 12, lets object instances and audio
// go, then empties the slot.
SequenceAudioServices g_SequenceAudio;

namespace
{

using TrackMap = OpenHashMap<int32_t, CSequenceBaseTrack*>;

// Leaving objects null their slot and nothing is shifted, so an index stays right for as long as
// its object is in the table. The two counts are of filled slots, not of array length.
struct Tables
{
    TArray<CSequence*> sequences;
    int32_t sequenceCount = 0;
    TArray<CSequenceInstance*> instances;
    int32_t instanceCount = 0;
    TrackMap* tracks = nullptr; // made on first use
};
Tables g_tables;

// Holds plain addresses as integers, so the stack by itself keeps nothing alive;
// SequencePath_AppendObjects hands its entries on as objects.
TArray<uint64_t> g_pathStack;

TrackMap& Tracks()
{
    // Only adding a track comes through here; finding and removing test the pointer themselves and
    // so never make the map.
    if (g_tables.tracks == nullptr)
        g_tables.tracks = new TrackMap(128);
    return *g_tables.tracks;
}

// A new entry in the first empty slot, the table doubled (1 when empty)
// when full; the slot, or -1.
template <typename T> int32_t Place(TArray<T*>& table, int32_t& live, T* entry)
{
    // Equal numbers mean there is no hole. A third entry in a full table of 2 grows it to 4 and
    // takes slot 2.
    if (live == table.Count())
    {
        const int32_t grown = table.Count() != 0 ? table.Count() * 2 : 1;
        // A failed Add ends the growth early. Slots added before it are still usable; with none,
        // the search below finds no hole and -1 is returned.
        while (table.Count() < grown)
        {
            if (table.Add(nullptr) == nullptr)
                break;
        }
    }
    // The lowest hole wins, so indexes are reused: if slot 1 of 4 was emptied, the next entry
    // becomes number 1. An index kept from before may then name a different object.
    for (int32_t i = 0; i < table.Count(); ++i)
    {
        if (table[i] == nullptr)
        {
            table[i] = entry;
            ++live;
            return i;
        }
    }
    return -1;
}

// Compares pointers only and never reads through the entry. Null is refused first because it would
// match an empty slot.
template <typename T> int32_t SlotIn(const TArray<T*>& table, const T* entry)
{
    if (entry == nullptr)
        return -1;
    for (int32_t i = 0; i < table.Count(); ++i)
    {
        if (table[i] == entry)
            return i;
    }
    return -1;
}

// How deep the walks have gone into nested sequences, and how many entries
// were made since the outermost one.
int32_t g_nesting = 0;
int32_t g_nestedEntries = 0;

// Leaves only what it really entered, as a refused entry did not raise the depth. Copying is
// barred because two copies would leave twice.
struct NestScope
{
    bool entered;
    NestScope() : entered(Sequence_EnterNested()) {}
    ~NestScope()
    {
        if (entered)
            Sequence_LeaveNested();
    }
    NestScope(const NestScope&) = delete;
    NestScope& operator=(const NestScope&) = delete;
};

} // namespace

// Two limits are needed. The depth stops a sequence that contains itself; the running total stops
// wide nesting, where two nested keys per level double the work at each level. Leaving does not
// lower the total, which starts again only with the next outermost entry. After false,
// Sequence_LeaveNested must not be called.
bool Sequence_EnterNested()
{
    if (g_nesting == 0)
        g_nestedEntries = 0;
    if (g_nesting >= SEQUENCE_MAX_NESTING || g_nestedEntries >= SEQUENCE_MAX_NESTED_ENTRIES)
        return false;
    ++g_nesting;
    ++g_nestedEntries;
    return true;
}

void Sequence_LeaveNested()
{
    // Sequence_FreeAll sets the depth to 0, so a scope still open at that time must not take it
    // below.
    if (g_nesting > 0)
        --g_nesting;
}

// Takes the nested-sequence keys met between the previous and the present head, and visits those
// the head is now inside. During a visit the key, its data and the nested sequence are on top of
// whatever path the caller had already pushed.
void Sequence_VisitNestedKeys(const CKeyFrameStore* store, const CSequence* sequence, float head,
                              float previousHead, float direction, NestedKeyVisit visit, void* user)
{
    if (store == nullptr)
        return;
    const float speed = sequence->m_playbackSpeed;
    int32_t first[2], last[2];
    // The speed goes in without its sign, so a negative speed has to turn the direction instead:
    // speed -2 with direction 1 is searched as speed 2, direction -1.
    if (!store->FindKeysInRange(sequence->m_loopMode, first, last, false, false, std::fabs(speed),
                                sequence->m_length, previousHead, head,
                                speed < 0.0f ? -direction : direction))
        return;
    // The test below uses whole frames. A key at 4 with length 5.5 ends at 9.5, and a head of 9.6
    // still counts as inside because it is tested as 9.
    const float h = std::trunc(head);
    for (int k = 0; k < 2; ++k)
    {
        // A range met going backward (first above last) visits no key.
        if (first[k] < 0 || first[k] > last[k])
            continue;
        for (int32_t i = first[k]; i <= last[k]; ++i)
        {
            Keyframe* key = store->Key(i);
            // Only the first channel is looked at, and checking its kind is what makes the cast to
            // a sequence key valid.
            const CTrackKeyBase* data = key != nullptr ? key->FirstChannel() : nullptr;
            if (data == nullptr || data->m_keyKind != TRACK_SEQUENCE)
                continue;
            CSequence* nested =
                SequenceManager_GetSequence(static_cast<const CSequenceTrackKey*>(data)->m_sequence);
            if (nested == nullptr)
                continue;
            // Declared inside the loop, so one key's three entries are gone before the next key
            // pushes its own.
            SequencePathScope scope;
            SequencePath_Push(key);
            SequencePath_Push(data);
            SequencePath_Push(nested);
            float span = key->m_length;
            if (key->m_stretch)
            {
                // A stretched key lasts until the next key, or to the end of the sequence if it is
                // the last. At time 10 with the next key at 25 the span is 15; as the last key in
                // a length of 60 it is 50.
                const Keyframe* next = store->Key(i + 1);
                span = (next != nullptr ? next->m_time : sequence->m_length) - key->m_time;
            }
            // The end is exclusive: where one key ends at 25 and another starts there, a head of
            // 25 is inside the second only.
            if (key->m_time <= h && h < key->m_time + span)
                visit(user, key, nested, span);
        }
    }
}

// --- Track paths ---

void SequencePath_Push(const void* ref)
{
    g_pathStack.Add(uint64_t(reinterpret_cast<uintptr_t>(ref)));
}

void SequencePath_Pop()
{
    if (g_pathStack.Count() > 0)
        g_pathStack.RemoveAt(g_pathStack.Count() - 1);
}

int32_t SequencePath_Depth()
{
    return g_pathStack.Count();
}

// Puts the stack back to a depth read earlier with SequencePath_Depth, however many entries were
// pushed since. A stack already that short is left alone.
void SequencePath_Truncate(int32_t depth)
{
    while (g_pathStack.Count() > depth)
        g_pathStack.RemoveAt(g_pathStack.Count() - 1);
}

// Passes the entries on from the bottom up. The addresses were pushed as untyped pointers and are
// read back as ZrObjectBase, so only objects whose ZrObjectBase part lies at their own address may
// be pushed.
bool SequencePath_AppendObjects(GCHeldObjects& out)
{
    return out.AppendFilled(g_pathStack.Count(),
                            [](ZrObjectBase** places)
                            {
                                for (int32_t i = 0; i < g_pathStack.Count(); ++i)
                                    places[i] = reinterpret_cast<ZrObjectBase*>(uintptr_t(g_pathStack[i]));
                            });
}

namespace
{

uint32_t StackHash()
{
    return SequenceTrackMap_KeyHash(g_pathStack.Data(), g_pathStack.Count()) & 0x7FFFFFFFu;
}

// The hash rejects most mismatches cheaply and the full comparison settles the rest. The hash
// given must come from StackHash, since the stored one has its top bit masked off too.
bool StackEquals(const SequenceTrackPath& path, uint32_t hash)
{
    return path.hash == hash && SequenceTrackMap_KeyEqual(path.refs.Data(), path.refs.Count(),
                                                          g_pathStack.Data(), g_pathStack.Count());
}

// Copies the stack, because the walk takes its entries back while the path has to last as long as
// its entry.
void TakeStack(SequenceTrackPath& path)
{
    path.refs.Clear();
    path.refs.Append(g_pathStack.Data(), g_pathStack.Count());
    path.hash = StackHash();
}

} // namespace

// --- Sequences ---

CSequence::CSequence()
    : m_messageKeys(new CKeyFrameStore(KEY_MESSAGE)), m_momentKeys(new CKeyFrameStore(KEY_MOMENT)),
      m_eventFunctions(new OpenHashMap<int32_t, int32_t>(128))
{
    m_kind = OBJECT_KIND_SEQUENCE;
    // The initialiser list set both pointers without telling the collector, so the two references
    // are reported here.
    GC_WriteBarrier(this, m_messageKeys);
    GC_WriteBarrier(this, m_momentKeys);
    Sequence_AttachScriptClass(this);
}

// Frees only the function map and the name. The key stores and tracks are collected objects, kept
// through Mark, and must not be deleted here.
CSequence::~CSequence()
{
    delete m_eventFunctions;
    MemFree(m_name);
}

bool CSequence::Mark(uint32_t* bitmap, int32_t bitCount)
{
    if (!ZrObjectBase::Mark(bitmap, bitCount))
        return false;
    GC_MarkObject(m_messageKeys, false);
    GC_MarkObject(m_momentKeys, false);
    for (CSequenceBaseTrack* t = m_firstTrack; t != nullptr; t = t->m_nextSibling)
        GC_MarkObject(t, false);
    return true;
}

// Searches by pointer, so a sequence that was already removed finds no slot and neither the count
// nor the root is taken back twice.
void CSequence::LeaveTables()
{
    const int32_t slot = SlotIn(g_tables.sequences, this);
    if (slot < 0)
        return;
    g_tables.sequences[slot] = nullptr;
    --g_tables.sequenceCount;
    GC_RemoveRoot(this);
    Walk_Changed(Walked::Sequences);
}

void CSequence::SetName(const char* name)
{
    Sequence_SetText(m_name, name);
}

void CSequence::AppendTrack(CSequenceBaseTrack* track)
{
    track->m_ownerSequence = this;
    SequenceTrackList_Append(m_firstTrack, m_lastTrack, track);
    GC_WriteBarrier(this, track);
}

void CSequence::ClearTracks()
{
    SequenceTrackList_Clear(m_firstTrack, m_lastTrack, this);
}

// Brings x into 0 up to but not including m, also for negative x. With m = 10, -3 gives -3, then
// 7, then 7; 13 gives 3, then 13, then 3, which is why the outer fmod is needed. An m that is
// zero, negative or NaN returns x unchanged.
float Sequence_PositiveMod(float x, float m)
{
    if (!(m > 0.0f))
        return x;
    return std::fmod(std::fmod(x, m) + m, m);
}

// Brings a head that ran past either end back into the sequence as the loop mode asks. The
// finished flag is reset on entry, but the wrapped flag is only ever set, so the caller must clear
// it first.
void CSequence::WrapHeadPosition(float* head, float* direction, bool* finished, bool* wrapped) const
{
    *finished = false;
    const float length = m_length;
    float h = *head;
    // NaN fails the range tests below, which in the looping modes would report a wrap that did not
    // happen.
    if (std::isnan(h))
        return;
    switch (m_loopMode)
    {
    case SEQUENCE_PINGPONG:
    {
        if (h >= 0.0f && h < length)
            return;
        // With length 10, a head of 12 has passed one length, which is odd, so it lands on 10 - 2
        // = 8 going backward. A head of 23 has passed two and lands on 3 going forward. A head of
        // -2 is mirrored to 2 going forward.
        const float a = std::fabs(h);
        // The parity of the number of lengths passed; none for a length of 0.
        const double lengths = length > 0.0f ? std::trunc(double(a) / double(length)) : 0.0;
        const bool odd = std::isfinite(lengths) && std::fmod(lengths, 2.0) == 1.0;
        const float d = Sequence_PositiveMod(a, length);
        if (odd)
        {
            *head = length - d;
            *direction = -1.0f;
        }
        else
        {
            *head = d;
            *direction = 1.0f;
        }
        *wrapped = true;
        return;
    }
    case SEQUENCE_LOOP:
        // With length 10, a head of 12 becomes 2 and a head of -3 becomes 7. The direction is
        // kept.
        if (h >= 0.0f && h < length)
            return;
        *wrapped = true;
        *head = Sequence_PositiveMod(h, length);
        return;
    case SEQUENCE_PLAY_ONCE:
        // The head is clamped whichever way it moves, but playback ends only when it moves
        // outward: a head at 0 going forward is a start, not an end.
        if (h <= 0.0f)
        {
            *head = 0.0f;
            if (*direction < 0.0f)
                *finished = *wrapped = true;
        }
        else if (h >= length)
        {
            *head = length;
            if (*direction > 0.0f)
                *finished = *wrapped = true;
        }
        return;
    default:
        return;
    }
}

// --- Evaluation nodes ---

TrackEvalNode::TrackEvalNode()
{
    m_kind = OBJECT_KIND_TRACK_EVAL_NODE;
    Sequence_AttachScriptClass(this);
}

// A node keeps its parent as well as its next node, so holding any one node also holds the chain
// above it.
bool TrackEvalNode::Mark(uint32_t* bitmap, int32_t bitCount)
{
    if (!ZrObjectBase::Mark(bitmap, bitCount))
        return false;
    if (m_track != nullptr)
    {
        GC_MarkObject(m_track, false);
        if (m_track->m_type == TRACK_SEQUENCE && m_resultSequence != nullptr)
            GC_MarkObject(m_resultSequence, false);
    }
    if (m_next != nullptr)
        GC_MarkObject(m_next, false);
    if (m_parent != nullptr)
        GC_MarkObject(m_parent, false);
    if (m_activeTracks != nullptr)
        GC_MarkObject(m_activeTracks, false);
    return true;
}

// Builds the matrix from the origin shift, the scale and the rotation. The position is added to
// the translation terms after the products, so neither scale nor rotation affects it.
void Sequence_PlacementMatrix(float out[16], float xorigin, float yorigin, float xscale, float yscale,
                              float angle, float x, float y)
{
    Matrix4x4 m;
    m.SetIdentity();
    m.m[12] = 0.0f - xorigin; // +0 for no origin
    m.m[13] = 0.0f - yorigin;
    Matrix4x4 scale;
    scale.SetIdentity();
    scale.m[0] = xscale;
    scale.m[5] = yscale;
    Matrix4x4::Multiply(m, m, scale);
    Matrix4x4 rotation;
    rotation.SetRotationZ(angle);
    Matrix4x4::Multiply(m, m, rotation);
    m.m[12] += x;
    m.m[13] += y;
    memcpy(out, m.m, sizeof(m.m));
}

void TrackEvalNode::BuildMatrix()
{
    Sequence_PlacementMatrix(m_matrix, m_xorigin, m_yorigin, m_scalex, m_scaley, m_rotation, m_posx, m_posy);
}

// --- Sequence instances ---

CSequenceInstance::CSequenceInstance()
{
    m_kind = OBJECT_KIND_SEQUENCE_INSTANCE;
    Sequence_AttachScriptClass(this);
}

// Frees the entry records only. Emitters and object instances must have been let go before,
// through LeaveTables or SequenceManager_RemoveInstance.
CSequenceInstance::~CSequenceInstance()
{
    for (SequenceSoundEntry* e : m_sounds)
        delete e;
    for (SequenceInstanceEntry* e : m_instances)
        delete e;
}

// Looked up by index each time, so the result is null once the sequence has left its table and
// callers have to check it.
CSequence* CSequenceInstance::Sequence() const
{
    return SequenceManager_GetSequence(m_sequenceIndex);
}

bool CSequenceInstance::Mark(uint32_t* bitmap, int32_t bitCount)
{
    if (!ZrObjectBase::Mark(bitmap, bitCount))
        return false;
    if (CSequence* sequence = Sequence())
        GC_MarkObject(sequence, false);
    if (m_activeTracks != nullptr)
        GC_MarkObject(m_activeTracks, false);
    // Entries hold only ids, which the collector cannot follow, so each one is turned into its
    // instance here. An id of -1 means nothing has been made for the entry.
    for (const SequenceInstanceEntry* e : m_instances)
    {
        if (e->instanceId >= 0)
        {
            if (CInstance* instance = InstanceIdMap_Find(e->instanceId))
                GC_MarkObject(instance, false);
        }
    }
    return true;
}

void CSequenceInstance::LeaveTables()
{
    // Comes before the slot search, so an instance that is no longer in the table still frees its
    // emitters and sound entries. The object instances are not released on this path.
    DestroySoundMap();
    const int32_t slot = SlotIn(g_tables.instances, this);
    if (slot < 0)
        return;
    g_tables.instances[slot] = nullptr;
    --g_tables.instanceCount;
    GC_RemoveRoot(this);
    Walk_Changed(Walked::Sequences);
}

// Finds the sound of the channel whose path is on the stack now. The path is needed because a
// nested sequence used by two keys shares its tracks and channels, and only the way there tells
// the two uses apart.
SequenceSoundEntry* CSequenceInstance::FindSound()
{
    const uint32_t hash = StackHash();
    for (SequenceSoundEntry* e : m_sounds)
    {
        if (StackEquals(e->path, hash))
            return e;
    }
    return nullptr;
}

// Same lookup as FindSound, over the object instance entries; null when this path has none yet.
SequenceInstanceEntry* CSequenceInstance::FindInstanceEntry()
{
    const uint32_t hash = StackHash();
    for (SequenceInstanceEntry* e : m_instances)
    {
        if (StackEquals(e->path, hash))
            return e;
    }
    return nullptr;
}

namespace
{

// The id map can still return an instance that is marked dead, so the flag is tested as well and a
// dead instance counts as none.
CInstance* LiveInstance(int32_t id)
{
    if (id < 0)
        return nullptr;
    CInstance* instance = InstanceIdMap_Find(id);
    if (instance == nullptr || (instance->m_instanceFlags & INSTANCE_DEAD) != 0)
        return nullptr;
    return instance;
}

// An instance of the object for a sequence instance, at (0, 0); null for an
// object that does not exist (nothing is made of another asset).
CInstance* CreateFor(CSequenceInstance* owner, int32_t object, int32_t layerId)
{
    if (!Object_Exists(object))
        return nullptr;
    // A layer id of -1 means that no layer was given, and the instance is then made at depth 0.
    if (layerId != -1)
        return Command_CreateInstanceLayer(object, layerId, owner, 0.0f, 0.0f);
    return Command_CreateInstanceDepth(object, 0, owner, 0.0f, 0.0f);
}

// Every channel of one key kind in the keys of a track's store (the end of
// its link chain), each visited with its keyframe and key data on the path
// stack.
template <typename F> void ForEachKeyData(CSequenceBaseTrack* track, int32_t kind, F&& visit)
{
    Sequence_ForEachKeyChannel(track->GetLinkedKeyframeStore(),
                               [&](Keyframe*, CTrackKeyBase* data)
                               {
                                   // Visitors cast the data to the key type of this kind, and this
                                   // test is what makes the cast valid.
                                   if (data->m_keyKind == kind)
                                       visit(data);
                               });
}

// The walk over a track tree shared by the instantiation and the emitters:
// visit(track) for each track, nested sequences and clip masks entered,
// every entered object on the path stack while it is visited.
template <typename F> void WalkTracks(CSequenceBaseTrack* first, F& visit);

// Goes into nested sequences or clip parts first, then visits the track itself, then its
// subtracks. Inside a nested sequence the path reads track, keyframe, key data, nested sequence,
// inner track, so an inner channel has a different path for each key that leads to it.
template <typename F> void WalkTrack(CSequenceBaseTrack* track, F& visit)
{
    SequencePathScope scope;
    SequencePath_Push(track);
    if (track->m_type == TRACK_SEQUENCE)
    {
        ForEachKeyData(track, TRACK_SEQUENCE,
                       [&](CTrackKeyBase* data)
                       {
                           const int32_t index = static_cast<CSequenceTrackKey*>(data)->m_sequence;
                           if (index == -1)
                               return;
                           CSequence* nested = SequenceManager_GetSequence(index);
                           if (nested == nullptr)
                               return;
                           // Made per key, so a refused entry skips just this nested sequence and
                           // the walk goes on.
                           NestScope nest;
                           if (!nest.entered)
                               return;
                           SequencePath_Push(nested);
                           WalkTracks(nested->m_firstTrack, visit);
                       });
    }
    else if (track->m_type == TRACK_CLIPMASK)
    {
        auto* clip = static_cast<CSequenceClipMaskTrack*>(track);
        // One nesting entry covers both the mask and the subject; if it is refused, neither is
        // walked.
        NestScope nest;
        if (clip->m_mask != nullptr && nest.entered)
            WalkTrack(clip->m_mask, visit);
        if (clip->m_subject != nullptr && nest.entered)
            WalkTrack(clip->m_subject, visit);
    }
    visit(track);
    WalkTracks(track->m_firstSubtrack, visit);
}

template <typename F> void WalkTracks(CSequenceBaseTrack* first, F& visit)
{
    for (CSequenceBaseTrack* t = first; t != nullptr; t = t->m_nextSibling)
        WalkTrack(t, visit);
}

} // namespace

// Adds to what the list already holds and skips objects found in it, so several sequences can be
// gathered into one list. Objects are not checked for existence.
void CSequence::GetObjects(TArray<int32_t>& out) const
{
    auto visit = [&](CSequenceBaseTrack* track)
    {
        if (track->m_type != TRACK_INSTANCE)
            return;
        ForEachKeyData(track, TRACK_INSTANCE,
                       [&](CTrackKeyBase* data)
                       {
                           const int32_t object = static_cast<CInstanceTrackKey*>(data)->m_objectIndex;
                           if (object != -1 && out.IndexOf(object) < 0)
                               out.Add(object);
                       });
    };
    SequencePathScope scope;
    WalkTracks(m_firstTrack, visit);
}

// Channels whose object matches the filter (-3 matches any) get the replacement: below 10000 it is
// an object index, otherwise an existing instance id. With filter 7 and replacement 12, entries
// for object 7 get override 12 and no instance yet; a later call whose filter does not match them
// makes it. A filter of -1 matches nothing, so such a call only makes missing instances.
void CSequenceInstance::InstantiateTracks(CSequenceBaseTrack* first, int32_t objectFilter,
                                          int32_t replacement, int32_t layerId)
{
    // The walk over the tracks only decides: the Create events of the
    // instances it makes, and the Destroy events of those an override
    // replaces, run once it is done, as they may change the sequence, its
    // tracks and keys, and this instance. Entries are only ever appended
    // (and freed with the instance), so one is found again by its index.
    struct ToMake
    {
        int32_t entry;
        int32_t object;
    };
    TArray<ToMake> make;
    TArray<int32_t> replaced;
    auto visit = [&](CSequenceBaseTrack* track)
    {
        if (track->m_type != TRACK_INSTANCE)
            return;
        ForEachKeyData(track, TRACK_INSTANCE,
                       [&](CTrackKeyBase* data)
                       {
                           auto* keyData = static_cast<CInstanceTrackKey*>(data);
                           const int32_t object = keyData->m_objectIndex;
                           if (object == -1)
                               return;
                           SequenceInstanceEntry* entry = FindInstanceEntry();
                           if (objectFilter == -3 || objectFilter == object)
                           {
                               if (entry != nullptr)
                               {
                                   // The id is about to be overwritten, so an owned instance is
                                   // noted here or nothing would destroy it. An instance that was
                                   // handed in is not owned and lives on.
                                   if (entry->owned && LiveInstance(entry->instanceId) != nullptr)
                                       replaced.Add(entry->instanceId);
                                   // The path names the same channel: the entry is
                                   // reused for the override.
                               }
                               else
                               {
                                   entry = new SequenceInstanceEntry();
                                   TakeStack(entry->path);
                                   m_instances.Add(entry);
                               }
                               entry->keyData = keyData;
                               if (replacement < 10000)
                               {
                                   entry->objectOverride = replacement;
                                   entry->instanceId = -1;
                                   entry->owned = true;
                               }
                               else
                               {
                                   entry->objectOverride = -1;
                                   entry->instanceId = replacement;
                                   // The instance was made elsewhere, so ReleaseInstances will
                                   // detach it but not destroy it.
                                   entry->owned = false;
                               }
                           }
                           else if (entry != nullptr)
                           {
                               // Only an override still waiting for its instance is made. Other
                               // known entries are left alone, so repeating the call does not make
                               // a second instance of the same channel.
                               if (entry->objectOverride != -1 && entry->instanceId == -1 &&
                                   Object_Exists(entry->objectOverride))
                                   make.Add(ToMake{m_instances.IndexOf(entry), entry->objectOverride});
                           }
                           else if (Object_Exists(object))
                           {
                               auto* added = new SequenceInstanceEntry();
                               TakeStack(added->path);
                               added->keyData = keyData;
                               added->owned = true;
                               // Without the entry, the index Count() - 1 queued below would name
                               // some other channel's entry.
                               if (m_instances.Add(added) == nullptr)
                               {
                                   delete added;
                                   return;
                               }
                               make.Add(ToMake{m_instances.Count() - 1, object});
                           }
                       });
    };
    WalkTracks(first, visit);
    // This instance is kept while the events run; each step asks whether it
    // is still the manager's (a Create event may destroy its element).
    const GCRootObject self(this);
    for (int32_t i = 0; i < make.Count(); ++i)
    {
        if (SequenceManager_GetInstance(m_instanceIndex) != this)
            break;
        const ToMake& want = make[i];
        const SequenceInstanceEntry* entry = m_instances[want.entry];
        // An override made meanwhile (by an earlier Create event) wins.
        if (entry->instanceId != -1 || (entry->objectOverride != -1 && entry->objectOverride != want.object))
            continue;
        const CodeDoor createEvent;
        CInstance* made = CreateFor(this, want.object, layerId);
        // An instance that destroyed itself in its Create event is not recorded, and the entry
        // keeps its -1.
        if (made == nullptr || (made->m_instanceFlags & INSTANCE_DEAD) != 0)
            continue;
        SequenceInstanceEntry* now = m_instances[want.entry];
        if (SequenceManager_GetInstance(m_instanceIndex) == this && now->instanceId == -1)
        {
            now->instanceId = made->m_id;
            continue;
        }
        // This instance went with its element during the Create event, or
        // the entry was given another meanwhile: what was made for it goes
        // as the instances it made went.
        made->m_instanceFlags &= ~INSTANCE_OWNED_BY_SEQUENCE;
        if (made->Rare().sequenceInstance == this)
            made->RareForWrite().sequenceInstance = nullptr;
        Command_Destroy(made);
    }
    // Replaced instances go last, even when the loop above stopped early. They are looked up again
    // by id because a Create event may already have destroyed them.
    for (int32_t i = 0; i < replaced.Count(); ++i)
    {
        if (CInstance* old = LiveInstance(replaced[i]))
        {
            const CodeDoor destroyEvent;
            Command_Destroy(old);
        }
    }
}

void CSequenceInstance::CreateAudioEmitters(CSequenceBaseTrack* first)
{
    auto visit = [&](CSequenceBaseTrack* track)
    {
        if (track->m_type != TRACK_AUDIO)
            return;
        ForEachKeyData(track, TRACK_AUDIO,
                       [&](CTrackKeyBase* data)
                       {
                           if (static_cast<CAudioTrackKey*>(data)->m_soundIndex == -1)
                               return;
                           // An entry found for this path means the channel has been dealt with,
                           // so the call can be repeated. Without an audio service no entry is
                           // left behind, and a later call can still make the emitter.
                           if (FindSound() != nullptr || g_SequenceAudio.createEmitter == nullptr)
                               return;
                           const int32_t emitter = g_SequenceAudio.createEmitter();
                           if (emitter == -1)
                               return;
                           auto* entry = new SequenceSoundEntry();
                           TakeStack(entry->path);
                           entry->emitter = emitter;
                           m_sounds.Add(entry);
                       });
    };
    WalkTracks(first, visit);
}

void CSequenceInstance::Pause()
{
    if (m_paused)
        return;
    m_paused = true;
    for (const SequenceSoundEntry* e : m_sounds)
    {
        // Testing isPaused stands for the whole group: pauseSound here and resumeSound in Resume
        // are called unchecked, so the three must be set together. Sounds already paused are not
        // paused again.
        if (e->sound != -1 && g_SequenceAudio.isPaused != nullptr && !g_SequenceAudio.isPaused(e->sound))
            g_SequenceAudio.pauseSound(e->sound);
    }
    // Pausing lets the object instances act on their own. Resume does not attach them again; that
    // takes a separate AttachInstances(true).
    AttachInstances(false);
}

void CSequenceInstance::Resume()
{
    if (!m_paused)
        return;
    m_paused = false;
    for (const SequenceSoundEntry* e : m_sounds)
    {
        if (e->sound != -1 && g_SequenceAudio.isPaused != nullptr && g_SequenceAudio.isPaused(e->sound))
            g_SequenceAudio.resumeSound(e->sound);
    }
}

void CSequenceInstance::AttachInstances(bool attach)
{
    for (const SequenceInstanceEntry* e : m_instances)
    {
        CInstance* instance = LiveInstance(e->instanceId);
        if (instance == nullptr)
            continue;
        if (attach)
        {
            instance->m_instanceFlags |= INSTANCE_OWNED_BY_SEQUENCE;
            instance->RareForWrite().sequenceInstance = this;
            // The object instance now refers to this sequence instance, so it is the one named as
            // holder.
            GC_WriteBarrier(instance, this);
        }
        else
        {
            instance->m_instanceFlags &= ~INSTANCE_OWNED_BY_SEQUENCE;
            if (instance->Rare().sequenceInstance != nullptr)
                instance->RareForWrite().sequenceInstance = nullptr;
        }
    }
}

// Keeps the emitters, unlike FreeAudio, so the entries stay usable for new sounds.
void CSequenceInstance::StopSounds()
{
    for (SequenceSoundEntry* e : m_sounds)
    {
        if (e->sound != -1 && g_SequenceAudio.stopSound != nullptr)
            g_SequenceAudio.stopSound(e->sound);
        e->sound = -1;
    }
}

void CSequenceInstance::FreeAudio()
{
    for (SequenceSoundEntry* e : m_sounds)
    {
        // An emitter already freed is -1, which makes a second call harmless. The entries
        // themselves stay until DestroySoundMap.
        if (e->emitter < 0)
            continue;
        // The sound is stopped while its emitter still exists.
        if (e->sound != -1 && g_SequenceAudio.stopSound != nullptr)
            g_SequenceAudio.stopSound(e->sound);
        if (g_SequenceAudio.freeEmitter != nullptr)
            g_SequenceAudio.freeEmitter(e->emitter);
        e->sound = -1;
        e->emitter = -1;
    }
}

void CSequenceInstance::ReleaseInstances()
{
    // Destroy events may change the entries: each is read afresh by index.
    // Once an exception out of one instance's events is on its way to a
    // handler, the instances not reached are let go without their events:
    // they stay as instances of their own, drawn by their layer.
    for (int32_t i = 0; i < m_instances.Count(); ++i)
    {
        SequenceInstanceEntry* e = m_instances[i];
        CInstance* instance = LiveInstance(e->instanceId);
        const bool owned = e->owned;
        // Cleared before the Destroy event runs, so code in that event which comes back to this
        // entry no longer finds the instance and cannot release it twice.
        e->instanceId = -1;
        if (instance == nullptr)
            continue;
        instance->m_instanceFlags &= ~INSTANCE_OWNED_BY_SEQUENCE;
        // The link is cleared only if it points here, as the instance may have been attached to
        // another sequence instance since.
        if (instance->Rare().sequenceInstance == this)
            instance->RareForWrite().sequenceInstance = nullptr;
        if (!owned)
            continue;
        if (Command_RemovalStops())
            instance->m_instanceFlags &= ~INSTANCE_DRAWN_BY_SEQUENCE;
        else
            Command_Destroy(instance);
    }
}

void CSequenceInstance::DestroySoundMap()
{
    // Must come before the deletes, since the entries hold the emitter numbers needed to free
    // them.
    FreeAudio();
    for (SequenceSoundEntry* e : m_sounds)
        delete e;
    m_sounds.Free();
}

// --- Tables ---

CSequence* SequenceManager_NewSequence()
{
    CSequence* sequence = new CSequence();
    const int32_t slot = Place(g_tables.sequences, g_tables.sequenceCount, sequence);
    if (slot < 0)
        return nullptr; // the collector reclaims it
    sequence->m_id = slot;
    GC_AddRoot(sequence);
    return sequence;
}

// Any index may be asked for, -1 included; one out of range or naming an empty slot gives null.
CSequence* SequenceManager_GetSequence(int32_t index)
{
    return index >= 0 && index < g_tables.sequences.Count() ? g_tables.sequences[index] : nullptr;
}

// Reads nothing through the pointer, so it also answers for one whose sequence may be gone.
bool SequenceManager_ContainsSequence(const CSequence* sequence)
{
    return SlotIn(g_tables.sequences, sequence) >= 0;
}

// Only takes the sequence out and ends its rooting; the collector reclaims it later. Instances
// that still hold its index get null from Sequence() until the slot is filled again.
void SequenceManager_RemoveSequence(CSequence* sequence)
{
    const int32_t slot = SlotIn(g_tables.sequences, sequence);
    if (slot < 0)
        return;
    g_tables.sequences[slot] = nullptr;
    --g_tables.sequenceCount;
    GC_RemoveRoot(sequence);
    Walk_Changed(Walked::Sequences);
}

// The table length with empty slots included: an upper bound for looping over indexes, where each
// result still needs a null check.
int32_t SequenceManager_SequenceCapacity()
{
    return g_tables.sequences.Count();
}

// Case counts, unnamed sequences are passed over, and of two with the same name the one in the
// lower slot is returned.
CSequence* SequenceManager_FindByName(const char* name)
{
    if (name == nullptr)
        return nullptr;
    for (CSequence* s : g_tables.sequences)
    {
        if (s != nullptr && s->m_name != nullptr && strcmp(s->m_name, name) == 0)
            return s;
    }
    return nullptr;
}

CSequenceInstance* SequenceManager_NewInstance()
{
    auto* instance = new CSequenceInstance();
    const int32_t slot = Place(g_tables.instances, g_tables.instanceCount, instance);
    if (slot < 0)
        return nullptr;
    instance->m_instanceIndex = slot;
    GC_AddRoot(instance);
    Walk_Changed(Walked::Sequences);
    return instance;
}

CSequenceInstance* SequenceManager_GetInstance(int32_t index)
{
    return index >= 0 && index < g_tables.instances.Count() ? g_tables.instances[index] : nullptr;
}

void SequenceManager_RemoveInstance(CSequenceInstance* instance)
{
    if (instance == nullptr)
        return;
    // Runs while the instance is still in its slot, so Destroy events can still find it by index.
    // They may also remove it, hence the slot search comes afterwards. The caller must keep the
    // instance alive meanwhile.
    instance->ReleaseInstances();
    instance->FreeAudio();
    const int32_t slot = SlotIn(g_tables.instances, instance);
    if (slot < 0)
        return;
    g_tables.instances[slot] = nullptr;
    --g_tables.instanceCount;
    GC_RemoveRoot(instance);
    Walk_Changed(Walked::Sequences);
}

void SequenceManager_AddTrack(CSequenceBaseTrack* track)
{
    Tracks().Insert(track->m_id, track);
}

void SequenceManager_RemoveTrack(CSequenceBaseTrack* track)
{
    if (g_tables.tracks == nullptr)
        return;
    const TrackMap::Entry* e = g_tables.tracks->Find(track->m_id);
    // The id may by now belong to another track, whose entry must stay.
    if (e != nullptr && e->value == track)
        g_tables.tracks->Remove(track->m_id);
}

CSequenceBaseTrack* SequenceManager_FindTrack(int32_t id)
{
    if (g_tables.tracks == nullptr)
        return nullptr;
    const TrackMap::Entry* e = g_tables.tracks->Find(id);
    return e != nullptr ? e->value : nullptr;
}

// Runs no events and releases neither audio nor object instances. Both tables are left without
// slots, so new indexes start at 0 again.
void SequenceManager_Clear()
{
    for (CSequence* s : g_tables.sequences)
    {
        if (s != nullptr)
            GC_RemoveRoot(s);
    }
    for (CSequenceInstance* i : g_tables.instances)
    {
        if (i != nullptr)
            GC_RemoveRoot(i);
    }
    g_tables.sequences.Free();
    g_tables.instances.Free();
    g_tables.sequenceCount = g_tables.instanceCount = 0;
    Walk_Changed(Walked::Sequences);
}

bool Sequence_Exists(int32_t index)
{
    return SequenceManager_GetSequence(index) != nullptr;
}

// The text belongs to the sequence and is freed with it, so it should not be kept or freed by the
// caller.
const char* Sequence_GetName(int32_t index)
{
    const CSequence* s = SequenceManager_GetSequence(index);
    return s != nullptr ? s->m_name : nullptr;
}

int32_t Sequence_Find(const char* name)
{
    const CSequence* s = SequenceManager_FindByName(name);
    return s != nullptr ? s->m_id : -1;
}

void Sequence_FreeAll(bool releaseAudio)
{
    // Every instance lets its sounds and emitters go now, before the
    // collector reclaims it: after a reset the audio layer's numbers name
    // other emitters.
    for (CSequenceInstance* i : g_tables.instances)
    {
        if (i == nullptr)
            continue;
        if (releaseAudio)
            i->FreeAudio();
        // Reset even when no release was asked for, so that a later FreeAudio on this instance
        // finds nothing to free.
        for (SequenceSoundEntry* e : i->m_sounds)
            e->sound = e->emitter = -1;
    }
    // Has to follow the loop above, which reaches the instances through the table emptied here.
    SequenceManager_Clear();
    AnimCurveManager_Clear();
    if (g_tables.tracks != nullptr)
        g_tables.tracks->Clear();
    g_pathStack.Free();
    g_nesting = g_nestedEntries = 0;
    Sequence_ForgetPrototypes();
}

// --- Layer elements ---

bool Sequence_CreateElementInstance(CRoom* room, CLayerSequenceElement* element)
{
    CSequenceInstance* instance = SequenceManager_NewInstance();
    if (instance == nullptr)
    {
        DebugConsoleOutput("Couldn't create new sequence instance for layer element\n");
        return false;
    }
    instance->m_sequenceIndex = element->m_sequence;
    instance->m_headPosition = element->m_headPosition;
    // An instance is made even if the sequence does not exist; only the element's speed is then
    // not taken over.
    if (CSequence* sequence = SequenceManager_GetSequence(element->m_sequence))
    {
        GC_WriteBarrier(instance, sequence);
        instance->m_speedScale = element->m_speed;
    }
    if (room != nullptr)
        room->AddSequenceElement(element->m_id);
    // Set before the event below, so that code run by it can find its element through
    // Sequence_InstanceElementId.
    element->m_instanceId = instance->m_instanceIndex;
    Walk_Changed(Walked::Sequences);
    CSequenceManager_PerformInstanceEvent(instance, 0, 0);
    return true;
}

void Sequence_ReleaseElementInstance(CRoom* room, CLayerSequenceElement* element)
{
    if (room != nullptr)
        room->RemoveSequenceElement(element->m_id);
    CSequenceInstance* instance = SequenceManager_GetInstance(element->m_instanceId);
    // Cleared before the clean-up event, so a second release of this element from within that
    // event finds no instance and returns.
    element->m_instanceId = -1;
    Walk_Changed(Walked::Sequences);
    if (instance == nullptr)
        return;
    // The instance is taken back by itself after its clean-up member, which
    // may let a collection run: it is kept meanwhile.
    const GCRootObject keep(instance);
    CSequenceManager_PerformInstanceEvent(instance, 12, 0);
    SequenceManager_RemoveInstance(instance);
}

namespace
{

// Whether the element plays this very instance: a removed instance keeps its
// old slot number, which a newer instance may have taken.
bool PlaysInstance(const CLayerElement* e, const CSequenceInstance* instance)
{
    return e != nullptr && e->m_kind == LAYER_ELEMENT_SEQUENCE &&
           SequenceManager_GetInstance(static_cast<const CLayerSequenceElement*>(e)->m_instanceId) ==
               instance;
}

} // namespace

// Tries the remembered element first, then searches the layers of the current room and remembers
// what it finds. Gives -1 without a room or when no element plays the instance.
int32_t Sequence_InstanceElementId(CSequenceInstance* instance)
{
    CRoom* room = Run_Room;
    if (room == nullptr)
        return -1;
    // The remembered id is checked again each time, since its element may have gone or may play
    // another instance by now.
    if (instance->m_cachedElementId != -1 &&
        PlaysInstance(Layer_GetElement(room, instance->m_cachedElementId), instance))
        return instance->m_cachedElementId;
    for (const CLayer* layer = room->m_pLayerFirst; layer != nullptr; layer = layer->m_pNext)
    {
        for (const CLayerElement* e = layer->m_pFirstElement; e != nullptr; e = e->m_pNext)
        {
            if (!e->m_bPendingFree && PlaysInstance(e, instance))
            {
                instance->m_cachedElementId = e->m_id;
                return e->m_id;
            }
        }
    }
    instance->m_cachedElementId = -1;
    return -1;
}

// Null for no element and also for a released one, whose instance id is -1.
CSequenceInstance* Sequence_ElementInstance(const CLayerSequenceElement* element)
{
    return element != nullptr ? SequenceManager_GetInstance(element->m_instanceId) : nullptr;
}
