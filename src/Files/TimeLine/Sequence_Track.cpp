// Tracks: construction, marking, tags and the link chain, subtracks and owned
// curves; parameter tracks with their per-channel caches, value lookup and
// integral; the parameter evaluation into a node; sprite-frames lookup.
#include "Files/TimeLine/Sequence_Object.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Walk.h"
#include "Files/TimeLine/Sequence_Manager.h"
#include "Files/TimeLine/Sequence_Script.h"
#include "Platform/MemoryManager.h"

#include <cmath>
#include <cstring>

// --- Tracks ---

CSequenceBaseTrack::CSequenceBaseTrack(int32_t type) : m_id(Sequence_NextTrackId()), m_type(type)
{
    m_kind = OBJECT_KIND_SEQUENCE_TRACK;
    // Links name their target by id and are resolved through SequenceManager_FindTrack, so a track
    // has to be entered in the manager's table before another track can link to it. LeaveTables
    // takes it out again.
    SequenceManager_AddTrack(this);
    // A type without keys gets no store, so m_store has to be tested for null before use. The
    // barrier tells the collector about the new reference.
    if (SequenceTrack_TypeHasKeys(type))
    {
        m_store = new CKeyFrameStore(type);
        GC_WriteBarrier(this, m_store);
    }
    Sequence_AttachScriptClass(this);
}

CSequenceBaseTrack::~CSequenceBaseTrack()
{
    // The name is plain memory and is freed here. The store, curves and neighbouring tracks are
    // collector objects that Mark reports, so they must not be deleted here.
    MemFree(m_name);
}

CSequenceBaseTrack* SequenceTrack_New(int32_t type)
{
    // The class has to fit the type: ReadNumber casts to CSequenceParameterTrack after looking at
    // m_type alone, so the real and colour types must be built as that class. An unknown type
    // gives null, which the caller has to test for.
    switch (type)
    {
    case TRACK_REAL:
    case TRACK_COLOUR:
        return new CSequenceParameterTrack(type);
    case TRACK_CLIPMASK:
        return new CSequenceClipMaskTrack();
    case TRACK_GRAPHIC:
    case TRACK_AUDIO:
    case TRACK_BOOL:
    case TRACK_STRING:
    case TRACK_SEQUENCE:
    case TRACK_SPRITE_FRAMES:
    case TRACK_INSTANCE:
    case TRACK_CLIPMASK_MASK:
    case TRACK_CLIPMASK_SUBJECT:
    case TRACK_GROUP:
        return new CSequenceBaseTrack(type);
    default:
        return nullptr;
    }
}

// Removes the track and its owned curves from the managers' tables without deleting them. A curve
// may already have left its table, so each one is looked up before it is removed.
void CSequenceBaseTrack::LeaveTables()
{
    for (CAnimCurve* curve : m_ownedCurves)
    {
        if (AnimCurveManager_Contains(curve))
            AnimCurveManager_Remove(curve);
    }
    SequenceManager_RemoveTrack(this);
}

// Reports the objects this track refers to. Parent, sibling and subtrack links point both ways and
// can lead back here; a false from the base class skips them all.
bool CSequenceBaseTrack::Mark(uint32_t* bitmap, int32_t bitCount)
{
    if (!ZrObjectBase::Mark(bitmap, bitCount))
        return false;
    for (CAnimCurve* curve : m_ownedCurves)
        GC_MarkObject(curve, false);
    if (m_parent != nullptr)
        GC_MarkObject(m_parent, false);
    if (m_ownerSequence != nullptr)
        GC_MarkObject(m_ownerSequence, false);
    // Subtracks are reached from the last one backwards, which covers the whole list because
    // SequenceTrackList_Append sets both directions.
    for (CSequenceBaseTrack* t = m_lastSubtrack; t != nullptr; t = t->m_prevSibling)
        GC_MarkObject(t, false);
    // Later siblings are not reported from here; a parent track reaches them through its own
    // m_lastSubtrack.
    for (CSequenceBaseTrack* t = m_prevSibling; t != nullptr; t = t->m_prevSibling)
        GC_MarkObject(t, false);
    // The keys in use may belong to a linked track, while this track still holds its own store, so
    // both stores are reported.
    if (CKeyFrameStore* store = GetLinkedKeyframeStore())
        GC_MarkObject(store, false);
    if (m_store != nullptr)
        GC_MarkObject(m_store, false);
    if (CSequenceBaseTrack* linked = GetLinkedTrack())
        GC_MarkObject(linked, false);
    return true;
}

// The link is an id that is looked up on each call. When the target is no longer in the manager's
// table the result is null, just as for a track without a link.
CSequenceBaseTrack* CSequenceBaseTrack::GetLinkedTrack() const
{
    return m_tagLink ? SequenceManager_FindTrack(m_linkId) : nullptr;
}

// Follows links to the track whose values are to be used, and never returns null: without a usable
// link that is this track. With A linked to B, B to C and C back to B, the walk stops at C because
// B has already been seen.
CSequenceBaseTrack* CSequenceBaseTrack::FinalLinkTarget()
{
    // A chain that comes back to a track already on it stops there.
    constexpr int kMaxChain = 64;
    CSequenceBaseTrack* seen[kMaxChain];
    int count = 0;
    CSequenceBaseTrack* track = this;
    for (;;)
    {
        seen[count++] = track;
        CSequenceBaseTrack* next = track->GetLinkedTrack();
        // The count test ends the walk before a 65th entry could be written to seen, so a longer
        // chain yields its 64th track.
        if (next == nullptr || count == kMaxChain)
            return track;
        for (int i = 0; i < count; ++i)
        {
            if (seen[i] == next)
                return track;
        }
        track = next;
    }
}

int32_t CSequenceBaseTrack::GetNumKeyframes()
{
    const CKeyFrameStore* store = GetLinkedKeyframeStore();
    return store != nullptr ? store->GetNumKeys() : 0;
}

// Hiding sets m_hasTags as well, but showing the track again does not clear it: the flag tells
// that a tag was set at some time, not that one is active now. SetEnabled follows the same rule.
void CSequenceBaseTrack::SetVisible(bool visible)
{
    if (!visible)
        m_hasTags = true;
    m_tagInvisible = !visible;
}

void CSequenceBaseTrack::SetEnabled(bool enabled)
{
    if (!enabled)
        m_hasTags = true;
    m_tagDisable = !enabled;
}

// The id is stored without a check, so the target may be created later; GetLinkedTrack gives null
// until it can be found.
void CSequenceBaseTrack::SetLink(int32_t trackId)
{
    m_hasTags = true;
    m_tagLink = true;
    m_linkId = trackId;
    // (The track's keys are now another's.)
    Walk_Changed(Walked::SequenceKeys);
}

CAnimCurve* CSequenceBaseTrack::FindOwnedCurve(int32_t id) const
{
    for (CAnimCurve* curve : m_ownedCurves)
    {
        if (curve->m_id == id)
            return curve;
    }
    return nullptr;
}

// Null is ignored, and so is a curve the array could not take, in which case no reference exists
// to report. Duplicates are not filtered; LeaveTables tests the curve table before each removal,
// so a second entry for the same curve is skipped there.
void CSequenceBaseTrack::AddOwnedCurve(CAnimCurve* curve)
{
    if (curve == nullptr || m_ownedCurves.Add(curve) == nullptr)
        return;
    GC_WriteBarrier(this, curve);
}

void SequenceTrackList_Append(CSequenceBaseTrack*& first, CSequenceBaseTrack*& last,
                              CSequenceBaseTrack* track)
{
    // The track's old links are overwritten without repairing any list it was in, so it must be
    // detached first. Parent, owner and write barriers are left to the caller, as AppendSubtrack
    // shows.
    track->m_prevSibling = last;
    track->m_nextSibling = nullptr;
    if (last != nullptr)
        last->m_nextSibling = track;
    else
        first = track;
    last = track;
    Walk_Changed(Walked::SequenceKeys);
}

void SequenceTrackList_Clear(CSequenceBaseTrack*& first, CSequenceBaseTrack*& last, const void* holder)
{
    // The tracks that drop out are left to the collector.
    CSequenceBaseTrack* next = nullptr;
    for (CSequenceBaseTrack* t = first; t != nullptr; t = next)
    {
        // The successor is read before the links are cleared, or the walk would end after the
        // first track.
        next = t->m_nextSibling;
        t->m_prevSibling = t->m_nextSibling = nullptr;
        // The function serves both sequences and parent tracks, so only a back pointer that names
        // this holder is reset; one that names something else is kept.
        if (t->m_parent == holder)
            t->m_parent = nullptr;
        if (t->m_ownerSequence == holder)
            t->m_ownerSequence = nullptr;
    }
    first = last = nullptr;
    Walk_Changed(Walked::SequenceKeys);
}

void CSequenceBaseTrack::AppendSubtrack(CSequenceBaseTrack* track)
{
    track->m_parent = this;
    SequenceTrackList_Append(m_firstSubtrack, m_lastSubtrack, track);
    // Parent and child now refer to each other, so the collector is told about both directions.
    GC_WriteBarrier(this, track);
    GC_WriteBarrier(track, this);
}

void CSequenceBaseTrack::ClearSubtracks()
{
    SequenceTrackList_Clear(m_firstSubtrack, m_lastSubtrack, this);
}

// Takes a track out of whichever list holds it, and leaves its own subtracks attached. From A, B,
// C, detaching B joins A and C and leaves the ends alone; detaching A makes B the first and clears
// B's previous link.
void Sequence_DetachTrack(CSequenceBaseTrack* track)
{
    CSequenceBaseTrack** first = nullptr;
    CSequenceBaseTrack** last = nullptr;
    // The list ends belong to the owner sequence if there is one, otherwise to the parent. With
    // neither, only the neighbours are joined.
    if (track->m_ownerSequence != nullptr)
    {
        first = &track->m_ownerSequence->m_firstTrack;
        last = &track->m_ownerSequence->m_lastTrack;
    }
    else if (track->m_parent != nullptr)
    {
        first = &track->m_parent->m_firstSubtrack;
        last = &track->m_parent->m_lastSubtrack;
    }
    // An end pointer is moved only if it really names this track. A track without a previous
    // sibling need not be the first of the list, for instance when it was never appended.
    if (track->m_prevSibling != nullptr)
        track->m_prevSibling->m_nextSibling = track->m_nextSibling;
    else if (first != nullptr && *first == track)
        *first = track->m_nextSibling;
    if (track->m_nextSibling != nullptr)
        track->m_nextSibling->m_prevSibling = track->m_prevSibling;
    else if (last != nullptr && *last == track)
        *last = track->m_prevSibling;
    track->m_prevSibling = track->m_nextSibling = nullptr;
    track->m_parent = nullptr;
    track->m_ownerSequence = nullptr;
    Walk_Changed(Walked::SequenceKeys);
}

CSequenceClipMaskTrack::CSequenceClipMaskTrack() : CSequenceBaseTrack(TRACK_CLIPMASK) {}

bool CSequenceClipMaskTrack::Mark(uint32_t* bitmap, int32_t bitCount)
{
    if (!CSequenceBaseTrack::Mark(bitmap, bitCount))
        return false;
    // A linked clip mask does not report its own mask and subject. The link target has already
    // been reported by the base class.
    if (!m_tagLink)
    {
        if (m_mask != nullptr)
            GC_MarkObject(m_mask, false);
        if (m_subject != nullptr)
            GC_MarkObject(m_subject, false);
    }
    return true;
}

// --- Parameter tracks ---

CSequenceParameterTrack::CSequenceParameterTrack(int32_t type) : CSequenceBaseTrack(type) {}

CSequenceParameterTrack::~CSequenceParameterTrack()
{
    // The rows are ordinary heap arrays, not collector objects. Channels that were never asked for
    // have null rows, which delete accepts.
    for (TArray<CachePoint>* row : m_rows)
        delete row;
}

bool CSequenceParameterTrack::IsStoreModifiedSince(int32_t stamp)
{
    return m_store != nullptr && m_store->IsModifiedSince(stamp);
}

// The -1 for a missing store cannot raise m_modifiedStamp in GetChannelValue, since only a higher
// stamp is taken over there.
int32_t CSequenceParameterTrack::GetStoreStamp() const
{
    return m_store != nullptr ? m_store->m_modifiedStamp : -1;
}

// Points must arrive in rising time order, because GetChannelValue searches the row by halving and
// nothing is sorted here. The channel must already have a place in m_rows; a null row drops the
// point.
void CSequenceParameterTrack::AppendPoint(int32_t channel, float time, float value)
{
    TArray<CachePoint>* row = m_rows[channel];
    if (row != nullptr)
        row->Add(CachePoint{time, value});
}

// Looks the value up in a row of time and value points that is built on demand and kept between
// calls. The length is used only while rows are built, to close a last stretched key. On false,
// out is left as it was.
bool CSequenceParameterTrack::GetChannelValue(int32_t channel, float* out, float head, float length)
{
    if (out == nullptr || channel < 0)
        return false;
    const int32_t stamp = Sequence_GetChangeStamp();
    bool reuse = false;
    if (channel < m_rows.Count() && m_rows[channel] != nullptr && m_rows[channel]->Count() != 0)
    {
        // If the global change stamp has not moved since the last look, the row is reused without
        // asking the store. If it has, the store decides whether its own keys changed since the
        // last build. An empty row is always rebuilt.
        if (m_propagatedStamp >= stamp)
            reuse = true;
        else
        {
            m_propagatedStamp = stamp;
            reuse = !IsStoreModifiedSince(m_modifiedStamp);
        }
    }
    if (!reuse)
    {
        // Every row requested before is refreshed with the requested one.
        const int32_t rows = channel + 1 > m_rows.Count() ? channel + 1 : m_rows.Count();
        // The stamps belong to the track and not to a row, so refreshing one row alone would make
        // the others pass for current with old points. With rows 0 and 2 present and channel 1
        // requested, all three are built.
        for (int32_t i = 0; i < rows; ++i)
        {
            if (i != channel && (i >= m_rows.Count() || m_rows[i] == nullptr))
                continue;
            BuildChannelCache(i, length);
        }
        const int32_t storeStamp = GetStoreStamp();
        if (storeStamp > m_modifiedStamp)
            m_modifiedStamp = storeStamp;
    }
    // The row can still be absent or empty, for example when no key carries a value for this
    // channel.
    const TArray<CachePoint>* row = channel < m_rows.Count() ? m_rows[channel] : nullptr;
    const int32_t n = row != nullptr ? row->Count() : 0;
    if (n <= 0)
        return false;
    const CachePoint* p = row->Data();
    float value;
    if (head < p[0].time)
        value = p[0].value;
    else if (head > p[n - 1].time)
        value = p[n - 1].value;
    else
    {
        // Throughout the search, point lo is not later than the head, and hi is either n or a
        // point after the head. Among points with equal times the last one wins, so where one key
        // ends and the next begins at the same time the new value applies at once.
        int32_t lo = 0, hi = n, mid = n / 2;
        while (mid != lo)
        {
            if (p[mid].time <= head)
                lo = mid;
            else
                hi = mid;
            mid = (lo + hi) / 2;
        }
        // The last point has no successor to blend with, and interpolation 0 holds each value
        // until the next point. Otherwise points (0, 2) and (10, 6) give 4 at head 5.
        if (lo == n - 1 || m_interpolation == 0)
            value = p[lo].value;
        else
        {
            const float d = p[lo + 1].time - p[lo].time;
            const float f = d > 0.0f ? (head - p[lo].time) / d : 0.0f;
            value = (1.0f - f) * p[lo].value + f * p[lo + 1].value;
        }
    }
    *out = value;
    return true;
}

namespace
{

// A colour key's constant for a channel: 0 alpha, 1 red, 2 green, 3 blue.
float ColourChannel(uint32_t colour, int32_t channel)
{
    static const int kShift[4] = {24, 0, 8, 16};
    if (channel < 0 || channel >= 4)
        return 0.0f;
    // Red is in the lowest byte and alpha in the highest: 0x80FF0000 gives 128 / 255, about 0.5,
    // for alpha and 1.0 for blue.
    return float((colour >> kShift[channel]) & 0xFFu) / 255.0f;
}

// Appends a curve channel's baked shape over [start, start + xscale].
void AppendCurve(CAnimCurve* curve, int32_t curveChannel, CSequenceParameterTrack* track, int32_t row,
                 float start, float xscale, float yscale)
{
    CAnimCurveChannel* ch = curve->m_channels[curveChannel];
    if (ch == nullptr)
        return;
    // The baked points are brought up to date before they are read. They are then stretched and
    // moved: a point at 0.5 with start 10 and xscale 20 lands at time 20.
    ch->UpdateBake();
    for (const CachePoint& b : ch->m_baked)
        track->AppendPoint(row, b.time * xscale + start, b.value * yscale);
}

} // namespace

// Flattens the keys into one row of points, so that a lookup need not know about key kinds. A
// constant key becomes one or two points, a curve key the baked points of its curve.
void CSequenceParameterTrack::BuildChannelCache(int32_t channel, float length)
{
    // Channels below this one get null places to keep the index valid, and GetChannelValue passes
    // over those until they are asked for.
    while (m_rows.Count() <= channel)
    {
        if (m_rows.Add(nullptr) == nullptr)
            return;
    }
    if (m_rows[channel] == nullptr)
        m_rows[channel] = new TArray<CachePoint>();
    m_rows[channel]->Clear();
    const bool colour = IsColour();
    // A stretched last key runs one frame past the length: with length 60 it closes at 61, so head
    // 60 still lies inside it.
    const float end = length + 1.0f;
    const CKeyFrameStore* linked = GetLinkedKeyframeStore();
    const CKeyFrameStore* own = m_store;
    const int32_t count = linked != nullptr ? linked->GetNumKeys() : 0;
    for (int32_t i = 0; i < count; ++i)
    {
        Keyframe* kf = own != nullptr ? own->Key(i) : nullptr;
        if (kf == nullptr)
            continue;
        // A script may put key data of any kind in a keyframe: only real and
        // colour keys carry a value or a curve.
        CCurveTrackKey* key = CurveKeyOf(kf->Channel(channel));
        // A channel without a key of its own may use the first channel's. For colours that always
        // works, since one packed word holds all four channels; for real tracks only a curve is
        // shared, as a constant belongs to its own channel.
        if (key == nullptr)
        {
            CCurveTrackKey* firstKey = CurveKeyOf(kf->FirstChannel());
            if (firstKey != nullptr && (colour || firstKey->UsesCurve()))
                key = firstKey;
        }
        if (key == nullptr)
            continue;
        const bool last = i == count - 1;
        const Keyframe* next = last ? nullptr : own->Key(i + 1);
        if (!key->UsesCurve())
        {
            const float v = key->m_keyKind == TRACK_REAL ? static_cast<CRealTrackKey*>(key)->m_value
                                                         : ColourChannel(static_cast<CColorTrackKey*>(key)->m_colour,
                                                                         channel);
            const float hold = colour ? 1.0f : 0.0f; // colours hold to the frame before the end
            AppendPoint(channel, kf->m_time, v);
            // A key that does not stretch holds for its own length. With time 10 and length 5 a
            // real key gets points at 10 and 15, a colour key at 10 and 14. A length of 1 or less
            // leaves a single point.
            if (!kf->m_stretch)
            {
                if (kf->m_length > 1.0f)
                    AppendPoint(channel, kf->m_time + kf->m_length - hold, v);
            }
            else if (next != nullptr)
            {
                // A stretched key holds until the next one. With keys at 10 and 20, a real track
                // gets two points at 20 and so jumps there, while a colour's hold ends at 19 and
                // the last frame leads over to the new colour.
                if (next->m_time > kf->m_time + 1.0f)
                    AppendPoint(channel, next->m_time - hold, v);
            }
            else if (last)
            {
                if (end - kf->m_time > 1.0f)
                    AppendPoint(channel, (end - kf->m_time) + kf->m_time, v);
            }
            continue;
        }
        // Curve spans are whole frames. A stretched key takes the distance to the next key, or to
        // the end: a last key at 10 with length 60 spans 51. If the next key is not later, the
        // key's own length stays.
        float span = std::trunc(kf->m_length);
        if (kf->m_stretch)
        {
            if (!last && next != nullptr && next->m_time > kf->m_time)
                span = std::trunc(next->m_time - kf->m_time);
            else if (last)
            {
                if (end <= 0.0f)
                    continue;
                span = std::trunc(end - kf->m_time);
            }
        }
        CAnimCurve* curve = key->Curve();
        if (curve == nullptr)
        {
            DebugConsoleOutput("Could not find anim curve.\n");
            continue;
        }
        const int32_t channels = curve->m_channels.Count();
        if (channels == 0)
            continue;
        // A curve with fewer channels than the track lends its last channel to the rest, so a
        // curve with a single channel drives them all.
        const int32_t curveChannel = channel < channels ? channel : channels - 1;
        // Colour curves are brought from a scale of 255 to the range 0 to 1 that ColourChannel
        // uses, because GetColour multiplies by 255 again.
        AppendCurve(curve, curveChannel, this, channel, kf->m_time, span, colour ? 0.0039215689f : 1.0f);
    }
}

// For a colour track the channel is ignored and out receives the bits of the packed word, not a
// number. The caller has to copy them back into an integer, as ReadColour does, and must not
// calculate with the float.
bool CSequenceParameterTrack::GetValue(int32_t channel, float* out, float head, float length)
{
    if (IsColour())
    {
        uint32_t word = 0;
        if (!GetColour(&word, head, length))
            return false;
        memcpy(out, &word, sizeof(word));
        return true;
    }
    if (m_tagDisable || m_store == nullptr || m_store->GetNumKeys() == 0)
        return false;
    return GetChannelValue(channel, out, head, length);
}

bool CSequenceParameterTrack::GetColour(uint32_t* out, float head, float length)
{
    if (m_tagDisable || m_store == nullptr || m_store->GetNumKeys() == 0)
        return false;
    // The channels are read in the order alpha, red, green, blue and packed with red lowest and
    // alpha highest. If one channel has no value the whole colour fails and out is not written.
    uint32_t bytes[4];
    for (int32_t c = 0; c < 4; ++c)
    {
        float v = 1.0f;
        if (!GetChannelValue(c, &v, head, length))
            return false;
        // The fraction is cut off, so 0.5 gives 127. A value of 1.5 gives 382 and is limited to
        // 255.
        const int64_t t = int64_t(double(v) * 255.0);
        bytes[c] = uint32_t(t) >= 255u ? 255u : uint32_t(t);
    }
    *out = bytes[1] | bytes[2] << 8 | bytes[3] << 16 | bytes[0] << 24;
    return true;
}

// Gives the area under the channel's cached points between two times. It does not build the cache:
// the row must have been filled by an earlier GetChannelValue on this same track, or the result is
// false.
bool CSequenceParameterTrack::IntegrateChannel(int32_t channel, float* out, float from, float to)
{
    if (out == nullptr || m_tagDisable || m_store == nullptr || m_store->GetNumKeys() == 0 || m_rows.Count() == 0)
        return false;
    if (channel < 0 || channel >= m_rows.Count() || m_rows[channel] == nullptr || m_rows[channel]->Count() == 0)
        return false;
    const TArray<CachePoint>& row = *m_rows[channel];
    const int32_t n = row.Count();
    if (to - from <= 0.0f)
    {
        *out = 0.0f;
        return true;
    }
    if (n == 1)
    {
        *out = (to - from) * row[0].value;
        return true;
    }
    float h = 0.0f;
    {
        // Before the first point its value is held, as in a lookup. With a first point of 2 at
        // time 10, the range from 4 to 30 starts with 6 * 2 = 12.
        const float before = (row[0].time < to ? row[0].time : to) - from;
        if (before > 0.0f)
            h = before * row[0].value;
    }
    int32_t k = 1;
    for (; k < n && to > row[k - 1].time; ++k)
    {
        const CachePoint& p = row[k - 1];
        const CachePoint& q = row[k];
        // Segments that end before the range begins add nothing; the loop itself stops at the
        // first point that is not before its end.
        if (!(from < q.time))
            continue;
        const float start = from > p.time ? from : p.time;
        const float stop = q.time < to ? q.time : to;
        const float m = stop - start;
        if (!(m > 0.0f))
            continue;
        if (m_interpolation == 1)
        {
            // The length m is above zero here, so q lies after p and the division is sound. For
            // points (0, 0) and (10, 10) and the range 2 to 6, the sum is 4 * 2 + 16 / 2 = 16.
            const float slope = (q.value - p.value) / (q.time - p.time);
            const float delta = from - p.time > 0.0f ? from - p.time : 0.0f;
            h += m * (p.value + delta * slope) + slope * m * m / 2.0f;
        }
        else
            h += m * p.value;
    }
    // If the range runs past the last point, that point's value is held for the rest. A negative
    // total is returned as 0, which keeps it apart from the -1 that m_speedFramePosition uses for
    // no value.
    const CachePoint& reached = row[k - 1];
    if (to > reached.time)
        h += (to - reached.time) * reached.value;
    *out = h > 0.0f ? h : 0.0f;
    return true;
}

// --- Parameter evaluation ---

namespace
{

// Which groups a parameter id gives, the setFlags bit and whether only real
// tracks are read for it.
struct ParameterInfo
{
    int32_t group;
    int32_t setFlag;
    bool realOnly;
};

// Two ids may lead to the same group, such as 8 and 19 for rotation. An id that is not listed gets
// group 0, and the caller passes over that subtrack.
ParameterInfo Parameter(int32_t id)
{
    switch (id)
    {
    case 5:
        return {PARAM_GAIN, 0, true};
    case 6:
        return {PARAM_PITCH, 0, true};
    case 7:
        return {PARAM_FALLOFF, 0, true};
    case 8:
    case 19:
        return {PARAM_ROTATION, 0, false};
    case 9:
        return {PARAM_BLEND_ADD, 0, false};
    case 10:
    case 20:
        return {PARAM_BLEND_MULTIPLY, 0, false};
    case 14:
        return {PARAM_POSITION, 0, false};
    case 15:
        return {PARAM_SCALE, 0, false};
    case 16:
        return {PARAM_ORIGIN, 0, false};
    case 17:
        return {PARAM_IMAGE_SPEED, NODE_SET_IMAGE_SPEED, true};
    case 18:
        return {PARAM_IMAGE_INDEX, NODE_SET_IMAGE_INDEX, true};
    case 22:
        return {PARAM_WIDTH, NODE_SET_WIDTH, false};
    case 23:
        return {PARAM_HEIGHT, NODE_SET_HEIGHT, false};
    default:
        return {0, 0, false};
    }
}

// One number of the track (a colour track gives its packed word's bits).
bool ReadNumber(CSequenceBaseTrack* track, int32_t channel, float* field, float head, float length)
{
    // The type is tested before the cast because a link can lead to a track of another kind.
    // Without a value the field is not touched, so the node keeps what it held.
    if (track->m_type != TRACK_REAL && track->m_type != TRACK_COLOUR)
        return false;
    float v = 0.0f;
    if (!static_cast<CSequenceParameterTrack*>(track)->GetValue(channel, &v, head, length))
        return false;
    *field = v;
    return true;
}

// A colour group: the track's word (a real track gives its number's bits),
// or the default word, each byte over 255.
void ReadColour(CSequenceBaseTrack* track, float out[4], uint32_t fallback, float head, float length)
{
    uint32_t word = fallback;
    float v = 0.0f;
    if (ReadNumber(track, 0, &v, head, length))
        memcpy(&word, &v, sizeof(word));
    // The lowest byte goes first, so out holds red, green, blue and alpha: 0xFF0000FF becomes 1,
    // 0, 0, 1.
    for (int i = 0; i < 4; ++i)
        out[i] = float(double((word >> (8 * i)) & 0xFFu) / 255.0);
}

} // namespace

// Reads the parameter subtracks into the node and notes in m_parameterBits which groups were
// given. Subtracks are taken from last to first, so of two ordinary ones for the same parameter
// the earlier in the list is applied last and stays. The mask tells which values read once may
// still be held.
void Sequence_ApplyParameterTracks(CSequenceBaseTrack* track, TrackEvalNode* node, int32_t mask, float head,
                                   float length)
{
    // The origin starts at zero because the origin of the sprite or nested sequence is added to it
    // afterwards. Other fields keep their last value unless a subtrack writes them, which is what
    // lets a held parameter survive.
    mask &= ~PARAM_ORIGIN;
    node->m_xorigin = node->m_yorigin = 0.0f;
    node->m_parameterBits = 0;
    node->m_setFlags = 0;
    int32_t held = node->m_heldParameters & mask;
    for (CSequenceBaseTrack* sub = track->m_lastSubtrack; sub != nullptr; sub = sub->m_prevSibling)
    {
        if (!sub->IsParameterTrack() || sub->m_tagDisable)
            continue;
        const int32_t id = sub->m_subType;
        const int32_t bit = int32_t(1u << (uint32_t(id) & 31u));
        bool first = false;
        // A creation-only subtrack is read once. While its bit is held it is skipped and the node
        // keeps the earlier value; for id 14 that bit is 0x4000. An ordinary subtrack for the same
        // id ends the hold.
        if (sub->m_creationOnly)
        {
            if ((held & bit) != 0)
                continue;
            if ((node->m_parameterBits & bit) == 0)
                held |= bit;
            first = true;
        }
        else
            held &= ~bit;
        const ParameterInfo info = Parameter(id);
        if (info.group == 0)
            continue;
        // A creation-only value gives way to one already written to the same group in this pass.
        if (first && (node->m_parameterBits & info.group) != 0)
            continue;
        if (info.realOnly && sub->m_type != TRACK_REAL)
            continue;
        // Only the values come from the end of the link chain; id, type and the creation-only flag
        // are those of the subtrack itself.
        CSequenceBaseTrack* source = sub->FinalLinkTarget();
        switch (id)
        {
        case 5:
            ReadNumber(source, 0, &node->m_gain, head, length);
            break;
        case 6:
            ReadNumber(source, 0, &node->m_pitch, head, length);
            break;
        case 7:
            ReadNumber(source, 0, &node->m_falloff, head, length);
            break;
        case 8:
        case 19:
            ReadNumber(source, 0, &node->m_rotation, head, length);
            break;
        case 9:
            ReadColour(source, node->m_colorAdd, 0u, head, length);
            break;
        case 10:
        case 20:
            ReadColour(source, node->m_colorMultiply, 0xFFFFFFFFu, head, length);
            break;
        case 14:
            ReadNumber(source, 0, &node->m_posx, head, length);
            ReadNumber(source, 1, &node->m_posy, head, length);
            break;
        case 15:
            ReadNumber(source, 0, &node->m_scalex, head, length);
            ReadNumber(source, 1, &node->m_scaley, head, length);
            break;
        case 16:
            ReadNumber(source, 0, &node->m_xorigin, head, length);
            ReadNumber(source, 1, &node->m_yorigin, head, length);
            break;
        case 17:
            ReadNumber(source, 0, &node->m_imageSpeed, head, length);
            break;
        case 18:
            ReadNumber(source, 0, &node->m_imageIndex, head, length);
            break;
        case 22:
            ReadNumber(source, 0, &node->m_width, head, length);
            break;
        case 23:
            ReadNumber(source, 0, &node->m_height, head, length);
            break;
        default:
            break;
        }
        node->m_parameterBits |= info.group;
        node->m_setFlags |= info.setFlag;
        if (id == 17)
        {
            // For an animated image speed the frame position is the area under the speed since the
            // current key began: a steady 0.5 from key time 10 to head 30 gives 10. The -1 tells
            // EvaluateInstanceTrack that there is no such position.
            node->m_speedFramePosition = -1.0f;
            if (track->m_type == TRACK_GRAPHIC || track->m_type == TRACK_INSTANCE)
            {
                if (Keyframe* key = Sequence_KeyAtHead(track->GetLinkedKeyframeStore(), head, length))
                {
                    float integral = 0.0f;
                    if (sub->m_type == TRACK_REAL &&
                        static_cast<CSequenceParameterTrack*>(sub)->IntegrateChannel(0, &integral, key->m_time,
                                                                                     head))
                        node->m_speedFramePosition = integral;
                }
            }
        }
    }
    // Parameters outside the mask lose their hold and are read again next time.
    node->m_heldParameters = held & mask;
}

// --- Sprite frames ---

float SpriteFramesKey_ImageIndex(const Keyframe* key)
{
    // The kind is tested before the cast, as a key may carry data of another kind. No frame is
    // reported as -1.
    const CTrackKeyBase* data = key != nullptr ? key->FirstChannel() : nullptr;
    if (data == nullptr || data->m_keyKind != TRACK_SPRITE_FRAMES)
        return -1.0f;
    return float(static_cast<const CSpriteFramesTrackKey*>(data)->m_imageIndex);
}

// Unlike SpriteFramesKey_ImageIndex this gives a fractional frame, so a head between two keys
// shows as progress from one index to the next.
float SpriteFramesTrack_GetFrameAt(CSequenceBaseTrack* track, float head)
{
    const CKeyFrameStore* store = track != nullptr ? track->m_store : nullptr;
    if (store == nullptr)
        return -1.0f;
    Keyframe* k0 = nullptr;
    Keyframe* k1 = nullptr;
    store->FindKeyAt(&k0, &k1, head);
    if (k0 == nullptr)
        return -1.0f;
    auto frameOf = [](const Keyframe* k, float* f)
    {
        const auto* data = k != nullptr ? static_cast<const CSpriteFramesTrackKey*>(k->FirstChannel()) : nullptr;
        if (data == nullptr || data->m_keyKind != TRACK_SPRITE_FRAMES)
            return false;
        *f = float(data->m_imageIndex);
        return true;
    };
    float f0 = 0.0f, f1 = 0.0f;
    // The second key is read first because it also stands in when the first one has no
    // sprite-frames data.
    const bool has1 = frameOf(k1, &f1);
    if (!frameOf(k0, &f0))
        return has1 ? f1 : -1.0f;
    // With index 2 at time 10 and index 3 at time 14, head 11 gives 2.25.
    if (k1 != nullptr && has1)
        return f0 + (f1 - f0) * (head - k0->m_time) / (k1->m_time - k0->m_time);
    // Without a usable second key the fraction is the progress through the first: index 5 at time
    // 20 with length 4 gives 5.5 at head 22. A zero length counts as 1 to avoid dividing by zero.
    float end = k0->m_time + k0->m_length;
    if (end == k0->m_time)
        end += 1.0f;
    return f0 + (head - k0->m_time) / (end - k0->m_time);
}
