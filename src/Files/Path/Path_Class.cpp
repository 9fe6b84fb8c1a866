/*
 * Turns a list of control points into a chain of internal points with running lengths, and reads
 * positions along the path from that chain. The editing methods change the control points or the
 * settings and then call ComputeInternal, which rebuilds the chain and the total length; an edit
 * without that call would leave GetPosition answering for the old path. Draw samples GetPosition
 * at even steps and sends the result out as line strips.
 */
#include "Files/Path/Path_Class.h"

#include "Files/Run/Run_Main.h"

#include <cmath>
#include <cstring>

namespace
{

constexpr float kPiF = 3.1415927f;
constexpr float kSubdivideSquared = 16.0f; // pieces shorter than 4 pixels stop

// The length field is left at 0 here; ComputeInternal fills it in once all the points are there.
CPathInternalPoint Mid(const CPathInternalPoint& a, const CPathInternalPoint& b)
{
    return {(a.x + b.x) / 2.0f, (a.y + b.y) / 2.0f, (a.speed + b.speed) / 2.0f, 0.0f};
}

CPathInternalPoint FromControl(const CPathPoint& p)
{
    return {p.x, p.y, p.speed, 0.0f};
}

float DistanceSquared(const CPathInternalPoint& a, const CPathInternalPoint& b)
{
    const float dx = b.x - a.x, dy = b.y - a.y;
    return dx * dx + dy * dy;
}

// Puts the bytes together lowest first, so the result depends neither on the machine's byte order
// nor on the alignment of the data.
float ReadF32(const uint8_t* at)
{
    uint32_t bits = uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

} // namespace

void CPath::Init()
{
    m_points.Free();
    m_internal.Free();
    m_kind = PATH_KIND_STRAIGHT;
    m_closed = true;
    m_precision = 4;
    m_length = 0.0f;
}

void CPath::LoadFromChunk(int32_t kind, bool closed, int32_t precision, const uint8_t* points, uint32_t count)
{
    m_kind = kind;
    m_closed = closed;
    // A precision beyond 8 would let the subdivision run as deep as the
    // file says; it is held to the range the setter allows.
    m_precision = precision < 0 ? 0 : (precision > PATH_PRECISION_MAX ? PATH_PRECISION_MAX : precision);
    m_points.Free();
    if (count > 0 && m_points.Reserve(int32_t(count)))
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            // A record is 12 bytes: x, y and speed. The offset is worked out in 64 bits, so a
            // large i does not wrap.
            const uint8_t* p = points + 12ull * i;
            m_points.Add(CPathPoint{ReadF32(p), ReadF32(p + 4), ReadF32(p + 8)});
        }
    }
    ComputeInternal();
}

// --- Editing ---

int32_t CPath::AddPoint(float x, float y, float speed)
{
    InsertPoint(m_points.Count(), x, y, speed);
    return m_points.Count() - 1;
}

void CPath::InsertPoint(int32_t n, float x, float y, float speed)
{
    if (n < 0 || n > m_points.Count())
        return;
    // A full array grows to five more than it needs, not one point at a time.
    if (m_points.Count() == m_points.Capacity() && !m_points.Reserve(m_points.Count() + 1 + 5))
        return;
    m_points.Insert(n, CPathPoint{x, y, speed});
    ComputeInternal();
}

void CPath::ChangePoint(int32_t n, float x, float y, float speed)
{
    if (n < 0 || n >= m_points.Count())
        return;
    m_points[n] = CPathPoint{x, y, speed};
    ComputeInternal();
}

void CPath::DeletePoint(int32_t n)
{
    if (n < 0 || n >= m_points.Count())
        return;
    m_points.RemoveAt(n);
    ComputeInternal();
}

void CPath::Clear()
{
    m_points.Free();
    m_internal.Free();
    m_length = 0.0f;
}

void CPath::SetKind(int32_t kind)
{
    m_kind = (kind == PATH_KIND_STRAIGHT || kind == PATH_KIND_SMOOTH) ? kind : PATH_KIND_STRAIGHT;
    ComputeInternal();
}

void CPath::SetClosed(bool closed)
{
    m_closed = closed;
    ComputeInternal();
}

// For a smooth path the precision is the recursion depth. At 0 no curve points are made, which
// leaves a closed smooth path without internal points.
void CPath::SetPrecision(int32_t precision)
{
    m_precision = precision < 0 ? 0 : (precision > PATH_PRECISION_MAX ? PATH_PRECISION_MAX : precision);
    ComputeInternal();
}

void CPath::Reverse()
{
    const int32_t n = m_points.Count();
    if (n < 2)
        return;
    for (int32_t i = 0, j = n - 1; i < j; ++i, --j)
    {
        const CPathPoint t = m_points[i];
        m_points[i] = m_points[j];
        m_points[j] = t;
    }
    ComputeInternal();
}

void CPath::Shift(float dx, float dy)
{
    for (CPathPoint& p : m_points)
    {
        p.x += dx;
        p.y += dy;
    }
    ComputeInternal();
}

// The middle of the bounding box, not the average: x values 0, 0 and 10 give 5. With no points the
// starting limits cancel out to 0.
void CPath::Centre(float* cx, float* cy) const
{
    float minX = 1e8f, minY = 1e8f, maxX = -1e8f, maxY = -1e8f;
    for (const CPathPoint& p : m_points)
    {
        minX = p.x < minX ? p.x : minX;
        maxX = p.x > maxX ? p.x : maxX;
        minY = p.y < minY ? p.y : minY;
        maxY = p.y > maxY ? p.y : maxY;
    }
    *cx = (minX + maxX) / 2.0f;
    *cy = (minY + maxY) / 2.0f;
}

void CPath::Mirror()
{
    float cx, cy;
    Centre(&cx, &cy);
    for (CPathPoint& p : m_points)
        p.x = cx - (p.x - cx);
    ComputeInternal();
}

void CPath::Flip()
{
    float cx, cy;
    Centre(&cx, &cy);
    for (CPathPoint& p : m_points)
        p.y = cy - (p.y - cy);
    ComputeInternal();
}

void CPath::Rotate(float degrees)
{
    float cx, cy;
    Centre(&cx, &cy);
    const float a = degrees * kPiF / 180.0f;
    const float c = std::cos(a), s = std::sin(a);
    for (CPathPoint& p : m_points)
    {
        // Both offsets are taken before p.x is overwritten, as the new y needs the old x. At 90
        // degrees the offset (10, 0) becomes (0, -10), which is upwards where y grows downwards.
        const float x = p.x - cx, y = p.y - cy;
        p.x = c * x + s * y + cx;
        p.y = c * y - s * x + cy;
    }
    ComputeInternal();
}

void CPath::Rescale(float xscale, float yscale)
{
    float cx, cy;
    Centre(&cx, &cy);
    for (CPathPoint& p : m_points)
    {
        p.x = (p.x - cx) * xscale + cx;
        p.y = (p.y - cy) * yscale + cy;
    }
    ComputeInternal();
}

void CPath::Append(const CPath* other)
{
    if (other == nullptr || other->m_points.Count() == 0)
        return;
    const int32_t n = other->m_points.Count();
    // Room for all the points is made first, so a path appended to itself does not have its array
    // moved while its own points are being read.
    if (!m_points.Reserve(m_points.Count() + n))
        return;
    // The other path may be this one: its count is taken first.
    for (int32_t i = 0; i < n; ++i)
        m_points.Add(other->m_points[i]);
    ComputeInternal();
}

void CPath::CopyFrom(const CPath* other)
{
    // Copying a path onto itself would free the points before they are read.
    if (other == nullptr || other == this)
        return;
    m_kind = other->m_kind;
    m_closed = other->m_closed;
    m_precision = other->m_precision;
    m_points.Free();
    if (m_points.Reserve(other->m_points.Count()))
    {
        for (const CPathPoint& p : other->m_points)
            m_points.Add(p);
    }
    ComputeInternal();
}

// --- Reading ---

CPathPoint CPath::GetPoint(int32_t n) const
{
    const CPathPoint* p = m_points.At(n);
    return p != nullptr ? *p : CPathPoint{0.0f, 0.0f, 1.0f};
}

// Goes by the fraction t of the length, not of the point count: it walks the running lengths to
// the right piece and blends between its two ends, speed included.
CPathPoint CPath::GetPosition(float t) const
{
    const int32_t n = m_internal.Count();
    if (n == 0)
        return {0.0f, 0.0f, 100.0f};
    const CPathInternalPoint& first = m_internal[0];
    if (n == 1 || m_length == 0.0f)
        return {first.x, first.y, first.speed};
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    if (t == 0.0f)
        return {first.x, first.y, first.speed};
    if (t == 1.0f)
    {
        const CPathInternalPoint& last = m_internal[n - 1];
        return {last.x, last.y, last.speed};
    }
    const float d = t * m_length;
    int32_t i = 0;
    // Stops at the last piece, so i + 1 stays valid. With lengths 0, 30 and 40, t = 0.5 gives d =
    // 20, in piece 0 with f = 2/3; t = 0.75 gives d = 30, which already belongs to piece 1.
    while (i < n - 2 && d >= m_internal[i + 1].l)
        ++i;
    const CPathInternalPoint& p = m_internal[i];
    const CPathInternalPoint& q = m_internal[i + 1];
    // Two points on the same spot would divide by zero below.
    if (q.l - p.l == 0.0f)
        return {p.x, p.y, p.speed};
    const float f = (d - p.l) / (q.l - p.l);
    return {p.x + (q.x - p.x) * f, p.y + (q.y - p.y) * f, p.speed + (q.speed - p.speed) * f};
}

// --- Internal points ---

void CPath::AddInternal(float x, float y, float speed)
{
    m_internal.Add(CPathInternalPoint{x, y, speed, 0.0f});
}

void CPath::ComputeStraight()
{
    for (const CPathPoint& p : m_points)
        AddInternal(p.x, p.y, p.speed);
    // The first point comes again at the end, so the closing piece counts in the length.
    if (m_closed && m_points.Count() > 0)
        AddInternal(m_points[0].x, m_points[0].y, m_points[0].speed);
}

// Adds the inner points of the quadratic curve from a to c with control point b, in the order of
// travel, by halving it again and again. The ends a and c are left to the caller. Depth d gives at
// most 2^d - 1 points, so 15 at depth 4.
void CPath::SubdivideSmooth(int32_t depth, const CPathInternalPoint& a, const CPathInternalPoint& b,
                            const CPathInternalPoint& c)
{
    if (depth == 0)
        return;
    // The curve's own halfway point, equal to the middle of the two midpoints: 0, 10 and 10 give
    // 7.5.
    const CPathInternalPoint m = {(a.x + 2.0f * b.x + c.x) / 4.0f, (a.y + 2.0f * b.y + c.y) / 4.0f,
                                  (a.speed + 2.0f * b.speed + c.speed) / 4.0f, 0.0f};
    if (DistanceSquared(a, b) > kSubdivideSquared)
        SubdivideSmooth(depth - 1, a, Mid(a, b), m);
    AddInternal(m.x, m.y, m.speed);
    if (DistanceSquared(b, c) > kSubdivideSquared)
        SubdivideSmooth(depth - 1, m, Mid(b, c), c);
}

void CPath::ComputeSmooth()
{
    const int32_t n = m_points.Count();
    if (n == 0)
        return;
    if (!m_closed)
        AddInternal(m_points[0].x, m_points[0].y, m_points[0].speed);
    // Curves run between the midpoints of neighbouring control points, so two curves in a row
    // share an end and a direction there. Five points give five curves when closed and three when
    // open; an open path of one or two points has no curve, just its end points.
    const int32_t spans = m_closed ? n : n - 2;
    for (int32_t i = 0; i < spans; ++i)
    {
        const CPathInternalPoint p0 = FromControl(m_points[i % n]);
        const CPathInternalPoint p1 = FromControl(m_points[(i + 1) % n]);
        const CPathInternalPoint p2 = FromControl(m_points[(i + 2) % n]);
        SubdivideSmooth(m_precision, Mid(p0, p1), p1, Mid(p1, p2));
    }
    if (m_closed)
    {
        if (m_internal.Count() > 0)
        {
            // Closes on the first curve point made, because a closed smooth path does not start at
            // a control point.
            const CPathInternalPoint first = m_internal[0];
            AddInternal(first.x, first.y, first.speed);
        }
    }
    else
    {
        const CPathPoint& last = m_points[n - 1];
        AddInternal(last.x, last.y, last.speed);
    }
}

void CPath::ComputeInternal()
{
    m_internal.Clear();
    if (m_kind == PATH_KIND_SMOOTH)
        ComputeSmooth();
    else
        ComputeStraight();
    m_length = 0.0f;
    const int32_t n = m_internal.Count();
    if (n == 0)
        return;
    m_internal[0].l = 0.0f;
    // Each l is the distance from the start along the chain: (0, 0), (3, 4) and (3, 10) get 0, 5
    // and 11.
    for (int32_t i = 1; i < n; ++i)
        m_internal[i].l = m_internal[i - 1].l + std::sqrt(DistanceSquared(m_internal[i - 1], m_internal[i]));
    m_length = n >= 2 ? m_internal[n - 1].l : 0.0f;
}

// --- Drawing ---

void CPath::Draw(bool absolute, float x, float y) const
{
    const RunGraphicsServices& gfx = g_RunGraphics;
    if (gfx.allocVertices == nullptr || gfx.drawColour == nullptr)
        return; // nothing to draw into, or no draw colour to draw in
    // About one step for 4 units of length: a path of 100 gets 25 steps and 26 vertices, and one
    // shorter than 2 is not drawn.
    const int32_t n = int32_t(std::lrint(m_length / 4.0f));
    if (n <= 0)
        return;
    float dx = 0.0f, dy = 0.0f;
    if (!absolute)
    {
        const CPathPoint start = GetPosition(0.0f);
        dx = x - start.x;
        dy = y - start.y;
    }
    const uint32_t colour = gfx.drawColour();
    const float depth = gfx.drawDepth != nullptr ? gfx.drawDepth() : 0.0f;
    // Vertex k lies at t = k / n, up to and including the end, so an open
    // path is drawn to its last point as a closed one is back to its first.
    const int32_t vertices = n + 1;
    // A strip longer than the batch goes out in pieces, each starting at
    // the vertex the previous one ended with.
    const int32_t most = gfx.maxBatchVertices != nullptr ? gfx.maxBatchVertices() : vertices;
    // A later piece spends one vertex on the carried point, so with a batch of 1 the loop would
    // make no progress.
    const int32_t batch = most >= 2 ? most : 2;
    const float step = 1.0f / float(n);
    float t = 0.0f;
    int32_t done = 0;
    CPathPoint carried = {};
    while (done < vertices)
    {
        const bool continuing = done > 0;
        // For 26 vertices and a batch of 10 the pieces hold 10, then 1 + 9, then 1 + 7.
        const int32_t fresh = (vertices - done) < (batch - (continuing ? 1 : 0))
                                  ? (vertices - done)
                                  : (batch - (continuing ? 1 : 0));
        const int32_t count = fresh + (continuing ? 1 : 0);
        WorldVertex* v = gfx.allocVertices(WORLD_PRIMITIVE_LINE_STRIP, count);
        if (v == nullptr)
            return;
        int32_t k = 0;
        if (continuing)
            v[k++] = WorldVertex{carried.x + dx, carried.y + dy, depth, colour};
        for (int32_t i = 0; i < fresh; ++i, ++done)
        {
            // Kept without the offset, which is added again when the next piece starts from it.
            carried = GetPosition(t);
            v[k++] = WorldVertex{carried.x + dx, carried.y + dy, depth, colour};
            // Rounding may carry the sum slightly past 1; GetPosition clamps it.
            t += step;
        }
    }
}
