// Animation curves: points, channels with their baking (linear, centripetal
// Catmull-Rom, cubic Bezier) and evaluation, curves, and the curve table.
#include "Files/TimeLine/Sequence_Object.h"

#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Error.h"
#include "Files/TimeLine/Sequence_Manager.h"
#include "Files/TimeLine/Sequence_Script.h"
#include "Platform/MemoryManager.h"

#include <cmath>

// --- Points and channels ---

CCurvePoint::CCurvePoint()
{
    m_kind = OBJECT_KIND_CURVE_POINT;
    Sequence_AttachScriptClass(this);
}

CAnimCurveChannel::CAnimCurveChannel()
{
    m_kind = OBJECT_KIND_ANIMCURVE_CHANNEL;
    Sequence_AttachScriptClass(this);
}

CAnimCurveChannel::~CAnimCurveChannel()
{
    MemFree(m_name);
}

// Marks the channel, then its points. When the base returns false the points are not visited; null
// slots are stepped over.
bool CAnimCurveChannel::Mark(uint32_t* bitmap, int32_t bitCount)
{
    if (!ZrObjectBase::Mark(bitmap, bitCount))
        return false;
    for (CCurvePoint* p : m_points)
    {
        if (p != nullptr)
            GC_MarkObject(p, false);
    }
    return true;
}

// One newer point is enough to stop the search, because Bake rebuilds the whole channel from every
// point. Bake also raises m_modifiedStamp to the newest point stamp.
void CAnimCurveChannel::PropagateChanges()
{
    for (CCurvePoint* p : m_points)
    {
        if (p != nullptr && p->IsModifiedSince(m_modifiedStamp))
        {
            Bake();
            return;
        }
    }
}

void CAnimCurveChannel::SetName(const char* name)
{
    Sequence_SetText(m_name, name);
}

namespace
{

// The owner's list of collected children becomes these, each reported to
// the collector.
template <typename T>
void ReplaceChildren(ZrObjectBase* owner, TArray<T*>& list, T* const* items, int32_t count)
{
    // The old children go first, so a count of 0 simply empties the list. An item that could not
    // be added gets no write barrier, since the owner does not refer to it.
    list.Clear();
    for (int32_t i = 0; i < count; ++i)
    {
        if (list.Add(items[i]) != nullptr)
            GC_WriteBarrier(owner, items[i]);
    }
}

} // namespace

void CAnimCurveChannel::SetPoints(CCurvePoint* const* points, int32_t count)
{
    ReplaceChildren(this, m_points, points, count);
}

// Brings m_baked up to date before a read. An empty bake is always redone; otherwise the points
// are searched only when the change counter has moved since the last search.
void CAnimCurveChannel::UpdateBake()
{
    // A bake takes a stamp of its own: with the counter's value alone, a
    // point changed right after it would carry the same stamp and go unseen.
    const int32_t counter = Sequence_GetChangeStamp();
    if (m_baked.Count() == 0)
    {
        Bake();
        m_modifiedStamp = Sequence_NextChangeStamp();
        return;
    }
    // The counter has not moved past the last search, so there is no new change to look for and
    // the walk over the points is saved.
    if (m_propagatedStamp >= counter)
        return;
    for (CCurvePoint* p : m_points)
    {
        if (p != nullptr && p->IsModifiedSince(m_modifiedStamp))
        {
            Bake();
            m_modifiedStamp = Sequence_NextChangeStamp();
            // The counter is read again because a stamp was just taken; the value read at the top
            // could be older and would cause another search on the next call.
            m_propagatedStamp = Sequence_GetChangeStamp();
            return;
        }
    }
    m_propagatedStamp = counter;
}

// Gives the channel's value at x, held to 0..1, by a binary search in the baked points and a
// straight line between the two neighbours found.
float CAnimCurveChannel::Evaluate(float x)
{
    UpdateBake();
    if (x < 0.0f)
        x = 0.0f;
    else if (x > 1.0f)
        x = 1.0f;
    const int32_t n = m_baked.Count();
    // A channel that baked nothing has no value to give; one point is its own.
    if (n == 0)
        return 0.0f;
    if (n == 1)
        return m_baked[0].value;
    // Narrows lo and hi until they are neighbours. With times 0, 0.25, 0.5, 0.75, 1 and x = 0.6,
    // mid 2 becomes lo, mid 3 becomes hi, and the next mid equals lo, so points 2 and 3 are used.
    // As mid stays below hi, lo never reaches n - 1 and lo + 1 is a valid index. The baked times
    // must ascend.
    int32_t hi = n - 1, lo = 0, mid = hi / 2;
    while (mid != lo)
    {
        if (m_baked[mid].time <= x)
            lo = mid;
        else
            hi = mid;
        mid = (lo + hi) / 2;
    }
    const CachePoint& p = m_baked[lo];
    const CachePoint& q = m_baked[lo + 1];
    // Two points at the same time would make the division below one by zero, so the first one's
    // value is taken.
    if (p.time == q.time)
        return p.value;
    return p.value + (q.value - p.value) * (x - p.time) / (q.time - p.time);
}

namespace
{

struct Vec2
{
    float x, y;
};

// The working list of the Catmull-Rom bake, shared by every bake.
TArray<Vec2> g_catmullWork;

// Samples per segment of a curved kind: `requested`, but no more than keeps
// the whole bake within CURVE_MAX_BAKED_POINTS ("iterations" is any integer
// a game file or a script gives).
int32_t SamplesPerSegment(int64_t requested, int32_t points)
{
    if (requested < 1)
        return 0;
    // The one taken off is the last point, which the bakes add after their segments. With a limit
    // of 101 and 5 points, 100 / 4 gives at most 25 samples per segment, so 100 samples and the
    // last point.
    const int64_t most = (CURVE_MAX_BAKED_POINTS - 1) / (points > 1 ? points - 1 : 1);
    return int32_t(requested < most ? requested : most);
}

// The distance term of the centripetal knots: (dx² + dy²)^0.25, a sum of
// exactly 0 counting as 0.0001.
double KnotGap(Vec2 a, Vec2 b)
{
    const float dx = b.x - a.x, dy = b.y - a.y;
    double sum = double(dx * dx + dy * dy);
    // Keeps the knots apart, since their differences are divisors in the bake. Coinciding points
    // get 0.0001^0.25 = 0.1; a step of (3, 4) gets 25^0.25, about 2.24.
    if (sum == 0.0)
        sum = 0.0001;
    return std::pow(sum, 0.25);
}

// wa A + wb B with the weights in double, rounded to single per coordinate.
Vec2 Blend(double wa, Vec2 a, double wb, Vec2 b)
{
    return Vec2{float(wa * a.x + wb * b.x), float(wa * a.y + wb * b.y)};
}

// Bakes on values scaled down by their range, so that large values do not dominate the knot
// distances, and scales each result back. Fewer than two points leave the bake empty.
void BakeCatmullRom(CAnimCurveChannel* ch)
{
    const int32_t n = ch->m_points.Count();
    if (n < 2)
    {
        DebugConsoleOutput("Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required\n");
        return;
    }
    float lo = 3.4028235e38f, hi = 1.1754944e-38f;
    for (const CCurvePoint* p : ch->m_points)
    {
        if (p->m_value < lo)
            lo = p->m_value;
        if (p->m_value > hi)
            hi = p->m_value;
    }
    float range = hi - lo;
    // A flat curve would otherwise divide by zero. Values from 0.2 to 0.7 also use a range of 1
    // and keep their scale.
    if (range < 1.0f)
        range = 1.0f;
    const float inverse = 1.0f / range;
    // The shared list grows but is not cut down for a shorter channel, so its Count may exceed n +
    // 2 and the code below must index by n.
    if (g_catmullWork.Count() < n + 2 && !g_catmullWork.Resize(n + 2))
        return;
    Vec2* w = g_catmullWork.Data();
    for (int32_t i = 0; i < n; ++i)
        w[i + 1] = Vec2{ch->m_points[i]->m_posx, (ch->m_points[i]->m_value - lo) * inverse};
    // The end points are doubled, so the first and last segments also have four control points.
    // The gap between a point and its double is the 0.1 of KnotGap.
    w[0] = w[1];
    w[n + 1] = w[n];
    const int32_t iterations = SamplesPerSegment(ch->m_iterations, n);
    for (int32_t j = 0; j + 1 < n; ++j)
    {
        const Vec2 p0 = w[j], p1 = w[j + 1], p2 = w[j + 2], p3 = w[j + 3];
        const double t0 = 0.0;
        const double t1 = KnotGap(p0, p1);
        const double t2 = t1 + KnotGap(p1, p2);
        const double t3 = t2 + KnotGap(p2, p3);
        float previousX = p1.x;
        for (int32_t k = 0; k < iterations; ++k)
        {
            // t starts at t1 and stops one step short of t2. The end of a segment is the start of
            // the next one, or the last point added after the loop, so no joint is baked twice.
            const double t = t1 + double(k) * (t2 - t1) / double(iterations);
            // Three rounds of blending: neighbouring points, then those results, then the final
            // pair. At t = t1 both a1 and a2 equal p1, so the curve starts exactly on its point.
            const Vec2 a1 = Blend((t1 - t) / (t1 - t0), p0, (t - t0) / (t1 - t0), p1);
            const Vec2 a2 = Blend((t2 - t) / (t2 - t1), p1, (t - t1) / (t2 - t1), p2);
            const Vec2 a3 = Blend((t3 - t) / (t3 - t2), p2, (t - t2) / (t3 - t2), p3);
            const Vec2 b1 = Blend((t2 - t) / (t2 - t0), a1, (t - t0) / (t2 - t0), a2);
            const Vec2 b2 = Blend((t3 - t) / (t3 - t1), a2, (t - t1) / (t3 - t1), a3);
            const Vec2 c = Blend((t2 - t) / (t2 - t1), b1, (t - t1) / (t2 - t1), b2);
            float x = c.x;
            // The curve may swing back or overshoot in x. Holding x between the previous sample
            // and the segment's end keeps the baked times ascending for Evaluate, given points in
            // ascending order.
            if (x < previousX)
                x = previousX;
            if (x > p2.x)
                x = p2.x;
            previousX = x;
            ch->m_baked.Add(CachePoint{x, c.y * range + lo});
        }
    }
    const CCurvePoint* last = ch->m_points[n - 1];
    ch->m_baked.Add(CachePoint{last->m_posx, last->m_value});
}

void BakeBezier(CAnimCurveChannel* ch)
{
    const int32_t n = ch->m_points.Count();
    if (n < 2)
    {
        DebugConsoleOutput("Cannot evaluate bezier animation curve, a minimum of 2 points is required\n");
        return;
    }
    // The doubling is done in 64 bits because a large m_iterations would overflow 32.
    const int32_t m = SamplesPerSegment(2 * int64_t(ch->m_iterations), n);
    const float step = m > 0 ? 1.0f / float(m) : 0.0f;
    for (int32_t i = 0; i + 1 < n; ++i)
    {
        const CCurvePoint* a = ch->m_points[i];
        const CCurvePoint* b = ch->m_points[i + 1];
        const Vec2 p0{a->m_posx, a->m_value};
        // Handles are stored as offsets from their own point, so the point is added to get the
        // control position.
        const Vec2 p1{p0.x + a->m_outHandleX, p0.y + a->m_outHandleY};
        const Vec2 p3{b->m_posx, b->m_value};
        const Vec2 p2{p3.x + b->m_inHandleX, p3.y + b->m_inHandleY};
        for (int32_t j = 0; j < m; ++j)
        {
            // Samples are even in u, not in time, which is why x is baked too. At u = 0.5 the four
            // weights are 0.125, 0.375, 0.375 and 0.125.
            const float u = float(j) * step;
            const float v = 1.0f - u;
            const float c0 = v * v * v, c1 = 3.0f * v * v * u, c2 = 3.0f * v * u * u, c3 = u * u * u;
            ch->m_baked.Add(CachePoint{c0 * p0.x + c1 * p1.x + c2 * p2.x + c3 * p3.x,
                                       c0 * p0.y + c1 * p1.y + c2 * p2.y + c3 * p3.y});
        }
    }
    const CCurvePoint* last = ch->m_points[n - 1];
    ch->m_baked.Add(CachePoint{last->m_posx, last->m_value});
}

} // namespace

void CAnimCurveChannel::Bake()
{
    m_baked.Clear();
    switch (m_type)
    {
    case CURVE_CATMULL_ROM:
        BakeCatmullRom(this);
        break;
    case CURVE_BEZIER:
        BakeBezier(this);
        break;
    // The points are baked as they are; the straight lines between them come from Evaluate.
    default:
        for (const CCurvePoint* p : m_points)
            m_baked.Add(CachePoint{p->m_posx, p->m_value});
        break;
    }
    // The stamp is only raised, up to the newest point baked, so those points no longer count as
    // newer than the channel.
    for (const CCurvePoint* p : m_points)
    {
        if (p->m_modifiedStamp > m_modifiedStamp)
            m_modifiedStamp = p->m_modifiedStamp;
    }
}

// --- Curves ---

CAnimCurve::CAnimCurve()
{
    m_kind = OBJECT_KIND_ANIMCURVE;
    Sequence_AttachScriptClass(this);
}

CAnimCurve::~CAnimCurve()
{
    MemFree(m_name);
}

bool CAnimCurve::Mark(uint32_t* bitmap, int32_t bitCount)
{
    if (!ZrObjectBase::Mark(bitmap, bitCount))
        return false;
    // Curves in the table are collector roots, so this step and the channel's own Mark keep their
    // channels and points alive.
    for (CAnimCurveChannel* ch : m_channels)
    {
        if (ch != nullptr)
            GC_MarkObject(ch, false);
    }
    return true;
}

void CAnimCurve::PropagateChanges()
{
    // Each channel is compared with the stamp from before the loop, and the highest one wins. A
    // curve at 5 with channels at 9 and 7 ends at 9.
    const int32_t stamp = m_modifiedStamp;
    for (CAnimCurveChannel* ch : m_channels)
    {
        if (ch != nullptr && ch->IsModifiedSince(stamp) && ch->m_modifiedStamp > m_modifiedStamp)
            m_modifiedStamp = ch->m_modifiedStamp;
    }
}

void CAnimCurve::SetName(const char* name)
{
    Sequence_SetText(m_name, name);
}

void CAnimCurve::SetChannels(CAnimCurveChannel* const* channels, int32_t count)
{
    ReplaceChildren(this, m_channels, channels, count);
}

void CAnimCurve::LeaveTables()
{
    if (AnimCurveManager_Contains(this))
        AnimCurveManager_Remove(this);
}

// --- The curve table ---

namespace
{

struct CurveTable
{
    // A null slot is free. The index of a curve is its id, so entries must not be moved.
    TArray<CAnimCurve*> slots;
    int32_t live = 0;
};
CurveTable g_curves;

int32_t SlotOf(const CAnimCurve* curve)
{
    // Without this test a null curve would match the first free slot.
    if (curve == nullptr)
        return -1;
    for (int32_t i = 0; i < g_curves.slots.Count(); ++i)
    {
        if (g_curves.slots[i] == curve)
            return i;
    }
    return -1;
}

} // namespace

CAnimCurve* AnimCurveManager_NewCurve()
{
    // Grows only when every slot is taken, doubling from 1 to 2 to 4. If memory runs out midway,
    // the slots already added are still used.
    if (g_curves.live == g_curves.slots.Count())
    {
        const int32_t grown = g_curves.slots.Count() != 0 ? g_curves.slots.Count() * 2 : 1;
        while (g_curves.slots.Count() < grown)
        {
            if (g_curves.slots.Add(nullptr) == nullptr)
                break;
        }
    }
    // The lowest free slot is taken, so the id of a removed curve can be given out again.
    for (int32_t i = 0; i < g_curves.slots.Count(); ++i)
    {
        if (g_curves.slots[i] == nullptr)
        {
            CAnimCurve* curve = new CAnimCurve();
            curve->m_id = i;
            g_curves.slots[i] = curve;
            ++g_curves.live;
            GC_AddRoot(curve);
            return curve;
        }
    }
    return nullptr;
}

CAnimCurve* AnimCurveManager_GetCurve(int32_t index)
{
    return index >= 0 && index < g_curves.slots.Count() ? g_curves.slots[index] : nullptr;
}

// Counts free slots too, so a loop up to this number must expect null from
// AnimCurveManager_GetCurve.
int32_t AnimCurveManager_Capacity()
{
    return g_curves.slots.Count();
}

bool AnimCurveManager_Contains(const CAnimCurve* curve)
{
    return SlotOf(curve) >= 0;
}

void AnimCurveManager_Remove(CAnimCurve* curve)
{
    const int32_t slot = SlotOf(curve);
    if (slot < 0)
        return;
    // The slot is emptied, not taken out, so the other curves keep their ids. The curve itself is
    // left to the collector.
    g_curves.slots[slot] = nullptr;
    --g_curves.live;
    GC_RemoveRoot(curve);
}

CAnimCurve* AnimCurveManager_FindByName(const char* name)
{
    if (name == nullptr)
        return nullptr;
    for (CAnimCurve* curve : g_curves.slots)
    {
        if (curve != nullptr && curve->m_name != nullptr && strcmp(curve->m_name, name) == 0)
            return curve;
    }
    return nullptr;
}

void AnimCurveManager_Clear()
{
    // The roots are withdrawn while the slots still list the curves; after Free there would be
    // nothing to find them by.
    for (CAnimCurve* curve : g_curves.slots)
    {
        if (curve != nullptr)
            GC_RemoveRoot(curve);
    }
    g_curves.slots.Free();
    g_curves.live = 0;
}

bool AnimCurve_Exists(int32_t index)
{
    return AnimCurveManager_GetCurve(index) != nullptr;
}

const char* AnimCurve_GetName(int32_t index)
{
    const CAnimCurve* curve = AnimCurveManager_GetCurve(index);
    return curve != nullptr ? curve->m_name : nullptr;
}

int32_t AnimCurve_Find(const char* name)
{
    const CAnimCurve* curve = AnimCurveManager_FindByName(name);
    return curve != nullptr ? curve->m_id : -1;
}
