// The counters, the base class, key data, keyframes and keyframe stores.
#include "Files/TimeLine/Sequence_Object.h"

#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Walk.h"
#include "Files/TimeLine/Sequence_Manager.h"
#include "Files/TimeLine/Sequence_Script.h"
#include "Platform/MemoryManager.h"

#include <cstring>

namespace
{

// Holds the id the next new track gets, not the last one given out.
int32_t g_trackIdCounter = 0;

} // namespace

int32_t Sequence_NextTrackId()
{
    return g_trackIdCounter++;
}

// Ids start again at 0 after this, so a track made earlier can share its id with one made later;
// the two must not be in use together.
void Sequence_ResetCounters()
{
    Sequence_ResetChangeStamp();
    g_trackIdCounter = 0;
}

void Sequence_SetText(char*& field, const char* text)
{
    // The copy is made before the old text is freed, so text may point into the field itself. A
    // null text leaves the field null.
    char* copy = text != nullptr ? MemCopyText(text) : nullptr;
    MemFree(field);
    field = copy;
}

bool SequenceTrack_TypeHasKeys(int32_t type)
{
    switch (type)
    {
    case TRACK_GRAPHIC:
    case TRACK_AUDIO:
    case TRACK_REAL:
    case TRACK_COLOUR:
    case TRACK_BOOL:
    case TRACK_STRING:
    case TRACK_SEQUENCE:
    case TRACK_SPRITE_FRAMES:
    case TRACK_INSTANCE:
        return true;
    default:
        return false;
    }
}

// Accepts the same kinds that TrackKey_New can build: the keyed track types plus the two event
// kinds, which have no entry in SequenceTrack_TypeHasKeys.
bool SequenceKey_KindValid(int32_t kind)
{
    return SequenceTrack_TypeHasKeys(kind) || kind == KEY_MESSAGE || kind == KEY_MOMENT;
}

// --- Base ---

CSequenceBaseClass::CSequenceBaseClass() : ZrObjectBase(0, KIND_UNSET)
{
    Register();
    m_kind = OBJECT_KIND_STRUCT;
    // Both stamps start on one value, so a new object counts as changed for a caller whose stamp
    // is older.
    m_modifiedStamp = m_propagatedStamp = Sequence_NextChangeStamp();
}

// Destroys the object at once. It leaves the tables first, so that no lookup there finds it while
// its members are being released. The base ClearWeakRefs is named explicitly because the override
// would run LeaveTables a second time.
void CSequenceBaseClass::Clear(bool keepSmallMap)
{
    LeaveTables();
    ZrObjectBase::ClearWeakRefs();
    ReleaseMembers(keepSmallMap, nullptr);
    delete this;
}

// Neither leaves the tables nor clears weak references, unlike Clear. ClearWeakRefs does both, so
// on this path it has to run beforehand.
void CSequenceBaseClass::ClearDeferred(bool keepSmallMap, DeferredReleaseList* list)
{
    ReleaseMembers(keepSmallMap, list);
    delete this;
}

void CSequenceBaseClass::ClearWeakRefs()
{
    LeaveTables();
    ZrObjectBase::ClearWeakRefs();
}

// Pulls changes up from below on demand: PropagateChanges lets a container raise its own stamp
// from its contents, and m_propagatedStamp keeps that walk from repeating until the global stamp
// has moved on. The comparison is strict, so a change carrying exactly the caller's stamp does not
// count.
bool CSequenceBaseClass::IsModifiedSince(int32_t stamp)
{
    if (m_propagatedStamp < Sequence_GetChangeStamp())
    {
        PropagateChanges();
        m_propagatedStamp = Sequence_GetChangeStamp();
    }
    return m_modifiedStamp > stamp;
}

// Stamps this object alone. Containers are not told; they pick the change up when they are next
// asked through IsModifiedSince.
void CSequenceBaseClass::MarkModified()
{
    m_modifiedStamp = Sequence_NextChangeStamp();
}

// --- Key data ---

CTrackKeyBase::CTrackKeyBase(int32_t keyKind) : m_keyKind(keyKind)
{
    m_kind = OBJECT_KIND_TRACK_KEY;
}

// The concrete key classes attach their script class themselves, after the base constructors have
// set the object kind and key kind; CCurveTrackKey leaves it to its subclasses.
CGraphicTrackKey::CGraphicTrackKey() : CTrackKeyBase(TRACK_GRAPHIC)
{
    Sequence_AttachScriptClass(this);
}

CAudioTrackKey::CAudioTrackKey() : CTrackKeyBase(TRACK_AUDIO)
{
    Sequence_AttachScriptClass(this);
}

CCurveTrackKey::CCurveTrackKey(int32_t keyKind) : CTrackKeyBase(keyKind) {}

// Marks the table curve and the curve object alike, whichever of them Curve() would pick, so
// switching m_curveEmbedded cannot leave the key with a collected curve.
bool CCurveTrackKey::Mark(uint32_t* bitmap, int32_t bitCount)
{
    if (!ZrObjectBase::Mark(bitmap, bitCount))
        return false;
    if (CAnimCurve* curve = AnimCurveManager_GetCurve(m_curveIndex))
        GC_MarkObject(curve, false);
    if (m_curveObject != nullptr)
        GC_MarkObject(m_curveObject, false);
    return true;
}

CAnimCurve* CCurveTrackKey::Curve() const
{
    // The embedded flag decides alone: when it is set and m_curveObject is null the result is
    // null, with no fallback to the table index.
    if (m_curveEmbedded != 0)
        return m_curveObject;
    return AnimCurveManager_GetCurve(m_curveIndex);
}

// Only forgets the curve; nothing is freed, and the key is not stamped as modified, so a caller
// that needs the change noticed calls MarkModified.
void CCurveTrackKey::DetachCurve()
{
    m_curveEmbedded = 0;
    m_curveIndex = -1;
    m_curveObject = nullptr;
}

CRealTrackKey::CRealTrackKey() : CCurveTrackKey(TRACK_REAL)
{
    Sequence_AttachScriptClass(this);
}

CColorTrackKey::CColorTrackKey() : CCurveTrackKey(TRACK_COLOUR)
{
    Sequence_AttachScriptClass(this);
}

CBoolTrackKey::CBoolTrackKey() : CTrackKeyBase(TRACK_BOOL)
{
    Sequence_AttachScriptClass(this);
}

CStringTrackKey::CStringTrackKey() : CTrackKeyBase(TRACK_STRING)
{
    Sequence_AttachScriptClass(this);
}

CStringTrackKey::~CStringTrackKey()
{
    MemFree(m_value);
}

void CStringTrackKey::SetText(const char* text)
{
    Sequence_SetText(m_value, text);
}

CSequenceTrackKey::CSequenceTrackKey() : CTrackKeyBase(TRACK_SEQUENCE)
{
    Sequence_AttachScriptClass(this);
}

bool CSequenceTrackKey::Mark(uint32_t* bitmap, int32_t bitCount)
{
    if (!ZrObjectBase::Mark(bitmap, bitCount))
        return false;
    // The nested sequence is held by table index, not by pointer, so it is looked up on each mark;
    // an index without a sequence is skipped.
    if (CSequence* sequence = SequenceManager_GetSequence(m_sequence))
        GC_MarkObject(sequence, false);
    return true;
}

CSpriteFramesTrackKey::CSpriteFramesTrackKey() : CTrackKeyBase(TRACK_SPRITE_FRAMES)
{
    Sequence_AttachScriptClass(this);
}

CInstanceTrackKey::CInstanceTrackKey() : CTrackKeyBase(TRACK_INSTANCE)
{
    Sequence_AttachScriptClass(this);
}

CMessageEventKey::CMessageEventKey() : CTrackKeyBase(KEY_MESSAGE)
{
    Sequence_AttachScriptClass(this);
}

CMessageEventKey::~CMessageEventKey()
{
    // A count of zero makes SetEvents free each text and the array without allocating anything.
    SetEvents(nullptr, 0);
}

// Replaces the event list with private copies of the texts. Null entries stay null at their
// position, and a count of zero or less empties the list. If the array cannot be allocated, the
// old events are still dropped and the count becomes 0, so m_eventCount never exceeds what
// m_events holds.
void CMessageEventKey::SetEvents(const char* const* texts, int32_t count)
{
    char** copies = nullptr;
    if (count > 0)
    {
        copies = static_cast<char**>(MemAlloc(sizeof(char*) * size_t(count)));
        for (int32_t i = 0; i < count && copies != nullptr; ++i)
            copies[i] = texts[i] != nullptr ? MemCopyText(texts[i]) : nullptr;
        if (copies == nullptr)
            count = 0;
    }
    // The old texts go only after the new ones are copied, so texts may come from this key's own
    // list.
    for (int32_t i = 0; i < m_eventCount; ++i)
        MemFree(m_events[i]);
    MemFree(m_events);
    m_events = copies;
    m_eventCount = count > 0 ? count : 0;
}

CMomentEventKey::CMomentEventKey() : CTrackKeyBase(KEY_MOMENT)
{
    Sequence_AttachScriptClass(this);
    // Scripts can read "event" on a fresh key and find -1 rather than a missing member.
    SetMemberReal("event", -1.0, RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
}

CMomentEventKey::~CMomentEventKey()
{
    MemFree(m_eventName);
}

// Gives null for a kind that SequenceKey_KindValid rejects, so callers with an unchecked kind have
// to test the result.
CTrackKeyBase* TrackKey_New(int32_t kind)
{
    switch (kind)
    {
    case TRACK_GRAPHIC:
        return new CGraphicTrackKey();
    case TRACK_AUDIO:
        return new CAudioTrackKey();
    case TRACK_REAL:
        return new CRealTrackKey();
    case TRACK_COLOUR:
        return new CColorTrackKey();
    case TRACK_BOOL:
        return new CBoolTrackKey();
    case TRACK_STRING:
        return new CStringTrackKey();
    case TRACK_SEQUENCE:
        return new CSequenceTrackKey();
    case TRACK_SPRITE_FRAMES:
        return new CSpriteFramesTrackKey();
    case TRACK_INSTANCE:
        return new CInstanceTrackKey();
    case KEY_MESSAGE:
        return new CMessageEventKey();
    case KEY_MOMENT:
        return new CMomentEventKey();
    default:
        return nullptr;
    }
}

// --- Keyframes ---

KeyChannelMap* KeyChannelMap_New()
{
    return new KeyChannelMap(1);
}

// A keyframe starts with a map of its own, but TakeChannels may set it to null later, which is why
// the readers below test m_channels.
Keyframe::Keyframe(int32_t keyKind) : m_keyKind(keyKind), m_channels(KeyChannelMap_New())
{
    m_kind = OBJECT_KIND_KEYFRAME;
    Sequence_AttachScriptClass(this);
}

Keyframe::~Keyframe()
{
    delete m_channels;
}

// Takes ownership of the map and deletes the previous one. Handing back the current map does
// nothing, as otherwise the map being kept would be deleted. No write barrier is issued for the
// key data inside; AddKeyframe does that itself after the call.
void Keyframe::TakeChannels(KeyChannelMap* channels)
{
    if (channels == m_channels)
        return;
    delete m_channels;
    m_channels = channels;
    Walk_Changed(Walked::SequenceKeys);
}

// "First" means the first used slot of the hash map, which need not be the lowest channel number.
// The result can be null even when a later slot holds key data, since a used slot may have a null
// value.
CTrackKeyBase* Keyframe::FirstChannel() const
{
    if (m_channels == nullptr)
        return nullptr;
    for (int32_t i = 0; i < m_channels->Capacity(); ++i)
    {
        const KeyChannelMap::Entry* e = m_channels->EntryAt(i);
        if (e != nullptr && e->hash != 0)
            return e->value;
    }
    return nullptr;
}

// Null means either that the channel is absent or that it is stored with a null value.
CTrackKeyBase* Keyframe::Channel(int32_t channel) const
{
    if (m_channels == nullptr)
        return nullptr;
    const KeyChannelMap::Entry* e = m_channels->Find(channel);
    return e != nullptr ? e->value : nullptr;
}

bool Keyframe::Mark(uint32_t* bitmap, int32_t bitCount)
{
    if (!ZrObjectBase::Mark(bitmap, bitCount))
        return false;
    if (m_channels != nullptr)
    {
        for (int32_t i = 0; i < m_channels->Capacity(); ++i)
        {
            const KeyChannelMap::Entry* e = m_channels->EntryAt(i);
            if (e != nullptr && e->hash != 0 && e->value != nullptr)
                GC_MarkObject(e->value, false);
        }
    }
    return true;
}

void Keyframe::PropagateChanges()
{
    if (m_channels == nullptr)
        return;
    // The stamp is saved before the loop so that all channels are asked the same question while
    // m_modifiedStamp rises. With the keyframe at 5 and channels at 7 and 6, the first raises it
    // to 7; the second is newer than 5 but not than 7, so 7 stays.
    const int32_t stamp = m_modifiedStamp;
    for (int32_t i = 0; i < m_channels->Capacity(); ++i)
    {
        const KeyChannelMap::Entry* e = m_channels->EntryAt(i);
        if (e == nullptr || e->hash == 0 || e->value == nullptr)
            continue;
        CSequenceBaseClass* asked = e->value;
        if (m_keyKind == TRACK_REAL)
        {
            // A real key reports the table curve it names, not itself; key
            // data of another kind (a script may put any there) names none.
            const CCurveTrackKey* key = CurveKeyOf(e->value);
            asked = key != nullptr ? AnimCurveManager_GetCurve(key->m_curveIndex) : nullptr;
            if (asked == nullptr)
                continue;
        }
        // IsModifiedSince has to be evaluated first: it may raise the asked object's own stamp
        // from its contents, and the second test and the assignment read that refreshed value.
        if (asked->IsModifiedSince(stamp) && asked->m_modifiedStamp > m_modifiedStamp)
            m_modifiedStamp = asked->m_modifiedStamp;
    }
}

// --- Stores ---

CKeyFrameStore::CKeyFrameStore(int32_t keyKind) : m_keyKind(keyKind)
{
    m_kind = OBJECT_KIND_KEYFRAME_STORE;
    Sequence_AttachScriptClass(this);
}

// Frees only the pointer array. The keyframes are collector objects, kept alive through Mark, and
// are not deleted here.
CKeyFrameStore::~CKeyFrameStore()
{
    MemFree(m_keys);
    m_keys = nullptr;
    m_count = 0;
}

bool CKeyFrameStore::Mark(uint32_t* bitmap, int32_t bitCount)
{
    if (!ZrObjectBase::Mark(bitmap, bitCount))
        return false;
    for (int32_t i = 0; i < m_count; ++i)
    {
        if (m_keys[i] != nullptr)
            GC_MarkObject(m_keys[i], false);
    }
    return true;
}

void CKeyFrameStore::PropagateChanges()
{
    if (m_count < 1)
        return;
    // Works as in Keyframe::PropagateChanges: one fixed question for all keys, with the store
    // ending on the newest stamp among them.
    const int32_t stamp = m_modifiedStamp;
    for (int32_t i = 0; i < m_count; ++i)
    {
        Keyframe* key = m_keys[i];
        if (key != nullptr && key->IsModifiedSince(stamp) && key->m_modifiedStamp > m_modifiedStamp)
            m_modifiedStamp = key->m_modifiedStamp;
    }
}

// Inserts a key so that the array stays in ascending time order, which the binary searches below
// rely on. It fails when a key has exactly this time or when the array cannot grow; the caller
// then still owns channels. On success the new keyframe owns them. channels must not be null.
bool CKeyFrameStore::AddKeyframe(bool stretch, bool disabled, KeyChannelMap* channels, float time, float length)
{
    for (int32_t i = 0; i < m_count; ++i)
    {
        if (m_keys[i]->m_time == time)
            return false;
    }
    if (m_count >= m_capacity)
    {
        const int32_t capacity = m_capacity != 0 ? m_capacity * 2 : 1;
        auto* grown = static_cast<Keyframe**>(
            MemoryManager::Realloc(m_keys, sizeof(Keyframe*) * size_t(capacity), __FILE__, __LINE__));
        // A failed reallocation leaves the old block valid, so the store is unchanged when this
        // returns.
        if (grown == nullptr)
            return false;
        m_keys = grown;
        m_capacity = capacity;
    }
    // Finds the first key later than time, or the end. With keys at 0, 10 and 20, a new key at 15
    // gets position 2 and the key at 20 moves to 3.
    int32_t position = m_count;
    for (int32_t i = 0; i < m_count; ++i)
    {
        if (m_keys[i]->m_time > time)
        {
            position = i;
            break;
        }
    }
    Keyframe* key = new Keyframe(m_keyKind);
    key->m_time = time;
    key->m_length = length;
    key->m_stretch = stretch;
    key->m_disabled = disabled;
    key->TakeChannels(channels);
    // TakeChannels only swaps the map, so the collector is told here about each piece of key data
    // the keyframe now refers to.
    for (int32_t i = 0; i < channels->Capacity(); ++i)
    {
        const KeyChannelMap::Entry* e = channels->EntryAt(i);
        if (e != nullptr && e->hash != 0)
            GC_WriteBarrier(key, e->value);
    }
    if (position < m_count)
        memmove(&m_keys[position + 1], &m_keys[position], sizeof(Keyframe*) * size_t(m_count - position));
    m_keys[position] = key;
    ++m_count;
    Walk_Changed(Walked::SequenceKeys);
    GC_WriteBarrier(this, key);
    key->MarkModified();
    MarkModified();
    return true;
}

// Copies the pointers as given, without sorting or checking for equal times, so the caller must
// pass them in ascending time order. keys must not point into m_keys, since growing may move that
// block. If growing fails the old keys stay. The store is not stamped as modified.
void CKeyFrameStore::ReplaceKeys(Keyframe* const* keys, int32_t count)
{
    if (count > m_capacity)
    {
        int32_t capacity = 1;
        // Capacity is rounded up to a power of two when it has to grow: 5 keys give room for 8.
        while (capacity < count)
            capacity *= 2;
        auto* grown = static_cast<Keyframe**>(
            MemoryManager::Realloc(m_keys, sizeof(Keyframe*) * size_t(capacity), __FILE__, __LINE__));
        if (grown == nullptr)
            return;
        m_keys = grown;
        m_capacity = capacity;
    }
    for (int32_t i = 0; i < count; ++i)
    {
        m_keys[i] = keys[i];
        GC_WriteBarrier(this, keys[i]);
    }
    m_count = count;
    Walk_Changed(Walked::SequenceKeys);
}

namespace
{

// The end of key i for the cover test: time + length, or the next key's
// time for a stretched key (none for the last one).
bool Covers(Keyframe* const* keys, int32_t n, int32_t i, float t)
{
    // The covered span includes its start but not its end: a key at 10 with length 5 covers 10 and
    // 14.9 but not 15, so of two adjoining keys only the later one covers the shared time.
    const Keyframe* k = keys[i];
    if (!(k->m_time <= t))
        return false;
    if (k->m_stretch)
        return i + 1 >= n || t < keys[i + 1]->m_time;
    return t < k->m_time + k->m_length;
}

} // namespace

// Finds the covering key by binary search. Neither output is written when no key covers the time,
// and next is also left alone after the last key, so callers set both beforehand.
void CKeyFrameStore::FindKeyAt(Keyframe** key, Keyframe** next, float time) const
{
    const int32_t n = m_count;
    if (n <= 0)
        return;
    int32_t lo = 0, hi = n, mid = n / 2;
    int32_t found = -1;
    // Ends once lo and hi are neighbours. With keys at 0, 10 and 20 of length 5, time 12 hits
    // index 1 at once; time 17 narrows to lo = 1, hi = 2 and falls in the gap.
    while (mid != lo)
    {
        if (Covers(m_keys, n, mid, time))
        {
            found = mid;
            break;
        }
        if (m_keys[mid]->m_time > time)
            hi = mid;
        else
            lo = mid;
        mid = (lo + hi) / 2;
    }
    if (found < 0)
    {
        // Index 0 is never probed inside the loop, and with a single key the loop does not run at
        // all, so lo gets its test here.
        if (!Covers(m_keys, n, lo, time))
            return;
        found = lo;
    }
    if (key != nullptr)
        *key = m_keys[found];
    if (next != nullptr && found < n - 1)
        *next = m_keys[found + 1];
}

// Finds the index range of keys touched by a move from one time to another. first and last follow
// the move, so first is the larger index when from > to. With keys at 0, 10 and 20 of length 5 and
// an end bound of 100, moving 12 to 20 forwards gives 1 and 1, while 20 to 12 backwards gives 2
// and 1. Both outputs stay untouched on false.
bool CKeyFrameStore::ScanRange(int32_t* first, int32_t* last, bool inclusive, float from, float to,
                               float direction, float endBound) const
{
    const int32_t n = m_count;
    if (n <= 0)
        return false;
    const float lo = from < to ? from : to;
    const float hi = from < to ? to : from;
    const bool forward = direction > 0.0f;
    // These two flags settle keys that only touch an edge. Going forwards, a key starting exactly
    // at hi is left for the next step, unless hi is the end bound of an inclusive scan, where no
    // further step would reach it. Going backwards, a key ending exactly at lo is left out in the
    // same way, except at 0 in an inclusive scan.
    const bool endAtLoMet = forward || (lo == 0.0f && inclusive);
    const bool startAtHiMet = forward ? (hi == endBound && inclusive) : true;

    const Keyframe* k0 = m_keys[0];
    if (k0->m_time > hi || (k0->m_time == hi && !startAtHiMet))
        return false;
    const Keyframe* kn = m_keys[n - 1];
    // A stretched last key has no end of its own, so the range can never lie beyond it.
    if (!kn->m_stretch)
    {
        const float end = kn->m_time + kn->m_length;
        if (end < lo || (end == lo && !endAtLoMet))
            return false;
    }

    // Narrows to the last key starting at or before lo, or index 0 when there is none; the step
    // after it moves on by one if that key has already ended.
    int32_t l = 0, h = n, mid = n / 2;
    while (mid != l)
    {
        if (m_keys[mid]->m_time > lo)
            h = mid;
        else
            l = mid;
        mid = (l + h) / 2;
    }
    int32_t firstIndex = l;
    {
        const float end = m_keys[firstIndex]->m_time + m_keys[firstIndex]->m_length;
        if (end < lo || (end == lo && !endAtLoMet))
            ++firstIndex;
    }

    // The same search from the other edge: the last key starting before hi, or exactly at hi where
    // that counts.
    l = 0;
    h = n;
    mid = n / 2;
    while (mid != l)
    {
        const float t = m_keys[mid]->m_time;
        if (startAtHiMet ? t > hi : t >= hi)
            h = mid;
        else
            l = mid;
        mid = (l + h) / 2;
    }
    const int32_t lastIndex = l;
    // The indices cross when the whole range lies in a gap: for keys at 0, 10 and 20 of length 5,
    // moving 16 to 18 gives first 2 and last 1.
    if (lastIndex < firstIndex)
        return false;
    if (from > to)
    {
        *first = lastIndex;
        *last = firstIndex;
    }
    else
    {
        *first = firstIndex;
        *last = lastIndex;
    }
    return true;
}

// Splits one head movement into at most two scans: slot 0 holds the keys before a wrap or turn,
// slot 1 those after it. A movement without either uses slot 0 only. A slot with no keys holds -1
// in both arrays, so callers must check each slot even when the result is true.
bool CKeyFrameStore::FindKeysInRange(int32_t loopMode, int32_t first[2], int32_t last[2], bool inclusive,
                                     bool wrapped, float stepTime, float length, float from, float to,
                                     float direction) const
{
    first[0] = first[1] = last[0] = last[1] = -1;
    bool found = false;
    auto scan = [&](int k, float a, float b, float d, float e, bool c)
    {
        if (ScanRange(&first[k], &last[k], c, a, b, d, e))
            found = true;
        else
            first[k] = last[k] = -1;
    };
    switch (loopMode)
    {
    case SEQUENCE_PLAY_ONCE:
        scan(0, from, to, direction, length, inclusive);
        break;
    case SEQUENCE_LOOP:
        if (direction > 0.0f)
        {
            // With length 100, moving from 95 to 5 scans 95 to 100 and then 0 to 5. The wrapped
            // flag is needed for a wrap that ends at or past its starting point, where from > to
            // does not show it.
            if (from > to || wrapped)
            {
                // An inclusive scan starting exactly at the end has no stretch left before the
                // wrap, so slot 0 stays -1.
                if (!(from == length && inclusive))
                    scan(0, from, length, direction, length, inclusive);
                scan(1, 0.0f, to, direction, length, inclusive);
            }
            else
                scan(0, from, to, direction, length, inclusive);
        }
        else
        {
            if (to > from || wrapped)
            {
                if (!(from == 0.0f && inclusive))
                    scan(0, from, 0.0f, direction, length, inclusive);
                scan(1, length, to, direction, length, inclusive);
            }
            else
                scan(0, from, to, direction, length, inclusive);
        }
        break;
    case SEQUENCE_PINGPONG:
    {
        // A move shorter than 99% of 1 / stepTime is treated as one that turned round, as the two
        // ends then lie closer together than a full step. With stepTime 0.5 the threshold is 1.98,
        // so going forwards from 1 to 2 is scanned as 1 to 0 and then 0 to 2. A stepTime of zero
        // or less switches this test off.
        const float threshold = stepTime > 0.0f ? (1.0f / stepTime) * 0.99f : 0.0f;
        if (direction > 0.0f)
        {
            if (from > to || wrapped || threshold > to - from)
            {
                // direction is the one after the turn, so the leg leading up to it runs with the
                // sign reversed. That leg is not inclusive, which disables the edge exceptions in
                // ScanRange and leaves its -1.0f bound without effect.
                if (!(inclusive && !(from > 0.0f)))
                    scan(0, from, 0.0f, -direction, -1.0f, false);
                scan(1, 0.0f, to, direction, length, inclusive);
            }
            else
                scan(0, from, to, direction, -1.0f, false);
        }
        else
        {
            // The mirrored case: the head ran up to length, turned there and is now moving down to
            // the target.
            if (to > from || wrapped || threshold > from - to)
            {
                if (!(inclusive && !(length > from)))
                    scan(0, from, length, -direction, -1.0f, false);
                scan(1, length, to, direction, length, inclusive);
            }
            else
                scan(0, from, to, direction, -1.0f, false);
        }
        break;
    }
    default:
        return false;
    }
    return found;
}

// Gives the key to show at the head, or null in a gap. FindKeyAt excludes a key's end, so with
// length 100 and a last key at 90 of length 10 it finds nothing at head 100, and the check below
// returns that key. The comparisons are exact, so a head slightly past the end gets null.
Keyframe* Sequence_KeyAtHead(const CKeyFrameStore* store, float head, float length)
{
    if (store == nullptr || store->m_count <= 0)
        return nullptr;
    Keyframe* key = nullptr;
    store->FindKeyAt(&key, nullptr, head);
    if (key != nullptr)
        return key;
    // A head at the very end still shows the last key when that key ends there.
    Keyframe* lastKey = store->m_keys[store->m_count - 1];
    if (head == length && !lastKey->m_stretch && lastKey->m_time <= head &&
        lastKey->m_time + lastKey->m_length == length)
        return lastKey;
    return nullptr;
}
