// Skeleton sprites and their instances over the runner's skeleton layer
// (Skeleton_Kit.h).
//
// CSkeletonSprite: the skeleton data a kind-2 sprite holds (its atlas with
// the page textures, and the skeleton read from JSON), loaded from the game
// data file's skeleton block or from a ".json" file beside its ".atlas"
// file, with the drawing entry points (SkeletonAnimation_Draw.cpp) and the
// slot finder.
//
// CSkeletonInstance: one instance's posed skeleton with its animation
// state, tracks and mixes, run-time attachments and bounds. The instance's
// image index is the animation clock: each pose advances the state by the
// change of image index since the last one (Update). Animation events reach
// the current instance as other event 59 with event_data; every pose of an
// instance runs its other event 58 ("Animation Update").
//
// Main thread only.
#pragma once

#include <cstdint>

class CInstance;
class CSprite;
class ZrObjectBase;
struct SkelAtlas;
struct SkelAttachment;
struct SkelSkeletonData;
struct SkelSkeleton;
struct SkelAnimation;
struct SkelAnimationState;
struct SkelAnimationStateData;
struct SkelBounds;
struct SkelClipper;

// Other events of skeleton instances.
constexpr int32_t SKELETON_EVENT_ANIMATION_UPDATE = 58;
constexpr int32_t SKELETON_EVENT_ANIMATION_EVENT = 59;

class CSkeletonInstance;

class CSkeletonSprite
{
public:
    CSkeletonSprite() = default;
    ~CSkeletonSprite() { Free(); }
    CSkeletonSprite(const CSkeletonSprite&) = delete;
    CSkeletonSprite& operator=(const CSkeletonSprite&) = delete;

    // Block versions 0 and 1: payload is the block's byte 28, followed by the
    // JSON text, the atlas text and the texture's encoded data. `available`
    // is how many bytes the payload may be read from (checked by the caller).
    void LoadFromData(const uint8_t* payload, uint32_t jsonLength, uint32_t atlasLength, uint32_t dataLength,
                      uint32_t width, uint32_t height);
    // Block versions 2 and 3: payload is the block's byte 20, followed by
    // the texts and `count` texture records.
    void LoadFromDataMulti(const uint8_t* payload, uint32_t jsonLength, uint32_t atlasLength, uint32_t count);
    // A ".json" file with its ".atlas" file beside it.
    void LoadFromFile(const char* path);
    bool LoadFromFiles(const char* stem, const char* directory);
    void Free();
    bool IsValid() const { return m_atlas != nullptr && m_data != nullptr; }
    // Deletes the skeleton sprite, or, while a draw or a pose holds it (the
    // instance's Animation Update event may delete its sprite), marks it
    // to go when the last hold ends.
    static void Release(CSkeletonSprite* sprite);

    int32_t GetAtlasTextureCount() const;
    // Page n's texture id (n out of range: the first page's); -1 without
    // pages.
    int32_t GetAtlasTexture(int32_t n) const;
    bool IsPremultiplied() const { return m_premultiplied; }

    // Names appended to a ds_list (nothing for a missing list or data).
    void GetAnimationNames(int32_t list) const;
    void GetSkinNames(int32_t list) const;
    void GetBoneNames(int32_t list) const;
    void GetSlotNames(int32_t list) const;
    // One new ds_map per slot ("name", "bone", "attachment").
    void GetSlotMaps(int32_t list) const;

    // --- Drawing (SkeletonAnimation_Draw.cpp); colours 0xBBGGRR ---
    void Draw(int32_t colour, float frame, float x, float y, float xscale, float yscale, float angle,
              float alpha);
    void DrawAnimated(const char* animation, const char* skin, int32_t colour, CInstance* instance,
                      float frame, float x, float y, float xscale, float yscale, float angle, float alpha);
    void DrawAtTime(const char* animation, const char* skin, int32_t colour, float time, float x, float y,
                    float xscale, float yscale, float angle, float alpha);
    void DrawInstanceCopy(CSkeletonInstance* source, const char* animation, const char* skin, int32_t colour,
                          float frame, float x, float y, float xscale, float yscale, float angle,
                          float alpha);
    void DrawCollisionAt(const char* animation, CSprite* sprite, float frame, float x, float y, float xscale,
                         float yscale, float angle);

    // --- Slots under a point (SkeletonAnimation_Collision.cpp) ---
    // Poses the instance's skeleton with it, through a door of its own: its
    // Animation Update event runs and the animation's events go to it; the
    // list is looked up again afterwards.
    void FindSlotsAt(CInstance* instance, const char* animation, const char* skin, int32_t list, float frame,
                     float x, float y, float xscale, float yscale, float angle, float px, float py);

    SkelAtlas* m_atlas = nullptr;
    SkelSkeletonData* m_data = nullptr;
    SkelClipper* m_clipper = nullptr;
    bool m_premultiplied = false;
    // Draws and poses under way, and a release asked for meanwhile.
    int32_t m_busy = 0;
    bool m_releasePending = false;

private:
    bool Build(const char* json, uint32_t jsonLength, const char* atlas, uint32_t atlasLength,
               const char* directory, bool report);
};

class CSkeletonInstance
{
public:
    CSkeletonInstance() = default;
    ~CSkeletonInstance() { Free(); }
    CSkeletonInstance(const CSkeletonInstance&) = delete;
    CSkeletonInstance& operator=(const CSkeletonInstance&) = delete;

    // Sets the skeleton up from the sprite's data, which it holds (below).
    void Init(CSkeletonSprite* sprite);
    void Free();
    void CopyFrom(const CSkeletonInstance* source);

    // Poses the skeleton at a frame (image index) and placement; with an
    // instance its Animation Update event runs. False when there is no
    // skeleton, or the instance's event released the skeleton or deleted
    // the sprite whose data it poses (the pose then went no further).
    bool Update(CInstance* instance, CSprite* sprite, float frame, float x, float y, float xscale,
                float yscale, float angle);

    bool SetAnimation(const char* name);
    bool SetAnimationExt(const char* name, int32_t track);
    void ClearTrack(int32_t track);
    void SetMix(const char* from, const char* to, float duration);
    const char* GetAnimationName(int32_t track) const;
    float GetTrackFrameCount(CSprite* sprite, int32_t track) const;
    float GetTrackFrame(int32_t track) const;
    float SetTrackFrame(int32_t track, float frame);
    float GetAnimationDuration(const char* name) const;
    int32_t GetAnimationFrames(const char* name) const;
    // The frames of the event's keys (owned by the caller, MemFree), or null.
    float* GetEventFrames(const char* animation, const char* event, int32_t* count) const;

    // --- Skins, attachments, bones and slots ---
    void SetSkin(const char* name);
    const char* GetSkinName() const;
    void SetAttachment(const char* slot, const char* attachment, bool createdOnly);
    const char* GetAttachment(const char* slot) const;
    const char* HasAttachment(const char* slot, const char* attachment) const;
    void CreateAttachment(const char* name, const char* pageName, int32_t texture, float width, float height,
                          float u, float v, float u2, float v2, float x, float y, float xscale, float yscale,
                          float rotation, const float colour[4]);
    void CreateAttachmentFromSprite(const char* name, CSprite* sprite, int32_t frame, int32_t colour,
                                    float xOrigin, float yOrigin, float xscale, float yscale, float rotation,
                                    float alpha);
    bool GetBoneData(const char* bone, int32_t map) const;
    bool SetBoneData(const char* bone, int32_t map);
    bool GetBoneState(const char* bone, int32_t map) const;
    bool SetBoneState(const char* bone, int32_t map);
    void SetSlotColour(const char* slot, int32_t colour);
    void SetSlotAlpha(const char* slot, float alpha);
    uint32_t GetSlotColour(const char* slot) const;
    float GetSlotAlpha(const char* slot) const;
    void GetSlotMaps(int32_t list) const;

    // --- Bounds and collision (SkeletonAnimation_Collision.cpp) ---
    // Poses with the current instance (Skeleton_CurrentInstance), whose
    // Animation Update event runs and to which the animation's events go:
    // its caller holds nothing across it that it does not find again
    // (a collision walk visits a copy, with a door open). False when there
    // is no bounding polygon, or the events released the skeleton or its
    // sprite's data.
    bool GetBoundingBox(float box[4], float frame, float x, float y, float xscale, float yscale, float angle);
    bool GetMinMax(float* minX, float* minY, float* maxX, float* maxY);
    int32_t GetBoundsCount();
    bool GetBounds(int32_t n, const char** name, int32_t* vertexCount, float* vertices, int32_t capacity);
    bool CollidePoint(float frame, float x, float y, float xscale, float yscale, float angle, float px,
                      float py);
    bool CollideLine(float frame, float x, float y, float xscale, float yscale, float angle, float x1,
                     float y1, float x2, float y2);
    bool CollideRectangle(float frame, float x, float y, float xscale, float yscale, float angle, float x1,
                          float y1, float x2, float y2);
    bool CollideEllipse(const float ellipse[4], float frame, float x, float y, float xscale, float yscale,
                        float angle);
    bool CollideSkeleton(float frame, float x, float y, float xscale, float yscale, float angle,
                         CSkeletonInstance* other, float frame2, float x2, float y2, float xscale2,
                         float yscale2, float angle2);
    bool CollideSprite(CSprite* sprite, const float box[4], int32_t frameIndex, float frame, float x, float y,
                       float xscale, float yscale, float angle, float sx, float sy, float sxscale,
                       float syscale, float sangle);

    // Whether the skeleton poses the data the sprite has now: false once the
    // sprite was deleted or replaced (or the skeleton has no data).
    bool PosesSpriteOf(const CSprite* sprite) const;

    // Releases the skeleton now, or after the pose under way when called
    // from inside one of its events (the owner forgets it either way).
    static void Release(CSkeletonInstance* skeleton);

    float m_lastFrame = 0;
    int32_t m_lastDirection = 0;
    bool m_drawCollision = false;
    bool m_dirty = false;
    float m_setupScaleX = 1, m_setupScaleY = 1;
    int32_t m_createdCount = 0;
    SkelAttachment** m_createdAttachments = nullptr;
    SkelAtlas** m_createdAtlases = nullptr;
    SkelSkeleton* m_skeleton = nullptr;
    SkelBounds* m_bounds = nullptr;
    const SkelAnimation* m_currentAnimation = nullptr;
    SkelAnimationState* m_state = nullptr;
    SkelAnimationStateData* m_stateData = nullptr;
    const SkelSkeletonData* m_data = nullptr;
    // The skeleton sprite whose data m_data is: held while the skeleton has
    // it (a deleted or replaced sprite's data goes with its last skeleton),
    // so the skeleton never reads freed data; PosesSpriteOf tells an owner
    // whether its sprite still has that data.
    CSkeletonSprite* m_source = nullptr;
    // Poses under way (events may run inside them) and a release asked for
    // meanwhile.
    int32_t m_busy = 0;
    bool m_releasePending = false;

private:
    // The instance's Animation Update event; false when the pose goes no
    // further (the skeleton or the sprite data it poses was released).
    bool RunAnimationUpdate(CInstance* instance);
    void ApplyPose(float x, float y, float xscale, float yscale, float angle);
    void ClearCreated();
    void SetSkeletonData(CSkeletonSprite* source);
};

// Keeps a skeleton (an instance's, or a sprite's data) over an operation
// whose events may release it: a release asked for meanwhile happens when
// the last hold ends. A null skeleton is not held.
template <typename T> class SkeletonHoldOf
{
public:
    explicit SkeletonHoldOf(T* skeleton) : m_skeleton(skeleton) { Take(m_skeleton); }
    ~SkeletonHoldOf() { Give(m_skeleton); }
    // A hold of a skeleton's own (a skeleton's on its sprite's data), taken
    // and given back apart from a scope.
    static void Take(T* skeleton)
    {
        if (skeleton != nullptr)
            ++skeleton->m_busy;
    }
    static void Give(T* skeleton)
    {
        if (skeleton != nullptr && --skeleton->m_busy == 0 && skeleton->m_releasePending)
            delete skeleton;
    }
    SkeletonHoldOf(const SkeletonHoldOf&) = delete;
    SkeletonHoldOf& operator=(const SkeletonHoldOf&) = delete;
    // A release was asked for meanwhile: the skeleton goes when the last
    // hold ends, and nothing more is done with it.
    bool Released() const { return m_skeleton != nullptr && m_skeleton->m_releasePending; }

private:
    T* m_skeleton;
};
using SkeletonHold = SkeletonHoldOf<CSkeletonInstance>;
using SkeletonSpriteHold = SkeletonHoldOf<CSkeletonSprite>;

// The instance whose skeleton the sprite draws pose and whose events they
// run: set around an instance's draw and collision tests; the instance of
// the Draw event being run otherwise.
CInstance* Skeleton_CurrentInstance();
void Skeleton_SetCurrentInstance(CInstance* instance);
// The current instance while the scope stands; the one set before comes
// back when it ends (none set: the Draw event's instance answers again, it
// is never kept past its event).
class SkeletonCurrentInstanceScope
{
public:
    explicit SkeletonCurrentInstanceScope(CInstance* instance);
    ~SkeletonCurrentInstanceScope();
    SkeletonCurrentInstanceScope(const SkeletonCurrentInstanceScope&) = delete;
    SkeletonCurrentInstanceScope& operator=(const SkeletonCurrentInstanceScope&) = delete;

private:
    CInstance* m_previous;
};
// Skeleton blend modes (draw_enable_skeleton_blendmodes).
void Skeleton_SetBlendModes(bool on);
bool Skeleton_GetBlendModes();
// The two rates of skeleton animation: the posing rate (with the sprite's
// speed in version-2 games) and the counting rate of frame numbers.
float Skeleton_PosingRate(const CSprite* sprite);
float Skeleton_CountingRate();
// The in-place unscrambling of a game data block's JSON and atlas texts
// (its own inverse).
void Skeleton_Descramble(uint8_t* bytes, uint32_t length);
// Memory and error hooks, page callbacks (the sprite table calls this).
void Skeleton_InstallHooks();
// The skeleton module's drawing state, its scratch store and the current
// instance back to their start.
void Skeleton_ResetState();
// sprite_get_info of a skeleton sprite: "num_atlas", "atlas_textures" and
// "premultiplied", and with skeleton data "animation_names", "skin_names",
// "bones" and "slots" (SkeletonAnimation_Info.cpp).
void SkeletonSprite_AddInfoMembers(CSprite* sprite, ZrObjectBase* info);
// Draws a posed skeleton, and a skeleton's bounds as lines.
void Skeleton_Draw(CSkeletonSprite* sprite, SkelSkeleton* skeleton, int32_t colour, float alpha);
void Skeleton_DrawCollision(const SkelBounds* bounds);
