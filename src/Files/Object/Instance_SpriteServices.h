// What instances need of sprites: a sprite's size, origin, bounding box and
// collision kind for bounding boxes and the box and oriented-box tests, and
// the per-pixel and skeleton tests behind the precise collision tests.
// Sprites are a later layer, so the sprite subsystem installs these
// functions at start-up (Instance_SetSpriteServices). A null member means
// that part of the sprite layer is missing: no index names a sprite without
// `describe`, a precise test without its function answers with the
// bounding-box (or oriented-box) result, and no instance has a skeleton
// without `skeletonCreate`.
//
// The sprite subsystem installs these at start-up (Sprite_InstallServices).
#pragma once

#include <cstdint>

class CInstance;
class CSkeletonInstance;

// Sprite kinds and collision kinds.
constexpr int32_t SPRITE_KIND_BITMAP = 0;
constexpr int32_t SPRITE_KIND_VECTOR = 1;
constexpr int32_t SPRITE_KIND_SKELETON = 2;
constexpr int32_t SPRITE_COLLISION_RECTANGLE = 0;
constexpr int32_t SPRITE_COLLISION_PRECISE = 1;
constexpr int32_t SPRITE_COLLISION_ROTATED = 2;

// The sprite fields instances read.
struct InstanceSpriteInfo
{
    int32_t width = 0, height = 0;
    int32_t originX = 0, originY = 0;
    // Bounding box of the frames' covered pixels (inclusive edges).
    float bboxLeft = 0.0f, bboxTop = 0.0f, bboxRight = 0.0f, bboxBottom = 0.0f;
    int32_t frameCount = 0;
    int32_t kind = SPRITE_KIND_BITMAP;
    int32_t collisionKind = SPRITE_COLLISION_RECTANGLE;
    bool nineSlice = false;     // nine-slice settings enabled
    bool separateMasks = false; // one collision mask per frame
    // Animation: frames per second (speed type 0) or frames per game frame
    // (speed type 1).
    float playbackSpeed = 30.0f;
    int32_t playbackSpeedType = 0;
};

// One side of a sprite-against-sprite test: the sprite, its frame, the
// instance's bounding box (left, top, right, bottom) and transform.
struct SpriteCollisionPose
{
    int32_t sprite;
    float imageIndex;
    const float* box;
    float x, y, xscale, yscale, angle;
};

// Shapes of the skeleton shape test.
constexpr int32_t SKELETON_SHAPE_POINT = 0;
constexpr int32_t SKELETON_SHAPE_RECTANGLE = 1;
constexpr int32_t SKELETON_SHAPE_ELLIPSE = 2;
constexpr int32_t SKELETON_SHAPE_LINE = 3;

// An instance's skeleton transform for the skeleton tests.
struct SkeletonPose
{
    float imageIndex, x, y, xscale, yscale, angle;
};

struct InstanceSpriteServices
{
    // The sprite of that index; false when the index names no sprite.
    bool (*describe)(int32_t sprite, InstanceSpriteInfo* out);
    // (left, top, right, bottom) of a nine-slice sprite scaled by
    // (xscale, yscale), relative to the instance's position.
    void (*nineSliceBBox)(int32_t sprite, float xscale, float yscale, float out[4]);

    // Per-pixel tests against the frame's collision mask; positions are
    // rounded to integers by the caller.
    bool (*collidePoint)(int32_t sprite, float imageIndex, const float box[4], int32_t x, int32_t y,
                         int32_t px, int32_t py, float xscale, float yscale, float angle);
    bool (*collideRectangle)(int32_t sprite, float imageIndex, const float box[4], int32_t x, int32_t y,
                             const int32_t rect[4], float xscale, float yscale, float angle);
    bool (*collideEllipse)(int32_t sprite, float imageIndex, const float box[4], int32_t x, int32_t y,
                           const int32_t rect[4], float xscale, float yscale, float angle);
    bool (*collideLine)(int32_t sprite, float imageIndex, const float box[4], int32_t x, int32_t y,
                        const int32_t segment[4], float xscale, float yscale, float angle);
    // Sprite against sprite: with float frames (integer boxes) and with
    // frames truncated to integers (fractional boxes).
    bool (*collideSprite)(const SpriteCollisionPose& a, const SpriteCollisionPose& b);
    bool (*collideSpriteAlt)(const SpriteCollisionPose& a, const SpriteCollisionPose& b);

    // Skeletons of skeleton sprites: made on demand for an instance, freed
    // with it or when its sprite changes, and dropped when its sprite was
    // deleted or replaced since (skeletonCurrent false: the skeleton no
    // longer poses the data the sprite of that index has).
    CSkeletonInstance* (*skeletonCreate)(int32_t sprite);
    void (*skeletonFree)(CSkeletonInstance* skeleton);
    CSkeletonInstance* (*skeletonCopy)(const CSkeletonInstance* source);
    bool (*skeletonCurrent)(const CSkeletonInstance* skeleton, int32_t sprite);
    // Frame count of the animation on track 0.
    float (*skeletonFrameCount)(CSkeletonInstance* skeleton, int32_t sprite);
    // Rescales the skeleton's stored frame number by the ratio.
    void (*skeletonRescaleFrame)(CSkeletonInstance* skeleton, float ratio);
    // The skeleton posed with its instance, and its bounds; false when it
    // has none. The instance's Animation Update event runs and the
    // animation's events go to it, so every walk that reaches a collision
    // test owns what it walks: it visits a copy with a door open
    // (Instance_WalkCopy.h), or it is a walk of the runner's stages, whose
    // events are doors and which find their place again.
    bool (*skeletonBoundingBox)(CInstance* instance, CSkeletonInstance* skeleton, float box[4],
                                const SkeletonPose& pose);
    // Shape tests against the skeleton's bounding polygons (SKELETON_SHAPE_*;
    // a point uses x1, y1, an ellipse is given by its rectangle).
    bool (*skeletonCollideShape)(CSkeletonInstance* skeleton, const SkeletonPose& pose, int32_t shape,
                                 float x1, float y1, float x2, float y2);
    bool (*skeletonCollideSkeleton)(CSkeletonInstance* a, const SkeletonPose& poseA, CSkeletonInstance* b,
                                    const SkeletonPose& poseB);
    bool (*skeletonCollideSprite)(CSkeletonInstance* a, const SkeletonPose& poseA,
                                  const SpriteCollisionPose& b);
};

// Installs the sprite layer's functions (a copy is kept); null resets to none.
void Instance_SetSpriteServices(const InstanceSpriteServices* services);
const InstanceSpriteServices& Instance_SpriteServices();

// The sprite of that index through the installed services; false when
// none. Sprite_Exists for the world.
bool Instance_DescribeSprite(int32_t sprite, InstanceSpriteInfo* out);
bool Instance_SpriteExists(int32_t sprite);

// Whether a sprite may be a skeleton sprite: the sprite layer notes every
// sprite that becomes one (Instance_NoteSkeletonSprite) and forgets them
// when its sprites are all freed. While none is, no instance can need a
// skeleton, so moving an instance (three times a step for most) skips the
// sprite look-up that would make one, and the passes over every instance
// skip the skeleton pointer. (Declared here and in Instance_Class.h.)
extern bool g_InstanceSkeletonSprites;
inline void Instance_NoteSkeletonSprite()
{
    g_InstanceSkeletonSprites = true;
}
inline void Instance_ForgetSkeletonSprites()
{
    g_InstanceSkeletonSprites = false;
}
