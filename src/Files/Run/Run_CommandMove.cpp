/*
 * Moves, bounces, snaps, wraps and scatters one instance, and measures its distance to a point or
 * to other instances. The commands turn self into an instance through Command_SelfInstance and,
 * when there is none, return without a change or with a fixed value. Contact, outside and bounce
 * moves probe candidate positions with Command_PlaceCheck, while random placement asks
 * Command_PlaceFree directly. Directions are in degrees and y grows downwards, so sines are
 * subtracted. Distances are taken between bounding boxes, which are brought up to date before they
 * are read.
 */
#include "Files/Run/Run_CommandMove.h"

#include "Files/Code/Code_Instruction.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Object/Instance_Iterator.h"
#include "Files/Object/Instance_SpriteServices.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_CommandQuery.h"
#include "Files/Support/Support_Random.h"

#include <cmath>

namespace
{

constexpr int32_t kDefaultSteps = 1000;
constexpr int32_t kBounceTests = 35;
constexpr int32_t kRandomAttempts = 100;
constexpr float kFarAway = 1000000.0f;

int32_t Steps(float maxDistance)
{
    // Rounds to the nearest whole step, so 0.4 gives no step at all, while zero or a negative
    // distance gives the default 1000.
    return maxDistance <= 0.0f ? kDefaultSteps : int32_t(std::lrint(maxDistance));
}

bool Live(const CInstance* instance)
{
    return (instance->m_instanceFlags & (INSTANCE_DEAD | INSTANCE_DEACTIVATED)) == 0;
}

// A coordinate of a random place: start plus a draw over count values; a
// range of no values (a box as wide as the room, or wider) takes the start.
float RandomCoordinate(int32_t start, int32_t count)
{
    if (count <= 0)
        return float(start);
    return float(start + int32_t(Random_Int(count)));
}

} // namespace

bool Command_PlaceCheck(ZrObjectBase* self, bool all, float x, float y)
{
    // True means the place can be taken; with all, the test covers every instance through
    // VM_TARGET_ALL.
    return all ? Command_PlaceEmpty(self, VM_TARGET_ALL, x, y) : Command_PlaceFree(self, x, y);
}

void Command_MoveContact(ZrObjectBase* self, bool all, float direction, float maxDistance)
{
    CInstance* me = Command_SelfInstance(self);
    if (me == nullptr)
        return;
    const int32_t steps = Steps(maxDistance);
    // An instance already blocked where it stands is not moved.
    if (!Command_PlaceCheck(self, all, me->m_x, me->m_y))
        return;
    const float r = Instance_Radians(direction);
    const float dx = std::cos(r), dy = -std::sin(r);
    for (int32_t i = 0; i < steps; ++i)
    {
        const float x = me->m_x + dx, y = me->m_y + dy;
        // The next place is tested before it is taken, so the instance ends on the last free
        // position, less than one unit step from contact.
        if (!Command_PlaceCheck(self, all, x, y))
            return;
        me->SetPosition(x, y);
    }
}

void Command_MoveOutside(ZrObjectBase* self, bool all, float direction, float maxDistance)
{
    CInstance* me = Command_SelfInstance(self);
    if (me == nullptr)
        return;
    const int32_t steps = Steps(maxDistance);
    const float r = Instance_Radians(direction);
    const float dx = std::cos(r), dy = -std::sin(r);
    // The current place is tested before each step, so an instance that is already free stays put.
    // When the steps run out it keeps the position it reached, even if still blocked.
    for (int32_t moves = 0; moves < steps && !Command_PlaceCheck(self, all, me->m_x, me->m_y); ++moves)
        me->SetPosition(me->m_x + dx, me->m_y + dy);
}

void Command_MoveBounce(ZrObjectBase* self, bool advanced, bool all)
{
    CInstance* me = Command_SelfInstance(self);
    if (me == nullptr)
        return;
    bool collided = false;
    if (!Command_PlaceCheck(self, all, me->m_x, me->m_y))
    {
        // Stepping back first means that every probe below starts from the previous position; x
        // and y must therefore be read after this.
        me->SetPosition(me->m_xPrevious, me->m_yPrevious);
        collided = true;
    }
    const float x = me->m_x, y = me->m_y;
    if (!advanced)
    {
        const bool h = Command_PlaceCheck(self, all, x + me->m_hspeed, y);
        const bool v = Command_PlaceCheck(self, all, x, y + me->m_vspeed);
        const bool d = Command_PlaceCheck(self, all, x + me->m_hspeed, y + me->m_vspeed);
        // Both axes blocked, or only the diagonal blocked as at an outer corner, turns the
        // instance right round: speeds 4 and 3 become -4 and -3. With all three places free, no
        // branch applies and the speeds stay.
        if ((!h && !v) || (h && v && !d))
        {
            me->SetHSpeed(-me->m_hspeed);
            me->SetVSpeed(-me->m_vspeed);
        }
        else if (!v)
        {
            me->SetVSpeed(-me->m_vspeed);
        }
        else if (!h)
        {
            me->SetHSpeed(-me->m_hspeed);
        }
        return;
    }
    const float speed = me->m_speed;
    // The search starts from the direction rounded to tens, so 47 becomes 50.
    const float base = float(std::lrint(me->m_direction / 10.0f)) * 10.0f;
    auto freeAt = [&](float angle)
    {
        const float r = Instance_Radians(angle);
        return Command_PlaceCheck(self, all, x + std::cos(r) * speed, y - std::sin(r) * speed);
    };
    // Turns clockwise in steps of 10 degrees to the first free angle; 35 tests cover the circle
    // without coming back to base. Each blocked angle marks a collision.
    float lower = base;
    for (int32_t i = 0; i < kBounceTests; ++i)
    {
        lower -= 10.0f;
        if (freeAt(lower))
            break;
        collided = true;
    }
    float upper = base;
    bool upperFree = false;
    for (int32_t i = 0; i < kBounceTests; ++i)
    {
        upper += 10.0f;
        upperFree = freeAt(upper);
        if (upperFree)
            break;
        collided = true;
    }
    // Nothing was hit when the place was free and the first angle on either side was free too, so
    // the direction is kept.
    if (upperFree && !collided)
        return;
    // Mirrors base about the middle of the blocked arc. With a wall to the right, base 50 and free
    // angles -90 and 90, the result is -90 + 90 + 180 - 50 = 130.
    me->SetDirection(lower + upper + 180.0f - base);
}

void Command_MoveSnap(ZrObjectBase* self, float hsnap, float vsnap)
{
    CInstance* me = Command_SelfInstance(self);
    if (me == nullptr)
        return;
    float x = me->m_x, y = me->m_y;
    // Goes to the nearest multiple, a tie to the even one: with hsnap 16, both 24 and 40 give 32.
    // A snap of zero or less leaves its axis alone.
    if (hsnap > 0.0f)
        x = float(std::lrint(x / hsnap)) * hsnap;
    if (vsnap > 0.0f)
        y = float(std::lrint(y / vsnap)) * vsnap;
    me->SetPosition(x, y);
}

bool Command_PlaceSnapped(ZrObjectBase* self, double hsnap, double vsnap)
{
    const CInstance* me = Command_SelfInstance(self);
    if (me == nullptr)
        return false;
    auto onGrid = [](double v, double snap)
    { return snap <= 0.0 || std::fabs(v - std::nearbyint(v / snap) * snap) < 0.001; };
    // An axis counts as snapped within 0.001 of a multiple on either side, or when its snap is
    // zero or less.
    return onGrid(me->m_x, hsnap) && onGrid(me->m_y, vsnap);
}

void Command_MoveWrap(ZrObjectBase* self, bool horizontal, bool vertical, float margin)
{
    CInstance* me = Command_SelfInstance(self);
    if (me == nullptr || Run_Room == nullptr)
        return;
    const float d = 2.0f * margin;
    const float w = float(Run_Room->m_width), h = float(Run_Room->m_height);
    if (horizontal)
    {
        // One shift spans the room plus both margins: with width 640 and margin 10, x -12 becomes
        // 648, still within 650, so the opposite test does not send it back.
        if (me->m_x < -margin)
            me->SetPosition(me->m_x + w + d, me->m_y);
        if (me->m_x > w + margin)
            me->SetPosition(me->m_x - (w + d), me->m_y);
    }
    if (vertical)
    {
        if (me->m_y < -margin)
            me->SetPosition(me->m_x, me->m_y + h + d);
        if (me->m_y > h + margin)
            me->SetPosition(me->m_x, me->m_y - (h + d));
    }
}

void Command_MoveRandom(ZrObjectBase* self, int32_t hsnap, int32_t vsnap)
{
    CInstance* me = Command_SelfInstance(self);
    if (me == nullptr || Run_Room == nullptr)
        return;
    int32_t xStart = 0, xCount = Run_Room->m_width;
    int32_t yStart = 0, yCount = Run_Room->m_height;
    if (Instance_SpriteExists(me->m_spriteIndex) || Instance_SpriteExists(me->m_maskIndex))
    {
        // The box stays in the room.
        Instance_EnsureBoundingBox(me);
        const float w = float(Run_Room->m_width), h = float(Run_Room->m_height);
        // The range is for the origin, not the box: with the box reaching 16 to each side in a
        // room 640 wide, xStart is 16 and xCount is 624 - 16 = 608.
        xStart = int32_t(std::lrint(me->m_x - me->m_bboxLeft));
        xCount = int32_t(std::lrint(w + me->m_x - me->m_bboxRight)) - xStart;
        yStart = int32_t(std::lrint(me->m_y - me->m_bboxTop));
        yCount = int32_t(std::lrint(h + me->m_y - me->m_bboxBottom)) - yStart;
    }
    for (int32_t attempt = 0; attempt < kRandomAttempts; ++attempt)
    {
        float x = RandomCoordinate(xStart, xCount);
        float y = RandomCoordinate(yStart, yCount);
        // Snapping comes before the free test so that the place tested is the place taken; 75 with
        // hsnap 32 gives 64. If all 100 attempts fail, the instance stays where it was.
        if (hsnap >= 1)
            x = float(hsnap) * std::floor(x / float(hsnap));
        if (vsnap > 0)
            y = float(vsnap) * std::floor(y / float(vsnap));
        if (Command_PlaceFree(self, x, y))
        {
            me->SetPosition(x, y);
            return;
        }
    }
}

void Command_MoveTowardsPoint(ZrObjectBase* self, float x, float y, float speed)
{
    CInstance* me = Command_SelfInstance(self);
    if (me == nullptr)
        return;
    me->SetHSpeed(x - me->m_x);
    me->SetVSpeed(y - me->m_y);
    // Must come last: the two calls before it put in the raw offset to the point, which gives the
    // direction but not the wanted speed.
    me->SetSpeed(speed);
}

double Command_DistanceToPoint(ZrObjectBase* self, double x, double y)
{
    CInstance* me = Command_SelfInstance(self);
    if (me == nullptr)
        return 0.0;
    Instance_EnsureBoundingBox(me);
    const double left = me->m_bboxLeft, right = me->m_bboxRight;
    const double top = me->m_bboxTop, bottom = me->m_bboxBottom;
    // The gap to the nearer edge, or zero between the edges: for a box from 10 to 20, x 25 gives
    // 5. A point inside the box is at distance 0.
    const double dx = x < left ? x - left : (x > right ? x - right : 0.0);
    const double dy = y < top ? y - top : (y > bottom ? y - bottom : 0.0);
    return std::sqrt(dx * dx + dy * dy);
}

float Instance_BBoxDistance(CInstance* other, CInstance* self)
{
    // The far value keeps these from winning a nearest search. Only other may be null; self must
    // be an instance.
    if (other == nullptr || other == self || !Live(other))
        return kFarAway;
    Instance_EnsureBoundingBox(other);
    Instance_EnsureBoundingBox(self);
    float gx = 0.0f, gy = 0.0f;
    if (other->m_bboxLeft > self->m_bboxRight)
        gx = other->m_bboxLeft - self->m_bboxRight;
    else if (self->m_bboxLeft > other->m_bboxRight)
        gx = self->m_bboxLeft - other->m_bboxRight;
    if (other->m_bboxTop > self->m_bboxBottom)
        gy = other->m_bboxTop - self->m_bboxBottom;
    else if (self->m_bboxTop > other->m_bboxBottom)
        gy = self->m_bboxTop - other->m_bboxBottom;
    // Each gap loses its fraction before the root is taken: 3.9 and 4.2 count as 3 and 4 and give
    // 5, and boxes less than one unit apart give 0.
    const float ix = float(int32_t(gx)), iy = float(int32_t(gy));
    return std::sqrt(ix * ix + iy * iy);
}

float Command_DistanceToObject(ZrObjectBase* self, ZrObjectBase* other, int32_t target)
{
    CInstance* me = Command_SelfInstance(self);
    if (me == nullptr)
        return kFarAway;
    // Also the result when the target yields no live instance besides self.
    float best = kFarAway;
    InstanceIterator it;
    it.Init(target, self, other, false);
    for (ZrObjectBase* object = it.Current(); object != nullptr; it.Next(), object = it.Current())
    {
        CInstance* instance = CInstance::From(object);
        if (instance == nullptr || !Live(instance))
            continue;
        const float d = Instance_BBoxDistance(instance, me);
        if (d < best)
            best = d;
    }
    return best;
}
