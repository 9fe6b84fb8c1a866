/*
 * Compares the area of each listed instance with the room and then with up to eight views, and
 * runs the matching boundary events. HandleOther drives it: the two room stages come first, then
 * MeasureView turns every view into a rectangle and a quad, and ViewEvents walks the instances
 * once for Outside View and once for Boundary View. The rectangle settles the upright views;
 * rotated ones are also tested against the edges of the quad. Two things outlive a step: the
 * outside-room flag on the instance and the last camera quad of each view.
 */
#include "Files/Run/Run_Boundary.h"
#include "Files/Support/Support_Profiler.h"

#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Object/Instance_SpriteServices.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Step.h"
#include "Files/Runner/Runner_GameFile.h"

#include <algorithm>
#include <cmath>

namespace
{

constexpr int32_t kOutsideRoom = 0;
constexpr int32_t kIntersectBoundary = 1;
// The view's index is added to the base: for view 3 Outside View is subtype 43 and Boundary View
// is 53.
constexpr int32_t kOutsideView0 = 40;
constexpr int32_t kBoundaryView0 = 50;
constexpr float kUnrotated = 0.0001f;

// Whether any object has the event (type, subtype).
bool AnyListed(int32_t type, int32_t subtype)
{
    const ObjectEventList* list = ObjectLists_Get(type, subtype);
    return list != nullptr && list->Count() > 0;
}

// A view's area for one stage: its bounding rectangle and its quad, with a
// rotated marker (non-zero: the quad is tested precisely).
struct ViewArea
{
    bool active;
    int32_t left, top, right, bottom;
    // The corners must go round the quad in order, since EdgeSide takes edge e as the line from
    // corner e to the next one.
    float cx[4], cy[4];
    float rotated;
};

// In version-2 mode the quad of each view's last computation stays when
// its camera goes.
float g_ViewCornersX[ROOM_VIEW_COUNT][4];
float g_ViewCornersY[ROOM_VIEW_COUNT][4];
// Zero until a camera first gives corners for the view, then -1 for good: from then on the quad is
// tested even when the camera is upright.
float g_ViewRotated[ROOM_VIEW_COUNT];

// What an instance occupies: its box when it has a sprite or a mask, else
// its position (a box of no size).
struct Area
{
    bool hasShape;
    float left, top, right, bottom;
};

Area AreaOf(CInstance* instance)
{
    Area a;
    a.hasShape =
        Instance_SpriteExists(instance->m_spriteIndex) || Instance_SpriteExists(instance->m_maskIndex);
    if (a.hasShape)
    {
        // The cached box may be out of date after motion, so it is brought up to date before its
        // sides are copied.
        Instance_EnsureBoundingBox(instance);
        a.left = instance->m_bboxLeft;
        a.top = instance->m_bboxTop;
        a.right = instance->m_bboxRight;
        a.bottom = instance->m_bboxBottom;
    }
    else
    {
        a.left = a.right = instance->m_x;
        a.top = a.bottom = instance->m_y;
    }
    return a;
}

// The casts cut towards zero, so corners from -10.6 to 100.9 give the sides -10 and 100.
void BoundsFromCorners(ViewArea& v)
{
    const float minX = *std::min_element(v.cx, v.cx + 4), maxX = *std::max_element(v.cx, v.cx + 4);
    const float minY = *std::min_element(v.cy, v.cy + 4), maxY = *std::max_element(v.cy, v.cy + 4);
    v.left = int32_t(minX);
    v.right = int32_t(maxX);
    v.top = int32_t(minY);
    v.bottom = int32_t(maxY);
}

ViewArea MeasureView(const CRoom* room, int32_t k)
{
    ViewArea v = {};
    const RoomView& view = room->m_views[k];
    if (!room->m_bViewsEnabled || !view.visible)
        return v;
    v.active = true;
    if (g_GameFile.version2Mode)
    {
        float corners[8];
        const RunGraphicsServices& gfx = g_RunGraphics;
        if (gfx.cameraViewCorners != nullptr && gfx.cameraViewCorners(view.camera, corners))
        {
            for (int i = 0; i < 4; ++i)
            {
                // The camera gives x and y in turn: corner 2 is in corners[4] and corners[5].
                g_ViewCornersX[k][i] = corners[2 * i];
                g_ViewCornersY[k][i] = corners[2 * i + 1];
            }
            std::copy(g_ViewCornersX[k], g_ViewCornersX[k] + 4, v.cx);
            std::copy(g_ViewCornersY[k], g_ViewCornersY[k] + 4, v.cy);
            BoundsFromCorners(v);
            g_ViewRotated[k] = -1.0f;
        }
        else
        {
            std::copy(g_ViewCornersX[k], g_ViewCornersX[k] + 4, v.cx);
            std::copy(g_ViewCornersY[k], g_ViewCornersY[k] + 4, v.cy);
            // Without a camera the rectangle shrinks to the point (0, 0), so ApartFromRect holds
            // for every area that does not reach the origin: a box from 50 to 60 is apart because
            // 50 > 0.
            v.left = v.top = v.right = v.bottom = 0;
        }
        v.rotated = g_ViewRotated[k];
        return v;
    }
    const float a = view.angle;
    // Negative angles turn the view the other way; they are measured as
    // rotated views too.
    if (!(std::fabs(a) > kUnrotated))
    {
        v.left = int32_t(std::lrint(view.viewX));
        v.top = int32_t(std::lrint(view.viewY));
        // The far side is rounded from the sum, not from a rounded width: x 10.4 and width 100.4
        // give 10 and 111, where separate rounding would give 110.
        v.right = int32_t(std::lrint(view.viewX + view.viewWidth));
        v.bottom = int32_t(std::lrint(view.viewY + view.viewHeight));
        const float xs[4] = {float(v.left), float(v.right), float(v.right), float(v.left)};
        const float ys[4] = {float(v.bottom), float(v.bottom), float(v.top), float(v.top)};
        std::copy(xs, xs + 4, v.cx);
        std::copy(ys, ys + 4, v.cy);
        v.rotated = 0.0f;
        return v;
    }
    const float hw = view.viewWidth / 2.0f, hh = view.viewHeight / 2.0f;
    const float centreX = view.viewX + hw, centreY = view.viewY + hh;
    // Degrees to radians: the factor is pi / 180.
    const float r = a * 0.017453292f;
    const float c = std::cos(r), s = std::sin(r);
    const float dxs[4] = {-hw, hw, hw, -hw};
    const float dys[4] = {hh, hh, -hh, -hh};
    for (int i = 0; i < 4; ++i)
    {
        // Each corner is turned about the centre of the view. For a 100 by 50 view at (0, 0) and
        // 90 degrees the centre is (50, 25), and the first offset (-50, 25) lands on (25, -25).
        v.cx[i] = centreX + dxs[i] * c - dys[i] * s;
        v.cy[i] = centreY + dxs[i] * s + dys[i] * c;
    }
    BoundsFromCorners(v);
    v.rotated = a;
    return v;
}

// The side of a quad's edge a point lies on, signed so that the quad's
// inside is positive whichever way the corners turn.
float EdgeSide(const ViewArea& v, int e, float px, float py)
{
    const int n = (e + 1) % 4;
    const float ex = v.cx[n] - v.cx[e], ey = v.cy[n] - v.cy[e];
    // The mean of the corners lies inside a convex quad, so its side of the edge shows which sign
    // means inside.
    const float mx = (v.cx[0] + v.cx[1] + v.cx[2] + v.cx[3]) / 4.0f;
    const float my = (v.cy[0] + v.cy[1] + v.cy[2] + v.cy[3]) / 4.0f;
    const float inside = ex * (my - v.cy[e]) - ey * (mx - v.cx[e]);
    const float side = ex * (py - v.cy[e]) - ey * (px - v.cx[e]);
    // For a square from 0 to 10 whose first edge runs along y = 10, the centre gives -50, so signs
    // are flipped: a point at y = 12 gives -20 and counts as outside.
    return inside < 0.0f ? -side : side;
}

// An area of no size gives the same corner four times, so the edge tests need no case for points.
void CornersOf(const Area& a, float xs[4], float ys[4])
{
    const float x[4] = {a.left, a.right, a.right, a.left};
    const float y[4] = {a.top, a.top, a.bottom, a.bottom};
    std::copy(x, x + 4, xs);
    std::copy(y, y + 4, ys);
}

// Every corner of the area beyond one and the same edge of the quad.
bool OutsideOneEdge(const ViewArea& v, const Area& a)
{
    float xs[4], ys[4];
    CornersOf(a, xs, ys);
    for (int e = 0; e < 4; ++e)
    {
        bool all = true;
        for (int i = 0; i < 4 && all; ++i)
            all = EdgeSide(v, e, xs[i], ys[i]) < 0.0f;
        if (all)
            return true;
    }
    // An area can lie past a corner of a rotated quad without being wholly beyond one edge;
    // callers test the rectangle first, which catches such cases.
    return false;
}

bool InsideEveryEdge(const ViewArea& v, const Area& a)
{
    float xs[4], ys[4];
    CornersOf(a, xs, ys);
    for (int e = 0; e < 4; ++e)
    {
        for (int i = 0; i < 4; ++i)
        {
            // A corner exactly on an edge gives zero and is not inside, just as it is not outside
            // in OutsideOneEdge.
            if (!(EdgeSide(v, e, xs[i], ys[i]) > 0.0f))
                return false;
        }
    }
    return true;
}

bool ApartFromRect(const ViewArea& v, const Area& a)
{
    // Touching sides are not apart: a view ending at 100 and a box starting at 100 still meet.
    return float(v.left) > a.right || a.left > float(v.right) || float(v.top) > a.bottom ||
           a.top > float(v.bottom);
}

void OutsideRoom(const CRoom* room)
{
    const int64_t stamp = g_DispatchSerial++;
    const float w = float(room->m_width), h = float(room->m_height);
    ForEachListed(EVENT_OTHER, kOutsideRoom,
                  [&](CInstance* instance)
                  {
                      if (Dispatch_Skips(instance, stamp))
                          return;
                      const Area a = AreaOf(instance);
                      // A box counts as inside while part of it reaches the room: with a width of
                      // 640, one from 630 to 650 is inside and one from 641 to 660 is not.
                      const bool inside =
                          a.hasShape ? (a.right >= 0.0f && a.left <= w && a.bottom >= 0.0f && a.top <= h)
                                     : (a.left >= 0.0f && a.left <= w && a.top >= 0.0f && a.top <= h);
                      if (inside)
                      {
                          instance->m_instanceFlags &= ~INSTANCE_OUTSIDE_ROOM;
                          return;
                      }
                      if ((instance->m_instanceFlags & INSTANCE_OUTSIDE_ROOM) == 0)
                          PerformEventInstance(instance, instance, EVENT_OTHER, kOutsideRoom);
                      // Set after the event whatever the event did, so even an instance it moved
                      // back stays marked until a later step finds it inside and clears the flag.
                      instance->m_instanceFlags |= INSTANCE_OUTSIDE_ROOM;
                  });
}

void IntersectBoundary(const CRoom* room)
{
    const int64_t stamp = g_DispatchSerial++;
    const float w = float(room->m_width), h = float(room->m_height);
    ForEachListed(EVENT_OTHER, kIntersectBoundary,
                  [&](CInstance* instance)
                  {
                      if (Dispatch_Skips(instance, stamp))
                          return;
                      const Area a = AreaOf(instance);
                      // One side past the edge is enough, so an instance wholly outside raises
                      // this too, in every step. A box that ends exactly on the edge does not.
                      if (a.left < 0.0f || a.right > w || a.top < 0.0f || a.bottom > h)
                          PerformEventInstance(instance, instance, EVENT_OTHER, kIntersectBoundary);
                  });
}

// One stamp for all eight views: for each active view with listed objects,
// the event (7, first + k) for every instance (and its area) that raises it.
template <typename Raises>
void ViewEvents(const ViewArea (&views)[ROOM_VIEW_COUNT], int32_t first, Raises raises)
{
    const int64_t stamp = g_DispatchSerial++;
    for (int32_t k = 0; k < ROOM_VIEW_COUNT; ++k)
    {
        const ViewArea& v = views[k];
        if (!v.active || !AnyListed(EVENT_OTHER, first + k))
            continue;
        ForEachListed(EVENT_OTHER, first + k,
                      [&](CInstance* instance)
                      {
                          // The area is taken afresh for each view, since an event of an earlier
                          // view may have moved the instance.
                          if (!Dispatch_Skips(instance, stamp) && raises(v, AreaOf(instance)))
                              PerformEventInstance(instance, instance, EVENT_OTHER, first + k);
                      });
    }
}

// Outside View: apart from the view's rectangle, or beyond an edge of a
// rotated view's quad.
bool OutsideView(const ViewArea& v, const Area& a)
{
    // An upright view's quad is its rectangle, so the edge test is needed only for a rotated one.
    return ApartFromRect(v, a) || (v.rotated != 0.0f && OutsideOneEdge(v, a));
}

// Boundary View: a shape that is neither wholly outside nor wholly inside.
bool CrossesView(const ViewArea& v, const Area& a)
{
    if (!a.hasShape || ApartFromRect(v, a))
        return false;
    if (v.rotated == 0.0f)
        return !(float(v.right) > a.right && a.left > float(v.left) && float(v.bottom) > a.bottom &&
                 a.top > float(v.top));
    return !OutsideOneEdge(v, a) && !InsideEveryEdge(v, a);
}

} // namespace

void HandleOther()
{
    const ProfileScope profile(PROFILE_HandleOther);
    CRoom* room = Run_Room;
    if (room == nullptr)
        return;
    OutsideRoom(room);
    IntersectBoundary(room);
    // Measured after the room events, so view changes made by them count, and before any view
    // event, so changes made by those show only in the next step.
    ViewArea views[ROOM_VIEW_COUNT];
    for (int32_t k = 0; k < ROOM_VIEW_COUNT; ++k)
        views[k] = MeasureView(room, k);
    ViewEvents(views, kOutsideView0, OutsideView);
    ViewEvents(views, kBoundaryView0, CrossesView);
}
