/*
 * Keeps the cameras of the game, turns their view rectangles into view and projection matrices and
 * hands these to the renderer. The manager owns the cameras in a slot table in which a camera's id
 * is its slot, with a cached index and quick slots as shortcuts. Each update runs the camera's
 * script or follows an instance, then rebuilds the matrices, and Apply later publishes them
 * through g_GraphicsState. Scripts may destroy cameras, so deletion is put off while m_scriptDepth
 * is above zero. The same table is written to and read from saved games.
 */
#include "Files/Graphics/Graphics_Camera.h"

#include "Files/Code/Code_Door.h"
#include "Files/Code/Code_Builtin.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_EventContext.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_JSCall.h"
#include "Files/Code/Code_JSCompare.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Object/Instance_Class.h"
#include "Files/Object/Instance_Collision.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Save.h"
#include "Files/Run/Run_SaveStream.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cmath>
#include <iterator>

CCameraManager g_CameraManager;
int32_t g_DefaultCameraId = -1;

namespace
{

// Minus pi / 180: the sign turns the up vector the opposite way to a growing angle.
constexpr float kNegativeDegreesToRadians = -0.017453292f;
constexpr float kEyeZ = -16000.0f;
constexpr float kFarPlane = 32000.0f;
constexpr float kFullTurn = 6.2831855f;

bool IsNumberKind(uint32_t kind)
{
    switch (kind & KIND_MASK)
    {
    case KIND_REAL:
    case KIND_INT32:
    case KIND_INT64:
    case KIND_BOOL:
        return true;
    default:
        return false;
    }
}

bool IsMethodValue(const RValue& value)
{
    return (value.kind & KIND_MASK) == KIND_OBJECT && IsMethodObject(value.obj);
}

void SetRealValue(RValue& value, double real)
{
    RValue_SetReal(&value, real);
}

// Transforms the clip point (x, y, 0) as a row vector, with the translation in elements 12 to 14.
// There is no division by w, so the result holds only for matrices without perspective.
Vector3 ClipToWorld(const Matrix4x4& m, float x, float y)
{
    return {x * m.m[0] + y * m.m[4] + m.m[12], x * m.m[1] + y * m.m[5] + m.m[13],
            x * m.m[2] + y * m.m[6] + m.m[14]};
}

// The comparison also turns a NaN sum into a length of 0.
float Length(const Vector3& v)
{
    const float squared = v.x * v.x + v.y * v.y + v.z * v.z;
    return squared > 0.0f ? std::sqrt(squared) : 0.0f;
}

Vector3 Difference(const Vector3& a, const Vector3& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

} // namespace

// --- Following ---

// The instance a camera follows: for an object index the first live active
// instance of the object or a descendant, for an instance id that instance
// unless it is dead or deactivated.
CInstance* Camera_FollowedInstance(int32_t target)
{
    constexpr uint32_t kGone = INSTANCE_DEAD | INSTANCE_DEACTIVATED;
    // Numbers from 100000 up are instance ids, smaller ones object indices.
    if (target >= 100000)
    {
        CInstance* instance = InstanceIdMap_Find(target);
        return instance != nullptr && (instance->m_instanceFlags & kGone) == 0 ? instance : nullptr;
    }
    CObject* object = Object_Get(target);
    if (object == nullptr)
        return nullptr;
    for (InstanceListNode* node = object->m_allInstances.first; node != nullptr; node = node->next)
    {
        if (node->instance != nullptr && (node->instance->m_instanceFlags & kGone) == 0)
            return node->instance;
    }
    return nullptr;
}

// Moves one axis of the view just far enough to keep the target at least border away from both
// edges. With position 0, size 640, border 100 and target 600, 600 + 100 passes 640, so the view
// wants to go to 60; a speed of 4 lets it reach only 4 in this call. Borders that together fill
// the view centre it on the target instead.
float Camera_FollowAxis(float position, float size, float border, float speed, float target, int32_t roomSize,
                        bool room)
{
    float next;
    if (2.0f * border >= size)
        next = target - size * 0.5f;
    else if (position > target - border)
        next = target - border;
    else if (target + border > position + size)
        next = target + border - size;
    else
        next = position;
    // The far edge is limited last and therefore wins: a 640 wide view in a room 500 wide ends at
    // -140, not at 0.
    next = std::max(0.0f, next);
    if (room && next + size > float(roomSize))
        next = float(roomSize) - size;
    // A negative speed means no limit, and 0 holds the view still. The limit comes after the room
    // clamp, so a view that lies outside the room returns in steps rather than in one jump.
    if (speed >= 0.0f)
    {
        if (next < position && position - next > speed)
            next = position - speed;
        if (next > position && next - position > speed)
            next = position + speed;
    }
    return next;
}

// --- Camera_GCProxy ---

Camera_GCProxy::Camera_GCProxy(CCamera* camera) : ZrObjectBase(0, KIND_UNSET), m_camera(camera)
{
    // The camera is freed by hand, so the proxy is what the collector sees of it. Being a root
    // keeps the proxy alive until CCamera::Release unroots it.
    Register();
    m_kind = OBJECT_KIND_CONTAINER;
    GC_AddRoot(this);
}

bool Camera_GCProxy::Mark(uint32_t* bitmap, int32_t bitCount)
{
    if (!ZrObjectBase::Mark(bitmap, bitCount))
        return false;
    // The pointer is null once the camera was released; a proxy that outlives its camera then has
    // no scripts to mark.
    if (m_camera != nullptr)
    {
        GC_MarkValue(&m_camera->GetBeginScript());
        GC_MarkValue(&m_camera->GetEndScript());
        GC_MarkValue(&m_camera->GetUpdateScript());
    }
    return true;
}

void Camera_GCProxy::Clear(bool keepSmallMap)
{
    // The object deletes itself here, so nothing may touch it after the call.
    ReleaseMembers(keepSmallMap, nullptr);
    delete this;
}

void Camera_GCProxy::ClearDeferred(bool keepSmallMap, DeferredReleaseList* list)
{
    ReleaseMembers(keepSmallMap, list);
    delete this;
}

// --- CCamera ---

void CCamera::Init()
{
    m_pProxy = nullptr;
    m_projection.SetIdentity();
    m_view.SetIdentity();
    m_viewProjection.SetIdentity();
    m_inverseProjection.SetIdentity();
    m_inverseView.SetIdentity();
    m_inverseViewProjection.SetIdentity();
    m_viewX = m_viewY = m_viewWidth = m_viewHeight = 0.0f;
    m_speedX = m_speedY = 0.0f;
    m_borderX = m_borderY = 0.0f;
    m_angle = 0.0f;
    m_target = -1;
    m_id = -1;
    // RunScript takes -1 as "no script", so a new camera follows its target instead.
    SetRealValue(m_beginScript, -1.0);
    SetRealValue(m_endScript, -1.0);
    SetRealValue(m_updateScript, -1.0);
    m_bIs2D = true;
    m_bDirty = false;
    m_bCreatedForRoom = false;
    m_bKeep = false;
    m_bDestroyed = false;
}

void CCamera::Release()
{
    // The proxy is only detached and unrooted, not deleted, which leaves it to the collector. Its
    // back pointer must be cleared first, because a later Mark would otherwise reach a camera that
    // may be gone.
    if (m_pProxy != nullptr)
    {
        m_pProxy->m_camera = nullptr;
        GC_RemoveRoot(m_pProxy);
        m_pProxy = nullptr;
    }
    RValue_Free(&m_beginScript);
    RValue_Free(&m_endScript);
    RValue_Free(&m_updateScript);
}

void CCamera::Set2DFlag()
{
    const float* p = m_projection.m;
    const float* v = m_view.m;
    // These elements mix depth into x and y, mix x and y with each other in the projection, or
    // carry depth into w (p[11], set in a perspective projection). With all of them zero, a
    // point's depth does not change where it lands on the screen. A view turned about the z axis
    // still passes, since v[1] and v[4] are not tested.
    m_bIs2D = p[1] == 0.0f && p[2] == 0.0f && p[4] == 0.0f && p[6] == 0.0f && p[8] == 0.0f && p[9] == 0.0f &&
              p[11] == 0.0f && v[2] == 0.0f && v[6] == 0.0f;
}

void CCamera::UpdateDependants()
{
    // The view comes first in the product because points are row vectors: world to view, then view
    // to clip.
    Matrix4x4::Multiply(m_viewProjection, m_view, m_projection);
    m_inverseViewProjection = m_viewProjection;
    m_inverseViewProjection.Invert();
    Set2DFlag();
}

void CCamera::SetProjMatrix(const Matrix4x4& matrix)
{
    // The view rectangle and m_bDirty are left alone, so on a camera marked dirty the next Apply
    // or BuildMatrices replaces this matrix with one built from the rectangle.
    m_projection = matrix;
    m_inverseProjection = matrix;
    m_inverseProjection.Invert();
    UpdateDependants();
}

void CCamera::SetViewMatrix(const Matrix4x4& matrix)
{
    m_view = matrix;
    m_inverseView = matrix;
    m_inverseView.Invert();
    UpdateDependants();
}

void CCamera::BuildMatrices()
{
    // Both builders take the centre: a view at x 100 with width 640 has its centre at 420.
    const float cx = m_viewX + m_viewWidth * 0.5f;
    const float cy = m_viewY + m_viewHeight * 0.5f;
    if (IsPerspective())
        BuildPerspectiveMatrices(cx, cy);
    else
        BuildOrthoMatrices(cx, cy);
}

namespace
{
void LookAt(Matrix4x4& view, float cx, float cy, float eyeZ, float angle)
{
    // The camera looks straight along z at the plane z = 0, and the angle only turns its up
    // vector. An angle of 0 gives up (0, 1, 0), and 90 gives (-1, 0, 0).
    const float radians = angle * kNegativeDegreesToRadians;
    view.SetLookAt({cx, cy, eyeZ}, {cx, cy, 0.0f}, {std::sin(radians), std::cos(radians), 0.0f});
}
} // namespace

void CCamera::BuildOrthoMatrices(float centreX, float centreY)
{
    // With the eye at z -16000 and a depth range of 32000, the plane z = 0 lies in the middle and
    // world z from -16000 to 16000 is in range.
    LookAt(m_view, centreX, centreY, kEyeZ, m_angle);
    m_projection.SetOrthographic(m_viewWidth, m_viewHeight, 0.0f, kFarPlane);
    m_inverseView = m_view;
    m_inverseView.Invert();
    Matrix4x4::Multiply(m_viewProjection, m_view, m_projection);
    m_inverseViewProjection = m_viewProjection;
    m_inverseViewProjection.Invert();
    m_inverseProjection = m_projection;
    m_inverseProjection.Invert();
    Set2DFlag();
    // Everything derived now matches the rectangle and angle, so Apply need not build again.
    m_bDirty = false;
}

void CCamera::BuildPerspectiveMatrices(float centreX, float centreY)
{
    // The eye stands one view width in front of the plane z = 0, so a wider view is seen from
    // further away: a 640 wide view from z -640. A 640 x 360 view has an aspect of -0.5625.
    LookAt(m_view, centreX, centreY, -m_viewWidth, m_angle);
    // A view without width has no aspect: the projection is then the
    // identity rather than one made of infinities.
    const float aspect = m_viewWidth != 0.0f ? -(m_viewHeight / m_viewWidth) : 0.0f;
    m_projection.SetPerspective(1.0f, aspect, 1.0f, kFarPlane);
    m_inverseView = m_view;
    m_inverseView.Invert();
    Matrix4x4::Multiply(m_viewProjection, m_view, m_projection);
    m_inverseViewProjection = m_viewProjection;
    m_inverseViewProjection.Invert();
    m_inverseProjection = m_projection;
    m_inverseProjection.Invert();
    Set2DFlag();
    m_bDirty = false;
}

Matrix4x4 CCamera::GetAppliedProjMatrix() const
{
    Matrix4x4 projection = m_projection;
    if (g_GraphicsState.yFlip != -1)
    {
        // Elements 1, 5, 9 and 13 produce the clip y, so negating them turns the picture upside
        // down. This is done on a copy, which keeps m_projection and the stored inverses in
        // agreement.
        for (int i = 1; i < 16; i += 4)
            projection.m[i] = -projection.m[i];
    }
    return projection;
}

void CCamera::Apply()
{
    // This must come first, as everything below reads the matrices and their inverses.
    if (m_bDirty)
        BuildMatrices();
    float x, y, width, height, angle;
    if (!IsPerspective())
    {
        // The rectangle is recovered from the matrices rather than from m_viewX and its
        // neighbours, so it is also right for matrices set directly by SetViewMatrix or
        // SetProjMatrix. Clip x from -1 to 1 spans the whole view, so the distance between the two
        // points is its width in world units.
        const Matrix4x4& m = m_inverseViewProjection;
        width = Length(Difference(ClipToWorld(m, 1.0f, 0.0f), ClipToWorld(m, -1.0f, 0.0f)));
        const Vector3 up = Difference(ClipToWorld(m, 0.0f, 1.0f), ClipToWorld(m, 0.0f, -1.0f));
        height = Length(up);
        // The translation of the inverse view is the eye, which stands over the centre: an eye at
        // 420 with width 640 gives x 100.
        x = m_inverseView.m[12] - width * 0.5f;
        y = m_inverseView.m[13] - height * 0.5f;
        float a = 0.0f;
        if (height > 0.0f)
        {
            // Rounding can push the quotient just past 1, where acos would give NaN. As acos
            // covers only half a turn, a negative x selects the other half: up pointing along +x
            // gives 90 degrees, along -x 270.
            a = std::acos(std::clamp(up.y / height, -1.0f, 1.0f));
            if (up.x / height < 0.0f)
                a = kFullTurn - a;
        }
        angle = a / kFullTurn * 360.0f;
    }
    else
    {
        // A perspective view has no fixed rectangle in the world, so the whole room stands in for
        // it, or a 1 x 1 area when there is no room.
        x = y = 0.0f;
        width = Run_Room != nullptr ? float(Run_Room->m_width) : 1.0f;
        height = Run_Room != nullptr ? float(Run_Room->m_height) : 1.0f;
        angle = 0.0f;
    }
    GraphicsState& g = g_GraphicsState;
    g.viewX = x;
    g.viewY = y;
    g.viewWidth = width;
    g.viewHeight = height;
    g.viewAngle = angle;
    GR_SetCullArea(x, y, width, height, angle);
    Graphics_SetMatrix(MATRIX_VIEW, m_view);
    // Only the renderer gets the flipped projection; the rectangle and cull area above come from
    // the unflipped matrices.
    Graphics_SetMatrix(MATRIX_PROJECTION, GetAppliedProjMatrix());
}

void CCamera::Update()
{
    // The script runs first because it may change or destroy this camera. After a destroy the
    // object is still allocated, so m_bDestroyed can be read, but nothing else should be done with
    // it.
    const bool scripted = RunScript(m_updateScript);
    if (m_bDestroyed)
        return;
    // Having an update script turns following off, whatever the script did. Changes it left
    // pending are still built here.
    if (scripted || m_target < 0)
    {
        if (m_bDirty)
            BuildMatrices();
        return;
    }
    CInstance* instance = Camera_FollowedInstance(m_target);
    // With nobody to follow the view stays where it is.
    if (instance == nullptr)
    {
        if (m_bDirty)
            BuildMatrices();
        return;
    }
    Instance_EnsureBoundingBox(instance);
    // Flooring keeps the view on whole units while the target moves by fractions: 10.7 counts as
    // 10 and -0.5 as -1.
    const float fx = std::floor(instance->m_x), fy = std::floor(instance->m_y);
    const bool room = Run_Room != nullptr;
    const float nx =
        Camera_FollowAxis(m_viewX, m_viewWidth, m_borderX, m_speedX, fx, room ? Run_Room->m_width : 0, room);
    const float ny = Camera_FollowAxis(m_viewY, m_viewHeight, m_borderY, m_speedY, fy,
                                       room ? Run_Room->m_height : 0, room);
    m_viewX = nx;
    m_viewY = ny;
    // Built even when the view did not move, so a camera that follows an instance loses matrices
    // that were set directly.
    BuildMatrices();
}

void Camera_CheckScriptRef(const RValue& value, const char* builtin)
{
    // A script is named either by a number, its index, or by a method object.
    if (!IsNumberKind(value.kind) && !IsMethodValue(value))
        RuntimeError("%s :: invalid script reference", builtin);
}

void CCamera::SetScript(RValue& slot, const RValue& value, const char* builtin)
{
    Camera_CheckScriptRef(value, builtin);
    // Only a method needs the collector, so the proxy is made at the first one and then kept for
    // all three slots. It has to exist before the store below, which runs with it as the owner.
    if (IsMethodValue(value) && m_pProxy == nullptr)
        m_pProxy = new Camera_GCProxy(this);
    GCOwnerScope owner(m_pProxy);
    // The old value is let go before its kind is overwritten, since the kind tells how to release
    // it.
    ReleaseValue(&slot);
    slot.kind = value.kind;
    slot.flags = value.flags;
    // Plain numbers share the 64-bit payload, so one copy serves reals, integers and booleans
    // alike.
    if (RValue_IsRefKind(value.kind))
        CopyValuePayload(&slot, &value);
    else
        slot.i64 = value.i64;
}

void CCamera::SetBeginScript(const RValue& value)
{
    SetScript(m_beginScript, value, "camera_set_begin_script");
}

void CCamera::SetEndScript(const RValue& value)
{
    SetScript(m_endScript, value, "camera_set_end_script");
}

void CCamera::SetUpdateScript(const RValue& value)
{
    SetScript(m_updateScript, value, "camera_set_update_script");
}

// Returns whether the camera has a script, not whether it did anything: false comes only from the
// index -1. Update relies on this to choose between script and following.
bool CCamera::RunScript(const RValue& script)
{
    // The camera is the event object while its script runs; a camera the
    // script destroys stays allocated until no camera script runs.
    struct ScriptScope
    {
        // Saved and restored rather than reset, because a camera script can itself run inside
        // another event or camera script.
        int32_t saved = CurrentEventContext.eventObject;
        ScriptScope() { ++g_CameraManager.m_scriptDepth; }
        ~ScriptScope()
        {
            CurrentEventContext.eventObject = saved;
            --g_CameraManager.m_scriptDepth;
        }
    } scope;
    CurrentEventContext.eventObject = m_id;
    CInstance* self = g_CameraManager.GetScriptInstance();
    // A camera's script is one of the frame loop's events (the camera is
    // looked at again afterwards, see above).
    const CodeDoorIfRunnerClosed openIfRunnerClosed;
    // Declared after the scope, so it is released while the depth is still raised.
    ScopedRValue result;
    if ((script.kind & KIND_MASK) == KIND_OBJECT)
    {
        // The value may be replaced while it runs: call a copy.
        ScopedRValue method;
        RValue_Copy(&method.v, &script);
        JS_CallValue(self, &result.v, &method.v, 0, nullptr);
        return true;
    }
    const int32_t index = GetArgInt32(&script, 0);
    if (index == -1)
        return false;
    // Without a script instance nothing is executed, yet the camera still counts as scripted.
    if (self != nullptr)
        Script_Execute(index, self, self, 0, &result.v, nullptr);
    return true;
}

void CCamera::CopyState(const CCamera& other)
{
    // Copies what the camera shows, not how it behaves: id, target, borders, speeds and scripts of
    // the destination stay.
    m_projection = other.m_projection;
    m_view = other.m_view;
    m_viewProjection = other.m_viewProjection;
    m_inverseProjection = other.m_inverseProjection;
    m_inverseView = other.m_inverseView;
    m_inverseViewProjection = other.m_inverseViewProjection;
    m_viewX = other.m_viewX;
    m_viewY = other.m_viewY;
    m_viewWidth = other.m_viewWidth;
    m_viewHeight = other.m_viewHeight;
    m_angle = other.m_angle;
}

// --- CCameraManager ---

bool CCameraManager::Grow(int32_t capacity)
{
    // Only ever enlarges the table; a capacity it already has counts as success.
    return capacity <= m_slots.Count() || m_slots.Resize(capacity);
}

int32_t CCameraManager::FirstFreeSlot()
{
    // Doubling an empty table would leave it empty, so the first slot is made separately.
    if (m_slots.Empty() && !Grow(1))
        return -1;
    for (int32_t i = 0; i < m_slots.Count(); ++i)
    {
        if (m_slots[i] == nullptr)
            return i;
    }
    // All slots are taken, so the first new one is free: a full table of 4 grows to 8 and slot 4
    // is returned.
    const int32_t slot = m_slots.Count();
    return Grow(slot * 2) ? slot : -1;
}

CCamera* CCameraManager::CreateCamera()
{
    const int32_t slot = FirstFreeSlot();
    if (slot < 0)
        return nullptr;
    auto* camera = new CCamera();
    camera->Init();
    m_slots[slot] = camera;
    // The lowest free slot becomes the id, so the id of a destroyed camera is soon given to a new
    // one.
    camera->SetID(slot);
    m_cachedIndex = slot;
    return camera;
}

int32_t CCameraManager::FindSlot(int32_t id)
{
    // The cached index is only a hint. It is checked against the table each time, so a stale one
    // costs no more than the scan.
    if (m_cachedIndex >= 0 && m_cachedIndex < m_slots.Count() && m_slots[m_cachedIndex] != nullptr &&
        m_slots[m_cachedIndex]->GetID() == id)
        return m_cachedIndex;
    for (int32_t i = 0; i < m_slots.Count(); ++i)
    {
        if (m_slots[i] != nullptr && m_slots[i]->GetID() == id)
        {
            m_cachedIndex = i;
            return i;
        }
    }
    return -1;
}

CCamera* CCameraManager::GetCamera(int32_t id)
{
    if (m_cachedIndex >= 0 && m_cachedIndex < m_slots.Count() && m_slots[m_cachedIndex] != nullptr &&
        m_slots[m_cachedIndex]->GetID() == id)
        return m_slots[m_cachedIndex];
    // The cameras of the current room's views are tried before the scan of the whole table.
    for (CCamera* camera : m_pQuickSlots)
    {
        if (camera != nullptr && camera->GetID() == id)
            return camera;
    }
    if (id == -1)
        return nullptr;
    const int32_t slot = FindSlot(id);
    return slot >= 0 ? m_slots[slot] : nullptr;
}

void CCameraManager::FreeCamera(int32_t slot)
{
    // The slot must hold a camera. Every pointer the manager has to it is cleared before it can be
    // deleted: active camera, quick slots, table and cached index.
    CCamera* camera = m_slots[slot];
    if (camera == m_pActiveCamera)
        m_pActiveCamera = nullptr;
    // A quick slot must never keep a freed camera, also when no room runs to
    // refresh them.
    for (CCamera*& quick : m_pQuickSlots)
    {
        if (quick == camera)
            quick = nullptr;
    }
    camera->Release();
    m_slots[slot] = nullptr;
    if (m_cachedIndex == slot)
        m_cachedIndex = -1;
    // Outside scripts nobody is still running on the camera. Otherwise a RunScript further up the
    // stack may return into it, so it is only marked and put on the list for FreeDestroyed.
    if (m_scriptDepth == 0)
    {
        delete camera;
        return;
    }
    camera->m_bDestroyed = true;
    camera->m_id = -1;
    // Without room in the list the camera is left allocated rather than
    // freed under the script that still runs on it.
    m_destroyed.Add(camera);
}

void CCameraManager::FreeDestroyed()
{
    // Inside a camera script this does nothing, and the list waits for a later call.
    if (m_scriptDepth != 0)
        return;
    for (CCamera* camera : m_destroyed)
        delete camera;
    m_destroyed.Free();
}

void CCameraManager::DestroyCamera(int32_t id)
{
    if (id == -1)
        return;
    const int32_t slot = FindSlot(id);
    if (slot < 0)
        return;
    FreeCamera(slot);
    RefreshQuickSlots();
}

void CCameraManager::SetActiveCamera(int32_t id)
{
    // An id that names no camera leaves no active camera.
    m_pActiveCamera = GetCamera(id);
}

void CCameraManager::Clear()
{
    for (int32_t i = 0; i < m_slots.Count(); ++i)
    {
        if (m_slots[i] != nullptr)
            FreeCamera(i);
    }
    // If this runs from within a camera script, the freed cameras stay on the list.
    FreeDestroyed();
    std::fill(std::begin(m_pQuickSlots), std::end(m_pQuickSlots), nullptr);
    m_pActiveCamera = nullptr;
    // Forgotten, not deleted: the collector reclaims it.
    if (m_pScriptInstance != nullptr)
        GC_RemoveRoot(m_pScriptInstance);
    m_pScriptInstance = nullptr;
    m_cachedIndex = -1;
}

void CCameraManager::Shutdown()
{
    Clear();
    m_slots.Free();
}

void CCameraManager::RefreshQuickSlots()
{
    if (Run_Room == nullptr)
        return;
    // Reads the table directly, because GetCamera would consult the very quick slots being
    // rewritten here.
    auto lookup = [this](int32_t id) -> CCamera*
    {
        if (id == -1)
            return nullptr;
        const int32_t slot = FindSlot(id);
        return slot >= 0 ? m_slots[slot] : nullptr;
    };
    // Slot 0 is for the default camera and slot k + 1 for view k of the room.
    m_pQuickSlots[0] = lookup(g_DefaultCameraId);
    for (int32_t k = 0; k < ROOM_VIEW_COUNT; ++k)
        m_pQuickSlots[k + 1] = lookup(Run_Room->m_views[k].camera);
}

void CCameraManager::EnsureScriptInstance()
{
    // Made on demand and reused until RoomEnd or Clear drops it. If creation fails, the next call
    // tries again.
    if (m_pScriptInstance == nullptr)
    {
        m_pScriptInstance = CInstance::New(0, g_InternalObjectIndex, false, 0.0f, 0.0f);
        // It belongs to no room list: the root set keeps it while the
        // manager uses it.
        if (m_pScriptInstance != nullptr)
            GC_AddRoot(m_pScriptInstance);
    }
    RefreshQuickSlots();
}

void CCameraManager::RoomEnd()
{
    if (m_pScriptInstance != nullptr)
    {
        GC_RemoveRoot(m_pScriptInstance);
        // Deleted at once here, unless the collector is at work; then it is merely unrooted and
        // left to it.
        if (!Room_CollectorRunning())
            delete m_pScriptInstance;
        m_pScriptInstance = nullptr;
    }
    for (int32_t i = 0; i < m_slots.Count(); ++i)
    {
        CCamera* camera = m_slots[i];
        // Cameras made for the room go with it unless they are marked to be kept.
        if (camera != nullptr && camera->IsCreatedForRoom() && !camera->GetKeep())
            DestroyCamera(camera->GetID());
    }
    // This has to come last, since DestroyCamera refills the quick slots from the room that is
    // ending.
    std::fill(std::begin(m_pQuickSlots), std::end(m_pQuickSlots), nullptr);
}

CCamera* CCameraManager::CreateFromRoomView(const RoomViewDefinition& view)
{
    CCamera* camera = CreateCamera();
    camera->m_viewX = float(view.x);
    camera->m_viewY = float(view.y);
    camera->m_viewWidth = float(view.width);
    camera->m_viewHeight = float(view.height);
    camera->m_speedX = float(view.speedX);
    camera->m_speedY = float(view.speedY);
    camera->m_borderX = float(view.borderX);
    camera->m_borderY = float(view.borderY);
    camera->m_angle = 0.0f;
    camera->m_target = view.followObject;
    // Building at once makes the camera usable before its first update.
    camera->BuildOrthoMatrices(camera->m_viewX + camera->m_viewWidth * 0.5f,
                               camera->m_viewY + camera->m_viewHeight * 0.5f);
    return camera;
}

CCamera* CCameraManager::CloneCamera(int32_t id)
{
    CCamera* source = GetCamera(id);
    if (source == nullptr)
        return nullptr;
    CCamera* camera = CreateCamera();
    camera->m_viewX = source->m_viewX;
    camera->m_viewY = source->m_viewY;
    camera->m_viewWidth = source->m_viewWidth;
    camera->m_viewHeight = source->m_viewHeight;
    camera->m_speedX = source->m_speedX;
    camera->m_speedY = source->m_speedY;
    camera->m_borderX = source->m_borderX;
    camera->m_borderY = source->m_borderY;
    camera->m_angle = source->m_angle;
    camera->m_target = source->m_target;
    // Going through the setters gives the clone a proxy of its own when a script is a method;
    // sharing the value alone would leave it unmarked once the source is gone.
    camera->SetBeginScript(source->m_beginScript);
    camera->SetEndScript(source->m_endScript);
    camera->SetUpdateScript(source->m_updateScript);
    // The matrices are copied rather than rebuilt, so directly set ones survive, and the setters
    // derive the inverses again.
    camera->SetViewMatrix(source->m_view);
    camera->SetProjMatrix(source->m_projection);
    // A clone goes at the end of the room whatever its source was, unless the source has the keep
    // mark, which it inherits.
    camera->m_bCreatedForRoom = true;
    camera->m_bKeep = source->m_bKeep;
    return camera;
}

// --- Camera save block ---

// One saved camera: its id, the six matrices, the nine floats and the six
// words after them (target, three scripts, is-2D, dirty).
struct SavedCamera
{
    int32_t id = -1;
    Matrix4x4 matrices[6];
    float fields[9] = {};
    int32_t words[6] = {};
};

namespace
{

// The presence word and the record of a present camera both take 4 bytes
// at least.
constexpr int32_t kSavedSlotMinBytes = 4;

int32_t ScriptNumber(const RValue& script)
{
    // A method has no number to save. It is written as -1, so after loading the camera has no
    // script there.
    if ((script.kind & KIND_MASK) == KIND_OBJECT)
        return -1;
    return GetArgInt32(&script, 0);
}

// Reads 112 values in the order Save writes them: the id, 6 x 16 matrix elements, 9 floats and 6
// words. The last two words were written as booleans.
bool ReadCamera(SaveReader& in, SavedCamera* saved)
{
    if (!in.S32(&saved->id))
        return false;
    for (Matrix4x4& matrix : saved->matrices)
    {
        for (float& element : matrix.m)
        {
            if (!in.F32(&element))
                return false;
        }
    }
    for (float& field : saved->fields)
    {
        if (!in.F32(&field))
            return false;
    }
    for (int32_t& word : saved->words)
    {
        if (!in.S32(&word))
            return false;
    }
    return true;
}

// Reads the block, handing each present camera to store in slot order;
// false at the first value that cannot be read.
template <typename Store> bool ReadCameraBlock(SaveReader& in, Store store)
{
    int32_t slots = 0;
    if (!in.Count(&slots, kSavedSlotMinBytes, "camera slots"))
        return false;
    for (int32_t i = 0; i < slots; ++i)
    {
        bool present = false;
        if (!in.Bool(&present))
            return false;
        if (!present)
            continue;
        SavedCamera saved;
        if (!ReadCamera(in, &saved))
            return false;
        // Cameras are handed over as they are read, so those before an unreadable value have
        // already been stored when false is returned.
        store(saved);
    }
    return true;
}

} // namespace

void CCameraManager::Save(SaveWriter& out)
{
    // The table starts with one slot.
    if (m_slots.Count() == 0)
        Grow(1);
    out.S32(m_slots.Count());
    for (int32_t i = 0; i < m_slots.Count(); ++i)
    {
        const CCamera* camera = m_slots[i];
        out.Bool(camera != nullptr);
        if (camera == nullptr)
            continue;
        out.S32(camera->m_id);
        // The order of matrices, fields and words is the file format; ReadCamera and StoreLoaded
        // depend on it.
        const Matrix4x4* matrices[6] = {&camera->m_projection,     &camera->m_view,
                                        &camera->m_viewProjection, &camera->m_inverseProjection,
                                        &camera->m_inverseView,    &camera->m_inverseViewProjection};
        for (const Matrix4x4* matrix : matrices)
        {
            for (float element : matrix->m)
                out.F32(element);
        }
        const float fields[9] = {camera->m_viewX,      camera->m_viewY,   camera->m_viewWidth,
                                 camera->m_viewHeight, camera->m_speedX,  camera->m_speedY,
                                 camera->m_borderX,    camera->m_borderY, camera->m_angle};
        for (float field : fields)
            out.F32(field);
        out.S32(camera->m_target);
        out.S32(ScriptNumber(camera->m_beginScript));
        out.S32(ScriptNumber(camera->m_endScript));
        out.S32(ScriptNumber(camera->m_updateScript));
        out.Bool(camera->m_bIs2D);
        out.Bool(camera->m_bDirty);
    }
}

bool CCameraManager::Check(SaveReader& in)
{
    // Reads the whole block without storing anything, so a damaged one can be found while the
    // present cameras are still intact.
    return ReadCameraBlock(in, [](const SavedCamera&) {});
}

bool CCameraManager::Load(SaveReader& in)
{
    for (int32_t i = 0; i < m_slots.Count(); ++i)
    {
        // The present cameras go before the first value is read, and a failed load does not bring
        // them back.
        if (m_slots[i] != nullptr)
            DestroyCamera(m_slots[i]->GetID());
    }
    return ReadCameraBlock(in, [this](const SavedCamera& saved) { StoreLoaded(saved); });
}

void CCameraManager::StoreLoaded(const SavedCamera& saved)
{
    const int32_t id = saved.id;
    // A negative id other than -1, and an id no game makes, drop the camera.
    if (id < -1 || id > kMaxSavedCameraId)
        return;
    auto* camera = new CCamera();
    camera->Init();
    Matrix4x4* matrices[6] = {&camera->m_projection,     &camera->m_view,
                              &camera->m_viewProjection, &camera->m_inverseProjection,
                              &camera->m_inverseView,    &camera->m_inverseViewProjection};
    // Taken as saved and not rebuilt, since a script may have set them independently of the
    // rectangle.
    for (int32_t k = 0; k < 6; ++k)
        *matrices[k] = saved.matrices[k];
    camera->m_viewX = saved.fields[0];
    camera->m_viewY = saved.fields[1];
    camera->m_viewWidth = saved.fields[2];
    camera->m_viewHeight = saved.fields[3];
    camera->m_speedX = saved.fields[4];
    camera->m_speedY = saved.fields[5];
    camera->m_borderX = saved.fields[6];
    camera->m_borderY = saved.fields[7];
    camera->m_angle = saved.fields[8];
    camera->m_target = saved.words[0];
    SetRealValue(camera->m_beginScript, saved.words[1]);
    SetRealValue(camera->m_endScript, saved.words[2]);
    SetRealValue(camera->m_updateScript, saved.words[3]);
    camera->m_bIs2D = saved.words[4] > 0;
    camera->m_bDirty = saved.words[5] > 0;
    int32_t slot;
    // A camera saved without an id gets the first free slot, and that slot becomes its id below.
    if (id == -1)
    {
        slot = FirstFreeSlot();
    }
    else
    {
        slot = -1;
        // The table doubles, or grows to id + 16 when doubling would not reach the id. With 4
        // slots, id 5 gives 8 slots and id 20 gives 36.
        if (id < m_slots.Count() || Grow(id >= 2 * m_slots.Count() ? id + 16 : 2 * m_slots.Count()))
        {
            slot = id;
            // When an id occurs twice in the block, the later camera replaces the earlier one.
            if (m_slots[slot] != nullptr)
                FreeCamera(slot);
        }
    }
    if (slot < 0)
    {
        // Its scripts are plain numbers and it has no proxy, so there is nothing for Release to
        // undo.
        delete camera; // no slot for it
        return;
    }
    camera->m_id = slot;
    m_slots[slot] = camera;
}

void Room_CreateDefaultCamera()
{
    g_DefaultCameraId = g_CameraManager.CreateCamera()->GetID();
}

void Camera_Reset()
{
    g_CameraManager.Shutdown();
    // The id must not outlast the table, or it could name whichever camera takes that slot next.
    g_DefaultCameraId = -1;
}

void Camera_InstallSaveServices()
{
    // The save code is given only these functions; each wraps the buffer for the one global
    // manager.
    g_GameSaveCameras.save = [](IBuffer* buffer)
    {
        SaveWriter out(buffer);
        g_CameraManager.Save(out);
    };
    g_GameSaveCameras.check = [](IBuffer* buffer)
    {
        SaveReader in(buffer);
        return g_CameraManager.Check(in);
    };
    g_GameSaveCameras.load = [](IBuffer* buffer)
    {
        SaveReader in(buffer);
        return g_CameraManager.Load(in);
    };
}
