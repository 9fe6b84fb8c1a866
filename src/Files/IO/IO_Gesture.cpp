/*
 * Turns held pointer devices into gesture events, once per step. Gestures_Update samples each held
 * device into a touch, lets the running recognisers look at devices or touches and queue events,
 * delivers the queue, and only then starts recognisers for unclaimed devices and for new finger
 * pairs. A press begins as CGestureUnknown and is handed on to a tap, double tap or drag; pinches
 * and rotations watch pairs of touches beside that. Queued events carry a data map and a list of
 * instance ids, and the maps stay alive until the next active update. Distances are compared in
 * inches, times in microseconds.
 */
#include "Files/IO/IO_Gesture.h"

#include "Files/Code/Code_EventContext.h"
#include "Files/Code/Code_EventContextMap.h"
#include "Files/Code/Code_Services.h"
#include "Files/Graphics/Graphics_InputService.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/IO_Main.h"
#include "Linux/Window/X11_WindowM.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_Main.h"
#include "Files/Run/Run_Step.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Platform/Clock/Clock.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

GestureSettings g_GestureSettings;

namespace
{

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegreesPerRadian = 57.295776;
// Bounds how far back RotateStarts can look: with one sample per step, 64 samples are a little
// over a second at 60 steps a second.
constexpr int32_t kSamples = 64;
// What a display that gives no resolution counts as.
constexpr float kFallbackDpi = 96.0f;
constexpr int32_t kButton = 1;

// The fallback also keeps the divisor above zero for Inches and Touch::Add.
float DpiX()
{
    const float dpi = X11_GetDpiX();
    return dpi > 0.0f ? dpi : kFallbackDpi;
}

float DpiY()
{
    const float dpi = X11_GetDpiY();
    return dpi > 0.0f ? dpi : kFallbackDpi;
}

bool ButtonDown(int32_t device)
{
    return IO_MouseDown(kButton, device);
}

struct Point
{
    int32_t x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

Point DevicePosition(int32_t device)
{
    return {IO_GetMouseRawX(device), IO_GetMouseRawY(device)};
}

// A window-pixel vector's length in inches.
double Inches(double dx, double dy)
{
    return std::hypot(dx / DpiX(), dy / DpiY());
}

// ---- Touches -----------------------------------------------------------------

struct Sample
{
    int64_t time = 0;
    Point window;
    float ix = 0, iy = 0; // inches
    float vx = 0, vy = 0; // inches per second
};

// One press of one device, from button down to button up. The id is new for each press, so a
// recogniser holding an id can't mistake a later press of the same device for its own touch. The
// start sample is kept apart because the ring overwrites its oldest entries.
struct Touch
{
    int32_t device = 0;
    int32_t id = 0;
    Sample start;
    Sample ring[kSamples];
    int32_t write = 0, count = 0;
    bool ended = false;
    int64_t endTime = -1;

    // The n-th most recent sample (0 the latest); null past the oldest.
    const Sample* Back(int32_t n) const
    {
        // write is the next free slot, so the latest sample lies one before it. The added 128
        // keeps the left side of % positive: with write 0 and n 0 it is (0 - 1 - 0 + 128) % 64 =
        // 63.
        return n >= 0 && n < count ? &ring[(write - 1 - n + 2 * kSamples) % kSamples] : nullptr;
    }
    // Needs at least one sample, as it dereferences what Back returns; callers test count or add a
    // sample first.
    const Sample& Latest() const { return *Back(0); }

    void Add(int64_t time, Point p)
    {
        Sample s;
        s.time = time;
        s.window = p;
        s.ix = float(p.x) / DpiX();
        s.iy = float(p.y) / DpiY();
        if (const Sample* last = Back(0); last != nullptr && time > last->time)
        {
            const float seconds = float(time - last->time) / 1e6f;
            s.vx = (s.ix - last->ix) / seconds;
            s.vy = (s.iy - last->iy) / seconds;
        }
        ring[write] = s;
        write = (write + 1) % kSamples;
        count = std::min(count + 1, kSamples);
    }
};

std::vector<std::unique_ptr<Touch>> s_Touches;
int32_t s_TouchCounter = 0;
int32_t s_GestureCounter = 0;

const Touch* FindTouch(int32_t id)
{
    for (const auto& t : s_Touches)
    {
        if (t->id == id)
            return t.get();
    }
    return nullptr;
}

// ---- Events ------------------------------------------------------------------

struct QueuedEvent
{
    int32_t subtype;
    int32_t map;
    // The map's serial: the game may destroy the map in its event and make
    // another under the same index, which is the game's.
    uint64_t mapSerial;
    // Ids, not pointers: an event earlier in the queue may destroy an instance, and Dispatch looks
    // each id up again.
    std::vector<int32_t> targets;
};
// Filled by Post during the recognisers' updates, delivered by Dispatch, and emptied with its maps
// at the start of the next active update or in Gestures_Reset.
std::vector<QueuedEvent> s_Queue;

void FreeQueue()
{
    for (const QueuedEvent& e : s_Queue)
    {
        EventData_DestroyMap(e.map, e.mapSerial);
    }
    s_Queue.clear();
}

// The instances under a window position whose objects have (13, subtype),
// added to the list without repeats.
void AddTargets(std::vector<int32_t>& targets, Point window, int32_t subtype)
{
    // Preset to the window position, which is what remains if windowToRoom writes nothing.
    int32_t rx = window.x, ry = window.y;
    g_GraphicsInputService.windowToRoom(window.x, window.y, &rx, &ry);
    ForEachListed(EVENT_GESTURE, subtype,
                  [&](CInstance* instance)
                  {
                      if (!instance->CollisionPoint(true, float(rx), float(ry)))
                          return;
                      // Callers gather several subtypes into one list, so an instance with both a
                      // drag start and a dragging event would otherwise get each event twice.
                      if (std::find(targets.begin(), targets.end(), instance->m_id) == targets.end())
                          targets.push_back(instance->m_id);
                  });
}

// A map for an event, its entries in order.
class EventMap
{
public:
    // Without the map service the index is -1 and Add does nothing, so events still go out, only
    // without data. The class frees nothing: copies share one index, and the map is destroyed
    // through the queue entry that Post makes.
    EventMap() : m_map(g_DataServices.mapCreate != nullptr ? g_DataServices.mapCreate() : -1) {}
    void Add(const char* key, double value)
    {
        if (m_map >= 0)
            g_DataServices.mapAddReal(m_map, key, value);
    }
    int32_t Index() const { return m_map; }

private:
    int32_t m_map;
};

// ---- Recognisers -----------------------------------------------------------

enum GestureKind : int32_t
{
    kUnknown,
    kTap,
    kDoubleTap,
    kDrag,
    kPinch,
    kRotate
};

// The base of all recognisers. Update runs once per step, and state -1 marks a finished one.
// Finish only sets that mark; Gestures_Update erases the object after Dispatch, so a recogniser
// can finish and go on using its members inside its own Update.
class CGesture
{
public:
    CGesture(int32_t kind, int64_t now) : m_id(s_GestureCounter++), m_kind(kind), m_startTime(now), m_lastUpdate(now)
    {
    }
    virtual ~CGesture() = default;
    virtual void Update(int64_t now) = 0;
    virtual bool UsesDevice(int32_t device) const = 0;
    virtual bool UsesTouch(int32_t touch) const = 0;
    virtual int32_t FingerCount() const = 0;

    int32_t m_id;
    int32_t m_kind;
    // Post copies this list into the event, so changing it later does not affect events already
    // queued.
    std::vector<int32_t> m_targets;
    int32_t m_state = 0;
    int64_t m_startTime;
    // Set by Gestures_Update after each Update, so inside Update it still holds the previous
    // step's time (or the start time), and now minus it is the length of the step.
    int64_t m_lastUpdate;

protected:
    void Finish() { m_state = -1; }
    // The room position of a window position through this gesture's view.
    void ToRoom(int32_t view, Point w, double* x, double* y) const
    {
        int32_t rx = w.x, ry = w.y;
        // No view under the gesture, or a view that can't convert the point, falls back to the
        // general window-to-room conversion.
        if (view < 0 || !Window_ToViewCoords(view, w.x, w.y, &rx, &ry))
            g_GraphicsInputService.windowToRoom(w.x, w.y, &rx, &ry);
        *x = rx;
        *y = ry;
    }
    static void ToGui(Point w, double* x, double* y)
    {
        float gx = float(w.x), gy = float(w.y);
        g_GraphicsInputService.windowToGui(float(w.x), float(w.y), &gx, &gy);
        *x = gx;
        *y = gy;
    }
    void Post(int32_t subtype, const EventMap& map) const
    {
        s_Queue.push_back({subtype, map.Index(), EventData_MapSerial(map.Index()), m_targets});
    }
};

// Held by pointer because a recogniser may start another inside its own Update: the vector may
// then move its elements, but the running object stays where it is.
std::vector<std::unique_ptr<CGesture>> s_Gestures;

// Appends to the list that Gestures_Update walks by index. A recogniser started from another's
// Update is therefore updated later in the same step, while one started after Dispatch waits for
// the next step.
template <typename G, typename... Args> G* Start(Args&&... args)
{
    s_Gestures.push_back(std::make_unique<G>(std::forward<Args>(args)...));
    return static_cast<G*>(s_Gestures.back().get());
}

// Follows a device directly, not a Touch. Because UsesTouch is false for it, a running tap or drag
// does not keep its finger from also joining a pinch or rotation.
class CSingleFingerGesture : public CGesture
{
public:
    CSingleFingerGesture(int32_t kind, int64_t now, int32_t device, Point current, Point previous, Point start)
        : CGesture(kind, now), m_device(device), m_current(current), m_previous(previous), m_start(start)
    {
    }
    bool UsesDevice(int32_t device) const override { return device == m_device; }
    bool UsesTouch(int32_t) const override { return false; }
    int32_t FingerCount() const override { return 1; }

    int32_t m_device;
    int32_t m_view = -1;
    Point m_current, m_previous, m_start;
    Point m_movement;
    float m_speed = 0.0f;

protected:
    bool Down() const { return ButtonDown(m_device); }
    // Measures the last step's movement, not the distance from the start; a finger that creeps
    // slowly is turned into a drag by TimedOut instead.
    bool Moved() const
    {
        return Inches(m_movement.x, m_movement.y) > double(g_GestureSettings.dragDistance);
    }
    bool TimedOut(int64_t now) const { return now - m_startTime > g_GestureSettings.dragTime; }

    void Track(int64_t now)
    {
        // On release everything keeps the values of the last held step; CGestureDrag relies on
        // that for its flick speed and the taps for their position.
        if (!Down())
            return;
        m_previous = m_current;
        m_current = DevicePosition(m_device);
        m_movement = {m_current.x - m_previous.x, m_current.y - m_previous.y};
        if (m_lastUpdate < now)
            m_speed = float(Inches(m_movement.x, m_movement.y) / (double(now - m_lastUpdate) / 1e6));
        // Looked up until a view is found and then kept, so a finger that leaves the view is still
        // converted through the same one.
        if (m_view < 0)
            m_view = Window_FindViewAt(m_current.x, m_current.y);
    }

    // The single-finger map of a position and the one it is compared with.
    EventMap Map(Point at, Point other) const
    {
        // Differences run from other to at, in room, window and GUI units alike. Passing the same
        // point twice, as the drag start does, gives zeros.
        EventMap map;
        double rx, ry, ox, oy, gx, gy, gox, goy, sgx, sgy, srx, sry;
        ToRoom(m_view, at, &rx, &ry);
        ToRoom(m_view, other, &ox, &oy);
        ToGui(at, &gx, &gy);
        ToGui(other, &gox, &goy);
        ToGui(m_start, &sgx, &sgy);
        ToRoom(m_view, m_start, &srx, &sry);
        map.Add("gesture", m_id);
        // The device number, not the id of a Touch.
        map.Add("touch", m_device);
        map.Add("posX", rx);
        map.Add("posY", ry);
        map.Add("rawposX", at.x);
        map.Add("rawposY", at.y);
        map.Add("guiposX", gx);
        map.Add("guiposY", gy);
        map.Add("diffX", rx - ox);
        map.Add("diffY", ry - oy);
        map.Add("rawdiffX", at.x - other.x);
        map.Add("rawdiffY", at.y - other.y);
        map.Add("guidiffX", gx - gox);
        map.Add("guidiffY", gy - goy);
        map.Add("rawstartposX", m_start.x);
        map.Add("rawstartposY", m_start.y);
        map.Add("guistartposX", sgx);
        map.Add("guistartposY", sgy);
        map.Add("viewstartposX", srx);
        map.Add("viewstartposY", sry);
        return map;
    }

    void PostTap(Point at, Point other, int32_t tapCount)
    {
        // Each tap picks its targets anew at its own place; nothing carries over from an earlier
        // tap of the same gesture.
        m_targets.clear();
        AddTargets(m_targets, at, GESTURE_TAP);
        EventMap map = Map(at, other);
        map.Add("tapcount", tapCount);
        Post(GESTURE_TAP, map);
    }
};

// Starts once a press has lasted too long or moved too far. Its first update posts only the start
// event, even if the finger is already up; the release is then handled in the following step.
class CGestureDrag final : public CSingleFingerGesture
{
public:
    CGestureDrag(int64_t now, int32_t device, Point start)
        : CSingleFingerGesture(kDrag, now, device, start, start, start)
    {
    }

    void Update(int64_t now) override
    {
        Track(now);
        if (m_state == 0)
        {
            m_targets.clear();
            AddTargets(m_targets, m_start, GESTURE_DRAG_START);
            // Instances with any of the four drag subtypes become targets, chosen once at the
            // start position, so they keep getting events when the finger leaves them. Dispatch
            // later passes over those that lack the particular event.
            for (int32_t subtype : {GESTURE_DRAGGING, GESTURE_DRAG_END, GESTURE_FLICK})
                AddTargets(m_targets, m_start, subtype);
            Post(GESTURE_DRAG_START, Map(m_start, m_start));
            m_state = 1;
            return;
        }
        if (Down())
        {
            if (m_movement.x != 0 || m_movement.y != 0)
                Post(GESTURE_DRAGGING, Map(m_current, m_previous));
            return;
        }
        // The release: the last step's speed, per axis in whole pixels per
        // second, against the flick speed.
        const double seconds = double(now - m_lastUpdate) / 1e6;
        // A step of zero length has no speed and so counts as no flick, which also avoids dividing
        // by zero.
        bool flick = false;
        if (seconds > 0.0)
        {
            // A move of 30 pixels in a step of 20000 microseconds is 30 / 0.02 = 1500 pixels per
            // second, or about 15.6 inches per second at 96 dpi.
            const double vx = std::trunc(m_movement.x / seconds);
            const double vy = std::trunc(m_movement.y / seconds);
            flick = Inches(vx, vy) > double(g_GestureSettings.flickSpeed);
        }
        EventMap end = Map(m_current, m_previous);
        end.Add("isflick", flick ? 1.0 : 0.0);
        Post(GESTURE_DRAG_END, end);
        if (flick)
        {
            // Adds instances under the release point for the flick alone; the end event has
            // already taken its copy of the list.
            AddTargets(m_targets, m_current, GESTURE_FLICK);
            // A second map with the same entries, because each queue entry has its own map
            // destroyed.
            EventMap same = Map(m_current, m_previous);
            same.Add("isflick", 1.0);
            Post(GESTURE_FLICK, same);
        }
        Finish();
    }
};

// Begins when a press has been released, so the finger is up at first. The tapCount setting
// selects between reporting each tap at once with a running count and holding a single tap back
// until no second one can follow.
class CGestureTap : public CSingleFingerGesture
{
public:
    CGestureTap(int64_t now, int32_t device, Point current, Point previous, Point start, int32_t kind = kTap)
        : CSingleFingerGesture(kind, now, device, current, previous, start), m_tapTime(now)
    {
    }

    void Update(int64_t now) override
    {
        Track(now);
        if (g_GestureSettings.tapCount)
            UpdateCounting(now);
        else
            UpdateSingle(now);
    }

protected:
    int32_t m_tapCount = 0;
    int64_t m_tapTime; // the tap's time: its start, then the latest tap

    bool NearStart() const
    {
        return Inches(m_current.x - m_start.x, m_current.y - m_start.y) <
               double(g_GestureSettings.doubleTapDistance);
    }

private:
    void UpdateCounting(int64_t now);
    void UpdateSingle(int64_t now);
};

class CGestureDoubleTap final : public CGestureTap
{
public:
    CGestureDoubleTap(int64_t now, int32_t device, Point at) : CGestureTap(now, device, at, at, at, kDoubleTap) {}

    // Begins with the second press. A release in time without much movement posts the double tap
    // at the place of release; a hold or a move means it was no double tap.
    void Update(int64_t now) override
    {
        Track(now);
        if (Down())
        {
            if (!TimedOut(now) && !Moved())
                return;
            // Without counting, CGestureTap ended without posting the first tap, so it is posted
            // here and the drag started. With counting, the CGestureTap still running has posted
            // it and starts the drag itself. The tap enters the queue now and the drag's start
            // event only when the loop reaches the new recogniser, so the tap is delivered first.
            if (!g_GestureSettings.tapCount)
            {
                Start<CGestureDrag>(now, m_device, m_start);
                PostTap(m_start, m_previous, 1);
            }
            Finish();
            return;
        }
        m_targets.clear();
        AddTargets(m_targets, m_current, GESTURE_DOUBLE_TAP);
        Post(GESTURE_DOUBLE_TAP, Map(m_current, m_previous));
        Finish();
    }
};

// State 0 posts the first tap, state 1 waits for another press, and state 2 waits for its release.
// Each quick release posts the next count and returns to state 1, so tapcount runs 1, 2, 3 and on
// until a pause, a distant press or a drag ends the series.
void CGestureTap::UpdateCounting(int64_t now)
{
    switch (m_state)
    {
    case 0:
        m_tapCount = 1;
        PostTap(m_current, m_previous, m_tapCount);
        m_state = 1;
        return;
    case 1:
        if (now - m_tapTime > g_GestureSettings.doubleTapTime)
        {
            Finish();
            return;
        }
        if (!Down())
            return;
        // The press is not lost: once this recogniser is erased after Dispatch, the device is
        // unclaimed and gets a CGestureUnknown in the same step.
        if (!NearStart())
        {
            Finish();
            return;
        }
        m_tapTime = now;
        m_state = 2;
        // Only the second press can make a double tap; a third press goes on counting without one.
        // This recogniser comes earlier in the list, so on release its tap with count 2 is queued
        // before the double tap.
        if (m_tapCount == 1)
            Start<CGestureDoubleTap>(now, m_device, m_current);
        return;
    default:
        if (Down())
        {
            if (!TimedOut(now) && !Moved())
                return;
            Start<CGestureDrag>(now, m_device, m_start);
            Finish();
            return;
        }
        ++m_tapCount;
        PostTap(m_current, m_previous, m_tapCount);
        m_tapTime = now;
        m_state = 1;
        return;
    }
}

// While the double-tap time runs, an idle finger posts nothing. A press near the start hands over
// to CGestureDoubleTap, which then owes the tap event; time running out or a press farther away
// posts the single tap.
void CGestureTap::UpdateSingle(int64_t now)
{
    if (now - m_startTime <= g_GestureSettings.doubleTapTime)
    {
        if (!Down())
            return;
        if (NearStart())
        {
            Start<CGestureDoubleTap>(now, m_device, m_current);
            Finish();
            return;
        }
    }
    PostTap(m_current, m_previous, 1);
    Finish();
}

// Where each press begins. It posts nothing itself: a release makes it a tap, and a long hold or a
// quick enough move a drag from the place of the press.
class CGestureUnknown final : public CSingleFingerGesture
{
public:
    CGestureUnknown(int64_t now, int32_t device, Point at) : CSingleFingerGesture(kUnknown, now, device, at, at, at) {}

    void Update(int64_t now) override
    {
        Track(now);
        if (Down())
        {
            if (!TimedOut(now) && !Moved())
                return;
            Start<CGestureDrag>(now, m_device, m_start);
        }
        else
        {
            Start<CGestureTap>(now, m_device, m_current, m_previous, m_start);
        }
        Finish();
    }
};

// ---- Two fingers ------------------------------------------------------------

// The angle of the vector from a to b, from the y axis, 0 to 2 pi.
double AngleBetween(const Sample& a, const Sample& b)
{
    const double dx = double(b.ix) - a.ix, dy = double(b.iy) - a.iy;
    const double length = std::hypot(dx, dy);
    // Two touches at the same place have no direction, and the division below would fail.
    if (length == 0.0)
        return 0.0;
    // dy / length is the cosine of the angle from the y axis. Rounding can push it just past 1,
    // where acos gives no number, hence the clamp. acos covers only half the circle, so a negative
    // dx is mirrored: dx -1, dy 0 gives pi / 2 and then 3 pi / 2.
    const double angle = std::acos(std::clamp(dy / length, -1.0, 1.0));
    return dx < 0.0 ? 2.0 * kPi - angle : angle;
}

// A change of angle taken the short way round.
double AngleChange(double from, double to)
{
    double change = to - from;
    if (change > kPi)
        change -= 2.0 * kPi;
    else if (change < -kPi)
        change += 2.0 * kPi;
    return change;
}

// Runs the shared course of pinch and rotation; derived classes only name their target subtypes
// and post events. The touches are held by id and looked up each time, since UpdateTouches frees
// them.
class CTwoFingerGesture : public CGesture
{
public:
    CTwoFingerGesture(int32_t kind, int64_t now, int32_t touch1, int32_t touch2)
        : CGesture(kind, now), m_touch1(touch1), m_touch2(touch2)
    {
    }
    bool UsesDevice(int32_t device) const override
    {
        const Touch* a = FindTouch(m_touch1);
        const Touch* b = FindTouch(m_touch2);
        return (a != nullptr && a->device == device) || (b != nullptr && b->device == device);
    }
    bool UsesTouch(int32_t touch) const override { return touch == m_touch1 || touch == m_touch2; }
    int32_t FingerCount() const override { return 2; }

    // State 0: the gesture begins at the touches' midpoint; state 1: it
    // follows them until either touch ends.
    void Update(int64_t) final
    {
        const Touch *a, *b;
        const bool live = Live(&a, &b);
        if (m_state == 0)
        {
            if (!live)
            {
                // A finger was lifted between finding the pair and this first update; no start
                // event has gone out, so no end event is due either.
                Finish();
                return;
            }
            // Must come before Begun, whose start event uses the centre, targets and view set
            // here.
            Begin(*a, *b, TargetSubtypes());
            Begun(*a, *b);
            m_state = 1;
            return;
        }
        if (!live)
        {
            // An ended touch remains in the list for the step in which it ended, so the end event
            // can still report its last position.
            Ended();
            Finish();
            return;
        }
        Follow(*a, *b);
    }

    int32_t m_touch1, m_touch2;
    // Fixed when the gesture begins: later events repeat it even if both fingers have moved
    // elsewhere.
    Point m_centre; // the start midpoint or pivot
    int32_t m_view = -1;

protected:
    // The subtypes whose instances under the midpoint are the targets, in
    // the order they are gathered.
    virtual std::vector<int32_t> TargetSubtypes() const = 0;
    // Posts the start event; the end event; follows the touches' movement.
    virtual void Begun(const Touch& a, const Touch& b) = 0;
    virtual void Ended() = 0;
    virtual void Follow(const Touch& a, const Touch& b) = 0;

    // Both touches, or null when either has gone or ended.
    bool Live(const Touch** a, const Touch** b) const
    {
        *a = FindTouch(m_touch1);
        *b = FindTouch(m_touch2);
        return *a != nullptr && *b != nullptr && !(*a)->ended && !(*b)->ended && (*a)->count > 0 &&
               (*b)->count > 0;
    }
    static bool MovedLast(const Touch& t)
    {
        // A held touch gets one sample per step, so this is the previous step's position. A touch
        // with a single sample counts as not moved.
        const Sample* before = t.Back(1);
        return before != nullptr && !(before->window == t.Latest().window);
    }
    void Begin(const Touch& a, const Touch& b, const std::vector<int32_t>& subtypes)
    {
        // Whole pixels, fractions dropped: 101 and 200 give 301 / 2 = 150.
        m_centre = {(a.Latest().window.x + b.Latest().window.x) / 2, (a.Latest().window.y + b.Latest().window.y) / 2};
        m_targets.clear();
        for (int32_t subtype : subtypes)
            AddTargets(m_targets, m_centre, subtype);
        m_view = Window_FindViewAt(m_centre.x, m_centre.y);
    }
    // The two-finger map up to its centre: the touches' positions.
    EventMap Map(const char* centre, const char* relative, double relativeValue, const char* absolute,
                 double absoluteValue) const
    {
        EventMap map;
        map.Add("gesture", m_id);
        const Touch* touches[2] = {FindTouch(m_touch1), FindTouch(m_touch2)};
        map.Add("touch1", touches[0] != nullptr ? touches[0]->device : -1);
        map.Add("touch2", touches[1] != nullptr ? touches[1]->device : -1);
        for (int32_t i = 0; i < 2; ++i)
        {
            // A touch already gone, or without samples, is reported at window position 0, 0, and
            // its device above as -1.
            const Point w = touches[i] != nullptr && touches[i]->count > 0 ? touches[i]->Latest().window : Point{};
            const std::string n = std::to_string(i + 1);
            double rx, ry, gx, gy;
            ToRoom(m_view, w, &rx, &ry);
            ToGui(w, &gx, &gy);
            map.Add(("posX" + n).c_str(), rx);
            map.Add(("posY" + n).c_str(), ry);
            map.Add(("rawposX" + n).c_str(), w.x);
            map.Add(("rawposY" + n).c_str(), w.y);
            map.Add(("guiposX" + n).c_str(), gx);
            map.Add(("guiposY" + n).c_str(), gy);
        }
        double rx, ry, gx, gy;
        ToRoom(m_view, m_centre, &rx, &ry);
        ToGui(m_centre, &gx, &gy);
        // Prefix and suffix go round the caller's word: "midpoint" yields midpointX, rawmidpointX
        // and guimidpointX, and likewise for Y.
        const std::string c = centre;
        map.Add((c + "X").c_str(), rx);
        map.Add((c + "Y").c_str(), ry);
        map.Add(("raw" + c + "X").c_str(), m_centre.x);
        map.Add(("raw" + c + "Y").c_str(), m_centre.y);
        map.Add(("gui" + c + "X").c_str(), gx);
        map.Add(("gui" + c + "Y").c_str(), gy);
        map.Add(relative, relativeValue);
        map.Add(absolute, absoluteValue);
        return map;
    }
};

class CGesturePinch final : public CTwoFingerGesture
{
public:
    CGesturePinch(int64_t now, int32_t touch1, int32_t touch2) : CTwoFingerGesture(kPinch, now, touch1, touch2) {}

private:
    double m_startDistance = 0.0, m_lastDistance = 0.0;

    std::vector<int32_t> TargetSubtypes() const override
    {
        return {GESTURE_PINCH_IN, GESTURE_PINCH_OUT, GESTURE_PINCH_START, GESTURE_PINCH_END};
    }
    void Begun(const Touch& a, const Touch& b) override
    {
        m_startDistance = m_lastDistance = Distance(a, b);
        Post(GESTURE_PINCH_START, PinchMap(1.0, 1.0));
    }
    void Ended() override { Post(GESTURE_PINCH_END, PinchMap(1.0, 1.0)); }
    void Follow(const Touch& a, const Touch& b) override
    {
        // Fingers at rest post nothing, and a last distance of zero can't serve as a divisor.
        if ((!MovedLast(a) && !MovedLast(b)) || m_lastDistance == 0.0)
            return;
        const double distance = Distance(a, b);
        // Begun 2 inches apart, 2.5 at the last change and 3 now: the relative scale is 3 / 2.5 =
        // 1.2, the absolute 3 / 2 = 1.5, and the event is a pinch out.
        const double relative = distance / m_lastDistance;
        const double absolute = m_startDistance != 0.0 ? distance / m_startDistance : 1.0;
        m_lastDistance = distance;
        if (relative > 1.0)
            Post(GESTURE_PINCH_OUT, PinchMap(relative, absolute));
        else if (relative < 1.0)
            Post(GESTURE_PINCH_IN, PinchMap(relative, absolute));
    }

    static double Distance(const Touch& a, const Touch& b)
    {
        return std::hypot(double(a.Latest().ix) - b.Latest().ix, double(a.Latest().iy) - b.Latest().iy);
    }
    EventMap PinchMap(double relative, double absolute) const
    {
        return Map("midpoint", "relativescale", relative, "absolutescale", absolute);
    }
};

class CGestureRotate final : public CTwoFingerGesture
{
public:
    CGestureRotate(int64_t now, int32_t touch1, int32_t touch2) : CTwoFingerGesture(kRotate, now, touch1, touch2) {}

private:
    double m_lastAngle = 0.0, m_total = 0.0;

    std::vector<int32_t> TargetSubtypes() const override
    {
        return {GESTURE_ROTATING, GESTURE_ROTATE_START, GESTURE_ROTATE_END};
    }
    void Begun(const Touch& a, const Touch& b) override
    {
        m_lastAngle = AngleBetween(a.Latest(), b.Latest());
        m_total = 0.0;
        Post(GESTURE_ROTATE_START, RotateMap(0.0));
    }
    void Ended() override { Post(GESTURE_ROTATE_END, RotateMap(0.0)); }
    void Follow(const Touch& a, const Touch& b) override
    {
        const double angle = AngleBetween(a.Latest(), b.Latest());
        if (angle == m_lastAngle)
            return;
        const double change = AngleChange(m_lastAngle, angle);
        // Summed from the short-way changes, so the absolute angle can pass 360 degrees; comparing
        // with the start angle alone would lose whole turns.
        m_total += change;
        m_lastAngle = angle;
        Post(GESTURE_ROTATING, RotateMap(change * kDegreesPerRadian));
    }

    EventMap RotateMap(double relativeDegrees) const
    {
        return Map("pivot", "relativeangle", relativeDegrees, "absoluteangle", m_total * kDegreesPerRadian);
    }
};

// Whether a pair of touches is already taken: by a two-finger recogniser of
// the kind that holds both, or by any two-finger recogniser that holds one.
bool PairTaken(int32_t kind, int32_t t1, int32_t t2)
{
    for (const auto& g : s_Gestures)
    {
        if (g->FingerCount() < 2)
            continue;
        const bool one = g->UsesTouch(t1), two = g->UsesTouch(t2);
        // With a pinch on touches 1 and 2, a rotation on the same two may still start, but no
        // second pinch on them and nothing on 2 and 3, as that pair shares only one finger with
        // it.
        if ((g->m_kind == kind && one && two) || one != two)
            return true;
    }
    return false;
}

struct Vec
{
    double x = 0, y = 0;
    double Length() const { return std::hypot(x, y); }
    Vec Unit() const
    {
        // A zero vector stays zero instead of dividing by zero; its dot products are then 0.
        const double l = Length();
        return l > 0.0 ? Vec{x / l, y / l} : Vec{};
    }
    double Dot(const Vec& o) const { return x * o.x + y * o.y; }
};

Vec Displacement(const Touch& t)
{
    return {double(t.Latest().ix) - t.start.ix, double(t.Latest().iy) - t.start.iy};
}

double Radians(float degrees)
{
    return double(degrees) / kDegreesPerRadian;
}

// Compares each finger's whole displacement since its press with the line between the fingers. One
// finger may rest while the other moves along that line; if both move, they must move in roughly
// opposite directions.
bool PinchStarts(const Touch& t1, const Touch& t2)
{
    const GestureSettings& s = g_GestureSettings;
    const Vec d1 = Displacement(t1), d2 = Displacement(t2);
    const double l1 = d1.Length(), l2 = d2.Length();
    if (l1 <= double(s.pinchDistance) && l2 <= double(s.pinchDistance))
        return false;
    const Vec between =
        Vec{double(t2.Latest().ix) - t1.Latest().ix, double(t2.Latest().iy) - t1.Latest().iy}.Unit();
    const Vec u1 = d1.Unit(), u2 = d2.Unit();
    // The sign of e2 is turned so that for both fingers 1 means straight towards the other and -1
    // straight away.
    const double e1 = u1.Dot(between), e2 = -u2.Dot(between);
    const double ta = std::cos(Radians(s.pinchAngleTowards));
    const double aw = std::cos(Radians(s.pinchAngleAway));
    const double op = std::cos(Radians(s.pinchOpposingAngle));
    // An angle limit becomes a cosine limit: with 45 degrees, ta is about 0.707, so a finger
    // moving 30 degrees off the line (0.866) passes and one 60 degrees off (0.5) does not.
    const auto along = [&](double e) { return e > ta || e < -aw; };
    // A finger that has hardly moved has no dependable direction, so the other one decides alone.
    if (l1 < 0.001 && l2 >= 0.001)
        return along(e2);
    if (l2 < 0.001)
        return along(e1);
    return u1.Dot(u2) < -op && (along(e2) || along(e1));
}

// Walks back through both histories from the latest samples, adding up the change of angle until
// the window of rotateTime is covered. Going backwards reverses the sign of the turn, which does
// not matter, as only its size is compared at the end.
bool RotateStarts(const Touch& t1, const Touch& t2, int64_t now)
{
    const int64_t since = now - g_GestureSettings.rotateTime;
    int32_t n1 = 0, n2 = 0;
    const Sample* s1 = t1.Back(0);
    const Sample* s2 = t2.Back(0);
    if (s1 == nullptr || s2 == nullptr)
        return false;
    double previous = AngleBetween(*s1, *s2);
    double total = 0.0;
    while (s1->time >= since || s2->time >= since)
    {
        const Sample* back1 = s1;
        const Sample* back2 = s2;
        // Steps back the touch whose sample is newer, touch 1 on a tie, so the two samples
        // compared stay close in time.
        if (s1->time >= s2->time)
            back1 = t1.Back(n1 + 1);
        else
            back2 = t2.Back(n2 + 1);
        if (back1 == nullptr || back2 == nullptr)
            break;
        const double angle = AngleBetween(*back1, *back2);
        const double change = AngleChange(previous, angle);
        // The sum would change sign, so the fingers turned the other way before this point: a sum
        // of 5 degrees and a change of -8 would give -3. The walk stops with the sum it has.
        if ((total > 0.0 && total + change < 0.0) || (total < 0.0 && total + change > 0.0))
            break;
        total += change;
        previous = angle;
        if (back1 != s1)
            ++n1;
        else
            ++n2;
        s1 = back1;
        s2 = back2;
    }
    // If the walk stopped inside the window, because the history ran out or the turn reversed, the
    // rotation has not yet lasted long enough.
    if (std::min(s1->time, s2->time) > since)
        return false;
    return std::fabs(total) > Radians(g_GestureSettings.rotateAngle);
}

// Tries every pair of live touches, first for a pinch and then for a rotation. PairTaken sees
// recognisers started a moment earlier in these loops, so with three fingers the first matching
// pair keeps its touches from the other pairs.
void FindTwoFingerGestures(int64_t now)
{
    for (int32_t kind : {int32_t(kPinch), int32_t(kRotate)})
    {
        for (size_t i = 0; i < s_Touches.size(); ++i)
        {
            for (size_t j = i + 1; j < s_Touches.size(); ++j)
            {
                const Touch& t1 = *s_Touches[i];
                const Touch& t2 = *s_Touches[j];
                if (t1.ended || t2.ended || t1.count == 0 || t2.count == 0 || PairTaken(kind, t1.id, t2.id))
                    continue;
                if (kind == kPinch && PinchStarts(t1, t2))
                    Start<CGesturePinch>(now, t1.id, t2.id);
                else if (kind == kRotate && RotateStarts(t1, t2, now))
                    Start<CGestureRotate>(now, t1.id, t2.id);
            }
        }
    }
}

// ---- The update --------------------------------------------------------------

int32_t CountListeners()
{
    // A set, so an object with several gesture events counts once.
    std::set<int32_t> objects;
    auto count = [&](int32_t subtype)
    {
        if (const ObjectEventList* list = ObjectLists_Get(EVENT_GESTURE, subtype))
        {
            for (int32_t i = 0; i < list->Count(); ++i)
                objects.insert((*list)[i]);
        }
    };
    for (int32_t k = GESTURE_TAP; k <= GESTURE_ROTATE_END; ++k)
    {
        count(k);
        // Global handlers count too; without them a game that listens only globally would have its
        // gestures switched off.
        count(GESTURE_GLOBAL + k);
    }
    return int32_t(objects.size());
}

void UpdateTouches(int64_t now)
{
    // Touches that ended in the previous step go only now, after the two-finger recognisers had a
    // step to see them end.
    std::erase_if(s_Touches, [](const std::unique_ptr<Touch>& t) { return t->ended; });
    for (auto& t : s_Touches)
    {
        if (ButtonDown(t->device))
        {
            t->Add(now, DevicePosition(t->device));
        }
        else
        {
            t->ended = true;
            t->endTime = now;
        }
    }
    for (int32_t device = 0; device < IO_MOUSE_DEVICES; ++device)
    {
        if (!ButtonDown(device))
            continue;
        const bool held = std::any_of(s_Touches.begin(), s_Touches.end(),
                                      [&](const auto& t) { return t->device == device && !t->ended; });
        if (held)
            continue;
        auto touch = std::make_unique<Touch>();
        touch->device = device;
        touch->id = s_TouchCounter++;
        touch->Add(now, DevicePosition(device));
        // Taken after Add, which works out the position in inches that Displacement needs.
        touch->start = touch->Latest();
        s_Touches.push_back(std::move(touch));
    }
}

bool HasEvent(const CInstance* instance, int32_t subtype)
{
    // Asked again at delivery, as the list of targets was gathered for several subtypes and the
    // instance may have been changed since.
    const CObject* object = Object_Get(instance->m_objectIndex);
    return object != nullptr && object->HasEvent(EVENT_GESTURE, subtype);
}

void Dispatch()
{
    // Events posted while these run wait for the next step.
    std::vector<QueuedEvent> queue = s_Queue;
    for (const QueuedEvent& e : queue)
    {
        // Makes this event's map the current one for its handlers; it is put back to -1 below,
        // once the global handlers have run.
        g_EventDataMap = e.map;
        const int64_t stamp = g_DispatchSerial++;
        for (int32_t id : e.targets)
        {
            CInstance* instance = InstanceIdMap_Find(id);
            if (instance == nullptr || Dispatch_Skips(instance, stamp) || !HasEvent(instance, e.subtype))
                continue;
            PerformEventInstance(instance, instance, EVENT_GESTURE, e.subtype);
        }
        // Global handlers run after the targets, wherever the gesture took place and even if it
        // had no target. They get a serial of their own, separate from the targets' pass.
        const int32_t global = GESTURE_GLOBAL + e.subtype;
        const int64_t globalStamp = g_DispatchSerial++;
        ForEachListed(EVENT_GESTURE, global,
                      [&](CInstance* instance)
                      {
                          if (!Dispatch_Skips(instance, globalStamp))
                              PerformEventInstance(instance, instance, EVENT_GESTURE, global);
                      });
        g_EventDataMap = -1;
    }
}

} // namespace

void Gestures_Update()
{
    if (!g_GameFile.version2Mode)
        return;
    // A negative count means not counted yet. The result is kept, so gesture events added later
    // are only noticed once the count is made negative again.
    if (g_GestureSettings.listenerCount < 0)
        g_GestureSettings.listenerCount = CountListeners();
    if (g_GestureSettings.listenerCount <= 0)
        return;

    // The last step's maps are freed here rather than straight after Dispatch, so they outlive
    // their events by up to a step.
    FreeQueue();
    // Read once, so the samples and time limits of this step all share one time.
    const int64_t now = Timing_Time();
    UpdateTouches(now);
    // By index, with the size read afresh each time, because an Update may append recognisers,
    // which then get their first update in this same pass.
    for (size_t i = 0; i < s_Gestures.size(); ++i)
    {
        s_Gestures[i]->Update(now);
        s_Gestures[i]->m_lastUpdate = now;
    }
    Dispatch();
    // Before the search for unclaimed devices: a finished recogniser would still claim its device
    // and hold up the next press by a step.
    std::erase_if(s_Gestures, [](const std::unique_ptr<CGesture>& g) { return g->m_state == -1; });
    for (int32_t device = 0; device < IO_MOUSE_DEVICES; ++device)
    {
        if (!ButtonDown(device))
            continue;
        const bool claimed =
            std::any_of(s_Gestures.begin(), s_Gestures.end(), [&](const auto& g) { return g->UsesDevice(device); });
        if (!claimed)
            Start<CGestureUnknown>(now, device, DevicePosition(device));
    }
    // Comes last, on the touches sampled above; a pair found here posts its start event in the
    // next step.
    FindTwoFingerGestures(now);
}

void Gestures_Reset()
{
    // The queue holds the only record of the maps to destroy, so it goes through FreeQueue rather
    // than a plain clear.
    FreeQueue();
    s_Gestures.clear();
    s_Touches.clear();
    s_TouchCounter = 0;
    s_GestureCounter = 0;
    g_GestureSettings = GestureSettings{};
    g_EventDataMap = -1;
}
