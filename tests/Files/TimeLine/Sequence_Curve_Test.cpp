// Animation curves: every kind of channel against an evaluator written here
// from the formulas of the curve kinds (linear, centripetal Catmull-Rom
// through the Barry-Goldman pyramid, cubic Bezier), at many points including
// the ends and repeated positions; what baking yields; when a channel bakes
// again; and the curve table.
#include "Files/TimeLine/Sequence_Manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

struct P
{
    float x, v, inX = 0, inY = 0, outX = 0, outY = 0;
};

CAnimCurveChannel* MakeChannel(int32_t type, int32_t iterations, const std::vector<P>& points)
{
    auto* ch = new CAnimCurveChannel();
    ch->m_type = type;
    ch->m_iterations = iterations;
    for (const P& p : points)
    {
        auto* cp = new CCurvePoint();
        cp->m_posx = p.x;
        cp->m_value = p.v;
        cp->m_inHandleX = p.inX;
        cp->m_inHandleY = p.inY;
        cp->m_outHandleX = p.outX;
        cp->m_outHandleY = p.outY;
        ch->m_points.Add(cp);
    }
    return ch;
}

// --- The reference: the shapes written out from their definitions. ---

using Shape = std::vector<std::pair<double, double>>;

// Centripetal Catmull-Rom: knots t(i+1) = t(i) + |P(i+1) - P(i)|^0.5 over
// values normalised to [0, 1] (range at least 1), the end points repeated;
// each segment sampled `iterations` times from P1 towards P2 with x kept
// from going back, then the last point.
Shape CatmullRom(const std::vector<P>& pts, int iterations)
{
    double lo = 3.4028235e38, hi = 1.1754944e-38;
    for (const P& p : pts)
    {
        lo = std::min(lo, double(p.v));
        hi = std::max(hi, double(p.v));
    }
    const double range = std::max(hi - lo, 1.0);
    std::vector<std::pair<double, double>> w;
    w.emplace_back(pts.front().x, (pts.front().v - lo) / range);
    for (const P& p : pts)
        w.emplace_back(p.x, (p.v - lo) / range);
    w.emplace_back(pts.back().x, (pts.back().v - lo) / range);
    auto gap = [](std::pair<double, double> a, std::pair<double, double> b)
    {
        const double d2 = (b.first - a.first) * (b.first - a.first) + (b.second - a.second) * (b.second - a.second);
        return std::pow(d2 == 0.0 ? 0.0001 : d2, 0.25);
    };
    auto lerp = [](std::pair<double, double> a, std::pair<double, double> b, double ta, double tb, double t)
    {
        const double f = (t - ta) / (tb - ta);
        return std::make_pair(a.first + (b.first - a.first) * f, a.second + (b.second - a.second) * f);
    };
    Shape shape;
    for (size_t j = 0; j + 1 < pts.size(); ++j)
    {
        const auto p0 = w[j], p1 = w[j + 1], p2 = w[j + 2], p3 = w[j + 3];
        const double t0 = 0, t1 = gap(p0, p1), t2 = t1 + gap(p1, p2), t3 = t2 + gap(p2, p3);
        double lastX = p1.first;
        for (int k = 0; k < iterations; ++k)
        {
            const double t = t1 + k * (t2 - t1) / iterations;
            const auto a1 = lerp(p0, p1, t0, t1, t), a2 = lerp(p1, p2, t1, t2, t), a3 = lerp(p2, p3, t2, t3, t);
            const auto b1 = lerp(a1, a2, t0, t2, t), b2 = lerp(a2, a3, t1, t3, t);
            const auto c = lerp(b1, b2, t1, t2, t);
            const double x = std::min(std::max(c.first, lastX), p2.first);
            lastX = x;
            shape.emplace_back(x, c.second * range + lo);
        }
    }
    shape.emplace_back(pts.back().x, pts.back().v);
    return shape;
}

// Cubic Bezier between each pair of points with their handles, 2 x
// iterations samples a segment, then the last point.
Shape Bezier(const std::vector<P>& pts, int iterations)
{
    Shape shape;
    const int m = 2 * iterations;
    for (size_t i = 0; m > 0 && i + 1 < pts.size(); ++i)
    {
        const P& a = pts[i];
        const P& b = pts[i + 1];
        const double x[4] = {a.x, a.x + a.outX, b.x + b.inX, b.x};
        const double y[4] = {a.v, a.v + a.outY, b.v + b.inY, b.v};
        for (int j = 0; j < m; ++j)
        {
            const double u = double(j) / m, s = 1 - u;
            const double w[4] = {s * s * s, 3 * s * s * u, 3 * s * u * u, u * u * u};
            shape.emplace_back(w[0] * x[0] + w[1] * x[1] + w[2] * x[2] + w[3] * x[3],
                               w[0] * y[0] + w[1] * y[1] + w[2] * y[2] + w[3] * y[3]);
        }
    }
    shape.emplace_back(pts.back().x, pts.back().v);
    return shape;
}

// Linear interpolation in a shape at x clamped to [0, 1]: the last point
// at or left of x and the next one (the ends extend their segments).
double Sample(const Shape& shape, double x)
{
    x = std::min(std::max(x, 0.0), 1.0);
    if (shape.size() == 1)
        return shape[0].second;
    size_t lo = 0;
    for (size_t i = 1; i + 1 < shape.size(); ++i)
        if (shape[i].first <= x)
            lo = i;
    const auto p = shape[lo], q = shape[lo + 1];
    if (p.first == q.first)
        return p.second;
    return p.second + (q.second - p.second) * (x - p.first) / (q.first - p.first);
}

// The places a channel is evaluated at: outside, the ends, a fine grid, the
// points themselves, and each twice.
std::vector<float> Places(const std::vector<P>& pts)
{
    std::vector<float> xs = {-2.0f, -0.001f, 0.0f, 1.0f, 1.5f};
    for (int i = 0; i <= 200; ++i)
        xs.push_back(float(i) / 200.0f);
    for (const P& p : pts)
        xs.push_back(p.x);
    std::vector<float> twice = xs;
    twice.insert(twice.end(), xs.begin(), xs.end());
    return twice;
}

void ExpectMatches(CAnimCurveChannel* ch, const Shape& reference, const std::vector<P>& pts)
{
    ASSERT_EQ(ch->m_baked.Count(), int32_t(reference.size()));
    for (float x : Places(pts))
    {
        const double want = Sample(reference, x);
        EXPECT_NEAR(ch->Evaluate(x), want, 1e-4 * std::max(1.0, std::fabs(want))) << "at x = " << x;
    }
}

const std::vector<P> kWave = {{0.0f, 0.0f}, {0.2f, 10.0f}, {0.45f, -3.0f}, {0.7f, 4.0f}, {1.0f, 8.0f}};

} // namespace

TEST(AnimCurves, LinearChannelsInterpolateAndClamp)
{
    CAnimCurveChannel* ch = MakeChannel(CURVE_LINEAR, 16, {{0, 0}, {1, 10}});
    EXPECT_FLOAT_EQ(ch->Evaluate(0.25f), 2.5f);
    EXPECT_FLOAT_EQ(ch->Evaluate(-3.0f), 0.0f);
    EXPECT_FLOAT_EQ(ch->Evaluate(7.0f), 10.0f);
    Shape linear;
    for (const P& p : kWave)
        linear.emplace_back(p.x, p.v);
    CAnimCurveChannel* wave = MakeChannel(CURVE_LINEAR, 16, kWave);
    wave->Evaluate(0.0f);
    ExpectMatches(wave, linear, kWave);
    // Two points at the same x: the first one's value everywhere.
    CAnimCurveChannel* same = MakeChannel(CURVE_LINEAR, 16, {{0.5f, 4}, {0.5f, 8}});
    for (float x : {0.0f, 0.5f, 1.0f})
        EXPECT_FLOAT_EQ(same->Evaluate(x), 4.0f);
    // Any unknown kind bakes as linear.
    CAnimCurveChannel* other = MakeChannel(7, 16, {{0, 0}, {1, 10}});
    EXPECT_FLOAT_EQ(other->Evaluate(0.5f), 5.0f);
}

TEST(AnimCurves, CatmullRomChannelsFollowTheCentripetalSpline)
{
    struct Case
    {
        std::vector<P> points;
        int iterations;
    };
    const Case cases[] = {
        {kWave, 16},
        {{{0, 0}, {0.5f, 1}, {1, 0}}, 16},
        {{{0, -5}, {0.3f, -20}, {1, -7}}, 8},           // all negative: hi starts at the smallest normal
        {{{0, 0.2f}, {0.4f, 0.3f}, {1, 0.25f}}, 5},     // a range below 1 counts as 1
        {{{0, 3}, {0.5f, 3}, {0.5f, 3}, {1, 6}}, 4},    // coincident points
    };
    for (const Case& c : cases)
    {
        CAnimCurveChannel* ch = MakeChannel(CURVE_CATMULL_ROM, c.iterations, c.points);
        ch->Evaluate(0.0f);
        ExpectMatches(ch, CatmullRom(c.points, c.iterations), c.points);
        // Each segment starts at its first point, and x never goes back
        // within a segment.
        for (size_t seg = 0; seg + 1 < c.points.size(); ++seg)
        {
            const int32_t first = int32_t(seg) * c.iterations;
            EXPECT_FLOAT_EQ(ch->m_baked[first].time, c.points[seg].x);
            EXPECT_NEAR(ch->m_baked[first].value, c.points[seg].v, 1e-4);
            for (int32_t k = 1; k < c.iterations; ++k)
                EXPECT_GE(ch->m_baked[first + k].time, ch->m_baked[first + k - 1].time);
        }
    }
    // Three points and 16 iterations: 16 a segment and the last point.
    EXPECT_EQ(MakeChannel(CURVE_CATMULL_ROM, 16, {{0, 0}, {0.5f, 1}, {1, 0}})->m_baked.Count(), 0);
    CAnimCurveChannel* three = MakeChannel(CURVE_CATMULL_ROM, 16, {{0, 0}, {0.5f, 1}, {1, 0}});
    three->Evaluate(0.5f);
    EXPECT_EQ(three->m_baked.Count(), 33);
}

TEST(AnimCurves, BezierChannelsFollowTheirHandles)
{
    const std::vector<P> eased = {{0, 0, 0, 0, 0.4f, 0}, {1, 10, -0.4f, 0, 0, 0}};
    const std::vector<P> wavy = {{0, 0, 0, 0, 0.1f, 5}, {0.5f, 2, -0.1f, 3, 0.2f, -4}, {1, 1, -0.3f, 0, 0, 0}};
    for (const auto& pts : {eased, wavy})
    {
        for (int iterations : {16, 3})
        {
            CAnimCurveChannel* ch = MakeChannel(CURVE_BEZIER, iterations, pts);
            ch->Evaluate(0.0f);
            ExpectMatches(ch, Bezier(pts, iterations), pts);
        }
    }
    // Two points and 16 iterations bake 33 points; with 0 iterations only
    // the last point.
    CAnimCurveChannel* ch = MakeChannel(CURVE_BEZIER, 16, eased);
    ch->Evaluate(0.5f);
    EXPECT_EQ(ch->m_baked.Count(), 33);
    CAnimCurveChannel* none = MakeChannel(CURVE_BEZIER, 0, eased);
    EXPECT_FLOAT_EQ(none->Evaluate(0.2f), 10.0f);
    EXPECT_EQ(none->m_baked.Count(), 1);
}

TEST(AnimCurves, CurvedChannelsNeedTwoPointsAndEvaluateSafelyWithout)
{
    for (int32_t type : {CURVE_CATMULL_ROM, CURVE_BEZIER})
    {
        CAnimCurveChannel* one = MakeChannel(type, 16, {{0.5f, 7}});
        EXPECT_FLOAT_EQ(one->Evaluate(0.5f), 0.0f);
        EXPECT_EQ(one->m_baked.Count(), 0);
        CAnimCurveChannel* empty = MakeChannel(type, 16, {});
        EXPECT_FLOAT_EQ(empty->Evaluate(0.3f), 0.0f);
    }
    // A linear channel of one point gives that point's value.
    EXPECT_FLOAT_EQ(MakeChannel(CURVE_LINEAR, 16, {{0.5f, 7}})->Evaluate(0.9f), 7.0f);
}

TEST(AnimCurves, HugeIterationCountsBakeABoundedList)
{
    // "iterations" takes any integer from a game file or a script; the bake
    // keeps its ends and its shape but makes no more points than the bound.
    const struct
    {
        int32_t type;
        int32_t iterations;
    } cases[] = {
        {CURVE_CATMULL_ROM, 1 << 28}, {CURVE_CATMULL_ROM, 2147483647}, {CURVE_BEZIER, 1 << 28},
        {CURVE_BEZIER, 1 << 30},      {CURVE_BEZIER, 2147483647},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", iterations " << c.iterations);
        CAnimCurveChannel* ch = MakeChannel(c.type, c.iterations, {{0, 0}, {0.5f, 4}, {1, 10}});
        EXPECT_FLOAT_EQ(ch->Evaluate(0.0f), 0.0f);
        EXPECT_FLOAT_EQ(ch->Evaluate(1.0f), 10.0f);
        const int32_t n = ch->m_baked.Count();
        EXPECT_GT(n, 1000);
        EXPECT_LE(n, CURVE_MAX_BAKED_POINTS);
        EXPECT_FLOAT_EQ(ch->m_baked[0].time, 0.0f);
        EXPECT_FLOAT_EQ(ch->m_baked[n - 1].time, 1.0f);
        EXPECT_NEAR(ch->Evaluate(0.5f), 4.0f, 0.01f);
    }
}

TEST(AnimCurves, AChannelBakesAgainOnlyWhenAPointChanged)
{
    CAnimCurveChannel* ch = MakeChannel(CURVE_LINEAR, 16, {{0, 0}, {1, 10}});
    EXPECT_FLOAT_EQ(ch->Evaluate(0.5f), 5.0f);
    // A value written without marking the point changed is not seen: the
    // baked list is reused.
    CCurvePoint* end = ch->m_points[1];
    end->m_value = 20.0f;
    EXPECT_FLOAT_EQ(ch->Evaluate(0.5f), 5.0f);
    // Marked changed, the next evaluation bakes again, once.
    end->MarkModified();
    EXPECT_FLOAT_EQ(ch->Evaluate(0.5f), 10.0f);
    const int32_t stamp = ch->m_modifiedStamp;
    EXPECT_FLOAT_EQ(ch->Evaluate(0.5f), 10.0f);
    EXPECT_EQ(ch->m_modifiedStamp, stamp);
    // A curve sees the change of a channel below it.
    auto* curve = new CAnimCurve();
    curve->m_channels.Add(ch);
    const int32_t before = Sequence_GetChangeStamp();
    Sequence_NextChangeStamp();
    ch->m_points[0]->MarkModified();
    EXPECT_TRUE(curve->IsModifiedSince(before));
}

TEST(AnimCurves, TheCurveTableFillsEmptySlotsAndFindsByName)
{
    CAnimCurve* a = AnimCurveManager_NewCurve();
    CAnimCurve* b = AnimCurveManager_NewCurve();
    CAnimCurve* c = AnimCurveManager_NewCurve();
    EXPECT_EQ(a->m_id, 0);
    EXPECT_EQ(b->m_id, 1);
    EXPECT_EQ(c->m_id, 2);
    EXPECT_EQ(AnimCurveManager_Capacity(), 4);
    a->SetName("same");
    c->SetName("same");
    EXPECT_EQ(AnimCurve_Find("same"), 0);
    EXPECT_EQ(AnimCurve_Find("Same"), -1);
    AnimCurveManager_Remove(b);
    EXPECT_FALSE(AnimCurve_Exists(1));
    EXPECT_FALSE(AnimCurveManager_Contains(b));
    AnimCurveManager_Remove(b); // a second removal finds no slot
    EXPECT_EQ(AnimCurveManager_NewCurve()->m_id, 1);
    EXPECT_EQ(AnimCurve_GetName(2), std::string("same"));
    EXPECT_EQ(AnimCurve_GetName(3), nullptr);
    EXPECT_EQ(AnimCurveManager_GetCurve(-1), nullptr);
    EXPECT_EQ(AnimCurveManager_GetCurve(99), nullptr);
}
