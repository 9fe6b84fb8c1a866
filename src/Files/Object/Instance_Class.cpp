/*
 * Carries a room instance from construction through object changes, activation and copying to its
 * release. An instance is held from many places at once: its object's lists, a room list, the
 * collision tree and lists, the deferred queues, the id map, the diagnostics list and the
 * collector's roots. DetachAll takes it out of them and sets m_bDetached, which the destructor and
 * the collector's deferred path consult before the memory goes. Changes of object or activity
 * alter the fields at once and queue the list work, which UpdateLists does for an object change.
 * The id map is made by the first insert and grows with its load.
 */
#include "Files/Object/Instance_Class.h"
#include "Files/Run/Run_PhysicsHooks.h"

#include "Files/Code/Code_Conversion.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_MemberMap.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Object/Collision_Tree.h"
#include "Files/Object/Instance_SpriteServices.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Deferred.h"
#include "Files/Runner/Runner_GameFile.h"
#include "Files/Support/Support_Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Platform_Hash.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <cmath>

namespace
{

constexpr int32_t kIdMapBuckets = 512;
// The map spreads its nodes over more buckets once it holds this many per
// bucket, so that a look-up stays short however many instances a room has.
constexpr int32_t kIdMapNodesPerBucket = 2;

// Null until the first insert and again after InstanceIdMap_Clear; the look-ups treat that as an
// empty map.
Hash<CInstance>* g_pInstanceIdMap = nullptr;
ZrObjectBase* g_pInstancePrototype = nullptr;

// The head of the active-instance diagnostics list.
InstanceLink g_ActiveInstances = {&g_ActiveInstances, &g_ActiveInstances, nullptr, nullptr};

// Follows both neighbours unchecked, so the link must be in a list; callers test link->list or
// take the link from the list itself.
void UnlinkLink(InstanceLink* link)
{
    link->previous->next = link->next;
    link->next->previous = link->previous;
    link->Reset();
}

void SetRoomListsDirty()
{
    // Changing the deactivated flag concerns both lists of the running room, so both are marked,
    // whichever holds the instance now.
    if (Run_Room != nullptr)
    {
        Run_Room->m_bActiveListDirty = true;
        Run_Room->m_bDeactivatedListDirty = true;
    }
}

uint32_t InstanceMemberCount()
{
    // Clamped before the cast, since a count of -1 would otherwise turn into 4294967295 members.
    return uint32_t(g_VariableInstanceCount > 0 ? g_VariableInstanceCount : 0);
}

// Releases every member cell of an object's member map and the map.
void DropMembers(ZrObjectBase* object)
{
    if (object->m_members == nullptr)
        return;
    for (int32_t i = 0; i < object->m_members->Slots(); ++i)
    {
        RValue* cell = object->m_members->CellAt(i);
        // Slots without a cell are ordinary gaps in the map, not its end.
        if (cell == nullptr)
            continue;
        // The value is released while the cell still holds it; the cell then goes back as
        // undefined, so nothing refers to the released value through it.
        ReleaseValue(cell);
        RValue_SetUndefined(cell);
        object->m_members->GiveBackCell(cell, nullptr);
    }
    delete object->m_members;
    object->m_members = nullptr;
}

} // namespace

// The passes over every instance read one line of each (see the fields):
// instances are cells of a pool whose cells are multiples of 64 bytes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(CInstance, m_pObject) % 64 == 0 &&
                  offsetof(CInstance, m_gravity) + sizeof(float) - offsetof(CInstance, m_pObject) <= 64,
              "the fields every pass reads fill one cache line");
#pragma GCC diagnostic pop

// --- Construction and destruction ---

CInstance::CInstance(int32_t id, int32_t objectIndex, bool addToLists, float x, float y)
    : ZrObjectBase(InstanceMemberCount(), KIND_UNSET), m_creationSerial(g_DispatchSerial), m_pObject(nullptr),
      m_pRoomNext(nullptr), m_instanceFlags(0), m_spriteIndex(-1), m_imageIndex(0.0f), m_imageSpeed(1.0f),
      m_x(0.0f), m_y(0.0f), m_xPrevious(0.0f), m_yPrevious(0.0f), m_hspeed(0.0f), m_vspeed(0.0f),
      m_friction(0.0f), m_gravity(0.0f), m_pSkeleton(nullptr), m_pPathState(nullptr), m_objectIndex(0),
      m_id(0), m_pRare(nullptr), m_pPhysicsObject(nullptr), m_pRoomPrevious(nullptr), m_imageXScale(1.0f),
      m_imageYScale(1.0f), m_imageAngle(0.0f), m_imageAlpha(1.0f), m_imageBlend(0xFFFFFF), m_xStart(0.0f),
      m_yStart(0.0f), m_direction(0.0f), m_speed(0.0f), m_gravityDirection(270.0f), m_bboxLeft(0.0f),
      m_bboxTop(0.0f), m_bboxRight(0.0f), m_bboxBottom(0.0f), m_pCreationCode(nullptr),
      m_pPreCreationCode(nullptr), m_pPreviousObject(nullptr), m_layerId(-1), m_maskIndex(-1), m_depth(0.0f),
      m_sortDepth(0.0f), m_skeletonFrameCount(-1.0f), m_collisionStamp(-1), m_mouseOver(2),
      m_pListObject(nullptr), m_pListNode(nullptr), m_pListRoom(nullptr), m_roomList(RoomList::None),
      m_bDetached(false), m_layerWalkStamp(0), m_walkMark(0)
{
    m_collisionLink.Reset();
    m_collisionDirtyLink.Reset();
    m_activeLink.Reset();
    // List walks get from a link to its instance through this pointer, so it has to be set before
    // SetObjectIndex, which may already queue the instance on the collision lists.
    m_collisionLink.instance = m_collisionDirtyLink.instance = m_activeLink.instance = this;

    // What may find no memory and joins nothing comes first; a failure in
    // joining the object's lists or the collision lists takes the instance
    // out of them again, so that nothing is left pointing at the memory
    // that goes with the error.
    Register();
    m_kind = OBJECT_KIND_INSTANCE;
    m_prototype = Instance_Prototype();
    try
    {
        // At this point the id and position are still 0. The collision calls reached through the
        // object's flags only queue the instance, so its box is worked out later from the real
        // position.
        SetObjectIndex(objectIndex, addToLists);
    }
    catch (...)
    {
        LeaveObjectLists();
        Collision_RemoveInstance(this);
        throw;
    }

    // The id is only stored; InstanceIdMap_Insert is a separate step, and until then
    // InstanceIdMap_Find does not give this instance.
    m_id = id;
    m_x = m_xStart = m_xPrevious = x;
    m_y = m_yStart = m_yPrevious = y;
    // These values win over whatever SetObjectIndex caused to be written to the same fields. Mask,
    // depth, sprite index and flags are not reset here, so they stay as the object gave them.
    m_imageIndex = 0.0f;
    m_imageSpeed = 1.0f;
    m_imageXScale = m_imageYScale = 1.0f;
    m_imageAngle = 0.0f;
    m_imageAlpha = 1.0f;
    m_imageBlend = 0xFFFFFF;
    m_direction = m_speed = m_friction = m_gravity = m_hspeed = m_vspeed = 0.0f;
    m_gravityDirection = 270.0f;
    m_bboxLeft = m_bboxTop = m_bboxRight = m_bboxBottom = 0.0f;
}

CInstance* CInstance::New(int32_t id, int32_t objectIndex, bool addToLists, float x, float y)
{
    return new CInstance(id, objectIndex, addToLists, x, y);
}

CInstance::~CInstance()
{
    // An instance already taken out on the main thread must not touch the lists again, as its
    // memory may be freed elsewhere.
    if (!m_bDetached)
        DetachAll();
    if (m_pSkeleton != nullptr && Instance_SpriteServices().skeletonFree != nullptr)
        Instance_SpriteServices().skeletonFree(m_pSkeleton);
    m_pSkeleton = nullptr;
    // The sequence instance is only referenced.
    delete m_pRare;
    m_pRare = nullptr;
    delete m_pPathState;
    m_pPathState = nullptr;
}

// --- Collector operations ---

bool CInstance::Mark(uint32_t* bitmap, int32_t bitCount)
{
    const bool marked = ZrObjectBase::Mark(bitmap, bitCount);
    // The sequence instance hangs on the rare block, so it is marked here; otherwise the collector
    // could free it while this instance still refers to it.
    if (marked && m_pRare != nullptr && m_pRare->sequenceInstance != nullptr)
        GC_MarkObject(m_pRare->sequenceInstance, false);
    return marked;
}

void CInstance::Clear(bool keepSmallMap)
{
    (void)keepSmallMap;
    // The members go first, while the object is whole. After the delete the caller must not touch
    // this instance.
    ReleaseMembers(false, nullptr);
    delete this;
}

void CInstance::ClearDeferred(bool keepSmallMap, DeferredReleaseList* list)
{
    (void)keepSmallMap;
    // Members are released through the caller's list whether or not the instance is detached; only
    // the delete depends on that. Instance_PrepareRetire or ClearWeakRefs has to have run
    // DetachAll for the memory to go.
    ReleaseMembers(false, list);
    // Unlinking belongs to the main thread: an instance that was not
    // prepared for retirement is left as it is rather than freed under the
    // lists that still hold it.
    if (m_bDetached)
        delete this;
}

void CInstance::ClearWeakRefs()
{
    // The places that hold an instance without owning it are left first, before the base class
    // drops its weak references.
    DetachAll();
    ZrObjectBase::ClearWeakRefs();
}

// Does the main thread's share of a retirement: DetachAll sets the flag that lets ClearDeferred
// delete the instance. Objects that From does not give as an instance are passed over.
void Instance_PrepareRetire(ZrObjectBase* object)
{
    if (CInstance* instance = CInstance::From(object))
        instance->DetachAll();
}

// --- Object ---

void CInstance::LeaveObjectLists()
{
    // Goes by m_pListObject, the object whose lists hold the instance, because after ChangeObject
    // m_pObject already names the new one.
    if (m_pListObject != nullptr)
        m_pListObject->RemoveInstance(this);
}

void CInstance::ApplyObjectFlags(const CObject* object)
{
    if ((object->m_flags & OBJFLAG_SOLID) != 0)
    {
        // The flags go on before the call, since Collision_MarkDirty turns away an instance that
        // is not solid, not in the tree and whose object neither collides nor is tracked.
        m_instanceFlags |= INSTANCE_SOLID | INSTANCE_BBOX_DIRTY;
        Collision_MarkDirty(this);
    }
    else
    {
        // Losing solidity alone does not remove the instance from the tree; a colliding or tracked
        // object, or the all-tracked setting, keeps it there.
        m_instanceFlags &= ~INSTANCE_SOLID;
        // An instance of an object that neither collides nor is tracked
        // leaves the collision tree.
        if ((object->m_flags & (OBJFLAG_COLLIDES | OBJFLAG_TRACKED)) == 0 && !Collision_AllTracked())
            Collision_RemoveInstance(this);
    }
    // Visible and persistent are overwritten in both directions, so a value set on the instance
    // itself is lost: one that was hidden shows again when its new object is visible.
    if ((object->m_flags & OBJFLAG_VISIBLE) != 0)
        m_instanceFlags |= INSTANCE_VISIBLE;
    else
        m_instanceFlags &= ~INSTANCE_VISIBLE;
    if ((object->m_flags & OBJFLAG_PERSISTENT) != 0)
        m_instanceFlags |= INSTANCE_PERSISTENT;
    else
        m_instanceFlags &= ~INSTANCE_PERSISTENT;
}

// Switches the object at once, lists included, where ChangeObject queues the list work. With
// addToLists false the instance takes the object's settings but joins none of its lists.
void CInstance::SetObjectIndex(int32_t objectIndex, bool addToLists)
{
    m_objectIndex = objectIndex;
    LeaveObjectLists();
    m_pObject = nullptr;
    // Only the stored index becomes 0. The look-up below still uses -1, so the instance is not
    // tied to object 0.
    if (objectIndex == -1)
        m_objectIndex = 0;
    CObject* object = Object_Get(objectIndex);
    // Set before ApplyObjectFlags, because Collision_MarkDirty decides by the flags of m_pObject.
    m_pObject = object;
    // An index without an object leaves mask, depth, sprite and flags as they were.
    if (object == nullptr)
        return;
    if (addToLists)
        object->AddInstance(this);
    m_maskIndex = object->m_maskIndex;
    m_depth = float(object->m_depth);
    ApplyObjectFlags(object);
    SetSpriteIndex(object->m_spriteIndex);
    // The new mask and sprite can both change the shape, so the box is out of date even if the
    // flags called for nothing.
    m_instanceFlags |= INSTANCE_BBOX_DIRTY;
    Collision_MarkDirty(this);
}

// Changes the object in the fields only; the object's lists and the place in the room list follow
// in UpdateLists. Until then m_pListObject still names the object whose lists hold the instance.
void CInstance::ChangeObject(int32_t objectIndex)
{
    Run_QueueObjectChange(this);
    m_objectIndex = objectIndex;
    m_instanceFlags |= INSTANCE_OBJECT_CHANGE_QUEUED;
    // Only the first of several changes is recorded: going from A to B to C before the lists catch
    // up keeps A, and UpdateLists clears it.
    if (m_pPreviousObject == nullptr)
        m_pPreviousObject = m_pObject;
    CObject* object = Object_Get(objectIndex);
    m_pObject = object;
    // The change is already queued here, so UpdateLists still takes the instance out of its former
    // object's lists and adds it to none.
    if (object == nullptr)
        return;
    m_maskIndex = object->m_maskIndex;
    // In version2Mode the instance keeps its own depth, so neither the field nor the depth queue
    // is touched.
    if (!g_GameFile.version2Mode)
        m_depth = float(object->m_depth);
    ApplyObjectFlags(object);
    SetSpriteIndex(object->m_spriteIndex);
    if (!g_GameFile.version2Mode)
        Run_QueueDepthChange(this);
    // The old body goes and a new one is made when the new object uses
    // physics.
    RecreatePhysicsBody(Run_Room);
    m_instanceFlags |= INSTANCE_BBOX_DIRTY;
    Collision_MarkDirty(this);
}

// Brings the lists into line with the fields ChangeObject altered: out of the old object's lists,
// into the new one's, then to the right place in the room.
void CInstance::UpdateLists()
{
    if (m_pPreviousObject != nullptr)
    {
        LeaveObjectLists();
        m_pPreviousObject = nullptr;
    }
    // An instance held by the deactivated list is in no object list; it
    // rejoins its object's lists when it is reactivated.
    if (m_pObject != nullptr && m_roomList != RoomList::Deactivated)
        m_pObject->AddInstance(this);
    if (Run_Room == nullptr || (m_instanceFlags & INSTANCE_DEACTIVATED) != 0)
        return;
    // Unlinking and inserting again sorts the instance by its present depth. It applies only to an
    // instance in the running room's active list; others are left where they are.
    if (m_pListRoom == Run_Room && m_roomList == RoomList::Active)
    {
        Run_Room->UnlinkActive(this);
        Run_Room->InsertByDepth(this);
    }
}

// --- Activation ---

void CInstance::Activate()
{
    // INSTANCE_IN_DEACTIVATED_LIST tells where the instance sits, INSTANCE_DEACTIVATED what is
    // wanted. A move is queued only when the two will differ, so undoing a Deactivate before its
    // move queues nothing more.
    if ((m_instanceFlags & INSTANCE_IN_DEACTIVATED_LIST) != 0)
        Run_QueueActivation(this);
    const bool was = (m_instanceFlags & INSTANCE_DEACTIVATED) != 0;
    // Collision_RefreshDirty takes a deactivated instance off the dirty list without refreshing
    // its box, so it has to be listed again on its return.
    if (was)
        Collision_MarkDirty(this);
    m_instanceFlags &= ~INSTANCE_DEACTIVATED;
    if (was)
        SetRoomListsDirty();
}

void CInstance::Deactivate()
{
    // The mirror of Activate, without a collision call: Collision_RefreshDirty skips the instance
    // by its flag while it is deactivated.
    if ((m_instanceFlags & INSTANCE_IN_DEACTIVATED_LIST) == 0)
        Run_QueueActivation(this);
    const bool was = (m_instanceFlags & INSTANCE_DEACTIVATED) != 0;
    m_instanceFlags |= INSTANCE_DEACTIVATED;
    if (!was)
        SetRoomListsDirty();
}

// Changes the flag without queueing a move, so the room lists are the caller's matter. Setting the
// state it already has marks nothing dirty.
void CInstance::SetDeactivated(bool on)
{
    const bool was = (m_instanceFlags & INSTANCE_DEACTIVATED) != 0;
    if (was && !on)
        Collision_MarkDirty(this);
    if (on)
        m_instanceFlags |= INSTANCE_DEACTIVATED;
    else
        m_instanceFlags &= ~INSTANCE_DEACTIVATED;
    if (was != on)
        SetRoomListsDirty();
}

// --- Copies ---

void CInstance::CopyFrom(const CInstance* source, bool addToLists)
{
    // Done before m_pObject is replaced; the instance joins the source object's lists below only
    // when addToLists is set.
    LeaveObjectLists();
    m_skeletonFrameCount = -1.0f;

    // The id map is not touched, so source and copy can carry one id; map entries are therefore
    // removed by id and instance together.
    m_id = source->m_id;
    m_spriteIndex = source->m_spriteIndex;
    // The alarms and the sequence head come along; the owning sequence
    // stays this instance's own.
    if (source->m_pRare != nullptr || m_pRare != nullptr)
    {
        // One side having a block is enough: if only this instance has one, it must still be
        // overwritten with what the source's Rare() gives, or its old alarms would go on counting.
        const InstanceRareState& from = source->Rare();
        InstanceRareState& to = RareForWrite();
        std::copy(std::begin(from.alarms), std::end(from.alarms), std::begin(to.alarms));
        to.sequenceHeadPosition = from.sequenceHeadPosition;
        to.sequenceHeadPrevious = from.sequenceHeadPrevious;
        to.sequenceHeadSpeed = from.sequenceHeadSpeed;
    }
    m_imageIndex = source->m_imageIndex;
    m_imageSpeed = source->m_imageSpeed;
    m_imageXScale = source->m_imageXScale;
    m_imageYScale = source->m_imageYScale;
    m_maskIndex = source->m_maskIndex;
    m_depth = source->m_depth;
    m_imageAngle = source->m_imageAngle;
    m_imageAlpha = source->m_imageAlpha;
    m_imageBlend = source->m_imageBlend;
    m_x = source->m_x;
    m_y = source->m_y;
    m_xStart = source->m_xStart;
    m_yStart = source->m_yStart;
    m_xPrevious = source->m_xPrevious;
    m_yPrevious = source->m_yPrevious;
    m_direction = source->m_direction;
    m_speed = source->m_speed;
    m_friction = source->m_friction;
    m_gravityDirection = source->m_gravityDirection;
    m_gravity = source->m_gravity;
    m_hspeed = source->m_hspeed;
    m_vspeed = source->m_vspeed;
    if ((source->m_instanceFlags & INSTANCE_BBOX_DIRTY) != 0)
    {
        m_instanceFlags |= INSTANCE_BBOX_DIRTY;
        Collision_MarkDirty(this);
    }
    else
        m_instanceFlags &= ~INSTANCE_BBOX_DIRTY;
    // The box comes with the dirty flag, so the copy of an up-to-date source has a usable box
    // without computing it.
    m_bboxLeft = source->m_bboxLeft;
    m_bboxTop = source->m_bboxTop;
    m_bboxRight = source->m_bboxRight;
    m_bboxBottom = source->m_bboxBottom;
    m_objectIndex = source->m_objectIndex;
    m_pObject = source->m_pObject;
    if (addToLists && m_pObject != nullptr)
        m_pObject->AddInstance(this);

    if (source->m_members != nullptr && source->m_members->Count() > 0)
    {
        // Reached only when the source has members, which then replace this instance's own
        // entirely. A source without members leaves them in place.
        DropMembers(this);
        m_members = new MemberMap;
        GCOwnerScope owner(this);
        for (int32_t i = 0; i < source->m_members->Slots(); ++i)
        {
            const RValue* value = source->m_members->CellAt(i);
            if (value == nullptr)
                continue;
            // Copied by member id rather than by slot, because the new map may place the same
            // member elsewhere.
            RValue* cell = GetOrCreateMember(source->m_members->IdAt(i));
            if (cell == nullptr)
                continue;
            // Makes the cell a plain undefined value, so that the copy finds nothing old in it to
            // deal with.
            cell->i64 = 0;
            cell->flags = 0;
            cell->kind = KIND_UNDEFINED;
            RValue_Copy(cell, value);
        }
    }

    // Where this run holds the instance is its own affair (a copy of the
    // source's tree bit would leave an entry unaccounted for or claim one
    // that is not there), and so is its path block, which is copied below,
    // and its Clean Up: a copy made in the source's Clean Up is owed one.
    m_instanceFlags = InstanceFlags_TakenOver(m_instanceFlags, source->m_instanceFlags);

    if (source->m_pPathState != nullptr)
    {
        // The block is copied by value, so that source and copy move along their paths separately.
        PathAndTimelineState* state = PathState();
        if (state != nullptr)
        {
            *state = *source->m_pPathState;
            // Keeps the position within 0 to 1: a source at 1.25 gives a copy at 1.
            if (state->pathPosition < 0.0f)
                state->pathPosition = 0.0f;
            else if (state->pathPosition > 1.0f)
                state->pathPosition = 1.0f;
        }
    }
    m_pCreationCode = source->m_pCreationCode;
    m_pPreCreationCode = source->m_pPreCreationCode;
    const InstanceSpriteServices& sprites = Instance_SpriteServices();
    if (source->m_pSkeleton != nullptr && sprites.skeletonCopy != nullptr)
    {
        // Each instance frees its own skeleton in the destructor, so the pointer cannot be shared:
        // the old skeleton goes and a separate copy is made. A source without a skeleton leaves
        // this one's in place.
        if (m_pSkeleton != nullptr && sprites.skeletonFree != nullptr)
            sprites.skeletonFree(m_pSkeleton);
        m_pSkeleton = sprites.skeletonCopy(source->m_pSkeleton);
    }
    m_layerId = source->m_layerId;
}

// --- Leaving everything ---

void CInstance::Detach()
{
    // A change still queued for this instance would otherwise be carried out after it has left its
    // lists.
    Run_RemoveFromDeferredQueues(this);
    // The body leaves its world (its joints with it).
    if (m_pPhysicsObject != nullptr && g_RunPhysicsHooks.freeBody != nullptr)
        g_RunPhysicsHooks.freeBody(this);
    // Covers the tree entry, the dirty list and the participant list in one call.
    Collision_RemoveInstance(this);
    LeaveObjectLists();
    m_pPreviousObject = nullptr;
}

// Goes further than Detach, which leaves the room list, the id map, the diagnostics list and the
// collector's roots alone.
void CInstance::DetachAll()
{
    Detach();
    if (m_pListRoom != nullptr)
        m_pListRoom->UnlinkInstance(this);
    // The entry is looked up by m_id, so the id must still be the one it was inserted under.
    InstanceIdMap_Remove(this);
    if (m_activeLink.list != nullptr)
        UnlinkLink(&m_activeLink);
    GC_RemoveRoot(this);
    // Set last, once every place has been left. InstanceIdMap_Insert clears it, so an instance
    // that rejoins the map is detached again before it is freed.
    m_bDetached = true;
}

// --- Physics ---

void CInstance::CreatePhysicsBody(CRoom* room)
{
    // A body needs an object that uses physics, a sprite and a room with a
    // physics world; the physics layer builds the fixture from the object's
    // shape, vertices and settings.
    if (m_pObject == nullptr || !m_pObject->m_bUsesPhysics || room == nullptr || room->m_pPhysicsWorld == nullptr)
        return;
    // Without a hook the instance simply goes without a body.
    if (g_RunPhysicsHooks.createBody != nullptr)
        g_RunPhysicsHooks.createBody(this, room);
}

// Does not ask whether the object uses physics: after a change to one that does not, the old body
// still has to go. With neither a body nor a room there is nothing to do.
void CInstance::RecreatePhysicsBody(CRoom* room)
{
    // An existing body is destroyed in its world first.
    if (g_RunPhysicsHooks.rebuildBody != nullptr && (m_pPhysicsObject != nullptr || room != nullptr))
        g_RunPhysicsHooks.rebuildBody(this, room);
}

// --- Fields ---

void CInstance::SetId(int32_t id, bool inMap)
{
    // For an instance that is not in the map; using this on a mapped one would leave its entry
    // under the old id.
    if (!inMap)
    {
        m_id = id;
        return;
    }
    // Must come before the new id is stored, since the map looks the entry up by m_id.
    InstanceIdMap_Remove(this);
    m_id = id;
    InstanceIdMap_Insert(this);
}

void CInstance::Dump(tagIConsole* console)
{
    console->Output("i_id                   = %d\n", m_id);
    // The sprite's name comes from the sprite table.
    console->Output("i_spriteindex          = %d(%s)\n", m_spriteIndex, "<undefined>");
    console->Output("i_imageindex           = %f\n", double(m_imageIndex));
    console->Output("i_imagespeed           = %f\n", double(m_imageSpeed));
    console->Output("i_imagescalex          = %f\n", double(m_imageXScale));
    console->Output("i_imagescaley          = %f\n", double(m_imageYScale));
    console->Output("i_imageangle           = %f\n", double(m_imageAngle));
    console->Output("i_imagealpha           = %f\n", double(m_imageAlpha));
    console->Output("i_imageblend           = %d\n", int32_t(m_imageBlend));
    console->Output("i_maskindex            = %d\n", m_maskIndex);
    console->Output("i_depth                = %f\n", double(m_depth));
    console->Output("i_x                    = %f\n", double(m_x));
    console->Output("i_y                    = %f\n", double(m_y));
    console->Output("i_xstart               = %f\n", double(m_xStart));
    console->Output("i_ystart               = %f\n", double(m_yStart));
    console->Output("i_xprevious            = %f\n", double(m_xPrevious));
    console->Output("i_yprevious            = %f\n", double(m_yPrevious));
    console->Output("i_direction            = %f\n", double(m_direction));
    console->Output("i_speed                = %f\n", double(m_speed));
    console->Output("i_friction             = %f\n", double(m_friction));
    console->Output("i_gravitydir           = %f\n", double(m_gravityDirection));
    console->Output("i_gravity              = %f\n", double(m_gravity));
    console->Output("i_hspeed               = %f\n", double(m_hspeed));
    console->Output("i_vspeed               = %f\n", double(m_vspeed));
    // The edges are cut towards zero for printing, so 12.7 shows as 12, unlike the position above.
    console->Output("i_bbox.left            = %d\n", int32_t(m_bboxLeft));
    console->Output("i_bbox.right           = %d\n", int32_t(m_bboxRight));
    console->Output("i_bbox.top             = %d\n", int32_t(m_bboxTop));
    console->Output("i_bbox.bottom          = %d\n", int32_t(m_bboxBottom));
    console->Output("i_objindex             = %d\n", m_objectIndex);
    for (int32_t i = 0; i < INSTANCE_ALARM_COUNT; ++i)
        console->Output("i_timer[%d]           = %d\n", i, GetAlarm(i));
    if (m_members == nullptr)
        return;
    for (int32_t i = 0; i < m_members->Slots(); ++i)
    {
        const RValue* cell = m_members->CellAt(i);
        if (cell == nullptr)
            continue;
        char* text = nullptr;
        // Each text is newly allocated and freed at the end of the pass; a null one prints as
        // empty.
        RValue_ToNewString(&text, cell, 64);
        console->Output("%s = %s\n", Variable_GetName(m_members->IdAt(i)), text != nullptr ? text : "");
        MemFree(text);
    }
}

// --- Objects going away ---

void Instance_ForgetObject(const CObject* object)
{
    // The three pointers are compared separately because they may name different objects while a
    // change is queued. Clearing m_pListObject keeps LeaveObjectLists from calling into the object
    // once it is gone.
    auto forget = [object](CInstance* instance)
    {
        if (instance->m_pObject == object)
            instance->m_pObject = nullptr;
        if (instance->m_pPreviousObject == object)
            instance->m_pPreviousObject = nullptr;
        if (instance->m_pListObject == object)
            instance->m_pListObject = nullptr;
    };
    // This pass reaches instances that are in the object's list but not in the id map. The map
    // pass reaches those that only point at the object, such as one whose change to it is still
    // queued. Being met twice does no harm.
    for (InstanceListNode* node = object->m_instances.first; node != nullptr; node = node->next)
        forget(node->instance);
    if (g_pInstanceIdMap == nullptr)
        return;
    for (int32_t b = 0; b <= g_pInstanceIdMap->Mask(); ++b)
    {
        for (const HashBase::Node* node = g_pInstanceIdMap->BucketAt(b).head; node != nullptr;
             node = node->next)
            forget(static_cast<CInstance*>(node->value));
    }
}

// As Instance_ForgetObject for the whole object table, without comparing: every object is going,
// so all three pointers are cleared on each instance met.
void Instance_ForgetAllObjects()
{
    if (const HashBase* table = Object_Table())
    {
        for (int32_t b = 0; b <= table->Mask(); ++b)
        {
            for (const HashBase::Node* node = table->BucketAt(b).head; node != nullptr; node = node->next)
            {
                const CObject* object = static_cast<const CObject*>(node->value);
                for (InstanceListNode* n = object->m_instances.first; n != nullptr; n = n->next)
                    n->instance->m_pObject = n->instance->m_pPreviousObject = n->instance->m_pListObject =
                        nullptr;
            }
        }
    }
    if (g_pInstanceIdMap == nullptr)
        return;
    for (int32_t b = 0; b <= g_pInstanceIdMap->Mask(); ++b)
    {
        for (const HashBase::Node* node = g_pInstanceIdMap->BucketAt(b).head; node != nullptr;
             node = node->next)
        {
            auto* instance = static_cast<CInstance*>(node->value);
            instance->m_pObject = instance->m_pPreviousObject = instance->m_pListObject = nullptr;
        }
    }
}

// --- Instance-by-id map ---

void InstanceIdMap_Insert(CInstance* instance)
{
    if (g_pInstanceIdMap == nullptr)
        g_pInstanceIdMap = new Hash<CInstance>(kIdMapBuckets);
    g_pInstanceIdMap->Insert(instance->m_id, instance);
    // The instance is held again, so the destructor has to detach it once more.
    instance->m_bDetached = false;
    // Mask() is the bucket count less one. Starting from 512 buckets, the 1025th entry takes the
    // map to 2048; the upper bound keeps the multiplication by 4 within int32_t.
    const int32_t buckets = g_pInstanceIdMap->Mask() + 1;
    if (g_pInstanceIdMap->Count() > buckets * kIdMapNodesPerBucket && buckets <= (1 << 28))
        g_pInstanceIdMap->Rehash(buckets * 4); // without the memory it stays as it is, only slower
}

// Goes by id alone, so it can give a deactivated instance; InstanceIdMap_FindInActiveList also
// checks the room and its list.
CInstance* InstanceIdMap_Find(int32_t id)
{
    return g_pInstanceIdMap != nullptr ? g_pInstanceIdMap->Find(id) : nullptr;
}

CInstance* InstanceIdMap_FindInActiveList(int32_t id, const CRoom* room)
{
    if (g_pInstanceIdMap == nullptr)
        return nullptr;
    // Walks the one bucket the id falls in instead of the room's list. A bucket also holds other
    // ids, and several instances can share one id, so a match that is not active in this room does
    // not end the search.
    for (const HashBase::Node* node = g_pInstanceIdMap->BucketOf(id).head; node != nullptr; node = node->next)
    {
        auto* instance = static_cast<CInstance*>(node->value);
        if (node->key == id && instance->m_pListRoom == room && instance->m_roomList == RoomList::Active)
            return instance;
    }
    return nullptr;
}

void InstanceIdMap_Remove(CInstance* instance)
{
    // The instance is given along with the id so that another one with the same id keeps its
    // entry.
    if (g_pInstanceIdMap != nullptr)
        g_pInstanceIdMap->Remove(instance->m_id, instance);
}

int32_t InstanceIdMap_Count()
{
    return g_pInstanceIdMap != nullptr ? g_pInstanceIdMap->Count() : 0;
}

namespace
{

// Takes every instance out of the map, its own node first (an id changed
// outside the map would not find it), and hands it to take.
template <typename F> void EmptyIdMap(F&& take)
{
    if (g_pInstanceIdMap == nullptr)
        return;
    for (int32_t b = 0; b <= g_pInstanceIdMap->Mask(); ++b)
    {
        // Starts from the head each time rather than keeping a next pointer, because take may
        // delete the instance and remove further entries of the map.
        while (const HashBase::Node* node = g_pInstanceIdMap->BucketAt(b).head)
        {
            auto* instance = static_cast<CInstance*>(node->value);
            g_pInstanceIdMap->Remove(node->key, instance);
            take(instance);
        }
    }
}

} // namespace

// Deletes the instances as well as the map, whereas InstanceIdMap_ReleaseAll keeps the empty map.
void InstanceIdMap_Clear()
{
    EmptyIdMap([](CInstance* instance) { delete instance; });
    // Only after the instances: their destructors call InstanceIdMap_Remove, which still uses the
    // map.
    delete g_pInstanceIdMap;
    g_pInstanceIdMap = nullptr;
}

void InstanceIdMap_ReleaseAll()
{
    EmptyIdMap(
        [](CInstance* instance)
        {
            // Detached in either case. While the collector is running the memory is left to it,
            // and the flag set here allows ClearDeferred to free it.
            instance->DetachAll();
            if (!Room_CollectorRunning())
                delete instance;
        });
}

// One prototype, made on first need, serves every instance the constructor builds.
ZrObjectBase* Instance_Prototype()
{
    if (g_pInstancePrototype == nullptr)
    {
        g_pInstancePrototype = NewMethodPrototype();
        g_pInstancePrototype->m_className = "[[Instance]]";
    }
    return g_pInstancePrototype;
}

// Gives up the root and the pointer without deleting the object, which is left to the collector;
// the next call of Instance_Prototype makes a new one.
void Instance_ForgetPrototype()
{
    if (g_pInstancePrototype != nullptr)
        GC_RemoveRoot(g_pInstancePrototype);
    g_pInstancePrototype = nullptr;
}

// --- Active-instance diagnostics list ---

void ActiveInstances_Reset()
{
    // Unlinks one by one instead of just emptying the head, so that no instance keeps a link into
    // the list.
    while (g_ActiveInstances.next != &g_ActiveInstances)
        UnlinkLink(g_ActiveInstances.next);
}

// Unlinking first keeps an instance from being listed twice. The list is a ring, so the head's
// previous link is the last entry, and the order runs from least to most recently moved.
void ActiveInstances_MoveToEnd(CInstance* instance)
{
    InstanceLink* link = &instance->m_activeLink;
    if (link->list != nullptr)
        UnlinkLink(link);
    link->previous = g_ActiveInstances.previous;
    link->next = &g_ActiveInstances;
    g_ActiveInstances.previous->next = link;
    g_ActiveInstances.previous = link;
    link->list = &g_ActiveInstances;
}

int32_t ActiveInstances_Count()
{
    int32_t n = 0;
    for (const InstanceLink* l = g_ActiveInstances.next; l != &g_ActiveInstances; l = l->next)
        ++n;
    return n;
}

// Empties the list even when out is too small: with five listed and a capacity of 3, three are
// stored, 3 is returned and all five are unlinked.
int32_t ActiveInstances_Collect(CInstance** out, int32_t capacity)
{
    int32_t n = 0;
    while (g_ActiveInstances.next != &g_ActiveInstances)
    {
        // The instance is read before its link is taken out of the list.
        InstanceLink* link = g_ActiveInstances.next;
        if (n < capacity)
            out[n++] = link->instance;
        UnlinkLink(link);
    }
    return n;
}

// Counts by walking the list. The log shows the expected number in both cases, not the count
// found.
bool ActiveInstances_Check(int32_t expected)
{
    const bool ok = ActiveInstances_Count() == expected;
    g_pMainLog->Output(ok ? "CheckInstances %d is okay\n" : "CheckInstances %d is bad!!\n", expected);
    return ok;
}
