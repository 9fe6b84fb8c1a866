// Cameras: the objects through which a room is seen in version-2 games. A
// camera is a view rectangle in room units (position, size, angle) with the
// view and projection matrices built from it, their product and the three
// inverses, an optional follow target with a border and a speed limit, and
// three script hooks (begin, end, update). The camera manager owns every
// camera and addresses them by id (the slot in its table; ids are reused),
// keeps the active camera that drawing code consults while a view is drawn,
// the default camera of full-window drawing and the instance that camera
// scripts run as, ties cameras to the room life cycle and writes and reads
// all cameras as one block of a game save. Main thread only.
#pragma once

#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_RValue.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Platform/Platform_Array.h"

#include <cstdint>

class CCamera;
class CInstance;
class SaveReader;
class SaveWriter;
struct SavedCamera;
struct DeferredReleaseList;

// The collector's view of a camera that holds a method as one of its
// scripts: a root while the camera lives, marking the three script values.
class Camera_GCProxy final : public ZrObjectBase
{
public:
    explicit Camera_GCProxy(CCamera* camera);
    bool Mark(uint32_t* bitmap, int32_t bitCount) override;
    void Clear(bool keepSmallMap) override;
    void ClearDeferred(bool keepSmallMap, DeferredReleaseList* list) override;

    CCamera* m_camera; // null once the camera let go
};

class CCamera
{
public:
    // All six matrices identity; view, speeds, borders and angle 0; no
    // target; id -1; the scripts the real number -1; 2D; not dirty.
    void Init();
    // Lets go of the proxy (the collector reclaims it) and releases the
    // script values.
    void Release();

    float GetViewX() const { return m_viewX; }
    void SetViewX(float v) { m_viewX = v; }
    float GetViewY() const { return m_viewY; }
    void SetViewY(float v) { m_viewY = v; }
    float GetViewWidth() const { return m_viewWidth; }
    void SetViewWidth(float v) { m_viewWidth = v; }
    float GetViewHeight() const { return m_viewHeight; }
    void SetViewHeight(float v) { m_viewHeight = v; }
    float GetSpeedX() const { return m_speedX; }
    void SetSpeedX(float v) { m_speedX = v; }
    float GetSpeedY() const { return m_speedY; }
    void SetSpeedY(float v) { m_speedY = v; }
    float GetBorderX() const { return m_borderX; }
    void SetBorderX(float v) { m_borderX = v; }
    float GetBorderY() const { return m_borderY; }
    void SetBorderY(float v) { m_borderY = v; }
    float GetViewAngle() const { return m_angle; }
    void SetViewAngle(float v) { m_angle = v; }
    int32_t GetTarget() const { return m_target; }
    void SetTarget(int32_t v) { m_target = v; }
    int32_t GetID() const { return m_id; }
    void SetID(int32_t v) { m_id = v; }

    void MarkDirty() { m_bDirty = true; }
    bool IsDirty() const { return m_bDirty; }
    bool Is2D() const { return m_bIs2D; }

    // Copies of the matrices as stored (no rebuild).
    Matrix4x4 GetProjMatrix() const { return m_projection; }
    Matrix4x4 GetViewMatrix() const { return m_view; }
    Matrix4x4 GetViewProjMatrix() const { return m_viewProjection; }
    Matrix4x4 GetInvProjMatrix() const { return m_inverseProjection; }
    Matrix4x4 GetInvViewMatrix() const { return m_inverseView; }
    Matrix4x4 GetInvViewProjMatrix() const { return m_inverseViewProjection; }
    // Store one matrix and bring the dependants and the 2D flag up to date;
    // the dirty flag stays as it is.
    void SetProjMatrix(const Matrix4x4& matrix);
    void SetViewMatrix(const Matrix4x4& matrix);

    // Rebuilds every matrix from the view fields around the view's centre,
    // as perspective when the stored projection is one.
    void BuildMatrices();
    void BuildOrthoMatrices(float centreX, float centreY);
    void BuildPerspectiveMatrices(float centreX, float centreY);
    bool IsPerspective() const { return m_projection.m[11] != 0.0f; }
    // The projection as it is sent: negated second column on the back
    // buffer, as stored while a surface is the target.
    Matrix4x4 GetAppliedProjMatrix() const;

    // Makes this camera the renderer's view: view area, cull rectangle, view
    // and projection matrices.
    void Apply();
    // Once per frame: the update script, or else following the target.
    void Update();

    // A script reference number or a method (-1 for none); anything else
    // raises "%s :: invalid script reference" with the builtin's name.
    void SetBeginScript(const RValue& value);
    void SetEndScript(const RValue& value);
    void SetUpdateScript(const RValue& value);
    const RValue& GetBeginScript() const { return m_beginScript; }
    const RValue& GetEndScript() const { return m_endScript; }
    const RValue& GetUpdateScript() const { return m_updateScript; }
    // Whether a script was present.
    bool RunBeginScript() { return RunScript(m_beginScript); }
    bool RunEndScript() { return RunScript(m_endScript); }
    bool RunScript(const RValue& script);

    // The six matrices and the view rectangle and angle of another camera.
    void CopyState(const CCamera& other);

    bool IsCreatedForRoom() const { return m_bCreatedForRoom; }
    void SetCreatedForRoom(bool on) { m_bCreatedForRoom = on; }
    bool GetKeep() const { return m_bKeep; }
    void SetKeep(bool on) { m_bKeep = on; }
    Camera_GCProxy* GetProxy() const { return m_pProxy; }
    // Destroyed while a camera script ran: out of the table, freed once no
    // camera script runs any more.
    bool IsDestroyed() const { return m_bDestroyed; }

private:
    friend class CCameraManager;
    void SetScript(RValue& slot, const RValue& value, const char* builtin);
    void Set2DFlag();
    void UpdateDependants();

    Camera_GCProxy* m_pProxy;
    Matrix4x4 m_projection;
    Matrix4x4 m_view;
    Matrix4x4 m_viewProjection;
    Matrix4x4 m_inverseProjection;
    Matrix4x4 m_inverseView;
    Matrix4x4 m_inverseViewProjection;
    float m_viewX, m_viewY, m_viewWidth, m_viewHeight;
    float m_speedX, m_speedY;
    float m_borderX, m_borderY;
    float m_angle;
    int32_t m_target;
    int32_t m_id;
    RValue m_beginScript;
    RValue m_endScript;
    RValue m_updateScript;
    bool m_bIs2D;
    bool m_bDirty;
    bool m_bCreatedForRoom;
    bool m_bKeep;
    bool m_bDestroyed;
};

// "%s :: invalid script reference" with the builtin's name unless the value
// is a number, a bool or a method.
void Camera_CheckScriptRef(const RValue& value, const char* builtin);

// The instance followed for a target: an object index's first live active
// instance (of the object or a descendant), or the instance with that id
// unless it is dead or deactivated; null when there is none.
CInstance* Camera_FollowedInstance(int32_t target);
// One axis of following: the view's new position for the followed
// position, keeping the border, inside the room (when there is one) and at
// most speed away (a negative speed: no limit).
float Camera_FollowAxis(float position, float size, float border, float speed, float target, int32_t roomSize,
                        bool room);

// A view definition of the room chunk.
struct RoomViewDefinition
{
    int32_t x, y, width, height;
    int32_t borderX, borderY;
    int32_t speedX, speedY;
    int32_t followObject;
};

// Ids a game save may name: a camera stored under a larger id is dropped, so
// a damaged or hostile save cannot make the table grow without bound.
constexpr int32_t kMaxSavedCameraId = 65535;

class CCameraManager
{
public:
    // A new camera (never null) in the lowest free slot; its id is the slot.
    CCamera* CreateCamera();
    CCamera* GetCamera(int32_t id);
    void DestroyCamera(int32_t id);
    CCamera* GetActiveCamera() const { return m_pActiveCamera; }
    void SetActiveCamera(int32_t id);
    // Destroys every camera (start of a game data pass); the script instance
    // is forgotten.
    void Clear();
    // Clear, and frees the table (process exit).
    void Shutdown();

    // Quick lookups of the default camera and the running room's views.
    void RefreshQuickSlots();
    // Room start: the instance camera scripts run as, then the quick slots.
    void EnsureScriptInstance();
    // Room end: the script instance goes, and every camera made for the room
    // that is not kept.
    void RoomEnd();
    CInstance* GetScriptInstance() const { return m_pScriptInstance; }

    // Frees the cameras destroyed while camera scripts ran (nothing while
    // one still runs).
    void FreeDestroyed();

    CCamera* CreateFromRoomView(const RoomViewDefinition& view);
    // A copy made for the running room; null when no camera has the id.
    CCamera* CloneCamera(int32_t id);

    // The camera block of a game save. Check reads a block without changing
    // any camera (false: it is damaged or cut short). Load destroys every
    // camera first; false when the data ends before the block does (the
    // cameras read so far stay).
    void Save(SaveWriter& out);
    bool Check(SaveReader& in);
    bool Load(SaveReader& in);

    int32_t GetCapacity() const { return m_slots.Count(); }
    // Every camera by slot (null for free slots).
    CCamera* GetSlot(int32_t index) const
    {
        return m_slots.ValueAt(index);
    }

private:
    int32_t FindSlot(int32_t id);
    // False when the slots cannot grow to capacity.
    bool Grow(int32_t capacity);
    // -1 when every slot is taken and the slots cannot grow.
    int32_t FirstFreeSlot();
    void FreeCamera(int32_t slot);
    void StoreLoaded(const SavedCamera& saved);
    friend class CCamera;

    CCamera* m_pActiveCamera = nullptr;
    CInstance* m_pScriptInstance = nullptr;
    TArray<CCamera*> m_slots;
    CCamera* m_pQuickSlots[9] = {};
    int32_t m_cachedIndex = -1;
    // Camera scripts running now, and the cameras they destroyed: a script
    // may destroy the camera whose script it is, which its caller still
    // uses until the script returns.
    int32_t m_scriptDepth = 0;
    TArray<CCamera*> m_destroyed;
};

extern CCameraManager g_CameraManager;
// The camera of full-window drawing; -1 for none.
extern int32_t g_DefaultCameraId;

// Creates the default camera and remembers its id (a version-2 game's data
// is about to be read, right after the manager was cleared).
void Room_CreateDefaultCamera();

// Every camera and the default camera id back to the start state (tests,
// the next game).
void Camera_Reset();

// The camera block of game saves is this manager's: fills the world's
// g_GameSaveCameras (save, check, load).
void Camera_InstallSaveServices();
