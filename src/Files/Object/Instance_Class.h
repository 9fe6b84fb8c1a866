// CInstance: one instance of an object in the running room, the thing that
// events run for, that moves, is drawn and collides. It is a script-visible
// object (ObjectKind 1): scripts hold it as a value and its variables are
// the members of the base. Also the instance-by-id map and the
// active-instance diagnostics list.
//
// Retirement and the collector. Every structure that refers to an instance
// by address (the deferred-change queues, the room lists, the object lists,
// the id map, the collision lists, the root set) is used by the main thread
// only. An instance therefore leaves all of them on the main thread: through
// Instance_PrepareRetire, which the collector calls on the main thread for
// every dead instance before it hands a batch to the collector thread, or
// through its destructor or Clear when it is deleted on the main thread. The
// collector thread's ClearDeferred then only releases members and frees the
// record; an instance it gets without that preparation is left undeleted
// rather than unlinked off the main thread.
#pragma once

#include "Files/Code/Code_Object.h"
#include "Platform/MemoryManager.h"

#include <cstdint>

class CCode;
class CObject;
class CRoom;
class CPhysicsObject;
class CSkeletonInstance;
struct InstanceListNode;
class SaveReader;
class SaveWriter;
struct OrientedBox;
struct tagIConsole;

// Instance flags.
constexpr uint32_t INSTANCE_DEAD = 0x1;
constexpr uint32_t INSTANCE_DEACTIVATED = 0x2;
constexpr uint32_t INSTANCE_CREATED = 0x4; // create event has run
constexpr uint32_t INSTANCE_BBOX_DIRTY = 0x8;
constexpr uint32_t INSTANCE_VISIBLE = 0x10;
constexpr uint32_t INSTANCE_SOLID = 0x20;
constexpr uint32_t INSTANCE_PERSISTENT = 0x40;
constexpr uint32_t INSTANCE_BEING_DESTROYED = 0x80;
constexpr uint32_t INSTANCE_CARRIED = 0x100;
constexpr uint32_t INSTANCE_PRECISE = 0x200;
constexpr uint32_t INSTANCE_ON_LAYER = 0x400;
constexpr uint32_t INSTANCE_TIMELINE_RUNNING = 0x800;
constexpr uint32_t INSTANCE_TIMELINE_LOOPS = 0x1000;
constexpr uint32_t INSTANCE_OUTSIDE_ROOM = 0x2000;
constexpr uint32_t INSTANCE_UNTRANSFORMED = 0x4000;
constexpr uint32_t INSTANCE_IN_TREE = 0x8000;
constexpr uint32_t INSTANCE_DRAWN_BY_SEQUENCE = 0x10000;
constexpr uint32_t INSTANCE_OWNED_BY_SEQUENCE = 0x20000;
constexpr uint32_t INSTANCE_OBJECT_CHANGE_QUEUED = 0x40000;
constexpr uint32_t INSTANCE_IN_DEACTIVATED_LIST = 0x80000;
// The instance has its path and timeline block (m_pPathState), which it
// keeps from its first use to its end: the passes over every instance of
// the room test this bit instead of reading the pointer off the line they
// otherwise leave alone.
constexpr uint32_t INSTANCE_HAS_PATH_STATE = 0x100000;
// The instance's Clean Up has run: the last event of its life, which it
// gets once however it goes (PerformCleanUp, Object_Event.h). A change of
// object with its events starts a new life and clears it.
constexpr uint32_t INSTANCE_CLEANED_UP = 0x200000;
// The instance waits in the activation queue / the depth-change queue
// (Run_Deferred.h), which it joins once.
constexpr uint32_t INSTANCE_ACTIVATION_QUEUED = 0x400000;
constexpr uint32_t INSTANCE_DEPTH_CHANGE_QUEUED = 0x800000;

// Flags of this run alone: a save never writes them, and a loaded instance
// starts without them (the path block is this run's memory, and an
// instance read from a save starts a life and queues of its own).
constexpr uint32_t INSTANCE_UNSAVED_FLAGS =
    INSTANCE_HAS_PATH_STATE | INSTANCE_CLEANED_UP | INSTANCE_ACTIVATION_QUEUED | INSTANCE_DEPTH_CHANGE_QUEUED;
// Flags that say where this run holds an instance (its room list, its
// layer, the collision tree, the object-change queue) and what this run did
// for it: the running game's bookkeeping, not the instance a game sees. An
// instance keeps its own when it takes another's state (a copy, a save's
// record, a carried instance's), since the lists that hold the other do
// not hold it.
constexpr uint32_t INSTANCE_BOOKKEEPING_FLAGS = INSTANCE_ON_LAYER | INSTANCE_IN_TREE |
                                                INSTANCE_OBJECT_CHANGE_QUEUED | INSTANCE_IN_DEACTIVATED_LIST |
                                                INSTANCE_UNSAVED_FLAGS;
// The flags of an instance (own) that takes another's state (taken): the
// other's, with its own bookkeeping.
constexpr uint32_t InstanceFlags_TakenOver(uint32_t own, uint32_t taken)
{
    return (taken & ~INSTANCE_BOOKKEEPING_FLAGS) | (own & INSTANCE_BOOKKEEPING_FLAGS);
}

constexpr int32_t INSTANCE_ALARM_COUNT = 12;

// Whether the game has a skeleton sprite (Instance_SpriteServices.h): an
// instance has a skeleton only then.
extern bool g_InstanceSkeletonSprites;

// Degrees to radians as motion, movement and planning take them: in single
// precision with pi as 3.1415927.
inline float Instance_Radians(float degrees)
{
    return degrees * 3.1415927f / 180.0f;
}
// The direction of a motion (dx, dy) in degrees, counter-clockwise with y
// pointing down: 0 right, 90 up, 270 down; 0 for no motion.
float Instance_Direction(float dx, float dy);

// Which room list holds an instance.
enum class RoomList : uint8_t
{
    None,
    Active,
    Deactivated,
};

// An intrusive list link; a link outside any list points at itself.
struct InstanceLink
{
    InstanceLink* next;
    InstanceLink* previous;
    void* list; // the list that holds it, null for none
    CInstance* instance;
    void Reset()
    {
        next = previous = this;
        list = nullptr;
    }
};

// Path and timeline state, made on first use by any path or timeline
// operation and owned by the instance.
struct PathAndTimelineState
{
    int32_t pathIndex = -1;
    float pathPosition = 0.0f;
    float pathPreviousPosition = 0.0f;
    float pathSpeed = 0.0f;
    float pathScale = 0.0f;
    float pathOrientation = 0.0f;
    int32_t pathEndAction = 0;
    float pathXOffset = 0.0f;
    float pathYOffset = 0.0f;
    int32_t timelineIndex = -1;
    float timelinePreviousPosition = 0.0f;
    float timelinePosition = 0.0f;
    float timelineSpeed = 1.0f;
};

// The rarely used state of an instance, allocated on first use: its alarms,
// its sequence head and the sequence that owns it. Without it every alarm
// reads -1, the head's position and previous position 0 and its speed 1,
// and no sequence owns the instance.
struct InstanceRareState
{
    int32_t alarms[INSTANCE_ALARM_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    float sequenceHeadPosition = 0.0f;
    float sequenceHeadPrevious = 0.0f;
    float sequenceHeadSpeed = 1.0f;
    ZrObjectBase* sequenceInstance = nullptr; // owning sequence instance, kept alive by Mark
};
static_assert(INSTANCE_ALARM_COUNT == 12, "the alarms' initialiser lists every alarm");

class CInstance final : public ZrObjectBase
{
public:
    // A new instance of the object (-1 is stored as 0 and links none), in
    // that object's lists when addToLists is set, at (x, y).
    CInstance(int32_t id, int32_t objectIndex, bool addToLists, float x, float y);
    static CInstance* New(int32_t id, int32_t objectIndex, bool addToLists, float x, float y);
    // Leaves everything it is still part of (see above), then frees its state.
    ~CInstance() override;

    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    // Releases all members, then deletes the instance.
    void Clear(bool keepSmallMap) override;
    // Releases the members into the deferred list, then deletes the
    // instance when it was prepared for retirement.
    void ClearDeferred(bool keepSmallMap, DeferredReleaseList* list) override;
    // Leaves everything it is part of, then clears the weak references.
    void ClearWeakRefs() override;

    // The instance behind an object pointer; null when it is not one.
    static CInstance* From(ZrObjectBase* object)
    {
        return object != nullptr && object->m_kind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(object)
                                                                           : nullptr;
    }
    static CInstance* From(CInstance* object) { return From(reinterpret_cast<ZrObjectBase*>(object)); }

    // Links the instance to another object (its lists, mask, depth, solid,
    // visible and persistent flags and sprite follow that object).
    void SetObjectIndex(int32_t objectIndex, bool addToLists);
    // instance_change: the new object takes effect at once, the object
    // lists and the room's depth order when the deferred changes are
    // applied (UpdateLists).
    void ChangeObject(int32_t objectIndex);
    // Applies a queued object change to the object lists and re-sorts the
    // instance in the running room's active list.
    void UpdateLists();

    // Activation takes effect in the room's lists when the deferred changes
    // are applied; SetDeactivated changes only the flag.
    void Activate();
    void Deactivate();
    void SetDeactivated(bool on);

    // instance_copy and room copies: fields, members, flags, path and
    // timeline state and creation code of the source (not its physics body
    // or owning sequence instance).
    void CopyFrom(const CInstance* source, bool addToLists);
    // Leaves the deferred-change queues, the collision tree and whichever
    // object lists hold it (those of a queued previous object too).
    void Detach();
    // Leaves whichever object's lists hold it.
    void LeaveObjectLists();
    // Detach, and leaves whichever room list holds it, the id map and the
    // root set. Afterwards nothing but script values refers to the instance.
    void DetachAll();
    bool IsDetached() const { return m_bDetached; }

    // The body made from the object's physics data in the room's physics
    // world; nothing while the room has none.
    void CreatePhysicsBody(CRoom* room);
    void RecreatePhysicsBody(CRoom* room);

    // Changes the id; with inMap the instance moves to the new id's node.
    void SetId(int32_t id, bool inMap);

    // --- Motion (Instance_Motion.cpp). Every change marks the bounding box
    // out of date and queues the instance on the collision dirty list. ---

    // Moves the instance; an unchanged position does nothing (unless it has
    // a skeleton, which is made first for a skeleton sprite).
    void SetPosition(float x, float y);
    // Whether a move to (x, y) would leave the instance as it is: no
    // skeleton and the same position (a position that is no number always
    // moves). A skeleton sprite in the game makes one first.
    // (No skeleton is made while the game has no skeleton sprite: the
    // pointer is read only where it may be set.)
    bool MoveKeeps(float x, float y) const
    {
        return x == m_x && y == m_y && (!g_InstanceSkeletonSprites || m_pSkeleton == nullptr);
    }
    // SetPosition with only x (or y) changed: the interpreter's float stores
    // of x and y, one call with nothing more behind it where the instance
    // takes part in no collision.
    static void StoreX(CInstance* instance, float x);
    static void StoreY(CInstance* instance, float y);
    // Direction wrapped into 0..360; hspeed and vspeed follow.
    void SetDirection(float direction);
    // Unchanged values do nothing; otherwise the other pair follows.
    void SetSpeed(float speed);
    void SetHSpeed(float hspeed);
    void SetVSpeed(float vspeed);
    // motion_add: the motion (direction, speed) added to hspeed and vspeed.
    void AddMotion(float direction, float speed);
    // hspeed and vspeed from direction and speed / direction and speed from
    // hspeed and vspeed; values within 0.0001 of an integer are snapped.
    void UpdateHVSpeed();
    void UpdateDirectionSpeed();
    // Once per step: friction takes speed towards 0 (never past it), then
    // gravity adds to hspeed and vspeed along gravity_direction.
    void ApplyFrictionGravity();

    // --- Image fields ---

    // Unchanged values do nothing; otherwise the untransformed flag is
    // recomputed and the box marked out of date.
    void SetImageXScale(float value);
    void SetImageYScale(float value);
    void SetImageAngle(float value);
    // Recomputes the untransformed flag (0x4000).
    void UpdateUntransformed();
    // A new sprite: the skeleton follows it, and an image index beyond its
    // frames goes back to 0.
    void SetSpriteIndex(int32_t index);
    void SetImageIndexRaw(float value);
    float GetImageIndex();
    // The frame count of the sprite (a skeleton's animation on track 0); 0
    // without a sprite.
    float GetImageNumber();
    // The skeleton, made first for a skeleton sprite; null otherwise.
    CSkeletonInstance* GetSkeletonAnimation();
    void SetMaskIndex(int32_t index);
    // The sprite whose shape collides: the mask when set, else the sprite.
    int32_t ShapeSpriteIndex() const { return m_maskIndex >= 0 ? m_maskIndex : m_spriteIndex; }
    // Alarm i for 0..11; -1 (get) or nothing (set) otherwise.
    int32_t GetAlarm(int32_t i) const;
    void SetAlarm(int32_t i, int32_t value);
    // The alarms, the sequence head and the owning sequence (defaults when
    // the instance never had them); the block, made now, to change them.
    const InstanceRareState& Rare() const { return m_pRare != nullptr ? *m_pRare : kNoRareState; }
    InstanceRareState& RareForWrite();
    static const InstanceRareState kNoRareState;

    // --- Paths ---

    // The path and timeline state, made when missing.
    PathAndTimelineState* PathState();
    // Clamped to 0..1.
    void SetPathPosition(float position);
    void SetPathPositionPrevious(float position);
    // Starts following the path (a negative index stops): relative to the
    // current position, or from the path's own start (absolute).
    void StartPath(int32_t path, bool relative, int32_t endAction, float speed, float scale,
                   float orientation);
    // One step along the path; true when an end was reached while the path
    // speed is not 0.
    bool AdvancePath();

    // --- Collision tests (Instance_Collision.cpp) ---

    bool CollisionPoint(bool precise, float px, float py);
    bool CollisionRectangle(bool precise, float x1, float y1, float x2, float y2);
    // The ellipse inscribed in the rectangle.
    bool CollisionEllipse(bool precise, float x1, float y1, float x2, float y2);
    bool CollisionLine(bool precise, float x1, float y1, float x2, float y2);
    // The rotated shape's corners (OrientedBox of Instance_Collision.h).
    void GetOrientedBox(OrientedBox* out);

    // One line per field, then one per member.
    void Dump(tagIConsole* console);

    // The instance's record in a game save (Instance_Save.cpp): its fields,
    // alarms, path and timeline state, layer id and members. Deserialise
    // reads a record into this instance: it takes the saved object (joining
    // that object's lists when addToLists is set and the saved flags do not
    // deactivate it) and every saved field; the on-layer flag and the flags
    // of the lists and queues that hold it stay its own. False (the reason
    // kept by the reader) when the record is damaged or cut short.
    void Serialise(SaveWriter& out);
    bool Deserialise(SaveReader& in, bool addToLists);

    // --- Fields ---
    // The fields that every step reads for every instance (the walks of the
    // room list, the step events, the motion stage) come first; the rest
    // follow. From the object pointer to the gravity lies one cache line
    // holding all that the animation pass (positions kept, frames
    // advanced), the motion stage and the draw walk read of an instance
    // without a skeleton or a path, so that each of those passes over a
    // large room touches one line of each instance. The skeleton and path
    // pointers come after it: the passes read them only where the game has
    // skeleton sprites or the instance's flags say it has a path block. The
    // step dispatch compares objects by pointer, so the index and the id
    // follow too.
    int64_t m_creationSerial;
    CObject* m_pObject;
    CInstance* m_pRoomNext;
    uint32_t m_instanceFlags;
    int32_t m_spriteIndex;
    float m_imageIndex;
    float m_imageSpeed;
    float m_x, m_y;
    float m_xPrevious, m_yPrevious;
    float m_hspeed;
    float m_vspeed;
    float m_friction;
    float m_gravity;
    CSkeletonInstance* m_pSkeleton;     // only while the game has skeleton sprites
    PathAndTimelineState* m_pPathState; // with INSTANCE_HAS_PATH_STATE, made by PathState()
    int32_t m_objectIndex;
    int32_t m_id;
    InstanceRareState* m_pRare; // null until an alarm, sequence head or owner is set
    CPhysicsObject* m_pPhysicsObject;
    CInstance* m_pRoomPrevious;
    float m_imageXScale;
    float m_imageYScale;
    float m_imageAngle;
    float m_imageAlpha;
    uint32_t m_imageBlend;
    float m_xStart, m_yStart;
    float m_direction;
    float m_speed;
    float m_gravityDirection;
    float m_bboxLeft, m_bboxTop, m_bboxRight, m_bboxBottom;
    CCode* m_pCreationCode;
    CCode* m_pPreCreationCode;
    CObject* m_pPreviousObject; // while an object change is queued
    int32_t m_layerId;
    int32_t m_maskIndex;
    InstanceLink m_collisionLink;
    InstanceLink m_collisionDirtyLink;
    InstanceLink m_activeLink; // active-instance diagnostics list
    float m_depth;
    float m_sortDepth; // the depth under which the room list holds it
    float m_skeletonFrameCount;
    int32_t m_collisionStamp;
    // Where the mouse was at the last mouse enter and leave test: bits 0-1
    // now (1 on the instance, 2 off it), bits 2-3 what changed at that test.
    uint16_t m_mouseOver;

    // Bookkeeping of the lists that hold the instance.
    CObject* m_pListObject; // whose instance lists hold it (and its ancestors')
    // Its node in that object's own-instances list, the first of its chain
    // of nodes in those lists; meaningful while m_pListObject is set.
    InstanceListNode* m_pListNode;
    CRoom* m_pListRoom;
    RoomList m_roomList;
    bool m_bDetached;
    // The serial of the last layer walk that visited the instance: the walk
    // passes over it on whatever element it stands now, so that an instance
    // put back on its layer, or on a layer still ahead, during the walk is
    // not visited again (LayerWalk).
    uint32_t m_layerWalkStamp;
    // The walk over a target's instances that took it (InstanceTargetWalk):
    // that walk's serial until it visits the instance; 0 for none.
    uint64_t m_walkMark;

private:
    void ApplyObjectFlags(const CObject* object);
};

// The walks over the room fetch ahead, since instances made one after
// another sit one stride apart in their pool (PrefetchAlongStride): the
// line every pass reads of the instance some strides after next. Only next
// is looked into; instance may be gone, its address is all that is used.
inline void Instance_PrefetchAhead(const CInstance* instance, const CInstance* next, int ahead = 16)
{
    const uintptr_t line = reinterpret_cast<uintptr_t>(&next->m_pObject) - reinterpret_cast<uintptr_t>(next);
    PrefetchAlongStride(instance, next, ahead, line);
}
// The same for a walk that runs events, which also read the instance's first
// line and its member map: handed each instance in turn before its event
// runs (which may end the one before), it keeps of that one only addresses.
struct InstanceEventPrefetch
{
    const CInstance* previous = nullptr;
    const void* previousMembers = nullptr;
    void Next(const CInstance* instance)
    {
        if (previous != nullptr)
        {
            PrefetchAlongStride(previous, instance);
            Instance_PrefetchAhead(previous, instance, 4);
            if (previousMembers != nullptr && instance->m_members != nullptr)
                PrefetchAlongStride(previousMembers, instance->m_members);
        }
        previous = instance;
        previousMembers = instance->m_members;
    }
};

// The collector's hook (main thread): an instance that is dead and no
// longer referenced leaves every list before the collector thread may
// release it. Nothing for objects that are not instances.
void Instance_PrepareRetire(ZrObjectBase* object);

// Instances of the id map stop pointing at an object that is deleted (its
// own instances, a queued previous object) / at every object.
void Instance_ForgetObject(const CObject* object);
void Instance_ForgetAllObjects();

// --- Instance-by-id map: a Hash of 512 buckets at first, more as it fills ---

void InstanceIdMap_Insert(CInstance* instance);
// The first instance entered under the id; null when none.
CInstance* InstanceIdMap_Find(int32_t id);
// The first instance entered under the id that the room's active list
// holds; null when none.
CInstance* InstanceIdMap_FindInActiveList(int32_t id, const CRoom* room);
// Removes the instance's own node (another instance may share its id).
void InstanceIdMap_Remove(CInstance* instance);
int32_t InstanceIdMap_Count();
// Deletes every instance of the map and empties it (runner shutdown).
void InstanceIdMap_Clear();
// Every instance still in the map leaves it and everything else that holds
// it, and goes to the collector (deleted at once without one): a loaded
// game replaces them.
void InstanceIdMap_ReleaseAll();

// The prototype every instance shares ("[[Instance]]"), made with the
// first instance; Instance_ForgetPrototype lets the next game make its own.
ZrObjectBase* Instance_Prototype();
void Instance_ForgetPrototype();

// --- Active-instance list: a diagnostic list through m_activeLink ---

void ActiveInstances_Reset();
void ActiveInstances_MoveToEnd(CInstance* instance);
int32_t ActiveInstances_Count();
// Every instance of the list into out (at most capacity); the list is emptied.
int32_t ActiveInstances_Collect(CInstance** out, int32_t capacity);
// "CheckInstances %d is okay" or "... is bad!!" on the main log.
bool ActiveInstances_Check(int32_t expected);
