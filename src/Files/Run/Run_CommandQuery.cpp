/*
 * Finds the instances that a point, a shape or the moved caller touches, and counts, lists or
 * ranks the instances of a target. A collision query is packed into a Query; its candidates come
 * from the instance lists or from the collision tree, are copied, and are then filtered, tested
 * and recorded one by one. Where Collision_PrepareTarget chooses between the two ways it may enter
 * instances into the tree, so it runs before dirty boxes are refreshed and the tree is searched.
 * Place queries hold the caller at the trial place with a TrialPlace, whose destructor puts it
 * back.
 */
#include "Files/Run/Run_CommandQuery.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Instruction.h"
#include "Files/Object/Collision_Tree.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Object/Instance_Iterator.h"
#include "Files/Object/Instance_WalkCopy.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Platform/Platform_Hash.h"

#include <algorithm>
#include <cfloat>

namespace
{

constexpr int32_t kNoone = -4;

// Accepts null, so the result of an id lookup or of CInstance::From can be passed in unchecked.
bool Live(const CInstance* instance)
{
    return instance != nullptr && (instance->m_instanceFlags & (INSTANCE_DEAD | INSTANCE_DEACTIVATED)) == 0;
}

// Needed for tree candidates: the tree is searched by place alone and yields instances of other
// objects too.
bool MatchesTarget(const CInstance* instance, int32_t target)
{
    if (target == VM_TARGET_ALL)
        return true;
    if (target >= VM_TARGET_INSTANCE_BASE)
        return instance->m_id == target;
    return instance->m_objectIndex == target ||
           (instance->m_pObject != nullptr && instance->m_pObject->HasAncestor(target));
}

// A shape test of one candidate, with the query's parameters.
struct Query
{
    int32_t target;
    CInstance* self; // the caller, or null
    bool notMe;
    bool precise;
    float x1, y1, x2, y2;
    // Null asks for a single result; otherwise hits are appended here and the search goes on.
    CollisionResults* results;
    // The first hit, kept in a listing query as well, so that null means nothing was found in both
    // forms.
    CInstance* found;
    bool (*test)(Query& q, CInstance* candidate);
};

// One hit: the first ends a single-result query; a listing query goes on.
bool Hit(Query& q, CInstance* instance)
{
    if (q.found == nullptr)
        q.found = instance;
    if (q.results == nullptr)
        return false;
    q.results->Add(instance);
    return true;
}

// A candidate of a query: true to go on looking.
bool Visit(Query& q, CInstance* candidate)
{
    // Liveness is checked here, at the visit, and not when the candidates are gathered: the test
    // of an earlier candidate may have run game code that destroyed or deactivated this one. The
    // shape test comes last because it costs the most and may run game code itself.
    if (!Live(candidate))
        return true;
    if (q.notMe && candidate == q.self)
        return true;
    if (!q.test(q, candidate))
        return true;
    return Hit(q, candidate);
}

// A candidate of the tree, in the order the search met it: only those the
// target names count.
bool TreeVisit(Query& q, CInstance* candidate)
{
    if (!Live(candidate) || !MatchesTarget(candidate, q.target))
        return true;
    return Visit(q, candidate);
}

// The candidates of a query, visited from a copy: a test may pose a
// skeleton with its instance, whose events may destroy, move or make
// instances and so change the lists and the tree the candidates came from.
void VisitCopy(InstanceWalkCopy& copy, Query& q, bool (*visit)(Query&, CInstance*))
{
    copy.Visit([&](CInstance* candidate) { return visit(q, candidate); });
}

// The direct walk of a target: the active list for all, the object's list
// with its descendants' instances, or the instance of an id.
void WalkDirect(Query& q)
{
    if (Run_Room == nullptr)
        return;
    InstanceWalkCopy copy;
    if (q.target == VM_TARGET_ALL)
        copy.AddActive();
    else if (q.target >= VM_TARGET_INSTANCE_BASE)
    {
        // An unknown id adds no candidate, so the query ends with nothing found.
        if (CInstance* instance = InstanceIdMap_Find(q.target))
            copy.Add(instance);
    }
    else
        copy.AddObject(q.target);
    // Visit is enough here, without the target check of TreeVisit, because the copy was filled
    // from the target's own instances.
    VisitCopy(copy, q, Visit);
}

// The tree's candidates under the rectangle, or along the segment from
// (x, y) by (dx, dy) with dx >= 0, visited in the order the search met
// them once it is over (the caller brought the dirty boxes up to date).
void SearchTree(Query& q, const CollisionTree::Rect& rect)
{
    InstanceWalkCopy copy;
    int32_t hits = 0;
    Collision_Tree()->Search(rect, hits, InstanceWalkCopy::AddFound, &copy);
    VisitCopy(copy, q, TreeVisit);
}

void SearchTreeSegment(Query& q, float x, float y, float dx, float dy)
{
    InstanceWalkCopy copy;
    int32_t hits = 0;
    Collision_Tree()->SearchSegment(x, y, dx, dy, hits, InstanceWalkCopy::AddFound, &copy);
    VisitCopy(copy, q, TreeVisit);
}

// A not-me query that names the caller's own id finds nothing.
bool NamesOnlySelf(const Query& q)
{
    return q.notMe && q.self != nullptr && q.target == q.self->m_id;
}

// For shapes that are tested without the tree: every instance of the target gets its shape test,
// however far away it is.
CInstance* RunDirect(Query& q)
{
    if (Run_Room == nullptr || NamesOnlySelf(q))
        return nullptr;
    WalkDirect(q);
    return q.found;
}

// Sorts the corners, which callers may give in any order: x1 = 50 and x2 = 10 become min 10 and
// max 50.
CollisionTree::Rect RectOf(float x1, float y1, float x2, float y2)
{
    CollisionTree::Rect r;
    r.min[0] = std::min(x1, x2);
    r.max[0] = std::max(x1, x2);
    r.min[1] = std::min(y1, y2);
    r.max[1] = std::max(y1, y2);
    return r;
}

// Runs a rectangle or line query. The shape in q stays as the caller gave it; only the area handed
// to the tree is put in order.
CInstance* RunTreeOrDirect(Query& q, bool segment)
{
    if (Run_Room == nullptr || NamesOnlySelf(q))
        return nullptr;
    CObject* object = nullptr;
    const int32_t how = Collision_PrepareTarget(q.target, &object);
    if (how == COLLISION_NO_RESULT)
        return nullptr;
    if (how == COLLISION_TEST_DIRECT)
    {
        WalkDirect(q);
        return q.found;
    }
    Collision_RefreshDirty();
    // The segment search needs dx >= 0, so a line that runs leftwards is searched from its other
    // end. From (30, 5) to (10, 25) it starts at (10, 25) with dx = 20 and dy = -20. A vertical
    // line takes the last branch with dx = 0.
    if (!segment)
        SearchTree(q, RectOf(q.x1, q.y1, q.x2, q.y2));
    else if (q.x1 < q.x2)
        SearchTreeSegment(q, q.x1, q.y1, q.x2 - q.x1, q.y2 - q.y1);
    else
        SearchTreeSegment(q, q.x2, q.y2, q.x1 - q.x2, q.y1 - q.y2);
    return q.found;
}

// A self that is not an instance becomes null here without an error; notMe then excludes nobody,
// since a live candidate is never null.
Query MakeQuery(ZrObjectBase* self, int32_t target, bool precise, bool notMe, CollisionResults* results,
                float x1, float y1, float x2, float y2, bool (*test)(Query&, CInstance*))
{
    return Query{target, CInstance::From(self), notMe, precise, x1, y1, x2, y2, results, nullptr, test};
}

// Point queries store the point in both corners, so reading the first is enough.
bool PointTest(Query& q, CInstance* c)
{
    return c->CollisionPoint(q.precise, q.x1, q.y1);
}
bool RectangleTest(Query& q, CInstance* c)
{
    return c->CollisionRectangle(q.precise, q.x1, q.y1, q.x2, q.y2);
}
bool EllipseTest(Query& q, CInstance* c)
{
    return c->CollisionEllipse(q.precise, q.x1, q.y1, q.x2, q.y2);
}
bool LineTest(Query& q, CInstance* c)
{
    return c->CollisionLine(q.precise, q.x1, q.y1, q.x2, q.y2);
}

// --- Places: self moved to (x, y) for the test ---

// Self at a trial place; its position and box are put back when it goes.
class TrialPlace
{
public:
    // With keepBox, for tree searches, the box is computed at the trial place at once, because the
    // search rectangle is taken from it. Without it, for direct walks, only the position is set
    // and the test brings the box up to date.
    TrialPlace(CInstance* self, float x, float y, bool keepBox) : m_self(self), m_keepBox(keepBox)
    {
        m_x = self->m_x;
        m_y = self->m_y;
        if (keepBox)
        {
            // The box must be current before it is saved, or the destructor would put back a stale
            // one.
            Instance_EnsureBoundingBox(self);
            m_box[0] = self->m_bboxLeft;
            m_box[1] = self->m_bboxTop;
            m_box[2] = self->m_bboxRight;
            m_box[3] = self->m_bboxBottom;
            m_flags = self->m_instanceFlags & (INSTANCE_BBOX_DIRTY | INSTANCE_PRECISE);
        }
        self->SetPosition(x, y);
        // The tree entry keeps the place self came from while it is tried
        // elsewhere.
        if (keepBox && (self->m_instanceFlags & INSTANCE_BBOX_DIRTY) != 0)
            Compute_BoundingBox(self, false);
    }
    ~TrialPlace()
    {
        // The position goes back first, so that a dirty mark left by this move is overwritten by
        // the saved flags below. Box and flags then agree with the old position again and nothing
        // has to be recomputed.
        m_self->SetPosition(m_x, m_y);
        if (!m_keepBox)
            return;
        m_self->m_bboxLeft = m_box[0];
        m_self->m_bboxTop = m_box[1];
        m_self->m_bboxRight = m_box[2];
        m_self->m_bboxBottom = m_box[3];
        // Only the two saved bits are replaced; other flags that changed during the test keep
        // their new value.
        m_self->m_instanceFlags =
            (m_self->m_instanceFlags & ~(INSTANCE_BBOX_DIRTY | INSTANCE_PRECISE)) | m_flags;
    }
    // A copy would put self back a second time, so there is none.
    TrialPlace(const TrialPlace&) = delete;
    TrialPlace& operator=(const TrialPlace&) = delete;

private:
    CInstance* m_self;
    bool m_keepBox;
    float m_x = 0.0f, m_y = 0.0f;
    float m_box[4] = {};
    uint32_t m_flags = 0;
};

bool MeetsSelf(Query& q, CInstance* c)
{
    return Collision_Instance(c, q.self, true, false);
}

// For the direct walk, which neither refreshes dirty boxes beforehand nor computes the box of the
// moved self.
bool MeetsSelfRefreshing(Query& q, CInstance* c)
{
    return Collision_Instance(c, q.self, true, true);
}

// The flag is checked first, so that the costlier instance test runs for solid candidates only.
bool MeetsSelfIfSolid(Query& q, CInstance* c)
{
    return (c->m_instanceFlags & INSTANCE_SOLID) != 0 && Collision_Instance(c, q.self, true, false);
}

// The tree search or direct walk of a place query, self at (x, y).
CInstance* SearchPlace(CInstance* self, int32_t target, CollisionResults* results, float x, float y)
{
    if (Run_Room == nullptr)
        return nullptr;
    CObject* object = nullptr;
    const int32_t how = Collision_PrepareTarget(target, &object);
    if (how == COLLISION_NO_RESULT)
        return nullptr;
    // Self is always left out of its own place query. The test is filled in below, once the way of
    // searching is known.
    Query q = {target, self, true, true, x, y, x, y, results, nullptr, nullptr};
    if (how == COLLISION_TEST_DIRECT)
    {
        // Lives until the return, so self stays at the trial place for the whole walk and goes
        // back on leaving the block.
        TrialPlace trial(self, x, y, false);
        q.test = MeetsSelfRefreshing;
        WalkDirect(q);
        return q.found;
    }
    // Boxes are brought up to date while self still stands at its real place; a refresh after the
    // move could write the trial place into the tree.
    Collision_RefreshDirty();
    Instance_EnsureBoundingBox(self);
    TrialPlace trial(self, x, y, true);
    q.test = MeetsSelf;
    // The rectangle is self's box at the trial place, so the tree yields what lies near there and
    // not near self's real position.
    SearchTree(q, Collision_InstanceRect(self));
    return q.found;
}

// The squared distance from the instance's position to the point.
float DistanceSquared(const CInstance* instance, float x, float y)
{
    const float dx = instance->m_x - x, dy = instance->m_y - y;
    return dx * dx + dy * dy;
}

// Keeps the instance whose squared distance beats the best so far, beginning from start. The lists
// are walked without a copy because no shape test, and so no game code, runs here. The caller is
// not known and not left out: an instance that asks for the nearest of its own object from its own
// position can get itself.
template <typename Better> CInstance* Extreme(int32_t target, float x, float y, float start, Better better)
{
    if (Run_Room == nullptr || target >= VM_TARGET_INSTANCE_BASE)
        return nullptr;
    CInstance* best = nullptr;
    float bestDistance = start;
    auto consider = [&](CInstance* instance)
    {
        if (!Live(instance))
            return;
        const float d = DistanceSquared(instance, x, y);
        if (better(d, bestDistance))
        {
            best = instance;
            bestDistance = d;
        }
    };
    if (target == VM_TARGET_ALL)
    {
        for (CInstance* i = Run_Room->m_pActiveFirst; i != nullptr; i = i->m_pRoomNext)
            consider(i);
        return best;
    }
    const CObject* object = Object_Get(target);
    if (object == nullptr)
        return nullptr;
    for (InstanceListNode* node = object->m_allInstances.first; node != nullptr; node = node->next)
        consider(node->instance);
    return best;
}

} // namespace

// After the error the callers still get null and choose their own answer: no instance found, or a
// place that is empty or free.
CInstance* Command_SelfInstance(ZrObjectBase* self)
{
    CInstance* instance = CInstance::From(self);
    if (instance == nullptr)
        RuntimeError("current self is not an instance");
    return instance;
}

// Sets object only for an object index that has instances; for an id or for all it stays null.
// Besides choosing, it may change state: the first tree search for a target marks it as tracked
// and enters its live instances.
int32_t Collision_PrepareTarget(int32_t target, CObject** object)
{
    *object = nullptr;
    if (target >= VM_TARGET_INSTANCE_BASE)
        return COLLISION_TEST_DIRECT;
    if (target == VM_TARGET_ALL)
    {
        // The entering below is done once; later queries for all stop here until the mark is
        // cleared.
        if (Collision_AllTracked())
            return COLLISION_SEARCH_TREE;
        Collision_SetAllTracked(true);
        const HashBase* table = Object_Table();
        for (int32_t b = 0; table != nullptr && b <= table->Mask(); ++b)
        {
            for (const HashBase::Node* node = table->BucketAt(b).head; node != nullptr; node = node->next)
            {
                CObject* o = static_cast<CObject*>(node->value);
                // Instances of objects that collide or are tracked already are taken to be in the
                // tree.
                if ((o->m_flags & (OBJFLAG_COLLIDES | OBJFLAG_TRACKED)) != 0)
                    continue;
                o->m_flags |= OBJFLAG_TRACKED;
                // The object's own list is enough, since the loop comes to each object in the
                // table in turn.
                for (InstanceListNode* n = o->m_instances.first; n != nullptr; n = n->next)
                {
                    CInstance* instance = n->instance;
                    // The in-tree flag keeps an instance from being entered twice.
                    if (Live(instance) && (instance->m_instanceFlags & INSTANCE_IN_TREE) == 0 &&
                        instance->ShapeSpriteIndex() >= 0)
                        Collision_EnterInstance(instance);
                }
            }
        }
        return COLLISION_SEARCH_TREE;
    }
    CObject* o = Object_Get(target);
    // An object without instances is answered before it is marked, so asking for it does not make
    // it tracked.
    if (o == nullptr || o->m_allInstances.count == 0)
        return COLLISION_NO_RESULT;
    *object = o;
    // With fewer instances than the tree has levels, testing each one costs less than a descent.
    // At root level 3, an object with 2 instances is walked directly and one with 3 goes on to the
    // tree. The direct way leaves the object untracked.
    if (o->m_allInstances.count < Collision_Tree()->Root()->level)
        return COLLISION_TEST_DIRECT;
    if ((o->m_flags & (OBJFLAG_COLLIDES | OBJFLAG_TRACKED)) != 0 || Collision_AllTracked())
        return COLLISION_SEARCH_TREE;
    o->MarkQueried();
    // This list holds the descendants' instances too, as a query for the object must find them.
    for (InstanceListNode* n = o->m_allInstances.first; n != nullptr; n = n->next)
    {
        CInstance* instance = n->instance;
        if (Live(instance) && (instance->m_instanceFlags & INSTANCE_IN_TREE) == 0)
            Collision_EnterInstance(instance);
    }
    return COLLISION_SEARCH_TREE;
}

// Walks the target directly whatever its size; position_meeting is the point query that may use
// the tree.
CInstance* Command_CollisionPoint(ZrObjectBase* self, int32_t target, bool precise, bool notMe,
                                  CollisionResults* results, float x, float y)
{
    Query q = MakeQuery(self, target, precise, notMe, results, x, y, x, y, PointTest);
    return RunDirect(q);
}

// The corners may come in any order for the tree search, but the shape test receives them as
// given.
CInstance* Command_CollisionRectangle(ZrObjectBase* self, int32_t target, bool precise, bool notMe,
                                      CollisionResults* results, float x1, float y1, float x2, float y2)
{
    Query q = MakeQuery(self, target, precise, notMe, results, x1, y1, x2, y2, RectangleTest);
    return RunTreeOrDirect(q, false);
}

// Goes through the target's instances directly, so its cost grows with their number and not with
// the size of the ellipse.
CInstance* Command_CollisionEllipse(ZrObjectBase* self, int32_t target, bool precise, bool notMe,
                                    CollisionResults* results, float x1, float y1, float x2, float y2)
{
    Query q = MakeQuery(self, target, precise, notMe, results, x1, y1, x2, y2, EllipseTest);
    return RunDirect(q);
}

CInstance* Command_CollisionLine(ZrObjectBase* self, int32_t target, bool precise, bool notMe,
                                 CollisionResults* results, float x1, float y1, float x2, float y2)
{
    Query q = MakeQuery(self, target, precise, notMe, results, x1, y1, x2, y2, LineTest);
    return RunTreeOrDirect(q, true);
}

// Runs without a self, so the calling instance can be found as well.
CInstance* Command_InstancePosition(int32_t target, CollisionResults* results, float x, float y)
{
    Query q = MakeQuery(nullptr, target, true, false, results, x, y, x, y, PointTest);
    return RunDirect(q);
}

CInstance* Command_InstancePlace(ZrObjectBase* self, int32_t target, CollisionResults* results, float x,
                                 float y)
{
    CInstance* me = Command_SelfInstance(self);
    if (me == nullptr)
        return nullptr;
    return SearchPlace(me, target, results, x, y);
}

bool Command_PlaceMeeting(ZrObjectBase* self, int32_t target, float x, float y)
{
    return Command_InstancePlace(self, target, nullptr, x, y) != nullptr;
}

// Nothing found means empty, so this is also true for a target without instances and when no room
// is running.
bool Command_PlaceEmpty(ZrObjectBase* self, int32_t target, float x, float y)
{
    CInstance* me = Command_SelfInstance(self);
    if (me == nullptr)
        return true;
    return SearchPlace(me, target, nullptr, x, y) == nullptr;
}

// Searches the tree without Collision_PrepareTarget, so it enters no instances and meets those the
// tree already holds.
bool Command_PlaceFree(ZrObjectBase* self, float x, float y)
{
    CInstance* me = Command_SelfInstance(self);
    if (me == nullptr || Run_Room == nullptr)
        return true;
    Collision_RefreshDirty();
    Instance_EnsureBoundingBox(me);
    // Must come after the two calls above and before the rectangle is read: it saves the current
    // box, then moves it to the trial place.
    TrialPlace trial(me, x, y, true);
    Query q = {VM_TARGET_ALL, me, true, true, x, y, x, y, nullptr, nullptr, MeetsSelfIfSolid};
    SearchTree(q, Collision_InstanceRect(me));
    return q.found == nullptr;
}

bool Command_PositionOccupied(int32_t target, float x, float y)
{
    return Command_InstancePosition(target, nullptr, x, y) != nullptr;
}

// Gives the same answer as a point query without a self, but lets a target with many instances go
// through the tree.
bool Command_PositionMeeting(ZrObjectBase* self, ZrObjectBase* other, int32_t target, float x, float y)
{
    if (target == VM_TARGET_SELF || target == VM_TARGET_OTHER)
    {
        const CInstance* named = CInstance::From(target == VM_TARGET_SELF ? self : other);
        if (named == nullptr)
            return false;
        // From here on self or other is an ordinary instance id, which Collision_PrepareTarget
        // sends to the direct test.
        target = named->m_id;
    }
    if (Run_Room == nullptr)
        return false;
    CObject* object = nullptr;
    const int32_t how = Collision_PrepareTarget(target, &object);
    if (how == COLLISION_NO_RESULT)
        return false;
    if (how == COLLISION_TEST_DIRECT)
        return Command_PositionOccupied(target, x, y);
    Collision_RefreshDirty();
    Query q = MakeQuery(nullptr, target, true, false, nullptr, x, y, x, y, PointTest);
    // A rectangle of no size picks the boxes at the point; the precise point test then decides.
    SearchTree(q, RectOf(x, y, x, y));
    return q.found != nullptr;
}

CInstance* Command_InstanceNearest(int32_t target, float x, float y)
{
    // Any ordinary distance is below FLT_MAX, so the first live instance is taken and later ones
    // must be strictly nearer.
    return Extreme(target, x, y, FLT_MAX, [](float d, float best) { return d < best; });
}

CInstance* Command_InstanceFurthest(int32_t target, float x, float y)
{
    // Starts below 0 so that an instance exactly at the point, at distance 0, still counts when
    // there is no other.
    return Extreme(target, x, y, -1.0f, [](float d, float best) { return d > best; });
}

int32_t Command_InstanceNumber(int32_t target)
{
    if (Run_Room == nullptr)
        return 0;
    if (target == VM_TARGET_ALL)
    {
        int32_t n = 0;
        for (const CInstance* i = Run_Room->m_pActiveFirst; i != nullptr; i = i->m_pRoomNext)
            n += Live(i) ? 1 : 0;
        return n;
    }
    // Live also covers an id that is not found, which counts as 0.
    if (target >= VM_TARGET_INSTANCE_BASE)
        return Live(InstanceIdMap_Find(target)) ? 1 : 0;
    // An object's instances as every other walk of it sees them: with
    // those waiting to become it or to be activated, without those waiting
    // to become another object.
    int32_t n = 0;
    InstanceIterator it;
    // No self and other are passed, since this form takes no -1 or -2; Instance_Number resolves
    // those before it calls here.
    it.Init(target, nullptr, nullptr, false);
    for (ZrObjectBase* object = it.Current(); object != nullptr; it.Next(), object = it.Current())
        n += Live(CInstance::From(object)) ? 1 : 0;
    return n;
}

int32_t Instance_Number(ZrObjectBase* self, ZrObjectBase* other, int32_t target)
{
    if (target == VM_TARGET_SELF || target == VM_TARGET_OTHER)
        return Live(CInstance::From(target == VM_TARGET_SELF ? self : other)) ? 1 : 0;
    return Command_InstanceNumber(target);
}

// Looks for the live instance at index 0, so the walk ends at the first one.
bool Instance_Exists(ZrObjectBase* self, ZrObjectBase* other, int32_t target)
{
    return Instance_Find(self, other, target, 0) != kNoone;
}

// Counts from 0 over live instances only, so dead ones leave no gaps: for live A, dead B and live
// C, n = 1 gives C. A negative n, or one past the end, walks the whole target and gives -4.
int32_t Instance_Find(ZrObjectBase* self, ZrObjectBase* other, int32_t target, int32_t n)
{
    InstanceIterator it;
    it.Init(target, self, other, false);
    int32_t index = 0;
    for (ZrObjectBase* object = it.Current(); object != nullptr; it.Next(), object = it.Current())
    {
        const CInstance* instance = CInstance::From(object);
        if (!Live(instance))
            continue;
        if (index == n)
            return instance->m_id;
        ++index;
    }
    return kNoone;
}

// Appends to ids without clearing it. The instances are read through their pointers, so they must
// still exist when this is called.
void Collision_ResultIds(const CollisionResults& found, bool ordered, float originX, float originY,
                         TArray<int32_t>* ids)
{
    if (found.Empty())
        return;
    if (!ordered)
    {
        for (const CInstance* instance : found)
            ids->Add(instance->m_id);
        return;
    }
    // Each distance is worked out once and stored beside its id, so that the sort need not read
    // the instances again.
    struct Entry
    {
        int32_t id;
        float distance;
    };
    TArray<Entry> entries;
    // When the memory cannot be reserved, ids is left as it was.
    if (!entries.Reserve(found.Count()))
        return;
    for (const CInstance* instance : found)
        entries.Add(Entry{instance->m_id, DistanceSquared(instance, originX, originY)});
    // From origin (0, 0), instances at (3, 4) and (1, 1) have the keys 25 and 2, so the second
    // one's id comes first.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.distance < b.distance; });
    for (const Entry& e : entries)
        ids->Add(e.id);
}
